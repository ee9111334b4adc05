/*
 * Measures ping, upload and download rates against a configured web service on a thread of its
 * own. The thread first fetches data about the service, then waits for Start and runs the three
 * phases in order, reporting each through a callback. Transfers pass through a TNullStream, which
 * keeps no data but counts bytes in bins of about a second. TAutoSpeedTest gathers the phase
 * results into one item, stores it as a database row and notifies its listeners. The functions at
 * the end own the program's single instance and replace it after a failure.
 */
#include "Core.SpeedTest.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include <curl/curl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include "Core.DB.h"
#include "Core.ProcessTrack.Collector.h"
#include "Core.ProcessTrack.h"
#include "Core.Settings.h"
#include "General.SQLiteDB.h"
#include "NetUtil.Ping.h"

// Based on the steady clock, so a change of the system time cannot distort bins or elapsed times.
int64_t TickCount64() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---- TNullStream ----

TNullStream::TNullStream(TContinue onContinue, TSample onSample, TTick tick)
    : FOnContinue(std::move(onContinue)), FOnSample(std::move(onSample)), FTick(std::move(tick)) {}

// A return of 0 differs from the count libcurl offered, which makes it abort the transfer.
size_t TNullStream::Write(const void*, size_t count) {
  if (!FOnContinue || !FOnContinue()) return 0;
  Sample(static_cast<int64_t>(count), FTick());
  FPosition += static_cast<int64_t>(count);
  FSize = std::max(FSize, FPosition);
  return count;
}

size_t TNullStream::Read(void* buffer, size_t count) {
  if (!FOnContinue || !FOnContinue()) return 0;
  // Hands out no more than the rest of the announced size: with FSize 1000000, FPosition 900000
  // and a count of 262144 it is 100000.
  count = static_cast<size_t>(std::clamp<int64_t>(FSize - FPosition, 0, static_cast<int64_t>(count)));
  if (count == 0) return 0;
  std::memset(buffer, 0, count);
  FPosition += static_cast<int64_t>(count);
  // With a source for the unsent bytes, a read only fills the socket's queue, so the sample counts
  // what has left the queue rather than what was read.
  if (FUnsent)
    SampleDelivered();
  else
    Sample(static_cast<int64_t>(count), FTick());
  return count;
}

// Samples the growth in delivered bytes since the last call. With FPosition 1000000, 300000 unsent
// and FSampled 600000, delivered is 700000 and 100000 are sampled. The lower bound keeps the
// figure from falling when the queue holds more than the body bytes read, for example because of
// headers and encryption. With done set, everything read counts as delivered.
void TNullStream::SampleDelivered(bool done) {
  const int64_t delivered = done ? FPosition : std::clamp<int64_t>(FPosition - FUnsent(), FSampled, FPosition);
  if (delivered == FSampled) return;
  Sample(delivered - FSampled, FTick());
  FSampled = delivered;
}

void TNullStream::Seek(int64_t, int) { throw ENullStream("Seeking NULL stream"); }

// Adds to the open bin until a sample comes more than 1000 ms after that bin was opened. Samples
// at 0, 400 and 1000 ms share a bin; one at 1001 ms opens the next and reports the finished one.
// The last bin is therefore not reported, and a long pause leaves no empty bins.
void TNullStream::Sample(int64_t count, int64_t tick) {
  if (FBins.empty()) {
    FBins.push_back(static_cast<uint64_t>(count));
    FLastTick = tick;
  } else if (tick - FLastTick > 1000) {
    const uint64_t previous = FBins.back();
    FBins.push_back(static_cast<uint64_t>(count));
    FLastTick = tick;
    if (FOnSample) FOnSample(static_cast<int64_t>(previous));
  } else {
    FBins.back() += static_cast<uint64_t>(count);
  }
}

// Needs two bins, since a single one may cover a tiny span; the result 0 makes RunTransfer treat
// the pass as unsuccessful. The last bin counts even if it is still open: 100, 200 and 60 give
// 120.
int64_t TNullStream::GetAverage() const {
  if (FBins.size() < 2) return 0;
  uint64_t sum = 0;
  for (const uint64_t bin : FBins) sum += bin;
  return static_cast<int64_t>(sum / FBins.size());
}

int64_t TNullStream::GetMaximum() const {
  if (FBins.size() < 2) return 0;
  return static_cast<int64_t>(*std::max_element(FBins.begin(), FBins.end()));
}

// ---- transfers ----

namespace {

struct TEasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using TEasy = std::unique_ptr<CURL, TEasyDeleter>;

struct TSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct TBody {
  std::string Text;
  bool Overflow = false;
};

size_t OnCappedBody(char* data, size_t size, size_t count, void* user) {
  auto& body = *static_cast<TBody*>(user);
  const size_t bytes = size * count;
  // Checked before appending, so the text cannot outgrow the limit. Returning 0 aborts the
  // transfer, and the flag lets Get tell this apart from other write errors.
  if (body.Text.size() + bytes > kMaxServiceReply) {
    body.Overflow = true;
    return 0;
  }
  body.Text.append(data, bytes);
  return bytes;
}

// The phase's connection, for its send queue.
struct TPhaseSocket {
  int SendBuffer = 0;
  const std::function<void(int fd)>* Exclude = nullptr;
  curl_socket_t Fd = CURL_SOCKET_BAD;
};

// libcurl calls this after creating the socket and before connecting, so the exclusion and the
// buffer size are in place before any traffic. A failing setsockopt is ignored and the connection
// goes ahead with the system's buffer.
int OnSocket(void* user, curl_socket_t fd, curlsocktype) {
  auto& socket = *static_cast<TPhaseSocket*>(user);
  socket.Fd = fd;
  if (socket.Exclude && *socket.Exclude) (*socket.Exclude)(fd);
  if (socket.SendBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &socket.SendBuffer, sizeof socket.SendBuffer);
  return CURL_SOCKOPT_OK;
}

size_t OnDiscard(char*, size_t size, size_t count, void*) { return size * count; }

size_t OnStreamWrite(char* data, size_t size, size_t count, void* user) {
  return static_cast<TNullStream*>(user)->Write(data, size * count);
}

size_t OnStreamRead(char* buffer, size_t size, size_t count, void* user) {
  const size_t bytes = size * count;
  const size_t read = static_cast<TNullStream*>(user)->Read(buffer, bytes);
  // A refusal must abort; a plain 0 would end the body early and look like success.
  return read == 0 && bytes > 0 ? CURL_READFUNC_ABORT : read;
}

// Folds ASCII letters only and so does not depend on the locale.
bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A missing key or a value that is not a string gives an empty text instead of an exception.
std::string JsonText(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// One multi handle for the object's life, so Cancel and Terminate can wake a transfer that waits.
struct TSpeedTest::TCurlMulti {
  CURLM* Multi = curl_multi_init();
  ~TCurlMulti() { curl_multi_cleanup(Multi); }
};

TSpeedTest::TSpeedTest(TSpeedTestOptions options)
    : TWaitableThread("speedtest"), FOptions(std::move(options)), FMulti(std::make_unique<TCurlMulti>()) {
  if (!FMulti->Multi) throw std::runtime_error("Cannot start an HTTP transfer");
}

TSpeedTest::~TSpeedTest() { Shutdown(); }

void TSpeedTest::Shutdown() { StopAndJoin(); }

// A Start during a run is ignored because FBusy is already set. FStarted must be set before the
// wake-up, as DoExecute goes back to waiting when it finds the flag clear.
void TSpeedTest::Start() {
  if (FBusy.exchange(true)) return;
  FCancelled = false;
  FStarted = true;
  Wake();
}

// The flag comes before the wake-up, so the check that follows the wait can already see it.
void TSpeedTest::Cancel() {
  FCancelled = true;
  WakeTransfer();
}

// Without the second call a waiting Perform would notice the termination up to 200 ms late.
void TSpeedTest::TerminatedSet() {
  TWaitableThread::TerminatedSet();
  WakeTransfer();
}

// curl_multi_wakeup is one of the few multi functions that may be called from another thread
// during a poll.
void TSpeedTest::WakeTransfer() { curl_multi_wakeup(FMulti->Multi); }

int64_t TSpeedTest::GetElapsedSeconds() const { return (TickCount64() - FPhaseStart.load()) / 1000; }

// Falls back to the data centre's code when no city was found for it.
std::string TSpeedTest::GetLocation() const {
  std::lock_guard lock(FInfoLock);
  return FCity.empty() ? FColo : FCity;
}

// The getters return copies made under the lock, because the test's thread may be writing these
// fields.
#define INFO_GETTER(Name, Field)            \
  std::string TSpeedTest::Name() const {    \
    std::lock_guard lock(FInfoLock);        \
    return Field;                           \
  }
INFO_GETTER(Colo, FColo)
INFO_GETTER(City, FCity)
INFO_GETTER(CountryCode, FCountryCode)
INFO_GETTER(ClientIP, FClientIP)
INFO_GETTER(ISP, FISP)
INFO_GETTER(ErrorText, FErrorText)
#undef INFO_GETTER

namespace {

// Drives one easy handle through the multi handle, checking cont between waits of at most 200 ms;
// a wake-up makes the check immediate.
CURLcode Perform(CURLM* multi, CURL* easy, const std::function<bool()>& cont) {
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  // This result stands when cont refuses, so callers see a stopped transfer as a failure.
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  for (;;) {
    if (!cont()) break;
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    bool done = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        done = true;
      }
    if (done) break;
    curl_multi_poll(multi, nullptr, 0, 200, nullptr);
  }
  // The handle has to leave the multi handle before it is used for another pass or freed. The
  // connection stays in the multi handle's pool, where the next pass can find it.
  curl_multi_remove_handle(multi, easy);
  return result;
}

}  // namespace

// Returns the body of a 200 reply and throws for everything else. Only termination of the thread
// stops it early; Cancel wakes the wait but does not end the request.
std::string TSpeedTest::Get(const std::string& path) {
  TEasy easy(curl_easy_init());
  if (!easy) throw std::runtime_error("Cannot start an HTTP transfer");
  TBody body;
  char error[CURL_ERROR_SIZE] = {};
  CURL* h = easy.get();
  const std::string url = FOptions.BaseURL + path;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FOptions.ConnectTimeoutMs));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 30000L);
  if (!FOptions.CAFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, FOptions.CAFile.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnCappedBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = Perform(FMulti->Multi, h, [this] { return !Terminated(); });
  // Tested before rc, because the abort also makes rc an error and its text would not mention the
  // size.
  if (body.Overflow) throw std::runtime_error("The reply of the speed-test service is larger than 1 MiB");
  if (rc != CURLE_OK) throw std::runtime_error(error[0] ? error : curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) throw std::runtime_error("The speed-test service answered HTTP status " + std::to_string(status));
  return std::move(body.Text);
}

// Success depends on the first reply alone: it must name the data centre and the public address.
// The list of locations only adds city and country, so an error there sets FErrorText but still
// returns true.
bool TSpeedTest::FetchServiceData() {
  if (FOptions.BaseURL.empty()) {
    std::lock_guard lock(FInfoLock);
    FErrorText = "No speed-test service is configured";
    return false;
  }
  bool success = false;
  try {
    const std::string meta = Get("/meta");
    if (meta.empty()) throw std::runtime_error("The speed-test service sent no data");
    const auto json = nlohmann::json::parse(meta);
    if (!json.is_object()) throw std::runtime_error("The speed-test service sent malformed data");
    std::string colo = JsonText(json, "colo");
    {
      // Held for the assignments only, not during a request, so the getters do not wait for the
      // network.
      std::lock_guard lock(FInfoLock);
      FColo = colo;
      FClientIP = JsonText(json, "clientIp");
      FISP = JsonText(json, "asOrganization");
      success = !FColo.empty() && !FClientIP.empty();
      if (!success) FErrorText = "The speed-test service did not tell the data centre or the public address";
    }
    const std::string locations = Get("/locations");
    if (!locations.empty()) {
      const auto list = nlohmann::json::parse(locations);
      if (list.is_array())
        for (const auto& entry : list)
          if (entry.is_object() && EqualsIgnoreCase(JsonText(entry, "iata"), colo)) {
            std::lock_guard lock(FInfoLock);
            FCity = JsonText(entry, "city");
            FCountryCode = JsonText(entry, "cca2");
            break;
          }
    }
  } catch (const std::exception& e) {
    std::lock_guard lock(FInfoLock);
    FErrorText = e.what();
  }
  return success;
}

// The thread's body. If the service data cannot be fetched, it reports the error and ends, and
// this object can run no test afterwards; RestartAutoSpeedTest creates a new one for that case.
void TSpeedTest::DoExecute() {
  if (!FetchServiceData()) {
    if (OnError) OnError(*this);
    return;
  }
  if (OnReady) OnReady(*this);
  while (!Terminated()) {
    WaitForWake(TWakeEvent::kInfinite);
    if (Terminated()) break;
    // Takes the request, so one Start gives one run, and a wake-up for another reason leads back
    // to waiting.
    if (!FStarted.exchange(false)) continue;
    RunPhase(phPing, OnPing);
    RunPhase(phUpload, OnUpload);
    RunPhase(phDownload, OnDownload);
    // Reset before the callback, so a listener told of the end can start the next run. The
    // callback also comes after a cancelled run, whose remaining phases return at once.
    FPhase = phIdle;
    FBusy = false;
    if (OnFinished) OnFinished(*this);
  }
}

// Does nothing more than mark the phase when the run is cancelled or nobody wants the result. An
// exception or an unsuccessful outcome reaches the callback as two zeros.
void TSpeedTest::RunPhase(TPhase phase, const TResult& event) {
  FPhase = phase;
  FCurrentRate = 0;
  FPhaseStart = TickCount64();
  if (!Continue() || !event) return;
  TOutcome outcome;
  try {
    outcome = phase == phPing ? RunPing() : RunTransfer(phase == phUpload);
  } catch (const std::exception&) {
    outcome = {};
  }
  if (!outcome.Success) outcome = {};
  event(*this, outcome.Value1, outcome.Value2);
}

// Sends up to five pings about a second apart and gives the mean and the longest round trip. Lost
// replies are left out: 12, 15 and 14 ms give 13 and 15. Both values are at least 1, so a reply in
// under a millisecond differs from the zeros of a failure.
TSpeedTest::TOutcome TSpeedTest::RunPing() {
  TIPAddr addr;
  if (!StrToIPAddr(FOptions.PingAddress, addr)) return {};
  const std::unique_ptr<TPing> ping = FOptions.PingFactory ? FOptions.PingFactory() : CreatePing();
  std::vector<int64_t> times;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!Continue()) break;
    const auto reply = ping->Ping(addr, 1000);
    if (!reply) continue;
    times.push_back(reply->RTT);
    // Waits for the rest of the second. The return value can be ignored, as the loop checks
    // Continue before the next ping.
    if (reply->RTT < 1000) (void)WaitForWake(1000 - reply->RTT);
  }
  if (times.empty()) return {};
  int64_t sum = 0;
  for (const int64_t t : times) sum += t;
  return {true, std::max<int64_t>(sum / static_cast<int64_t>(times.size()), 1),
          std::max<int64_t>(*std::max_element(times.begin(), times.end()), 1)};
}

// Repeats the transfer with doubled sizes until a pass takes long enough to measure, over one
// connection where possible. Each completed pass replaces the result of the one before; a pass
// that fails ends the loop and leaves the earlier result standing.
TSpeedTest::TOutcome TSpeedTest::RunTransfer(bool upload) {
  TEasy easy(curl_easy_init());
  if (!easy) return {};
  CURL* h = easy.get();
  std::unique_ptr<curl_slist, TSlistDeleter> headers(curl_slist_append(nullptr, "Expect:"));
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FOptions.ConnectTimeoutMs));
  // There is no overall time limit; instead a transfer below 1 byte per second for LowSpeedSeconds
  // is given up.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(FOptions.LowSpeedSeconds));
  if (!FOptions.CAFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, FOptions.CAFile.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
  TPhaseSocket socket{FOptions.SendBufferBytes, &FOptions.ExcludeSocket};
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, OnSocket);
  curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &socket);
  // A connection of its own, whose socket the phase knows.
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  if (upload) {
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024);
    // Without POSTFIELDS a POST takes its body from the read callback.
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, OnStreamRead);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnDiscard);
  } else {
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnStreamWrite);
  }
  // BookOwnTraffic takes received bytes first and sent bytes second.
  const auto book = [this, upload](int64_t count) {
    if (!FOptions.BookOwnTraffic) return;
    if (upload)
      FOptions.BookOwnTraffic(0, static_cast<uint64_t>(count));
    else
      FOptions.BookOwnTraffic(static_cast<uint64_t>(count), 0);
  };

  TOutcome result;
  int64_t size = FOptions.FirstSize;
  for (int pass = 0; pass <= 10; ++pass) {
    const int64_t passStart = TickCount64();
    TNullStream stream([this] { return Continue(); }, [this](int64_t bytes) { FCurrentRate = bytes; });
    // Doubled before use, so the first pass already moves twice FirstSize: from 1 MiB the passes
    // are 2, 4, 8 MiB and so on, within 1 MiB and MaxSize.
    size = std::clamp<int64_t>(size * 2, 1048576, FOptions.MaxSize);
    const std::string id = std::to_string(TickCount64());
    std::string url = FOptions.BaseURL;
    if (upload) {
      url += "/__up?measId=" + id;
      stream.SetSize(size);
      curl_easy_setopt(h, CURLOPT_READDATA, &stream);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
      // Tells the stream how many bytes still sit in the kernel's send queue. If that cannot be
      // found out, 0 makes all bytes read count as delivered.
      stream.CountDelivered([&socket] {
        int queued = 0;
        if (socket.Fd == CURL_SOCKET_BAD || ioctl(socket.Fd, SIOCOUTQ, &queued) != 0) return int64_t{0};
        return static_cast<int64_t>(queued);
      });
    } else {
      url += "/__down?measId=" + id + "&bytes=" + std::to_string(size);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &stream);
    }
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    int64_t booked = 0;
    // Books every completed bin as it closes and the rest after the pass.
    TNullStream* counted = &stream;
    // Perform calls this before each round. Only the growth since the last call is booked, so no
    // byte is booked twice.
    const auto cont = [this, counted, upload, &booked, &book] {
      if (upload) counted->SampleDelivered();
      const int64_t moved = counted->Position();
      if (moved > booked) {
        book(moved - booked);
        booked = moved;
      }
      return Continue();
    };
    error[0] = 0;
    const CURLcode rc = Perform(FMulti->Multi, h, cont);
    // Perform may end without another check, so this books what its last round moved.
    cont();
    // From the second pass on, the connection opened by the first may be reused, which saves the
    // handshake and keeps socket.Fd valid.
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 0L);
    if (rc != CURLE_OK) break;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // An upload the service refused measured nothing.
    if (upload ? (status < 200 || status > 299) : status != 200) break;
    // After a 2xx reply the service has the whole body, so the bytes still counted as unsent are
    // added before the averages are taken.
    if (upload) stream.SampleDelivered(true);
    // A pass that filled fewer than two bins has an average of 0 and is unsuccessful, but the loop
    // may go on to a larger one.
    result = {stream.GetAverage() > 0 && stream.GetMaximum() > 0, stream.GetAverage(), stream.GetMaximum()};
    // Ends after a pass that was long enough or had the largest size, and after a download that
    // delivered fewer bytes than requested.
    if (!Continue() || TickCount64() - passStart >= FOptions.PassLimitMs || size >= FOptions.MaxSize ||
        (!upload && stream.Position() != size))
      break;
    if (WaitForWake(FOptions.PassPauseMs) == TWakeEvent::TWaitResult::wrSignaled) break;
  }
  return result;
}

// ---- TAutoSpeedTest ----

TAutoSpeedTest::TAutoSpeedTest(TSQLiteDBEx& db, TSpeedTestOptions options)
    : TSpeedTest(std::move(options)), FDB(db) {
  // These callbacks run on the test's thread, and they are set here because the thread is launched
  // only after construction.
  OnReady = [this](TSpeedTest&) {
    FReady = true;
    ReadyListeners.Notify(*this);
  };
  // The item exists only during a run begun by Start. Its lock is needed because Start replaces it
  // from another thread.
  OnPing = [this](TSpeedTest&, int64_t value1, int64_t) {
    std::lock_guard lock(FItemLock);
    if (FItem) FItem->Ping = static_cast<int32_t>(value1);
  };
  OnUpload = [this](TSpeedTest&, int64_t value1, int64_t value2) {
    std::lock_guard lock(FItemLock);
    if (FItem) FItem->AvgOut = value1, FItem->MaxOut = value2;
  };
  OnDownload = [this](TSpeedTest&, int64_t value1, int64_t value2) {
    std::lock_guard lock(FItemLock);
    if (FItem) FItem->AvgIn = value1, FItem->MaxIn = value2;
  };
  OnFinished = [this](TSpeedTest&) { StoreAndNotify(); };
  OnError = [this](TSpeedTest&) { ErrorListeners.Notify(*this); };
}

// Joins the thread here, while the members its callbacks use still exist; the base destructor
// would do so only after they are gone.
TAutoSpeedTest::~TAutoSpeedTest() { Shutdown(); }

// Ignored while a run is in progress or after the thread has ended. The item is created before the
// base is started, so the first phase finds a place for its result.
void TAutoSpeedTest::Start() {
  if (FRunning.load() || Finished()) return;
  FRunning = true;
  FStored = false;
  {
    std::lock_guard lock(FItemLock);
    FItem = std::make_unique<TSpeedTestItem>();
  }
  StartListeners.Notify(*this);
  TSpeedTest::Start();
}

// Moves the item out under its lock, so the database work does not hold that lock. FRunning is
// cleared first, which lets a finish listener call Start again.
void TAutoSpeedTest::StoreAndNotify() {
  FRunning = false;
  std::unique_ptr<TSpeedTestItem> item;
  {
    std::lock_guard lock(FItemLock);
    item = std::move(FItem);
  }
  try {
    // All four rates must be positive, so a cancelled run or a failed transfer leaves no row. A
    // failed ping does not prevent storing and leaves 0 in PING.
    if (item && item->AvgIn > 0 && item->AvgOut > 0 && item->MaxIn > 0 && item->MaxOut > 0) {
      TSQLiteLock lock(FDB);
      FDB.Prepare(
          "INSERT OR REPLACE INTO SPEEDTEST (TIMESTAMP, PING, AVG_IN, AVG_OUT, MAX_IN, MAX_OUT, IP_ADDRESS, ISP_NAME, "
          "LOCATION) VALUES (:TIMESTAMP, :PING, :AVG_IN, :AVG_OUT, :MAX_IN, :MAX_OUT, :IP_ADDRESS, :ISP_NAME, "
          ":LOCATION)");
      try {
        FDB.BindDateTimeByName("TIMESTAMP", Now());
        FDB.BindIntByName("PING", item->Ping);
        FDB.BindInt64ByName("AVG_IN", item->AvgIn);
        FDB.BindInt64ByName("AVG_OUT", item->AvgOut);
        FDB.BindInt64ByName("MAX_IN", item->MaxIn);
        FDB.BindInt64ByName("MAX_OUT", item->MaxOut);
        FDB.BindTextByName("IP_ADDRESS", ClientIP());
        FDB.BindTextByName("ISP_NAME", ISP());
        FDB.BindTextByName("LOCATION", GetLocation());
        FDB.ExecPrepared();
      } catch (...) {
        // The statement is closed on the error path as well, before the lock is released.
        FDB.CloseStatement();
        throw;
      }
      FDB.CloseStatement();
      FStored = true;
    }
  } catch (const std::exception&) {
    // Not stored: the listeners see Stored false and offer a retry.
  }
  // Reached with or without a stored row; FStored tells the listeners which it was.
  FinishListeners.Notify(*this);
}

// ---- the singleton ----

namespace {

std::function<TSpeedTestOptions()> gOptionsSource;
std::unique_ptr<TAutoSpeedTest> gAutoSpeedTest;

// The test's bytes on connection 0 of this program's own process.
void BookInProcessTracker(uint64_t in, uint64_t out) {
  const auto pid = static_cast<uint32_t>(getpid());
  TProcessTrackLock lock(ProcessTracker());
  // The index operator adds an empty entry for an unknown process, which is then filled in here;
  // the connection below works the same way.
  std::unique_ptr<TProcessItem>& process = lock.Dict()[pid];
  if (!process) {
    process = std::make_unique<TProcessItem>();
    process->PID = pid;
    process->Path = GetProcessImagePath(pid).value_or(std::string());
    process->Description = "Brimlet";
  }
  std::unique_ptr<TConnectionItem>& connection = process->Connections[0];
  if (!connection) connection = std::make_unique<TConnectionItem>(nullptr, TConnectionEndpoints{});
  connection->AddTraffic(static_cast<int64_t>(in), static_cast<int64_t>(out));
}

TSpeedTestOptions OptionsFromSettings() {
  TSpeedTestOptions options;
  const TSettings& settings = Settings();
  // Trailing slashes are removed because the request paths begin with one.
  options.BaseURL = settings.SpeedTestURL;
  while (!options.BaseURL.empty() && options.BaseURL.back() == '/') options.BaseURL.pop_back();
  if (!settings.SpeedTestPingHost.empty()) options.PingAddress = settings.SpeedTestPingHost;
  // The two belong together: the socket is taken out of process tracking, and its bytes are booked
  // by the test itself instead.
  if (settings.TrackMode == 1) {
    options.ExcludeSocket = [](int fd) { (void)ExcludeFromProcessTracking(fd); };
    options.BookOwnTraffic = BookInProcessTracker;
  }
  return options;
}

}  // namespace

// Takes effect when the next instance is created; an existing one keeps its options.
void SetAutoSpeedTestOptions(std::function<TSpeedTestOptions()> source) { gOptionsSource = std::move(source); }

// Creates and launches the instance on first use. It is stored only after Launch, so an exception
// leaves the pointer empty and the next call tries again.
TAutoSpeedTest& GetAutoSpeedTest() {
  if (!gAutoSpeedTest) {
    auto test = std::make_unique<TAutoSpeedTest>(DB(), gOptionsSource ? gOptionsSource() : OptionsFromSettings());
    test->Launch();
    gAutoSpeedTest = std::move(test);
  }
  return *gAutoSpeedTest;
}

TNotifyList<TAutoSpeedTest*>& AutoSpeedTestReplaced() {
  static TNotifyList<TAutoSpeedTest*> list;
  return list;
}

// The old instance is destroyed, and its thread joined, before the new one exists. Listeners
// registered on the old one go with it, so they need this notification to register anew.
void RestartAutoSpeedTest() {
  gAutoSpeedTest.reset();
  TAutoSpeedTest* test = &GetAutoSpeedTest();
  AutoSpeedTestReplaced().Notify(test);
}

// A null pointer tells the listeners that there is no instance now; without one before, nothing is
// sent.
void FreeAutoSpeedTest() {
  if (!gAutoSpeedTest) return;
  gAutoSpeedTest.reset();
  TAutoSpeedTest* none = nullptr;
  AutoSpeedTestReplaced().Notify(none);
}

// Starts a run when the service data is there. After a failure it only creates a new instance,
// which fetches the data again but starts no run; while the first fetch is still going on, it does
// nothing.
void TryAutoSpeedTest() {
  TAutoSpeedTest& test = GetAutoSpeedTest();
  if (test.IsReady())
    test.Start();
  else if (test.Failed())
    RestartAutoSpeedTest();
}
