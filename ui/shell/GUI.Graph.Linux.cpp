#include "GUI.Graph.h"

#include <algorithm>

#include "GUI.X11.h"

#include <X11/extensions/shape.h>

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

void SetMoveAllowed(QWidget& window, bool allowed) {
  Display* display = X11Display(window);
  if (!display) return;
  const auto id = static_cast<::Window>(window.winId());
  // The Motif hints: flags, functions, decorations, input mode, status. Qt writes them itself from
  // the window flags (the decorations above all), so only the functions are changed here.
  constexpr long kHintsFunctions = 1, kFuncAll = 1, kFuncMove = 4;
  constexpr long kEveryFunction = 2 | 4 | 8 | 16 | 32;  // resize, move, minimize, maximize, close
  const Atom atom = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  long hints[5] = {};
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, id, atom, 0, 5, False, atom, &type, &format, &count, &after, &data) == Success &&
      data) {
    if (format == 32) std::copy_n(reinterpret_cast<const long*>(data), std::min<unsigned long>(count, 5), hints);
    XFree(data);
  }
  // Without the flag every function is offered; with MWM_FUNC_ALL the listed ones are taken away.
  if (allowed && !(hints[0] & kHintsFunctions)) return;
  long functions = kEveryFunction;
  if (hints[0] & kHintsFunctions) functions = hints[1] & kFuncAll ? kEveryFunction & ~hints[1] : hints[1];
  functions = allowed ? functions | kFuncMove : functions & ~kFuncMove;
  if ((hints[0] & kHintsFunctions) && functions == hints[1]) return;
  hints[0] |= kHintsFunctions;
  hints[1] = functions;
  XChangeProperty(display, id, atom, atom, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(hints), 5);
  XFlush(display);
}
