// The program in a real X session: Xvfb, a window manager and a tray host, all started here.
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <QRect>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.Settings.h"
#include "TestProcess.h"
#include "TestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;

// Polls until check succeeds or the deadline passes.
bool WaitFor(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return check();
}

class TTraySessionTest : public TBrimletTest {
protected:
  void SetUp() override {
    FDisplay = XOpenDisplay(FXvfb.Display().c_str());
    ASSERT_NE(FDisplay, nullptr);
  }
  void TearDown() override {
    if (FDisplay) XCloseDisplay(FDisplay);
  }

  // Runs a tool of the session and returns what it printed, or nullopt when it failed.
  std::optional<std::string> Run(const std::vector<std::string>& argv) {
    const auto output = TempPath() / "tool.out";
    TChildProcess tool(argv, {{"DISPLAY", FXvfb.Display()}}, output);
    const auto code = tool.Wait(10s);
    if (!code || *code != 0) return std::nullopt;
    return ReadFileText(output);
  }

  void Start(const std::string& name, const std::vector<std::string>& argv) {
    if (!std::filesystem::exists(argv[0])) FAIL() << argv[0] << " is missing: install the Debian package " << name;
    FChildren.push_back(std::make_unique<TChildProcess>(argv, std::map<std::string, std::string>{
                                                                  {"DISPLAY", FXvfb.Display()},
                                                                  {"HOME", TempPath().string()},
                                                                  {"QT_QPA_PLATFORM", ""}},
                                                        TempPath() / (name + ".log")));
  }

  // The bounding box of the program icon's blue background on the screen; empty when not shown.
  QRect FindIcon() {
    const Window root = DefaultRootWindow(FDisplay);
    XWindowAttributes attributes{};
    XGetWindowAttributes(FDisplay, root, &attributes);
    XImage* image = XGetImage(FDisplay, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    QRect box;
    for (int y = 0; y < attributes.height; ++y)
      for (int x = 0; x < attributes.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        const int r = static_cast<int>((pixel >> 16) & 0xFF), g = static_cast<int>((pixel >> 8) & 0xFF),
                  b = static_cast<int>(pixel & 0xFF);
        if (b >= 110 && r <= 90 && g >= 50 && g <= 170 && b - r >= 60) box |= QRect(x, y, 1, 1);
      }
    XDestroyImage(image);
    return box.width() >= 4 && box.height() >= 4 ? box : QRect();
  }

  size_t VisibleWindowsOf(pid_t pid) {
    const auto output = Run({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    if (!output) return 0;  // xdotool fails when nothing matches
    return static_cast<size_t>(std::count(output->begin(), output->end(), '\n'));
  }

  void StartWindowManager() {
    Start("openbox", {"/usr/bin/openbox", "--sm-disable"});
    ASSERT_TRUE(WaitFor([&] {
      const auto wm = Run({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
      return wm && wm->find("window id") != std::string::npos;
    }, 10s)) << "openbox did not take over the screen";
  }
  void StartTrayHost() {
    Start("trayer", {"/usr/bin/trayer", "--edge", "top", "--align", "right", "--height", "32", "--widthtype",
                     "request", "--SetDockType", "true"});
    ASSERT_TRUE(WaitFor([&] { return Run({"/usr/bin/xdotool", "search", "--classname", "trayer"}).has_value(); }, 10s))
        << "trayer did not come up";
  }

  TXvfb FXvfb;
  Display* FDisplay = nullptr;
  std::vector<std::unique_ptr<TChildProcess>> FChildren;  // stopped in reverse order of start
};

TEST_F(TTraySessionTest, TheIconAppearsInTheTrayAndAClickReachesTheProgram) {
  // A clicked icon toggles the graph windows of the active adapters; loopback is made active so
  // there is one whatever the host's routes.
  {
    TAdapterListEx& adapters = GetAdapterList();
    adapters.Clear();
    adapters.Update();
    for (const auto& item : adapters)
      if (item->Name == "lo") item->SetActive(true);
    adapters.Save();
    adapters.Clear();
    TSettings settings;
    settings.Load(DB(), TSystemTraits::FromSystem());
    settings.TrayClick = 6;
    settings.Save(DB());
    FreeDB();
  }

  StartWindowManager();
  StartTrayHost();

  Start("brimlet", {BRIMLET_PROGRAM});
  TChildProcess& program = *FChildren.back();
  QRect icon;
  ASSERT_TRUE(WaitFor([&] { return !(icon = FindIcon()).isNull(); }, 20s))
      << "no icon in the tray\n" << ReadFileText(TempPath() / "brimlet.log");
  EXPECT_LE(icon.width(), 40);  // one icon, not a window

  const size_t windowsBefore = VisibleWindowsOf(program.Pid());
  const QPoint centre = icon.center();
  ASSERT_TRUE(Run({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y()),
                   "click", "1"}));
  EXPECT_TRUE(WaitFor([&] { return VisibleWindowsOf(program.Pid()) > windowsBefore; }, 10s))
      << "the click opened no graph window\n" << ReadFileText(TempPath() / "brimlet.log");

  program.Signal(SIGTERM);
  const auto code = program.Wait(20s);
  ASSERT_TRUE(code.has_value()) << "did not end on SIGTERM";
  EXPECT_EQ(*code, 0);
  // The icon leaves the tray with the program.
  EXPECT_TRUE(WaitFor([&] { return FindIcon().isNull(); }, 5s));
  while (!FChildren.empty()) FChildren.pop_back();
}

// Started before any tray host, the program says so and docks its icon once one comes up.
TEST_F(TTraySessionTest, TheIconAppearsWhenATrayHostStartsLater) {
  {
    // Not a first run, which would wait for its welcome window.
    TAdapterListEx& adapters = GetAdapterList();
    adapters.Clear();
    adapters.Update();
    adapters.Save();
    adapters.Clear();
    FreeDB();
  }
  StartWindowManager();
  Start("brimlet", {BRIMLET_PROGRAM});
  const auto log = TempPath() / "brimlet.log";
  const auto said = [&] { return std::filesystem::exists(log) && ReadFileText(log).find("notification area") != std::string::npos; };
  ASSERT_TRUE(WaitFor(said, 20s))
      << ReadFileText(log);
  StartTrayHost();
  EXPECT_TRUE(WaitFor([&] { return !FindIcon().isNull(); }, 20s)) << "no icon in the tray\n" << ReadFileText(log);
  while (!FChildren.empty()) FChildren.pop_back();
}

}  // namespace
