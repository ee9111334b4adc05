/*
 * Sends mail to a local SMTP peer and checks what arrives, what is refused and with which message.
 * Each test gets its own clock and peer from the fixture; Account and Mail build valid input that
 * a test then bends, and Received fetches a mail by number and checks its line lengths before
 * parsing it. The send limit follows the test clock, so a test moves that clock instead of
 * waiting. The last test covers sending on a worker, with the result handed back to the owner's
 * thread.
 */
#include "Core.Mail.h"

#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Core.Workers.h"
#include "OSUtil.h"
#include "TestSmtp.h"

namespace {

using namespace std::chrono_literals;

// Skips line breaks, padding and other characters outside the alphabet, so wrapped payloads decode
// as they are. Four characters give 24 bits, or three bytes.
std::string DecodeBase64(const std::string& text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;
    bits = bits << 6 | static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8 & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // The number of characters left over tells how many bits are spare: three hold 18 bits with two
  // spare, two hold 12 with four spare. QQ== gives 16 * 64 + 16 = 1040, and 1040 >> 4 is 65, the
  // letter A.
  if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2 & 0xFF);
  } else if (count == 2) {
    out += static_cast<char>(bits >> 4);
  }
  return out;
}

class TSendMailTest : public TBrimletTest {
protected:
  // A day of its own, so the hourly count starts afresh in every test.
  TSendMailTest() : FClock(EncodeDateTime(2025, 3, 1, 10, 30, 0) + NextDay()) {}

  // The counter is static because the fixture is built anew for each test. Days start at 1 March,
  // so the check for a date in March holds for the first 31 tests.
  static int NextDay() {
    static int day = 0;
    return day++;
  }

  // Connection is 0 for plain, 1 for STARTTLS and 2 for TLS; a delivery needs the port of the same
  // kind.
  TMailAccount Account(int port, uint8_t connection) const {
    TMailAccount account;
    account.Host = "127.0.0.1:" + std::to_string(port);
    account.Connection = connection;
    account.User = TSmtpPeer::kUser;
    account.Password = TSmtpPeer::kPassword;
    account.Sender = "brimlet@example.org";
    account.CAFile = FPeer.CAFile().string();
    return account;
  }

  static TMail Mail() {
    TMail mail;
    mail.Body = {"Brimlet Reports", "Daily"};
    mail.Recipients = "Ann <ann@example.org>, bob@example.org";
    mail.Subject = "Brimlet Reports";
    return mail;
  }

  // n counts from 1 over the mails of one test, so loops keep a running number. ASSERT_ macros do
  // not work in a function that returns a value, so a missing mail is recorded as a failure and
  // gives a null JSON.
  nlohmann::json Received(int n) const {
    const auto mail = FPeer.WaitForMail(n, 10s);
    if (!mail) {
      ADD_FAILURE() << "mail " << n << " did not arrive";
      return {};
    }
    for (size_t pos = 0; pos < mail->Raw.size();) {
      const size_t end = mail->Raw.find("\r\n", pos);
      // On a last line without a line break, end is npos and substr stops at the end of the text.
      const std::string line = mail->Raw.substr(pos, end - pos);
      EXPECT_LE(line.size(), 78u) << line;
      if (end == std::string::npos) break;
      pos = end + 2;
    }
    return nlohmann::json::parse(mail->Json);
  }

  // Declared before FPeer, so the clock is set before the peer starts and outlives it.
  TScopedClock FClock;
  TSmtpPeer FPeer;
};

TEST_F(TSendMailTest, EachConnectionKindDeliversWithLogin) {
  const struct {
    const char* Name;
    int Port;
    uint8_t Connection;
  } cases[] = {
      {"plain", FPeer.PlainPort(), 0},
      {"STARTTLS", FPeer.StartTlsPort(), 1},
      {"TLS", FPeer.TlsPort(), 2},
  };
  int n = 0;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    std::string error;
    ASSERT_TRUE(SendMail(Account(row.Port, row.Connection), Mail(), error)) << error;
    EXPECT_EQ(error, "");
    const nlohmann::json mail = Received(++n);
    EXPECT_EQ(mail["port"], row.Port);
    EXPECT_EQ(mail["mail_from"], "brimlet@example.org");
    EXPECT_EQ(mail["rcpt_tos"], nlohmann::json::array({"ann@example.org", "bob@example.org"}));
    EXPECT_EQ(mail["subject"], "[" + OSUtilInstance().GetComputerName() + "] Brimlet Reports");
    EXPECT_EQ(mail["content_type"], "text/plain");
    EXPECT_EQ(DecodeBase64(mail["parts"][0]["payload"]), "Brimlet Reports\r\nDaily\r\n");
    // The day of the month is left out, as it differs with NextDay.
    EXPECT_TRUE(mail["date"].get<std::string>().ends_with(" Mar 2025 10:30:00 +0000")) << mail["date"];
  }
}

TEST_F(TSendMailTest, TheSenderIsTheRelaysTheSettingOrTheFirstRecipient) {
  TMailAccount relay;
  relay.UseRelay = true;
  // With UseRelay set, Host must play no part; the mail would not reach the peer through this
  // name.
  relay.Host = "ignored.example.org";
  relay.RelayHost = "127.0.0.1:" + std::to_string(FPeer.StartTlsPort());  // the relay always uses STARTTLS
  relay.RelayUser = TSmtpPeer::kUser;
  relay.RelayKey = TSmtpPeer::kPassword;
  relay.RelaySender = "relay@example.org";
  relay.CAFile = FPeer.CAFile().string();
  TMailAccount noSender = Account(FPeer.PlainPort(), 0);
  // Without a sender, the first recipient's address is expected, stripped of the display name Ann.
  noSender.Sender.clear();
  const struct {
    const char* Name;
    // A row may bind to the temporary from Account(), because brace initialization of an aggregate
    // keeps it alive as long as the array. Passing it through a constructor would leave a dangling
    // reference.
    const TMailAccount& Account;
    int Port;
    const char* From;
  } cases[] = {
      {"relay", relay, FPeer.StartTlsPort(), "relay@example.org"},
      {"setting", Account(FPeer.PlainPort(), 0), FPeer.PlainPort(), "brimlet@example.org"},
      {"first recipient", noSender, FPeer.PlainPort(), "ann@example.org"},
  };
  int n = 0;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    std::string error;
    ASSERT_TRUE(SendMail(row.Account, Mail(), error)) << error;
    const nlohmann::json mail = Received(++n);
    EXPECT_EQ(mail["port"], row.Port);
    EXPECT_EQ(mail["mail_from"], row.From);
  }
}

TEST_F(TSendMailTest, AttachmentsArriveIntactInEitherLayout) {
  std::string report;
  for (int i = 0; i < 3000; ++i) report += "line " + std::to_string(i) + " \xC3\xBC\r\n";
  for (const bool alternative : {false, true}) {
    SCOPED_TRACE(alternative ? "alternative" : "mixed");
    std::istringstream stream(report);
    stream.seekg(17);  // read from the start whatever the position
    TMail mail = Mail();
    mail.Alternative = alternative;
    mail.Attachments = {MakeMailFile(stream, "Brimlet.csv", "text/csv")};
    std::string error;
    ASSERT_TRUE(SendMail(Account(FPeer.StartTlsPort(), 1), mail, error)) << error;
    const nlohmann::json received = Received(alternative ? 2 : 1);
    EXPECT_EQ(received["content_type"], alternative ? "multipart/alternative" : "multipart/mixed");
    ASSERT_EQ(received["parts"].size(), 2u);
    EXPECT_EQ(received["parts"][0]["content_type"], "text/plain");
    // With an attachment, the text also ends in a blank line and the computer name.
    EXPECT_EQ(DecodeBase64(received["parts"][0]["payload"]),
              "Brimlet Reports\r\nDaily\r\n\r\n" + OSUtilInstance().GetComputerName());
    const nlohmann::json& file = received["parts"][1];
    EXPECT_EQ(file["content_type"], "text/csv");
    EXPECT_EQ(file["charset"], "utf-8");
    EXPECT_EQ(file["disposition"], alternative ? "inline" : "attachment");
    if (!alternative) {
      EXPECT_EQ(file["filename"], "Brimlet.csv");
    }
    EXPECT_EQ(DecodeBase64(file["payload"]), report);
  }
}

TEST_F(TSendMailTest, TheEleventhMailOfAnHourFailsAndTheNextHourSendsAgain) {
  const TMailAccount account = Account(FPeer.PlainPort(), 0);
  std::string error;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(SendMail(account, Mail(), error)) << i << ": " << error;
  // The refused mail never reaches the peer, so the count at the end is 10 + 1 = 11.
  EXPECT_FALSE(SendMail(account, Mail(), error));
  EXPECT_EQ(error, "Too many e-mails sent in 1 hour :-(");
  FClock.Advance(kOneHour);
  EXPECT_TRUE(SendMail(account, Mail(), error)) << error;
  EXPECT_EQ(FPeer.MailCount(), 11);
}

TEST_F(TSendMailTest, FourSendersAtOnceCannotPassTheLimit) {
  TMailAccount failing = Account(FPeer.PlainPort(), 0);
  failing.Password = "wrong";
  std::string error;
  // Had these three counted, only 7 of the later mails could go out.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(SendMail(failing, Mail(), error));  // refused mails do not count
  const TMailAccount account = Account(FPeer.PlainPort(), 0);
  // Declared after account, which the threads use by reference: futures from std::async wait in
  // their destructors, so account outlives the threads.
  std::vector<std::future<int>> senders;
  // Four threads try 20 mails for 10 places. If checking and counting were separate steps, two
  // threads could both see the last free place and send 11.
  for (int t = 0; t < 4; ++t)
    senders.push_back(std::async(std::launch::async, [&account] {
      int sent = 0;
      for (int i = 0; i < 5; ++i) {
        // Each send has its own string, as a shared one would be written by several threads at
        // once.
        std::string text;
        if (SendMail(account, Mail(), text))
          ++sent;
        else
          EXPECT_EQ(text, "Too many e-mails sent in 1 hour :-(");
      }
      return sent;
    }));
  int sent = 0;
  // get waits for its thread, so the sends are over before the peer's count is read.
  for (auto& sender : senders) sent += sender.get();
  EXPECT_EQ(sent, 10);
  EXPECT_EQ(FPeer.MailCount(), 10);
}

TEST_F(TSendMailTest, FailuresGiveClearMessages) {
  TMailAccount wrongPassword = Account(FPeer.StartTlsPort(), 1);
  wrongPassword.Password = "guess";
  TMailAccount untrusted = Account(FPeer.TlsPort(), 2);
  untrusted.CAFile.clear();  // the system's CAs do not know the peer's certificate
  TMailAccount noTls = Account(FPeer.StartTlsPort(), 0);
  TMailAccount remotePlain = Account(0, 0);
  remotePlain.Host = "198.18.0.1";  // refused before any connection
  TMailAccount badSender = Account(FPeer.PlainPort(), 0);
  // Passed on as it is, the text after the bracket would become a parameter of the MAIL FROM
  // command.
  badSender.Sender = "me@example.org> BODY=8BITMIME";
  TMailAccount noServer = Account(0, 0);
  noServer.Host.clear();
  const struct {
    const char* Name;
    const TMailAccount& Account;
    std::string Error;
  } cases[] = {
      {"wrong password", wrongPassword,
       "SMTP server 127.0.0.1:" + std::to_string(FPeer.StartTlsPort()) + ": the user name or password was refused"},
      {"bad certificate", untrusted,
       "SMTP server 127.0.0.1:" + std::to_string(FPeer.TlsPort()) + ": the server's certificate could not be verified"},
      {"plain where TLS is required", noTls, "SMTP server 127.0.0.1:" + std::to_string(FPeer.StartTlsPort())},
      {"password in the clear", remotePlain,
       "The password for 198.18.0.1 would be sent unencrypted: choose STARTTLS or TLS in the e-mail settings"},
      {"sender that is no address", badSender, "Invalid e-mail address: me@example.org> BODY=8BITMIME"},
      {"no server", noServer, "Operation aborted"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    std::string error;
    EXPECT_FALSE(SendMail(row.Account, Mail(), error));
    EXPECT_TRUE(error.starts_with(row.Error)) << error;
  }
  TMail noSubject = Mail();
  noSubject.Subject.clear();
  std::string error;
  EXPECT_FALSE(SendMail(Account(FPeer.PlainPort(), 0), noSubject, error));
  EXPECT_EQ(error, "Operation aborted");
  EXPECT_EQ(FPeer.MailCount(), 0);
}

TEST_F(TSendMailTest, AsyncMailReportsOnTheOwnersThread) {
  TWorkerSet workers;
  std::promise<void> posted;
  // The poster only signals and does not run the function it is given, so the test decides when
  // completions run. A second post would throw, as a promise takes one value.
  workers.SetPoster([&posted](std::function<void()>) { posted.set_value(); });
  std::optional<std::pair<bool, std::string>> done;
  TMail mail = Mail();
  mail.Recipients = "not an address";
  SendMailAsync(workers, Account(FPeer.PlainPort(), 0), mail,
                [&done](bool success, const std::string& error) { done.emplace(success, error); });
  ASSERT_EQ(posted.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(done) << "completions wait for the owner's thread";
  // Runs the completion on this thread, so done needs no lock.
  workers.Dispatch();
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->first);
  EXPECT_EQ(done->second, "Invalid e-mail address: not an address");
}

}  // namespace
