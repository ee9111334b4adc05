/*
 * Compares the local version with a line of text fetched over HTTP and hands the outcome to a
 * handler. Check starts a thread that calls RunUpdateCheck, which builds the address, fetches the
 * body with libcurl, cleans it for display and compares it through IsNewerVersion. Failures become
 * a result code and text, so the handler learns of them without an exception. FLock guards the run
 * list and its Done flags, which the worker threads and the owner share. Joins happen outside that
 * lock, since a worker needs it once more before it ends.
 */
#include "Core.OnlineUpdate.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

#include <curl/curl.h>

namespace {

// A version file is a line of text; anything larger is not one.
constexpr size_t kMaxBody = 64 * 1024;

std::string_view Trim(std::string_view text) {
  // The cast matters: isspace is undefined for a negative char, which a byte of 0x80 or more can
  // be.
  const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// "7.3.12" as {7, 3, 12}; nullopt for anything else.
std::optional<std::vector<uint64_t>> DottedNumbers(std::string_view text) {
  std::vector<uint64_t> parts;
  uint64_t value = 0;
  bool hasDigit = false;
  for (const char c : text) {
    if (c == '.') {
      if (!hasDigit) return std::nullopt;
      parts.push_back(value);
      value = 0;
      hasDigit = false;
    } else if (c >= '0' && c <= '9') {
      // Leaves room for the largest next digit, so value * 10 + 9 cannot wrap; an overlong number
      // counts as not numeric.
      if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
      value = value * 10 + static_cast<uint64_t>(c - '0');
      hasDigit = true;
    } else {
      return std::nullopt;
    }
  }
  if (!hasDigit) return std::nullopt;
  parts.push_back(value);
  return parts;
}

// Shared by the libcurl callbacks through a raw pointer, so it must outlive curl_easy_perform.
struct TTransfer {
  std::string Body;
  bool Overflow = false;
  std::stop_token Stop;
};

// Called once per received chunk. Returning fewer bytes than offered makes libcurl fail the
// transfer; Overflow records why, so the caller can report the size and not a general write error.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<TTransfer*>(user);
  const size_t bytes = size * count;
  if (transfer.Body.size() + bytes > kMaxBody) {
    transfer.Overflow = true;
    return 0;
  }
  transfer.Body.append(data, bytes);
  return bytes;
}

// A nonzero answer aborts the transfer. libcurl also calls this while no data arrives, so a stop
// request works on a stalled connection too.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<TTransfer*>(user)->Stop.stop_requested() ? 1 : 0;
}

std::string FetchRemoteVersion(const std::string& url, std::stop_token stop) {
  struct TCurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  };
  std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
  if (!curl) throw std::runtime_error("Cannot start an HTTP transfer");
  TTransfer transfer{{}, false, std::move(stop)};
  char error[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which would be unsuitable on a worker thread.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  // The progress callback is off by default; without this line a stop request would go unnoticed.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(handle);
  // Tested before rc, because the refused chunk also makes rc an error with a less useful text.
  if (transfer.Overflow) throw std::runtime_error("The version file is larger than 64 KiB");
  if (rc != CURLE_OK) throw std::runtime_error(error[0] ? error : curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // A 404 or a redirect is still CURLE_OK here, and its page would otherwise be taken for a
  // version.
  if (status != 200) throw std::runtime_error("HTTP status " + std::to_string(status));
  return std::move(transfer.Body);
}

// Percent-encodes bytes outside the unreserved set: a blank is 0x20, high half 2 and low half 0,
// so "1.0 b" becomes "1.0%20b".
std::string EscapeQuery(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '.' || c == '-' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// Shown versions are one line of plain text: control characters become blanks.
std::string ShownVersion(std::string_view text) {
  std::string out(Trim(text).substr(0, kMaxShownVersion));
  // Do not cut a UTF-8 sequence in half.
  if (out.size() == kMaxShownVersion) {
    // Steps back over continuation bytes (10xxxxxx) to the last lead byte and drops that sequence,
    // even if it was complete. With 63 ASCII bytes and a two-byte character, the cut leaves a lone
    // lead byte at index 63 and the text shrinks to 63.
    size_t end = out.size();
    while (end > 0 && (static_cast<unsigned char>(out[end - 1]) & 0xC0) == 0x80) --end;
    if (end > 0 && static_cast<unsigned char>(out[end - 1]) >= 0xC0) out.resize(end - 1);
  }
  std::ranges::replace_if(out, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
  return out;
}

}  // namespace

bool IsNewerVersion(std::string_view remote, std::string_view local) {
  remote = Trim(remote);
  local = Trim(local);
  // Comes first so that equal texts that are not numeric, such as "Beta" and "beta", are no
  // update.
  if (EqualsIgnoringCase(remote, local)) return false;
  const auto remoteParts = DottedNumbers(remote);
  const auto localParts = DottedNumbers(local);
  // Without two numeric versions there is no order to go by, so a different text counts as an
  // update.
  if (!remoteParts || !localParts) return true;
  // Missing trailing parts are zeros: 1.2 and 1.2.0 are the same version.
  const size_t n = std::max(remoteParts->size(), localParts->size());
  // The first differing part decides, as a number: 1.10 is newer than 1.9 because 10 > 9, and 7.3
  // is older than 7.3.12 because 0 < 12.
  for (size_t i = 0; i < n; ++i) {
    const uint64_t r = i < remoteParts->size() ? (*remoteParts)[i] : 0;
    const uint64_t l = i < localParts->size() ? (*localParts)[i] : 0;
    if (r != l) return r > l;
  }
  return false;
}

TUpdateCheck RunUpdateCheck(const std::string& versionUrl, const std::string& localVersion,
                            std::stop_token stop) {
  TUpdateCheck check;
  check.LocalVersion = std::string(Trim(localVersion));
  if (versionUrl.empty()) {
    check.Result = TUpdateResult::urNoSource;
    return check;
  }
  if (check.LocalVersion.empty()) {
    check.Result = TUpdateResult::urLocalUnreadable;
    check.Error = "The program carries no version";
    return check;
  }
  try {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    // The changing number makes each address differ, so a cache is unlikely to answer with an old
    // file.
    const std::string url = versionUrl + "?ver=" + EscapeQuery(check.LocalVersion) + "&random=" + std::to_string(ms);
    const std::string body = FetchRemoteVersion(url, std::move(stop));
    check.RemoteVersion = ShownVersion(body);
    if (check.RemoteVersion.empty()) {
      check.Result = TUpdateResult::urRemoteUnreadable;
      check.Error = "The version file is empty";
      return check;
    }
    // Compares the full body, not the shown text, which may have been cut to 64 bytes.
    check.Result = IsNewerVersion(body, check.LocalVersion) ? TUpdateResult::urUpdateFound : TUpdateResult::urUpToDate;
  } catch (const std::exception& e) {
    check.Result = TUpdateResult::urRemoteUnreadable;
    check.Error = e.what();
  } catch (...) {
    check.Result = TUpdateResult::urUnexpected;
  }
  return check;
}

TOnlineUpdate::TOnlineUpdate(std::string versionUrl, std::string downloadUrl, std::string localVersion)
    : VersionURL(std::move(versionUrl)), DownloadURL(std::move(downloadUrl)), FLocalVersion(std::move(localVersion)) {}

// The runs are moved out under the lock, but joined after it is released: a worker takes FLock to
// set Done and would otherwise block the join forever. Swapping lists keeps the nodes in place, so
// the workers' references stay valid.
TOnlineUpdate::~TOnlineUpdate() {
  std::list<TRun> runs;
  {
    std::lock_guard lock(FLock);
    runs.swap(FRuns);
  }
  // Stopping all of them first lets the transfers abort side by side instead of one after another.
  for (auto& run : runs) run.Thread.request_stop();
  // jthread joins on destruction.
}

bool TOnlineUpdate::RunAutoCheck(TDateTime now) {
  if (!AutoCheck) return false;
  // Counts calendar days, not hours: from day 100.9, 107.1 gives 7 and starts nothing, while 108.0
  // gives 8 and starts a check.
  if (std::floor(now) - std::floor(LastCheck) <= 7) return false;
  Check(true);
  return true;
}

void TOnlineUpdate::Check(bool silent) {
  Reap();
  // Held until the thread is assigned, so the new worker cannot mark its run done while Thread is
  // still being set.
  std::lock_guard lock(FLock);
  TRun& run = FRuns.emplace_back();
  // The thread only reads copies; the list node stays put until Reap or the destructor.
  run.Thread = std::jthread([this, &run, silent, url = VersionURL, local = FLocalVersion,
                            handler = OnResult](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "UpdateCheck");
    const TUpdateCheck check = RunUpdateCheck(url, local, stop);
    // A stop request means the owner is being destroyed, so the handler is not called.
    if (handler && !stop.stop_requested()) {
      try {
        handler(check, silent);
      } catch (...) {
        // A failing handler must not end the program from a worker thread.
      }
    }
    std::lock_guard doneLock(FLock);
    run.Done = true;
  });
}

void TOnlineUpdate::Reap() {
  std::list<TRun> finished;
  {
    std::lock_guard lock(FLock);
    for (auto it = FRuns.begin(); it != FRuns.end();) {
      // Taken before the splice, after which the iterator belongs to the other list. The moved
      // threads are joined when that list is destroyed, after the lock is released.
      auto next = std::next(it);
      if (it->Done) finished.splice(finished.end(), FRuns, it);
      it = next;
    }
  }
}
