#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Core.MailMessage.h"

struct TSettings;
class TWorkerSet;

// Where and how mail leaves: a copy of the mail settings, so that a sending thread needs nothing
// of the main thread's.
struct TMailAccount {
  bool UseRelay = false;  // SmtpAuto
  std::string Host;       // SmtpHost: "host", "host:port", "[v6 literal]" or "[v6 literal]:port"
  uint8_t Connection = 0;  // 0 plain, 1 STARTTLS required, 2 implicit TLS
  std::string User;
  std::string Password;
  std::string Sender;  // SmtpAddr
  std::string RelayHost;
  std::string RelayUser;
  std::string RelayKey;
  std::string RelaySender;
  std::string CAFile;  // certificates to trust instead of the system's; empty for the system's

  [[nodiscard]] static TMailAccount FromSettings(const TSettings& settings);
};

// The server a mail goes to.
struct TSmtpEndpoint {
  std::string Host;  // without brackets
  uint16_t Port = 0;
  uint8_t Connection = 0;
  std::string User;  // empty: no authentication
  std::string Password;
};

// The account's server: host and port of SmtpHost (port 0 or none: 25, 587 or 465 by the
// connection) or the relay's (port 587 unless given, STARTTLS). Throws EMailError "Operation aborted"
// for an empty host and a clear error when the relay is not configured or the port is out of range.
[[nodiscard]] TSmtpEndpoint ResolveEndpoint(const TMailAccount& account);

// At most kMaxPerHour mails per clock hour, shared by every sending thread. A sender reserves a
// slot before it connects and gives it back when the mail fails, so parallel senders cannot pass
// the limit; the lock is never held while a mail is being sent.
class TMailLimit final {
public:
  static constexpr int kMaxPerHour = 10;

  // False when the hour's slots are taken. hourKey: any number that changes with the clock hour.
  [[nodiscard]] bool Reserve(int64_t hourKey);
  void Release(int64_t hourKey);

private:
  std::mutex FLock;
  int64_t FHourKey = -1;  // guarded by FLock
  int FCount = 0;         // sent or being sent in FHourKey; guarded by FLock
};

[[nodiscard]] TMailLimit& MailLimit();

// One mail to send.
struct TMail {
  std::vector<std::string> Body;
  std::string Recipients;  // an address list, see ParseAddressList
  std::string Subject;     // the computer name goes in front
  bool Alternative = false;
  std::vector<TMailFile> Attachments;
};

// Sends one mail over SMTP and answers true when the server accepted it. Never throws: every
// failure answers false with its message in errorText (the hourly limit, "Operation aborted" for a
// missing recipient, subject or server, refused input, the server's or TLS layer's own messages).
// Server certificates are always checked, and a password never travels unencrypted to a host
// other than this computer. Any thread.
[[nodiscard]] bool SendMail(const TMailAccount& account, const TMail& mail, std::string& errorText);

using TMailDone = std::function<void(bool success, const std::string& errorText)>;

// Sends on a thread of workers and calls onDone (when set) on the main thread with the result.
// The attachments' streams must stay alive until then.
void SendMailAsync(TWorkerSet& workers, TMailAccount account, TMail mail, TMailDone onDone);
