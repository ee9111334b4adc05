/*
 * Drives TNotifyHandler second by second and compares the alerts it raises with the thresholds,
 * windows, hours and actions in the settings. The fixture replaces the clock and the system calls
 * with lambdas that append to FLog, so a test sets up an alert with Alert, feeds traffic through
 * Tick and reads the log. Two clocks are in play: FNow measures the length of a window, while
 * FClock gives the calendar time that peak hours depend on. Command lines, sound files and power
 * commands are checked directly.
 */
#include "Core.Notify.h"

#include <thread>

#include <gtest/gtest.h>

#include "Core.DB.h"
#include "Core.Settings.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
constexpr uint64_t kKB = 1024;
constexpr uint64_t kMB = 1024 * 1024;

// An alert over its own settings, a monotonic clock the test moves and a sink that records what
// the actions would do to the system.
class TNotifyTest : public TBrimletTest {
protected:
  TNotifyTest() : FClock(EncodeDateTime(2025, 3, 5, 12, 0, 0)), FHandler(FSettings) {
    FSettings.NotificationEnabled = true;
    FSettings.NotifyHours = 2;
    FHandler.SteadyNow = [this] { return FNow; };
    FHandler.HourStatus = [] { return THourStatus::hsOnPeakHour; };
    FHandler.OnShowGraphs = [this](TNotifyHandler&) { FLog.push_back("graphs"); };
    FHandler.OnMessage = [this](TNotifyHandler& h) { FLog.push_back("message " + h.GetAmountText()); };
    FHandler.OnMailError = [this](TNotifyHandler&, const std::string& e) { FLog.push_back("mail error: " + e); };
    // Returning no process id means that nothing was started; the test sees the words of the
    // command in brackets, which shows where one argument ends and the next begins.
    FHandler.System.StartProgram = [this](const std::vector<std::string>& argv) -> std::optional<pid_t> {
      std::string line = "start";
      for (const auto& word : argv) line += " [" + word + "]";
      FLog.push_back(line);
      return std::nullopt;
    };
    FHandler.System.PlaySound = [this](const std::string& file) { FLog.push_back("play " + file); };
    FHandler.System.IsUserAdmin = [this] { return FAdmin; };
    FHandler.System.SaveSettings = [this](const TSettings& s) {
      FLog.push_back(std::string("save enabled=") + (s.NotificationEnabled ? "1" : "0"));
    };
    // Comes after SteadyNow is replaced, so that the first window starts on the test's clock and
    // not on the real one.
    FHandler.ResetCounter();
  }
  ~TNotifyTest() override { FreeDB(); }

  // Changes only the settings; the running window and its counter stay as they are, so a test that
  // needs a fresh window calls ResetCounter itself.
  void Alert(uint8_t condition, uint8_t comparison, uint32_t size, uint8_t sizeUnit, uint32_t time, uint8_t timeUnit) {
    FSettings.NotifyCondition = condition;
    FSettings.NotifyComparison = comparison;
    FSettings.NotifySizeValue = size;
    FSettings.NotifySizeUnit = sizeUnit;
    FSettings.NotifyTimeValue = time;
    FSettings.NotifyTimeUnit = timeUnit;
    FSettings.NotifyActions = 1;
  }

  // One tick a second later; the number of alerts it fired.
  size_t Tick(uint64_t received, uint64_t sent) {
    FNow += 1s;
    // The result is the growth of the log, so an alert with several actions counts once for each
    // entry: ActionsRunInTheirOrder gets 5 from a single alert.
    const size_t before = FLog.size();
    FHandler.Check(received, sent);
    return FLog.size() - before;
  }

  TScopedClock FClock;
  TSettings FSettings;
  TSteadyTime FNow = TSteadyTime{} + 1000h;
  TNotifyHandler FHandler;
  std::vector<std::string> FLog;
  bool FAdmin = false;
};

// Ten ticks of 1 MB reach the threshold exactly and stay silent; one more byte passes it and fires
// at once, in second 11 of 60. The second window collects 60 times 100 KB, about 5.9 MB, and ends
// without an alert.
TEST_F(TNotifyTest, MoreThanFiresInTheSecondTheAmountPassesAndStartsANewWindow) {
  Alert(1, 0, 10, 1, 1, 1);  // more than 10 MB received in 1 min
  for (int s = 1; s <= 10; ++s) ASSERT_EQ(Tick(kMB, 5 * kMB), 0u) << s;  // exactly 10 MB is not more
  EXPECT_EQ(Tick(1, 0), 1u);
  EXPECT_EQ(FLog.back(), "message ▲ 50 MB\t▼ 10 MB") << "the window's amounts";
  EXPECT_EQ(FHandler.Counter.Received, 0u);
  for (int s = 1; s <= 59; ++s) ASSERT_EQ(Tick(100 * kKB, 0), 0u);
  EXPECT_EQ(Tick(100 * kKB, 0), 0u) << "a minute below the threshold just restarts";
  EXPECT_EQ(FHandler.Counter.Received, 0u);
}

// Only sent bytes count here, so the 1 MB received each second must not matter. A window has 300
// ticks: 3 bytes each make 900, below 1024, and 10 bytes each make 3000, above it.
TEST_F(TNotifyTest, LessThanJudgesOnceAtTheEndOfEachWindow) {
  Alert(0, 1, 1, 0, 5, 1);  // less than 1 KB sent in 5 min
  for (int s = 1; s < 300; ++s) ASSERT_EQ(Tick(kMB, 3), 0u) << s;
  EXPECT_EQ(Tick(kMB, 3), 1u) << "900 bytes in the window";
  for (int s = 1; s < 300; ++s) ASSERT_EQ(Tick(0, 10), 0u);
  EXPECT_EQ(Tick(0, 10), 0u) << "3000 bytes: no alert, a new window";
  for (int s = 1; s < 300; ++s) ASSERT_EQ(Tick(0, 0), 0u);
  EXPECT_EQ(Tick(0, 0), 1u);
}

// With condition 2 and a "less than" comparison, one direction below the threshold is enough; the
// alert stays silent only when both reach it.
TEST_F(TNotifyTest, AZeroWindowJudgesEverySecond) {
  Alert(2, 1, 1, 0, 0, 0);  // less than 1 KB either way in 0 s
  EXPECT_EQ(Tick(10, 10), 1u);
  EXPECT_EQ(Tick(2 * kKB, 10), 1u) << "sent is still below";
  EXPECT_EQ(Tick(2 * kKB, 2 * kKB), 0u);
}

TEST_F(TNotifyTest, UnknownUnitsSwitchTheAlertOffInsteadOfFiringAtEveryByte) {
  const struct {
    const char* Name;
    uint8_t SizeUnit, TimeUnit, VolumeMult;
  } cases[] = {{"size unit", 3, 1, 0}, {"time unit", 1, 7, 0}, {"volume base", 0, 1, 2}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    // The threshold value is 1 and each tick brings 10 MB both ways, so a unit wrongly taken as
    // zero or as a small factor would fire here. Each row spoils one setting and keeps the other
    // two valid.
    Alert(2, 0, 1, row.SizeUnit, 1, row.TimeUnit);
    FSettings.Hidden.VolumeMult = row.VolumeMult;
    for (int s = 0; s < 120; ++s) ASSERT_EQ(Tick(10 * kMB, 10 * kMB), 0u);
  }
}

TEST_F(TNotifyTest, ActionsRunInTheirOrder) {
  Alert(1, 0, 1, 0, 1, 2);
  FSettings.NotifyActions = 1 | 2 | 4 | 8 | 16;
  FSettings.NotifyExecFile = "/opt/tool --flag";
  FSettings.NotifyShutdown = 2;  // stand by
  FSettings.SmtpAuto = false;    // no server: the mail fails at once
  FSettings.SmtpAddr = "me@example.org";
  // Five entries come from this tick, and the mail's failure is not among them because it arrives
  // later. The settings are saved with the alert already off before the power command starts.
  ASSERT_EQ(Tick(2 * kKB, 0), 5u);
  EXPECT_EQ(FLog, (std::vector<std::string>{"graphs", "message ▲ 0 bytes\t▼ 2.0 KB", "start [/opt/tool] [--flag]",
                                            "save enabled=0", "start [/usr/bin/systemctl] [suspend]"}));
  EXPECT_FALSE(FSettings.NotificationEnabled);
  // The mail must have finished before the next tick, or there would be no completion to hand
  // over.
  FHandler.Mailer().WaitAll();
  // The alert switched itself off above. It is turned on again with no actions, so that the mail
  // error is the last entry in the log.
  FSettings.NotificationEnabled = true;
  FSettings.NotifyActions = 0;
  (void)Tick(0, 0);  // the next tick hands the mail's completion over
  EXPECT_EQ(FLog.back(), "mail error: Operation aborted");
}

TEST_F(TNotifyTest, PowerActionsUseSystemctl) {
  EXPECT_EQ(PowerCommand(0), (std::vector<std::string>{"/usr/bin/systemctl", "poweroff"}));
  EXPECT_EQ(PowerCommand(1), (std::vector<std::string>{"/usr/bin/systemctl", "hibernate"}));
  EXPECT_EQ(PowerCommand(2), (std::vector<std::string>{"/usr/bin/systemctl", "suspend"}));
  EXPECT_EQ(PowerCommand(3), (std::vector<std::string>{"/usr/bin/systemctl", "reboot"}));
  EXPECT_TRUE(PowerCommand(4).empty());
}

TEST_F(TNotifyTest, SoundsPlayAndAnAdministratorRunsNothing) {
  Alert(1, 0, 1, 0, 1, 2);
  FSettings.NotifyActions = 2;
  FSettings.NotifyExecFile = "/home/u/Alarm.WAV";
  ASSERT_EQ(Tick(2 * kKB, 0), 1u);
  EXPECT_EQ(FLog.back(), "play /home/u/Alarm.WAV");
  // The threshold is still passed on both following ticks; the empty log shows that neither the
  // sound nor the program is started for an administrator.
  FAdmin = true;
  EXPECT_EQ(Tick(2 * kKB, 0), 0u);
  FSettings.NotifyExecFile = "/usr/bin/true";
  EXPECT_EQ(Tick(2 * kKB, 0), 0u);
}

// Quotes group words and may start in the middle of one, so x"y z" becomes "xy z". An empty pair
// of quotes still yields an empty word, a backslash in double quotes escapes a quote or a
// backslash, and shell characters stay plain text.
TEST_F(TNotifyTest, CommandLinesKeepQuotedWordsTogether) {
  const struct {
    const char* Text;
    std::vector<std::string> Words;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"prog a  b", {"prog", "a", "b"}},
      {"\"/my tools/prog\" \"two words\" 'single quoted' x\"y z\"", {"/my tools/prog", "two words", "single quoted", "xy z"}},
      {"say \"a \\\"quote\\\" and \\\\\" ''", {"say", "a \"quote\" and \\", ""}},
      {"semi;colon $(no) `shell`", {"semi;colon", "$(no)", "`shell`"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Text);
    EXPECT_EQ(SplitCommandLine(row.Text), row.Words);
  }
  EXPECT_TRUE(IsSoundFile("x.Flac"));
  EXPECT_FALSE(IsSoundFile("x.wav/prog"));
  EXPECT_FALSE(IsSoundFile("wav"));
}

TEST_F(TNotifyTest, TheProgramStartsWithItsQuotedArgumentsAsSingleWords) {
  // Puts the real launcher back in place of the recording one, so this test starts an actual
  // process.
  FHandler.System.StartProgram = TAlertSystem::Default().StartProgram;
  const TScopedEnv env({{"ALERT_DIR", TempPath().string()}});
  Alert(1, 0, 1, 0, 1, 2);
  FSettings.NotifyActions = 2;
  // The variable is replaced in single quotes too, unlike in a shell, and the space after it stays
  // inside the word.
  FSettings.NotifyExecFile = "touch \"$ALERT_DIR/a b\" '$ALERT_DIR/c'";
  (void)Tick(2 * kKB, 0);
  // The program runs on its own after Tick returns, so the files are polled for, up to 10 seconds.
  // Waiting for "c" is enough because touch creates its arguments in order.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(TempPath() / "c") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(std::filesystem::exists(TempPath() / "a b"));
  EXPECT_TRUE(std::filesystem::exists(TempPath() / "c"));
  EXPECT_FALSE(std::filesystem::exists(TempPath() / "a"));
}

TEST_F(TNotifyTest, PeakOnlyAlertsCountNothingOffPeakWhileTheWindowRunsOn) {
  FHandler.HourStatus = [] { return DB().GetHourStatus(Now()); };  // 9-23 peak, 0-8 off-peak
  FClock.Set(EncodeDateTime(2025, 3, 5, 8, 58, 0));
  FSettings.NotifyHours = 0;
  Alert(1, 1, 1, 0, 1, 1);  // less than 1 KB received in 1 min, peak hours only
  // The window has to start at 8:58:00. The 119 ticks then end at 8:59:59, well past the
  // one-minute window, and the tick at 9:00:00 judges it: 0 bytes are less than 1 KB.
  FHandler.ResetCounter();
  for (int s = 0; s < 119; ++s) {
    // Tick moves only the monotonic clock, so the calendar clock is advanced beside it to keep the
    // two in step.
    FClock.Advance(kOneSecond);
    ASSERT_EQ(Tick(0, 0), 0u) << "off-peak, second " << s;
  }
  FClock.Set(EncodeDateTime(2025, 3, 5, 9, 0, 0));
  EXPECT_EQ(Tick(0, 0), 1u) << "the first peak second ends the overdue window";
  FSettings.NotifyComparison = 0;  // more than 1 KB
  FClock.Set(EncodeDateTime(2025, 3, 5, 23, 59, 59));
  EXPECT_EQ(Tick(2 * kKB, 0), 1u);
  FClock.Set(EncodeDateTime(2025, 3, 6, 0, 0, 1));
  EXPECT_EQ(Tick(2 * kKB, 0), 0u);
  EXPECT_EQ(FHandler.Counter.Received, 0u) << "nothing counted off-peak";
}

}  // namespace
