// The tray popup on a real X server with a window manager and a panel: it stands on the panel and the
// window the user works in keeps the focus. The popup runs in a child copy of this test program on
// the xcb platform; this process looks at the screen through its own X connection.
#include "GUI.TrayClickPopup.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

// Qt before Xlib: Xlib's macros break Qt's headers.
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "Core.Settings.h"
#include "TestProcess.h"
#include "TestSupport.h"
#include "TestUi.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tells the two roles of the one test apart: when it is set, the process is the child, and the
// value is the folder for the handshake files.
constexpr const char* kChildVar = "BRIMLET_POPUP_X11_CHILD";
constexpr int kPanelHeight = 32;

// Copies the title before XFree releases Xlib's buffer; a window without a name gives an empty
// string.
std::string WindowName(Display* display, ::Window window) {
  char* name = nullptr;
  XFetchName(display, window, &name);
  std::string result = name ? name : "";
  if (name) XFree(name);
  return result;
}

class TTrayClickPopupX11Test : public TBrimletTest {
protected:
  // The body runs before the members are destroyed, so the connection is closed while FXvfb still
  // exists.
  ~TTrayClickPopupX11Test() override {
    if (FDisplay) XCloseDisplay(FDisplay);
  }

  // The child: a normal window that has the focus, then a popup opened as a click would.
  static void RunChild(const fs::path& folder) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Settings().TaskHeight = 0;  // the band must come from the panel's strut
    QWidget normal;
    normal.setWindowTitle(QStringLiteral("normal"));
    normal.setGeometry(100, 100, 500, 300);
    normal.show();
    normal.activateWindow();
    // Without the focus here first, the later check that the popup did not take it would prove
    // nothing.
    ASSERT_TRUE(WaitUntil([&] { return normal.isActiveWindow(); }, 10s));
    auto* popup = new TfmTrayClickPopup();
    popup->setWindowTitle(QStringLiteral("popup"));
    popup->Info().Title = "Current transfer rate";
    popup->Info().OnGetLine = [](const std::any&, TLineInfo& line, int index) { line.Text = std::to_string(index); };
    popup->Info().SetLineCount(2);
    popup->FormShow();
    // The window manager works in its own process, so position and focus are read after a pause
    // that lets it act on the new window.
    Settle(800);
    const QRect g = popup->geometry();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The temporary stream closes at the end of the statement, which writes out the six numbers in
    // the order the parent reads them.
    std::ofstream(folder / "shown") << g.x() << ' ' << g.y() << ' ' << g.width() << ' ' << g.height() << ' '
                                     << available.bottom() << ' ' << normal.isActiveWindow();
    // Keeps the popup on the screen until the parent has asked for the active window; the time
    // limit ends the wait if the parent is gone.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(folder / "stop"); }, 30s));
    popup->close();
  }

  // The order matters: the clients need the server, and the panel's strip shows up in
  // _NET_WORKAREA once a window manager is there to work it out.
  void StartDesktop() {
    FXvfb.emplace();
    FEnv = {{"DISPLAY", FXvfb->Display()}, {"XAUTHORITY", "/dev/null"}, {"HOME", TempPath().string()}};
    FWindowManager.emplace(std::vector<std::string>{"/usr/bin/openbox"}, FEnv, TempPath() / "openbox.log");
    FDisplay = XOpenDisplay(FXvfb->Display().c_str());
    ASSERT_NE(FDisplay, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !CardinalProperty(FDisplay, Root(), "_NET_WORKAREA").empty(); }, 15s))
        << "the window manager did not come up";
    const fs::path config = TempPath() / "tint2rc";
    WriteFileText(config, "panel_items = TC\n"
                          "panel_position = bottom center horizontal\n"
                          "panel_size = 100% " + std::to_string(kPanelHeight) + "\n"
                          "strut_policy = follow_size\n"
                          "panel_layer = top\n"
                          "time1_format = %H:%M\n");
    FPanel.emplace(std::vector<std::string>{"/usr/bin/tint2", "-c", config.string()}, FEnv, TempPath() / "tint2.log");
    // _NET_WORKAREA holds x, y, width and height for each desktop, so area[3] is the first one's
    // height. It drops below the screen's height once the panel's strut counts: 800 would become
    // 768.
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::vector<long> area = CardinalProperty(FDisplay, Root(), "_NET_WORKAREA");
          return area.size() >= 4 && area[3] < DisplayHeight(FDisplay, DefaultScreen(FDisplay));
        },
        15s))
        << "the panel reserved no strip: " << ReadFileText(TempPath() / "tint2.log");
  }

  [[nodiscard]] ::Window Root() const { return DefaultRootWindow(FDisplay); }

  // Members are destroyed in reverse order, so the server, declared first, outlives the window
  // manager and the panel.
  std::optional<TXvfb> FXvfb;
  std::map<std::string, std::string> FEnv;
  std::optional<TChildProcess> FWindowManager;
  std::optional<TChildProcess> FPanel;
  Display* FDisplay = nullptr;
};

TEST_F(TTrayClickPopupX11Test, StandsOnThePanelAndLeavesTheFocusWhereItWas) {
  if (const char* folder = std::getenv(kChildVar)) return RunChild(folder);
  StartDesktop();
  const int screenWidth = DisplayWidth(FDisplay, DefaultScreen(FDisplay));
  const int screenHeight = DisplayHeight(FDisplay, DefaultScreen(FDisplay));
  // Puts the pointer inside the panel, 10 pixels above the screen's bottom edge; XSync makes the
  // server handle the move before the child starts.
  XWarpPointer(FDisplay, 0, Root(), 0, 0, 0, 0, screenWidth / 2, screenHeight - 10);
  XSync(FDisplay, False);

  const fs::path folder = TempPath() / "handshake";
  fs::create_directories(folder);
  auto env = FEnv;
  env["QT_QPA_PLATFORM"] = "xcb";
  env[kChildVar] = folder.string();
  // A leak report from libdbus would make a child built with the leak checker exit with an error
  // and fail the exit code check below.
  WriteFileText(TempPath() / "lsan.supp", "leak:libdbus-1.so\n");
  env["LSAN_OPTIONS"] = "suppressions=" + (TempPath() / "lsan.supp").string();
  const fs::path log = TempPath() / "child.log";
  TChildProcess child({fs::read_symlink("/proc/self/exe").string(),
                       "--gtest_filter=TTrayClickPopupX11Test.StandsOnThePanelAndLeavesTheFocusWhereItWas"},
                      env, log);
  // The file can exist before its text is written, so an empty one does not count as ready.
  const bool shown = WaitUntil([&] { return fs::exists(folder / "shown") && !ReadFileText(folder / "shown").empty(); }, 30s);
  ::Window active = 0;
  if (const std::vector<long> value = CardinalProperty(FDisplay, Root(), "_NET_ACTIVE_WINDOW"); !value.empty())
    active = static_cast<::Window>(value[0]);
  const std::string activeName = WindowName(FDisplay, active);
  // Written after the active window is read but before the assertions, so the child can end even
  // when this test fails.
  WriteFileText(folder / "stop", "");
  ASSERT_TRUE(shown) << ReadFileText(log);
  EXPECT_EQ(child.Wait(20s), 0) << ReadFileText(log);

  int x = 0, y = 0, width = 0, height = 0, availableBottom = 0, normalActive = 0;
  std::ifstream(folder / "shown") >> x >> y >> width >> height >> availableBottom >> normalActive;
  // QRect::bottom() is y + height - 1, hence the extra 1.
  EXPECT_EQ(availableBottom, screenHeight - kPanelHeight - 1);
  EXPECT_EQ(y + height, screenHeight - kPanelHeight);  // just above the panel
  EXPECT_EQ(x, screenWidth / 2 - width / 2);           // centred on the pointer
  EXPECT_GE(width, 200);
  EXPECT_EQ(normalActive, 1);
  EXPECT_EQ(activeName, "normal");
}

}  // namespace
