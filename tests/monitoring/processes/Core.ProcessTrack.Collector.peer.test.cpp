/*
 * Runs the process traffic collector against real sockets and checks which process the bytes are
 * booked to. The fixture prepares a network namespace with fixed addresses and two renamed copies
 * of a transfer helper; sinks in the test process receive what the helpers send. Tests enter the
 * namespace before they open sockets, wait for the library's first poll, move known amounts and
 * then compare the pending totals in the shared tracker. Further tests cover teardown after a
 * driver failure, the flow handles of the library, and the rule for which address pairs count.
 */
#include "Core.ProcessTrack.Collector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "TestNetNs.h"
#include "TestProcess.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

// A listening socket on a fixed address whose accepted connections are read to the end by threads.
class TSink final {
public:
  TSink(int family, const char* address, int type) : FType(type) {
    FSocket = socket(family, type, 0);
    // Zeroed, so the port stays 0 and bind picks a free one; getsockname below then reads which
    // port that was.
    sockaddr_storage local{};
    socklen_t size = 0;
    if (family == AF_INET) {
      auto& in = reinterpret_cast<sockaddr_in&>(local);
      in.sin_family = AF_INET;
      inet_pton(AF_INET, address, &in.sin_addr);
      size = sizeof in;
    } else {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(local);
      in6.sin6_family = AF_INET6;
      inet_pton(AF_INET6, address, &in6.sin6_addr);
      size = sizeof in6;
    }
    EXPECT_EQ(bind(FSocket, reinterpret_cast<sockaddr*>(&local), size), 0) << std::strerror(errno);
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&local), &size);
    FPort = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(local).sin_port
                                    : reinterpret_cast<sockaddr_in6&>(local).sin6_port);
    if (type == SOCK_STREAM) {
      EXPECT_EQ(listen(FSocket, 8), 0);
    }
    // Started last, because Run uses the socket at once and needs it bound and, for TCP,
    // listening.
    FThread = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
  // The order matters: shutdown wakes a thread blocked in accept or recv, which a stop request
  // alone can't do, and the join comes before close so that the thread can't use a descriptor
  // number that was already given away.
  ~TSink() {
    FThread.request_stop();
    shutdown(FSocket, SHUT_RDWR);
    FThread.join();
    close(FSocket);
  }
  [[nodiscard]] uint16_t Port() const { return FPort; }
  [[nodiscard]] uint64_t Received() const { return FReceived.load(); }

private:
  // Adds up bytes until the peer closes or recv fails. Several reader threads may run this at
  // once, hence the atomic counter.
  void Drain(int fd) {
    char buffer[65536];
    ssize_t size;
    while ((size = recv(fd, buffer, sizeof buffer, 0)) > 0) FReceived += static_cast<uint64_t>(size);
  }
  void Run(std::stop_token stop) {
    // UDP has no connections to accept, so the one socket is read directly on this thread.
    if (FType == SOCK_DGRAM) return Drain(FSocket);
    // Leaving Run joins these readers, and a reader ends only when its connection does. Clients in
    // this process must therefore close their sockets before the sink is destroyed, or its
    // destructor waits for them.
    std::vector<std::jthread> readers;
    while (!stop.stop_requested()) {
      const int fd = accept(FSocket, nullptr, nullptr);
      if (fd < 0) break;
      readers.emplace_back([this, fd] {
        Drain(fd);
        close(fd);
      });
    }
  }

  int FSocket = -1;
  int FType;
  uint16_t FPort = 0;
  std::atomic<uint64_t> FReceived{0};
  std::jthread FThread;
};

// A TCP connection from this process to 198.18.0.1:port; -1 when it fails.
int ConnectTo(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  inet_pton(AF_INET, "198.18.0.1", &target.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) return fd;
  close(fd);
  return -1;
}

struct TBooked {
  int64_t In = 0;
  int64_t Out = 0;
};

// The pending amounts of the processes whose path ends with name.
TBooked BookedTo(const std::string& name) {
  TBooked booked;
  // Held for the whole walk, so that the items can't change or vanish between reading and adding.
  const TProcessTrackLock lock(ProcessTracker());
  for (const auto& [pid, process] : lock.Dict()) {
    // The slash makes the whole file name match, so sender-one doesn't also pick up a file called
    // other-sender-one.
    if (!process->Path.ends_with("/" + name)) continue;
    int64_t in = 0;
    int64_t out = 0;
    process->GetPendingTraffic(in, out);
    booked.In += in;
    booked.Out += out;
  }
  return booked;
}

// Polls the collector once a second, as the applications device does, until the children ended and
// two more polls ran.
void PollUntilDone(TPlatformProcessCollector& collector, std::vector<TChildProcess*> children) {
  // Counts the polls that found no child running. If the children end before the fourth poll,
  // polls 4, 5 and 6 raise it to 3 and the loop stops; the extra polls let late bytes be booked.
  // The limit of 20 rounds keeps a hung child from blocking the test.
  int after = 0;
  for (int second = 0; second < 20 && after < 3; ++second) {
    std::this_thread::sleep_for(1s);
    collector.Update();
    bool running = false;
    for (TChildProcess* child : children)
      if (!child->Wait(0ms)) running = true;
    if (!running) ++after;
  }
  // A child that is still running has no exit code and fails here, as does one that could not send
  // everything.
  for (TChildProcess* child : children) EXPECT_EQ(child->Wait(1s), 0);
}

class TCollectorPeerTest : public TBrimletTest {
protected:
  TCollectorPeerTest() {
    // The loopback device of a new namespace starts down, and nothing can connect through it until
    // it is up.
    FNs.Ip({"link", "set", "lo", "up"});
    FNs.Ip({"addr", "add", "198.18.0.1/32", "dev", "lo"});
    // With nodad the address is usable at once; otherwise a bind could fail while the kernel still
    // looks for duplicates.
    FNs.Ip({"-6", "addr", "add", "2001:db8::1/128", "dev", "lo", "nodad"});
    FNs.Ip({"-6", "addr", "add", "2001:db8:1::1/128", "dev", "lo", "nodad"});  // another /64: counted
    EXPECT_TRUE(LoadNetFilterLibrary(BRIMLET_NETFILTER_LIBRARY));
    // Same program under two names: BookedTo tells processes apart by the end of their path, so
    // one shared name would merge their amounts.
    for (const char* name : {"sender-one", "sender-two"}) {
      std::filesystem::copy_file(BRIMLET_NET_TRANSFER, TempPath() / name);
      std::filesystem::permissions(TempPath() / name, std::filesystem::perms::owner_all);
    }
    // The tracker is shared by the whole process, so amounts left by an earlier test would be
    // added to this one's.
    ProcessTracker().Clear();
  }
  ~TCollectorPeerTest() override { ProcessTracker().Clear(); }

  std::string Program(const char* name) const { return (TempPath() / name).string(); }

  TNetNs FNs;
};

TEST_F(TCollectorPeerTest, TcpTransfersAreBookedToTheirProcesses) {
  ASSERT_TRUE(TPlatformProcessCollector::IsAvailable());
  // A socket belongs to the namespace its thread is in when it is created, so this has to come
  // before the sinks and the collector.
  const TEnterNetNs inside(FNs);
  TSink sink4(AF_INET, "198.18.0.1", SOCK_STREAM);
  TSink sink6(AF_INET6, "2001:db8::1", SOCK_STREAM);

  // A connection of this process that moved 1 MB before the collector started.
  const int early = ConnectTo(sink4.Port());
  ASSERT_GE(early, 0);
  const std::vector<char> block(100'000, 'e');
  for (int i = 0; i < 10; ++i) ASSERT_EQ(send(early, block.data(), block.size(), 0), ssize_t(block.size()));
  while (sink4.Received() < 1'000'000) std::this_thread::sleep_for(10ms);

  TPlatformProcessCollector collector;
  std::this_thread::sleep_for(1500ms);  // the library's first poll takes the early socket's totals as its base
  collector.Update();
  // These 100,000 bytes are the only ones this process sends that should be booked as its Out.
  ASSERT_EQ(send(early, block.data(), block.size(), 0), ssize_t(block.size()));
  // A socket whose traffic the program books itself is left out.
  const int own = ConnectTo(sink4.Port());
  ASSERT_GE(own, 0);
  // Must precede the sends below, whose 500,000 bytes would otherwise raise this process's Out to
  // 600,000.
  EXPECT_TRUE(ExcludeFromProcessTracking(own));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(send(own, block.data(), block.size(), 0), ssize_t(block.size()));

  // One long-lived IPv4 connection, one short IPv6 connection whose last half moves just before it closes.
  TChildProcess one({Program("sender-one"), "tcp", "198.18.0.1", std::to_string(sink4.Port()), "3000000", "1500", "2500"});
  // The source address lies in another /64 than the sink. Without it the kernel could choose the
  // sink's own address, and traffic within one /64 isn't counted.
  TChildProcess two({Program("sender-two"), "tcp", "2001:db8::1", std::to_string(sink6.Port()), "2000000", "1200", "0",
                    "2001:db8:1::1"});
  PollUntilDone(collector, {&one, &two});

  const TBooked first = BookedTo("sender-one");
  const TBooked second = BookedTo("sender-two");
  // The tolerance is one percent, here and in the checks of Out and In that follow.
  EXPECT_NEAR(static_cast<double>(first.Out), 3'000'000, 30'000);
  EXPECT_NEAR(static_cast<double>(second.Out), 2'000'000, 20'000);
  // The sinks only read, so next to nothing should come back to the sender.
  EXPECT_LT(first.In, 1000);
  const TBooked self = BookedTo(std::filesystem::read_symlink("/proc/self/exe").filename().string());
  EXPECT_NEAR(static_cast<double>(self.Out), 100'000, 1'000);  // not the megabyte from before the start
  // 3,000,000 from sender-one, 2,000,000 from sender-two, 100,000 from the early socket and
  // 500,000 from the left-out one. Exclusion covers just the socket it was called on, not the
  // accepted end.
  EXPECT_NEAR(static_cast<double>(self.In), 5'600'000, 56'000);  // the sinks, the left-out socket's far end too
  close(early);
  close(own);
}

TEST_F(TCollectorPeerTest, UdpTransferIsBookedAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "UDP bytes are counted only with CAP_NET_RAW";
  const TEnterNetNs inside(FNs);
  TSink sink(AF_INET, "198.18.0.1", SOCK_DGRAM);
  TPlatformProcessCollector collector;
  std::this_thread::sleep_for(1200ms);
  TChildProcess one({Program("sender-one"), "udp", "198.18.0.1", std::to_string(sink.Port()), "1000000", "1500", "1500"});
  PollUntilDone(collector, {&one});
  // The helper sends 1,000 datagrams of 1,000 bytes with short pauses. An exact total shows that
  // none was dropped, so a shortfall in the booked amounts would come from the counting.
  EXPECT_EQ(sink.Received(), 1'000'000u);
  EXPECT_NEAR(static_cast<double>(BookedTo("sender-one").Out), 1'000'000, 10'000);
  const TBooked self = BookedTo(std::filesystem::read_symlink("/proc/self/exe").filename().string());
  EXPECT_NEAR(static_cast<double>(self.In), 1'000'000, 10'000);
}

TEST_F(TCollectorPeerTest, AFailingDestructionStillClearsTheTrackerAndFreesTheDriver) {
  // Held by pointer so that the test can destroy it at a chosen moment and look at what is left.
  auto collector = std::make_unique<TPlatformProcessCollector>();
  {
    const TProcessTrackLock lock(ProcessTracker());
    // Gives the destructor something to clear; with an empty tracker the later check would prove
    // nothing.
    lock.Dict()[1] = std::make_unique<TProcessItem>();
  }
  NetFilterApi().nf_free();  // the driver is gone: removing the rule fails
  testing::internal::CaptureStderr();
  collector.reset();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Driver error: -5"), std::string::npos);
  EXPECT_TRUE(ProcessTracker().Lock().empty());
  // Lock returned the dictionary with the lock still held, so it has to be released by hand.
  ProcessTracker().Unlock();
  TPlatformProcessCollector again;  // attaches anew
}

TEST_F(TCollectorPeerTest, DeletedFlowsAreGoneAndTheirHandlesComeBackEmpty) {
  const TEnterNetNs inside(FNs);
  TSink sink(AF_INET, "198.18.0.1", SOCK_STREAM);
  TPlatformProcessCollector collector;
  const TNetFilterApi& api = NetFilterApi();
  TNfFlowCtlData limits{};
  TNfFlowCtlHandle first = 0;
  TNfFlowCtlHandle second = 0;
  ASSERT_EQ(api.nf_addFlowCtl(&limits, &first), kNfStatusSuccess);
  ASSERT_EQ(api.nf_addFlowCtl(&limits, &second), kNfStatusSuccess);
  // Zero stands for no flow, as the lookups below confirm, so a new handle must differ from it.
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);

  // The first flow counts a connection that moves 100 kB after the library's first poll.
  std::this_thread::sleep_for(1500ms);
  const int fd = ConnectTo(sink.Port());
  ASSERT_GE(fd, 0);
  uint64_t cookie = 0;
  socklen_t size = sizeof cookie;
  // The socket cookie is the kernel's own ID for this socket, and the library takes it as the
  // connection's ID.
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_COOKIE, &cookie, &size), 0);
  const std::vector<char> block(100'000, 'f');
  ASSERT_EQ(send(fd, block.data(), block.size(), 0), ssize_t(block.size()));
  while (sink.Received() < block.size()) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(1200ms);  // a poll saw it
  // The flow is attached only after the bytes have moved, yet the statistics below include them: a
  // flow also takes in what was already counted for its connection.
  ASSERT_EQ(api.nf_setTCPFlowCtl(cookie, first), kNfStatusSuccess);
  TNfFlowCtlStat stat{};
  ASSERT_EQ(api.nf_getFlowCtlStat(first, &stat), kNfStatusSuccess);
  EXPECT_NEAR(static_cast<double>(stat.OutBytes), 100'000, 1);  // the acknowledged SYN counts as one

  EXPECT_EQ(api.nf_deleteFlowCtl(first), kNfStatusSuccess);
  // A deleted handle, zero and a number that was not handed out must all behave alike, for reading
  // and for deleting.
  for (const TNfFlowCtlHandle gone : {first, TNfFlowCtlHandle{0}, second + 100}) {
    EXPECT_EQ(api.nf_getFlowCtlStat(gone, &stat), kNfStatusNotFound) << gone;
    EXPECT_EQ(api.nf_deleteFlowCtl(gone), kNfStatusNotFound) << gone;
  }
  // A new flow starts empty, and the connection no longer counts to any flow.
  TNfFlowCtlHandle again = 0;
  ASSERT_EQ(api.nf_addFlowCtl(&limits, &again), kNfStatusSuccess);
  // Another 100,000 bytes on the connection whose flow was deleted. If a link to that flow had
  // survived and led to the new one, they would appear in its totals.
  ASSERT_EQ(send(fd, block.data(), block.size(), 0), ssize_t(block.size()));
  std::this_thread::sleep_for(1200ms);
  ASSERT_EQ(api.nf_getFlowCtlStat(again, &stat), kNfStatusSuccess);
  EXPECT_EQ(stat.InBytes + stat.OutBytes, 0u);
  close(fd);
  api.nf_deleteFlowCtl(second);
  api.nf_deleteFlowCtl(again);
}

TEST(TCollectorFilterTest, CountedConnections) {
  TCustomRanges none;
  TCustomRanges tens;
  tens.Parse("10.0.0.0/8", false);
  struct TCase {
    const char* Local;
    const char* Remote;
    const TCustomRanges& Ranges;
    bool Counted;
  };
  for (const TCase& c : {TCase{"192.168.1.2", "192.168.1.10", none, false}, TCase{"192.168.1.2", "198.51.100.7", none, true},
                         TCase{"10.1.1.1", "10.2.2.2", tens, false}, TCase{"10.1.1.1", "198.51.100.7", tens, true},
                         TCase{"10.1.1.1", "192.168.1.1", tens, true}, TCase{"2001:db8::1", "2001:db8::2", none, false},
                         TCase{"2001:db8::1", "2001:db8:0:1::2", none, true}}) {
    TIPAddr local;
    TIPAddr remote;
    ASSERT_TRUE(StrToIPAddr(c.Local, local) && StrToIPAddr(c.Remote, remote));
    EXPECT_EQ(IsCountedConnection(local, remote, c.Ranges), c.Counted) << c.Local << " " << c.Remote;
  }
  sockaddr_storage mapped{};
  auto& in6 = reinterpret_cast<sockaddr_in6&>(mapped);
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(443);
  // An IPv4 peer on an IPv6 socket appears in this mapped form. It has to become plain IPv4, or
  // the IPv4 rules and ranges wouldn't match it.
  inet_pton(AF_INET6, "::ffff:192.168.1.2", &in6.sin6_addr);
  TIPAddr addr;
  uint16_t port = 0;
  ASSERT_TRUE(SockAddrToIP(mapped, addr, port));
  EXPECT_EQ(IPAddrToStr(addr), "192.168.1.2");
  // SockAddrToIP leaves the port in network byte order, so the caller converts it.
  EXPECT_EQ(ntohs(port), 443);
}

}  // namespace
