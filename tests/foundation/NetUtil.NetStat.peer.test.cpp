/*
 * Opens a known set of sockets inside a network namespace and checks that the connection table
 * lists them with the right endpoints, state and owning process. The helpers bind to port 0, so
 * the kernel picks free ports and BoundPort reads them back to build the expected rows. The
 * namespace keeps other sockets of the machine out, which makes the exact row count at the end
 * meaningful.
 */
#include "NetUtil.NetStat.h"

#include <filesystem>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestNetNs.h"

namespace {

// Owns one descriptor and closes it at scope end. Copying is disabled because two owners would
// close the same number twice; a negative value from a failed call is left alone.
class TFd final {
public:
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  [[nodiscard]] int Get() const { return FFd; }

private:
  int FFd;
};

sockaddr_in V4(const char* text, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, text, &addr.sin_addr);
  return addr;
}

// Also serves the IPv6 socket: the port lies at the same offset in sockaddr_in and sockaddr_in6,
// and the storage is large enough for both.
uint16_t BoundPort(int fd) {
  sockaddr_storage addr{};
  socklen_t size = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  return ntohs(reinterpret_cast<sockaddr_in&>(addr).sin_port);
}

// The caller owns the returned descriptor. The checks are EXPECT because ASSERT needs a function
// returning void.
int Listen(const char* address) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = V4(address, 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(listen(fd, 4), 0);
  return fd;
}

int Connect(const char* address, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Bound first: the kernel would pick 127.0.0.1 as the source for any loopback destination.
  const sockaddr_in source = V4(address, 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source), 0);
  const sockaddr_in addr = V4(address, port);
  EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

const TNetStatItem* FindRow(const TNetStat& table, uint8_t protocol, const std::string& local,
                            const std::string& remote) {
  for (const auto& item : table.Items())
    if (item.Protocol == protocol && item.GetLocalEndpoint() == local && item.GetRemoteEndpoint() == remote)
      return &item;
  return nullptr;
}

TEST(TNetStatPeerTest, ListsThisProcessSocketsWithOwnerAndState) {
  const TVethPair pair;
  RunInNetNs(pair.A().Ns, [&] {
    const TFd listener(Listen("0.0.0.0"));
    const uint16_t port = BoundPort(listener.Get());
    // Must not show up in the table; the count at the end proves it.
    const TFd hidden(Listen("127.0.0.1"));
    // Connecting and accepting on one thread works because the kernel completes the handshake from
    // the listen backlog. Accepting before the next connect keeps each accepted socket paired with
    // its own client.
    const TFd client(Connect("127.0.0.2", port));
    const TFd server(accept(listener.Get(), nullptr, nullptr));
    const TFd closing(Connect(pair.A().IPv4.c_str(), port));
    const TFd closed(accept(listener.Get(), nullptr, nullptr));
    // Closes only the sending half. Once the FIN is acknowledged this end waits in FIN_WAIT2, and
    // the peer, which never closes its side, stays in CLOSE_WAIT.
    shutdown(closing.Get(), SHUT_WR);
    const TFd udp(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Left zeroed otherwise, which means the address [::] and a port picked by the kernel.
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    ASSERT_EQ(bind(udp.Get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    usleep(50'000);  // let the FIN arrive

    const auto table = CreateNetStat();
    table->Refresh();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string p = std::to_string(port);
    const std::string clientPort = std::to_string(BoundPort(client.Get()));
    const std::string closingPort = std::to_string(BoundPort(closing.Get()));
    const std::string v4 = pair.A().IPv4;
    struct TCase {
      uint8_t Protocol;
      std::string Local, Remote;
      uint8_t State;
    };
    // Both ends of each connection belong to this process, so a connection gives two rows with
    // local and remote swapped.
    const TCase cases[] = {
        {kProtocolTCP, "0.0.0.0:" + p, "0.0.0.0:0", tsListening},
        {kProtocolTCP, "127.0.0.2:" + clientPort, "127.0.0.2:" + p, tsEstablished},
        {kProtocolTCP, "127.0.0.2:" + p, "127.0.0.2:" + clientPort, tsEstablished},
        {kProtocolTCP, v4 + ":" + closingPort, v4 + ":" + p, tsFinWait2},
        {kProtocolTCP, v4 + ":" + p, v4 + ":" + closingPort, tsCloseWait},
        {kProtocolUDP, "[::]:" + std::to_string(BoundPort(udp.Get())), "*:*", tsNone},
    };
    for (const auto& row : cases) {
      SCOPED_TRACE(row.Local + " " + row.Remote);
      const TNetStatItem* item = FindRow(*table, row.Protocol, row.Local, row.Remote);
      // Ends the check here, as the lines below read through the pointer.
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->State, row.State);
      EXPECT_EQ(item->PID, static_cast<uint32_t>(getpid()));
      EXPECT_EQ(item->ProcessPath, self);
      EXPECT_EQ(item->ProcessName, std::filesystem::path(self).filename().string());
    }
    EXPECT_EQ(table->Count(), std::size(cases));  // nothing on 127.0.0.1
  });
}

}  // namespace
