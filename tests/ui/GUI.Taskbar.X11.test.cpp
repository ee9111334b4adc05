// The taskbar graph on a real X server with a window manager and a real panel: it stands inside the
// panel's band above the panel, takes no focus, follows the panel from the bottom to the top, and can
// be put on a second screen. The widget runs in a child copy of this program on the xcb platform.
#include "GUI.Taskbar.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

// Qt before Xlib: Xlib's macros break Qt's headers.
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include "Core.DB.h"
#include "Core.Settings.h"
#include "GUI.Program.h"
#include "TestProcess.h"
#include "TestSupport.h"
#include "TestUi.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildVar = "BRIMLET_TASKBAR_X11_CHILD";
constexpr unsigned long kBlue = 0x0000FF;

// A tint2 panel along the bottom or top of every monitor, 30 pixels high.
void WriteTint2Config(const fs::path& file, const char* position) {
  std::ofstream(file) << "panel_items = C\npanel_size = 100% 30\npanel_margin = 0 0\npanel_padding = 2 0 2\n"
                      << "panel_position = " << position << " center horizontal\npanel_layer = top\n"
                      << "panel_monitor = all\nstrut_policy = follow_size\nwm_menu = 0\nautohide = 0\n"
                      << "time1_format = %H:%M\nbackground_color = #00FF00 100\n";
}

class TTaskbarX11Test : public TBrimletTest {
protected:
  ~TTaskbarX11Test() override {
    FChild.reset();
    FPanel.reset();
    FWindowManager.reset();
    if (FDisplay) XCloseDisplay(FDisplay);
  }

  // The child: the element as the main form makes it, reporting its widget until told to stop.
  static void RunChild(const fs::path& folder) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    SetUpApplication();
    TSettings& settings = Settings();
    settings.TaskWidth = 120;
    settings.TaskHeight = 60;
    settings.TaskAnchor = 2;
    settings.TaskMonitor = std::getenv("BRIMLET_TASKBAR_MONITOR") ? std::getenv("BRIMLET_TASKBAR_MONITOR") : "";
    settings.BackColor = 0xFF0000;  // blue
    settings.EnableGradient = false;
    settings.Transparent = false;
    settings.LineType = 2;
    int clicks = 0;
    TTaskbarElement element([] {});
    element.OnClick = [&clicks] { ++clicks; };
    while (!fs::exists(folder / "stop")) {
      QApplication::processEvents();
      std::this_thread::sleep_for(20ms);
      if (!element.Form()) continue;
      const QRect r = element.Form()->geometry();
      std::ostringstream state;
      state << element.Form()->winId() << ' ' << r.x() << ' ' << r.y() << ' ' << r.width() << ' ' << r.height() << ' '
            << clicks << ' ' << element.Form()->IsTranslucent() << '\n';
      {
        std::ofstream(folder / "state.tmp") << state.str();
      }
      fs::rename(folder / "state.tmp", folder / "state");
    }
  }

  void StartDesktop(const std::vector<std::string>& screens = {"1280x800x24"}) {
    FXvfb.emplace(screens);
    FEnv = {{"DISPLAY", FXvfb->Display()}, {"XAUTHORITY", "/dev/null"}};
    FWindowManager.emplace(std::vector<std::string>{"/usr/bin/openbox"}, FEnv, TempPath() / "openbox.log");
    FDisplay = XOpenDisplay(FXvfb->Display().c_str());
    ASSERT_NE(FDisplay, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !CardinalProperty(FDisplay, Root(), "_NET_WORKAREA").empty(); }, 15s))
        << "the window manager did not come up";
  }

  // Starts tint2 at the bottom or top and waits until the work area leaves room for it.
  void StartPanel(const char* position) {
    FPanel.reset();
    const fs::path config = TempPath() / (std::string("tint2-") + position);
    WriteTint2Config(config, position);
    FPanel.emplace(std::vector<std::string>{"/usr/bin/tint2", "-c", config.string()}, FEnv,
                   TempPath() / (std::string("tint2-") + position + ".log"));
    const bool top = std::string(position) == "top";
    ASSERT_TRUE(WaitUntil(
        [&] {
          const auto area = CardinalProperty(FDisplay, Root(), "_NET_WORKAREA");
          return area.size() >= 4 && area[3] == 770 && (area[1] == 30) == top && PanelWindow() != 0;
        },
        15s))
        << "the panel did not come up";
  }

  bool StartChild(const std::string& monitor = "") {
    FFolder = TempPath() / "handshake";
    fs::create_directories(FFolder);
    auto env = FEnv;
    env["QT_QPA_PLATFORM"] = "xcb";
    env[kChildVar] = FFolder.string();
    env["BRIMLET_TASKBAR_MONITOR"] = monitor;
    WriteFileText(TempPath() / "lsan.supp", "leak:libdbus-1.so\n");
    env["LSAN_OPTIONS"] = "suppressions=" + (TempPath() / "lsan.supp").string();
    FChildLog = TempPath() / "child.log";
    FChild.emplace(std::vector<std::string>{fs::read_symlink("/proc/self/exe").string(),
                                            "--gtest_filter=TTaskbarX11Test.Child"},
                   env, FChildLog);
    return WaitUntil([&] { return State().Window != 0; }, 30s);
  }

  struct TState {
    ::Window Window = 0;
    QRect Bounds;
    int Clicks = 0;
    bool Translucent = false;
  };
  [[nodiscard]] TState State() const {
    TState state;
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::ifstream in(FFolder / "state");
    if (in >> id >> x >> y >> width >> height >> state.Clicks >> state.Translucent) {
      state.Window = id;
      state.Bounds = QRect(x, y, width, height);
    }
    return state;
  }
  // Where the window really stands on its screen.
  [[nodiscard]] QRect OnScreen(::Window window) const {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(FDisplay, window, &attributes)) return {};
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(FDisplay, window, attributes.root, 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
  }
  [[nodiscard]] ::Window RootOf(::Window window) const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(FDisplay, window, &attributes);
    return attributes.root;
  }
  [[nodiscard]] ::Window Root() const { return DefaultRootWindow(FDisplay); }
  [[nodiscard]] ::Window PanelWindow() const {
    for (long client : CardinalProperty(FDisplay, Root(), "_NET_CLIENT_LIST")) {
      XClassHint hint{};
      if (!XGetClassHint(FDisplay, static_cast<::Window>(client), &hint)) continue;
      const bool panel = hint.res_name && std::string(hint.res_name) == "tint2";
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      if (panel) return static_cast<::Window>(client);
    }
    return 0;
  }
  [[nodiscard]] bool HasAtom(::Window window, const char* property, const char* atom) const {
    const Atom wanted = XInternAtom(FDisplay, atom, False);
    for (long value : CardinalProperty(FDisplay, window, property))
      if (static_cast<Atom>(value) == wanted) return true;
    return false;
  }
  // Position in the window manager's stacking order, bottom first; -1 when not listed.
  [[nodiscard]] int StackIndex(::Window window) const {
    const auto stacking = CardinalProperty(FDisplay, Root(), "_NET_CLIENT_LIST_STACKING");
    for (size_t i = 0; i < stacking.size(); ++i)
      if (static_cast<::Window>(stacking[i]) == window) return static_cast<int>(i);
    return -1;
  }
  [[nodiscard]] unsigned long PixelAt(const QPoint& point) const {
    XImage* image = XGetImage(FDisplay, Root(), point.x(), point.y(), 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
  }
  void Click(const QPoint& point) {
    XTestFakeMotionEvent(FDisplay, -1, point.x(), point.y(), CurrentTime);
    XTestFakeButtonEvent(FDisplay, 1, True, CurrentTime);
    XTestFakeButtonEvent(FDisplay, 1, False, CurrentTime);
    XFlush(FDisplay);
  }
  // The widget stands inside the panel's band, at its right end, above the panel.
  void ExpectInPanel(const QRect& panel) {
    ASSERT_TRUE(WaitUntil(
        [&] {
          const QRect bounds = OnScreen(State().Window);
          return panel.contains(bounds) && bounds.right() > panel.right() - 10 && PixelAt(bounds.center()) == kBlue;
        },
        10s))
        << "widget at " << OnScreen(State().Window).x() << "," << OnScreen(State().Window).y() << " "
        << OnScreen(State().Window).width() << "x" << OnScreen(State().Window).height() << ", panel at "
        << panel.y() << ", pixel " << std::hex << PixelAt(OnScreen(State().Window).center()) << "\n"
        << ReadFileText(FChildLog);
    EXPECT_GT(StackIndex(State().Window), StackIndex(PanelWindow()));
  }

  std::optional<TXvfb> FXvfb;
  std::map<std::string, std::string> FEnv;
  std::optional<TChildProcess> FWindowManager, FPanel, FChild;
  Display* FDisplay = nullptr;
  fs::path FFolder, FChildLog;
};

TEST_F(TTaskbarX11Test, Child) {
  const char* folder = std::getenv(kChildVar);
  if (!folder) GTEST_SKIP() << "runs as the child of the other tests";
  RunChild(folder);
}

TEST_F(TTaskbarX11Test, StandsInThePanelAboveItTakesNoFocusAndFollowsItToTheTop) {
  ASSERT_NO_FATAL_FAILURE(StartDesktop());
  ASSERT_NO_FATAL_FAILURE(StartPanel("bottom"));
  ASSERT_TRUE(StartChild()) << ReadFileText(FChildLog);
  const ::Window widget = State().Window;
  ASSERT_NO_FATAL_FAILURE(ExpectInPanel(QRect(0, 770, 1280, 30)));
  EXPECT_EQ(OnScreen(widget), QRect(1280 - 2 - 120, 772, 120, 26));
  EXPECT_FALSE(State().Translucent);  // no compositor runs

  EXPECT_TRUE(HasAtom(widget, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK"));
  for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
    EXPECT_TRUE(HasAtom(widget, "_NET_WM_STATE", state)) << state;

  // A click reaches the widget, but the focus stays where it was.
  Click(OnScreen(widget).center());
  ASSERT_TRUE(WaitUntil([&] { return State().Clicks == 1; }, 5s));
  std::this_thread::sleep_for(300ms);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(FDisplay, &focus, &revert);
  EXPECT_NE(focus, widget);
  const auto active = CardinalProperty(FDisplay, Root(), "_NET_ACTIVE_WINDOW");
  EXPECT_TRUE(active.empty() || static_cast<::Window>(active[0]) != widget);

  // The panel comes back at the top: the widget follows and stays above it.
  ASSERT_NO_FATAL_FAILURE(StartPanel("top"));
  ASSERT_NO_FATAL_FAILURE(ExpectInPanel(QRect(0, 0, 1280, 30)));
  EXPECT_EQ(OnScreen(State().Window), QRect(1280 - 2 - 120, 2, 120, 26));

  WriteFileText(FFolder / "stop", "");
  EXPECT_EQ(FChild->Wait(20s), 0) << ReadFileText(FChildLog);
}

TEST_F(TTaskbarX11Test, ASecondScreenCanBeChosen) {
  ASSERT_NO_FATAL_FAILURE(StartDesktop({"1280x800x24", "1024x768x24"}));
  ASSERT_NO_FATAL_FAILURE(StartPanel("bottom"));
  ASSERT_TRUE(StartChild("screen (2)")) << ReadFileText(FChildLog);
  const ::Window widget = State().Window;
  // The second screen has no panel: the widget takes a band of TaskHeight at its bottom.
  EXPECT_EQ(RootOf(widget), RootWindow(FDisplay, 1));
  ASSERT_TRUE(WaitUntil([&] { return OnScreen(widget) == QRect(1024 - 2 - 120, 768 - 60 + 2, 120, 56); }, 10s))
      << OnScreen(widget).x() << "," << OnScreen(widget).y() << " " << OnScreen(widget).width() << "x"
      << OnScreen(widget).height();
  WriteFileText(FFolder / "stop", "");
  EXPECT_EQ(FChild->Wait(20s), 0) << ReadFileText(FChildLog);
}

TEST_F(TTaskbarX11Test, AWidgetIsTranslucentWhereACompositorRuns) {
  ASSERT_NO_FATAL_FAILURE(StartDesktop());
  ASSERT_NO_FATAL_FAILURE(StartPanel("bottom"));
  // A compositor announces itself by owning the screen's selection.
  const ::Window owner = XCreateSimpleWindow(FDisplay, Root(), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(FDisplay, XInternAtom(FDisplay, "_NET_WM_CM_S0", False), owner, CurrentTime);
  XSync(FDisplay, False);
  ASSERT_TRUE(StartChild()) << ReadFileText(FChildLog);
  EXPECT_TRUE(State().Translucent);
  ASSERT_NO_FATAL_FAILURE(ExpectInPanel(QRect(0, 770, 1280, 30)));  // the painted background still shows
  WriteFileText(FFolder / "stop", "");
  EXPECT_EQ(FChild->Wait(20s), 0) << ReadFileText(FChildLog);
}

}  // namespace
