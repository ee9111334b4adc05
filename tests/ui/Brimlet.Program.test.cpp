#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "Core.DB.h"
#include "General.SQLiteDB.h"
#include "TestProcess.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return check();
}

// A connection of another program to the usage database.
class TOtherProgram final {
public:
  explicit TOtherProgram(const std::filesystem::path& file) { sqlite3_open(file.c_str(), &FHandle); }
  ~TOtherProgram() { sqlite3_close(FHandle); }
  TOtherProgram(const TOtherProgram&) = delete;
  TOtherProgram& operator=(const TOtherProgram&) = delete;

  [[nodiscard]] int Exec(const std::string& sql) {
    return sqlite3_exec(FHandle, sql.c_str(), nullptr, nullptr, nullptr);
  }
  [[nodiscard]] std::string Value(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(FHandle, sql.c_str(), -1, &statement, nullptr);
    std::string value = sqlite3_step(statement) == SQLITE_ROW
                            ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))
                            : "<none>";
    sqlite3_finalize(statement);
    return value;
  }

private:
  sqlite3* FHandle = nullptr;
};

class TProgramTest : public TBrimletTest {
protected:
  std::map<std::string, std::string> ProgramEnv(const std::string& display) const {
    return {{"DISPLAY", display}, {"QT_QPA_PLATFORM", ""}, {"HOME", TempPath().string()}};
  }

  std::filesystem::path DBFile() const { return DataHome() / "Marlinstock" / "Brimlet" / "Brimlet.db3"; }

  // The windows the program shows on the display, found as a user would see them.
  static size_t VisibleWindows(const std::string& display, pid_t pid, const std::filesystem::path& output) {
    TChildProcess tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)},
                       {{"DISPLAY", display}}, output);
    const auto code = tool.Wait(10s);
    if (!code || *code != 0) return 0;  // xdotool fails when nothing matches
    const std::string text = ReadFileText(output);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// SIGHUP comes when the terminal that started the program closes.
TEST_F(TProgramTest, StartsUnderXTicksAndEndsOnTerminationSignalsWithCodeZero) {
  TXvfb xvfb;
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const auto log = TempPath() / "brimlet.log";
    TChildProcess program({BRIMLET_PROGRAM}, ProgramEnv(xvfb.Display()), log);
    EXPECT_FALSE(program.Wait(2500ms)) << ReadFileText(log);  // still running after a few ticks
    program.Signal(signal);
    const auto code = program.Wait(20s);
    ASSERT_TRUE(code.has_value()) << "did not end on the signal";
    EXPECT_EQ(*code, 0) << ReadFileText(log);
    // There is no tray host on this display: said once.
    EXPECT_EQ(Count(ReadFileText(log), "the icon will appear when one starts"), 1u) << ReadFileText(log);
  }
}

TEST_F(TProgramTest, WithoutAReachableDisplayItSaysSoInOneLineAndEndsWithCodeOne) {
  const std::map<std::string, std::string> cases[] = {
      {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
      {{"DISPLAY", ":31999"}, {"WAYLAND_DISPLAY", ""}},  // no server there
      {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-0"}},
  };
  for (const auto& displays : cases) {
    auto env = displays;
    env["QT_QPA_PLATFORM"] = "";
    env["HOME"] = TempPath().string();
    const auto log = TempPath() / "brimlet.log";
    TChildProcess program({BRIMLET_PROGRAM}, env, log);
    const auto code = program.Wait(20s);
    const std::string output = ReadFileText(log);
    SCOPED_TRACE(displays.at("DISPLAY") + "/" + displays.at("WAYLAND_DISPLAY") + ": " + output);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(output.rfind("Brimlet needs a graphical desktop session: ", 0), 0u);
    EXPECT_EQ(Count(output, "\n"), 1u);
  }
}

// A box that waits for an answer, or a save that fails on the way out, does not hold the program.
// The save on the way out fails on a file that cannot be written; the program still ends in order.
TEST_F(TProgramTest, SigtermEndsTheProgramOnADatabaseThatCannotBeWritten) {
  {
    TBrimletDB& db = DB();
    const TSQLiteLock lock(db);
    db.Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('test0', 0, 'Test', 1)");
  }
  FreeDB();
  const TReadOnlyPath readOnly(DBFile());  // for the program too, which this thread starts
  TXvfb xvfb;
  const auto log = TempPath() / "brimlet.log";
  TChildProcess program({BRIMLET_PROGRAM}, ProgramEnv(xvfb.Display()), log);
  EXPECT_FALSE(program.Wait(2500ms)) << ReadFileText(log);
  program.Signal(SIGTERM);
  const auto code = program.Wait(20s);
  ASSERT_TRUE(code.has_value()) << "did not end on SIGTERM\n" << ReadFileText(log);
  EXPECT_EQ(*code, 0) << ReadFileText(log);
}

TEST_F(TProgramTest, ABusyDatabaseAtStartIsWaitedForAndSigtermEndsTheWait) {
  { TBrimletDB created(DBFile().string()); }
  TXvfb xvfb;
  for (const bool terminate : {true, false}) {
    SCOPED_TRACE(terminate ? "terminated while waiting" : "released after the busy time-out");
    TOtherProgram other(DBFile());
    ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE; DELETE FROM ADAPTER"), SQLITE_OK);
    const auto log = TempPath() / "brimlet.log";
    TChildProcess program({BRIMLET_PROGRAM}, ProgramEnv(xvfb.Display()), log);
    // The program says why it waits.
    EXPECT_TRUE(WaitFor([&] { return VisibleWindows(xvfb.Display(), program.Pid(), TempPath() / "x.out") > 0; }, 20s))
        << ReadFileText(log);
    if (!terminate) {
      std::this_thread::sleep_for(11s);  // longer than a statement waits for a lock
      ASSERT_EQ(other.Exec("ROLLBACK"), SQLITE_OK);
      EXPECT_TRUE(WaitFor([&] { return other.Value("SELECT COUNT(*) FROM ADAPTER") != "0"; }, 20s))
          << "the first start stores the interfaces in the file, not in memory";
    }
    program.Signal(SIGTERM);
    const auto code = program.Wait(20s);
    ASSERT_TRUE(code.has_value()) << "did not end on SIGTERM";
    EXPECT_EQ(*code, 0) << ReadFileText(log);
    if (terminate) {
      EXPECT_EQ(other.Exec("ROLLBACK"), SQLITE_OK);
    }
  }
}

TEST_F(TProgramTest, SigtermEndsTheProgramWhileAStartUpErrorBoxIsOpen) {
  // A current version without its tables: loading the adapters fails during start-up.
  {
    std::filesystem::create_directories(DBFile().parent_path());
    TOtherProgram other(DBFile());
    ASSERT_EQ(other.Exec("PRAGMA user_version = " + std::to_string(TBrimletDB::kSchemaVersion)), SQLITE_OK);
  }
  TXvfb xvfb;
  const auto log = TempPath() / "brimlet.log";
  TChildProcess program({BRIMLET_PROGRAM}, ProgramEnv(xvfb.Display()), log);
  ASSERT_TRUE(WaitFor([&] { return VisibleWindows(xvfb.Display(), program.Pid(), TempPath() / "x.out") > 0; }, 20s))
      << ReadFileText(log);
  program.Signal(SIGTERM);
  const auto code = program.Wait(20s);
  ASSERT_TRUE(code.has_value()) << "the box held the program";
  EXPECT_EQ(*code, 0) << ReadFileText(log);
}

// No display at all: a window would fail to open, and a message goes to standard error.
TEST_F(TProgramTest, MaintenanceSwitchesEndWithoutAWindow) {
  struct TCase {
    std::vector<std::string> Args;
    int Code;
    std::string Output;
  };
  const std::string normalStart = "Brimlet needs a graphical desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set.\n";
  const TCase cases[] = {
      // arguments                  code output: the library sits beside the program, so it is installed
      {{"-install"}, 0, ""},
      {{"/install", "-auto"}, 0, ""},
      {{"-uninstall"}, 0, ""},
      {{"/uninstall", "-install"}, 0, ""},
      {{"-Install"}, 1, normalStart},  // not the switch: the normal start, which needs a display
      {{"-installx"}, 1, normalStart},
  };
  const std::map<std::string, std::string> env = {
      {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}, {"HOME", TempPath().string()}};
  const auto run = [&](const std::string& program, const TCase& row) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), row.Args.begin(), row.Args.end());
    SCOPED_TRACE(program + " " + row.Args.front());
    const auto log = TempPath() / "brimlet.log";
    TChildProcess child(argv, env, log);
    const auto code = child.Wait(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, row.Code);
    EXPECT_EQ(ReadFileText(log), row.Output);
  };
  for (const auto& row : cases) run(BRIMLET_PROGRAM, row);

  // A copy away from the library: nothing to uninstall, and installing cannot work.
  const auto copy = TempPath() / "bin" / "brimlet";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(BRIMLET_PROGRAM, copy);
  const TCase alone[] = {
      {{"-install"}, 1, "Install driver error: the packet-filter library libbrimletnf.so could not be loaded\n"},
      {{"-uninstall"}, 0, ""},
      {{"-uninstall", "/install"}, 1, "Install driver error: the packet-filter library libbrimletnf.so could not be loaded\n"},
  };
  for (const auto& row : alone) run(copy.string(), row);
  EXPECT_FALSE(std::filesystem::exists(DataHome())) << "maintenance touched the data folder";
}

TEST_F(TProgramTest, AFailedInstallationShowsItsMessageInABoxWhenThereIsADisplay) {
  const auto copy = TempPath() / "bin" / "brimlet";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(BRIMLET_PROGRAM, copy);
  TXvfb xvfb;
  const auto log = TempPath() / "brimlet.log";
  TChildProcess program({copy.string(), "-install"}, ProgramEnv(xvfb.Display()), log);
  EXPECT_TRUE(WaitFor([&] { return VisibleWindows(xvfb.Display(), program.Pid(), TempPath() / "x.out") == 1; }, 20s))
      << ReadFileText(log);
  TChildProcess named({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(program.Pid()),
                       "--name", "^Brimlet$"},
                      {{"DISPLAY", xvfb.Display()}}, TempPath() / "name.out");
  EXPECT_EQ(named.Wait(10s), 0) << "the box is captioned Brimlet";
  EXPECT_EQ(ReadFileText(log).find("Install driver error"), std::string::npos);  // in the box instead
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
