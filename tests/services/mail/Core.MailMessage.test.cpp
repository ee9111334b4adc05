#include "Core.MailMessage.h"

#include <sstream>

#include <gtest/gtest.h>

#include "Core.Mail.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

TMailContent Content() {
  TMailContent content;
  content.From = {"", "me@example.org"};
  content.To = {{"", "you@example.org"}};
  content.Subject = "[host] Brimlet Reports";
  content.Body = {"Brimlet Reports", "Daily"};
  content.ComputerName = "host";
  content.Date = EncodeDateTime(2025, 3, 5, 8, 0, 0);
  content.MessageId = "id@host";
  content.Boundary = "B0UND";
  return content;
}

}  // namespace

TEST(TMailAddressTest, ParsesListsWithNamesQuotesAndBothSeparators) {
  const auto list = ParseAddressList(" a@b.example, Bob <c@d.example>;\"Last, First\" <e@f.example> ,");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Address, "a@b.example");
  EXPECT_EQ(list[1].Name, "Bob");
  EXPECT_EQ(list[1].Address, "c@d.example");
  EXPECT_EQ(list[2].Name, "Last, First");
  EXPECT_EQ(list[2].Address, "e@f.example");
}

TEST(TMailAddressTest, RefusesWhatIsNoAddress) {
  const struct {
    const char* Text;
    const char* Error;
  } cases[] = {
      {"", "No e-mail address given"},
      {" , ;", "No e-mail address given"},
      {"nobody", "Invalid e-mail address: nobody"},
      {"@example.org", "Invalid e-mail address: @example.org"},
      {"a b@example.org", "Invalid e-mail address: a b@example.org"},
      {"Bob <bob@example.org", "Invalid e-mail address: Bob <bob@example.org"},
      {"a@example.org>\r\nRCPT TO:<x@evil.example", "The recipients must not contain line breaks"},
      {"\"unclosed <a@b.example>", "Invalid e-mail address: \"unclosed <a@b.example>"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Text);
    try {
      (void)ParseAddressList(row.Text);
      ADD_FAILURE() << "accepted";
    } catch (const EMailError& error) {
      EXPECT_STREQ(error.what(), row.Error);
    }
  }
}

TEST(TMailEncodingTest, Base64MatchesTheStandardVectorsAndWrapsLines) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("f"), "Zg==");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(Base64Encode("foo"), "Zm9v");
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Base64Encode(std::string("\xff\xfe\x00", 3)), "//4A");
  const std::string wrapped = Base64Encode(std::string(200, 'x'), 76);
  const auto lines = Lines(wrapped + "\r\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].size(), 76u);
  EXPECT_EQ(lines[3].size(), 268u - 3 * 76);
}

TEST(TMailEncodingTest, HeaderWordsKeepPlainAsciiAndSplitOnlyBetweenCharacters) {
  EXPECT_EQ(EncodeHeaderWord("Brimlet Reports"), "Brimlet Reports");
  EXPECT_EQ(EncodeHeaderWord("Grüße"), "=?utf-8?B?R3LDvMOfZQ==?=");
  // 30 two-byte characters: 39 bytes per word would cut one in half.
  std::string umlauts;
  for (int i = 0; i < 30; ++i) umlauts += "ü";
  const std::string encoded = EncodeHeaderWord(umlauts);
  ASSERT_NE(encoded.find("\r\n "), std::string::npos);
  EXPECT_EQ(encoded.substr(0, encoded.find("\r\n ")), "=?utf-8?B?" + Base64Encode(umlauts.substr(0, 38)) + "?=");
}

TEST(TMailComposeTest, APlainMailIsOneBase64TextBody) {
  TMailContent content = Content();
  const std::string message = ComposeMessage(content);
  const auto lines = Lines(message);
  EXPECT_EQ(lines[0], "Date: Wed, 05 Mar 2025 08:00:00 +0000");
  EXPECT_NE(message.find("\r\nContent-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                         Base64Encode("Brimlet Reports\r\nDaily\r\n") + "\r\n"),
            std::string::npos);
  EXPECT_EQ(message.find("multipart"), std::string::npos);
  EXPECT_EQ(message.find(Base64Encode("host")), std::string::npos) << "no computer-name line without files";
}

TEST(TMailComposeTest, FilesMakeAMultipartBodyOfShortLines) {
  std::istringstream report(std::string(5000, 'r'));
  TMailContent content = Content();
  content.Files = {MakeMailFile(report, "Brimlet.json", "application/json")};
  content.Boundary = NewGuidText();
  const std::string message = ComposeMessage(content);
  for (const std::string& line : Lines(message)) EXPECT_LE(line.size(), 78u) << line;
  EXPECT_NE(message.find("Content-Type: multipart/mixed;"), std::string::npos);
  EXPECT_NE(message.find(" boundary=\"" + content.Boundary + "\"\r\n"), std::string::npos);
  EXPECT_NE(message.find("name=\"=?utf-8?B?" + Base64Encode("Brimlet.json") + "?=\""), std::string::npos);
  EXPECT_NE(message.find("Content-Disposition: attachment"), std::string::npos);
  EXPECT_TRUE(message.ends_with("\r\n--" + content.Boundary + "--\r\n"));
  content.Alternative = true;
  const std::string alternative = ComposeMessage(content);
  EXPECT_NE(alternative.find("multipart/alternative"), std::string::npos);
  EXPECT_NE(alternative.find("Content-Disposition: inline"), std::string::npos);
}

TEST(TMailComposeTest, LineBreaksInHeaderValuesAreRefused) {
  std::istringstream data("x");
  const struct {
    const char* Name;
    void (*Spoil)(TMailContent&, std::istream&);
    const char* Error;
  } cases[] = {
      {"subject", [](TMailContent& c, std::istream&) { c.Subject = "Hi\r\nBcc: x@evil.example"; },
       "The subject must not contain line breaks"},
      {"file name", [](TMailContent& c, std::istream& d) { c.Files = {MakeMailFile(d, "a\nb.htm", "text/html")}; },
       "A file name must not contain line breaks"},
      {"content type",
       [](TMailContent& c, std::istream& d) { c.Files = {MakeMailFile(d, "a.htm", "text/html\r\nX: y")}; },
       "A content type must not contain line breaks"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    TMailContent content = Content();
    row.Spoil(content, data);
    try {
      (void)ComposeMessage(content);
      ADD_FAILURE() << "composed";
    } catch (const EMailError& error) {
      EXPECT_STREQ(error.what(), row.Error);
    }
  }
}

TEST(TSmtpEndpointTest, PortsComeFromTheHostTextOrTheConnectionKind) {
  const struct {
    const char* Host;
    uint8_t Connection;
    const char* ExpectedHost;
    uint16_t ExpectedPort;
  } cases[] = {
      {"mail.example.org", 0, "mail.example.org", 25},
      {"mail.example.org", 1, "mail.example.org", 587},
      {"mail.example.org", 2, "mail.example.org", 465},
      {"mail.example.org:2525", 2, "mail.example.org", 2525},
      {"mail.example.org:abc", 1, "mail.example.org", 587},
      {"[::1]:2526", 0, "::1", 2526},
      {"[fe80::1]", 2, "fe80::1", 465},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Host);
    TMailAccount account;
    account.Host = row.Host;
    account.Connection = row.Connection;
    const TSmtpEndpoint endpoint = ResolveEndpoint(account);
    EXPECT_EQ(endpoint.Host, row.ExpectedHost);
    EXPECT_EQ(endpoint.Port, row.ExpectedPort);
  }
}

TEST(TSmtpEndpointTest, LoginIsUsedOnlyWithUserAndPassword) {
  TMailAccount account;
  account.Host = "mail.example.org";
  account.User = "alice";
  EXPECT_EQ(ResolveEndpoint(account).User, "");
  account.Password = "pw";
  EXPECT_EQ(ResolveEndpoint(account).User, "alice");
}

TEST(TSmtpEndpointTest, TheRelayNeedsConfiguration) {
  TMailAccount account;
  account.UseRelay = true;
  try {
    (void)ResolveEndpoint(account);
    ADD_FAILURE() << "resolved";
  } catch (const EMailError& error) {
    EXPECT_STREQ(error.what(), "No mail relay is configured: choose your own SMTP server in the e-mail settings");
  }
  account.RelayHost = "relay.example.org";
  account.RelayUser = "u";
  account.RelayKey = "k";
  const TSmtpEndpoint endpoint = ResolveEndpoint(account);
  EXPECT_EQ(endpoint.Port, 587);
  EXPECT_EQ(endpoint.Connection, 1);
  EXPECT_EQ(endpoint.Password, "k");
}

TEST(TMailLimitTest, TenSlotsPerClockHourAndAFailedMailGivesItsSlotBack) {
  TMailLimit limit;
  for (int i = 0; i < TMailLimit::kMaxPerHour; ++i) EXPECT_TRUE(limit.Reserve(100));
  EXPECT_FALSE(limit.Reserve(100));
  limit.Release(100);
  EXPECT_TRUE(limit.Reserve(100));
  EXPECT_TRUE(limit.Reserve(101)) << "a new hour starts a new count";
  limit.Release(100);  // a mail of the old hour that failed late changes nothing now
  for (int i = 1; i < TMailLimit::kMaxPerHour; ++i) EXPECT_TRUE(limit.Reserve(101));
  EXPECT_FALSE(limit.Reserve(101));
}
