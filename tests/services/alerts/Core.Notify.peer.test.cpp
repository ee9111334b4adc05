/*
 * Sends one alert mail to an SMTP peer on the local machine and checks what arrives, then repeats
 * the alert with a refused password. The handler queues the mail, WaitAll waits for the sending to
 * end, and Dispatch delivers the outcome to OnMailError on the test's thread.
 */
#include "Core.Notify.h"

#include <thread>

#include <gtest/gtest.h>

#include "Core.MailMessage.h"
#include "Core.Settings.h"
#include "TestSmtp.h"

namespace {

using namespace std::chrono_literals;

TEST(TNotifyMailTest, TheAlertMailCarriesTheAmountsAndAFailureReachesTheUser) {
  TSmtpPeer peer;
  TScopedClock clock(EncodeDateTime(2025, 3, 5, 12, 0, 0));
  TSettings settings;
  settings.NotificationEnabled = true;
  settings.NotifyCondition = 1;
  settings.NotifySizeValue = 1;
  settings.NotifyTimeValue = 1;
  settings.NotifyTimeUnit = 2;
  settings.NotifyHours = 2;
  settings.NotifyActions = 16;
  settings.SmtpHost = "127.0.0.1:" + std::to_string(peer.PlainPort());
  settings.SmtpUser = TSmtpPeer::kUser;
  settings.SmtpPass = TSmtpPeer::kPassword;
  settings.SmtpAddr = "me@example.org";
  TNotifyHandler handler(settings);
  std::vector<std::string> errors;
  handler.OnMailError = [&errors](TNotifyHandler&, const std::string& error) { errors.push_back(error); };
  handler.ResetCounter();
  handler.Check(2048, 5);
  handler.Mailer().WaitAll();
  const auto mail = peer.WaitForMail(1, 10s);
  ASSERT_TRUE(mail);
  EXPECT_NE(mail->Json.find("Brimlet Notification"), std::string::npos);
  // The body: "▲ 5 bytes", a tab, "▼ 2.0 KB", as the peer's base64 of the decoded text.
  EXPECT_NE(mail->Raw.find(Base64Encode("\xE2\x96\xB2 5 bytes\t\xE2\x96\xBC 2.0 KB\r\n", 76)), std::string::npos)
      << mail->Raw;
  // Errors reach the callback through Dispatch, so the empty list means something only after this
  // call.
  handler.Mailer().Dispatch();
  EXPECT_TRUE(errors.empty());

  // The handler works on this same settings object, so the next alert logs in with the changed
  // password without a new handler.
  settings.SmtpPass = "wrong";
  handler.Check(2048, 0);
  handler.Mailer().WaitAll();
  handler.Mailer().Dispatch();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "SMTP server 127.0.0.1:" + std::to_string(peer.PlainPort()) +
                           ": the user name or password was refused");
}

}  // namespace
