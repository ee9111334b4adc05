/*
 * Lets instances exchange their usage over a veth pair, first two real ones and then a real one
 * facing scripted peers. An instance announces itself by UDP; a receiver connects back to the
 * sender by TCP, sends the day from which it wants data and gets a row count followed by the rows.
 * The helpers write usage for the sending side, read what the receiving side stored and play the
 * part of a peer. Each instance is enabled inside its own namespace, because its sockets belong to
 * the namespace they are opened in.
 */
#include "Core.PeerSync.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Core.DB.h"
#include "TestNetNs.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using TPeerUsage = std::tuple<std::string, TDateTime, int, int64_t, int64_t>;

class TPeerSyncPeerTest : public TBrimletTest {
protected:
  const TDateTime FDay1 = EncodeDate(2026, 12, 1);
  // Days are numbers, so adding 1 gives the next date.
  const TDateTime FDay2 = FDay1 + 1;
};

void AddUsage(TBrimletDB& db, const std::string& user, TDateTime day, int hour, int64_t in, int64_t out) {
  TSQLiteLock lock(db);
  // Repeated calls reuse the one adapter row, which is why the subquery below can select its ID
  // without a condition.
  db.Exec("INSERT OR IGNORE INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('eth0', 0, 'Wired', 1)");
  TSQLiteStatement user_(db, "INSERT OR IGNORE INTO USER (NAME) VALUES (:NAME)");
  db.BindTextByName("NAME", user);
  db.ExecPrepared();
  // Binding and executing go through db and not through the statement object, so this one is
  // closed before the next is prepared.
  user_.Close();
  TSQLiteStatement statement(db,
                             "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES ((SELECT ID "
                             "FROM ADAPTER), (SELECT ID FROM USER WHERE NAME = :USER), :DAY, :HOUR, :IN, :OUT) "
                             "ON CONFLICT (ADAPTER_ID, USER_ID, DAY, HOUR) DO UPDATE SET DATA_IN = DATA_IN + "
                             "excluded.DATA_IN, DATA_OUT = DATA_OUT + excluded.DATA_OUT");
  db.BindTextByName("USER", user);
  db.BindDateByName("DAY", day);
  db.BindIntByName("HOUR", hour);
  db.BindInt64ByName("IN", in);
  db.BindInt64ByName("OUT", out);
  // A second call for the same user, day and hour adds to the row: 7 bytes in and then 100 give
  // 107.
  db.ExecPrepared();
  statement.Close();
}

std::vector<TPeerUsage> PeerUsage(TBrimletDB& db) {
  std::vector<TPeerUsage> rows;
  TSQLiteLock lock(db);
  TSQLiteStatement statement(db,
                             "SELECT NAME, DAY, HOUR, DATA_IN, DATA_OUT FROM PEER_USAGE JOIN PEER ON PEER_ID = ID "
                             "ORDER BY NAME, DAY, HOUR");
  while (db.Step()) rows.emplace_back(db.GetText(0), db.GetDate(1), db.GetInt(2), db.GetInt64(3), db.GetInt64(4));
  // Closed while the lock is still held, as the connection is shared with the synchronisation's
  // threads.
  statement.Close();
  return rows;
}

int64_t PeerCount(TBrimletDB& db) {
  TSQLiteLock lock(db);
  TSQLiteStatement statement(db, "SELECT COUNT(*) FROM PEER");
  EXPECT_TRUE(db.Step());
  const int64_t n = db.GetInt64(0);
  statement.Close();
  return n;
}

template <typename F>
bool WaitUntil(F done, std::chrono::milliseconds limit = 10s) {
  for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline, so a condition met during the final sleep still counts.
  return done();
}

sockaddr_in Address(const std::string& ipv4, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr);
  return address;
}

int BoundSocket(int type, const std::string& ipv4, uint16_t port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const timeval timeout{5, 0};  // a fault fails the test instead of hanging it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // A port of 0 leaves the choice to the system, which is enough for a socket that only connects.
  const sockaddr_in address = Address(ipv4, port);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  return fd;
}

// A fake instance at ipv4:port: announces itself under name until the victim connects, then
// answers with reply. Returns the connection (still open) or -1 when nobody came.
int AnnounceAndServe(const std::string& ipv4, uint16_t port, const std::string& victim, const std::string& name,
                     const std::vector<uint8_t>& reply, std::chrono::milliseconds limit = 10s) {
  // Both sockets use the same address and port because the announcement names no port: the
  // receiver connects back to where the datagram came from.
  const int udp = BoundSocket(SOCK_DGRAM, ipv4, port);
  const int tcp = BoundSocket(SOCK_STREAM, ipv4, port);
  ::listen(tcp, 4);
  TPeerAnnouncement announcement;
  announcement.InstanceID.fill(0xEE);
  announcement.NewestDay = 50000;
  announcement.Name = name;
  const auto datagram = EncodePeerAnnouncement(announcement);
  const sockaddr_in to = Address(victim, kPeerPort);
  int connection = -1;
  for (const auto end = std::chrono::steady_clock::now() + limit; connection < 0 && std::chrono::steady_clock::now() < end;) {
    ::sendto(udp, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    pollfd wait{tcp, POLLIN, 0};
    // Waits up to 300 ms for a connection and then announces again, so a lost or early datagram
    // only costs one round.
    if (::poll(&wait, 1, 300) == 1) connection = ::accept(tcp, nullptr, nullptr);
  }
  ::close(udp);
  ::close(tcp);
  if (connection < 0) return -1;
  uint8_t since[8];
  // The request is a single eight-byte day and has to be read in full before the answer goes out.
  EXPECT_EQ(::recv(connection, since, sizeof since, MSG_WAITALL), 8);
  // With an empty reply nothing is sent, and the caller holds a connection on which the other side
  // keeps waiting.
  if (!reply.empty()) {
    EXPECT_EQ(::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL), ssize_t(reply.size()));
  }
  return connection;
}

std::vector<uint8_t> Reply(uint32_t count, const std::vector<TPeerRow>& rows) {
  std::vector<uint8_t> bytes(4 + rows.size() * kPeerRowSize);
  // The count is passed separately from the rows so that it can contradict them: Reply(3, {good})
  // announces three rows and carries one.
  std::memcpy(bytes.data(), &count, 4);
  for (size_t i = 0; i < rows.size(); ++i) EncodePeerRow(rows[i], bytes.data() + 4 + i * kPeerRowSize);
  return bytes;
}

TEST_F(TPeerSyncPeerTest, UsageOfOneInstanceAppearsInTheOtherAndItsNewestDayIsReplaced) {
  const TVethPair pair;
  TBrimletDB dbA((TempPath() / "a.db3").string());
  TBrimletDB dbB((TempPath() / "b.db3").string());
  AddUsage(dbA, "ann", FDay1, 5, 100, 10);
  AddUsage(dbA, "bob", FDay1, 5, 50, 5);  // summed over users
  AddUsage(dbA, "ann", FDay2, 23, 7, 3);
  TPeerSync syncA(dbA, {kPeerPort, "alpha"});
  TPeerSync syncB(dbB, {kPeerPort, "beta"});
  // B goes first so that it is already listening when A makes its announcement.
  RunInNetNs(pair.B().Ns, [&] { syncB.SetEnabled(true); });
  RunInNetNs(pair.A().Ns, [&] { syncA.SetEnabled(true); });  // announces at once

  ASSERT_TRUE(WaitUntil([&] { return PeerUsage(dbB).size() == 2; }));
  // Ann's 100 and Bob's 50 arrive as one row of 150 in, and 10 and 5 as 15 out: users are not told
  // apart between instances.
  EXPECT_EQ(PeerUsage(dbB), (std::vector<TPeerUsage>{{"alpha", FDay1, 5, 150, 15}, {"alpha", FDay2, 23, 7, 3}}));

  // Only the newest stored day and later are fetched again: day 1's growth stays unseen.
  AddUsage(dbA, "ann", FDay2, 23, 100, 100);
  AddUsage(dbA, "ann", FDay1, 6, 9, 9);
  RunInNetNs(pair.A().Ns, [&] {
    // Switching off and on brings a new announcement at once, so the test need not wait for the
    // next regular one.
    syncA.SetEnabled(false);
    syncA.SetEnabled(true);
  });
  // The fetched total of 107 replaces the stored 7; adding it instead would give 114.
  ASSERT_TRUE(WaitUntil([&] { return std::get<3>(PeerUsage(dbB).back()) == 107; }));
  EXPECT_EQ(PeerUsage(dbB), (std::vector<TPeerUsage>{{"alpha", FDay1, 5, 150, 15}, {"alpha", FDay2, 23, 107, 103}}));

  // An instance with no usage answers with nothing, and nothing at all is stored for it.
  RunInNetNs(pair.B().Ns, [&] {
    syncB.SetEnabled(false);
    syncB.SetEnabled(true);
  });
  // That nothing arrives cannot be waited for as a condition, so the test gives the exchange a
  // fixed time.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(PeerCount(dbA), 0);
  EXPECT_EQ(PeerCount(dbB), 1);
}

TEST_F(TPeerSyncPeerTest, HostilePeersChangeNothingAndStoppingIsPrompt) {
  const TVethPair pair;
  pair.A().Ns.Ip({"addr", "add", "10.200.0.1/24", "dev", pair.A().Interface});  // off B's subnet
  TBrimletDB db((TempPath() / "b.db3").string());
  {
    TSQLiteLock lock(db);
    db.Exec("INSERT INTO PEER (NAME) VALUES ('alpha')");
    // The peer inserted just before is the first in a new database, so its ID is 1.
    TSQLiteStatement statement(db, "INSERT INTO PEER_USAGE VALUES (1, :DAY, 5, 150, 15)");
    db.BindDateByName("DAY", FDay1);
    db.ExecPrepared();
    statement.Close();
  }
  const std::vector<TPeerUsage> before{{"alpha", FDay1, 5, 150, 15}};
  const std::string victim = pair.B().IPv4;
  const std::string hostile = "x'); DELETE FROM PEER_USAGE; --";
  TPeerSync sync(db, {kPeerPort, "beta"});
  RunInNetNs(pair.B().Ns, [&] { sync.SetEnabled(true); });

  int hung = -1;
  RunInNetNs(pair.A().Ns, [&] {
    // Off the subnet: the announcement is not followed, the request not answered.
    EXPECT_EQ(AnnounceAndServe("10.200.0.1", 9101, victim, "outsider", {}, 1500ms), -1);
    for (const auto& [source, answered] : {std::pair{std::string("10.200.0.1"), false}, {pair.A().IPv4, true}}) {
      const int fd = BoundSocket(SOCK_STREAM, source, 0);
      const sockaddr_in to = Address(victim, kPeerPort);
      // Connecting succeeds for both sources, since the kernel completes it before the instance
      // looks at the address; the difference shows only in the answer.
      ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
      // Day 0 asks for everything the instance has.
      const double since = 0;
      ::send(fd, &since, sizeof since, MSG_NOSIGNAL);
      uint8_t answer[8];
      const ssize_t n = ::recv(fd, answer, sizeof answer, MSG_WAITALL);
      if (answered) {
        // The four bytes are a row count with no rows after it: the stored usage belongs to alpha,
        // and usage learned from a peer is not passed on. The close then ends the eight-byte read
        // early.
        EXPECT_EQ(n, 4);
      } else {
        EXPECT_LE(n, 0);  // closed unread, which may reset the connection
      }
      ::close(fd);
    }

    // Odd sizes end listening spells; 'x'-filled announcements name a peer with no server behind them.
    SendUdp(victim, kPeerPort, 100, 300);
    SendUdp(victim, kPeerPort, 281, 300);
    SendUdp(victim, kPeerPort, kPeerAnnouncementSize, 300);

    const TPeerRow good{FDay2, 7, 42, 24};
    // In turn: a huge count, more rows announced than sent, hour 99, a day with a fraction and a
    // negative byte count. The third begins with a good row, which must not be stored either: a
    // reply is taken whole or not at all.
    for (const auto& reply : {Reply(UINT32_MAX, {good}), Reply(3, {good}), Reply(2, {good, {FDay2, 99, 1, 1}}),
                              Reply(1, {{FDay2 + 0.5, 7, 1, 1}}), Reply(1, {{FDay2, 7, -1, 1}})}) {
      const int fd = AnnounceAndServe(pair.A().IPv4, 9100, victim, hostile, reply);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
    // Leaves time for the last reply to be handled, since an early look would find the table
    // unchanged in any case.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(PeerUsage(db), before);
    EXPECT_EQ(PeerCount(db), 1);

    // The name is only ever a value.
    ::close(AnnounceAndServe(pair.A().IPv4, 9100, victim, hostile, Reply(1, {good})));
    ASSERT_TRUE(WaitUntil([&] { return PeerUsage(db).size() == 2; }));
    // The quotes and SQL in the name come back unaltered as text, and alpha's row is still there.
    EXPECT_EQ(PeerUsage(db), (std::vector<TPeerUsage>{{"alpha", FDay1, 5, 150, 15}, {hostile, FDay2, 7, 42, 24}}));

    // A server that never answers holds a transfer until its time-out...
    hung = AnnounceAndServe(pair.A().IPv4, 9100, victim, "silent", {});
  });
  // A failed ASSERT inside the lambda leaves only the lambda, so this also stops the test when the
  // steps before did not get as far as the silent peer.
  ASSERT_GE(hung, 0);
  // ...but switching off does not wait for it.
  const auto start = std::chrono::steady_clock::now();
  sync.SetEnabled(false);
  // Well below the five seconds or more that waiting on a stalled peer could add, the limit shows
  // that the open transfer is broken off.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ::close(hung);
  // These are alpha and the peer with the odd name; the silent one sent no rows and so left no
  // entry.
  EXPECT_EQ(PeerCount(db), 2);
}

}  // namespace
