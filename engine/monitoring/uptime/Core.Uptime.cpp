/*
 * Pings a list of addresses in passes on a thread of its own and logs the results to SQLite: one
 * row per hour with the best times, one row per outage. The owner class creates the monitor when
 * enabled and destroys it to stop it, while the monitor's loop runs a pass, sleeps for the rest of
 * the interval and starts again. Each pass updates the connection state, and database writes go
 * through Guard, so listeners are notified only after a write that succeeded. An outage has to be
 * written before the state changes, because its row is built from the time of the last change.
 */
#include "Core.Uptime.h"

#include <stdexcept>


#include "Core.DateTime.h"
#include "General.SQLiteDB.h"
#include "NetUtil.Ping.h"

std::vector<TIPAddr> ParseUptimeHosts(std::string_view text) {
  std::vector<TIPAddr> v4;
  std::vector<TIPAddr> v6;
  size_t pos = 0;
  while (pos < text.size()) {
    // Without a further separator find_first_of gives npos, which min cuts to the text's size; pos
    // then lies past the end and the loop stops.
    const size_t end = std::min(text.find_first_of(" ,\t\r\n", pos), text.size());
    const std::string_view entry = text.substr(pos, end - pos);
    pos = end + 1;
    // Neighbouring separators, as in "a, b", give empty entries.
    if (entry.empty()) continue;
    TIPAddr addr;
    if (!StrToIPAddr(entry, addr)) throw std::invalid_argument("Invalid ping target \"" + std::string(entry) + "\"");
    (addr.Family == kIPv4Family ? v4 : v6).push_back(addr);
  }
  v4.insert(v4.end(), v6.begin(), v6.end());
  return v4;
}

TUptimeMonitor::TUptimeMonitor(TSQLiteDBEx& db, TUptimeOptions options, std::function<bool()> isPrimary,
                               TNotifyList<TUptimeMonitor>& listeners, std::unique_ptr<TPing> ping,
                               TErrorHandler onError)
    : TWaitableThread("Uptime"),
      FDB(db),
      FOptions(std::move(options)),
      FIsPrimary(std::move(isPrimary)),
      FListeners(listeners),
      FPing(std::move(ping)),
      FOnError(std::move(onError)) {}

// The join comes first because WriteOutage reads FStateSince, which has no lock. Listeners are
// called here on the destroying thread.
TUptimeMonitor::~TUptimeMonitor() {
  StopAndJoin();
  // An outage still going on when monitoring stops is logged up to this moment.
  if (FState.load() == TUptimeState::usOffline && Guard([this] { WriteOutage(); })) FListeners.Notify(*this);
}

void TUptimeMonitor::DoExecute() {
  while (!Terminated()) {
    if (!FIsPrimary()) {
      // Another instance pings now; our outage ends here.
      if (FState.load() == TUptimeState::usOffline && Guard([this] { WriteOutage(); })) FListeners.Notify(*this);
      // From unknown, the first pass after the pause sets a fresh state and start time, so the
      // pause is never counted as an outage.
      FState.store(TUptimeState::usUnknown);
      (void)WaitForWake(1000);
      continue;
    }
    const auto started = std::chrono::steady_clock::now();
    Pass();
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // A pass of 3000 ms in an interval of 10000 waits 7000; one that took longer is followed by
    // the next without a wait.
    if (elapsedMs < FOptions.PassIntervalMs) (void)WaitForWake(FOptions.PassIntervalMs - static_cast<uint32_t>(elapsedMs));
  }
}

void TUptimeMonitor::Pass() {
  int count = 0;
  int32_t best = INT32_MAX;
  const auto started = std::chrono::steady_clock::now();
  for (const TIPAddr& target : FOptions.Targets) {
    if (Terminated()) return;  // a stop skips the remaining targets and logs nothing of this pass
    if (const auto reply = FPing->Ping(target, FOptions.PingTimeoutMs)) {
      ++count;
      // The cap keeps a real answer distinct from INT32_MAX, which stands for no answer.
      best = std::min(best, static_cast<int32_t>(std::min<uint32_t>(reply->RTT, INT32_MAX - 1)));
    }
  }
  FLastPassUs.store(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
  if (count > 0 && Guard([this, best] { WriteHour(best); })) FListeners.Notify(*this);
  if (count > 0 && FState.load() != TUptimeState::usOnline) {
    // Must precede SetState, which overwrites the start of the outage.
    if (FState.load() == TUptimeState::usOffline && Guard([this] { WriteOutage(); })) FListeners.Notify(*this);
    SetState(TUptimeState::usOnline);
  } else if (count == 0 && FState.load() != TUptimeState::usOffline) {
    SetState(TUptimeState::usOffline);
  }
  FLastBest.store(best);
}

// Keeps two clocks: steady time for the length, wall time for the log. FState is stored last, so a
// thread that sees the new state also finds its time.
void TUptimeMonitor::SetState(TUptimeState state) {
  FStateSince = std::chrono::steady_clock::now();
  FStateTime.store(Now());
  FState.store(state);
}

// Adds one sample to the row of the current hour. Passes with bests of 20 and 30 leave BEST_PING
// 20, PING_TOTAL 50 and PING_COUNT 2, so the mean is 25. The conflict clause needs a unique key on
// DAY and HOUR.
void TUptimeMonitor::WriteHour(int32_t best) {
  // Read once, so that day and hour cannot fall on different sides of midnight.
  const TDateTime now = Now();
  TSQLiteLock lock(FDB);
  TSQLiteStatement statement(
      FDB,
      "INSERT INTO UPTIME (DAY, HOUR, BEST_PING, PING_TOTAL, PING_COUNT) VALUES (:DAY, :HOUR, :BEST_PING, "
      ":PING_TOTAL, 1) ON CONFLICT(DAY, HOUR) DO UPDATE SET BEST_PING = MIN(BEST_PING, excluded.BEST_PING), "
      "PING_TOTAL = PING_TOTAL + excluded.PING_TOTAL, PING_COUNT = PING_COUNT + 1");
  FDB.BindDateByName("DAY", now);
  FDB.BindIntByName("HOUR", HourOf(now));
  FDB.BindIntByName("BEST_PING", best);
  FDB.BindIntByName("PING_TOTAL", best);
  FDB.ExecPrepared();
  statement.Close();
}

void TUptimeMonitor::WriteOutage() {
  const TDateTime stateTime = FStateTime.load();
  const auto lengthMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - FStateSince)
                            .count();
  TSQLiteLock lock(FDB);
  // A row that clashes with an existing key is dropped without an error, so Guard still counts it
  // as written.
  TSQLiteStatement statement(FDB, "INSERT OR IGNORE INTO DOWNTIME (DAY, STARTED, DURATION) VALUES (:DAY, :STARTED, :DURATION)");
  FDB.BindDateByName("DAY", stateTime);
  FDB.BindTimeByName("STARTED", TimeOf(stateTime));
  // Rounds to whole seconds: 1499 ms gives 1, 1500 ms gives 2.
  FDB.BindInt64ByName("DURATION", (lengthMs + 500) / 1000);
  FDB.ExecPrepared();
  statement.Close();
}

bool TUptimeMonitor::Guard(const std::function<void()>& write) {
  try {
    write();
    // A success forgets the last message, so the same failure is reported again if it returns
    // later.
    FLastReported.clear();
    return true;
  } catch (const std::exception& e) {
    const std::string message = std::string("The uptime log could not be written: ") + e.what();
    if (message != FLastReported && FOnError) FOnError(message);
    FLastReported = message;
    return false;
  }
}

TUptime::TUptime(TSQLiteDBEx& db, std::function<bool()> isPrimary, TPingFactory pingFactory)
    : FDB(db), FIsPrimary(std::move(isPrimary)), FPingFactory(pingFactory ? std::move(pingFactory) : TPingFactory(CreatePing)) {}

TUptime::~TUptime() { SetEnabled(false); }

// The monitor holds a constant copy of the options, hence the restart; an outage in progress is
// logged up to that point.
void TUptime::SetOptions(TUptimeOptions options) {
  if (options == FOptions) return;
  FOptions = std::move(options);
  if (!Enabled()) return;
  SetEnabled(false);
  SetEnabled(true);
}

void TUptime::SetEnabled(bool value) {
  if (value == Enabled()) return;
  if (!value) {
    // Blocks until the thread has ended, as the monitor's destructor joins it.
    FMonitor.reset();
    return;
  }
  FMonitor = std::make_unique<TUptimeMonitor>(FDB, FOptions, FIsPrimary, Listeners, FPingFactory(),
                                              [this](const std::string& message) {
                                                if (OnError) OnError(message);
                                              });
  FMonitor->Start();
}
