/*
 * Converts IP and hardware addresses to and from text, compares them and sorts them into classes
 * such as private or multicast. IP addresses stay in network byte order throughout, so comparing
 * their bytes from the front gives numeric order and no conversion to host order is needed. The
 * parsers share SplitDelimited and ParseNumber, the address comparisons rest on CompareBytes, and
 * the 128-bit ones on DifferingWord. IsPublicAddr is built from the other class tests, so a change
 * to one of those changes its answer too.
 */
#include "NetUtil.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

bool IsKnownFamily(uint8_t family) { return family == kIPv4Family || family == kIPv6Family; }

// The test against 0 keeps NUL out and, where char is signed, also bytes from 0x80 up, which are
// negative there.
bool IsBlank(char c) { return c > 0 && c <= ' '; }

// Splits as a delimited list does: blanks also separate parts and are dropped around them, empty
// parts between delimiters count, a trailing delimiter adds an empty part, and "" has no parts.
std::vector<std::string_view> SplitDelimited(std::string_view text, char delimiter) {
  // The parts are views into text and are valid only as long as it is.
  std::vector<std::string_view> parts;
  size_t pos = 0;
  const auto skipBlanks = [&] {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
  };
  skipBlanks();
  while (pos < text.size()) {
    const size_t start = pos;
    while (pos < text.size() && !IsBlank(text[pos]) && text[pos] != delimiter) ++pos;
    // When the loop stands on a delimiter this part is empty, which is how "1::2" yields "1", ""
    // and "2".
    parts.push_back(text.substr(start, pos - start));
    skipBlanks();
    if (pos < text.size() && text[pos] == delimiter) {
      // The loop ends after a final delimiter, so the empty part behind it has to be added here:
      // "1:" gives "1" and "".
      if (pos + 1 == text.size()) parts.emplace_back();
      ++pos;
      skipBlanks();
    }
  }
  return parts;
}

// The caller's maxDigits is what prevents overflow: 9 decimal digits reach at most 999999999 and 8
// hexadecimal ones 0xffffffff, and both fit 32 bits. Signs and prefixes such as "0x" are refused.
std::optional<uint32_t> ParseNumber(std::string_view text, uint32_t base, size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

std::optional<TIPAddr> StrToIPv4(std::string_view text) {
  const auto parts = SplitDelimited(text, '.');
  if (parts.size() < 4) return std::nullopt;
  TIPAddr addr;
  for (size_t i = 0; i < 4; ++i) {
    // Leading zeros do not mean octal: "010" is 10.
    const auto octet = ParseNumber(parts[i], 10, 9);
    if (!octet || *octet > 255) return std::nullopt;
    addr.Address[i] = static_cast<uint8_t>(*octet);
  }
  return addr;
}

std::optional<TIPAddr> StrToIPv6(std::string_view text) {
  auto parts = SplitDelimited(text, ':');
  // A leading or trailing "::" splits into two empty parts for one run of zeros; keep one, so that
  // "::1:2:3:4:5:6:7" and "1:2:3:4:5:6:7::" (which IPv6ToStr writes) have their eight groups.
  if (parts.size() > 1 && parts[0].empty() && parts[1].empty()) parts.erase(parts.begin());
  // The text "::" arrives as three empty parts; the line above removes one and this line another,
  // which leaves a single empty part for eight zero groups.
  if (parts.size() > 1 && parts.back().empty() && parts[parts.size() - 2].empty()) parts.pop_back();
  if (parts.empty() || parts.size() > 8) return std::nullopt;
  TIPAddr addr;
  addr.Family = kIPv6Family;
  const auto store = [&](size_t group, std::string_view part) {
    // Only the low 16 bits of a longer part count.
    const auto value = ParseNumber(part, 16, 8);
    if (!value) return false;
    addr.Address[group * 2] = static_cast<uint8_t>(*value >> 8);
    addr.Address[group * 2 + 1] = static_cast<uint8_t>(*value);
    return true;
  };
  // Groups before the empty part fill the address from the front. For "fe80::1" this stores group
  // 0 and stops at index 1.
  size_t first = 0;
  for (; first < parts.size() && !parts[first].empty(); ++first)
    if (!store(first, parts[first])) return std::nullopt;
  if (first < parts.size()) {
    // Groups after the empty part fill the address from the back, so the "1" of "fe80::1" lands in
    // group 7 and those between keep their zeros. With at most eight parts the two ends cannot
    // overlap.
    size_t group = 7;
    for (size_t i = parts.size(); i-- > first && !parts[i].empty(); --group)
      if (!store(group, parts[i])) return std::nullopt;
  }
  return addr;
}

// Both addresses must be of the same family, because only the first one's family sets the length.
// The result is reduced to -1, 0 or 1, as memcmp promises only a sign.
int CompareBytes(const TIPAddr& a, const TIPAddr& b) {
  const size_t size = a.Family == kIPv4Family ? 4 : 16;
  const int diff = std::memcmp(a.Address.data(), b.Address.data(), size);
  return (diff > 0) - (diff < 0);
}

// Index of the most significant word that differs, or -1 when equal.
int DifferingWord(const TUInt128& a, const TUInt128& b) {
  // Word 3 is the most significant one, matching the layout that ByteSwap128 produces.
  for (int i = 3; i >= 0; --i)
    if (a[static_cast<size_t>(i)] != b[static_cast<size_t>(i)]) return i;
  return -1;
}

}  // namespace

bool TIPAddrPair::IsValid() const {
  return !IsUnspecifiedAddr(First) && !IsUnspecifiedAddr(Last) && CompareIPAddr(First, Last) <= 0;
}

// Neither checks nor reorders the two ends; IsValid does the checking, and it accepts a range of
// one address.
TIPAddrPair MakeIPAddrPair(const TIPAddr& first, const TIPAddr& last) { return {first, last}; }

// The shift is done in int, so the cast is needed to drop the upper bits: 0x1234 becomes 0x123412
// and then 0x3412.
uint16_t ByteSwap16(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }

uint32_t ByteSwap32(uint32_t value) { return __builtin_bswap32(value); }

TUInt128 ByteSwap128(const TIn6_addr& value) {
  TUInt128 result{};
  for (size_t word = 0; word < 4; ++word) {
    // The last four bytes go to word 0, so ::1 becomes {1, 0, 0, 0}.
    const size_t at = (3 - word) * 4;
    result[word] = uint32_t{value[at]} << 24 | uint32_t{value[at + 1]} << 16 |
                   uint32_t{value[at + 2]} << 8 | uint32_t{value[at + 3]};
  }
  return result;
}

bool UInt128Equal(const TUInt128& a, const TUInt128& b) { return DifferingWord(a, b) < 0; }
bool UInt128NotEqual(const TUInt128& a, const TUInt128& b) { return !UInt128Equal(a, b); }
bool UInt128Greater(const TUInt128& a, const TUInt128& b) {
  const int i = DifferingWord(a, b);
  return i >= 0 && a[static_cast<size_t>(i)] > b[static_cast<size_t>(i)];
}
bool UInt128GreaterOrEqual(const TUInt128& a, const TUInt128& b) { return !UInt128Less(a, b); }
bool UInt128Less(const TUInt128& a, const TUInt128& b) { return UInt128Greater(b, a); }
bool UInt128LessOrEqual(const TUInt128& a, const TUInt128& b) { return !UInt128Greater(a, b); }

// The address is taken in network order as it lies in memory; on a little-endian machine
// 0x0100007f is 127.0.0.1.
TIPAddr IPv4Addr(uint32_t address) {
  TIPAddr addr;
  std::memcpy(addr.Address.data(), &address, 4);
  return addr;
}

TIPAddr IPv6Addr(const TIn6_addr& address) {
  TIPAddr addr;
  addr.Family = kIPv6Family;
  addr.Address = address;
  return addr;
}

std::string IPv4ToStr(uint32_t address) {
  uint8_t b[4];
  std::memcpy(b, &address, 4);
  return std::to_string(b[0]) + '.' + std::to_string(b[1]) + '.' + std::to_string(b[2]) + '.' +
         std::to_string(b[3]);
}

std::string IPv6ToStr(const TIn6_addr& address) {
  uint16_t groups[8];
  for (size_t i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(address[2 * i] << 8 | address[2 * i + 1]);

  // Finds the longest run of zero groups for "::"; a run of one counts too. If there is no zero
  // group, runStart stays -1 and never matches below.
  int runStart = -1, runLength = 0;
  for (int start = 0; start < 8; ++start) {
    int length = 0;
    while (start + length < 8 && groups[start + length] == 0) ++length;
    // Strictly greater, so the first of two equally long runs wins.
    if (length > runLength) {
      runStart = start;
      runLength = length;
    }
  }

  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 8;) {
    if (i == runStart) {
      // The group before the run has already written its colon, so one more completes the "::".
      // Only a run at the very start needs both.
      text += i == 0 ? "::" : ":";
      i += runLength;
      continue;
    }
    const uint16_t group = groups[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (group >> shift) & 0xf;
      // Leading zeros are left out, but the last digit is always written, so a zero group outside
      // the run still shows as "0".
      if (nibble != 0 || started || shift == 0) {
        text += kHex[nibble];
        started = true;
      }
    }
    if (i != 7) text += ':';
    ++i;
  }
  return text;
}

std::string IPAddrToStr(const TIPAddr& addr) {
  if (addr.Family == kIPv4Family) {
    uint32_t v4;
    std::memcpy(&v4, addr.Address.data(), 4);
    return IPv4ToStr(v4);
  }
  if (addr.Family == kIPv6Family) return IPv6ToStr(addr.Address);
  return {};
}

// IPv4 is tried first. On failure addr keeps its old value.
bool StrToIPAddr(std::string_view text, TIPAddr& addr) {
  auto parsed = StrToIPv4(text);
  if (!parsed) parsed = StrToIPv6(text);
  if (!parsed) return false;
  addr = *parsed;
  return true;
}

// An address of an unknown family equals nothing, not even itself. For IPv4 only the first four
// bytes count.
bool IPAddrEqual(const TIPAddr& a, const TIPAddr& b) {
  return a.Family == b.Family && IsKnownFamily(a.Family) && CompareBytes(a, b) == 0;
}

// Addresses of different families are ordered by family number alone, so a sorted list keeps each
// family together.
int CompareIPAddr(const TIPAddr& a, const TIPAddr& b) {
  if (a.Family != b.Family) return a.Family < b.Family ? -1 : 1;
  return CompareBytes(a, b);
}

bool IPAddrLess(const TIPAddr& a, const TIPAddr& b) { return CompareIPAddr(a, b) < 0; }
bool IPAddrGreater(const TIPAddr& a, const TIPAddr& b) { return CompareIPAddr(a, b) > 0; }

// Both ends belong to the range. A mismatch of families gives false, where CompareIPAddr would
// still give an order.
bool IPAddrInRange(const TIPAddr& addr, const TIPAddr& low, const TIPAddr& high) {
  return addr.Family == low.Family && addr.Family == high.Family && IsKnownFamily(addr.Family) &&
         CompareBytes(low, addr) <= 0 && CompareBytes(addr, high) <= 0;
}

bool IsUnspecifiedAddr(const TIPAddr& addr) {
  return IsKnownFamily(addr.Family) && addr == TIPAddr{addr.Family, {}};
}

bool IsLoopbackAddr(const TIPAddr& addr) {
  static constexpr TIPAddr kLoopback4{kIPv4Family, {127, 0, 0, 1}};
  static constexpr TIPAddr kLoopback6{kIPv6Family, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
  return addr == kLoopback4 || addr == kLoopback6;
}

bool IsBroadcastAddr(const TIPAddr& addr) {
  const auto& a = addr.Address;
  // No netmask is at hand, so the last octet alone decides.
  if (addr.Family == kIPv4Family) return a[3] == 255;
  if (addr.Family == kIPv6Family) return a[0] == 0xff && a[1] == 0x02 && a[15] == 0x01;
  return false;
}

bool IsLinkLocalAddr(const TIPAddr& addr) {
  const auto& a = addr.Address;
  if (addr.Family == kIPv4Family) return a[0] == 169 && a[1] == 254 && a[2] >= 1 && a[2] <= 254;
  // The prefix is ten bits long, so the second byte may run from 0x80 to 0xbf.
  if (addr.Family == kIPv6Family) return a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
  return false;
}

bool IsMulticastAddr(const TIPAddr& addr) {
  const auto& a = addr.Address;
  if (addr.Family == kIPv4Family) return a[0] >= 224 && a[0] <= 239;
  if (addr.Family == kIPv6Family) return a[0] == 0xff;
  return false;
}

bool IsPrivateAddr(const TIPAddr& addr) {
  const auto& a = addr.Address;
  if (addr.Family == kIPv4Family)
    return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
  // The mask ignores the lowest bit, so both 0xfc and 0xfd match, which is fc00::/7.
  if (addr.Family == kIPv6Family) return (a[0] & 0xfe) == 0xfc;
  return false;
}

bool IsPublicAddr(const TIPAddr& addr) {
  return IsKnownFamily(addr.Family) && !IsUnspecifiedAddr(addr) && !IsLoopbackAddr(addr) &&
         !IsBroadcastAddr(addr) && !IsLinkLocalAddr(addr) && !IsMulticastAddr(addr) && !IsPrivateAddr(addr);
}

// A separator of '\0' means none, which HWAddrToHex relies on.
std::string HWAddrToStr(const THWAddr& addr, char separator) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < addr.size(); ++i) {
    if (i > 0 && separator != '\0') text += separator;
    text += kHex[addr[i] >> 4];
    text += kHex[addr[i] & 0xf];
  }
  return text;
}

std::string HWAddrToHex(const THWAddr& addr) { return HWAddrToStr(addr, '\0'); }

void ParseHWAddr(std::string_view text, THWAddr& addr) {
  // Set first, so that text of the wrong length leaves HWAddrNone rather than the caller's old
  // value.
  addr = HWAddrNone;
  std::string digits(text);
  // Separators are dropped wherever they stand, so "00-1A-2B-3C-4D-5E", "001a.2b3c.4d5e" and plain
  // digits all read alike.
  std::erase_if(digits, [](char c) { return c == '-' || c == '.' || c == ':'; });
  if (digits.size() != 12) return;
  for (size_t i = 0; i < addr.size(); ++i)
    addr[i] = static_cast<uint8_t>(ParseNumber(std::string_view(digits).substr(2 * i, 2), 16, 2).value_or(0));
}

THWAddr StrToHWAddr(std::string_view text) {
  THWAddr addr{};
  ParseHWAddr(text, addr);
  return addr;
}

// The first byte ends up most significant: 00:00:00:00:01:02 gives 0x0102, or 258.
uint64_t HWAddrToInt64(const THWAddr& addr) {
  uint64_t value = 0;
  for (const uint8_t byte : addr) value = value << 8 | byte;
  return value;
}

bool HWAddrEqual(const THWAddr& a, const THWAddr& b) { return HWAddrToInt64(a) == HWAddrToInt64(b); }
