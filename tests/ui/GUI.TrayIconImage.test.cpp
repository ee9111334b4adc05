/*
 * Draws the tray icon at three sizes and reads single pixels to tell which shape was drawn and
 * whether it turned grey. Kind 0 is the coloured icon, kinds 1 and 2 are the black and the white
 * bars, and the options carry the paused, primary and error states. At scales points of one
 * drawing to each size, so the same coordinates serve all three.
 */
#include "GUI.TrayIconImage.h"

#include <gtest/gtest.h>

namespace {

// A transparent pixel with all channels at zero counts as grey, so an empty background does not
// spoil the result.
bool IsGrey(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (qRed(pixel) != qGreen(pixel) || qGreen(pixel) != qBlue(pixel)) return false;
    }
  return true;
}

// Asks for full opacity and a clear spread between channels: (200, 120, 100) passes with 100,
// while a slightly tinted grey does not.
bool IsColoured(QRgb pixel) {
  const int high = std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)});
  const int low = std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)});
  return qAlpha(pixel) == 255 && high - low > 60;
}

// A point of the 72-unit view box at an image size.
QPoint At(int size, int x72, int y72) { return {x72 * size / 72, y72 * size / 72}; }

class TTrayIconImageTest : public ::testing::TestWithParam<int> {};

TEST_P(TTrayIconImageTest, MonochromeBarsStandOnTheBottomEdge) {
  const int size = GetParam();
  // The second value is the expected level of all three channels: 0 for black bars, 255 for white
  // ones.
  for (const auto& [kind, level] : {std::pair{1, 0}, std::pair{2, 255}}) {
    SCOPED_TRACE(kind);
    const QImage image = RenderTrayIconImage(kind, QSize(size, size), {});
    ASSERT_EQ(image.size(), QSize(size, size));
    EXPECT_EQ(image.pixel(At(size, 36, 4)), qRgba(level, level, level, 255));  // middle bar, full height
    EXPECT_EQ(image.pixel(At(size, 10, 66)), qRgba(level, level, level, 255)); // left bar, low
    EXPECT_EQ(qAlpha(image.pixel(At(size, 10, 10))), 0);                       // above the left bar
    // Paused monochrome icons stay as they are.
    EXPECT_EQ(RenderTrayIconImage(kind, QSize(size, size), {.IsPaused = true}), image);
  }
}

TEST_P(TTrayIconImageTest, ColouredIconGreysWhenPausedOrNotPrimary) {
  const int size = GetParam();
  const QImage normal = RenderTrayIconImage(0, QSize(size, size), {});
  EXPECT_TRUE(IsColoured(normal.pixel(At(size, 36, 4))) || IsColoured(normal.pixel(At(size, 6, 36))));
  EXPECT_FALSE(IsGrey(normal));
  EXPECT_TRUE(IsGrey(RenderTrayIconImage(0, QSize(size, size), {.IsPaused = true})));
  EXPECT_TRUE(IsGrey(RenderTrayIconImage(0, QSize(size, size), {.IsPrimary = false})));
  EXPECT_TRUE(IsGrey(RenderTrayIconImage(1, QSize(size, size), {.IsPrimary = false})));
}

TEST_P(TTrayIconImageTest, ErrorGreysTheIconAndCrossesTheBottomRightQuarter) {
  const int size = GetParam();
  for (int kind : {0, 1, 2}) {
    SCOPED_TRACE(kind);
    const QImage image = RenderTrayIconImage(kind, QSize(size, size), {.HasError = true});
    // The cross fills the quarter that starts at half. At size 16 half is 8, so its centre is (12,
    // 12) and the red probe is (12, 9); at size 32 they are (24, 24) and (24, 18).
    const int half = size / 2;
    // Red between the cross's upper arms, white at its centre.
    const QRgb red = image.pixel(half + half / 2, half + std::max(1, half * 5 / 32));
    EXPECT_GT(qRed(red), 180);
    EXPECT_LT(qGreen(red), 90);
    const QRgb centre = image.pixel(half + half / 2, half + half / 2);
    EXPECT_GT(qGreen(centre), 180);
    // Outside the quarter nothing is coloured.
    const QImage upper = image.copy(0, 0, size, half);
    EXPECT_TRUE(IsGrey(upper));
  }
}

INSTANTIATE_TEST_SUITE_P(IconSizes, TTrayIconImageTest, ::testing::Values(16, 22, 32));

TEST(TTrayIconImageKindsTest, GraphKindsDrawNothingHere) {
  // A null image tells the caller that this function has no drawing for the kind; an unknown kind
  // such as -1 gets the same answer.
  for (int kind : {3, 4, 5, 6, -1}) EXPECT_TRUE(RenderTrayIconImage(kind, QSize(16, 16), {}).isNull()) << kind;
}

}  // namespace
