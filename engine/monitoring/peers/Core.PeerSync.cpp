/*
 * Exchanges hourly traffic totals between computers on a local network. A locator thread
 * broadcasts a UDP announcement with the newest day held here; hearing one from another computer
 * whose data is at least as new starts a client transfer. The client connects over TCP, sends the
 * day to start from and stores the rows it gets, while a listener thread hands such requests from
 * others to server transfers. All of them share one context with the database, the options and the
 * running transfers. Switching off ends the locator and listener first, then the transfers.
 */
#include "Core.PeerSync.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

#include "Core.Fd.h"
#include "General.SQLiteDB.h"
#include "NetUtil.IfList.h"
#include "OSUtil.h"

namespace {

constexpr uint32_t kSpellMs = 1000;
constexpr uint32_t kTransferTimeoutMs = 10000;
// At 1000 ms a spell, this puts about a minute between announcements on a quiet network.
constexpr uint32_t kSpellsPerAnnouncement = 60;
// Transfers beyond these are refused, so a flood of announcements or connections cannot pile up threads.
constexpr size_t kMaxTransfers = 16;
constexpr TDateTime kMaxDay = 2958465;  // 31 December 9999

template <typename T>
void Put(uint8_t* out, T value) {
  std::memcpy(out, &value, sizeof value);  // the targets are little-endian
}

// Copies instead of casting the pointer, because fields may be unaligned, such as the 64-bit
// DataIn at byte 12 of a row.
template <typename T>
T Get(const uint8_t* in) {
  T value;
  std::memcpy(&value, in, sizeof value);
  return value;
}

// 45000 passes; 45000.5, -1 and a NaN from the wire do not.
bool IsWholeDay(TDateTime day) { return std::isfinite(day) && day >= 0 && day <= kMaxDay && std::trunc(day) == day; }

// Every IPv4 address and mask of this computer, in the calling thread's namespace.
std::vector<std::pair<uint32_t, uint32_t>> LocalSubnets() {
  std::vector<std::pair<uint32_t, uint32_t>> result;
  const auto list = CreateIfList();
  for (const auto& item : *list) {
    // Addresses and masks are paired by index; a surplus on either side has no partner and is
    // dropped.
    const size_t n = std::min(item->IPv4Addrs.size(), item->IPv4Masks.size());
    for (size_t i = 0; i < n; ++i) result.emplace_back(item->IPv4Addrs[i], item->IPv4Masks[i]);
  }
  return result;
}

// Reads the interfaces afresh on each call, so an address gained or lost meanwhile counts at once.
bool IsLocalPeer(uint32_t address) {
  for (const auto& [local, mask] : LocalSubnets())
    if ((address & mask) == (local & mask)) return true;
  return false;
}

int CheckedSocket(int type) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  return fd;
}

void BindAny(int fd, uint16_t port) {
  // SO_REUSEADDR lets the listener bind again soon after a stop, while old connections are still
  // in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw std::system_error(errno, std::generic_category(), "bind to port " + std::to_string(port));
}

}  // namespace

// The ID starts at byte 0, the day at 16, the name's length at 24 and the name at 25. The length
// has one byte, so a longer name is cut to 255 bytes; behind a shorter one the bytes stay zero.
std::array<uint8_t, kPeerAnnouncementSize> EncodePeerAnnouncement(const TPeerAnnouncement& value) {
  std::array<uint8_t, kPeerAnnouncementSize> out{};
  std::memcpy(out.data(), value.InstanceID.data(), value.InstanceID.size());
  Put(out.data() + 16, value.NewestDay);
  const size_t length = std::min<size_t>(value.Name.size(), 255);
  out[24] = static_cast<uint8_t>(length);
  std::memcpy(out.data() + 25, value.Name.data(), length);
  return out;
}

std::optional<TPeerAnnouncement> DecodePeerAnnouncement(const uint8_t* data, size_t size) {
  if (size != kPeerAnnouncementSize) return std::nullopt;
  TPeerAnnouncement value;
  std::memcpy(value.InstanceID.data(), data, value.InstanceID.size());
  value.NewestDay = Get<double>(data + 16);
  // The length is at most 255, so kPeerAnnouncementSize must cover 25 + 255 = 280 bytes for this
  // read to stay inside the datagram.
  const size_t length = data[24];
  value.Name.assign(reinterpret_cast<const char*>(data + 25), length);
  // A NUL would cut the name where it is bound; such a name names no computer.
  if (length == 0 || value.Name.find('\0') != std::string::npos) return std::nullopt;
  return value;
}

// The fields sit without padding at 0, 8, 12 and 20, 28 bytes in all. DecodePeerRow reads the same
// offsets, so both change together.
void EncodePeerRow(const TPeerRow& row, uint8_t* out) {
  Put(out, row.Day);
  Put(out + 8, row.Hour);
  Put(out + 12, row.DataIn);
  Put(out + 20, row.DataOut);
}

std::optional<TPeerRow> DecodePeerRow(const uint8_t* data) {
  TPeerRow row{Get<double>(data), Get<int32_t>(data + 8), Get<int64_t>(data + 12), Get<int64_t>(data + 20)};
  if (!IsWholeDay(row.Day) || row.Hour < 0 || row.Hour > 23 || row.DataIn < 0 || row.DataOut < 0) return std::nullopt;
  return row;
}

// A thread over one socket. Terminate wakes every wait on the socket at once, so stopping never
// waits for a network time-out.
class TPeerThread : public TWaitableThread {
public:
  // Derived classes also call StopAndJoin in their own destructors: by the time this one runs,
  // their members and their Run are gone.
  ~TPeerThread() override { StopAndJoin(); }

  // The peer a client transfer talks to; 0 for the other threads.
  [[nodiscard]] uint32_t PeerKey() const { return FPeerKey; }

protected:
  TPeerThread(std::string name, std::shared_ptr<TPeerSync::TContext> context, int fd)
      : TWaitableThread(std::move(name)), FContext(std::move(context)), FSocket(fd),
        FAbort(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (FAbort.Get() < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }

  virtual void Run() = 0;

  void DoExecute() final {
    try {
      Run();
    } catch (...) {  // every failure just ends the thread; the next announcement retries
    }
    FSocket.Reset();  // the peer sees the end now, not when the thread is reaped
  }

  // The eventfd is never read back, so it stays readable and a wait that begins after this write
  // ends at once too.
  void TerminatedSet() override {
    TWaitableThread::TerminatedSet();
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(FAbort.Get(), &one, sizeof one);
  }

  // True when the socket is ready for events within timeoutMs; false on time-out or abort.
  bool WaitSocket(short events, uint32_t timeoutMs) {
    // An error or hang-up on the socket also sets revents and counts as ready; the recv, send or
    // SO_ERROR that follows reports it. A signal restarts the wait with the full time-out.
    pollfd fds[2] = {{FSocket.Get(), events, 0}, {FAbort.Get(), POLLIN, 0}};
    for (;;) {
      const int rc = ::poll(fds, 2, static_cast<int>(timeoutMs));
      if (rc < 0 && errno == EINTR) continue;
      return rc > 0 && !Terminated() && fds[1].revents == 0 && fds[0].revents != 0;
    }
  }

  // Receives exactly size bytes, each piece within timeoutMs.
  bool ReceiveAll(uint8_t* data, size_t size, uint32_t timeoutMs) {
    while (size > 0) {
      if (!WaitSocket(POLLIN, timeoutMs)) return false;
      const ssize_t n = ::recv(FSocket.Get(), data, size, 0);
      // Zero means the peer closed before all bytes had arrived, which fails the transfer just
      // like an error.
      if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return false;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  bool SendAll(const uint8_t* data, size_t size) {
    while (size > 0) {
      if (!WaitSocket(POLLOUT, kTransferTimeoutMs)) return false;
      // Without MSG_NOSIGNAL, sending to a connection the peer has closed would raise SIGPIPE,
      // which by default ends the process.
      const ssize_t n = ::send(FSocket.Get(), data, size, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return false;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  [[nodiscard]] int Socket() const { return FSocket.Get(); }

  const std::shared_ptr<TPeerSync::TContext> FContext;
  uint32_t FPeerKey = 0;

private:
  TFd FSocket;
  TFd FAbort;
};

// A transfer holds this context and the context holds the transfer, so the pair stays alive until
// the transfer is removed from Transfers, here by Start or StopAll.
struct TPeerSync::TContext {
  TContext(TSQLiteDBEx& db, TPeerSyncOptions options) : DB(db), Options(std::move(options)) {}

  // Starts a transfer unless stopping, too many run, or one for the same peer still runs.
  void Start(std::unique_ptr<TPeerThread> transfer) {
    // Checking, starting and listing happen under one lock, so StopAll either finds the transfer
    // in the list or has set Stopping before it could start. A refused transfer is destroyed
    // without having run.
    std::lock_guard lock(Lock);
    if (Stopping) return;
    std::erase_if(Transfers, [](const auto& t) { return t->Finished(); });  // joins them
    if (Transfers.size() >= kMaxTransfers) return;
    const uint32_t key = transfer->PeerKey();
    // Server transfers have key 0 and skip this test; only the total limits them.
    if (key != 0 && std::ranges::any_of(Transfers, [key](const auto& t) { return t->PeerKey() == key; })) return;
    transfer->Start();
    Transfers.push_back(std::move(transfer));
  }

  void StopAll() {
    std::vector<std::unique_ptr<TPeerThread>> running;
    {
      std::lock_guard lock(Lock);
      Stopping = true;
      running.swap(Transfers);
    }
    // All are told to stop before the first join, so they wind down together instead of one after
    // another. The joins run outside Lock, so a concurrent Start returns at once.
    for (auto& t : running) t->Terminate();
    running.clear();  // joins
  }

  TSQLiteDBEx& DB;
  const TPeerSyncOptions Options;
  std::mutex Lock;
  std::vector<std::unique_ptr<TPeerThread>> Transfers;  // guarded by Lock
  bool Stopping = false;                                // guarded by Lock
};

namespace {

class TPeerServerConnection final : public TPeerThread {
public:
  ~TPeerServerConnection() override { StopAndJoin(); }
  TPeerServerConnection(std::shared_ptr<TPeerSync::TContext> context, int fd, uint32_t remote)
      : TPeerThread("peer-server", std::move(context), fd), FRemote(remote) {}

private:
  void Run() override {
    if (!IsLocalPeer(FRemote)) return;
    uint8_t request[8];
    if (!ReceiveAll(request, sizeof request, kTransferTimeoutMs)) return;
    const TDateTime since = Get<double>(request);
    if (!std::isfinite(since) || since < 0 || since > kMaxDay) return;
    // The first four bytes are kept for the row count, which is known only after the query.
    std::vector<uint8_t> reply(4);
    uint32_t count = 0;
    {
      TSQLiteDBEx& db = FContext->DB;
      // The lock ends before the reply is sent, so a slow peer does not hold up other users of the
      // database.
      TSQLiteLock lock(db);
      TSQLiteStatement statement(db,
                                 "SELECT DAY, HOUR, SUM(DATA_IN) AS DATA_IN, SUM(DATA_OUT) AS DATA_OUT FROM USAGE "
                                 "WHERE DAY >= :DAY GROUP BY DAY, HOUR");
      db.BindDateByName("DAY", since);
      while (db.Step() && count < kPeerMaxRows) {
        reply.resize(reply.size() + kPeerRowSize);
        EncodePeerRow({db.GetDate(0), db.GetInt(1), db.GetInt64(2), db.GetInt64(3)}, reply.data() + reply.size() - kPeerRowSize);
        ++count;
      }
      statement.Close();
    }
    Put(reply.data(), count);
    SendAll(reply.data(), reply.size());
  }

  const uint32_t FRemote;
};

class TPeerClientConnection final : public TPeerThread {
public:
  ~TPeerClientConnection() override { StopAndJoin(); }
  TPeerClientConnection(std::shared_ptr<TPeerSync::TContext> context, sockaddr_in peer, TDateTime since,
                        TPeerAnnouncement announcement)
      : TPeerThread("peer-client", std::move(context), CheckedSocket(SOCK_STREAM)), FPeer(peer), FSince(since),
        FAnnouncement(std::move(announcement)) {
    // Lets Start refuse a second download from the same address while this one runs.
    FPeerKey = peer.sin_addr.s_addr;
  }

private:
  void Run() override {
    // A non-blocking connect normally reports EINPROGRESS. The socket turning writable only says
    // that the attempt is over; SO_ERROR below tells whether it succeeded.
    if (::connect(Socket(), reinterpret_cast<const sockaddr*>(&FPeer), sizeof FPeer) != 0 && errno != EINPROGRESS)
      return;
    if (!WaitSocket(POLLOUT, kTransferTimeoutMs)) return;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(Socket(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return;
    uint8_t request[8];
    Put(request, FSince);
    if (!SendAll(request, sizeof request)) return;
    uint8_t head[4];
    if (!ReceiveAll(head, sizeof head, kTransferTimeoutMs)) return;
    const uint32_t count = Get<uint32_t>(head);
    // Tested before the allocation, because count comes from the network. With zero rows nothing
    // is stored, not even the peer's name.
    if (count == 0 || count > kPeerMaxRows) return;
    std::vector<uint8_t> buffer(size_t{count} * kPeerRowSize);
    if (!ReceiveAll(buffer.data(), buffer.size(), kTransferTimeoutMs)) return;
    std::vector<TPeerRow> rows;
    rows.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      const auto row = DecodePeerRow(buffer.data() + i * kPeerRowSize);
      if (!row) return;  // one bad row taints the reply
      rows.push_back(*row);
    }
    StoreRows(rows);
  }

  void StoreRows(const std::vector<TPeerRow>& rows) {
    TSQLiteDBEx& db = FContext->DB;
    TSQLiteLock lock(db);
    // The peer's name and its rows are committed together, so a failure halfway does not commit
    // part of a reply.
    TSQLiteTransaction transaction(db);
    {
      TSQLiteStatement statement(db, "INSERT OR IGNORE INTO PEER (NAME) VALUES (:NAME)");
      db.BindTextByName("NAME", FAnnouncement.Name);
      db.ExecPrepared();
      statement.Close();
    }
    TSQLiteStatement statement(db,
                               "INSERT OR REPLACE INTO PEER_USAGE (PEER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                               "((SELECT ID FROM PEER WHERE NAME = :NAME), :DAY, :HOUR, :DATA_IN, :DATA_OUT)");
    // Bound once and kept for all rows; the loop rebinds only the other four values.
    db.BindTextByName("NAME", FAnnouncement.Name);
    for (const TPeerRow& row : rows) {
      db.BindDateByName("DAY", row.Day);
      db.BindIntByName("HOUR", row.Hour);
      db.BindInt64ByName("DATA_IN", row.DataIn);
      db.BindInt64ByName("DATA_OUT", row.DataOut);
      db.ExecPrepared();
    }
    statement.Close();
    transaction.Commit();
  }

  const sockaddr_in FPeer;
  const TDateTime FSince;
  const TPeerAnnouncement FAnnouncement;
};

class TPeerLocator final : public TPeerThread {
public:
  ~TPeerLocator() override { StopAndJoin(); }
  explicit TPeerLocator(std::shared_ptr<TPeerSync::TContext> context)
      : TPeerThread("peer-locator", std::move(context), CheckedSocket(SOCK_DGRAM)) {
    // Announcements leave through this bound socket, so they carry Options.Port as source port.
    // The receiver uses that address unchanged for its TCP connection, which therefore reaches the
    // listener on the same port number.
    BindAny(Socket(), FContext->Options.Port);
    const int on = 1;
    if (::setsockopt(Socket(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
      throw std::system_error(errno, std::generic_category(), "broadcast");
  }

private:
  void Run() override {
    std::random_device random;
    // A new ID for each run lets Handle drop this computer's own broadcasts, which the socket may
    // receive as well.
    for (auto& byte : FInstanceID) byte = static_cast<uint8_t>(random());
    while (!Terminated()) {
      // FCounter starts at 0, so the first announcement goes out at once and the next after 60
      // spells.
      if (FCounter % kSpellsPerAnnouncement == 0) Announce();
      while (!Terminated()) {
        uint8_t datagram[kPeerAnnouncementSize + 1];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        if (!WaitSocket(POLLIN, kSpellMs)) break;
        // MSG_TRUNC returns the datagram's real length, so an oversized one fails the size test
        // instead of passing as a cut-off announcement.
        const ssize_t n = ::recvfrom(Socket(), datagram, sizeof datagram, MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n != static_cast<ssize_t>(kPeerAnnouncementSize) || from.sin_family != AF_INET) break;
        Handle(datagram, from);
      }
      ++FCounter;
    }
  }

  void Handle(const uint8_t* datagram, const sockaddr_in& from) {
    const auto announcement = DecodePeerAnnouncement(datagram, kPeerAnnouncementSize);
    if (!announcement || announcement->InstanceID == FInstanceID || !IsLocalPeer(from.sin_addr.s_addr)) return;
    TDateTime since = 0;
    {
      TSQLiteDBEx& db = FContext->DB;
      TSQLiteLock lock(db);
      TSQLiteStatement statement(db, "SELECT MAX(DAY) FROM PEER_USAGE JOIN PEER ON PEER_ID = ID WHERE NAME = :NAME");
      db.BindTextByName("NAME", announcement->Name);
      if (db.Step()) since = db.GetDate(0);
      statement.Close();
    }
    // An equal day still starts a transfer, because that day's totals may have grown. With 45000
    // stored, an announced 45000 fetches that day again, while 44999 fetches nothing.
    if (!std::isfinite(since) || !std::isfinite(announcement->NewestDay) || since > announcement->NewestDay) return;
    FContext->Start(std::make_unique<TPeerClientConnection>(FContext, from, since, *announcement));
  }

  void Announce() {
    TPeerAnnouncement announcement;
    announcement.InstanceID = FInstanceID;
    {
      TSQLiteDBEx& db = FContext->DB;
      TSQLiteLock lock(db);
      TSQLiteStatement statement(db, "SELECT MAX(DAY) FROM USAGE");
      if (db.Step()) announcement.NewestDay = db.GetDate(0);
      statement.Close();
    }
    announcement.Name = FContext->Options.ComputerName.empty() ? OSUtilInstance().GetComputerName()
                                                               : FContext->Options.ComputerName;
    const auto datagram = EncodePeerAnnouncement(announcement);
    for (const auto& [address, mask] : LocalSubnets()) {
      if (address == 0 || mask == 0) continue;
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(FContext->Options.Port);
      to.sin_addr.s_addr = ~mask | address;
      ::sendto(Socket(), datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
    }
  }

  TPeerInstanceID FInstanceID{};
  uint32_t FCounter = 0;
};

class TPeerListener final : public TPeerThread {
public:
  ~TPeerListener() override { StopAndJoin(); }
  explicit TPeerListener(std::shared_ptr<TPeerSync::TContext> context)
      : TPeerThread("peer-listener", std::move(context), CheckedSocket(SOCK_STREAM)) {
    BindAny(Socket(), FContext->Options.Port);
    if (::listen(Socket(), SOMAXCONN) != 0) throw std::system_error(errno, std::generic_category(), "listen");
  }

private:
  void Run() override {
    while (!Terminated()) {
      if (!WaitSocket(POLLIN, kSpellMs)) continue;
      sockaddr_in remote{};
      socklen_t length = sizeof remote;
      // Accepted sockets do not inherit the listener's non-blocking mode on Linux, so it is asked
      // for here; a blocking recv or send could ignore a stop.
      const int fd = ::accept4(Socket(), reinterpret_cast<sockaddr*>(&remote), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      if (remote.sin_family != AF_INET) {
        ::close(fd);
        continue;
      }
      FContext->Start(std::make_unique<TPeerServerConnection>(FContext, fd, remote.sin_addr.s_addr));
    }
  }
};

}  // namespace

TPeerSync::TPeerSync(TSQLiteDBEx& db, TPeerSyncOptions options)
    : FContext(std::make_shared<TContext>(db, std::move(options))) {}

TPeerSync::~TPeerSync() {
  if (FEnabled) SetEnabled(false);
}

void TPeerSync::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  if (value) {
    // Stopping is never cleared in the old context, so each start needs a new one; the database
    // and options carry over.
    FContext = std::make_shared<TContext>(FContext->DB, FContext->Options);
    try {
      FLocator = std::make_unique<TPeerLocator>(FContext);
      FLocator->Start();
    } catch (const std::exception&) {
      FLocator.reset();  // the port is taken or no socket: peers are neither heard nor told
    }
    // Tried separately, so a locator that failed does not keep this computer from answering
    // others.
    try {
      FListener = std::make_unique<TPeerListener>(FContext);
      FListener->Start();
    } catch (const std::exception&) {
      FListener.reset();
    }
  } else {
    // These two threads create transfers, so they are joined before StopAll ends the ones still
    // running.
    FLocator.reset();
    FListener.reset();
    FContext->StopAll();
  }
}
