#include "GUI.MainView.h"

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include "Core.AdapterList.h"
#include "Core.AutoReports.h"
#include "Core.DB.h"
#include "Core.Notify.h"
#include "Core.Settings.h"
#include "GUI.TimedMessage.h"
#include "TestNetNs.h"
#include "TestSmtp.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

class TMainViewAlertsTest : public TBrimletTest {
protected:
  ~TMainViewAlertsTest() override {
    GetAutoReports().Items.clear();
    GetAdapterList().Clear();
    FreeDB();
    Settings() = TSettings();
  }

  template <typename TPredicate>
  static bool ProcessEventsUntil(TPredicate done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }
};

// A first start with a daily report to a file, one by mail, and an alert on more than 100 KB a
// minute: the reports arrive at the first minute's check after the day ended, and a real transfer
// through the adapter raises the alert's message.
TEST_F(TMainViewAlertsTest, ReportsArriveAfterThePeriodAndAnAlertFiresOnARealTransfer) {
  TVethPair pair;
  const TEnterNetNs inside(pair.A().Ns);  // the program's adapters are the namespace's
  TSmtpPeer peer;                         // started inside, on the namespace's loopback
  TScopedClock clock(EncodeDateTime(2025, 3, 6, 0, 0, 30));

  TSettings& settings = Settings();
  settings.Load(DB(), TSystemTraits());
  settings.SmtpAuto = false;
  settings.SmtpHost = "127.0.0.1:" + std::to_string(peer.PlainPort());
  settings.SmtpUser = TSmtpPeer::kUser;
  settings.SmtpPass = TSmtpPeer::kPassword;
  settings.SmtpAddr = "me@example.org";
  settings.NotificationEnabled = true;
  settings.NotifyCondition = 2;
  settings.NotifyComparison = 0;
  settings.NotifySizeValue = 100;
  settings.NotifySizeUnit = 0;
  settings.NotifyTimeValue = 1;
  settings.NotifyTimeUnit = 1;
  settings.NotifyHours = 2;
  settings.NotifyActions = 1;
  settings.Save(DB());
  {
    TAutoReports reports;
    auto toFile = std::make_unique<TAutoReport>();
    toFile->Name = "{00000000-0000-0000-0000-00000000000F}";
    toFile->Output = kReportToFile;
    toFile->Format = TAutoReportFormat::rfCSV;
    toFile->Target = (TempPath() / "usage-%yyyy%-%mm%-%dd%.csv").string();
    reports.Items.push_back(std::move(toFile));
    auto byMail = std::make_unique<TAutoReport>();
    byMail->Name = "{00000000-0000-0000-0000-00000000000A}";
    byMail->Format = TAutoReportFormat::rfHTM;
    byMail->Target = "ann@example.org";
    reports.Items.push_back(std::move(byMail));
    reports.Save(DB());
  }

  TfmMainView view;
  ASSERT_EQ(GetAutoReports().Items.size(), 2u);
  ASSERT_TRUE(GetAdapterList().HasKind(TAdapterKind::akLocal));
  for (int tick = 1; tick < 60; ++tick) view.OnReadTimer();
  EXPECT_FALSE(std::filesystem::exists(TempPath() / "usage-2025-03-06.csv")) << "not before the minute's check";

  SendUdp(pair.B().IPv4, 9, 1000, 200);  // 200 KB out through veth0
  view.OnReadTimer();                    // tick 60: the alert and the reports
  EXPECT_TRUE(IsTimedMessageShown(TfmTimedMessage::staticMetaObject)) << "the alert's message";
  ASSERT_TRUE(ProcessEventsUntil([] {
    for (const auto& report : GetAutoReports().Items)
      if (report->Running || report->LastRun != EncodeDate(2025, 3, 6)) return false;
    return true;
  })) << GetAutoReports().Items[0]->ErrorText << " / " << GetAutoReports().Items[1]->ErrorText;
  EXPECT_TRUE(std::filesystem::exists(TempPath() / "usage-2025-03-06.csv"));
  const auto mail = peer.WaitForMail(1, 10s);
  ASSERT_TRUE(mail);
  EXPECT_EQ(nlohmann::json::parse(mail->Json)["content_type"], "multipart/alternative");
  TAutoReports stored;
  stored.Load(DB());
  for (const auto& report : stored.Items) EXPECT_EQ(report->LastRun, EncodeDate(2025, 3, 6)) << report->Name;  // the period that has begun
}

}  // namespace
