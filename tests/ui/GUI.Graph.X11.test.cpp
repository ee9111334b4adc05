// The graph window on a real X server with a window manager: it stays above a normal window that
// is raised after it, and docking at the bottom takes its strip out of the desktop's work area.
// The window runs in a child copy of this test program on the xcb platform; this process looks at
// the screen through its own X connection.
#include "GUI.Graph.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

// Qt before Xlib: Xlib's macros (Bool, Status, None) break Qt's headers.
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

#include "Core.DB.h"
#include "Core.Settings.h"
#include "GUI.Histogram.h"
#include "GUI.Program.h"
#include "TestProcess.h"
#include "TestSupport.h"
#include "TestUi.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildVar = "BRIMLET_GRAPH_X11_CHILD";
constexpr int kScreenWidth = 1280, kScreenHeight = 800;  // TXvfb's screen
constexpr unsigned long kBlue = 0x0000FF, kRed = 0xFF0000;

void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// Share of the pixels of a screen area that have exactly `rgb`.
double ShareOf(Display* display, int x, int y, int width, int height, unsigned long rgb) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return 0;
  int hits = 0;
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column)
      if ((XGetPixel(image, column, row) & 0xFFFFFF) == rgb) ++hits;
  XDestroyImage(image);
  return static_cast<double>(hits) / (width * height);
}

// A window that notes every press it gets in a file.
class TPressProbe final : public QWidget {
public:
  TPressProbe(const fs::path& file, const QColor& colour) : FFile(file) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colour);
    setPalette(palette);
    setAutoFillBackground(true);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) Write(FFile, "");
    return false;
  }

protected:
  void mousePressEvent(QMouseEvent*) override { Write(FFile, ""); }

private:
  fs::path FFile;
};

class TfmGraphX11Test : public TBrimletTest {
protected:
  ~TfmGraphX11Test() override {
    FreeDB();
    if (FDisplay) XCloseDisplay(FDisplay);
  }

  // The child: a blue graph window at 200,150 sized 300 x 120 with a red normal window over its
  // place, raised after it; then the test's own steps.
  static void RunChild(const fs::path& folder, const std::string& mode) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TSettings& settings = Settings();
    settings.AlwaysOnTop = true;
    settings.BackColor = 0xFF0000;  // blue
    settings.TextColor = 0xFF0000;  // so that the frame and labels are blue too
    settings.EnableGradient = false;
    settings.GraphToolbar = false;
    settings.GraphTitleBar = false;
    settings.ClickThrough = mode != "dock";
    settings.EnableOpacity = mode == "click-through";
    settings.GraphOpacity = 100;
    {
      TBrimletDB& db = DB();
      const TSQLiteLock lock(db);
      db.Exec("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE, GRAPH_LEFT, GRAPH_TOP, GRAPH_WIDTH, GRAPH_HEIGHT) "
              "VALUES ('eth-x', 'X', 0, 1, 200, 150, 300, 120)");
    }
    TfmGraph graph("eth-x");
    graph.setWindowTitle(QStringLiteral("graph"));
    TPressProbe graphPresses(folder / "pressed-graph", Qt::blue);  // stands in for the graph's own handling
    graph.Histogram().installEventFilter(&graphPresses);
    graph.show();
    Settle(500);
    TPressProbe normal(folder / "pressed-normal", Qt::red);
    normal.setWindowTitle(QStringLiteral("normal"));
    normal.setGeometry(100, 100, 600, 400);
    normal.show();
    Settle(300);
    normal.raise();
    normal.activateWindow();
    Settle(700);
    const QRect bounds = graph.geometry();
    Write(folder / "phase1", std::to_string(bounds.x()) + " " + std::to_string(bounds.y()) + " " +
                                 std::to_string(bounds.width()) + " " + std::to_string(bounds.height()));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(folder / "go"); }, 30s));
    if (mode == "dock") {
      graph.SetDock(2);
      Settle(1000);
    }
    Write(folder / "phase2", std::to_string(graph.height()));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(folder / "stop"); }, 30s));
  }

  // An X server with a window manager, and our own connection to look at it.
  void StartDesktop() {
    FXvfb.emplace();
    FEnv = {{"DISPLAY", FXvfb->Display()}, {"XAUTHORITY", "/dev/null"}};
    FWindowManager.emplace(std::vector<std::string>{"/usr/bin/openbox"}, FEnv, TempPath() / "openbox.log");
    FDisplay = XOpenDisplay(FXvfb->Display().c_str());
    ASSERT_NE(FDisplay, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !CardinalProperty(FDisplay, Root(), "_NET_WORKAREA").empty(); }, 15s))
        << "the window manager did not come up";
  }

  // Starts the child in `mode` and waits until its windows stand; false when it did not get there.
  bool StartChild(const std::string& mode, const std::string& testName,
                  const std::map<std::string, std::string>& extraEnv = {}, const std::string& run = "") {
    FFolder = TempPath() / ("handshake-" + mode + run);
    fs::create_directories(FFolder);
    auto env = FEnv;
    env.insert(extraEnv.begin(), extraEnv.end());
    env["QT_QPA_PLATFORM"] = "xcb";
    env[kChildVar] = FFolder.string();
    env["BRIMLET_GRAPH_X11_MODE"] = mode;
    // The session bus library that the xcb platform loads keeps a buffer to the end.
    WriteFileText(TempPath() / "lsan.supp", "leak:libdbus-1.so\n");
    env["LSAN_OPTIONS"] = "suppressions=" + (TempPath() / "lsan.supp").string();
    FChildLog = TempPath() / ("child-" + mode + run + ".log");
    FChild.emplace(std::vector<std::string>{fs::read_symlink("/proc/self/exe").string(),
                                            "--gtest_filter=TfmGraphX11Test." + testName},
                   env, FChildLog);
    return WaitUntil([&] { return fs::exists(FFolder / "phase1"); }, 30s);
  }
  bool NextPhase() {
    Write(FFolder / "go", "");
    return WaitUntil([&] { return fs::exists(FFolder / "phase2"); }, 30s);
  }
  // Ends the child; its exit code (0 when its own checks held).
  std::optional<int> StopChild() {
    Write(FFolder / "stop", "");
    return FChild->Wait(20s);
  }
  [[nodiscard]] QRect GraphBounds() const {
    int x = 0, y = 0, width = 0, height = 0;
    std::ifstream(FFolder / "phase1") >> x >> y >> width >> height;
    return QRect(x, y, width, height);
  }
  [[nodiscard]] std::string ChildLog() const { return ReadFileText(FChildLog); }
  [[nodiscard]] ::Window Root() const { return DefaultRootWindow(FDisplay); }
  // The window manager's frame around the client window titled `title`, or 0.
  ::Window FrameOf(const char* title) {
    for (long client : CardinalProperty(FDisplay, Root(), "_NET_CLIENT_LIST")) {
      char* name = nullptr;
      XFetchName(FDisplay, static_cast<::Window>(client), &name);
      const bool match = name && std::string(name) == title;
      if (name) XFree(name);
      if (!match) continue;
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      XQueryTree(FDisplay, static_cast<::Window>(client), &root, &parent, &children, &count);
      if (children) XFree(children);
      return parent;
    }
    return 0;
  }
  // The top-level window that takes input at `point` (input shapes count).
  ::Window WindowAt(const QPoint& point) {
    XWarpPointer(FDisplay, 0, Root(), 0, 0, 0, 0, point.x(), point.y());
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(FDisplay, Root(), &root, &child, &rootX, &rootY, &x, &y, &mask);
    return child;
  }

  void Click(const QPoint& point) {
    XTestFakeMotionEvent(FDisplay, -1, point.x(), point.y(), CurrentTime);
    XTestFakeButtonEvent(FDisplay, 1, True, CurrentTime);
    XTestFakeButtonEvent(FDisplay, 1, False, CurrentTime);
    XFlush(FDisplay);
  }


  // The child of the window tests: set up as the program is, a blue graph window of "eth-x" with a
  // title bar at 200,150 sized 300 x 120 (kept in BRIMLET_GRAPH_X11_DATA when given, so that a
  // second child starts from what the first stored).
  static void RunWindowChild(const fs::path& folder, const std::string& mode) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    SetUpApplication();
    if (const char* data = std::getenv("BRIMLET_GRAPH_X11_DATA")) {
      FreeDB();
      setenv("XDG_DATA_HOME", data, 1);
    }
    TSettings& settings = Settings();
    settings.BackColor = 0xFF0000;  // blue
    settings.TextColor = 0xFF0000;
    settings.EnableGradient = false;
    settings.GraphToolbar = false;
    settings.GraphTitleBar = true;
    {
      TBrimletDB& db = DB();
      const TSQLiteLock lock(db);
      db.Exec("INSERT OR IGNORE INTO ADAPTER (NAME, DESC, KIND, ACTIVE, GRAPH_LEFT, GRAPH_TOP, GRAPH_WIDTH, "
              "GRAPH_HEIGHT) VALUES ('eth-x', 'X', 0, 1, 200, 150, 300, 120)");
    }
    // Dialog buttons show their words alone, although the desktop theme would add glyphs.
    {
      QMessageBox box(QMessageBox::Question, QStringLiteral("Brimlet"), QStringLiteral("?"),
                      QMessageBox::Ok | QMessageBox::Cancel);
      EXPECT_TRUE(box.button(QMessageBox::Ok)->icon().isNull());
      EXPECT_TRUE(box.button(QMessageBox::Cancel)->icon().isNull());
    }
    const auto text = [](const QRect& r) {
      return std::to_string(r.x()) + " " + std::to_string(r.y()) + " " + std::to_string(r.width()) + " " +
             std::to_string(r.height()) + " ";
    };
    if (mode == "geometry") {
      // Shown, closed and shown again: where the window stood each time, then what is stored.
      std::string shown;
      for (int round = 0; round < 2; ++round) {
        auto graph = std::make_unique<TfmGraph>("eth-x");
        graph->setWindowTitle(QStringLiteral("graph"));
        graph->show();
        // Until the window manager has framed it, the title bar above the client.
        (void)WaitUntil([&] { return graph->frameGeometry().top() < graph->geometry().top(); }, 3s);
        Settle(300);
        shown += text(graph->geometry());
        graph->close();
        Settle(200);
      }
      TBrimletDB& db = DB();
      const TSQLiteLock lock(db);
      TSQLiteStatement statement(db, "SELECT GRAPH_LEFT, GRAPH_TOP, GRAPH_WIDTH, GRAPH_HEIGHT FROM ADAPTER "
                                     "WHERE NAME = 'eth-x'");
      ASSERT_TRUE(db.Step());
      shown += text(QRect(db.GetInt(0), db.GetInt(1), db.GetInt(2), db.GetInt(3)));
      statement.Close();
      Write(folder / "phase1", shown);
      return;
    }
    TfmGraph graph("eth-x");
    graph.setWindowTitle(QStringLiteral("graph"));
    graph.show();
    graph.activateWindow();
    Settle(800);
    Write(folder / "phase1", text(graph.frameGeometry()));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(folder / "go"); }, 30s));
    if (mode == "dock-top") {
      graph.SetDock(1);
      Settle(1000);
      Write(folder / "phase2", text(graph.geometry()));
    } else if (mode == "lock") {
      graph.Action("acLockMode")->trigger();
      Settle(500);
      Write(folder / "phase2", text(graph.frameGeometry()));
    } else {
      Write(folder / "phase2", std::to_string(std::lround(graph.FontScale() * 10)));
    }
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(folder / "stop"); }, 30s));
  }

  [[nodiscard]] std::vector<int> Numbers(const char* phase) const {
    std::vector<int> numbers;
    std::ifstream in(FFolder / phase);
    for (int value = 0; in >> value;) numbers.push_back(value);
    return numbers;
  }
  // The client window titled `title`, or 0.
  ::Window ClientOf(const char* title) {
    for (long client : CardinalProperty(FDisplay, Root(), "_NET_CLIENT_LIST")) {
      char* name = nullptr;
      XFetchName(FDisplay, static_cast<::Window>(client), &name);
      const bool match = name && std::string(name) == title;
      if (name) XFree(name);
      if (match) return static_cast<::Window>(client);
    }
    return 0;
  }
  [[nodiscard]] std::string Utf8Property(::Window window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(FDisplay, window, XInternAtom(FDisplay, name, False), 0, 1024, False,
                           XInternAtom(FDisplay, "UTF8_STRING", False), &type, &format, &count, &after, &data) ==
            Success &&
        data) {
      value.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return value;
  }
  [[nodiscard]] QPoint RootPosition(::Window window) {
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(FDisplay, window, Root(), 0, 0, &x, &y, &child);
    return {x, y};
  }
  [[nodiscard]] bool Allows(::Window client, const char* action) {
    const Atom wanted = XInternAtom(FDisplay, action, False);
    for (long atom : CardinalProperty(FDisplay, client, "_NET_WM_ALLOWED_ACTIONS"))
      if (static_cast<Atom>(atom) == wanted) return true;
    return false;
  }
  void Drag(const QPoint& from, const QPoint& by) {
    XTestFakeMotionEvent(FDisplay, -1, from.x(), from.y(), CurrentTime);
    XTestFakeButtonEvent(FDisplay, 1, True, CurrentTime);
    XFlush(FDisplay);
    for (int step = 1; step <= 10; ++step) {
      std::this_thread::sleep_for(20ms);
      XTestFakeMotionEvent(FDisplay, -1, from.x() + by.x() * step / 10, from.y() + by.y() * step / 10, CurrentTime);
      XFlush(FDisplay);
    }
    XTestFakeButtonEvent(FDisplay, 1, False, CurrentTime);
    XFlush(FDisplay);
  }
  void PressKey(KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(FDisplay, symbol);
    XTestFakeKeyEvent(FDisplay, code, True, CurrentTime);
    XTestFakeKeyEvent(FDisplay, code, False, CurrentTime);
    XFlush(FDisplay);
    std::this_thread::sleep_for(50ms);
  }
  // A panel along the top of the screen that reserves `height` pixels, as a desktop's top bar does.
  ::Window StartTopPanel(int height) {
    const ::Window panel = XCreateSimpleWindow(FDisplay, Root(), 0, 0, kScreenWidth, static_cast<unsigned>(height), 0,
                                               0, 0x00FF00);
    const Atom dock = XInternAtom(FDisplay, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(FDisplay, panel, XInternAtom(FDisplay, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
    const long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, kScreenWidth - 1, 0, 0};
    XChangeProperty(FDisplay, panel, XInternAtom(FDisplay, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
    XMapWindow(FDisplay, panel);
    XFlush(FDisplay);
    return panel;
  }

  std::optional<TXvfb> FXvfb;
  std::map<std::string, std::string> FEnv;
  std::optional<TChildProcess> FWindowManager;
  Display* FDisplay = nullptr;
  fs::path FFolder, FChildLog;
  std::optional<TChildProcess> FChild;
};

#define BRIMLET_RUN_CHILD()                                                                  \
  if (const char* folder = std::getenv(kChildVar)) {                                         \
    const std::string mode = std::getenv("BRIMLET_GRAPH_X11_MODE");                          \
    if (mode == "geometry" || mode == "dock-top" || mode == "lock" || mode == "keys")        \
      RunWindowChild(folder, mode);                                                          \
    else                                                                                     \
      RunChild(folder, mode);                                                                \
    return;                                                                                  \
  }

TEST_F(TfmGraphX11Test, StaysAboveANormalWindowAndDockingReservesItsStrip) {
  BRIMLET_RUN_CHILD();
  StartDesktop();
  const std::vector<long> before = CardinalProperty(FDisplay, Root(), "_NET_WORKAREA");
  ASSERT_GE(before.size(), 4u);
  EXPECT_EQ(before[3], kScreenHeight);
  if (!StartChild("dock", "StaysAboveANormalWindowAndDockingReservesItsStrip")) {
    (void)StopChild();
    FAIL() << ChildLog();
  }
  const QRect graph = GraphBounds();
  EXPECT_EQ(graph.size(), QSize(300, 120));
  // The red window lies over the graph's place and was raised last, yet the graph shows.
  EXPECT_GT(ShareOf(FDisplay, graph.x() + 20, graph.y() + 20, graph.width() - 40, graph.height() - 40, kBlue), 0.9);
  EXPECT_GT(ShareOf(FDisplay, 110, 110, 60, 30, kRed), 0.9);

  ASSERT_TRUE(NextPhase()) << ChildLog();
  std::vector<long> after;
  EXPECT_TRUE(WaitUntil(
      [&] {
        after = CardinalProperty(FDisplay, Root(), "_NET_WORKAREA");
        return after.size() >= 4 && after[3] != before[3];
      },
      5s));
  ASSERT_GE(after.size(), 4u);
  EXPECT_EQ(after[1], 0);
  EXPECT_EQ(after[3], kScreenHeight - graph.height());
  // The window now spans the bottom of the screen.
  EXPECT_GT(ShareOf(FDisplay, 20, kScreenHeight - graph.height() + 20, kScreenWidth - 40, graph.height() - 40, kBlue),
            0.9);
  EXPECT_EQ(StopChild(), 0) << ChildLog();
}

// Click-through needs opacity on as well; then presses reach the window below the graph.
TEST_F(TfmGraphX11Test, ClickThroughPassesPressesToTheWindowBelow) {
  BRIMLET_RUN_CHILD();
  StartDesktop();
  for (const std::string mode : {"click-through", "opaque"}) {
    if (!StartChild(mode, "ClickThroughPassesPressesToTheWindowBelow")) {
      (void)StopChild();
      FAIL() << ChildLog();
    }
    const bool passed = mode == "click-through";
    // The window manager copies the input shape to its frame in its own time.
    const QPoint centre = GraphBounds().center();
    EXPECT_TRUE(WaitUntil([&] { return WindowAt(centre) == FrameOf(passed ? "normal" : "graph"); }, 10s)) << mode;
    Click(centre);
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(FFolder / (passed ? "pressed-normal" : "pressed-graph")); }, 5s))
        << mode << "\n" << ChildLog();
    EXPECT_FALSE(fs::exists(FFolder / (passed ? "pressed-graph" : "pressed-normal"))) << mode;
    ASSERT_TRUE(NextPhase()) << ChildLog();
    EXPECT_EQ(StopChild(), 0) << ChildLog();
  }
}

// The stored geometry is the one restored: closing and opening again, and starting again, leave
// the window where it was, title bar and all.
TEST_F(TfmGraphX11Test, ShowingAgainAndRestartingKeepTheWindowExactlyWhereItWas) {
  BRIMLET_RUN_CHILD();
  StartDesktop();
  const std::map<std::string, std::string> shared{{"BRIMLET_GRAPH_X11_DATA", (TempPath() / "shared").string()}};
  std::vector<std::vector<int>> runs;
  for (const std::string run : {"1", "2"}) {
    if (!StartChild("geometry", "ShowingAgainAndRestartingKeepTheWindowExactlyWhereItWas", shared, run))
      FAIL() << ChildLog();
    EXPECT_EQ(FChild->Wait(20s), 0) << ChildLog();
    runs.push_back(Numbers("phase1"));
    ASSERT_EQ(runs.back().size(), 12u) << ChildLog();
  }
  const std::vector<int> stored{200, 150, 300, 120};
  for (const auto& shown : runs) {
    for (int round = 0; round < 3; ++round)  // shown, shown again, stored
      EXPECT_EQ(std::vector<int>(shown.begin() + round * 4, shown.begin() + round * 4 + 4), stored) << round;
  }
}

// Docked at the top, the window sits below a top panel, over the full width, and reserves its strip
// below the panel's.
TEST_F(TfmGraphX11Test, DockingAtTheTopTakesTheTopOfTheWorkArea) {
  BRIMLET_RUN_CHILD();
  StartDesktop();
  constexpr int kPanel = 30;
  const ::Window panel = StartTopPanel(kPanel);
  std::vector<long> area;
  const auto panelCounted = [&] {
    area = CardinalProperty(FDisplay, Root(), "_NET_WORKAREA");
    return area.size() >= 4 && area[1] == kPanel;
  };
  // A window mapped while the window manager is still starting may stay unmanaged: map it again.
  for (int attempt = 0; attempt < 5 && !WaitUntil(panelCounted, 2s); ++attempt) {
    XUnmapWindow(FDisplay, panel);
    XSync(FDisplay, False);
    std::this_thread::sleep_for(100ms);
    XMapWindow(FDisplay, panel);
    XFlush(FDisplay);
  }
  ASSERT_TRUE(panelCounted()) << "the window manager did not take the panel's strut: " << (area.size() >= 4 ? area[1] : -1);
  if (!StartChild("dock-top", "DockingAtTheTopTakesTheTopOfTheWorkArea")) {
    (void)StopChild();
    FAIL() << ChildLog();
  }
  ASSERT_TRUE(NextPhase()) << ChildLog();
  const ::Window client = ClientOf("graph");
  QRect docked;
  EXPECT_TRUE(WaitUntil([&] {
    XWindowAttributes attributes{};
    XGetWindowAttributes(FDisplay, client, &attributes);
    docked = QRect(RootPosition(client), QSize(attributes.width, attributes.height));
    return docked == QRect(0, kPanel, kScreenWidth, 120);
  }, 5s)) << docked.x() << "," << docked.y() << " " << docked.width() << "x" << docked.height();
  EXPECT_TRUE(WaitUntil([&] {
    area = CardinalProperty(FDisplay, Root(), "_NET_WORKAREA");
    return area.size() >= 4 && area[1] == kPanel + 120;
  }, 5s)) << (area.size() >= 4 ? area[1] : -1);
  EXPECT_GT(ShareOf(FDisplay, 20, kPanel + 20, kScreenWidth - 40, 80, kBlue), 0.9);
  EXPECT_EQ(StopChild(), 0) << ChildLog();
}

// The window manager stops offering to move a locked window, so its title bar no longer drags it.
TEST_F(TfmGraphX11Test, ALockedWindowCannotBeDraggedByItsTitleBar) {
  BRIMLET_RUN_CHILD();
  StartDesktop();
  if (!StartChild("lock", "ALockedWindowCannotBeDraggedByItsTitleBar")) {
    (void)StopChild();
    FAIL() << ChildLog();
  }
  const ::Window client = ClientOf("graph");
  ASSERT_NE(client, 0u);
  const ::Window frame = FrameOf("graph");
  const QPoint start = RootPosition(frame);
  EXPECT_TRUE(Allows(client, "_NET_WM_ACTION_MOVE"));
  // Unlocked, the title bar drags it.
  Drag(start + QPoint(60, 8), QPoint(80, 60));
  EXPECT_TRUE(WaitUntil([&] { return RootPosition(frame) == start + QPoint(80, 60); }, 5s)) << RootPosition(frame).x();
  ASSERT_TRUE(NextPhase()) << ChildLog();
  EXPECT_TRUE(WaitUntil([&] { return !Allows(client, "_NET_WM_ACTION_MOVE"); }, 5s));
  EXPECT_TRUE(Allows(client, "_NET_WM_ACTION_CLOSE"));
  const QPoint locked = RootPosition(frame);
  Drag(locked + QPoint(60, 8), QPoint(80, 60));
  Settle(500);
  EXPECT_EQ(RootPosition(frame), locked);
  EXPECT_EQ(StopChild(), 0) << ChildLog();
}

// The keypad's plus, minus and star step and reset the text size; the caption is the window's own.
TEST_F(TfmGraphX11Test, KeypadKeysChangeTheTextSize) {
  BRIMLET_RUN_CHILD();
  StartDesktop();
  if (!StartChild("keys", "KeypadKeysChangeTheTextSize")) {
    (void)StopChild();
    FAIL() << ChildLog();
  }
  const ::Window client = ClientOf("graph");
  ASSERT_NE(client, 0u) << "no window titled exactly \"graph\"";
  EXPECT_EQ(Utf8Property(client, "_NET_WM_NAME"), "graph");
  XSetInputFocus(FDisplay, client, RevertToParent, CurrentTime);
  XFlush(FDisplay);
  std::this_thread::sleep_for(300ms);
  for (const KeySym key : {XK_KP_Add, XK_KP_Add, XK_KP_Multiply, XK_KP_Add, XK_KP_Add, XK_KP_Subtract}) PressKey(key);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(NextPhase()) << ChildLog();
  EXPECT_EQ(ReadFileText(FFolder / "phase2"), "12");  // 1.0 + 0.2 + 0.2 - 0.2
  EXPECT_EQ(StopChild(), 0) << ChildLog();
}

}  // namespace
