#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Core.DateTime.h"

// A mail that cannot be composed or sent; the message is meant for the user.
class EMailError final : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One file sent along. Data is borrowed: it must stay alive until the mail has been sent, and is
// read from its beginning.
struct TMailFile {
  std::istream* Data = nullptr;
  std::string FileName;     // as the recipient sees it
  std::string ContentType;  // such as "text/html"
};

[[nodiscard]] TMailFile MakeMailFile(std::istream& data, std::string fileName, std::string contentType);

struct TMailAddress {
  std::string Name;     // display name, may be empty
  std::string Address;  // local@domain
};

// Parses "a@b.example, Name <c@d.example>; \"Last, First\" <e@f.example>": addresses separated by
// "," or ";", each a bare address or a display name (plain or quoted) with the address in angle
// brackets. Throws EMailError naming the entry that is not an address; an empty list is an error too.
[[nodiscard]] std::vector<TMailAddress> ParseAddressList(std::string_view text);

// Standard base64; lineLength > 0 breaks the output into CR LF ended lines of that many characters.
[[nodiscard]] std::string Base64Encode(std::string_view data, size_t lineLength = 0);
// RFC 2047 "B" encoded words for a header value; plain printable ASCII stays as it is.
[[nodiscard]] std::string EncodeHeaderWord(std::string_view text);

// Everything a message is made of, composed by ComposeMessage.
struct TMailContent {
  TMailAddress From;
  std::vector<TMailAddress> To;
  std::string Subject;
  std::vector<std::string> Body;  // lines without line ends
  bool Alternative = false;       // the files are alternative bodies instead of attachments
  std::vector<TMailFile> Files;
  std::string ComputerName;  // closes the text part of a mail with files
  TDateTime Date = 0;        // local time; its UTC offset comes from the time zone
  std::string MessageId;     // without angle brackets
  std::string Boundary;      // of the multipart body
};

// The complete RFC 5322 message with CR LF line ends, every line at most 78 characters: headers
// (Date, From, To, Subject, Message-ID, MIME-Version, Content-Type), then either a base64 text body
// or a multipart/alternative or multipart/mixed body of base64 parts. Throws EMailError when a file
// cannot be read or a header value holds CR or LF.
[[nodiscard]] std::string ComposeMessage(const TMailContent& content);

// 32 random hexadecimal digits in the groups 8-4-4-4-12.
[[nodiscard]] std::string NewGuidText();
