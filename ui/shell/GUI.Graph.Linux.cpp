#include "GUI.Graph.h"

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace {

// The X11 display Qt runs on, or null on any other window system (or before the window exists).
Display* X11Display(const QWidget& window) {
  if (!window.testAttribute(Qt::WA_WState_Created)) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->display() : nullptr;
}

void SetCardinals(Display* display, ::Window window, const char* name, const long* values, int count) {
  const Atom atom = XInternAtom(display, name, False);
  if (count == 0)
    XDeleteProperty(display, window, atom);
  else
    XChangeProperty(display, window, atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values), count);
}

}  // namespace

void SetInputPassThrough(QWidget& window, bool on) {
  Display* display = X11Display(window);
  if (!display) return;
  const auto id = static_cast<::Window>(window.winId());
  int eventBase = 0, errorBase = 0;
  if (!XShapeQueryExtension(display, &eventBase, &errorBase)) return;
  if (on)
    XShapeCombineRectangles(display, id, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);  // no input at all
  else
    XShapeCombineMask(display, id, ShapeInput, 0, 0, None, ShapeSet);  // back to the whole window
  XFlush(display);
}

void SetDockStrut(QWidget& window, uint8_t dockState, const QRect& strip, const QRect& desktop) {
  Display* display = X11Display(window);
  if (!display) return;
  const auto id = static_cast<::Window>(window.winId());
  if (dockState == 0) {
    SetCardinals(display, id, "_NET_WM_STRUT_PARTIAL", nullptr, 0);
    SetCardinals(display, id, "_NET_WM_STRUT", nullptr, 0);
  } else {
    // Distances from the edges of the whole desktop, as the root window sees them.
    long partial[12] = {};
    if (dockState == 1) {
      partial[2] = strip.top() + strip.height() - desktop.top();
      partial[8] = strip.left();
      partial[9] = strip.left() + strip.width() - 1;
    } else {
      partial[3] = desktop.top() + desktop.height() - strip.top();
      partial[10] = strip.left();
      partial[11] = strip.left() + strip.width() - 1;
    }
    SetCardinals(display, id, "_NET_WM_STRUT_PARTIAL", partial, 12);
    SetCardinals(display, id, "_NET_WM_STRUT", partial, 4);
  }
  XFlush(display);
}
