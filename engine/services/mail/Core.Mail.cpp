/*
 * Sends a mail over SMTP with libcurl and reports the outcome as a flag and a text. SendMailAsync
 * runs SendMail on a worker; SendMail calls SendOrThrow, which resolves the server, composes the
 * message, reserves a slot in the shared hourly limit and passes the text to Deliver. Failures
 * travel up as exceptions until SendMail turns them into errorText. Settings, addresses and
 * content are checked before the slot is reserved, so refused input uses up none of the limit.
 */
#include "Core.Mail.h"

#include <charconv>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <curl/curl.h>

#include "Core.Settings.h"
#include "Core.Workers.h"
#include "OSUtil.h"

namespace {

constexpr char kAborted[] = "Operation aborted";
constexpr char kTooMany[] = "Too many e-mails sent in 1 hour :-(";
constexpr uint16_t kRelayPort = 587;

// The static runs curl_global_init once, and other threads wait for it. The result is kept, so
// after a failed start each later call throws again without a retry.
void InitCurl() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) throw EMailError(std::string("The network library could not start: ") + curl_easy_strerror(rc));
}

struct TCurlCloser {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct TListCloser {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct THostPort {
  std::string Host;
  uint16_t Port = 0;  // 0 when none was given or it was not a number
};

// "host", "host:port", "[v6]" and "[v6]:port". A port that is not a number counts as none; one
// beyond 65535 is refused.
THostPort SplitHostPort(const std::string& text) {
  THostPort result;
  std::string portText;
  // "[::1]:2525" has its closing bracket at 4, which gives Host "::1" and port text "2525".
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) throw EMailError("Invalid SMTP server: " + text);
    result.Host = text.substr(1, close - 1);
    if (close + 1 < text.size() && text[close + 1] == ':') portText = text.substr(close + 2);
  } else {
    // The first colon splits, so an IPv6 literal needs its brackets: a bare "::1" would give an
    // empty host, which ResolveEndpoint refuses.
    const size_t colon = text.find(':');
    result.Host = text.substr(0, colon);
    if (colon != std::string::npos) portText = text.substr(colon + 1);
  }
  // The number must fill the whole port text: "587" is taken, "58x" and an empty text leave Port
  // at 0, and "70000" throws.
  unsigned long port = 0;
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (ec == std::errc() && end == portText.data() + portText.size()) {
    if (port > 65535) throw EMailError("Invalid SMTP port: " + portText);
    result.Port = static_cast<uint16_t>(port);
  }
  return result;
}

// Judges the text alone, without resolving names. A name other than localhost counts as remote
// even if it leads to this computer, so SendOrThrow refuses to send a password there in plain
// text.
bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Hour 23 of day 45000 gives 1080023 and hour 0 of the next day 1080024, so neighbouring hours
// never share a key.
int64_t HourKey(TDateTime now) { return DayNumber(now) * 24 + HourOf(now); }

struct TUpload {
  const std::string& Data;
  size_t Pos = 0;
};

// Read callback for curl. With a 16384-byte buffer a message of 20000 bytes goes out as 16384,
// then 3616, then 0, and the 0 tells curl that the data has ended.
size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
  auto& upload = *static_cast<TUpload*>(user);
  const size_t n = std::min(size * count, upload.Data.size() - upload.Pos);
  std::memcpy(buffer, upload.Data.data() + upload.Pos, n);
  upload.Pos += n;
  return n;
}

// SplitHostPort removed the brackets; a URL needs them back around an IPv6 literal, or its colons
// would read as a port.
std::string UrlHost(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

// The curl failure as the user reads it: what failed, and the library's detail when it has one.
std::string CurlError(const TSmtpEndpoint& endpoint, CURLcode rc, const char* detail) {
  std::string text = "SMTP server " + UrlHost(endpoint.Host) + ":" + std::to_string(endpoint.Port) + ": ";
  switch (rc) {
    case CURLE_LOGIN_DENIED: text += "the user name or password was refused"; break;
    case CURLE_PEER_FAILED_VERIFICATION: text += "the server's certificate could not be verified"; break;
    case CURLE_USE_SSL_FAILED: text += "the server does not offer STARTTLS"; break;
    default: text += curl_easy_strerror(rc); break;
  }
  if (detail != nullptr && *detail != '\0') text += std::string(" (") + detail + ")";
  return text;
}

void Deliver(const TSmtpEndpoint& endpoint, const std::string& caFile, const std::string& from,
             const std::vector<TMailAddress>& to, const std::string& message) {
  InitCurl();
  std::unique_ptr<CURL, TCurlCloser> curl(curl_easy_init());
  if (!curl) throw EMailError("The network library could not start");
  CURL* c = curl.get();
  const std::string url =
      std::string(endpoint.Connection == 2 ? "smtps://" : "smtp://") + UrlHost(endpoint.Host) + ":" +
      std::to_string(endpoint.Port);
  // curl keeps only the pointer to this list, so it has to live until the transfer is over.
  std::unique_ptr<curl_slist, TListCloser> recipients;
  for (const TMailAddress& address : to) {
    curl_slist* next = curl_slist_append(recipients.get(), ("<" + address.Address + ">").c_str());
    // On failure the old list is untouched and still owned by recipients, which frees it. On
    // success next is usually the same head, so ownership is released before the reset; a plain
    // reset would free the list just extended.
    if (next == nullptr) throw EMailError("Out of memory");
    (void)recipients.release();
    recipients.reset(next);
  }
  const std::string mailFrom = "<" + from + ">";
  TUpload upload{message};
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Mails are sent on worker threads, where curl must not use signals for its timeouts.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // There is no limit on the total time: a large mail may take long, but less than 1 byte per
  // second for 60 seconds ends the transfer.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(c, CURLOPT_USE_SSL, endpoint.Connection == 1 ? CURLUSESSL_ALL : CURLUSESSL_NONE);
  if (!endpoint.User.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, endpoint.User.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, endpoint.Password.c_str());
  }
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, mailFrom.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadUpload);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) throw EMailError(CurlError(endpoint, rc, detail));
}

void SendOrThrow(const TMailAccount& account, const TMail& mail) {
  const std::string computerName = OSUtilInstance().GetComputerName();
  if (mail.Recipients.empty() || mail.Subject.empty()) throw EMailError(kAborted);
  const TSmtpEndpoint endpoint = ResolveEndpoint(account);
  // ResolveEndpoint fills User for an own server only when a password is set too, so this test
  // covers just the mails that would log in.
  if (endpoint.Connection == 0 && !endpoint.User.empty() && !IsLoopback(endpoint.Host))
    throw EMailError("The password for " + endpoint.Host +
                     " would be sent unencrypted: choose STARTTLS or TLS in the e-mail settings");

  TMailContent content;
  content.To = ParseAddressList(mail.Recipients);
  // An own server without a sender address falls back to the first recipient; a relay must have
  // one configured.
  const std::string& sender = account.UseRelay ? account.RelaySender : account.Sender;
  if (account.UseRelay && sender.empty()) throw EMailError("The mail relay has no sender address configured");
  // Parsed like the recipients, so nothing in it can end the envelope command early.
  content.From = sender.empty() ? content.To.front() : ParseAddressList(sender).front();
  content.From.Name.clear();
  content.Subject = "[" + computerName + "] " + mail.Subject;
  content.Body = mail.Body;
  content.Alternative = mail.Alternative;
  content.Files = mail.Attachments;
  content.ComputerName = computerName;
  content.Date = Now();
  content.MessageId = NewGuidText() + "@" + (computerName.empty() ? std::string("localhost") : computerName);
  content.Boundary = NewGuidText();
  const std::string message = ComposeMessage(content);

  // The key is kept so that Release names the hour of the reservation, even if the clock passes
  // into the next one during the transfer.
  const int64_t hourKey = HourKey(Now());
  if (!MailLimit().Reserve(hourKey)) throw EMailError(kTooMany);
  try {
    Deliver(endpoint, account.CAFile, content.From.Address, content.To, message);
  } catch (...) {
    MailLimit().Release(hourKey);  // a mail that did not leave does not count
    throw;
  }
}

}  // namespace

// CAFile is not among the settings copied, so it stays empty and curl uses its default
// certificates.
TMailAccount TMailAccount::FromSettings(const TSettings& settings) {
  TMailAccount account;
  account.UseRelay = settings.SmtpAuto;
  account.Host = settings.SmtpHost;
  account.Connection = settings.SmtpConn;
  account.User = settings.SmtpUser;
  account.Password = settings.SmtpPass;
  account.Sender = settings.SmtpAddr;
  account.RelayHost = settings.SmtpRelayHost;
  account.RelayUser = settings.SmtpRelayUser;
  account.RelayKey = settings.SmtpRelayKey;
  account.RelaySender = settings.SmtpRelaySender;
  return account;
}

TSmtpEndpoint ResolveEndpoint(const TMailAccount& account) {
  TSmtpEndpoint endpoint;
  if (account.UseRelay) {
    if (account.RelayHost.empty())
      throw EMailError("No mail relay is configured: choose your own SMTP server in the e-mail settings");
    const THostPort relay = SplitHostPort(account.RelayHost);
    endpoint.Host = relay.Host;
    endpoint.Port = relay.Port != 0 ? relay.Port : kRelayPort;
    endpoint.Connection = 1;
    endpoint.User = account.RelayUser;
    endpoint.Password = account.RelayKey;
  } else {
    if (account.Host.empty()) throw EMailError(kAborted);
    const THostPort server = SplitHostPort(account.Host);
    // Checked before Connection indexes the three default ports below.
    if (account.Connection > 2) throw EMailError("Unknown SMTP connection type " + std::to_string(account.Connection));
    endpoint.Host = server.Host;
    static constexpr uint16_t kDefaultPorts[] = {25, 587, 465};
    endpoint.Port = server.Port != 0 ? server.Port : kDefaultPorts[account.Connection];
    endpoint.Connection = account.Connection;
    // With only one of the two given, the endpoint stays without credentials and the mail is sent
    // without logging in.
    if (!account.User.empty() && !account.Password.empty()) {
      endpoint.User = account.User;
      endpoint.Password = account.Password;
    }
  }
  if (endpoint.Host.empty()) throw EMailError(kAborted);
  return endpoint;
}

// A different key restarts the count. Within one hour the tenth call raises FCount from 9 to 10
// and succeeds; the eleventh answers false.
bool TMailLimit::Reserve(int64_t hourKey) {
  std::lock_guard lock(FLock);
  if (hourKey != FHourKey) {
    FHourKey = hourKey;
    FCount = 0;
  }
  if (FCount >= kMaxPerHour) return false;
  ++FCount;
  return true;
}

void TMailLimit::Release(int64_t hourKey) {
  std::lock_guard lock(FLock);
  // A slot from an hour that has passed is ignored; giving it back now would allow one mail too
  // many in the current hour.
  if (hourKey == FHourKey && FCount > 0) --FCount;
}

TMailLimit& MailLimit() {
  static TMailLimit limit;
  return limit;
}

bool SendMail(const TMailAccount& account, const TMail& mail, std::string& errorText) {
  try {
    errorText.clear();
    SendOrThrow(account, mail);
    return true;
  } catch (const std::exception& error) {
    errorText = error.what();
  } catch (...) {
    errorText = "Unknown error while sending mail";
  }
  return false;
}

// The account and the mail are moved into the task, so the worker depends on no variable of the
// caller; only the attachments' streams are still borrowed.
void SendMailAsync(TWorkerSet& workers, TMailAccount account, TMail mail, TMailDone onDone) {
  workers.Run("Mailer", [account = std::move(account), mail = std::move(mail),
                         onDone = std::move(onDone)]() -> std::function<void()> {
    std::string errorText;
    const bool success = SendMail(account, mail, errorText);
    // The returned function carries its own copies of the result, since it runs after this task
    // has ended; an empty one means there is nobody to tell.
    if (!onDone) return {};
    return [onDone, success, errorText] { onDone(success, errorText); };
  });
}
