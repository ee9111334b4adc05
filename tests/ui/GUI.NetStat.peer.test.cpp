/*
 * Checks the connections window against real sockets opened inside a network namespace of the
 * fixture's own. The fixture brings up the loopback interface there and adds an address outside
 * the loopback range; a test then enters the namespace, opens its sockets, reads back the ports
 * the kernel chose and only after that makes the window. Expected endpoint texts are built from
 * those ports and compared with the cells of the window's model. The window also gets the
 * fixture's process tracker, so a row has rates only if a test has booked its connection there.
 */
#include "GUI.NetStat.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/tcp.h>  // tcp_info with its byte totals
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "Core.Formatter.h"
#include "Core.ProcessTrack.h"
#include "Core.Settings.h"
#include "GUI.CommonTree.h"
#include "TestNetNs.h"
#include "TestSupport.h"

namespace {

constexpr const char* kHost = "198.18.0.1";

// Descriptors closed when the test ends, also on a failed assertion.
struct TFds {
  std::vector<int> Open;
  ~TFds() {
    for (const int fd : Open)
      if (fd >= 0) close(fd);
  }
  // Passes the descriptor through, so a call that makes one can be wrapped in place. A failed
  // call's -1 is kept as well and skipped at the end.
  int operator()(int fd) { return Open.emplace_back(fd); }
  // The entry becomes -1 before the close; otherwise the destructor would close the same number
  // again, which the kernel may have given to another socket by then.
  void Close(int fd) {
    for (int& open : Open)
      if (open == fd) open = -1;
    close(fd);
  }
};

// A colon in the text selects IPv6, otherwise IPv4. The size is set to that of the family's own
// structure, which bind and connect are given instead of the larger storage. Ports go in as host
// order and are stored in network order.
sockaddr_storage Address(const char* text, uint16_t port, socklen_t& size) {
  sockaddr_storage storage{};
  if (std::string(text).find(':') == std::string::npos) {
    auto& in = reinterpret_cast<sockaddr_in&>(storage);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    inet_pton(AF_INET, text, &in.sin_addr);
    size = sizeof in;
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    inet_pton(AF_INET6, text, &in6.sin6_addr);
    size = sizeof in6;
  }
  return storage;
}

// Port 0 lets the kernel choose a free port, which PortOf reads afterwards. EXPECT is used because
// gtest's ASSERT macros return without a value and so do not fit a function returning int; after a
// failure the descriptor is still handed back.
int Bound(const char* address, int type, uint16_t port = 0) {
  socklen_t size = 0;
  const sockaddr_storage addr = Address(address, port, size);
  const int fd = socket(addr.ss_family, type | SOCK_CLOEXEC, 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), size), 0) << address;
  if (type == SOCK_STREAM) {
    EXPECT_EQ(listen(fd, 8), 0);
  }
  return fd;
}

// Asks the kernel which local port the socket has, needed since most sockets here are bound to
// port 0. The family in the answer tells which structure to read, and the result is in host order.
uint16_t PortOf(int fd) {
  sockaddr_storage addr{};
  socklen_t size = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  return ntohs(addr.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(addr).sin_port
                                         : reinterpret_cast<sockaddr_in6&>(addr).sin6_port);
}

// A client bound to source, so the kernel does not pick another address.
int Connect(const char* source, const char* target, uint16_t port) {
  socklen_t size = 0;
  // Only the address is fixed; port 0 leaves the source port to the kernel.
  const sockaddr_storage from = Address(source, 0, size);
  const int fd = socket(from.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&from), size), 0);
  const sockaddr_storage to = Address(target, port, size);
  // The kernel completes the handshake into the listener's backlog, so this returns before accept
  // is called and one thread can play both ends.
  EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), size), 0) << target;
  return fd;
}

std::string Endpoint(const char* address, uint16_t port) {
  return std::string(address).find(':') == std::string::npos ? std::string(address) + ":" + std::to_string(port)
                                                              : "[" + std::string(address) + "]:" + std::to_string(port);
}

// The shown rows' texts: one line per row, columns tab-separated.
std::vector<std::string> ShownRows(const TfmNetStat& window) {
  std::vector<std::string> rows;
  const TCommonTreeModel& model = window.Model();
  for (int row = 0; row < model.rowCount(); ++row) {
    std::string line;
    // Reading from the model covers hidden columns too, so a row without rates ends in two empty
    // cells.
    for (int column = 0; column < NetStatColumn::kCount; ++column)
      line += (column ? "\t" : "") + model.index(row, column).data().toString().toStdString();
    rows.push_back(line);
  }
  return rows;
}

// Both endpoints are needed, because a connection within the namespace has two rows with local and
// remote swapped. Returns -1 when no row has this pair.
int RowOf(const TfmNetStat& window, const std::string& local, const std::string& remote) {
  const TCommonTreeModel& model = window.Model();
  for (int row = 0; row < model.rowCount(); ++row)
    if (model.index(row, NetStatColumn::kLocal).data().toString().toStdString() == local &&
        model.index(row, NetStatColumn::kRemote).data().toString().toStdString() == remote)
      return row;
  return -1;
}

class TNetStatWindowTest : public TBrimletTest {
protected:
  TNetStatWindowTest() {
    Settings() = TSettings();
    // A new namespace starts with lo down, so this and the address must be in place before a test
    // binds a socket.
    FNs.Ip({"link", "set", "lo", "up"});
    FNs.Ip({"addr", "add", std::string(kHost) + "/32", "dev", "lo"});
  }

  // The window as the program makes it, over this test's tracker.
  std::unique_ptr<TfmNetStat> Window(std::vector<std::filesystem::path> flagFolders = {}) {
    // The rows are there as soon as the window is made, so the sockets a test wants listed must be
    // open by then and the namespace entered.
    return std::make_unique<TfmNetStat>(CreateNetStat(), flagFolders, FTrack);
  }

  TNetNs FNs;
  TProcessTrack FTrack;
  // The application name expected in each row, since the sockets belong to the test program
  // itself.
  const std::string FSelf = std::filesystem::read_symlink("/proc/self/exe").filename().string();
};

TEST_F(TNetStatWindowTest, ListsListenersEstablishedAndUdpButNotTimeWaitOrLoopback) {
  // A socket belongs to the namespace its thread is in when it is created, so this comes before
  // the first one.
  const TEnterNetNs inside(FNs);
  TFds fds;
  const int listener = fds(Bound(kHost, SOCK_STREAM));
  const uint16_t port = PortOf(listener);
  const int client = fds(Connect(kHost, kHost, port));
  fds(accept(listener, nullptr, nullptr));
  const int udp = fds(Bound(kHost, SOCK_DGRAM));
  fds(Bound("127.0.0.1", SOCK_STREAM));
  fds(Bound("127.0.0.1", SOCK_DGRAM));
  // The side that closes first waits in TIME_WAIT.
  const int closing = Connect(kHost, kHost, port);
  const int closingPeer = accept(listener, nullptr, nullptr);
  // The port must be read while the descriptor is still open. The client end is then closed before
  // its peer, which makes this port the one left in TIME_WAIT.
  const uint16_t closingPort = PortOf(closing);
  close(closing);
  close(closingPeer);

  const auto window = Window();
  const std::string host = Endpoint(kHost, port);
  const std::string clientEnd = Endpoint(kHost, PortOf(client));
  // The accepted socket keeps the listener's port, so host is the local end of both the listening
  // row and the server's row. The open connection gives two rows, one seen from each end.
  std::vector<std::string> expected = {
      FSelf + "\tTCP\t" + host + "\t0.0.0.0:0\tLISTENING\t\t",
      FSelf + "\tTCP\t" + host + "\t" + clientEnd + "\tESTABLISHED\t\t",
      FSelf + "\tTCP\t" + clientEnd + "\t" + host + "\tESTABLISHED\t\t",
      FSelf + "\tUDP\t" + Endpoint(kHost, PortOf(udp)) + "\t*:*\t\t\t",
  };
  std::vector<std::string> shown = ShownRows(*window);
  // Only the set of rows matters here, so sorting both lists takes their order out of the
  // comparison.
  std::sort(shown.begin(), shown.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown, expected);
  for (const std::string& row : shown) EXPECT_EQ(row.find(":" + std::to_string(closingPort)), std::string::npos) << row;
  // Without per-application monitoring there are no rate columns.
  EXPECT_TRUE(window->List().isColumnHidden(NetStatColumn::kUpload));
  EXPECT_TRUE(window->List().isColumnHidden(NetStatColumn::kDownload));
}

TEST_F(TNetStatWindowTest, SelectionFollowsItsConnectionAndTheFilterHoldsAcrossRefreshes) {
  const TEnterNetNs inside(FNs);
  TFds fds;
  const int listener = fds(Bound(kHost, SOCK_STREAM));
  const uint16_t port = PortOf(listener);
  const int client = fds(Connect(kHost, kHost, port));
  const int server = fds(accept(listener, nullptr, nullptr));
  const int udp = fds(Bound(kHost, SOCK_DGRAM));
  const auto window = Window();
  const std::string host = Endpoint(kHost, port);
  const std::string clientEnd = Endpoint(kHost, PortOf(client));

  EXPECT_FALSE(window->PropertiesAction()->isEnabled());
  const int row = RowOf(*window, clientEnd, host);
  ASSERT_GE(row, 0);
  window->List().selectionModel()->select(window->Model().index(row, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_TRUE(window->PropertiesAction()->isEnabled());
  // A new connection sorts in before the selected one: the selection moves with its row.
  const int other = fds(Connect(kHost, kHost, port));
  fds(accept(listener, nullptr, nullptr));
  (void)other;
  window->RefreshList();
  auto selected = window->SelectedRows();
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0]->GetLocalEndpoint(), clientEnd);
  // One listener, one UDP socket and two connections with two rows each: 1 + 1 + 2 * 2 = 6.
  EXPECT_EQ(window->Model().rowCount(), 6);
  const auto properties = TfmNetStat::PropertiesOf(*selected[0]);
  ASSERT_EQ(properties.size(), 2u);  // Linux programs carry no description
  EXPECT_EQ(properties[0].first, "Process ID");
  EXPECT_EQ(properties[0].second, std::to_string(getpid()));
  EXPECT_EQ(properties[1].second, std::filesystem::read_symlink("/proc/self/exe").string());

  // With both ends closed the selected connection leaves the list. The selection must then be
  // empty rather than pass to the row that takes its place.
  fds.Close(client);
  fds.Close(server);
  window->RefreshList();
  EXPECT_TRUE(window->SelectedRows().empty());
  EXPECT_FALSE(window->PropertiesAction()->isEnabled());

  window->FindEdit().setText(QStringLiteral("UDP"));
  ASSERT_EQ(window->Model().rowCount(), 1);
  // The filter already took effect when the text was set; listing the sockets afresh must not
  // bring the other rows back.
  window->RefreshList();
  ASSERT_EQ(window->Model().rowCount(), 1);
  EXPECT_EQ(window->Model().index(0, NetStatColumn::kLocal).data().toString().toStdString(),
            Endpoint(kHost, PortOf(udp)));
  window->FindEdit().clear();
  // Left are the listener, the UDP socket and the two ends of the second connection.
  EXPECT_EQ(window->Model().rowCount(), 4);
}

TEST_F(TNetStatWindowTest, RatesOfATransferShowWithApplicationMonitoring) {
  // TrackMode 1 makes the rate columns visible, and DisplayOrder 0 goes with download standing
  // left of upload. Both are set before the window is made.
  Settings().TrackMode = 1;
  Settings().DisplayOrder = 0;
  const TEnterNetNs inside(FNs);
  TFds fds;
  const int listener = fds(Bound(kHost, SOCK_STREAM));
  const uint16_t port = PortOf(listener);
  const int client = fds(Connect(kHost, kHost, port));
  const int server = fds(accept(listener, nullptr, nullptr));

  // Booked as the collector books it: the growth of the socket's totals over one second.
  TConnectionEndpoints ends;
  uint16_t localPort = 0;
  ASSERT_TRUE(StrToIPAddr(kHost, ends.LocalAddr));
  // Both ends share one address, so only the ports tell them apart. With the client's port as the
  // local one, the entry describes the client's side.
  ends.RemoteAddr = ends.LocalAddr;
  localPort = PortOf(client);
  ends.LocalPort = localPort;
  ends.RemotePort = port;
  ends.Protocol = 6;
  // The order of the pair is received, then sent and acknowledged, as Update takes it. These are
  // totals over the life of the socket, so only the difference between two readings says what one
  // transfer moved.
  const auto totals = [client] {
    tcp_info info{};
    socklen_t size = sizeof info;
    EXPECT_EQ(getsockopt(client, IPPROTO_TCP, TCP_INFO, &info, &size), 0);
    return std::pair{static_cast<int64_t>(info.tcpi_bytes_received), static_cast<int64_t>(info.tcpi_bytes_acked)};
  };
  auto connection = std::make_unique<TConnectionItem>(nullptr, ends);
  // The reading before the transfer. Against the later one, the growth is 300,000 bytes out and
  // 500 in.
  connection->Update(totals().first, totals().second);
  const std::vector<char> block(300'000, 'x');
  size_t sent = 0;
  while (sent < block.size()) sent += static_cast<size_t>(send(client, block.data() + sent, block.size() - sent, 0));
  std::vector<char> sink(block.size());
  // recv may return less than was asked for, so the loop counts until the whole block has arrived.
  // Only then does the server answer.
  for (size_t got = 0; got < block.size();) got += static_cast<size_t>(recv(server, sink.data(), sink.size(), 0));
  ASSERT_EQ(send(server, block.data(), 500, 0), 500);  // under 1 KiB/s back: no download text
  char small[500];
  // The reply also acknowledges everything the server has received, so once it is read the
  // client's acknowledged total covers the whole block. MSG_WAITALL waits for all 500 bytes.
  ASSERT_EQ(recv(client, small, sizeof small, MSG_WAITALL), 500);
  connection->Update(totals().first, totals().second);
  int64_t in = 0, out = 0;
  connection->TakeSecond(in, out);
  EXPECT_EQ(out, 300'000);
  EXPECT_EQ(in, 500);
  {
    const TProcessTrackLock lock(FTrack);
    auto process = std::make_unique<TProcessItem>();
    process->PID = static_cast<uint32_t>(getpid());
    // The key 1 carries no meaning for the row; the window finds the connection by its process and
    // endpoints.
    process->Connections.emplace(1, std::move(connection));
    lock.Dict().emplace(process->PID, std::move(process));
  }

  const auto window = Window();
  EXPECT_FALSE(window->List().isColumnHidden(NetStatColumn::kUpload));
  // visualIndex is the place on screen. The column numbers used with the model stay the same
  // whatever the display order.
  EXPECT_LT(window->List().header()->visualIndex(NetStatColumn::kDownload),
            window->List().header()->visualIndex(NetStatColumn::kUpload));
  const int row = RowOf(*window, Endpoint(kHost, localPort), Endpoint(kHost, port));
  ASSERT_GE(row, 0);
  EXPECT_EQ(window->Model().index(row, NetStatColumn::kUpload).data().toString().toStdString(),
            Formatter().FormatSpeed("\u25B2", 300'000, 0));
  // 500 bytes in the second is below the limit of 1,024, so the cell stays empty although the
  // connection is tracked.
  EXPECT_EQ(window->Model().index(row, NetStatColumn::kDownload).data().toString(), QString());
  // The server's end is not in the tracker: no rates.
  const int serverRow = RowOf(*window, Endpoint(kHost, port), Endpoint(kHost, localPort));
  EXPECT_EQ(window->Model().index(serverRow, NetStatColumn::kUpload).data().toString(), QString());
  FTrack.Clear();
}

TEST_F(TNetStatWindowTest, ScreenshotWithFlags) {
  const std::filesystem::path file = BRIMLET_GEOLITE2_COUNTRY;
  ASSERT_TRUE(std::filesystem::exists(file)) << file << " is missing; fetch it with: scripts/test-data.sh build/test-data";
  // With these addresses on the namespace's own lo, connections to public addresses stay inside
  // the machine. For IPv6, nodad skips duplicate address detection, during which an address is
  // tentative and cannot be bound yet.
  FNs.Ip({"addr", "add", "8.8.8.8/32", "dev", "lo"});
  FNs.Ip({"-6", "addr", "add", "2a00:1450:4001::1/128", "dev", "lo", "nodad"});
  FNs.Ip({"-6", "addr", "add", "2001:db8::5/128", "dev", "lo", "nodad"});
  const TEnterNetNs inside(FNs);
  TFds fds;
  const int google = fds(Bound("8.8.8.8", SOCK_STREAM));
  fds(Connect(kHost, "8.8.8.8", PortOf(google)));
  fds(accept(google, nullptr, nullptr));
  const int germany = fds(Bound("2a00:1450:4001::1", SOCK_STREAM));
  fds(Connect("2001:db8::5", "2a00:1450:4001::1", PortOf(germany)));
  fds(accept(germany, nullptr, nullptr));
  fds(Bound(kHost, SOCK_DGRAM));

  // The window is given the folder that holds the database, not the file itself.
  const auto window = Window({file.parent_path()});
  window->show();
  const TCommonTreeModel& model = window->Model();
  int flags = 0;
  for (int row = 0; row < model.rowCount(); ++row) {
    const QString remote = model.index(row, NetStatColumn::kRemote).data().toString();
    const bool hasFlag = !model.index(row, NetStatColumn::kRemote).data(Qt::DecorationRole).isNull();
    const bool isPublic = remote.startsWith(QStringLiteral("8.8.8.8:")) || remote.startsWith(QStringLiteral("[2a00:"));
    EXPECT_EQ(hasFlag, isPublic) << remote.toStdString();
    flags += hasFlag;
  }
  EXPECT_EQ(flags, 2);
  // The four public remote addresses (the two without a country too), each asked for once, also
  // after a refresh and repaints.
  EXPECT_EQ(window->Rows().FlagLookups(), 4u);
  window->RefreshList();
  // Asking for the decoration is what painting a cell does, so this loop acts as another repaint.
  for (int row = 0; row < model.rowCount(); ++row) (void)model.index(row, NetStatColumn::kRemote).data(Qt::DecorationRole);
  EXPECT_EQ(window->Rows().FlagLookups(), 4u);
  // The picture is kept for people to look at; the test checks only that it could be saved.
  const QImage image = window->grab().toImage();
  std::filesystem::create_directories(BRIMLET_TEST_ARTEFACTS);
  const std::string path = std::string(BRIMLET_TEST_ARTEFACTS) + "/connections-window.png";
  EXPECT_TRUE(image.save(QString::fromStdString(path)));
  window->close();
}

}  // namespace
