#include "Core.AutoReports.h"

#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Core.DB.h"
#include "Core.Mail.h"
#include "Core.Settings.h"
#include "Reporting.Base.h"
#include "TestHttpServer.h"
#include "TestSmtp.h"
#include "UsageFixture.support.h"

namespace {

using namespace std::chrono_literals;

std::string DecodeBase64(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const size_t v = kAlphabet.find(c);
    if (v == std::string::npos) continue;
    bits = bits << 6 | static_cast<uint32_t>(v);
    if ((count += 6) >= 8) {
      count -= 8;
      out += static_cast<char>(bits >> count & 0xFF);
    }
  }
  return out;
}

std::string Reply(int status, const std::string& reason) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

class TAutoReportDeliveryTest : public TUsageFixture {
protected:
  TAutoReportDeliveryTest() {
    AddRow("2024-03-04", 10, "eth0", "alice", 100);
    AddRow("2024-03-04", 11, "eth0", "O'Brien", 7);
  }

  static TAutoReport Report(uint8_t output, TAutoReportFormat format, std::string target) {
    TAutoReport report;
    report.Name = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
    report.Output = output;
    report.Format = format;
    report.Target = std::move(target);
    return report;
  }

  static std::string Build(const TAutoReport& report) {
    std::ostringstream stream;
    {
      const auto writer = CreateReportWriter(report.Format, stream, "Brimlet");
      report.BuildTables(DB(), Settings(), Date(), *writer);
      writer->Finish();
    }
    return stream.str();
  }
};

TEST_F(TAutoReportDeliveryTest, AMailedReportHasItsFormatsLayout) {
  TSmtpPeer peer;
  TSettings& settings = Settings();
  settings.SmtpAuto = false;
  settings.SmtpHost = "127.0.0.1:" + std::to_string(peer.PlainPort());
  settings.SmtpConn = 0;
  settings.SmtpUser = TSmtpPeer::kUser;
  settings.SmtpPass = TSmtpPeer::kPassword;
  settings.SmtpAddr = "brimlet@example.org";
  const struct {
    TAutoReportFormat Format;
    const char* Layout;
    const char* Disposition;
    const char* ContentType;
  } cases[] = {
      {TAutoReportFormat::rfHTM, "multipart/alternative", "inline", "text/html"},
      {TAutoReportFormat::rfTXT, "multipart/alternative", "inline", "text/plain"},
      {TAutoReportFormat::rfCSV, "multipart/mixed", "attachment", "text/csv"},
      {TAutoReportFormat::rfJSON, "multipart/mixed", "attachment", "application/json"},
  };
  int n = 0;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.ContentType);
    TAutoReport report = Report(kReportByMail, row.Format, "Ann <ann@example.org>");
    ASSERT_TRUE(report.Execute(DB(), settings, Now())) << report.ErrorText;
    const auto mail = peer.WaitForMail(++n, 10s);
    ASSERT_TRUE(mail);
    std::istringstream raw(mail->Raw);
    for (std::string line; std::getline(raw, line);) EXPECT_LE(line.size(), 79u) << line;  // 78 and the CR
    const nlohmann::json received = nlohmann::json::parse(mail->Json);
    EXPECT_EQ(received["content_type"], row.Layout);
    EXPECT_EQ(received["rcpt_tos"], nlohmann::json::array({"ann@example.org"}));
    EXPECT_TRUE(received["subject"].get<std::string>().ends_with("] Brimlet Reports"));
    ASSERT_EQ(received["parts"].size(), 2u);
    EXPECT_TRUE(DecodeBase64(received["parts"][0]["payload"]).starts_with("Brimlet Reports\r\nDaily\r\n\r\n"));
    const nlohmann::json& file = received["parts"][1];
    EXPECT_EQ(file["content_type"], row.ContentType);
    EXPECT_EQ(file["disposition"], row.Disposition);
    if (row.Disposition == std::string("attachment")) {
      EXPECT_EQ(file["filename"], "Brimlet" + std::string(ReportExtension(row.Format)));
    }
    EXPECT_EQ(DecodeBase64(file["payload"]), Build(report));
  }
}

TEST_F(TAutoReportDeliveryTest, APostSucceedsOnlyWithAStatusFrom200To204) {
  std::string reply = Reply(204, "No Content");
  TTestHttpRequest last;
  TTestHttpServer server([&](const TTestHttpRequest& request) {
    last = request;
    return reply;
  });
  TAutoReport report = Report(kReportByPost, TAutoReportFormat::rfJSON, server.Url("/usage"));
  ASSERT_TRUE(report.Execute(DB(), Settings(), Now())) << report.ErrorText;
  EXPECT_EQ(last.Method, "POST");
  EXPECT_EQ(last.Target, "/usage");
  EXPECT_NE(last.Headers.find("Content-Type: application/json; charset=utf-8"), std::string::npos) << last.Headers;
  EXPECT_EQ(last.Body, Build(report));

  const struct {
    int Status;
    const char* Reason;
  } failures[] = {{205, "Reset Content"}, {302, "Found"}, {500, "Internal Server Error"}};
  for (const auto& row : failures) {
    SCOPED_TRACE(row.Status);
    reply = Reply(row.Status, row.Reason);
    EXPECT_FALSE(report.Execute(DB(), Settings(), Now()));
    EXPECT_EQ(report.ErrorText, "HTTP POST " + server.Url("/usage") + ": " + std::to_string(row.Status) + " " +
                                    row.Reason);
  }
}

TEST_F(TAutoReportDeliveryTest, PostErrorsHideTheCredentialsOfTheUrl) {
  TTestHttpServer server([](const TTestHttpRequest&) { return Reply(401, "Unauthorized"); });
  const std::string port = std::to_string(server.Port());
  TAutoReport report =
      Report(kReportByPost, TAutoReportFormat::rfCSV, "http://bob:hunter2@127.0.0.1:" + port + "/in?token=k3y#x");
  EXPECT_FALSE(report.Execute(DB(), Settings(), Now()));
  EXPECT_EQ(report.ErrorText, "HTTP POST http://127.0.0.1:" + port + "/in: 401 Unauthorized");

  report.Target = "http://bob:hunter2@127.0.0.1:1/in?token=k3y";  // nothing listens there
  EXPECT_FALSE(report.Execute(DB(), Settings(), Now()));
  EXPECT_EQ(report.ErrorText, "HTTP POST http://127.0.0.1:1/in: 7 Couldn't connect to server");
}

}  // namespace
