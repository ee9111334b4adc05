#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// IP and hardware addresses: one value type for either IP family, inclusive ranges, 6-byte hardware
// addresses, with their text forms, parsing, ordering and classification. Every function is pure and
// never throws; any thread may call it.

// An IPv6 address in network byte order (eight big-endian 16-bit groups).
using TIn6_addr = std::array<uint8_t, 16>;

constexpr uint8_t kIPv4Family = 0;
constexpr uint8_t kIPv6Family = 1;

// Always built from all zeros, so equal addresses are equal byte for byte (connection hashes rely on it).
struct TIPAddr {
  uint8_t Family = kIPv4Family;  // kIPv4Family or kIPv6Family
  // IPv6: the TIn6_addr. IPv4: the address in network order in bytes 0-3, the rest zero.
  TIn6_addr Address{};

  bool operator==(const TIPAddr&) const = default;
};
using TIPAddrList = std::vector<TIPAddr>;

// An inclusive address range.
struct TIPAddrPair {
  TIPAddr First;
  TIPAddr Last;

  // False when either end is unspecified; else First <= Last by CompareIPAddr (families may differ).
  [[nodiscard]] bool IsValid() const;
};
using TIPAddrPairList = std::vector<TIPAddrPair>;
[[nodiscard]] TIPAddrPair MakeIPAddrPair(const TIPAddr& first, const TIPAddr& last);

// Six bytes in transmission order.
using THWAddr = std::array<uint8_t, 6>;
inline constexpr THWAddr HWAddrNone{};  // "no hardware address"
inline constexpr THWAddr HWAddrBroadcast{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Byte order. ByteSwap128 turns 16 network-order bytes into four host-order words, most significant last.
using TUInt128 = std::array<uint32_t, 4>;
[[nodiscard]] uint16_t ByteSwap16(uint16_t value);
[[nodiscard]] uint32_t ByteSwap32(uint32_t value);
[[nodiscard]] TUInt128 ByteSwap128(const TIn6_addr& value);
[[nodiscard]] bool UInt128Equal(const TUInt128& a, const TUInt128& b);
[[nodiscard]] bool UInt128NotEqual(const TUInt128& a, const TUInt128& b);
[[nodiscard]] bool UInt128Greater(const TUInt128& a, const TUInt128& b);
[[nodiscard]] bool UInt128GreaterOrEqual(const TUInt128& a, const TUInt128& b);
[[nodiscard]] bool UInt128Less(const TUInt128& a, const TUInt128& b);
[[nodiscard]] bool UInt128LessOrEqual(const TUInt128& a, const TUInt128& b);

// Construction; the IPv4 address is a 32-bit value whose memory bytes are the octets (network order).
[[nodiscard]] TIPAddr IPv4Addr(uint32_t address);
[[nodiscard]] TIPAddr IPv6Addr(const TIn6_addr& address);

// Text forms: dotted decimal; IPv6 lower-case hex with the longest zero run (the first of equal ones,
// a single zero group included) written as "::". IPAddrToStr gives "" for an unknown family.
[[nodiscard]] std::string IPv4ToStr(uint32_t address);
[[nodiscard]] std::string IPv6ToStr(const TIn6_addr& address);
[[nodiscard]] std::string IPAddrToStr(const TIPAddr& addr);
// Dotted IPv4 (parts after the fourth are not examined) or colon-hex IPv6: groups before the first
// empty part fill from the front, those after the last empty part from the back (a leading or
// trailing "::" is one empty part), only the low 16 bits of a group count, and embedded IPv4 forms
// are refused; every text IPv6ToStr writes reads back. Returns false and leaves addr alone when the
// text is neither.
[[nodiscard]] bool StrToIPAddr(std::string_view text, TIPAddr& addr);

// Ordering: numeric within a family, every IPv4 address below every IPv6 address.
[[nodiscard]] bool IPAddrEqual(const TIPAddr& a, const TIPAddr& b);  // false for unknown families
[[nodiscard]] bool IPAddrLess(const TIPAddr& a, const TIPAddr& b);
[[nodiscard]] bool IPAddrGreater(const TIPAddr& a, const TIPAddr& b);
[[nodiscard]] int CompareIPAddr(const TIPAddr& a, const TIPAddr& b);  // -1, 0 or 1
// True only when all three share a family and low <= addr <= high.
[[nodiscard]] bool IPAddrInRange(const TIPAddr& addr, const TIPAddr& low, const TIPAddr& high);

// Classes; each is false for an unknown family.
[[nodiscard]] bool IsUnspecifiedAddr(const TIPAddr& addr);  // 0.0.0.0, ::
[[nodiscard]] bool IsLoopbackAddr(const TIPAddr& addr);     // exactly 127.0.0.1 or ::1
[[nodiscard]] bool IsBroadcastAddr(const TIPAddr& addr);    // x.x.x.255; ff02::...01
[[nodiscard]] bool IsLinkLocalAddr(const TIPAddr& addr);    // 169.254.1.0-169.254.254.255; fe80::/10
[[nodiscard]] bool IsMulticastAddr(const TIPAddr& addr);    // 224-239.x.x.x; ff00::/8
[[nodiscard]] bool IsPrivateAddr(const TIPAddr& addr);      // 10/8, 172.16/12, 192.168/16; fc00::/7
[[nodiscard]] bool IsPublicAddr(const TIPAddr& addr);       // none of the six above

// Upper-case hex pairs with separator between them; a separator of '\0' means none.
[[nodiscard]] std::string HWAddrToStr(const THWAddr& addr, char separator);
[[nodiscard]] std::string HWAddrToHex(const THWAddr& addr);  // 12 characters
// Drops "-", "." and ":"; exactly 12 characters must remain, else addr is all zeros. A pair that is not
// hex gives 0 for that byte.
void ParseHWAddr(std::string_view text, THWAddr& addr);
[[nodiscard]] THWAddr StrToHWAddr(std::string_view text);
[[nodiscard]] uint64_t HWAddrToInt64(const THWAddr& addr);  // byte 0 most significant
[[nodiscard]] bool HWAddrEqual(const THWAddr& a, const THWAddr& b);
