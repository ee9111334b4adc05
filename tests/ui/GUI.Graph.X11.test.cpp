// The graph window on a real X server with a window manager: it stays above a normal window that
// is raised after it, and docking at the bottom takes its strip out of the desktop's work area.
// The window runs in a child copy of this test program on the xcb platform; this process looks at
// the screen through its own X connection.
#include "GUI.Graph.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

// Qt before Xlib: Xlib's macros (Bool, Status, None) break Qt's headers.
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

#include "Core.DB.h"
#include "Core.Settings.h"
#include "TestProcess.h"
#include "TestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildVar = "BRIMLET_GRAPH_X11_CHILD";
constexpr int kScreenWidth = 1280, kScreenHeight = 800;  // TXvfb's screen
constexpr unsigned long kBlue = 0x0000FF, kRed = 0xFF0000;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    if (QCoreApplication::instance()) QApplication::processEvents();
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// Lets the event loop run for a while, so that the window manager's answers arrive.
void Settle(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) {
    QApplication::processEvents();
    std::this_thread::sleep_for(10ms);
  }
}

void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::vector<long> CardinalProperty(Display* display, ::Window window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) == Success &&
      data) {
    if (format == 32) values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    XFree(data);
  }
  return values;
}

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

class TfmGraphX11Test : public TBrimletTest {
protected:
  ~TfmGraphX11Test() override { FreeDB(); }

  // The child: a normal red window raised over the blue graph window, then the graph docked.
  static void RunChild(const fs::path& folder) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TSettings& settings = Settings();
    settings.AlwaysOnTop = true;
    settings.BackColor = 0xFF0000;  // blue
    settings.TextColor = 0xFF0000;  // so that the frame and labels are blue too
    settings.EnableGradient = false;
    settings.GraphToolbar = false;
    settings.GraphTitleBar = false;
    {
      TBrimletDB& db = DB();
      const TSQLiteLock lock(db);
      db.Exec("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE, GRAPH_LEFT, GRAPH_TOP, GRAPH_WIDTH, GRAPH_HEIGHT) "
              "VALUES ('eth-x', 'X', 0, 1, 200, 150, 300, 120)");
    }
    TfmGraph graph("eth-x");
    graph.show();
    Settle(500);
    QWidget normal;
    QPalette palette = normal.palette();
    palette.setColor(QPalette::Window, Qt::red);
    normal.setPalette(palette);
    normal.setAutoFillBackground(true);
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
    graph.SetDock(2);
    Settle(1000);
    Write(folder / "phase2", std::to_string(graph.height()));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(folder / "stop"); }, 30s));
  }
};

TEST_F(TfmGraphX11Test, StaysAboveANormalWindowAndDockingReservesItsStrip) {
  if (const char* folder = std::getenv(kChildVar)) {
    RunChild(folder);
    return;
  }
  TXvfb xvfb;
  const std::map<std::string, std::string> env{{"DISPLAY", xvfb.Display()}, {"XAUTHORITY", "/dev/null"}};
  TChildProcess wm({"/usr/bin/openbox"}, env, TempPath() / "openbox.log");
  Display* display = XOpenDisplay(xvfb.Display().c_str());
  ASSERT_NE(display, nullptr);
  const ::Window root = DefaultRootWindow(display);
  ASSERT_TRUE(WaitUntil([&] { return !CardinalProperty(display, root, "_NET_WORKAREA").empty(); }, 15s))
      << "the window manager did not come up";
  const std::vector<long> before = CardinalProperty(display, root, "_NET_WORKAREA");
  ASSERT_GE(before.size(), 4u);
  EXPECT_EQ(before[3], kScreenHeight);

  const fs::path folder = TempPath() / "handshake";
  fs::create_directories(folder);
  auto childEnv = env;
  childEnv["QT_QPA_PLATFORM"] = "xcb";
  childEnv[kChildVar] = folder.string();
  // The session bus library that the xcb platform loads keeps a buffer to the end.
  WriteFileText(TempPath() / "lsan.supp", "leak:libdbus-1.so\n");
  childEnv["LSAN_OPTIONS"] = "suppressions=" + (TempPath() / "lsan.supp").string();
  TChildProcess child({fs::read_symlink("/proc/self/exe").string(),
                       "--gtest_filter=TfmGraphX11Test.StaysAboveANormalWindowAndDockingReservesItsStrip"},
                      childEnv, TempPath() / "child.log");
  const auto stop = [&] {
    Write(folder / "stop", "");
    return child.Wait(20s);
  };
  if (!WaitUntil([&] { return fs::exists(folder / "phase1"); }, 30s)) {
    (void)stop();
    FAIL() << ReadFileText(TempPath() / "child.log");
  }
  int x = 0, y = 0, width = 0, height = 0;
  std::ifstream(folder / "phase1") >> x >> y >> width >> height;
  EXPECT_EQ(width, 300);
  EXPECT_EQ(height, 120);
  // The red window lies over the graph's place and was raised last, yet the graph shows.
  EXPECT_GT(ShareOf(display, x + 20, y + 20, width - 40, height - 40, kBlue), 0.9);
  EXPECT_GT(ShareOf(display, 110, 110, 60, 30, kRed), 0.9);

  Write(folder / "go", "");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(folder / "phase2"); }, 30s)) << ReadFileText(TempPath() / "child.log");
  std::vector<long> after;
  EXPECT_TRUE(WaitUntil(
      [&] {
        after = CardinalProperty(display, root, "_NET_WORKAREA");
        return after.size() >= 4 && after[3] != before[3];
      },
      5s));
  ASSERT_GE(after.size(), 4u);
  EXPECT_EQ(after[1], 0);
  EXPECT_EQ(after[3], kScreenHeight - height);
  // The window now spans the bottom of the screen.
  EXPECT_GT(ShareOf(display, 20, kScreenHeight - height + 20, kScreenWidth - 40, height - 40, kBlue), 0.9);

  EXPECT_EQ(stop(), 0) << ReadFileText(TempPath() / "child.log");
  XCloseDisplay(display);
  wm.Signal(SIGTERM);
  (void)wm.Wait(5s);
}

}  // namespace
