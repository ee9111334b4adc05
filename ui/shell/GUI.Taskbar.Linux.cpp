/*
 * Hosts the taskbar widget on an X11 desktop by making it a dock window and keeping it above the
 * panels. PrepareForm creates the native window and writes its window manager properties. Watch
 * reports screen and work area changes through one callback and installs a root window listener.
 * When the stacking order changes, that listener calls Raise for the remembered form, so nothing
 * is raised until PrepareForm or Raise has recorded one.
 */
#include "GUI.Taskbar.h"

#include <algorithm>
#include <string>
#include <vector>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include "GUI.X11.h"

#include <xcb/xcb.h>

namespace {

// Xlib takes format 32 data as an array of longs even where long has 64 bits, which is why the
// values stay Atom and are not narrowed to uint32_t. Replace mode drops whatever list the property
// held before.
void SetAtoms(Display* display, ::Window window, const char* name, std::initializer_list<const char*> values) {
  std::vector<Atom> atoms;
  for (const char* value : values) atoms.push_back(XInternAtom(display, value, False));
  XChangeProperty(display, window, XInternAtom(display, name, False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
}

// Root-window property changes that move panels (the work area) or restack windows.
class TRootWatch final : public QObject, public QAbstractNativeEventFilter {
public:
  TRootWatch(QObject& context, Display* display, std::function<void()> changed, std::function<void()> restacked)
      : QObject(&context), FChanged(std::move(changed)), FRestacked(std::move(restacked)),
        FRoot(DefaultRootWindow(display)), FWorkArea(XInternAtom(display, "_NET_WORKAREA", False)),
        FStacking(XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False)) {
    // Qt listens to the root window's properties already; asking again keeps what it asked for.
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, FRoot, &attributes);
    XSelectInput(display, FRoot, attributes.your_event_mask | PropertyChangeMask);
    XFlush(display);
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  // Needs the application object, so the context that owns this watch must be destroyed before it.
  ~TRootWatch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
  TRootWatch(const TRootWatch&) = delete;
  TRootWatch& operator=(const TRootWatch&) = delete;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, so it is masked off before comparing.
    // Returning false on every path leaves the event for Qt to handle as well.
    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
    if (notify->window != FRoot) return false;
    if (notify->atom == FWorkArea) FChanged();
    if (notify->atom == FStacking) FRestacked();
    return false;
  }

private:
  std::function<void()> FChanged, FRestacked;
  ::Window FRoot;
  Atom FWorkArea, FStacking;
};

class TX11TaskbarShell final : public ITaskbarShell {
public:
  std::vector<TScreenInfo> Screens() override { return CurrentScreens(); }

  // A compositing manager owns a selection named after its screen, _NET_WM_CM_S0 for screen 0; an
  // owner of 0 means none is running.
  bool IsCompositing() override {
    Display* display = X11Display();
    if (!display) return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != 0;
  }

  void PrepareForm(QWidget& form, const TTaskbarLayoutItem& taskbar) override {
    if (QScreen* screen = ScreenByName(taskbar.Name)) form.setScreen(screen);
    form.setAttribute(Qt::WA_NativeWindow);
    // Forces the native window into existence, on the screen chosen above; without it
    // windowHandle() could be null and there would be no id to set properties on.
    form.winId();
    // The platform writes the window type from this when it makes the native window anew.
    constexpr int kDockType = 0x000004;
    if (QWindow* window = form.windowHandle()) window->setProperty("_q_xcb_wm_window_type", kDockType);
    Display* display = X11Display(form);
    if (!display) return;
    const auto id = static_cast<::Window>(form.winId());
    SetAtoms(display, id, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
    // All four states go in one call because each call replaces the whole property. A window
    // manager reads this list when the window is mapped, so the form should be prepared before it
    // is shown.
    SetAtoms(display, id, "_NET_WM_STATE",
             {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    const long allDesktops = 0xFFFFFFFF;
    SetCardinals(display, id, "_NET_WM_DESKTOP", &allDesktops, 1);
    FForm = &form;
    XFlush(display);
  }

  // Raising changes the stacking order, which brings the root watch back here. The check then
  // finds no panel above the form and the cycle ends.
  void Raise(QWidget& form) override {
    FForm = &form;
    if (CoveredByPanel(form)) form.raise();
  }

  // One change can run `changed` several times, for instance when a screen's full and available
  // geometry both move, so it must tolerate repeats. The connections and the root watch end with
  // `context`, which must not outlive this shell because the restack callback captures `this`.
  void Watch(QObject& context, std::function<void()> changed) override {
    const auto watchScreen = [&context, changed](QScreen* screen) {
      QObject::connect(screen, &QScreen::geometryChanged, &context, changed);
      QObject::connect(screen, &QScreen::availableGeometryChanged, &context, changed);
    };
    for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
    // A screen plugged in later has no connections yet, so it gets its own before the change is
    // reported.
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, &context, [watchScreen, changed](QScreen* screen) {
      watchScreen(screen);
      changed();
    });
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, &context, changed);
    QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, &context, changed);
    if (Display* display = X11Display())
      new TRootWatch(context, display, changed, [this] {
        if (FForm) Raise(*FForm);
      });
  }

private:
  // A panel stands above our window in the window manager's stacking order. Only panels count: a
  // window of a higher layer (full screen) stays above whatever we ask, and asking again on every
  // restack would never end.
  bool CoveredByPanel(QWidget& form) {
    Display* display = X11Display(form);
    if (!display) return false;
    const auto own = static_cast<::Window>(form.winId());
    const Atom typeAtom = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
    const std::vector<::Window> stacking = WindowList(display, DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING");
    // The list runs from bottom to top, so the windows after our own are above it. With {A, own,
    // P} and P a dock the answer is true; with {P, own, F} and F an ordinary window it is false. A
    // form not in the list counts as uncovered.
    const auto at = std::find(stacking.begin(), stacking.end(), own);
    if (at == stacking.end()) return false;
    return std::any_of(at + 1, stacking.end(), [&](::Window window) {
      const std::vector<::Window> types = WindowList(display, window, typeAtom);
      return std::find(types.begin(), types.end(), dock) != types.end();
    });
  }

  // A property of 32-bit values (windows or atoms).
  static std::vector<::Window> WindowList(Display* display, ::Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<::Window> values;
    // Any property type is accepted, since window lists and atom lists share this reader. A
    // missing property, a failed call or another format gives an empty vector; the buffer is freed
    // whatever its format.
    if (XGetWindowProperty(display, window, property, 0, 4096, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      if (format == 32) {
        const auto* first = reinterpret_cast<const ::Window*>(data);
        values.assign(first, first + count);
      }
      XFree(data);
    }
    return values;
  }
  static std::vector<::Window> WindowList(Display* display, ::Window window, const char* property) {
    return WindowList(display, window, XInternAtom(display, property, False));
  }

  // Becomes null when the widget is destroyed, so a later restack finds nothing to raise. It holds
  // the form last given to PrepareForm or Raise.
  QPointer<QWidget> FForm;
};

}  // namespace

std::unique_ptr<ITaskbarShell> CreateTaskbarShell() { return std::make_unique<TX11TaskbarShell>(); }
