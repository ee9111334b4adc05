/*
 * Draws a pageable bar chart of named received and sent values, with a labelled axis and small
 * buttons for the mode and for paging. paintEvent leads: the largest visible value gives the axis,
 * the axis gives the scale and left margin, then the visible bars and last the buttons are drawn.
 * Painting also stores the label width, the button rectangles and the scroll flags, which the
 * paging arithmetic and Click rely on, so a click acts on what was last painted. Clear and
 * SetChartType request a repaint; AddPoint and ReversePoints do not, so the caller must do so
 * after filling the chart.
 */
#include "GUI.UsageChart.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>

#include "Core.Colors.h"
#include "Core.Settings.h"
#include "GUI.Histogram.h"
#include "GUI.SVGRenderer.h"

namespace {

// Each point gets a 50-pixel slot, holding one bar of 25 pixels or two halves of 12.
constexpr int kSlotWidth = 50;
constexpr int kBarWidth = 25;
constexpr int kHalfBarWidth = 12;
constexpr int kPlotTop = 10;
constexpr int kLabelLeft = 10;
constexpr int kLabelGap = 5;

// Rounding to the nearest integer, halves to the even neighbour (the default rounding mode).
int64_t RoundEven(double value) { return static_cast<int64_t>(std::nearbyint(value)); }

// Negative results become 0 first, since converting a negative double to an unsigned type is
// undefined.
uint64_t RoundEvenUnsigned(double value) { return static_cast<uint64_t>(std::max(std::nearbyint(value), 0.0)); }

// Each thousands step of the value scales it once by factor.
uint64_t Correct(uint64_t value, double factor) {
  // The logarithm of 0 is minus infinity, which has no integer value.
  if (value == 0) return 0;
  // The exponent is rounded, not cut, so a step already counts from about 317 upwards: 300 stays
  // as it is, while 400 is scaled once. With the factor 1000/1024, 1048576 has exponent 6 and is
  // scaled twice, through 1024000 to 1000000.
  int64_t thousands = RoundEven(std::log10(static_cast<double>(value)));
  double corrected = static_cast<double>(value);
  for (; thousands >= 3; thousands -= 3) corrected = std::nearbyint(corrected * factor);
  return RoundEvenUnsigned(corrected);
}

// Converts pixels meant for 96 dpi: 40 becomes 60 at 144 dpi.
int Scaled(int pixels, int dpi) { return static_cast<int>(RoundEven(pixels * dpi / 96.0)); }

}  // namespace

// Chooses a round step so that about one grid line fits per one and a half text heights. For
// maximum 950, plot height 240 and text height 16, a row is 24 pixels and there are 10 rows. The
// raw step 95 has power 10 and rounds up to 100, so Count is 10 and the axis ends at 1000.
TUsageChartAxis ComputeUsageChartAxis(uint64_t maximum, int plotHeight, int textHeight) {
  TUsageChartAxis axis;
  const int64_t rowHeight = RoundEven(textHeight * 1.5);
  axis.Rows = rowHeight > 0 ? static_cast<int>(RoundEven(static_cast<double>(plotHeight) / static_cast<double>(rowHeight))) : 0;
  axis.Maximum = maximum;
  // Returns before the logarithm and the divisions, with only Rows and Maximum set. A maximum of 0
  // later gives a zero scale, and with it no bars.
  if (maximum == 0 || axis.Rows <= 0) return axis;
  const double raw = static_cast<double>(maximum) / axis.Rows;
  const double power = std::pow(10.0, std::ceil(std::log10(raw) - 1));
  // A maximum small against the rows would round the step to 0; one is the finest round step.
  axis.Step = std::max<uint64_t>(RoundEvenUnsigned(power * std::ceil(raw / power)), 1);
  // Rounds up by testing the remainder; adding Step - 1 before dividing could overflow near the
  // top of the range.
  axis.Count = maximum / axis.Step + (maximum % axis.Step != 0 ? 1 : 0);
  axis.Maximum = axis.Count * axis.Step;
  return axis;
}

// The grid is laid out in decimal steps while the labels are scaled back by the inverse factor. A
// bar of 1048576 is drawn as high as 1000000, and the grid line at 1000000 is labelled 1048576, a
// round figure in units of 1024. RawValues turns both corrections off, and they must change
// together.
uint64_t CorrectBarValue(uint64_t value) { return Correct(value, 1000.0 / 1024.0); }

uint64_t CorrectLabelValue(uint64_t value) { return Correct(value, 1024.0 / 1000.0); }

TUsageChart::TUsageChart(QWidget* parent) : QWidget(parent) {
  // Qt then does not clear the background, so paintEvent has to cover the whole widget itself,
  // even with no points.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TUsageChart::AddPoint(std::string name, uint64_t valueIn, uint64_t valueOut) {
  FPoints.push_back({std::move(name), valueIn, valueOut});
}

void TUsageChart::Clear() {
  FPoints.clear();
  update();
}

void TUsageChart::ReversePoints() { std::reverse(FPoints.begin(), FPoints.end()); }

void TUsageChart::SetChartType(TUsageChartType value) {
  FChartType = value;
  update();
}

// Never below 1, so paging always moves on. A width of 400 with 40-pixel labels leaves (400 - 65)
// / 50 = 6 slots.
int TUsageChart::VisibleCount() const { return std::max(1, (width() - FLabelWidth - 25) / kSlotWidth); }

int TUsageChart::FirstVisible() const {
  // An offset past the end falls back to the last point. Without points the result is -1, and
  // LastVisible gives -1 as well.
  return std::min(static_cast<int>(FPoints.size()) - 1, std::max(0, FOffset));
}

int TUsageChart::LastVisible() const {
  return std::min(static_cast<int>(FPoints.size()) - 1, std::max(0, FirstVisible() + VisibleCount() - 1));
}

uint64_t TUsageChart::VisibleMaximum() const {
  uint64_t maximum = 0;
  // Starting at 0 keeps the -1 of an empty chart from being used as an index; the loop then does
  // not run and the maximum is 0.
  for (int i = std::max(FirstVisible(), 0); i <= LastVisible(); ++i) {
    const TUsageChartPoint& point = FPoints[static_cast<size_t>(i)];
    switch (FChartType) {
      case TUsageChartType::ctStacked: maximum = std::max(maximum, point.ValueIn + point.ValueOut); break;
      case TUsageChartType::ctSideBySide: maximum = std::max({maximum, point.ValueIn, point.ValueOut}); break;
      case TUsageChartType::ctReceived: maximum = std::max(maximum, point.ValueIn); break;
      case TUsageChartType::ctSent: maximum = std::max(maximum, point.ValueOut); break;
    }
  }
  return maximum;
}

std::string TUsageChart::AxisLabel(uint64_t value) const {
  std::string text = std::to_string(value);
  // The plain digits are the default text, which the callback may replace.
  if (OnFormatValue) OnFormatValue(text, value);
  return text;
}

void TUsageChart::paintEvent(QPaintEvent*) {
  const TSettings& settings = Settings();
  const QColor textColor = ToQColor(settings.TextColor);
  QPainter painter(this);
  // The framed plot background covers the whole client area.
  painter.setPen(QPen(textColor, 1));
  painter.setBrush(ToQColor(settings.BackColor));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  // Cleared before any return, so buttons that this paint does not draw cannot be clicked at their
  // old places.
  FModeButtonRect = FLeftArrowRect = FRightArrowRect = QRect();
  FCanScrollLeft = FCanScrollRight = false;
  if (FPoints.empty()) return;

  const int textHeight = painter.fontMetrics().height();
  const int base = height() - Scaled(40, logicalDpiY());
  // A widget too low for a plot skips the axis and bars but still gets its buttons.
  if (base > kPlotTop) {
    const int plotHeight = base - kPlotTop;
    const TUsageChartAxis axis = ComputeUsageChartAxis(VisibleMaximum(), plotHeight, textHeight);
    FLabelWidth = painter.fontMetrics().horizontalAdvance(QString::fromStdString(AxisLabel(axis.Maximum)));
    const int axisX = FLabelWidth + 25;
    const QPen axisPen(textColor, 2, Qt::SolidLine);
    const QPen gridPen(textColor, 1, Qt::DotLine);
    painter.setPen(axisPen);
    painter.drawLine(axisX, kPlotTop, axisX, base);
    const double scale = static_cast<double>(axis.Maximum) / plotHeight;  // values per pixel; 0 for no values

    painter.setPen(gridPen);
    painter.setBrush(Qt::NoBrush);
    for (uint64_t i = 1; i <= axis.Count; ++i) {
      const int y = static_cast<int>(RoundEven(static_cast<double>(axis.Count - i) * plotHeight /
                                               static_cast<double>(axis.Count))) + kPlotTop;
      painter.drawLine(axisX, y, width(), y);
      const uint64_t value = i * axis.Step;
      const std::string label = AxisLabel(RawValues ? value : CorrectLabelValue(value));
      painter.drawText(QRect(kLabelLeft, y - textHeight / 2, axisX - kLabelLeft, textHeight),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, QString::fromStdString(label));
    }
    painter.setPen(axisPen);
    painter.drawLine(axisX, base, width(), base);

    // On an axis of 1000 over 240 pixels a raw value of 950 becomes 228 pixels.
    const auto barHeight = [&](uint64_t value) -> int {
      if (scale <= 0) return 0;
      return static_cast<int>(RoundEven(static_cast<double>(RawValues ? value : CorrectBarValue(value)) / scale));
    };
    const auto drawBar = [&](int left, int right, int bottom, int barPixels, TColor color) {
      if (barPixels <= 0) return;
      // Both corners are inclusive, so a bar shares its bottom row with the axis line or the bar
      // below it, and side-by-side bars share one column. The one-pixel pen reaches past the
      // rectangle drawRect is given, hence the adjustment.
      const QRect bar(QPoint(left, bottom - barPixels), QPoint(right, bottom));
      painter.setPen(QPen(textColor, 1));
      painter.setBrush(ToQColor(color));
      painter.drawRect(bar.adjusted(0, 0, -1, -1));
      const QRect inner = bar.adjusted(1, 1, -1, -1);
      // A bar too small for an inside consists of its outline only.
      if (inner.width() <= 0 || inner.height() <= 0) return;
      // A plain copy of rows of the shade: no per-line blending work.
      painter.drawImage(inner.topLeft(), BarShade(color, inner.width(), inner.height()),
                        QRect(0, 0, inner.width(), inner.height()));
    };

    const int last = LastVisible();
    for (int i = FirstVisible(), slot = 0; i >= 0 && i <= last; ++i, ++slot) {
      const TUsageChartPoint& point = FPoints[static_cast<size_t>(i)];
      const int x = FLabelWidth + 30 + kSlotWidth * slot;
      switch (FChartType) {
        case TUsageChartType::ctStacked: {
          const int inPixels = barHeight(point.ValueIn);
          drawBar(x, x + kBarWidth, base, inPixels, settings.RecvColor);
          // The sent bar stands on top of the received one, so its bottom is raised by that bar's
          // pixels.
          drawBar(x, x + kBarWidth, base - inPixels, barHeight(point.ValueOut), settings.SendColor);
          painter.setPen(gridPen);
          painter.drawLine(x + kHalfBarWidth, kPlotTop, x + kHalfBarWidth, base);
          break;
        }
        case TUsageChartType::ctSideBySide:
          drawBar(x, x + kHalfBarWidth, base, barHeight(point.ValueIn), settings.RecvColor);
          drawBar(x + kHalfBarWidth, x + 2 * kHalfBarWidth, base, barHeight(point.ValueOut), settings.SendColor);
          break;
        case TUsageChartType::ctReceived: drawBar(x, x + kBarWidth, base, barHeight(point.ValueIn), settings.RecvColor); break;
        case TUsageChartType::ctSent: drawBar(x, x + kBarWidth, base, barHeight(point.ValueOut), settings.SendColor); break;
      }
      painter.setPen(textColor);
      painter.setBrush(Qt::NoBrush);
      // The label box is 50 pixels wide, one slot, and centred on a 25-pixel bar; longer names
      // wrap.
      painter.drawText(QRect(QPoint(x - 12, base + kLabelGap), QPoint(x + 37, height())),
                       Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, QString::fromStdString(point.Name));
    }
  }
  PaintButtons(painter);
}

// Returns a shade at least height rows tall, so the caller must copy only the rows it needs. A
// shade of 100 rows also serves a bar of 40, while one of 150 rebuilds it. Use the reference at
// once, since a taller request for the same colour and width replaces the image.
const QImage& TUsageChart::BarShade(TColor color, int width, int height) {
  const auto key = std::make_pair(color, width);
  if (const auto found = FShades.find(key); found != FShades.end() && found->second.height() >= height)
    return found->second;
  // Lighter in the middle: from the bar colour to the light one over the left half, and back over the
  // right half; as many lines as the tallest bar so far.
  QImage shade(width, std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
  const QColor edge = ToQColor(color), light = ToQColor(LightenColor(color, 50));
  const int half = width / 2;
  const auto mix = [&edge, &light](double t) {
    return qRgb(static_cast<int>(std::lround(edge.red() + (light.red() - edge.red()) * t)),
                static_cast<int>(std::lround(edge.green() + (light.green() - edge.green()) * t)),
                static_cast<int>(std::lround(edge.blue() + (light.blue() - edge.blue()) * t)));
  };
  // The tests for half and rest above 1 avoid dividing by zero in very narrow bars. A width of 24
  // runs from 0 to 1 over columns 0 to 11 and back to 0 over columns 12 to 23.
  for (int x = 0; x < half; ++x) shade.setPixel(x, 0, mix(half > 1 ? static_cast<double>(x) / (half - 1) : 1.0));
  const int rest = width - half;
  for (int x = 0; x < rest; ++x)
    shade.setPixel(half + x, 0, mix(rest > 1 ? 1.0 - static_cast<double>(x) / (rest - 1) : 1.0));
  // Only row 0 is computed; all others are byte copies of it.
  for (int y = 1; y < shade.height(); ++y)
    std::copy_n(shade.constScanLine(0), shade.bytesPerLine(), shade.scanLine(y));
  return FShades.insert_or_assign(key, std::move(shade)).first->second;
}

void TUsageChart::PaintButtons(QPainter& painter) {
  const int size = Scaled(16, window()->logicalDpiX());
  // Without room for three buttons the rectangles stay empty and the scroll flags false, so Click
  // takes every position as a plain click.
  if (3 * size >= width()) return;
  const int right = width() - size / 2;
  const int top = size / 2;
  FModeButtonRect = QRect(right - 3 * size, top, size, size);
  FLeftArrowRect = FModeButtonRect.translated(size, 0);
  FRightArrowRect = FModeButtonRect.translated(2 * size, 0);
  const qreal scale = devicePixelRatioF();
  if (FChartType == TUsageChartType::ctStacked)
    SVGRenderer().Render(painter, "STACKED", FModeButtonRect, scale, false, Qt::AlignCenter);
  else if (FChartType == TUsageChartType::ctSideBySide)
    SVGRenderer().Render(painter, "REGULAR", FModeButtonRect, scale, false, Qt::AlignCenter);
  const int first = FirstVisible();
  FCanScrollLeft = first > 0;
  // With 6 visible slots from point 0, a seventh point enables the arrow and six points do not.
  FCanScrollRight = static_cast<int>(FPoints.size()) - 1 >= first + VisibleCount();
  SVGRenderer().Render(painter, "LEFT", FLeftArrowRect, scale, !FCanScrollLeft, Qt::AlignCenter);
  SVGRenderer().Render(painter, "RIGHT", FRightArrowRect, scale, !FCanScrollRight, Qt::AlignCenter);
}

void TUsageChart::mousePressEvent(QMouseEvent* event) {
  FIsPressed = event->button() == Qt::LeftButton;
  QWidget::mousePressEvent(event);
}

void TUsageChart::mouseReleaseEvent(QMouseEvent* event) {
  // A click needs the left button both pressed and released here, with the pointer still inside
  // the widget.
  const bool isClick = FIsPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  FIsPressed = false;
  if (isClick) Click(event->position().toPoint());
  QWidget::mouseReleaseEvent(event);
}

void TUsageChart::Click(QPoint position) {
  // The button toggles between stacked and side by side. For the received-only and sent-only types
  // it has no picture, and a click there does nothing and emits no signal.
  if (FModeButtonRect.contains(position)) {
    if (FChartType == TUsageChartType::ctStacked)
      SetChartType(TUsageChartType::ctSideBySide);
    else if (FChartType == TUsageChartType::ctSideBySide)
      SetChartType(TUsageChartType::ctStacked);
  } else if (FLeftArrowRect.contains(position) && FCanScrollLeft) {
    FOffset = std::max(0, FOffset - VisibleCount());
    update();
  } else if (FRightArrowRect.contains(position) && FCanScrollRight) {
    // Moves by a full page, so the last page may be partly filled: with 7 points and 6 slots it
    // shows one bar. The flag tested above ensures that there are points to move to.
    FOffset += VisibleCount();
    update();
  } else {
    // A click on a disabled arrow also ends up here.
    emit clicked();
  }
}
