/*
 * Mixes, lightens and darkens colours, converts them to and from hue, saturation and lightness,
 * and holds the built-in colour schemes. The simple operations work on each channel in integers,
 * while GetGradientColor goes through RGBToHSL, shifts lightness and saturation, and returns
 * through HSLToRGB. The scheme list is filled once by its constructor and is only read afterwards,
 * through the shared object that ColorSchemes returns.
 */
#include "Core.Colors.h"

#include <algorithm>
#include <cmath>

namespace {

// Keeps the channel results within 0 to 255. Unclamped, lightening a 0 channel by 200 percent
// would give 510, which wraps in the cast to uint8_t.
int ClampPercent(int percent) { return std::clamp(percent, 0, 100); }

// Windows' MulDiv for non-negative arguments: a * b / c rounded half up.
int MulDiv(int a, int b, int c) { return (a * b + c / 2) / c; }

template <class F>
TColor MapChannels(TColor c, F f) {
  return RGB(static_cast<uint8_t>(f(GetRValue(c))), static_cast<uint8_t>(f(GetGValue(c))),
             static_cast<uint8_t>(f(GetBValue(c))));
}

uint8_t ToChannel(double v) {
  // The clamp comes before the cast because converting an out-of-range double to uint8_t is
  // undefined, and floating-point error can push a channel slightly past either end.
  return static_cast<uint8_t>(std::clamp(std::nearbyint(v * 255.0), 0.0, 255.0));  // half to even
}

}  // namespace

TColor BlendColors(TColor c1, TColor c2, int percent) {
  // percent * 2.55 in exact decimal arithmetic: 50 % is the tie 127.5 and must round to 128.
  const int scaled = ClampPercent(percent) * 255;
  int weight = scaled / 100;
  const int rest = scaled % 100;
  // A tie goes to the even weight: 10 percent is 25.5 and becomes 26, while 30 percent is 76.5 and
  // stays 76.
  if (rest > 50 || (rest == 50 && weight % 2 == 1)) ++weight;
  // The shift divides by 256 but the weight is at most 255, so 255 over 0 at 100 percent gives
  // 254. Negative differences round down, so 0 over 255 gives exactly 0.
  const auto blend = [weight](int a, int b) { return static_cast<uint8_t>(b + ((weight * (a - b)) >> 8)); };
  return RGB(blend(GetRValue(c1), GetRValue(c2)), blend(GetGValue(c1), GetGValue(c2)),
             blend(GetBValue(c1), GetBValue(c2)));
}

TColor LightenColor(TColor c, int percent) {
  const int p = ClampPercent(percent);
  // A channel of 100 lightened by 50 percent gains 78 (77.5 rounded up) and becomes 178.
  return MapChannels(c, [p](int v) { return v + MulDiv(255 - v, p, 100); });
}

TColor DarkenColor(TColor c, int percent) {
  const int p = ClampPercent(percent);
  // The amount removed is what gets rounded up on a tie: 101 darkened by 50 percent loses 51 and
  // becomes 50.
  return MapChannels(c, [p](int v) { return v - MulDiv(v, p, 100); });
}

THSL RGBToHSL(TColor c) {
  const double r = GetRValue(c) / 255.0;
  const double g = GetGValue(c) / 255.0;
  const double b = GetBValue(c) / 255.0;
  const double max = std::max({r, g, b});
  const double min = std::min({r, g, b});
  const double d = max - min;
  THSL hsl;
  hsl.L = (max + min) / 2 * 100;
  // Greys leave here with hue and saturation 0. This also protects the divisions below, since max
  // + min is 0 only for black and 2 - max - min only for white.
  if (d == 0) return hsl;
  hsl.S = (hsl.L < 50 ? d / (max + min) : d / (2 - max - min)) * 100;
  // Red wins a tie for the maximum, so magenta is computed here as -60 and becomes 300 below. Pure
  // blue takes the last branch and gives 240.
  if (max == r)
    hsl.H = 60 * ((g - b) / d);
  else if (max == g)
    hsl.H = 60 * ((b - r) / d + 2);
  else
    hsl.H = 60 * ((r - g) / d + 4);
  if (hsl.H < 0) hsl.H += 360;
  // Adding 360 to a tiny negative hue can round to exactly 360, which must become 0 to keep H
  // below 360.
  if (hsl.H >= 360) hsl.H -= 360;
  return hsl;
}

TColor HSLToRGB(double h, double s, double l) {
  const double chroma = (1 - std::fabs(2 * l / 100 - 1)) * s / 100;
  const double sector = h / 60;
  double rest = std::fmod(sector, 2.0);
  if (std::fabs(rest - 2.0) < 1e-9) rest = 0;
  const double x = chroma * (1 - std::fabs(rest - 1));
  // Added to all three channels to bring the colour to its lightness. At hue 120, saturation 100
  // and lightness 50, chroma is 1 and m is 0, which gives pure green.
  const double m = l / 100 - chroma / 2;
  double r = 0, g = 0, b = 0;
  if (sector >= 0 && sector < 1) {
    r = chroma, g = x;
  } else if (sector >= 1 && sector < 2) {
    r = x, g = chroma;
  } else if (sector >= 2 && sector < 3) {
    g = chroma, b = x;
  } else if (sector >= 3 && sector < 4) {
    g = x, b = chroma;
  } else if (sector >= 4 && sector < 5) {
    r = x, b = chroma;
  } else if (sector >= 5 && sector < 6) {
    r = chroma, b = x;
  }
  return RGB(ToChannel(r + m), ToChannel(g + m), ToChannel(b + m));
}

TColor GetGradientColor(TColor back) {
  THSL hsl = RGBToHSL(back);
  // A lightness of exactly 50 counts as light. Black moves to lightness 25 with saturation held at
  // 0, giving RGB(64, 64, 64).
  if (hsl.L < 50) {
    hsl.L = std::min(hsl.L + 25, 100.0);
    hsl.S = std::max(hsl.S - 25, 0.0);
  } else {
    hsl.L = std::max(hsl.L - 10, 0.0);
    hsl.S = std::max(hsl.S - 20, 0.0);
  }
  return HSLToRGB(hsl.H, hsl.S, hsl.L);
}

TColorSchemes::TColorSchemes() {
  // The colours are passed as receive, send, back, text, which is not the field order of
  // TColorScheme. Swapping two of them still compiles.
  const auto add = [this](const char* name, TColor recv, TColor send, TColor back, TColor text) {
    FSchemes.push_back({name, TColorScheme{.Send = send, .Text = text, .Back = back, .Recv = recv}});
  };
  add("Citrus", RGB(255, 165, 0), RGB(154, 205, 50), RGB(128, 128, 128), RGB(255, 255, 255));
  add("Springtime", RGB(166, 206, 57), RGB(26, 176, 229), RGB(254, 255, 248), RGB(139, 140, 136));
  add("Retro", RGB(1, 120, 144), RGB(233, 93, 34), RGB(231, 229, 215), RGB(64, 64, 65));
  add("Frost", RGB(0, 171, 222), RGB(129, 16, 106), RGB(255, 255, 255), RGB(170, 170, 170));
  add("Cranberry", RGB(102, 102, 51), RGB(194, 0, 65), RGB(255, 255, 255), RGB(187, 187, 119));
  add("Ocean", RGB(25, 190, 196), RGB(203, 212, 123), RGB(63, 64, 108), RGB(204, 187, 170));
  add("Sunset", RGB(255, 111, 0), RGB(255, 246, 0), RGB(0, 0, 0), RGB(170, 170, 170));
}

const TColorScheme* TColorSchemes::Find(std::string_view name) const {
  const auto it = std::find_if(FSchemes.begin(), FSchemes.end(), [name](const TEntry& e) { return e.first == name; });
  // The pointer refers into FSchemes, so it is valid only as long as this object.
  return it == FSchemes.end() ? nullptr : &it->second;
}

const TColorSchemes& ColorSchemes() {
  static const TColorSchemes schemes;
  return schemes;
}

// Both names must match entries added in the constructor exactly, or Find returns nullptr for the
// default.
std::string DefaultColorSchemeName(bool isDarkTheme) { return isDarkTheme ? "Sunset" : "Citrus"; }
