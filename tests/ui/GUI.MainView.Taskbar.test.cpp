// The display menu of the taskbar graph on a desktop with two screens: the offscreen platform made
// with two screens in a child copy of this program.
#include "GUI.MainView.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include "Core.DB.h"
#include "Core.Settings.h"
#include "GUI.Taskbar.h"
#include "TestProcess.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tells the two roles apart: the parent test sets it for the process it starts, and Child skips
// itself when it is absent, as in a normal run of the whole program.
constexpr const char* kChildVar = "BRIMLET_DISPLAY_MENU_CHILD";

// Monitoring is refused while the instance still counts as primary with no election error, so only
// the display side of the form is exercised.
class TQuietMainView final : public TfmMainView {
protected:
  bool IsMonitoringAllowed() override { return false; }
  bool IsPrimary() override { return true; }
  std::string ElectionError() override { return {}; }
};

// Twenty rounds with 5 ms pauses give queued and slightly delayed work at least 100 ms to finish;
// one processEvents call would miss what is posted later.
void Settle() {
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(5ms);
  }
}

class TDisplayMenuTest : public TBrimletTest {};

TEST_F(TDisplayMenuTest, Child) {
  if (!std::getenv(kChildVar)) GTEST_SKIP() << "runs as the child of the other test";
  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  TQuietMainView view;  // loads the settings
  Settings().TaskBar = true;
  Settings().TaskMonitor.clear();
  Settings().TaskWidth = 120;
  Settings().TaskHeight = 40;
  view.ApplySettings();
  Settle();
  ASSERT_NE(view.TaskbarElement(), nullptr);
  ASSERT_NE(view.TaskbarElement()->Form(), nullptr);
  // The graph keeps 2 pixels from the edges: x is 800 - 2 - 120 = 678, y is 600 - 40 + 2 = 562,
  // and the height is 40 less 2 above and 2 below, 36.
  EXPECT_EQ(view.TaskbarElement()->Form()->geometry(), QRect(800 - 2 - 120, 600 - 40 + 2, 120, 36));
  const auto* position = view.findChild<QMenu*>(QStringLiteral("pmiSpeedWidgetPosition"));
  ASSERT_NE(position, nullptr);
  QAction* first = position->findChild<QAction*>(QStringLiteral("pmiDisplay1"));
  QAction* second = position->findChild<QAction*>(QStringLiteral("pmiDisplay2"));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->text(), QStringLiteral("Display 1"));
  EXPECT_TRUE(first->isChecked());  // the primary screen, as TaskMonitor names none
  EXPECT_FALSE(second->isChecked());

  second->trigger();
  Settle();
  EXPECT_EQ(Settings().TaskMonitor, "Right");
  ASSERT_NE(view.TaskbarElement()->Form(), nullptr);
  // The second screen starts at x 800, so the same rule gives x 1702 and y 730 in desktop
  // coordinates.
  EXPECT_EQ(view.TaskbarElement()->Form()->geometry(), QRect(800 + 1024 - 2 - 120, 768 - 40 + 2, 120, 36));
  // Loading into a fresh object shows that the pick was written to the database and not just
  // changed in memory.
  TSettings stored;
  stored.Load(DB(), TSystemTraits::FromSystem());
  EXPECT_EQ(stored.TaskMonitor, "Right");
  // Built once: a second call adds nothing.
  const int items = static_cast<int>(position->actions().size());
  view.ApplySettings();
  Settle();
  EXPECT_EQ(position->actions().size(), items);
  FreeDB();
}

TEST_F(TDisplayMenuTest, OneRadioItemPerScreenAndAPickMovesTheGraph) {
  const fs::path config = TempPath() / "screens.json";
  WriteFileText(config, R"({"screens": [
    {"name": "Left", "x": 0, "y": 0, "width": 800, "height": 600, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "Right", "x": 800, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
  ]})");
  const fs::path log = TempPath() / "child.log";
  // The screens come from the platform's configuration at application start, so this needs a new
  // process: the same executable, filtered down to the one test.
  TChildProcess child({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=TDisplayMenuTest.Child"},
                      {{kChildVar, "1"}, {"QT_QPA_PLATFORM", "offscreen:configfile=" + config.string()}}, log);
  EXPECT_EQ(child.Wait(60s), 0) << ReadFileText(log);
  // A skipped test also exits with 0, so the log must show that Child really ran and passed.
  EXPECT_NE(ReadFileText(log).find("[       OK ] TDisplayMenuTest.Child"), std::string::npos) << ReadFileText(log);
}

}  // namespace
