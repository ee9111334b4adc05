#include "Windows.DarkMode.Style.h"

#include <string>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QProxyStyle>

// These need no dark application: they paint on images of their own or ask a style of their own.

TEST(TDarkStyleTest, ScaledGreysOfTheFaceColourHitTheirLevels) {
  const QColor face = DarkPaletteColor(15);
  struct {
    int percent;
    bool brighten;
    int grey;
  } const cases[] = {
      {104, true, 55},  {116, true, 61},  {117, true, 62},  {124, true, 66},  {140, true, 74},
      {146, true, 77},  {158, true, 84},  {160, true, 85},  {164, true, 87},  {166, true, 88},
      {174, true, 92},  {176, true, 93},  {200, true, 106}, {116, false, 46}, {140, false, 38},
      {0, true, 53},    {-5, false, 53},  // no scaling
      {50, true, 27},   {50, false, 106},  // below 100 turns into the other direction by 10000 / percent
      {1000, true, 255},                   // limited to the channel's range
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::to_string(row.percent) + (row.brighten ? " brighten" : " darken"));
    const QColor scaled = row.brighten ? BrightenColor(face, row.percent) : DarkenColorBy(face, row.percent);
    EXPECT_EQ(scaled, QColor(row.grey, row.grey, row.grey));
  }
  // A colour keeps its hue: every channel scales alike.
  EXPECT_EQ(BrightenColor(QColor(42, 130, 218), 150), QColor(63, 195, 255));
}

TEST(TDarkStyleTest, CheckImagesAreTheLargestThatFit) {
  struct {
    int width, height, side;
  } const cases[] = {
      {18, 18, 16},   // only 16 fits
      {100, 20, 20},  // the height decides
      {14, 14, 16},   // none fits: 16 all the same
      {31, 40, 28},
      {64, 64, 32},   // 32 at most
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    EXPECT_EQ(DarkCheckImageSize(row.width, row.height), row.side);
  }
}

namespace {

// The 12 x 12 image after drawing edge on its inner 10 x 10 square at (1, 1), one letter per pixel:
// d dark (palette 16), l light (palette 20), . untouched.
std::string EdgePicture(unsigned edge, unsigned sides, QRect* adjusted = nullptr) {
  QImage image(12, 12, QImage::Format_RGB32);
  image.fill(Qt::black);
  QRect rect(1, 1, 10, 10);
  {
    QPainter painter(&image);
    EXPECT_TRUE(DrawDarkEdge(painter, rect, edge, sides));
  }
  if (adjusted) *adjusted = rect;
  std::string picture;
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) {
      const QColor pixel = image.pixelColor(x, y);
      picture += pixel == DarkPaletteColor(16) ? 'd' : pixel == DarkPaletteColor(20) ? 'l' : '.';
    }
    picture += '\n';
  }
  return picture;
}

}  // namespace

TEST(TDarkStyleTest, EdgesDrawNestedFramesAndAdjustTheRectangle) {
  QRect inside;
  EXPECT_EQ(EdgePicture(kEdgeSunken, kEdgeRect | kEdgeAdjust, &inside),
            "............\n"
            ".dddddddddl.\n"
            ".ddddddddll.\n"
            ".dd......ll.\n"
            ".dd......ll.\n"
            ".dd......ll.\n"
            ".dd......ll.\n"
            ".dd......ll.\n"
            ".dd......ll.\n"
            ".dlllllllll.\n"
            ".llllllllll.\n"
            "............\n");
  EXPECT_EQ(inside, QRect(3, 3, 6, 6));

  // An inner edge alone sits one pixel in; without kEdgeAdjust the rectangle stays.
  EXPECT_EQ(EdgePicture(kEdgeRaisedInner, kEdgeLeft | kEdgeTop, &inside),
            "............\n"
            "............\n"
            "..lllllll...\n"
            "..l.........\n"
            "..l.........\n"
            "..l.........\n"
            "..l.........\n"
            "..l.........\n"
            "..l.........\n"
            "............\n"
            "............\n"
            "............\n");
  EXPECT_EQ(inside, QRect(1, 1, 10, 10));

  QImage image(4, 4, QImage::Format_RGB32);
  QPainter painter(&image);
  QRect empty(2, 2, 0, 5);
  EXPECT_FALSE(DrawDarkEdge(painter, empty, kEdgeSunken, kEdgeRect | kEdgeAdjust));
  EXPECT_EQ(empty, QRect(2, 2, 0, 5));
}

namespace {

// A style whose dialog buttons carry icons or not.
class TDialogButtonsStyle final : public QProxyStyle {
public:
  explicit TDialogButtonsStyle(int haveIcons) : FHaveIcons(haveIcons) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return FHaveIcons;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }

private:
  int FHaveIcons;
};

}  // namespace

TEST(TDarkStyleTest, DialogButtonsKeepThePreviousStylesChoiceOfIcons) {
  for (const int haveIcons : {0, 1}) {
    SCOPED_TRACE(haveIcons);
    const TDialogButtonsStyle previous(haveIcons);
    const TDarkStyle dark(QPalette(), previous);
    EXPECT_EQ(dark.styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons), haveIcons);
  }
}
