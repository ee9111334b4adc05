#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "Core.DateTime.h"

// Outcome of one version check.
enum class TUpdateResult : uint8_t {
  urUpToDate = 0,
  urUpdateFound = 1,
  urLocalUnreadable = 2,
  urRemoteUnreadable = 3,
  urUnexpected = 4,
  urNoSource = 5,  // no version address is configured
};

struct TUpdateCheck {
  TUpdateResult Result = TUpdateResult::urUnexpected;
  std::string LocalVersion;
  std::string RemoteVersion;  // trimmed, at most kMaxShownVersion bytes, plain text
  std::string Error;          // the underlying error of results 2 to 4
};

// Bytes of a remote version text kept for display.
inline constexpr size_t kMaxShownVersion = 64;

// True when remote names a different version than local. Surrounding white space and letter case
// do not count; when both are dotted numbers, only a higher remote version is an update.
[[nodiscard]] bool IsNewerVersion(std::string_view remote, std::string_view local);

// One blocking check: GET "<versionUrl>?ver=<local>&random=<ms>" (status 200 only, body capped,
// certificates checked, no redirects). Never throws; stop aborts a transfer within a second.
[[nodiscard]] TUpdateCheck RunUpdateCheck(const std::string& versionUrl, const std::string& localVersion,
                                          std::stop_token stop = {});

// The update checker of the main form. Every check runs on a thread of its own; checks may overlap.
// Its fields are used on the owner's thread only; OnCheckDone and OnResult are called on the
// checking thread, so a ui owner posts them to its own thread.
class TOnlineUpdate final {
public:
  using TDoneHandler = std::function<void(const TUpdateCheck& check, bool silent)>;

  TOnlineUpdate(std::string versionUrl, std::string downloadUrl, std::string localVersion = BRIMLET_VERSION);
  ~TOnlineUpdate();  // stops and joins every running check
  TOnlineUpdate(const TOnlineUpdate&) = delete;
  TOnlineUpdate& operator=(const TOnlineUpdate&) = delete;

  bool AutoCheck = false;
  TDateTime LastCheck = 0;  // day of the last finished check
  std::string VersionURL;   // the version file; a check copies it when it starts
  std::string DownloadURL;  // the download page
  TDoneHandler OnResult;    // every finished check

  // A silent check when AutoCheck is on and more than 7 whole days passed since LastCheck;
  // true when one started.
  bool RunAutoCheck(TDateTime now);
  // Starts a check and returns at once.
  void Check(bool silent);
  // Joins the threads of finished checks.
  void Reap();

private:
  struct TRun {
    std::jthread Thread;
    bool Done = false;  // guarded by FLock
  };

  std::string FLocalVersion;
  std::mutex FLock;  // guards FRuns' Done flags and list shape
  std::list<TRun> FRuns;
};
