/*
 * Tests the switch control with simulated clicks and an action's check mark, then the SVG renderer
 * by reading back the pixels it drew. The control lays out its items while painting, so it must be
 * resized and grabbed before ItemRects() is used for a click.
 */
#include "Graphics.StateSwitch.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "GUI.SVGRenderer.h"

namespace {

TEST(StateSwitchTest, AClickOnAnotherItemSelectsItAndOnTheSelectedOneDoesNothing) {
  TStateSwitch control;
  control.SetItems({QStringLiteral("Download"), QStringLiteral("Upload"), QStringLiteral("Both")});
  control.resize(302, 30);
  control.show();
  (void)control.grab();  // paints, laying out the items
  ASSERT_EQ(control.ItemRects().size(), 3u);
  EXPECT_EQ(control.ItemRects()[0].left(), 3);  // frame line plus border width
  EXPECT_EQ(control.ItemRects()[2].right(), 299);  // the last column takes the remainder
  int clicks = 0;
  QObject::connect(&control, &TStateSwitch::clicked, &control, [&clicks] { ++clicks; });
  // Item 0 is selected from the start, so this click changes nothing; the right button is ignored
  // even on another item.
  QTest::mouseClick(&control, Qt::LeftButton, {}, control.ItemRects()[0].center());
  EXPECT_EQ(clicks, 0);
  QTest::mouseClick(&control, Qt::RightButton, {}, control.ItemRects()[2].center());
  EXPECT_EQ(clicks, 0);
  QTest::mouseClick(&control, Qt::LeftButton, {}, control.ItemRects()[2].center());
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(control.ItemIndex(), 2);

  // Caught by hand because the message is checked as well as the type. Valid indexes here are 0 to
  // 2, and a refused one must leave the selection alone.
  try {
    control.SetItemIndex(3);
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Invalid item index");
  }
  EXPECT_EQ(control.ItemIndex(), 2);
}

TEST(StateSwitchTest, TheActionsCheckMarkSelectsTheItem) {
  TStateSwitch control;
  control.SetItems({QStringLiteral("Off"), QStringLiteral("On")});
  QAction action;
  action.setCheckable(true);
  control.SetAction(&action);
  EXPECT_EQ(control.ItemIndex(), 0);
  action.setChecked(true);
  EXPECT_EQ(control.ItemIndex(), 1);
  control.resize(100, 24);
  (void)control.grab();
  // Item 1 is selected now, so item 0 is a real change: the click unchecks the action, and the
  // index follows.
  QTest::mouseClick(&control, Qt::LeftButton, {}, control.ItemRects()[0].center());
  EXPECT_FALSE(action.isChecked()) << "the click triggered the action";
  EXPECT_EQ(control.ItemIndex(), 0);
}

TEST(SVGRendererTest, RendersAtThePixelDensityAndPlacesByAlignment) {
  // A 150% screen: a 40 x 20 rectangle gets a 60 x 30 bitmap, the square icon kept square at its left.
  QImage target(60, 30, QImage::Format_ARGB32_Premultiplied);
  // The painter now works in logical units, 60 / 1.5 = 40 wide. The icon takes a 20 x 20 square of
  // them, which is pixels 0 to 29, so x = 15 is inside and x = 45 outside.
  target.setDevicePixelRatio(1.5);
  target.fill(Qt::transparent);
  {
    QPainter painter(&target);
    SVGRenderer().Render(painter, "MAIN_ICON", QRect(0, 0, 40, 20), 1.5, false, Qt::AlignLeft | Qt::AlignVCenter);
  }
  EXPECT_GT(qAlpha(target.pixel(15, 15)), 0) << "inside the icon";
  EXPECT_EQ(qAlpha(target.pixel(45, 15)), 0) << "right of the square";
  const QImage grey = SVGRenderer().RenderImage("MAIN_ICON", QSize(30, 30), true, Qt::AlignCenter);
  for (const QPoint point : {QPoint(15, 15), QPoint(10, 20)}) {
    const QRgb pixel = grey.pixel(point);
    // Equal red, green and blue mean a pixel has no colour.
    EXPECT_TRUE(qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel));
  }
  EXPECT_THROW((void)SVGRenderer().RenderImage("NO_SUCH", QSize(8, 8), false, Qt::AlignCenter), std::runtime_error);
}

}  // namespace
