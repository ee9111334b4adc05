/*
 * Parses address lists and composes the complete text of a mail, headers and MIME parts included.
 * ComposeMessage first refuses values that could break the header structure, then writes the
 * headers and finally the body, either as a single text part or as a multipart with one part per
 * file. Bodies and files go through Base64Encode, so long lines and bytes beyond ASCII need no
 * special care. Header values beyond plain ASCII become encoded words, and FoldList keeps lists
 * within the line length. No state is kept between calls, but the attachments' streams are rewound
 * and read.
 */
#include "Core.MailMessage.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <istream>
#include <iterator>
#include <random>

namespace {

constexpr size_t kMaxLine = 78;      // RFC 5322 2.1.1
constexpr size_t kBase64Line = 76;   // RFC 2045 6.8
// "=?utf-8?B?" and "?=" add 12 characters to the 52, and "Subject: " another 9, 73 in all. As 39
// is a multiple of 3, a full word needs no padding.
constexpr size_t kWordBytes = 39;    // 52 base64 characters keep "Subject: " + one word within 78
constexpr char kCrLf[] = "\r\n";

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

void RefuseLineBreak(std::string_view what, std::string_view text) {
  // A line break would let the value start headers of its own (header injection).
  if (HasLineBreak(text)) throw EMailError(std::string(what) + " must not contain line breaks");
}

// The result is a view into the caller's text and must not outlive it.
std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A tab or another control character also counts as not plain, so FormatAddress encodes a name
// that holds one.
bool IsPlainAscii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  return true;
}

// An addr-spec good enough to hand to an SMTP server: one "@" with text on both sides and nothing
// that would end the envelope command early.
bool IsAddress(std::string_view text) {
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return false;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '<' || c == '>' || c == ',' || c == ';' || c == '"') return false;
  }
  return true;
}

TMailAddress ParseOne(std::string_view entry) {
  const std::string_view item = Trim(entry);
  const size_t open = item.rfind('<');
  TMailAddress result;
  if (open == std::string_view::npos) {
    result.Address = std::string(item);
  } else {
    const size_t close = item.find('>', open);
    // Only blanks may follow the closing bracket; other text would otherwise be dropped unnoticed.
    if (close == std::string_view::npos || !Trim(item.substr(close + 1)).empty())
      throw EMailError("Invalid e-mail address: " + std::string(item));
    result.Address = std::string(Trim(item.substr(open + 1, close - open - 1)));
    std::string_view name = Trim(item.substr(0, open));
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    result.Name = std::string(name);
  }
  if (!IsAddress(result.Address)) throw EMailError("Invalid e-mail address: " + std::string(item));
  return result;
}

// Display names are quoted or encoded so that no character of theirs reads as syntax.
std::string FormatAddress(const TMailAddress& address) {
  if (address.Name.empty()) return "<" + address.Address + ">";
  std::string name;
  if (IsPlainAscii(address.Name)) {
    name = "\"";
    for (const char c : address.Name) {
      if (c == '"' || c == '\\') name += '\\';
      name += c;
    }
    name += '"';
  } else {
    // Encoded words stay outside quotes, because mail readers do not decode them inside a quoted
    // string.
    name = EncodeHeaderWord(address.Name);
  }
  return name + " <" + address.Address + ">";
}

// "Name: item1, item2" with items moved to continuation lines where the line would pass 78.
std::string FoldList(std::string_view name, const std::vector<std::string>& items, std::string_view separator) {
  std::string result(name);
  result += ':';
  size_t lineLength = result.size();
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string piece = items[i] + (i + 1 < items.size() ? std::string(separator) : std::string());
    // The 1 counts the joining space. With a 36-character boundary, "Content-Type:
    // multipart/mixed;" has 30 characters and the boundary item adds 48, so the line ends at
    // exactly 78 and stays whole; with multipart/alternative it would reach 84 and folds. An item
    // too long for a line is not split.
    if (i > 0 && lineLength + 1 + piece.size() > kMaxLine) {
      result += "\r\n";
      lineLength = 0;
    }
    // After a fold this space also marks the line as a continuation; without it the item would
    // read as a new header.
    result += ' ';
    result += piece;
    lineLength += 1 + piece.size();
  }
  return result + kCrLf;
}

std::string RfcDate(TDateTime date) {
  const time_t unixTime = DateTimeToUnix(date);
  tm local{};
  localtime_r(&unixTime, &local);
  // Mail dates need the English names, whatever the locale, which strftime would follow.
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The sign is printed apart from the digits: an offset of -12600 seconds is -210 minutes, its
  // absolute value splits into 3 and 30, and the result is "-0330".
  const long offsetMinutes = local.tm_gmtoff / 60;
  const long absMinutes = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7],
                local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec, offsetMinutes < 0 ? '-' : '+', absMinutes / 60, absMinutes % 60);
  return text;
}

std::string ReadAll(const TMailFile& file) {
  if (file.Data == nullptr) throw EMailError("The file " + file.FileName + " has no data");
  std::istream& stream = *file.Data;
  // A stream that was read to its end may still carry a failure flag, which would make seekg fail,
  // so the flags are cleared first. The part then holds the data from the start, wherever the
  // stream stood.
  stream.clear();
  stream.seekg(0);
  std::string data{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  if (stream.bad()) throw EMailError("The file " + file.FileName + " could not be read");
  return data;
}

void CheckContentType(std::string_view type) {
  RefuseLineBreak("A content type", type);
  // A semicolon or quote is refused because ComposeMessage appends parameters of its own:
  // "text/html" is accepted, "text/html; charset=x" is not.
  if (type.empty() || !IsPlainAscii(type) || type.find_first_of("\";") != std::string_view::npos)
    throw EMailError("Invalid content type: " + std::string(type));
}

void AppendPart(std::string& out, const std::string& boundary, const std::vector<std::string>& headers,
                std::string_view data) {
  out += "--" + boundary + kCrLf;
  for (const std::string& header : headers) out += header + kCrLf;
  // The empty line ends the part's headers. The line break after the data lets the next delimiter
  // start on its own line, and as Base64 has no "-", no data line can look like a delimiter.
  out += kCrLf;
  out += Base64Encode(data, kBase64Line);
  out += kCrLf;
}

// Words end on UTF-8 character boundaries (RFC 2047 5: a word holds whole characters).
std::string EncodedWords(std::string_view text) {
  std::string result;
  size_t pos = 0;
  while (pos < text.size()) {
    // Twenty two-byte characters make 40 bytes: the cut at 39 would fall inside the last one, so
    // the loop backs up to 38, and the second word holds the remaining 2 bytes.
    size_t end = std::min(pos + kWordBytes, text.size());
    while (end < text.size() && end > pos && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // In invalid UTF-8 a long run of continuation bytes can push the cut back to pos; cutting at
    // full width keeps the loop moving.
    if (end == pos) end = std::min(pos + kWordBytes, text.size());
    // Decoders drop the blank between neighbouring encoded words, so the fold adds no space to the
    // text.
    if (!result.empty()) result += "\r\n ";
    result += "=?utf-8?B?" + Base64Encode(text.substr(pos, end - pos)) + "?=";
    pos = end;
  }
  return result;
}

}  // namespace

// Only the stream's address is stored, so the caller must keep the stream alive until
// ComposeMessage has read it.
TMailFile MakeMailFile(std::istream& data, std::string fileName, std::string contentType) {
  return TMailFile{&data, std::move(fileName), std::move(contentType)};
}

std::vector<TMailAddress> ParseAddressList(std::string_view text) {
  RefuseLineBreak("The recipients", text);
  std::vector<TMailAddress> result;
  std::string entry;
  bool quoted = false;
  const auto flush = [&] {
    if (!Trim(entry).empty()) result.push_back(ParseOne(entry));
    entry.clear();
  };
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ',' || c == ';')) {
      flush();
      continue;
    }
    entry += c;
  }
  if (quoted) throw EMailError("Invalid e-mail address: " + std::string(Trim(entry)));
  flush();
  // Callers can rely on at least one address; SendOrThrow takes front() without a test.
  if (result.empty()) throw EMailError("No e-mail address given");
  return result;
}

std::string Base64Encode(std::string_view data, size_t lineLength) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string plain;
  plain.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended and spoiling the neighbouring
    // bits.
    const uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8 |
                       static_cast<unsigned char>(data[i + 2]);
    plain += kAlphabet[n >> 18];
    plain += kAlphabet[(n >> 12) & 63];
    plain += kAlphabet[(n >> 6) & 63];
    plain += kAlphabet[n & 63];
  }
  // One or two bytes are left over. "Hi" is 0x486900 after the shifts, which gives the indexes 18,
  // 6 and 36 and one pad: "SGk=".
  if (i < data.size()) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16;
    if (i + 1 < data.size()) n |= static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
    plain += kAlphabet[n >> 18];
    plain += kAlphabet[(n >> 12) & 63];
    plain += i + 1 < data.size() ? kAlphabet[(n >> 6) & 63] : '=';
    plain += '=';
  }
  // A length of 0 means no wrapping. Breaks go between lines only, so 100 characters at 76 become
  // lines of 76 and 24, and the caller ends the last one.
  if (lineLength == 0 || plain.size() <= lineLength) return plain;
  std::string wrapped;
  wrapped.reserve(plain.size() + plain.size() / lineLength * 2 + 2);
  for (size_t pos = 0; pos < plain.size(); pos += lineLength) {
    if (pos > 0) wrapped += kCrLf;
    wrapped.append(plain, pos, lineLength);
  }
  return wrapped;
}

std::string EncodeHeaderWord(std::string_view text) {
  // The 9 is the length of "Subject: ": plain text of up to 69 bytes fits the line, while longer
  // text is encoded even if it is ASCII, because encoded words can be folded.
  if (IsPlainAscii(text) && text.size() + 9 <= kMaxLine) return std::string(text);
  return EncodedWords(text);
}

std::string ComposeMessage(const TMailContent& content) {
  // All of these checks run before the first header is written or a stream is touched.
  RefuseLineBreak("The subject", content.Subject);
  RefuseLineBreak("The sender", content.From.Address + content.From.Name);
  for (const TMailAddress& to : content.To) RefuseLineBreak("The recipients", to.Address + to.Name);
  for (const TMailFile& file : content.Files) {
    RefuseLineBreak("A file name", file.FileName);
    CheckContentType(file.ContentType);
  }

  std::string out;
  out += "Date: " + RfcDate(content.Date) + kCrLf;
  out += "From: " + FormatAddress(content.From) + kCrLf;
  std::vector<std::string> recipients;
  for (const TMailAddress& to : content.To) recipients.push_back(FormatAddress(to));
  out += FoldList("To", recipients, ",");
  out += "Subject: " + EncodeHeaderWord(content.Subject) + kCrLf;
  out += "Message-ID: <" + content.MessageId + ">" + kCrLf;
  out += "MIME-Version: 1.0\r\n";

  std::string text;
  for (const std::string& line : content.Body) text += line + kCrLf;
  if (content.Files.empty()) {
    out += "Content-Type: text/plain; charset=\"utf-8\"\r\n";
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    out += Base64Encode(text, kBase64Line);
    out += kCrLf;
    return out;
  }

  const std::string& boundary = content.Boundary;
  out += FoldList("Content-Type",
                  {content.Alternative ? "multipart/alternative" : "multipart/mixed", "boundary=\"" + boundary + "\""},
                  ";");
  out += kCrLf;
  // The body already ends with a line break, so one more leaves an empty line above the computer
  // name. A mail without files does not get this line.
  text += kCrLf + content.ComputerName;
  AppendPart(out, boundary, {"Content-Type: text/plain; charset=\"utf-8\"", "Content-Transfer-Encoding: base64"},
             text);
  // The text part comes first: in multipart/alternative, readers prefer the last version they can
  // show, here the file.
  for (const TMailFile& file : content.Files) {
    std::vector<std::string> headers = {"Content-Transfer-Encoding: base64"};
    if (content.Alternative) {
      headers.push_back("Content-Type: " + file.ContentType + "; charset=\"utf-8\"");
      headers.push_back("Content-Disposition: inline");
    } else {
      std::string type = FoldList("Content-Type",
                                  {file.ContentType, "charset=\"utf-8\"",
                                   "name=\"" + EncodedWords(file.FileName) + "\""},
                                  ";");
      type.resize(type.size() - 2);  // AppendPart ends it
      headers.push_back(std::move(type));
      headers.push_back("Content-Disposition: attachment");
    }
    AppendPart(out, boundary, headers, ReadAll(file));
  }
  out += "--" + boundary + "--" + kCrLf;
  return out;
}

std::string NewGuidText() {
  std::random_device entropy;
  std::array<uint32_t, 4> words{};
  for (uint32_t& word : words) word = entropy();
  char text[40];
  // The four words fill groups of 8-4-4-4-12 digits: 0x12345678 as the second word prints as
  // "1234-5678". With the closing zero that is 37 bytes of the 40. No version bits are set, so
  // this is random text in GUID form.
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%04X%08X", words[0], words[1] >> 16, words[1] & 0xFFFF,
                words[2] >> 16, words[2] & 0xFFFF, words[3]);
  return text;
}
