/*
 * Checks the colour arithmetic and the built-in schemes against fixed values. Blending, lightening
 * and darkening are compared channel by channel, the HSL conversion is tested in both directions,
 * and the gradient test uses that conversion to judge its results.
 */
#include "Core.Colors.h"

#include <gtest/gtest.h>

namespace {

// The percent is the weight of the first colour, and values above 100 act as 100. Halving 255
// gives 127.5, which ends as 128 when lightening black and as 127 when darkening white. Darkening
// 1 by 10 percent gives 0.9, which ends as 1.
TEST(TColorsTest, BlendLightenAndDarkenRoundAsSpecifiedPerChannel) {
  struct {
    const char* name;
    TColor actual;
    TColor expected;
  } const cases[] = {
      {"blend red and blue at 50", BlendColors(0x0000FF, 0xFF0000, 50), 0x7F007F},
      {"blend 100 is c1 within a step", BlendColors(0xFFFFFF, 0x000000, 100), 0xFEFEFE},
      {"blend 0 is c2", BlendColors(0xFFFFFF, 0x123456, 0), 0x123456},
      {"blend ignores the high byte", BlendColors(0xFF0000FF, 0x00FF0000, 50), 0x7F007F},
      {"blend clamps the percent", BlendColors(0xFFFFFF, 0x000000, 150), 0xFEFEFE},
      {"lighten black by 50", LightenColor(0x000000, 50), RGB(128, 128, 128)},
      {"lighten keeps white", LightenColor(0xFFFFFF, 30), 0xFFFFFF},
      {"lighten by 100 is white", LightenColor(RGB(10, 20, 30), 100), 0xFFFFFF},
      {"darken white by 50", DarkenColor(0xFFFFFF, 50), RGB(127, 127, 127)},
      {"darken by 100 is black", DarkenColor(RGB(10, 20, 30), 100), 0x000000},
      {"darken per channel", DarkenColor(RGB(200, 100, 1), 10), RGB(180, 90, 1)},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.actual, row.expected);
  }
}

// Hue is in degrees, saturation and lightness in percent. For magenta, red and blue tie and red
// decides: its formula gives -60, which wraps to 300. Greys have no hue, so H and S are 0.
TEST(TColorsTest, HslConversionRoundTripsAndDecidesTiesInRgbOrder) {
  struct {
    TColor color;
    double h, s, l;
  } const cases[] = {
      {RGB(255, 0, 0), 0, 100, 50},
      {RGB(0, 255, 0), 120, 100, 50},
      {RGB(0, 0, 255), 240, 100, 50},
      {RGB(255, 255, 0), 60, 100, 50},   // r and g tie: r decides
      {RGB(255, 0, 255), 300, 100, 50},  // negative hue wraps
      {RGB(0, 0, 0), 0, 0, 0},
      {RGB(255, 255, 255), 0, 0, 100},
      {RGB(191, 64, 64), 0, 49.8039, 50.0},
      {RGB(64, 64, 191), 240, 49.8039, 50.0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.color);
    const THSL hsl = RGBToHSL(row.color);
    EXPECT_NEAR(hsl.H, row.h, 1e-3);
    EXPECT_NEAR(hsl.S, row.s, 1e-3);
    EXPECT_NEAR(hsl.L, row.l, 1e-3);
    // Must return the exact colour, so the way back has to round to the nearest channel value.
    EXPECT_EQ(HSLToRGB(hsl.H, hsl.S, hsl.L), row.color);
  }
  // At S 50 and L 50 the base added to each channel is 0.25, and 0.25 * 255 = 63.75 rounds to 64.
  EXPECT_EQ(HSLToRGB(400, 50, 50), RGB(64, 64, 64));  // outside the sectors: the grey of m
}

TEST(TColorsTest, GradientPartnerIsLighterForDarkAndDarkerForLightColours) {
  EXPECT_EQ(GetGradientColor(0x000000), RGB(64, 64, 64));
  const THSL grey = RGBToHSL(GetGradientColor(0x808080));
  // 0x808080 has a lightness of about 50.2, so it counts as light and is darkened.
  EXPECT_NEAR(grey.L, 40.2, 0.25);
  EXPECT_EQ(grey.S, 0);
  const THSL red = RGBToHSL(GetGradientColor(RGB(255, 0, 0)));
  EXPECT_NEAR(red.H, 0, 1e-9);
  // The tolerance allows for whole channel values: 184, 20, 20, for instance, has a saturation of
  // 164 / 204, about 80.4.
  EXPECT_NEAR(red.S, 80, 0.5);
  EXPECT_NEAR(red.L, 40, 0.5);
}

TEST(TColorsTest, BuiltInSchemesInOfferingOrder) {
  std::vector<std::string> names;
  for (const auto& [name, scheme] : ColorSchemes()) names.push_back(name);
  // Compares the sequence as well as the names, so reordering the schemes fails here.
  EXPECT_EQ(names, (std::vector<std::string>{"Citrus", "Springtime", "Retro", "Frost", "Cranberry", "Ocean", "Sunset"}));
  const TColorScheme* citrus = ColorSchemes().Find("Citrus");
  ASSERT_NE(citrus, nullptr);
  EXPECT_EQ(citrus->Recv, 0x00A5FFu);
  EXPECT_EQ(citrus->Send, 0x32CD9Au);
  EXPECT_EQ(citrus->Back, 0x808080u);
  EXPECT_EQ(citrus->Text, 0xFFFFFFu);
  EXPECT_EQ(ColorSchemes().Find("Ocean")->Back, 0x6C403Fu);
  // Lookup is case-sensitive and answers null for an unknown name.
  EXPECT_EQ(ColorSchemes().Find("citrus"), nullptr);
  EXPECT_EQ(DefaultColorSchemeName(true), "Sunset");
  EXPECT_EQ(DefaultColorSchemeName(false), "Citrus");
}

}  // namespace
