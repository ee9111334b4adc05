#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Core.DB.h"
#include "General.SQLiteDB.h"
#include "TestProcess.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

class TProgramTest : public TBrimletTest {
protected:
  std::map<std::string, std::string> ProgramEnv(const std::string& display) const {
    return {{"DISPLAY", display}, {"QT_QPA_PLATFORM", ""}, {"HOME", TempPath().string()}};
  }
};

TEST_F(TProgramTest, StartsUnderXTicksAndEndsOnSigtermWithCodeZero) {
  TXvfb xvfb;
  const auto log = TempPath() / "brimlet.log";
  TChildProcess program({BRIMLET_PROGRAM}, ProgramEnv(xvfb.Display()), log);
  EXPECT_FALSE(program.Wait(2500ms)) << ReadFileText(log);  // still running after a few ticks
  program.Signal(SIGTERM);
  const auto code = program.Wait(20s);
  ASSERT_TRUE(code.has_value()) << "did not end on SIGTERM";
  EXPECT_EQ(*code, 0) << ReadFileText(log);
}

TEST_F(TProgramTest, MaintenanceSwitchesEndWithoutAWindow) {
  // No display at all: a window would fail to open.
  for (const char* switchText : {"-install", "/uninstall"}) {
    TChildProcess program({BRIMLET_PROGRAM, switchText, "-auto"},
                          {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}, {"HOME", TempPath().string()}});
    const auto code = program.Wait(20s);
    ASSERT_TRUE(code.has_value()) << switchText;
    EXPECT_EQ(*code, 0) << switchText;
  }
}

// A stored setting of the program's database, read without migrating it; nothing while the
// file or the row is not there yet.
std::optional<std::string> StoredSetting(const std::string& fileName, const std::string& key) {
  class TReader final : public TSQLiteDBEx {
  public:
    explicit TReader(const std::string& fileName) { Open(fileName); }

  protected:
    void AfterOpen() override {}
  };
  if (!std::filesystem::exists(fileName)) return std::nullopt;
  try {
    TReader db(fileName);
    const TSQLiteLock lock(db);
    TSQLiteStatement statement(db, "SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = ?");
    db.BindText(1, key);
    std::optional<std::string> value;
    if (db.Step()) value = db.GetText(0);
    statement.Close();
    return value;
  } catch (const ESQLiteException&) {
    return std::nullopt;  // busy, or the tables are still being made
  }
}

TEST_F(TProgramTest, AFirstStartSizesTheTaskbarWindowByTheScreensDpi) {
  // Scaling off, so that the screen's logical dpi is its own rather than 96 and a pixel ratio.
  const auto screens = TempPath() / "screens.json";
  WriteFileText(screens, R"({"screens": [{"name": "s", "width": 1600, "height": 900, "logicalDpi": 144}]})");
  const auto log = TempPath() / "brimlet.log";
  TChildProcess program({BRIMLET_PROGRAM},
                        {{"QT_QPA_PLATFORM", "offscreen:configfile=" + screens.string()},
                         {"QT_ENABLE_HIGHDPI_SCALING", "0"},
                         {"HOME", TempPath().string()}},
                        log);
  const std::string fileName = DefaultDBFileName();
  std::optional<std::string> width;
  for (auto waited = 0ms; !width && waited < 20s; waited += 100ms) {
    ASSERT_FALSE(program.Wait(100ms)) << ReadFileText(log);
    width = StoredSetting(fileName, "TaskWidth");
  }
  program.Signal(SIGTERM);
  const auto code = program.Wait(20s);
  ASSERT_TRUE(code.has_value()) << "did not end on SIGTERM";
  EXPECT_EQ(*code, 0) << ReadFileText(log);
  EXPECT_EQ(width, "180");  // 120 at 96 dpi
  EXPECT_EQ(StoredSetting(fileName, "TaskHeight"), "90");
}

}  // namespace
