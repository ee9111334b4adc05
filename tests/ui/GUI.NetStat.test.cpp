/*
 * Checks the texts, rates, flags and selection of the connections window on fixed rows instead of
 * the system's sockets. A small table class lists whatever rows a test has put in it, and the test
 * can change them between refreshes. Rates come from a process tracker that the tests fill under
 * its lock; a rate once read is remembered, and a refresh drops it. The tests that make a window
 * stop its timer first, so the list changes only when they refresh it themselves.
 */
#include "GUI.NetStat.h"

#include <filesystem>

#include <gtest/gtest.h>

#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPixmap>
#include <QTimer>

#include "Core.Formatter.h"
#include "Core.ProcessTrack.h"
#include "Core.Settings.h"
#include "GUI.CommonTree.h"
#include "GUI.CommonTreeModel.h"
#include "GUI.GeoLocationCache.h"
#include "GUI.ProcessProperties.h"
#include "TestDesktop.h"
#include "TestSupport.h"

namespace {

TIPAddr Addr(const char* text) {
  TIPAddr addr;
  EXPECT_TRUE(StrToIPAddr(text, addr)) << text;
  return addr;
}

// The path follows from the name: curl gives /usr/bin/curl, and an empty name gives an empty path.
// The protocol keeps its default, which shows as TCP, so a UDP row has to set it afterwards.
TNetStatItem Tcp(const char* local, uint16_t localPort, const char* remote, uint16_t remotePort, uint32_t pid,
                 std::string name, uint8_t state = tsEstablished) {
  TNetStatItem item;
  item.LocalAddr = Addr(local);
  item.LocalPort = localPort;
  item.RemoteAddr = Addr(remote);
  item.RemotePort = remotePort;
  item.State = state;
  item.PID = pid;
  item.ProcessName = name;
  item.ProcessPath = name.empty() ? "" : "/usr/bin/" + name;
  return item;
}

// A table that lists the rows it is given, through the same filters as the system's.
class TFixedNetStat final : public TNetStat {
public:
  // Read anew at each Collect, so a change made here after the table is handed over shows at the
  // next refresh.
  std::vector<TNetStatItem> Rows;

protected:
  void Collect() override {
    for (const auto& row : Rows) Add(row);
  }
};

TEST(TNetStatRowsTest, CellTextsOfNamedUnknownAndSystemRows) {
  Settings() = TSettings();
  const TFormatter& formatter = Formatter();
  // A row without a name shows in one of two ways: as System when its PID is 0, otherwise as
  // Unknown with the PID in hexadecimal.
  TNetStatItem udp = Tcp("0.0.0.0", 53, "0.0.0.0", 0, 0x1A2B, "", tsNone);
  udp.Protocol = kProtocolUDP;
  const TNetStatItem system = Tcp("10.0.0.2", 22, "8.8.8.8", 5000, 0, "");
  const TNetStatItem named = Tcp("10.0.0.2", 40000, "8.8.8.8", 443, 77, "curl");
  struct TCase {
    const TNetStatItem& Row;
    int Column;
    // Incoming comes first, then outgoing: {0, 1024} fills the upload column and {2'000'000, 0}
    // the download column.
    TRatePair Rates;
    std::string Text;
  };
  // The pair 1023 and 1024 lies on either side of the limit for showing a rate. Column 7 is one
  // past the last and must give an empty text.
  const TCase cases[] = {
      {named, 0, {}, "curl"},
      {system, 0, {}, "System"},
      {udp, 0, {}, "Unknown (0x1A2B)"},
      {named, 1, {}, "TCP"},
      {udp, 1, {}, "UDP"},
      {named, 2, {}, "10.0.0.2:40000"},
      {named, 3, {}, "8.8.8.8:443"},
      {udp, 3, {}, "*:*"},
      {named, 4, {}, "ESTABLISHED"},
      {udp, 4, {}, ""},
      {named, 5, {0, 1023}, ""},  // under 1 KiB/s
      {named, 5, {0, 1024}, formatter.FormatSpeed("\u25B2", 1024, 0)},
      {named, 6, {2'000'000, 0}, formatter.FormatSpeed("\u25BC", 2'000'000, 0)},
      {named, 7, {}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Column) + " " + c.Text);
    EXPECT_EQ(TNetStatRows::CellText(c.Row, c.Column, c.Rates, formatter).toStdString(), c.Text);
  }
  // The speeds above are compared with the formatter's own output, so this fixes their form
  // separately: the text starts with the arrow and a space. Searching backwards from position 0
  // can match only at the start.
  EXPECT_EQ(formatter.FormatSpeed("\u25B2", 1024, 0).rfind("\u25B2 ", 0), 0u);
}

TEST(TNetStatRowsTest, RatesComeFromTheTrackersMatchingConnectionOncePerRefresh) {
  TProcessTrack track;
  auto table = std::make_unique<TFixedNetStat>();
  // The pointer moves into the row list below; this reference stays usable as long as that list
  // owns the table.
  TFixedNetStat& fixed = *table;
  fixed.Rows = {Tcp("10.0.0.2", 40000, "8.8.8.8", 443, 77, "curl"), Tcp("10.0.0.2", 40001, "8.8.8.8", 443, 77, "curl")};
  TNetStatRows rows(std::move(table), track);
  {
    const TProcessTrackLock lock(track);
    auto process = std::make_unique<TProcessItem>();
    process->PID = 77;
    // The fields are local address, remote address, local port, remote port and protocol, so this
    // entry matches row 1.
    TConnectionEndpoints ends{fixed.Rows[1].LocalAddr, fixed.Rows[1].RemoteAddr, 40001, 443, 6};
    auto connection = std::make_unique<TConnectionItem>(nullptr, ends);
    connection->AddTraffic(5000, 3000);
    int64_t in = 0, out = 0;
    connection->TakeSecond(in, out);
    process->Connections.emplace(1, std::move(connection));
    ends.Protocol = 17;  // same endpoints over UDP: not the row's
    ends.LocalPort = 40000;
    // This entry has the PID, addresses and ports of row 0 and differs only in its protocol, so
    // row 0 must stay without a rate.
    process->Connections.emplace(2, std::make_unique<TConnectionItem>(nullptr, ends));
    lock.Dict().emplace(77, std::move(process));
  }
  rows.Refresh();
  ASSERT_EQ(rows.Count(), 2u);
  EXPECT_EQ(rows.GetRates(0, 0).InRate, 0u);
  const TRatePair pair = rows.GetRates(1, 0);
  EXPECT_EQ(pair.InRate, 5000u);
  EXPECT_EQ(pair.OutRate, 3000u);
  track.Clear();
  EXPECT_EQ(rows.GetRates(1, 0).OutRate, 3000u);  // within the second: the memo
  // The refresh forgets the remembered rates. The tracker is empty by now, so the next question
  // gives 0.
  rows.Refresh();
  EXPECT_EQ(rows.GetRates(1, 0).OutRate, 0u);
}

TEST(TNetStatRowsTest, PublicAddressesGetFlagsLookedUpOncePerAddress) {
  const std::filesystem::path file = BRIMLET_GEOLITE2_COUNTRY;
  ASSERT_TRUE(std::filesystem::exists(file)) << file << " is missing; fetch it with: scripts/test-data.sh build/test-data";
  TGeoLocationCache flags(nullptr, {file.parent_path()});
  TProcessTrack track;
  // The table stays empty because GetFlagIndex is given its row directly and needs no listing.
  TNetStatRows rows(std::make_unique<TFixedNetStat>(), track);
  const TNetStatItem google = Tcp("10.0.0.2", 40000, "8.8.8.8", 443, 1, "a");
  // Another port and another process but the same remote address, so its flag must come from
  // memory.
  const TNetStatItem google2 = Tcp("10.0.0.2", 40001, "8.8.8.8", 80, 2, "b");
  const TNetStatItem germany = Tcp("fd00::2", 40000, "2a00:1450:4001::1", 443, 1, "a");
  const int us = rows.GetFlagIndex(google, flags);
  EXPECT_GE(us, 0);
  EXPECT_EQ(flags.Image(us).isNull(), false);
  EXPECT_EQ(rows.GetFlagIndex(google2, flags), us);
  const int de = rows.GetFlagIndex(germany, flags);
  EXPECT_GE(de, 0);
  EXPECT_NE(de, us);
  // Three questions for two different addresses.
  EXPECT_EQ(rows.FlagLookups(), 2u);
  // Private, loopback, link-local, multicast and unspecified addresses, each as the remote end,
  // which is the one that decides.
  for (const char* remote : {"10.1.2.3", "192.168.1.1", "127.0.0.1", "169.254.1.1", "224.0.0.1", "0.0.0.0", "fe80::1"})
    EXPECT_EQ(rows.GetFlagIndex(Tcp("10.0.0.2", 1, remote, 2, 1, "a"), flags), -1) << remote;
  EXPECT_EQ(rows.FlagLookups(), 2u);  // private addresses are never looked up
  // An unknown public address is remembered as a miss.
  const TNetStatItem unknown = Tcp("10.0.0.2", 40000, "198.51.100.7", 443, 1, "a");
  EXPECT_EQ(rows.GetFlagIndex(unknown, flags), -1);
  EXPECT_EQ(rows.GetFlagIndex(unknown, flags), -1);
  EXPECT_EQ(rows.FlagLookups(), 3u);
  // The key depends on the address alone: equal addresses share it whatever the port, and an IPv4
  // and an IPv6 address differ.
  EXPECT_EQ(TNetStatRows::AddressKey(Addr("8.8.8.8")), TNetStatRows::AddressKey(google2.RemoteAddr));
  EXPECT_NE(TNetStatRows::AddressKey(Addr("8.8.8.8")), TNetStatRows::AddressKey(Addr("2001:4860:4860::8888")));
}

// The tracker's entry for a connection, with a second of traffic booked.
void BookTraffic(TProcessTrack& track, const TNetStatItem& row, int64_t bytesOut) {
  const TProcessTrackLock lock(track);
  // The index operator adds an empty entry for a new PID. On later calls the process is already
  // there and is used again.
  auto& process = lock.Dict()[row.PID];
  if (!process) process = std::make_unique<TProcessItem>();
  process->PID = row.PID;
  // Without this the connection of an earlier call, with the same endpoints and the old rate,
  // would stay in the tracker.
  process->Connections.clear();
  auto connection = std::make_unique<TConnectionItem>(
      nullptr, TConnectionEndpoints{row.LocalAddr, row.RemoteAddr, row.LocalPort, row.RemotePort, 6});
  connection->AddTraffic(0, bytesOut);
  int64_t in = 0, out = 0;
  connection->TakeSecond(in, out);
  process->Connections.emplace(1, std::move(connection));
}

TEST(TNetStatWindowRefreshTest, TheSameRowsKeepTheirNodesAndSelectionAndShowNewRates) {
  Settings() = TSettings();
  Settings().TrackMode = 1;
  TProcessTrack track;
  auto table = std::make_unique<TFixedNetStat>();
  TFixedNetStat& fixed = *table;
  // Twenty rows that differ only in their local port: row n has port 40000 + n, so row 5 is 40005
  // and row 19 is 40019.
  for (uint16_t port = 40000; port < 40020; ++port) fixed.Rows.push_back(Tcp("10.0.0.2", port, "10.0.0.9", 443, 77, "curl"));
  TfmNetStat window(std::move(table), {}, track);
  window.Timer().stop();
  TCommonTreeModel& model = window.Model();
  const auto upload = [&](int row) { return model.index(row, NetStatColumn::kUpload).data().toString().toStdString(); };
  const auto selectedPorts = [&] {
    std::vector<uint16_t> ports;
    for (const TNetStatItem* row : window.SelectedRows()) ports.push_back(row->LocalPort);
    return ports;
  };
  window.List().selectionModel()->select(model.index(5, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // The pointer in the index identifies the node. Finding the same one after a refresh shows that
  // the node was kept and not made again.
  const void* node = model.index(5, 0).internalPointer();

  // Twice, so that a node still bound to the rows before the last refresh would read freed rows.
  for (const int64_t rate : {4096, 8192}) {
    // Both rates are above 1,024 bytes a second, so the cell has a text, and they differ, so a
    // rate left over from the round before would show.
    BookTraffic(track, fixed.Rows[5], rate);
    window.RefreshList();
    EXPECT_EQ(model.index(5, 0).internalPointer(), node);
    EXPECT_EQ(selectedPorts(), std::vector<uint16_t>{40005});
    EXPECT_EQ(upload(5), Formatter().FormatSpeed("\u25B2", static_cast<uint64_t>(rate), 0));
    EXPECT_EQ(model.index(19, NetStatColumn::kLocal).data().toString(), QStringLiteral("10.0.0.2:40019"));
  }
  // A changed row rebuilds the list; the selection follows its connection to its new place.
  fixed.Rows.erase(fixed.Rows.begin());
  window.RefreshList();
  // With port 40000 gone the rows move up by one, which takes 40005 from row 5 to row 4.
  EXPECT_EQ(model.rowCount(), 19);
  EXPECT_EQ(selectedPorts(), std::vector<uint16_t>{40005});
  EXPECT_EQ(model.index(4, NetStatColumn::kLocal).data().toString(), QStringLiteral("10.0.0.2:40005"));
  track.Clear();
}

class TNetStatLookupTest : public TBrimletTest {};

TEST_F(TNetStatLookupTest, TheSelectedRowShowsItsIconAndLooksUpItsProgram) {
  TTestDesktop desktop(TempPath() / "desktop");
  // The icon has the name of the row's process, which ties the two together. One plain colour lets
  // a single pixel in the middle identify it.
  desktop.AddThemeIcon("brimtool", Qt::red);
  ASSERT_TRUE(desktop.StartFileManager());
  ASSERT_TRUE(desktop.IsSessionBus()) << "something opened the session bus before this test";
  Settings() = TSettings();
  auto table = std::make_unique<TFixedNetStat>();
  table->Rows = {Tcp("10.0.0.2", 40000, "8.8.8.8", 443, 4242, "brimtool")};
  TProcessTrack track;
  TfmNetStat window(std::move(table), {}, track);
  window.Timer().stop();
  const TCommonTreeModel& model = window.Model();
  ASSERT_EQ(model.rowCount(), 1);
  const QImage icon = model.index(0, NetStatColumn::kApplication).data(Qt::DecorationRole).value<QPixmap>().toImage();
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.pixelColor(icon.width() / 2, icon.height() / 2).rgb(), QColor(Qt::red).rgb());

  EXPECT_FALSE(window.PropertiesAction()->isEnabled());
  window.List().selectionModel()->select(model.index(0, 0),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_TRUE(window.PropertiesAction()->isEnabled());
  EXPECT_TRUE(window.OpenLocationAction()->isEnabled());
  EXPECT_FALSE(window.SearchWebAction()->isEnabled());  // no search site
  window.PropertiesAction()->trigger();
  // The properties window is a child of this one and exists once trigger() returns, since the
  // action's handler runs within that call.
  auto* properties = window.findChild<TfmProcessProperties*>();
  ASSERT_NE(properties, nullptr);
  EXPECT_EQ(properties->List().RowsToText(false),
            (QStringList{QStringLiteral("Process ID\t4242"), QStringLiteral("Application\t/usr/bin/brimtool")}));
  window.OpenLocationAction()->trigger();
  EXPECT_EQ(desktop.WaitShown(), "/usr/bin/brimtool");

  Settings().SearchWebURL = "https://search.test";
  // The setting changed after the row was selected, so the action must be brought up to date. That
  // happens as the menu is about to open, and the test sends the signal without showing the menu.
  emit window.List().PopupMenu()->aboutToShow();
  ASSERT_TRUE(window.SearchWebAction()->isEnabled());
  // Collects the https addresses the program opens, and must exist before the action runs. The
  // expected one is the site from the settings, then /search?q= and the process name.
  TUrlSink sink(QStringLiteral("https"));
  window.SearchWebAction()->trigger();
  EXPECT_EQ(sink.Opened, QList<QUrl>{QUrl(QStringLiteral("https://search.test/search?q=brimtool"))});
}

}  // namespace
