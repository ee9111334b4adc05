#include "NetUtil.NetStat.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestNetNs.h"

namespace {

// Descriptors closed when the test body ends, also on a failed assertion.
struct TFds {
  std::vector<int> Open;
  ~TFds() {
    for (const int fd : Open) close(fd);
  }
  int operator()(int fd) { return Open.emplace_back(fd); }
};

sockaddr_in V4(const char* text, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, text, &addr.sin_addr);
  return addr;
}

uint16_t BoundPort(int fd) {
  sockaddr_storage addr{};
  socklen_t size = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  return ntohs(reinterpret_cast<sockaddr_in&>(addr).sin_port);
}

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

// The owner of the TCP listener on 0.0.0.0:port after a refresh; ~0 when it is not listed.
uint32_t ListenerOwner(TNetStat& table, uint16_t port) {
  table.Refresh();
  const TNetStatItem* item = FindRow(table, kProtocolTCP, "0.0.0.0:" + std::to_string(port), "0.0.0.0:0");
  return item ? item->PID : ~0u;
}

// One byte, with a descriptor to hand over (fd >= 0) or room to receive one.
struct TFdMessage {
  char Byte = 0;
  iovec Data{&Byte, 1};
  alignas(cmsghdr) char Control[CMSG_SPACE(sizeof(int))]{};
  msghdr Header{};

  explicit TFdMessage(int fd = -1) {
    Header.msg_iov = &Data;
    Header.msg_iovlen = 1;
    Header.msg_control = Control;
    Header.msg_controllen = sizeof Control;
    if (fd < 0) return;
    cmsghdr* rights = CMSG_FIRSTHDR(&Header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
  }
  TFdMessage(const TFdMessage&) = delete;  // it points into itself
  TFdMessage& operator=(const TFdMessage&) = delete;
};

TEST(TNetStatPeerTest, ListsThisProcessSocketsWithOwnerAndState) {
  const TVethPair pair;
  RunInNetNs(pair.A().Ns, [&] {
    TFds fds;
    const int listener = fds(Listen("0.0.0.0"));
    const uint16_t port = BoundPort(listener);
    fds(Listen("127.0.0.1"));
    const int client = fds(Connect("127.0.0.2", port));
    fds(accept(listener, nullptr, nullptr));
    const int closing = fds(Connect(pair.A().IPv4.c_str(), port));
    fds(accept(listener, nullptr, nullptr));
    shutdown(closing, SHUT_WR);
    const int udp = fds(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    usleep(50'000);  // let the FIN arrive

    const auto table = CreateNetStat();
    table->Refresh();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string p = std::to_string(port);
    const std::string clientPort = std::to_string(BoundPort(client));
    const std::string closingPort = std::to_string(BoundPort(closing));
    const std::string v4 = pair.A().IPv4;
    struct TCase {
      uint8_t Protocol;
      std::string Local, Remote;
      uint8_t State;
    };
    const TCase cases[] = {
        {kProtocolTCP, "0.0.0.0:" + p, "0.0.0.0:0", tsListening},
        {kProtocolTCP, "127.0.0.2:" + clientPort, "127.0.0.2:" + p, tsEstablished},
        {kProtocolTCP, "127.0.0.2:" + p, "127.0.0.2:" + clientPort, tsEstablished},
        {kProtocolTCP, v4 + ":" + closingPort, v4 + ":" + p, tsFinWait2},
        {kProtocolTCP, v4 + ":" + p, v4 + ":" + closingPort, tsCloseWait},
        {kProtocolUDP, "[::]:" + std::to_string(BoundPort(udp)), "*:*", tsNone},
    };
    for (const auto& row : cases) {
      SCOPED_TRACE(row.Local + " " + row.Remote);
      const TNetStatItem* item = FindRow(*table, row.Protocol, row.Local, row.Remote);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->State, row.State);
      EXPECT_EQ(item->PID, static_cast<uint32_t>(getpid()));
      EXPECT_EQ(item->ProcessPath, self);
      EXPECT_EQ(item->ProcessName, std::filesystem::path(self).filename().string());
    }
    EXPECT_EQ(table->Count(), std::size(cases));  // nothing on 127.0.0.1
  });
}

TEST(TNetStatPeerTest, SocketsOfAnotherUsersProcessHaveNoOwner) {
  const TNetNs ns;
  ns.Ip({"link", "set", "lo", "up"});
  RunInNetNs(ns, [&] {
    TFds fds;
    const int rootListener = fds(Listen("0.0.0.0"));
    const uint16_t rootPort = BoundPort(rootListener);
    int results[2];
    ASSERT_EQ(pipe(results), 0);
    fds(results[0]);
    fds(results[1]);
    const pid_t child = fork();
    if (child == 0) {
      // As nobody, with its own listener; reports the owners it sees of both listeners.
      close(rootListener);  // inherited; the listener must stay root's alone
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      prctl(PR_SET_DUMPABLE, 1);  // changing the user made our own /proc entries unreadable
      const int own = socket(AF_INET, SOCK_STREAM, 0);
      const sockaddr_in addr = V4("0.0.0.0", 0);
      if (bind(own, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(own, 1) != 0) _exit(3);
      const auto table = CreateNetStat();
      table->Refresh();
      uint32_t owners[2]{~0u, ~0u};
      for (const auto& item : table->Items()) {
        if (item.LocalPort == rootPort) owners[0] = item.PID;
        if (item.LocalPort == BoundPort(own)) owners[1] = item.PID;
      }
      _exit(write(results[1], owners, sizeof owners) == sizeof owners ? 0 : 4);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    uint32_t owners[2];
    ASSERT_EQ(read(results[0], owners, sizeof owners), ssize_t{sizeof owners});
    EXPECT_EQ(owners[0], 0u);  // root's listener
    EXPECT_EQ(owners[1], static_cast<uint32_t>(child));
  });
}

}  // namespace

TEST(TNetStatPeerTest, ASocketHandedToAnotherProcessIsFoundThereOnTheNextRefresh) {
  const TNetNs ns;
  ns.Ip({"link", "set", "lo", "up"});
  RunInNetNs(ns, [&] {
    const int listener = Listen("0.0.0.0");
    const uint16_t port = BoundPort(listener);
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    const pid_t child = fork();
    if (child == 0) {
      // Holds the inherited listener under another descriptor number until the pipe closes.
      close(gate[1]);
      const int moved = dup(listener);
      close(listener);
      char byte;
      (void)!read(gate[0], &byte, 1);
      close(moved);
      _exit(0);
    }
    close(gate[0]);
    const auto table = CreateNetStat();
    const auto owner = [&] { return ListenerOwner(*table, port); };
    const uint32_t first = owner();
    EXPECT_TRUE(first == static_cast<uint32_t>(getpid()) || first == static_cast<uint32_t>(child)) << first;
    close(listener);
    usleep(20'000);
    EXPECT_EQ(owner(), static_cast<uint32_t>(child));  // not a stale owner from the last refresh
    EXPECT_EQ(owner(), static_cast<uint32_t>(child));
    close(gate[1]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(owner(), ~0u);  // closed everywhere
  });
}

// The giver closes the socket and opens another descriptor, so its descriptor count stays the same.
TEST(TNetStatPeerTest, AHandedOverSocketMovesWhileTheGiversDescriptorCountStays) {
  const TNetNs ns;
  ns.Ip({"link", "set", "lo", "up"});
  RunInNetNs(ns, [&] {
    int channel[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, channel), 0);
    const pid_t child = fork();
    if (child == 0) {
      // A socket of its own, so it is a known owner, then the one handed over; held until the channel closes.
      close(channel[0]);
      const int own = socket(AF_INET, SOCK_DGRAM, 0);
      const sockaddr_in any = V4("0.0.0.0", 0);
      if (bind(own, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) _exit(2);
      char byte = 0;
      TFdMessage message;
      if (write(channel[1], &byte, 1) != 1 || recvmsg(channel[1], &message.Header, 0) != 1) _exit(3);
      (void)!write(channel[1], &byte, 1);
      (void)!read(channel[1], &byte, 1);
      _exit(0);
    }
    close(channel[1]);
    char byte = 0;
    ASSERT_EQ(read(channel[0], &byte, 1), 1);  // its own socket is open
    int listener = Listen("0.0.0.0");
    const uint16_t port = BoundPort(listener);
    const auto table = CreateNetStat();
    EXPECT_EQ(ListenerOwner(*table, port), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(ListenerOwner(*table, port), static_cast<uint32_t>(getpid()));  // our count settles without the search's
    TFdMessage message(listener);
    ASSERT_EQ(sendmsg(channel[0], &message.Header, 0), 1);
    ASSERT_EQ(read(channel[0], &byte, 1), 1);  // received
    close(listener);
    listener = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(ListenerOwner(*table, port), static_cast<uint32_t>(child));
    close(listener);
    close(channel[0]);
    waitpid(child, nullptr, 0);
  });
}

// A process that got the socket at its start is not read while the socket has an owner; once the
// owner lets go without its descriptor count changing, the regular check finds the other.
TEST(TNetStatPeerTest, AnInheritedSocketMovesToTheHeirWithinTheRegularCheck) {
  const TNetNs ns;
  ns.Ip({"link", "set", "lo", "up"});
  RunInNetNs(ns, [&] {
    int listener = Listen("0.0.0.0");
    const uint16_t port = BoundPort(listener);
    const auto table = CreateNetStat();
    EXPECT_EQ(ListenerOwner(*table, port), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(ListenerOwner(*table, port), static_cast<uint32_t>(getpid()));  // our count settles without the search's
    const pid_t child = fork();
    if (child == 0)
      for (;;) pause();
    close(listener);
    listener = open("/dev/null", O_RDONLY | O_CLOEXEC);
    uint32_t found = 0;
    for (int refresh = 0; refresh < 31 && found != static_cast<uint32_t>(child); ++refresh) found = ListenerOwner(*table, port);
    EXPECT_EQ(found, static_cast<uint32_t>(child));
    close(listener);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  });
}
