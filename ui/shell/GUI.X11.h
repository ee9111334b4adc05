#pragma once

// Small Xlib helpers of the shell's X11 halves. Include after the Qt headers: Xlib's macros (Bool,
// Status, None) break Qt's.
#include <QGuiApplication>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// The X11 display Qt runs on, or null on any other window system.
inline Display* X11Display() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->display() : nullptr;
}

// The same, for a window that exists (null before it is created).
inline Display* X11Display(const QWidget& window) {
  return window.testAttribute(Qt::WA_WState_Created) ? X11Display() : nullptr;
}

// A CARDINAL[] property; no values deletes it.
inline void SetCardinals(Display* display, ::Window window, const char* name, const long* values, int count) {
  const Atom atom = XInternAtom(display, name, False);
  if (count == 0)
    XDeleteProperty(display, window, atom);
  else
    XChangeProperty(display, window, atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values), count);
}
