// A report mail with a 1 MB attachment, composed alone and composed and sent over STARTTLS with
// login to a real SMTP server on loopback; the alert check of one tick (goal: at most 2 µs), over
// all hours and over peak hours read from the usage database.
#include <cstdlib>
#include <sstream>

#include <benchmark/benchmark.h>

#include "Core.DB.h"
#include "Core.Mail.h"
#include "Core.Notify.h"
#include "Core.Settings.h"
#include "TestSmtp.h"

namespace {

std::string Attachment() {
  std::string data;
  for (int i = 0; data.size() < 1024 * 1024; ++i) data += "alice,2025-03-05," + std::to_string(i) + ",4711,99\r\n";
  data.resize(1024 * 1024);
  return data;
}

void BM_ComposeReportMail(benchmark::State& state) {
  const std::string data = Attachment();
  std::istringstream stream(data);
  TMailContent content;
  content.From = {"", "brimlet@example.org"};
  content.To = {{"", "ann@example.org"}};
  content.Subject = "[host] Brimlet Reports";
  content.Body = {"Brimlet Reports", "Daily"};
  content.Files = {MakeMailFile(stream, "Brimlet.csv", "text/csv")};
  content.ComputerName = "host";
  content.Date = Now();
  content.MessageId = "id@host";
  content.Boundary = NewGuidText();
  for (auto _ : state) benchmark::DoNotOptimize(ComposeMessage(content));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ComposeReportMail)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_SendReportMail(benchmark::State& state) {
  static TSmtpPeer peer;
  const std::string data = Attachment();
  std::istringstream stream(data);
  TMailAccount account;
  account.Host = "127.0.0.1:" + std::to_string(peer.StartTlsPort());
  account.Connection = 1;
  account.User = TSmtpPeer::kUser;
  account.Password = TSmtpPeer::kPassword;
  account.Sender = "brimlet@example.org";
  account.CAFile = peer.CAFile().string();
  TMail mail;
  mail.Body = {"Brimlet Reports", "Daily"};
  mail.Recipients = "ann@example.org";
  mail.Subject = "Brimlet Reports";
  mail.Attachments = {MakeMailFile(stream, "Brimlet.csv", "text/csv")};
  static TScopedClock clock(EncodeDateTime(2025, 3, 5, 0, 0, 0));
  for (auto _ : state) {
    clock.Advance(kOneHour);  // ten mails an hour: each iteration sends in an hour of its own
    std::string error;
    if (!SendMail(account, mail, error)) state.SkipWithError(error.c_str());
  }
}
BENCHMARK(BM_SendReportMail)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_AlertCheck(benchmark::State& state) {
  TSettings settings;
  settings.NotificationEnabled = true;
  settings.NotifyCondition = 2;
  settings.NotifySizeValue = 10;
  settings.NotifySizeUnit = 2;  // 10 GB: never reached here
  settings.NotifyTimeValue = 1;
  settings.NotifyTimeUnit = 2;
  settings.NotifyHours = static_cast<uint8_t>(state.range(0));
  TNotifyHandler handler(settings);
  handler.ResetCounter();
  if (settings.NotifyHours == 0) (void)DB().GetHourStatus(Now());
  for (auto _ : state) handler.Check(1500, 40);
  state.SetLabel(state.range(0) == 0 ? "peak hours only" : "every hour");
}
BENCHMARK(BM_AlertCheck)->Arg(2)->Arg(0)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
  TTempDir home;
  setenv("XDG_DATA_HOME", (home.Path() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.Path() / "config").c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  FreeDB();
  return 0;
}
