/*
 * Turns a stream of per-second byte counts into alert actions. Check adds the bytes to Counter,
 * compares the totals with a limit worked out from the current settings and, when the alert fires,
 * lets RunActions do the chosen things. The window restarts only after that, so texts built by the
 * actions still show the amounts that caused them. Programs started by RunOrPlay stay in FChildren
 * until ReapChildren, called from Check and the destructor, collects them. Mail runs through
 * FMailer, whose finished work Check dispatches.
 */
#include "Core.Notify.h"

#include <sys/wait.h>

#include "Core.DB.h"
#include "Core.Lang.h"
#include "Core.Mail.h"
#include "Core.Settings.h"
#include "OSUtil.h"

namespace {

constexpr uint8_t kActionMessage = 1;
constexpr uint8_t kActionRun = 2;
constexpr uint8_t kActionShutdown = 4;
constexpr uint8_t kActionGraphs = 8;
constexpr uint8_t kActionMail = 16;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The threshold in bytes, or nothing for a unit (or volume base) the alert does not know: such an
// alert is off rather than firing at every byte.
std::optional<uint64_t> Threshold(uint32_t value, uint8_t unit, uint64_t base) {
  if (base == 0 || unit > 2) return std::nullopt;
  uint64_t bytes = value;
  // Runs unit + 1 times, so the smallest unit is already one base: value 5 with unit 1 and base
  // 1024 gives 5 * 1024 * 1024 = 5242880. With that base the largest value and unit still fit in
  // 64 bits.
  for (uint8_t i = 0; i <= unit; ++i) bytes *= base;
  return bytes;
}

std::optional<int64_t> WindowSeconds(uint32_t value, uint8_t unit) {
  static constexpr int64_t kUnits[] = {1, 60, 3600};
  if (unit > 2) return std::nullopt;
  return int64_t{value} * kUnits[unit];
}

}  // namespace

void TNotifyCounter::Reset(TSteadyTime now) {
  Started = now;
  Received = 0;
  Sent = 0;
}

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from the text of the word, so that a pair of empty quotes yields an empty word
  // while a run of blanks yields none.
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        word += c;
    } else if (quote == '"') {
      if (c == '"')
        quote = 0;
      else if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
        word += text[++i];
      else
        word += c;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      // A quote switches the mode but does not end the word: play "a b"c gives the two words play
      // and a bc.
      inWord = true;
      if (c == '"' || c == '\'')
        quote = c;
      else
        word += c;
    }
  }
  // The last word has no blank after it to close it. An unclosed quote ends here too and keeps
  // what it gathered.
  if (inWord) words.push_back(std::move(word));
  return words;
}

bool IsSoundFile(std::string_view fileName) {
  static constexpr std::string_view kExtensions[] = {".mp3", ".wav", ".flac", ".m4a", ".aac",  ".wma",
                                                     ".ogg", ".aiff", ".ape", ".alac", ".dts", ".midi"};
  const size_t dot = fileName.rfind('.');
  // A slash after the last dot means the dot belongs to a folder name, as in /a.mp3/run, which has
  // no extension.
  if (dot == std::string_view::npos || fileName.find('/', dot) != std::string_view::npos) return false;
  std::string extension(fileName.substr(dot));
  for (char& c : extension) c = LowerAscii(c);
  for (const std::string_view known : kExtensions)
    if (extension == known) return true;
  return false;
}

std::vector<std::string> PowerCommand(uint8_t kind) {
  static constexpr const char* kVerbs[] = {"poweroff", "hibernate", "suspend", "reboot"};
  if (kind > 3) return {};
  return {"/usr/bin/systemctl", kVerbs[kind]};
}

TNotifyHandler::TNotifyHandler(TSettings& settings)
    : HourStatus([] { return DB().GetHourStatus(Now()); }), FSettings(settings) {}

TNotifyHandler::~TNotifyHandler() { ReapChildren(); }

void TNotifyHandler::Check(uint64_t received, uint64_t sent) {
  const TSettings& s = FSettings;
  if (!s.NotificationEnabled) return;
  if (!FChildren.empty()) ReapChildren();
  FMailer.Dispatch();
  // Outside the chosen hours the bytes are dropped, not saved up for later.
  if (s.NotifyHours != static_cast<uint8_t>(THourStatus::hsIgnoreHour) &&
      static_cast<uint8_t>(HourStatus()) != s.NotifyHours)
    return;  // the window's time runs on
  const std::optional<uint64_t> threshold =
      Threshold(s.NotifySizeValue, s.NotifySizeUnit, TFormatter(s.FormatOptions()).GetVolumeBase());
  const std::optional<int64_t> window = WindowSeconds(s.NotifyTimeValue, s.NotifyTimeUnit);
  if (!threshold || !window) return;
  Counter.Received += received;
  Counter.Sent += sent;
  const TSteadyTime now = SteadyNow();
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - Counter.Started).count();
  const uint64_t limit = *threshold;
  bool fires = false;
  if (s.NotifyComparison == 0) {
    // Condition 0 looks at sent bytes, 1 at received bytes and 2 at either. An amount equal to the
    // limit does not fire, here or in the test below.
    fires = (s.NotifyCondition != 1 && Counter.Sent > limit) || (s.NotifyCondition != 0 && Counter.Received > limit);
  } else if (s.NotifyComparison == 1 && elapsed >= *window) {
    fires = (s.NotifyCondition != 1 && Counter.Sent < limit) || (s.NotifyCondition != 0 && Counter.Received < limit);
  }
  // Conditions beyond 2 never fire: both tests above need a known condition.
  if (s.NotifyCondition > 2) fires = false;
  if (fires) RunActions();
  // A window that ends without firing also restarts, so amounts do not add up across windows.
  if (fires || elapsed >= *window) Counter.Reset(now);
}

void TNotifyHandler::RunActions() {
  TSettings& s = FSettings;
  const uint8_t actions = s.NotifyActions;
  if ((actions & kActionGraphs) && OnShowGraphs) OnShowGraphs(*this);
  if ((actions & kActionMessage) && OnMessage) OnMessage(*this);
  if ((actions & kActionRun) && !s.NotifyExecFile.empty() && !System.IsUserAdmin()) RunOrPlay();
  if (actions & kActionShutdown) {
    // Switched off and saved before the command starts, so the stored settings no longer ask for
    // the power action when the program next runs.
    s.NotificationEnabled = false;
    System.SaveSettings(s);
    const std::vector<std::string> command = PowerCommand(s.NotifyShutdown);
    if (!command.empty()) (void)System.StartProgram(command);
  }
  if ((actions & kActionMail) && !s.SmtpAddr.empty()) {
    TMail mail;
    // The text is made here, on the calling thread, because Check resets the counter as soon as
    // this method returns.
    mail.Body = {GetAmountText()};
    mail.Recipients = s.SmtpAddr;
    mail.Subject = "Brimlet " + Language().Translate("Notification");
    SendMailAsync(FMailer, TMailAccount::FromSettings(s), std::move(mail), [this](bool success, const std::string& error) {
      if (!success && OnMailError) OnMailError(*this, error);
    });
  }
}

void TNotifyHandler::RunOrPlay() {
  const std::string& file = FSettings.NotifyExecFile;
  try {
    // The whole setting is tested as one file name before any splitting, so a sound file's path
    // may hold blanks without quotes.
    if (IsSoundFile(file)) {
      System.PlaySound(file);
      return;
    }
    const std::vector<std::string> words = SplitCommandLine(OSUtilInstance().ExpandEnvironment(file));
    if (words.empty()) return;
    if (const auto pid = System.StartProgram(words)) FChildren.push_back(*pid);
  } catch (...) {
    // The user's program or sound is a best effort; its failures are not reported.
  }
}

void TNotifyHandler::ReapChildren() {
  std::erase_if(FChildren, [](pid_t pid) {
    int status = 0;
    // With WNOHANG, 0 means the child still runs and stays listed. Its own id means it has just
    // been reaped, and -1 that it cannot be waited for; both drop the entry.
    return waitpid(pid, &status, WNOHANG) != 0;
  });
}

std::string TNotifyHandler::GetAmountText() const {
  const TFormatter formatter = FormatterOf(FSettings);
  return formatter.FormatVolume("▲", Counter.Sent, 0) + "\t" + formatter.FormatVolume("▼", Counter.Received, 0);
}

TNotifyHandler& GetNotifyHandler() {
  static TNotifyHandler handler(Settings());
  return handler;
}
