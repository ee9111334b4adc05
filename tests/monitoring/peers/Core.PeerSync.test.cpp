/*
 * Checks the byte form of peer announcements and rows by encoding values, looking at single bytes
 * and decoding the result again. Damaged or out-of-range input must come back from the decoders as
 * an empty result.
 */
#include "Core.PeerSync.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace {

TEST(TPeerWireTest, AnnouncementLayoutAndStrictDecoding) {
  TPeerAnnouncement value;
  for (size_t i = 0; i < 16; ++i) value.InstanceID[i] = static_cast<uint8_t>(i + 1);
  value.NewestDay = 46000;
  value.Name = std::string(300, 'n');  // cut to 255 bytes
  auto bytes = EncodePeerAnnouncement(value);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[15], 16);
  EXPECT_EQ(bytes[24], 255);
  double day;
  // The day is a raw double at offset 16, straight after the 16 ID bytes; the name's length byte
  // follows at 24 and the name itself at 25. memcpy avoids reading a double through a misaligned
  // pointer.
  std::memcpy(&day, bytes.data() + 16, 8);
  EXPECT_EQ(day, 46000);
  const auto decoded = DecodePeerAnnouncement(bytes.data(), bytes.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->InstanceID, value.InstanceID);
  EXPECT_EQ(decoded->Name, std::string(255, 'n'));

  EXPECT_FALSE(DecodePeerAnnouncement(bytes.data(), bytes.size() - 1));
  bytes[30] = 0;  // a NUL inside the name
  EXPECT_FALSE(DecodePeerAnnouncement(bytes.data(), bytes.size()));
  // Only the length byte changes here; the name bytes still follow it.
  bytes[24] = 0;  // no name
  EXPECT_FALSE(DecodePeerAnnouncement(bytes.data(), bytes.size()));
}

TEST(TPeerWireTest, RowsOutOfRangeAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    TPeerRow Row;
    bool Valid;
  } cases[] = {
      {{46000, 0, 0, 0}, true},          {{46000, 23, INT64_MAX, 1}, true}, {{46000.5, 1, 1, 1}, false},
      {{nan, 1, 1, 1}, false},           {{-1, 1, 1, 1}, false},            {{1e300, 1, 1, 1}, false},
      {{46000, 24, 1, 1}, false},        {{46000, -1, 1, 1}, false},        {{46000, 1, -5, 1}, false},
      {{46000, 1, 1, INT64_MIN}, false},
  };
  for (const auto& c : cases) {
    uint8_t bytes[kPeerRowSize];
    EncodePeerRow(c.Row, bytes);
    const auto row = DecodePeerRow(bytes);
    // The encoder takes bad rows without complaint, so the range check is the decoder's job: hour
    // 23 passes and 24 is refused, negative amounts are refused and INT64_MAX is allowed.
    EXPECT_EQ(row.has_value(), c.Valid) << c.Row.Day << " " << c.Row.Hour << " " << c.Row.DataIn;
    if (row) {
      EXPECT_EQ(row->Hour, c.Row.Hour);
      EXPECT_EQ(row->DataIn, c.Row.DataIn);
      EXPECT_EQ(row->DataOut, c.Row.DataOut);
    }
  }
}

}  // namespace
