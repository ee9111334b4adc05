/*
 * Checks the address helpers with tables of texts and expected results: parsing, printing,
 * ordering, ranges, address classes and hardware addresses. Most tests build their addresses from
 * text through Parse, so they depend on StrToIPAddr, which the first test covers directly.
 * Addresses with a made-up family number check what the helpers do when a family is neither IPv4
 * nor IPv6.
 */
#include "NetUtil.h"

#include <gtest/gtest.h>

namespace {

TIPAddr Parse(std::string_view text) {
  TIPAddr addr;
  // A bad text fails the test without ending it, and the caller goes on with the address as it was
  // declared.
  EXPECT_TRUE(StrToIPAddr(text, addr)) << text;
  return addr;
}

TEST(NetUtilTest, StrToIPAddrReadsBothFamiliesAndRefusesBadTexts) {
  struct TCase {
    const char* Text;
    bool Ok;
    uint8_t Family;
    TIn6_addr Bytes;
  };
  const TCase cases[] = {
      // text                 ok     family       address bytes
      {"10.0.0.1",            true,  kIPv4Family, {10, 0, 0, 1}},
      {"1.2.3.4.5",           true,  kIPv4Family, {1, 2, 3, 4}},  // parts after the fourth are ignored
      {"192.168.1.300",       false, 0, {}},
      {"1.2.3",               false, 0, {}},
      {"1..2.3",              false, 0, {}},                      // an empty part is a bad part
      {"",                    false, 0, {}},
      {"::",                  true,  kIPv6Family, {}},
      {"fe80::1",             true,  kIPv6Family, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"1:2:3:4:5:6:7:8",     true,  kIPv6Family, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      {"2001:DB8::a:b",       true,  kIPv6Family, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xa, 0, 0xb}},
      {"::1:2:3:4:5:6:7",     true,  kIPv6Family, {0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7}},
      {"1:2:3:4:5:6:7::",     true,  kIPv6Family, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}},
      {"1:2:3:4:5:6:7:8:9",   false, 0, {}},
      {"::1:2:3:4:5:6:7:8",   false, 0, {}},                      // "::" must stand for a zero group
      {"::ffff:1.2.3.4",      false, 0, {}},                      // embedded IPv4 form
      {"fe80::xyz",           false, 0, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Text);
    TIPAddr addr = IPv4Addr(0x01010101);
    const TIPAddr before = addr;
    ASSERT_EQ(StrToIPAddr(row.Text, addr), row.Ok);
    if (!row.Ok) {
      EXPECT_EQ(addr, before);  // untouched on failure
      continue;
    }
    EXPECT_EQ(addr.Family, row.Family);
    // All 16 bytes are compared, so an IPv4 address must have zeros after its first four.
    EXPECT_EQ(addr.Address, row.Bytes);
  }
}

TEST(NetUtilTest, IPAddrToStrWritesTheLongestFirstZeroRunCompressed) {
  // Leading zeros do not make an IPv4 part octal: "0010" reads as 10, not 8.
  const std::pair<const char*, const char*> cases[] = {
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"fe80:0:0:0:0:0:0:0", "fe80::"},
      {"1:0:2:3:4:5:6:7", "1::2:3:4:5:6:7"},    // a single zero group counts as a run
      {"0:1:2:3:4:5:6:7", "::1:2:3:4:5:6:7"},
      {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7::"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},        // the later, longer run wins
      {"fe80:0:0:1:0:0:1:1", "fe80::1:0:0:1:1"},  // the first of equal runs
      {"ABCD:1:2:3:4:5:6:7", "abcd:1:2:3:4:5:6:7"},
      {"0010.1.255.0", "10.1.255.0"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const TIPAddr addr = Parse(text);
    EXPECT_EQ(IPAddrToStr(addr), expected);
    EXPECT_EQ(Parse(expected), addr);  // the text form reads back as the same address
  }
  // An unknown family has no text form and gives an empty string.
  EXPECT_EQ(IPAddrToStr(TIPAddr{7, {}}), "");
}

TEST(NetUtilTest, OrderingIsNumericWithinAFamilyAndIPv4BeforeIPv6) {
  // Each text must rank above all those before it, since the loops take the position in this array
  // as the expected order. Every pair is compared both ways round, and each address with itself.
  const char* ascending[] = {"0.0.0.0", "1.2.3.4", "9.255.255.255", "10.0.0.0", "255.255.255.255",
                             "::", "::1", "::1:0", "fe80::", "ffff::"};
  for (size_t i = 0; i < std::size(ascending); ++i)
    for (size_t j = 0; j < std::size(ascending); ++j) {
      SCOPED_TRACE(std::string(ascending[i]) + " vs " + ascending[j]);
      const int expected = i < j ? -1 : i > j ? 1 : 0;
      const TIPAddr a = Parse(ascending[i]), b = Parse(ascending[j]);
      EXPECT_EQ(CompareIPAddr(a, b), expected);
      EXPECT_EQ(IPAddrLess(a, b), expected < 0);
      EXPECT_EQ(IPAddrGreater(a, b), expected > 0);
      EXPECT_EQ(IPAddrEqual(a, b), expected == 0);
      if (a.Family == b.Family) {
        EXPECT_EQ(UInt128Less(ByteSwap128(a.Address), ByteSwap128(b.Address)), expected < 0);
        EXPECT_EQ(UInt128GreaterOrEqual(ByteSwap128(a.Address), ByteSwap128(b.Address)), expected >= 0);
      }
    }
  // Equal bytes and equal family numbers are not enough: an unknown family is not equal even to
  // itself.
  EXPECT_FALSE(IPAddrEqual(TIPAddr{5, {}}, TIPAddr{5, {}}));
}

TEST(NetUtilTest, RangesNeedOneFamilyAndSpecifiedEnds) {
  // Both ends belong to the range; here the address is the upper end itself.
  EXPECT_TRUE(IPAddrInRange(Parse("10.0.0.5"), Parse("10.0.0.1"), Parse("10.0.0.5")));
  EXPECT_FALSE(IPAddrInRange(Parse("10.0.0.6"), Parse("10.0.0.1"), Parse("10.0.0.5")));
  // IPv4 sorts before IPv6, so by order alone ::5 would lie between these ends; the mixed families
  // rule it out.
  EXPECT_FALSE(IPAddrInRange(Parse("::5"), Parse("0.0.0.1"), Parse("::9")));
  EXPECT_TRUE(MakeIPAddrPair(Parse("10.0.0.1"), Parse("10.0.0.1")).IsValid());
  // A pair, unlike the range check, may mix families as long as the first end does not sort after
  // the second.
  EXPECT_TRUE(MakeIPAddrPair(Parse("10.0.0.1"), Parse("::2")).IsValid());
  EXPECT_FALSE(MakeIPAddrPair(Parse("10.0.0.2"), Parse("10.0.0.1")).IsValid());
  EXPECT_FALSE(MakeIPAddrPair(Parse("0.0.0.0"), Parse("10.0.0.1")).IsValid());
}

TEST(NetUtilTest, AddressClassesFollowTheirRanges) {
  // One bit per class, so a row can expect several at once; a class whose bit is missing must be
  // denied. Public stands alone in every row that has it.
  enum { kUnspec = 1, kLoop = 2, kBcast = 4, kLink = 8, kMulti = 16, kPriv = 32, kPublic = 64 };
  const std::pair<const char*, int> cases[] = {
      {"0.0.0.0", kUnspec},          {"127.0.0.1", kLoop},          {"127.0.0.2", kPublic},
      {"192.168.1.255", kBcast | kPriv}, {"169.254.0.5", kPublic},  {"169.254.1.0", kLink},
      {"169.254.254.255", kLink | kBcast}, {"224.0.0.1", kMulti},   {"239.1.2.3", kMulti},
      {"10.255.255.254", kPriv},     {"172.15.0.1", kPublic},       {"172.31.0.1", kPriv},
      {"8.8.8.8", kPublic},          {"100.64.0.1", kPublic},       {"::", kUnspec},
      {"::1", kLoop},                {"ff02:1234::1", kBcast | kMulti}, {"ff05::2", kMulti},
      {"febf:ffff::1", kLink},       {"fec0::1", kPublic},          {"fd12::1", kPriv},
      {"2001:db8::1", kPublic},
  };
  for (const auto& [text, classes] : cases) {
    SCOPED_TRACE(text);
    const TIPAddr addr = Parse(text);
    EXPECT_EQ(IsUnspecifiedAddr(addr), (classes & kUnspec) != 0);
    EXPECT_EQ(IsLoopbackAddr(addr), (classes & kLoop) != 0);
    EXPECT_EQ(IsBroadcastAddr(addr), (classes & kBcast) != 0);
    EXPECT_EQ(IsLinkLocalAddr(addr), (classes & kLink) != 0);
    EXPECT_EQ(IsMulticastAddr(addr), (classes & kMulti) != 0);
    EXPECT_EQ(IsPrivateAddr(addr), (classes & kPriv) != 0);
    EXPECT_EQ(IsPublicAddr(addr), (classes & kPublic) != 0);
  }
}

TEST(NetUtilTest, HardwareAddressesParseAndPrint) {
  const THWAddr addr = StrToHWAddr("00-1A-2b-3C-4d-5E");
  EXPECT_EQ(addr, (THWAddr{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
  EXPECT_EQ(HWAddrToStr(addr, '-'), "00-1A-2B-3C-4D-5E");
  EXPECT_EQ(HWAddrToHex(addr), "001A2B3C4D5E");
  // The first byte is the most significant, so the number reads like the hex text.
  EXPECT_EQ(HWAddrToInt64(addr), 0x001a2b3c4d5eULL);
  EXPECT_EQ(StrToHWAddr("001a.2b3c.4d5e"), addr);
  // Ten digits make only five bytes, which gives HWAddrNone rather than a padded address.
  EXPECT_EQ(StrToHWAddr("001A2B3C4D"), HWAddrNone);
  // Digits that are not hex do not void the address: "zz" becomes 0 and the other five bytes are
  // kept.
  EXPECT_EQ(StrToHWAddr("zz:1A:2B:3C:4D:5E"), (THWAddr{0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
  EXPECT_TRUE(HWAddrEqual(HWAddrBroadcast, StrToHWAddr("ff:ff:ff:ff:ff:ff")));
}

}  // namespace
