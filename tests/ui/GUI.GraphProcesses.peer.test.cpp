/*
 * Runs application monitoring from end to end: a real process sends bytes over TCP inside a
 * private network namespace, and the test follows them from the collector to the process list, the
 * properties window and the database. The fixture prepares the namespace, the settings and a
 * sender with its own name and icon. The sink and the main view are created inside the namespace,
 * and the sender starts after the collector has had time to poll. The sink's byte count is the
 * exact figure against which the booked traffic is judged.
 */
#include "GUI.GraphProcesses.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QPixmap>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.Monitoring.h"
#include "Core.ProcessTrack.Collector.h"
#include "Core.Settings.h"
#include "GUI.Graph.h"
#include "GUI.Histogram.h"
#include "GUI.MainView.h"
#include "GUI.ProcessProperties.h"
#include "NetFilter.Binding.h"
#include "TestNetNs.h"
#include "TestProcess.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps the GUI alive while waiting, so call it from the GUI thread. The check runs at least once,
// even with a zero timeout, and the wait can overrun the deadline by one round.
bool PumpUntil(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A TCP listener on 198.18.0.1 whose connections are read to the end.
class TSink final {
public:
  TSink() {
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, "198.18.0.1", &local.sin_addr);
    EXPECT_EQ(bind(FSocket, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    // The port was left at zero, so the kernel chose a free one at bind(), and it has to be read
    // back.
    socklen_t size = sizeof local;
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&local), &size);
    FPort = ntohs(local.sin_port);
    EXPECT_EQ(listen(FSocket, 4), 0);
    // Started after listen(), so a client can connect as soon as the constructor returns. The
    // thread serves one connection, counts its bytes until the peer closes, and ends.
    FThread = std::jthread([this] {
      const int fd = accept(FSocket, nullptr, nullptr);
      if (fd < 0) return;
      char buffer[65536];
      ssize_t got;
      while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) FReceived += static_cast<uint64_t>(got);
      close(fd);
    });
  }
  // The shutdown wakes a thread still blocked in accept(), which would otherwise hold up the join.
  // The descriptor is closed after the join, so its number cannot be reused while the thread still
  // needs it.
  ~TSink() {
    shutdown(FSocket, SHUT_RDWR);
    FThread.join();
    close(FSocket);
  }
  [[nodiscard]] uint16_t Port() const { return FPort; }
  [[nodiscard]] uint64_t Received() const { return FReceived.load(); }

private:
  int FSocket = -1;
  uint16_t FPort = 0;
  std::atomic<uint64_t> FReceived{0};
  std::jthread FThread;
};

// The program as a new user starts it, in a network namespace of its own, having chosen to monitor
// applications; a sender copied under a name of its own has a desktop entry with an icon.
class TApplicationListPeerTest : public TBrimletTest {
protected:
  // A new namespace starts with its loopback device down and without the sink's address, so both
  // are set up before a socket can bind there.
  TApplicationListPeerTest() : FSavedSettings(Settings()) {
    FNs.Ip({"link", "set", "lo", "up"});
    FNs.Ip({"addr", "add", "198.18.0.1/32", "dev", "lo"});
    EXPECT_TRUE(LoadNetFilterLibrary(BRIMLET_NETFILTER_LIBRARY));
    fs::copy_file(BRIMLET_NET_TRANSFER, Sender());
    fs::permissions(Sender(), fs::perms::owner_all);
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::green);
    EXPECT_TRUE(icon.save(QString::fromStdString((TempPath() / "sender.png").string()), "PNG"));
    // The Exec line holds the full path of the copied sender, which ties the running process to
    // this entry and its icon.
    fs::create_directories(DataHome() / "applications");
    WriteFileText(DataHome() / "applications" / "app-sender.desktop",
                  "[Desktop Entry]\nType=Application\nName=Sender\nExec=" + Sender().string() + "\nIcon=" +
                      (TempPath() / "sender.png").string() + "\n");
    ProcessTracker().Clear();
    Settings().TrackMode = 1;  // the welcome window's choice
    Settings().Save(DB());
  }
  ~TApplicationListPeerTest() override {
    GetAdapterList().Clear();
    ProcessTracker().Clear();
    Settings() = FSavedSettings;
    FreeDB();
  }

  fs::path Sender() const { return TempPath() / "app-sender"; }

  TSettings FSavedSettings;
  TNetNs FNs;
};

TEST_F(TApplicationListPeerTest, TheApplicationsGraphListsTheSenderWithRateAndIconAndTheMinuteSaveRecordsIt) {
  ASSERT_TRUE(TPlatformProcessCollector::IsAvailable());
  const TEnterNetNs inside(FNs);  // the program's threads start in the namespace too
  TSink sink;
  TfmMainView view;
  TAdapterListEx& adapters = GetAdapterList();
  TAdapterItemEx* applications = nullptr;
  // With application tracking chosen, the applications adapter must be active and the other
  // adapters inactive.
  for (const auto& item : adapters) {
    EXPECT_EQ(item->Active(), item->Kind == TAdapterKind::akApplications) << item->Name;
    if (item->Kind == TAdapterKind::akApplications) applications = item.get();
  }
  ASSERT_NE(applications, nullptr);
  EXPECT_EQ(QueryInt64(std::string("SELECT ACTIVE FROM ADAPTER WHERE NAME = '") + kApplicationsAdapterName + "'"), 1);

  applications->ShowGraph();
  TfmGraph* window = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* graph = qobject_cast<TfmGraph*>(widget); graph && graph->isVisible()) window = graph;
  ASSERT_NE(window, nullptr);
  ASSERT_NE(window->Processes(), nullptr);
  EXPECT_TRUE(window->Action("acModeProcess")->isVisible());
  window->Action("acModeProcess")->trigger();
  EXPECT_FALSE(window->Histogram().isVisible());
  TProcesses& list = *window->Processes();
  EXPECT_TRUE(list.isVisible());

  // The library's first poll takes the sockets it finds as they are: the transfer starts after it.
  auto* device = dynamic_cast<TProcessDevice*>(applications->Device());
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return device->HasCollector(); }, 5s));
  // The condition is false by design, so this simply runs the event loop for 1.5 seconds and its
  // result is ignored.
  PumpUntil([] { return false; }, 1500ms);
  TChildProcess sender({Sender().string(), "tcp", "198.18.0.1", std::to_string(sink.Port()), "4000000", "1500", "4000"});
  // Searches afresh on each call, because a refresh can reorder the rows by rate. It returns -1
  // while the sender is not listed.
  const auto senderRow = [&]() -> int {
    const auto& items = list.Items().Items();
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].PID == static_cast<uint32_t>(sender.Pid())) return static_cast<int>(i);
    return -1;
  };
  ASSERT_TRUE(PumpUntil([&] { return senderRow() >= 0; }, 10s)) << "the sender was never listed";
  // The row, the item reference and the model index below hold for the current list, so no events
  // are processed until the row has been selected.
  const int row = senderRow();
  const TProcessRateItem& item = list.Items().Items()[static_cast<size_t>(row)];
  EXPECT_GT(item.OutRate, 0);
  EXPECT_EQ(item.Path, Sender().string());
  EXPECT_EQ(item.Description, "app-sender");
  for (size_t i = 1; i < list.Items().Items().size(); ++i) {
    const auto& a = list.Items().Items()[i - 1];
    const auto& b = list.Items().Items()[i];
    EXPECT_GE(a.InRate + a.OutRate, b.InRate + b.OutRate);  // busiest first
  }
  const QModelIndex index = list.model()->index(row, 0);
  EXPECT_EQ(index.data().toString(), QStringLiteral("app-sender"));
  EXPECT_TRUE(list.model()->index(row, 2).data().toString().startsWith(QStringLiteral("\u25B2 ")));
  // The middle pixel must be the green of the fixture's image, which a generic icon would be
  // unlikely to match.
  const QImage icon = index.data(Qt::DecorationRole).value<QPixmap>().toImage();
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.pixelColor(icon.width() / 2, icon.height() / 2).rgb(), QColor(Qt::green).rgb());

  // Its properties, from the selected row, which stays selected as the list refreshes.
  list.selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QApplication::processEvents();
  ASSERT_TRUE(PumpUntil([&] { return window->Action("acProperties")->isEnabled(); }, 2s));
  window->Action("acProperties")->trigger();
  auto* properties = window->findChild<TfmProcessProperties*>();
  ASSERT_NE(properties, nullptr);
  EXPECT_TRUE(properties->isVisible());
  EXPECT_EQ(properties->List().RowsToText(false),
            (QStringList{QStringLiteral("Process ID\t%1").arg(sender.Pid()),
                         QStringLiteral("Application\t") + QString::fromStdString(Sender().string()),
                         QStringLiteral("Description\tapp-sender")}));
  properties->close();

  // Once the sender is done, the minute's save books what it sent to it.
  ASSERT_TRUE(PumpUntil([&] { return sender.Wait(0ms).has_value(); }, 15s));
  EXPECT_EQ(sender.Wait(0ms), 0);
  // Its socket's final totals come when the descriptor closes with the process.
  const auto booked = [&] {
    const TProcessTrackLock lock(ProcessTracker());
    const auto process = lock.Dict().find(static_cast<uint32_t>(sender.Pid()));
    int64_t in = 0, out = 0;
    if (process != lock.Dict().end()) process->second->GetPendingTraffic(in, out);
    return out;
  };
  // The final totals must be pending before the ticks below reach a multiple of 60, when the
  // minute's save runs. The limit of 3,960,000 is 99 percent of the 4,000,000 bytes sent.
  EXPECT_TRUE(PumpUntil([&] { return booked() >= 3'960'000; }, 10s)) << booked();
  while (view.TickCount() % 60 != 0) view.OnReadTimer();
  EXPECT_EQ(sink.Received(), 4'000'000u);
  const std::string process = "(SELECT ID FROM PROCESS WHERE FILE_NAME = '" + Sender().string() + "')";
  EXPECT_NEAR(static_cast<double>(QueryInt64("SELECT SUM(DATA_OUT) FROM PROCESS_USAGE WHERE PROCESS_ID = " + process)),
              4'000'000, 40'000);
  // The applications adapter's total is checked against a lower limit alone, with the same 1
  // percent margin.
  EXPECT_GE(QueryInt64(std::string("SELECT SUM(DATA_OUT) FROM USAGE JOIN ADAPTER ON ADAPTER.ID = USAGE.ADAPTER_ID "
                                   "WHERE ADAPTER.NAME = '") + kApplicationsAdapterName + "'"),
            3'960'000);
}

}  // namespace
