#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPalette>
#include <QProxyStyle>

class QPainter;
class QRect;

// The dark colours, indexed like the desktop's system colour numbers (0 scroll bar ... 30 menu bar,
// and 31); black outside 0..31.
[[nodiscard]] QColor DarkPaletteColor(int index);
// Dark mode's application palette: the dark colours in Qt's roles. Tool tips keep dark text on light.
[[nodiscard]] QPalette DarkPalette();

// colour with its HSV value scaled by percent / 100 (which may pass 1; channels are limited to 255).
// percent <= 0 leaves colour; below 100 darkens by 10000 / percent.
[[nodiscard]] QColor BrightenColor(const QColor& colour, int percent);
// colour with its HSV value scaled by 100 / percent; below 100 brightens by 10000 / percent.
[[nodiscard]] QColor DarkenColorBy(const QColor& colour, int percent);

// Parts of a dark edge: the outer and inner line of a raised or sunken frame.
enum : unsigned { kEdgeRaisedOuter = 1, kEdgeSunkenOuter = 2, kEdgeRaisedInner = 4, kEdgeSunkenInner = 8 };
inline constexpr unsigned kEdgeSunken = kEdgeSunkenOuter | kEdgeSunkenInner;
inline constexpr unsigned kEdgeRaised = kEdgeRaisedOuter | kEdgeRaisedInner;
// Sides of a dark edge, and kEdgeAdjust to get the rectangle inside the lines back.
enum : unsigned { kEdgeLeft = 1, kEdgeTop = 2, kEdgeRight = 4, kEdgeBottom = 8, kEdgeAdjust = 0x2000 };
inline constexpr unsigned kEdgeRect = kEdgeLeft | kEdgeTop | kEdgeRight | kEdgeBottom;

// Draws the edge's outer line on rect's border and its inner line one pixel in, on the given sides:
// raised lines light (palette 20) at the left and top and dark (palette 16) at the right and bottom,
// sunken lines the other way round. An inner line alone is still drawn one pixel in. With
// kEdgeAdjust, rect becomes the part inside the lines. An empty rect draws nothing and answers false.
bool DrawDarkEdge(QPainter& painter, QRect& rect, unsigned edge, unsigned sides);

// The side of the check-box and radio-button images drawn in a box of width x height device
// pixels: the largest of 32, 28, 24, 20 and 16 that fits both, else 16.
[[nodiscard]] int DarkCheckImageSize(int width, int height);

// Fusion with dark mode's own painting of menus, check boxes and radio buttons, tabs, headers,
// group-box frames, spin-box buttons, size grips, sliders, progress bars, edges and tool-bar
// buttons. Only widgets on the dark palette get it: a widget with a palette of its own keeps Fusion's
// look, and month calendars get the light palette they had before dark mode. Main thread only.
class TDarkStyle final : public QProxyStyle {
  Q_OBJECT

public:
  // lightPalette: the application's palette before dark mode, kept for month calendars. previous:
  // the application's style until now, whose choice of dialog buttons with or without icons stays.
  TDarkStyle(const QPalette& lightPalette, const QStyle& previous);

  [[nodiscard]] QPalette standardPalette() const override;
  void polish(QWidget* widget) override;
  using QProxyStyle::polish;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;
  [[nodiscard]] QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                       const QWidget* widget = nullptr) const override;
  [[nodiscard]] int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                                const QWidget* widget = nullptr) const override;
  [[nodiscard]] int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                              QStyleHintReturn* returnData = nullptr) const override;

private:
  void DrawCheckImage(const QStyleOption& option, QPainter& painter, bool isRadio) const;
  void DrawMenuItem(const QStyleOption& option, QPainter& painter, const QWidget* widget) const;
  void DrawSpinButtons(const QStyleOptionComplex& option, QPainter& painter, const QWidget* widget) const;
  // The check or radio image by resource name, in greys for a disabled control; cached.
  [[nodiscard]] const QImage& CheckImage(const QString& name, bool isDisabled) const;

  QPalette FLightPalette;
  int FDialogButtonsHaveIcons;
  mutable QHash<QString, QImage> FImages;  // key: name, plus "-" for the grey form
};
