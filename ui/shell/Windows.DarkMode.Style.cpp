/*
 * Paints widgets in a dark look on top of Qt's Fusion style. DarkPalette builds the palette from a
 * fixed colour table, and the draw, size and metric overrides use IsDark to choose between the
 * code here and Fusion. A widget given another Window colour is therefore drawn by Fusion, even
 * while this style is installed. Greys outside the table are the face colour scaled by a
 * percentage. Sizes handed out by sizeFromContents and pixelMetric must match what the draw
 * methods paint, so change the two together.
 */
#include "Windows.DarkMode.Style.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QApplication>
#include <QCalendarWidget>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

struct TRgb {
  uint8_t Red, Green, Blue;
};

// Indexed like the desktop's system colours. 27 and 28 are the title-bar gradients, which the window
// manager draws here, so they repeat 2 and 3.
constexpr TRgb kDarkColors[32] = {
    {53, 53, 53},    {53, 53, 53},    {42, 130, 218},  {53, 53, 53},    {42, 42, 42},    {42, 42, 42},
    {20, 20, 20},    {255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {53, 53, 53},    {53, 53, 53},
    {53, 53, 53},    {42, 130, 218},  {255, 255, 255}, {53, 53, 53},    {35, 35, 35},    {160, 160, 160},
    {255, 255, 255}, {255, 255, 255}, {66, 66, 66},    {20, 20, 20},    {40, 40, 40},    {53, 53, 53},
    {255, 255, 255}, {0, 0, 0},       {66, 66, 66},    {42, 130, 218},  {53, 53, 53},    {42, 130, 218},
    {42, 42, 42},    {53, 53, 53},
};

// These are indexes into kDarkColors, not colours; DarkPaletteColor turns them into a QColor.
constexpr int kWindowColor = 5;    // lists, memos, tree views
constexpr int kWindowText = 8;
constexpr int kHighlight = 13;
constexpr int kHighlightText = 14;
constexpr int kFace = 15;          // forms, buttons, tabs, headers; the base of every scaled grey
constexpr int kShadow = 16;        // dark edge and frame lines
constexpr int kGrayText = 17;      // disabled texts, grid lines, the size grip
constexpr int kButtonText = 18;
constexpr int kHighlightEdge = 20; // light edge lines, group-box frames
constexpr int kDarkShadow = 21;
constexpr int kInfoText = 23;
constexpr int kInfoBack = 24;
constexpr int kMenuHighlight = 29;

// Menus and up-down buttons use greys of their own.
const QColor kMenuFill(45, 45, 45);
const QColor kMenuCheckBack(81, 81, 81);
const QColor kMenuSeparator(112, 112, 112);
const QColor kMenuCheckGlyph(212, 212, 212);
const QColor kMenuArrow(111, 111, 111);
const QColor kUpDownOuter(38, 38, 38);
const QColor kUpDownInner(92, 92, 92);

// Menu item layout, in logical pixels.
constexpr int kMenuLeftMargin = 2;
constexpr int kMenuTextGap = 6;
constexpr int kMenuShortcutGap = 24;
constexpr int kMenuArrowWidth = 20;
constexpr int kMenuRightMargin = 4;
constexpr int kMenuItemMinHeight = 22;
constexpr int kMenuSeparatorHeight = 7;

// This is the logical size that pixelMetric reports. At a ratio of 1.5 the same box spans 24
// device pixels, and DrawCheckImage picks the 24-pixel image.
constexpr int kCheckImageSide = 16;  // at one device pixel per logical pixel

// The match must be exact: a Window colour of (54, 53, 53) already counts as light.
bool IsDark(const QPalette& palette) { return palette.color(QPalette::Window) == DarkPaletteColor(kFace); }

// Size, metric and hint queries may come without an option, so the widget's palette and then the
// application's stand in for it.
bool IsDark(const QStyleOption* option, const QWidget* widget) {
  if (option) return IsDark(option->palette);
  return IsDark(widget ? widget->palette() : QApplication::palette());
}

// Rounds to the nearest step and caps at 255; alpha stays as it is. Grey 53 times 1.6 is 84.8 and
// becomes 85.
QColor ScaleChannels(const QColor& colour, double factor) {
  const auto scale = [factor](int channel) { return std::min(255, static_cast<int>(std::lround(channel * factor))); };
  return QColor(scale(colour.red()), scale(colour.green()), scale(colour.blue()), colour.alpha());
}

QColor Brighten(int percent) { return BrightenColor(DarkPaletteColor(kFace), percent); }
QColor Darken(int percent) { return DarkenColorBy(DarkPaletteColor(kFace), percent); }

// One-pixel lines that leave their end out, as a pen stroke from the first to the last coordinate would.
void HLine(QPainter& painter, int y, int x0, int x1, const QColor& colour) {
  // An empty or reversed span draws nothing, so callers need no check for very small rectangles.
  if (x1 > x0) painter.fillRect(x0, y, x1 - x0, 1, colour);
}
void VLine(QPainter& painter, int x, int y0, int y1, const QColor& colour) {
  if (y1 > y0) painter.fillRect(x, y0, 1, y1 - y0, colour);
}

// A rounded frame of one pixel on rect's border.
void RoundedFrame(QPainter& painter, const QRect& rect, qreal radius, const QColor& pen, const QBrush& brush) {
  // Hint, pen and brush are restored afterwards; otherwise antialiasing would carry over into the
  // caller's later drawing.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(pen, 1));
  painter.setBrush(brush);
  // Moving the edges half a pixel inwards puts the pen on pixel centres. On the border itself the
  // antialiased line would spread over two rows and look blurred.
  painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter.restore();
}

void Outline(QPainter& painter, const QRect& rect, const QColor& pen, const QBrush& brush) {
  painter.save();
  painter.setPen(pen);
  painter.setBrush(brush);
  // With a one-pixel pen, drawRect covers one pixel more than the rectangle's width and height. A
  // 10-pixel rect is passed as 9 so that the frame stays inside it.
  painter.drawRect(rect.adjusted(0, 0, -1, -1));
  painter.restore();
}

// Width of the check and icon column of a menu item.
int MenuCheckColumn(const QStyleOptionMenuItem& item) { return std::max(item.maxIconWidth, 16) + 8; }

void DrawStroke(QPainter& painter, const QPainterPath& path, const QColor& colour, qreal width) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // Without this, drawPath would fill the open path with whatever brush the caller had set.
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  painter.restore();
}

// A check mark in a 10-pixel box centred on centre.
void DrawMenuCheckGlyph(QPainter& painter, const QPointF& centre) {
  const QPointF origin = centre - QPointF(5, 5);
  QPainterPath tick;
  tick.moveTo(origin + QPointF(1, 5.5));
  tick.lineTo(origin + QPointF(3.8, 8.2));
  tick.lineTo(origin + QPointF(9, 2.2));
  DrawStroke(painter, tick, kMenuCheckGlyph, 1.3);
}

// A chevron pointing right, 4 x 8, centred in rect.
void DrawMenuArrow(QPainter& painter, const QRect& rect) {
  // QRectF keeps the half pixel that the integer centre of a QRect would drop; (2, 4) is half the
  // chevron's size.
  const QPointF origin = QRectF(rect).center() - QPointF(2, 4);
  QPainterPath chevron;
  chevron.moveTo(origin);
  chevron.lineTo(origin + QPointF(4, 4));
  chevron.lineTo(origin + QPointF(0, 8));
  DrawStroke(painter, chevron, kMenuArrow, 1.2);
}

// A filled triangle of pixel rows pointing up or down, sized from the button half it sits in.
void DrawUpDownArrow(QPainter& painter, const QRect& half, bool isUp, const QColor& colour) {
  // Traced for a half of 16 x 10: across is 8, along is 5, wanted is 4.5 and n becomes 4, which
  // gives a base of 7 and a length of 4.
  const int across = half.width() / 2, along = half.height() / 2;
  const double wanted = (across + 1) / 2.0;
  const int n = wanted > along ? along : static_cast<int>(std::lrint(wanted));  // halves go to even
  // The two minimums belong together. The loop draws base / 2 + 1 rows, which is n for a base of
  // 2n - 1 and 3 for a base of 5, so length matches the rows drawn and the centring holds.
  const int base = std::max(2 * n - 1, 5), length = std::max(n, 3);
  const int x0 = half.left() + (half.width() - base) / 2, y0 = half.top() + (half.height() - length) / 2;
  // Row m is base - 2m pixels wide, so a base of 7 gives rows of 7, 5, 3 and 1. Drawing starts at
  // the wide end, which is the lowest row when the arrow points up.
  for (int m = 0; m <= base / 2; ++m) {
    const int y = isUp ? y0 + length - 1 - m : y0 + m;
    HLine(painter, y, x0 + m, x0 + base - m, colour);
  }
}

// Roles for every colour group, so that the palette set on a widget overrides everything it inherits.
QPalette FullySet(const QPalette& source) {
  // Starting from a default palette, setBrush marks each role as explicitly set. A plain copy
  // would bring the source's own marks along, and a role unmarked there could still be inherited.
  // NoRole is skipped because it stands for no colour.
  QPalette palette;
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    for (int role = 0; role < QPalette::NColorRoles; ++role)
      if (role != QPalette::NoRole)
        palette.setBrush(group, static_cast<QPalette::ColorRole>(role),
                         source.brush(group, static_cast<QPalette::ColorRole>(role)));
  return palette;
}

}  // namespace

QColor DarkPaletteColor(int index) {
  // An index outside 0 to 31 gives black instead of reading past the table.
  if (index < 0 || index >= 32) return QColor(0, 0, 0);
  const TRgb& rgb = kDarkColors[index];
  return QColor(rgb.Red, rgb.Green, rgb.Blue);
}

// The Window role must stay kFace, because IsDark recognises the palette by it. With another index
// there, the overrides would hand the drawing to Fusion.
QPalette DarkPalette() {
  QPalette palette;
  const auto set = [&palette](QPalette::ColorRole role, int index) {
    palette.setColor(QPalette::All, role, DarkPaletteColor(index));
  };
  set(QPalette::Window, kFace);
  set(QPalette::WindowText, kButtonText);
  set(QPalette::Base, kWindowColor);
  set(QPalette::AlternateBase, kFace);
  set(QPalette::Text, kWindowText);
  set(QPalette::Button, kFace);
  set(QPalette::ButtonText, kButtonText);
  set(QPalette::BrightText, kHighlightText);
  set(QPalette::Light, kHighlightEdge);
  set(QPalette::Midlight, kHighlightEdge);
  set(QPalette::Mid, kShadow);
  set(QPalette::Dark, kShadow);
  set(QPalette::Shadow, kDarkShadow);
  set(QPalette::Highlight, kHighlight);
  set(QPalette::HighlightedText, kHighlightText);
  set(QPalette::Link, kHighlight);
  set(QPalette::LinkVisited, kMenuHighlight);
  set(QPalette::ToolTipBase, kInfoBack);
  set(QPalette::ToolTipText, kInfoText);
  set(QPalette::PlaceholderText, kGrayText);
  // This has to follow the calls above: they write all colour groups and would overwrite the
  // disabled grey.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
    palette.setColor(QPalette::Disabled, role, DarkPaletteColor(kGrayText));
  return palette;
}

// 100 leaves the colour unchanged and 200 doubles its channels. Below 100 the reciprocal darkens
// instead: 80 becomes 10000 / 80 = 125, a division by 1.25. The two functions call each other at
// most once, since the reciprocal of 1 to 99 is at least 101. Zero and negative values return the
// colour as it is.
QColor BrightenColor(const QColor& colour, int percent) {
  if (percent <= 0) return colour;
  if (percent < 100) return DarkenColorBy(colour, 10000 / percent);
  // For a fixed hue and saturation every channel is proportional to the value.
  return ScaleChannels(colour, percent / 100.0);
}

// Divides where BrightenColor multiplies: grey 53 at 116 is 45.7 and becomes 46. Because of
// rounding and the cap at 255, brightening the result again need not restore the original.
QColor DarkenColorBy(const QColor& colour, int percent) {
  if (percent <= 0) return colour;
  if (percent < 100) return BrightenColor(colour, 10000 / percent);
  return ScaleChannels(colour, 100.0 / percent);
}

// edge selects an outer and an inner ring, sides the lines drawn in each. A raised ring is light
// at the left and top and dark at the right and bottom; a sunken one is the reverse. An empty rect
// draws nothing and returns false, and rect changes only when kEdgeAdjust is set.
bool DrawDarkEdge(QPainter& painter, QRect& rect, unsigned edge, unsigned sides) {
  if (rect.isEmpty()) return false;
  // right and bottom are the last pixels inside rect.
  int left = rect.left(), top = rect.top(), right = rect.right(), bottom = rect.bottom();
  const auto drawLines = [&](bool isRaised) {
    const QColor first = DarkPaletteColor(isRaised ? kHighlightEdge : kShadow);
    const QColor second = DarkPaletteColor(isRaised ? kShadow : kHighlightEdge);
    if (sides & kEdgeLeft) VLine(painter, left, top, bottom, first);
    if (sides & kEdgeTop) HLine(painter, top, left, right, first);
    // With all four sides on, the second colour gets the top-right corner and both bottom corners,
    // since the first two lines stop short of them.
    if (sides & kEdgeRight) VLine(painter, right, top, bottom, second);
    if (sides & kEdgeBottom) HLine(painter, bottom, left, right + 1, second);  // the corner too: no gap
  };
  const auto inset = [&] { ++left, ++top, --right, --bottom; };
  if (edge & (kEdgeRaisedOuter | kEdgeSunkenOuter)) drawLines(edge & kEdgeRaisedOuter);
  // Runs even without an outer ring, so an inner ring keeps its place one pixel inside.
  inset();
  if (edge & (kEdgeRaisedInner | kEdgeSunkenInner)) {
    drawLines(edge & kEdgeRaisedInner);
    inset();
  }
  // The caller gets the area left inside the rings. With both rings, a 20 x 20 rect at (0, 0)
  // becomes 16 x 16 at (2, 2); with the outer ring alone it becomes 18 x 18 at (1, 1).
  if (sides & kEdgeAdjust) rect = QRect(QPoint(left, top), QPoint(right, bottom));
  return true;
}

int DarkCheckImageSize(int width, int height) {
  // The sizes go from large to small, so the first that fits both ways is the largest: a 30 x 26
  // box gets 24. A box below 16 still gets 16, and the image then extends past it.
  for (const int side : {32, 28, 24, 20, 16})
    if (side <= width && side <= height) return side;
  return 16;
}

// QProxyStyle takes ownership of the Fusion style. The icon hint is read from previous right here
// and no reference is kept, so previous may be destroyed afterwards.
TDarkStyle::TDarkStyle(const QPalette& lightPalette, const QStyle& previous)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))),
      FLightPalette(FullySet(lightPalette)),
      FDialogButtonsHaveIcons(previous.styleHint(SH_DialogButtonBox_ButtonsHaveIcons)) {}

QPalette TDarkStyle::standardPalette() const { return DarkPalette(); }

// setPalette also sets WA_SetPalette, so polishing the calendar a second time changes nothing. If
// the saved palette's Window colour differs from the dark face, the calendar fails IsDark and
// Fusion draws it.
void TDarkStyle::polish(QWidget* widget) {
  QProxyStyle::polish(widget);
  // Month calendars keep their light look; a palette set on purpose stays.
  if (qobject_cast<QCalendarWidget*>(widget) && !widget->testAttribute(Qt::WA_SetPalette))
    widget->setPalette(FLightPalette);
}

const QImage& TDarkStyle::CheckImage(const QString& name, bool isDisabled) const {
  // The suffix keeps the grey variant apart from the enabled image, which is cached under the
  // plain name.
  const QString key = isDisabled ? name + QLatin1Char('-') : name;
  if (const auto found = FImages.constFind(key); found != FImages.constEnd()) return *found;
  // The leading colon makes this a Qt resource path. ARGB32 stores 32-bit pixels with alpha not
  // multiplied into the channels, which is what the loop below reads and writes. A name without a
  // resource gives a null image, and that is cached too.
  QImage image = QImage(QLatin1Char(':') + name).convertToFormat(QImage::Format_ARGB32);
  if (isDisabled) {
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const QRgb pixel = line[x];
        // The weights add up to 1, so the result stays within 0 to 255 and white stays white. Pure
        // green becomes 182.
        const int grey = static_cast<int>(
            std::lround(0.2125 * qRed(pixel) + 0.7154 * qGreen(pixel) + 0.0721 * qBlue(pixel)));
        // Alpha is kept, so the soft edges of the image still blend with the background.
        line[x] = qRgba(grey, grey, grey, qAlpha(pixel));
      }
    }
  }
  return *FImages.insert(key, image);
}

void TDarkStyle::DrawCheckImage(const QStyleOption& option, QPainter& painter, bool isRadio) const {
  const bool isOn = option.state & State_On;
  // Pressing a check box already shows the mark it is about to get.
  const bool showOn = isRadio ? isOn : isOn != bool(option.state & State_Sunken);
  const QString prefix = isRadio ? (showOn ? QStringLiteral("RADIO_ON_") : QStringLiteral("RADIO_OFF_"))
                                 : (showOn ? QStringLiteral("CHECK_ON_") : QStringLiteral("CHECK_OFF_"));
  // Chosen and centred in device pixels, so that the images stay sharp on scaled screens.
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QRect& box = option.rect;
  const int width = qRound(box.width() * ratio), height = qRound(box.height() * ratio);
  const int side = DarkCheckImageSize(width, height);
  // This is a copy, so the ratio set next does not reach the cached image, which another screen
  // may need with a different ratio.
  QImage image = CheckImage(prefix + QString::number(side), !(option.state & State_Enabled));
  // Marks the pixels as device pixels; otherwise a scaled painter would enlarge the image.
  image.setDevicePixelRatio(ratio);
  // The sum is in whole device pixels, and the division below only converts it to logical units.
  // For a 16-pixel box at 10 and a ratio of 1.4, the width is 22 and the side 20, so left is 14 +
  // 11 - 10 = 15.
  const int left = qRound(box.left() * ratio) + width / 2 - side / 2;
  const int top = qRound(box.top() * ratio) + height / 2 - side / 2;
  painter.drawImage(QPointF(left / ratio, top / ratio), image);
}

// The option must be a QStyleOptionMenuItem, because the cast is dereferenced unchecked;
// drawControl tests it first. The columns from left to right use the same widths that
// sizeFromContents adds up.
void TDarkStyle::DrawMenuItem(const QStyleOption& option, QPainter& painter, const QWidget* widget) const {
  const auto& item = *qstyleoption_cast<const QStyleOptionMenuItem*>(&option);
  const QRect& rect = item.rect;
  const bool isEnabled = item.state & State_Enabled;
  const bool isHot = isEnabled && (item.state & State_Selected);
  // Comes before the separator's return, so separators get the menu background too.
  painter.fillRect(rect, isHot ? DarkPaletteColor(kMenuHighlight) : kMenuFill);
  if (item.menuItemType == QStyleOptionMenuItem::Separator) {
    HLine(painter, rect.top() + rect.height() / 2, rect.left(), rect.right() + 1, kMenuSeparator);
    return;
  }
  const QRect checkColumn(rect.left() + kMenuLeftMargin, rect.top(), MenuCheckColumn(item), rect.height());
  if (item.checkType != QStyleOptionMenuItem::NotCheckable && item.checked) {
    RoundedFrame(painter, checkColumn.adjusted(1, 1, -1, -1), 3, kMenuFill, kMenuCheckBack);
    // When the item has an icon, the icon takes the glyph's place and the rounded box alone shows
    // that the item is checked.
    if (item.icon.isNull()) DrawMenuCheckGlyph(painter, QRectF(checkColumn).center());
  }
  if (!item.icon.isNull()) {
    const int iconSide = proxy()->pixelMetric(PM_SmallIconSize, &option, widget);
    const QIcon::Mode mode = !isEnabled ? QIcon::Disabled : isHot ? QIcon::Active : QIcon::Normal;
    const QPixmap pixmap = item.icon.pixmap(QSize(iconSide, iconSide), painter.device()->devicePixelRatioF(), mode);
    const QRect iconRect = QStyle::alignedRect(item.direction, Qt::AlignCenter, QSize(iconSide, iconSide), checkColumn);
    painter.drawPixmap(iconRect, pixmap);
  }
  // right() is the last pixel inside the column, hence the + 1. For an item at 0 with the minimum
  // column of 24, the column ends at 25 and the text starts at 32.
  const int textLeft = checkColumn.right() + 1 + kMenuTextGap;
  // Room for the arrow is left free on items without a submenu as well, so the shortcuts of a menu
  // line up.
  const QRect textRect(textLeft, rect.top(), rect.right() - kMenuArrowWidth - textLeft, rect.height());
  // The shortcut follows a tab in the item's text. Without a tab the index is -1, and left(-1)
  // returns the whole text.
  const qsizetype tab = item.text.indexOf(QLatin1Char('\t'));
  int flags = Qt::AlignVCenter | Qt::TextSingleLine;
  // Both flags remove the ampersand from the text; the hint decides only whether the letter is
  // underlined.
  flags |= proxy()->styleHint(SH_UnderlineShortcut, &option, widget) ? Qt::TextShowMnemonic : Qt::TextHideMnemonic;
  QFont font = item.font;
  if (item.menuItemType == QStyleOptionMenuItem::DefaultItem) font.setBold(true);
  painter.save();
  painter.setFont(font);
  painter.setPen(DarkPaletteColor(isEnabled ? kButtonText : kGrayText));
  painter.drawText(textRect, flags | Qt::AlignLeft, item.text.left(tab));
  if (tab >= 0) painter.drawText(textRect, flags | Qt::AlignRight, item.text.mid(tab + 1));
  painter.restore();
  if (item.menuItemType == QStyleOptionMenuItem::SubMenu)
    DrawMenuArrow(painter, QRect(rect.right() + 1 - kMenuArrowWidth, rect.top(), kMenuArrowWidth, rect.height()));
}

void TDarkStyle::DrawSpinButtons(const QStyleOptionComplex& option, QPainter& painter, const QWidget* widget) const {
  const auto& spin = *qstyleoption_cast<const QStyleOptionSpinBox*>(&option);
  const QColor face = DarkPaletteColor(kFace);
  // Asking through proxy() respects a style wrapped around this one, so the buttons are painted
  // where that style places them.
  const QRect up = proxy()->subControlRect(CC_SpinBox, &spin, SC_SpinBoxUp, widget);
  const QRect down = proxy()->subControlRect(CC_SpinBox, &spin, SC_SpinBoxDown, widget);
  // Covers the buttons Fusion has already painted, including the corners that the rounded frames
  // leave open.
  painter.fillRect(up.united(down), face);
  const bool isEnabled = spin.state & State_Enabled;
  for (const bool isUp : {true, false}) {
    const QRect& half = isUp ? up : down;
    RoundedFrame(painter, half, 2, kUpDownOuter, face);
    RoundedFrame(painter, half.adjusted(1, 1, -1, -1), 2, kUpDownInner, face);
    // At the end of the range only the arrow that can no longer step turns grey; a disabled box
    // greys both.
    const bool canStep = spin.stepEnabled & (isUp ? QAbstractSpinBox::StepUpEnabled : QAbstractSpinBox::StepDownEnabled);
    DrawUpDownArrow(painter, half, isUp, DarkPaletteColor(isEnabled && canStep ? kButtonText : kGrayText));
  }
}

void TDarkStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
  if (!option || !painter || !IsDark(option->palette)) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  const QRect& rect = option->rect;
  // In this switch, return means the element is finished, while break leads to the Fusion call at
  // the end.
  switch (element) {
    case PE_IndicatorCheckBox:
      if (option->state & State_NoChange) break;  // the images have no third state
      DrawCheckImage(*option, *painter, false);
      return;
    case PE_IndicatorRadioButton:
      DrawCheckImage(*option, *painter, true);
      return;
    case PE_PanelMenu:
      painter->fillRect(rect, kMenuFill);
      return;
    case PE_FrameMenu:
      Outline(*painter, rect, DarkPaletteColor(kHighlightEdge), Qt::NoBrush);
      return;
    case PE_FrameGroupBox:
      RoundedFrame(*painter, rect, 5, DarkPaletteColor(kHighlightEdge), Qt::NoBrush);
      return;
    case PE_FrameTabWidget:
      // This is the grey that drawControl uses for the tab outlines, so the page frame and the
      // tabs match.
      Outline(*painter, rect, Brighten(160), DarkPaletteColor(kFace));
      return;
    // Returning without drawing leaves status-bar items frameless.
    case PE_FrameStatusBarItem:
      return;
    case PE_Frame: {
      const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
      const bool isSunken = option->state & State_Sunken;
      // Frames that are neither sunken nor raised, and options of another type, go to Fusion.
      if (!frame || !(option->state & (State_Sunken | State_Raised))) break;
      unsigned edge = isSunken ? kEdgeSunkenOuter : kEdgeRaisedOuter;
      // Two rings are the most DrawDarkEdge can draw, so a line width above 2 looks like 2.
      if (frame->lineWidth >= 2) edge |= isSunken ? kEdgeSunkenInner : kEdgeRaisedInner;
      QRect edgeRect = rect;
      DrawDarkEdge(*painter, edgeRect, edge, kEdgeRect);
      return;
    }
    case PE_PanelButtonTool: {
      if (!(option->state & State_AutoRaise)) break;  // tool-bar buttons only
      const bool isPressed = option->state & State_Sunken, isChecked = option->state & State_On;
      const bool isHot = option->state & State_MouseOver;
      // Pressed wins over hovered, and hovering does not lighten a checked button. The greys are
      // 46 for pressed, 61 for hovered and 53 otherwise.
      QColor fill = isPressed ? Darken(116) : isHot && !isChecked ? Brighten(116) : DarkPaletteColor(kFace);
      painter->fillRect(rect, fill);
      // Idle and disabled buttons stop at the flat fill and get no frame.
      if (!(option->state & State_Enabled) || !(isPressed || isChecked || isHot)) return;
      if (isChecked && !isPressed) {
        // fill is also the brush of both frames below, so the brighter grey has to be stored here
        // or they would paint over it.
        fill = Brighten(146);
        painter->fillRect(rect.adjusted(2, 2, -2, -2), fill);
      }
      RoundedFrame(*painter, rect, 3, Darken(140), fill);
      RoundedFrame(*painter, rect.adjusted(1, 1, -1, -1), 3, Brighten(140), fill);
      return;
    }
    default:
      break;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void TDarkStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
  if (!option || !painter || !IsDark(option->palette)) {
    QProxyStyle::drawControl(element, option, painter, widget);
    return;
  }
  const QRect& rect = option->rect;
  // Unlike in DrawDarkEdge, right and bottom lie one past the last pixel, because HLine and VLine
  // leave their end out.
  const int left = rect.left(), top = rect.top(), right = rect.right() + 1, bottom = rect.bottom() + 1;
  switch (element) {
    case CE_MenuItem:
      if (!qstyleoption_cast<const QStyleOptionMenuItem*>(option)) break;
      DrawMenuItem(*option, *painter, widget);
      return;
    case CE_MenuEmptyArea:
    case CE_MenuHMargin:
    case CE_MenuVMargin:
    case CE_MenuScroller:
    case CE_MenuTearoff:
      painter->fillRect(rect, kMenuFill);
      return;
    case CE_TabBarTabShape: {
      const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
      // Only tabs above their page are drawn here; those below or beside it go to Fusion.
      if (!tab || (tab->shape != QTabBar::RoundedNorth && tab->shape != QTabBar::TriangularNorth)) break;
      const bool isSelected = tab->state & State_Selected, isHot = tab->state & State_MouseOver;
      const bool isRtl = tab->direction == Qt::RightToLeft;
      const auto position = tab->position;
      // Each tab draws its own right line, so a left line is needed only at the left edge of the
      // row. position follows the reading order, so in a right-to-left layout the tab there is
      // End.
      const bool isLeftEdge = position == QStyleOptionTab::OnlyOneTab ||
                              position == (isRtl ? QStyleOptionTab::End : QStyleOptionTab::Beginning);
      // A QRect made from two points includes both. The selected fill therefore leaves one pixel
      // free at the left, top and right, and two rows at the bottom.
      const QRect fillRect = isSelected ? QRect(QPoint(left + 1, top + 1), QPoint(right - 2, bottom - 3)) : rect;
      // Selection wins over hovering. The resulting greys are 93 for selected, 106 for hovered and
      // 62 for the others.
      painter->fillRect(fillRect, Brighten(isSelected ? 176 : isHot ? 200 : 117));
      const QColor pen = Brighten(160);
      if (isLeftEdge) VLine(*painter, left, top, bottom, pen);
      if (isSelected) {
        if (position == QStyleOptionTab::Middle) VLine(*painter, left, top, bottom - 1, pen);
        // Ends one row earlier than on an unselected tab, which leaves the last row of this column
        // open.
        VLine(*painter, right - 1, top, bottom - 1, pen);
      } else {
        VLine(*painter, right - 1, top, bottom, pen);
      }
      HLine(*painter, top, left, right, pen);
      return;
    }
    case CE_HeaderSection:
    case CE_HeaderEmptyArea: {
      const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
      // Without a header option the orientation comes from State_Horizontal. Vertical headers go
      // to Fusion.
      if (header ? header->orientation != Qt::Horizontal : !(option->state & State_Horizontal)) break;
      const bool isHot = (option->state & State_MouseOver) && (option->state & State_Enabled);
      QLinearGradient gradient(0, top, 0, bottom);
      gradient.setColorAt(0, Brighten(isHot ? 174 : 124));
      gradient.setColorAt(1, Brighten(isHot ? 166 : 116));
      painter->fillRect(rect, gradient);
      // An area without a header option counts as last, so it gets no divider.
      const bool isLast = !header || header->position == QStyleOptionHeader::End ||
                          header->position == QStyleOptionHeader::OnlyOneSection;
      if (!isLast) {
        // The divider is a dark line of grey 55 with a light one of grey 84 to its left. The
        // horizontal lines come afterwards and cross over both.
        VLine(*painter, right - 1, top, bottom, Brighten(104));
        VLine(*painter, right - 2, top, bottom, Brighten(158));
      }
      HLine(*painter, top, left, right, Brighten(164));
      HLine(*painter, bottom - 1, left, right, Darken(140));
      return;
    }
    case CE_ProgressBarGroove:
      Outline(*painter, rect, DarkPaletteColor(kShadow), DarkPaletteColor(kFace));
      return;
    // The squares are 4 pixels wide on a 6-pixel grid: column 1 starts at right - 18 and column 3
    // at right - 6, and the top row starts at bottom - 18. This is why sizeFromContents asks for
    // at least 18 x 18.
    case CE_SizeGrip: {
      const auto* grip = qstyleoption_cast<const QStyleOptionSizeGrip*>(option);
      if (!grip || grip->corner != Qt::BottomRightCorner) break;
      // A triangle of one, two and three squares towards the corner.
      for (int column = 1; column <= 3; ++column)
        for (int row = 1; row <= column; ++row)
          painter->fillRect(right + 6 * column - 24, bottom - 6 * row, 4, 4, DarkPaletteColor(kGrayText));
      return;
    }
    default:
      break;
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

void TDarkStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const {
  if (!option || !painter || !IsDark(option->palette)) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  if (control == CC_SpinBox) {
    // Fusion paints the whole box first, and DrawSpinButtons then covers its buttons. In the
    // opposite order Fusion would paint over them.
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
    if (spin && spin->buttonSymbols != QAbstractSpinBox::NoButtons) DrawSpinButtons(*option, *painter, widget);
    return;
  }
  if (control == CC_Slider && (option->subControls & SC_SliderGroove)) {
    const QRect groove = proxy()->subControlRect(CC_Slider, option, SC_SliderGroove, widget);
    RoundedFrame(*painter, groove, 3, DarkPaletteColor(kShadow), DarkPaletteColor(kFace));
    if (const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
      // The groove is already drawn, so Fusion gets a copy of the option without it and adds the
      // remaining parts on top. With the flag left in, Fusion would paint its own groove over this
      // one.
      QStyleOptionSlider rest = *slider;
      rest.subControls &= ~SC_SliderGroove;
      QProxyStyle::drawComplexControl(control, &rest, painter, widget);
      return;
    }
  }
  QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QSize TDarkStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                   const QWidget* widget) const {
  const QSize fusion = QProxyStyle::sizeFromContents(type, option, size, widget);
  if (!IsDark(option, widget)) return fusion;
  // The grip's three columns of squares need 18 pixels each way.
  if (type == CT_SizeGrip) return fusion.expandedTo(QSize(18, 18));
  const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
  if (type != CT_MenuItem || !item) return fusion;
  if (item->menuItemType == QStyleOptionMenuItem::Separator) return QSize(size.width(), kMenuSeparatorHeight);
  const int iconSide = proxy()->pixelMetric(PM_SmallIconSize, option, widget);
  // These widths must match the positions in DrawMenuItem. A 100-pixel text without a wide icon
  // gives 2 + 24 + 6 + 100 + 24 + 20 + 4 = 180. The shortcut gap is added whether or not the item
  // has one.
  const int width = kMenuLeftMargin + MenuCheckColumn(*item) + kMenuTextGap + size.width() + kMenuShortcutGap +
                    kMenuArrowWidth + kMenuRightMargin;
  // The tallest need wins: a 15-pixel text asks for 23, a 16-pixel icon for 22, and the item
  // becomes 23 high.
  return QSize(width, std::max({size.height() + 8, iconSide + 6, kMenuItemMinHeight}));
}

int TDarkStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  switch (metric) {
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
      // Layouts reserve this logical size for the box, and DrawCheckImage scales it by the
      // screen's ratio. With a light palette Fusion draws the indicators, so its own size applies.
      if (IsDark(option, widget)) return kCheckImageSide;
      break;
    default:
      break;
  }
  return QProxyStyle::pixelMetric(metric, option, widget);
}

int TDarkStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const {
  // Answered before any palette check, so dialog buttons keep or lack icons as under the previous
  // style, in light widgets too.
  if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return FDialogButtonsHaveIcons;
  // A style hint is an int, so the colour is passed as its ARGB bits. With full alpha the number
  // is negative, which does not mean failure.
  if (hint == SH_Table_GridLineColor && IsDark(option, widget)) return static_cast<int>(DarkPaletteColor(kGrayText).rgba());
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}
