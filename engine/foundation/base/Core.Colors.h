#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A colour as $00BBGGRR: red in the low byte, blue in the third.
using TColor = uint32_t;

[[nodiscard]] constexpr TColor RGB(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<TColor>(r) | static_cast<TColor>(g) << 8 | static_cast<TColor>(b) << 16;
}
[[nodiscard]] constexpr uint8_t GetRValue(TColor c) { return static_cast<uint8_t>(c); }
[[nodiscard]] constexpr uint8_t GetGValue(TColor c) { return static_cast<uint8_t>(c >> 8); }
[[nodiscard]] constexpr uint8_t GetBValue(TColor c) { return static_cast<uint8_t>(c >> 16); }

// Hue in degrees (0 <= H < 360), saturation and lightness in percent.
struct THSL {
  double H = 0;
  double S = 0;
  double L = 0;
};

// Percent arguments are clamped to 0..100. Colours are taken as plain RGB (the high byte is ignored).
// The share of c1 is percent: each channel c2 + ((w * (c1 - c2)) >> 8) with w = percent * 2.55
// rounded half to even, so 100 gives c1 within one step.
[[nodiscard]] TColor BlendColors(TColor c1, TColor c2, int percent);
// Each channel moves percent of the way to 255 (lighten) or to 0 (darken), rounded half up.
[[nodiscard]] TColor LightenColor(TColor c, int percent);
[[nodiscard]] TColor DarkenColor(TColor c, int percent);
[[nodiscard]] THSL RGBToHSL(TColor c);
// Channels rounded half to even; a hue outside 0..360 gives the grey of the lightness.
[[nodiscard]] TColor HSLToRGB(double h, double s, double l);
// The second colour of a gradient over back: lighter and less saturated for a dark colour, darker
// and less saturated for a light one.
[[nodiscard]] TColor GetGradientColor(TColor back);

// A named set of graph colours.
struct TColorScheme {
  TColor Send = 0;
  TColor Text = 0;
  TColor Back = 0;
  TColor Recv = 0;
};

// The built-in schemes by name (case-sensitive), in the order they are offered. Immutable, so any
// thread may read it.
class TColorSchemes final {
public:
  using TEntry = std::pair<std::string, TColorScheme>;

  TColorSchemes();
  TColorSchemes(const TColorSchemes&) = delete;
  TColorSchemes& operator=(const TColorSchemes&) = delete;

  // nullptr when no scheme has that name.
  [[nodiscard]] const TColorScheme* Find(std::string_view name) const;
  [[nodiscard]] auto begin() const { return FSchemes.begin(); }
  [[nodiscard]] auto end() const { return FSchemes.end(); }
  [[nodiscard]] size_t size() const { return FSchemes.size(); }

private:
  std::vector<TEntry> FSchemes;
};

[[nodiscard]] const TColorSchemes& ColorSchemes();

// "Sunset" on a dark desktop theme, else "Citrus".
[[nodiscard]] std::string DefaultColorSchemeName(bool isDarkTheme);
