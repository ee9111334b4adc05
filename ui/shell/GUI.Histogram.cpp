/*
 * Paints the received and sent speed histories as a graph or as two plain numbers. Settings, data
 * and scrolling change the stored state and request a repaint; the measuring and drawing happen in
 * paintEvent. Each paint first measures the fonts, then the clock ruler, then computes the layout
 * that the drawing methods share, so that order must be kept. The picture is composed in image
 * buffers that are reused between paints and then copied to the window.
 */
#include "GUI.Histogram.h"

#include <algorithm>
#include <cmath>

#include <QFileInfo>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QTime>

#include "Core.DateTime.h"
#include "Core.Formatter.h"
#include "Core.Lang.h"
#include "Core.Settings.h"

namespace {

QString ClockText(TDateTime value) {
  const TTimeParts t = DecodeTime(value);
  return QTime(t.Hour, t.Minute).toString(QStringLiteral("hh:mm"));
}

// Makes `image` the size of `size` at the device's scale, re-creating it only when the size changed.
void SizeBuffer(QImage& image, const QSize& size, qreal dpr) {
  // The minimum of 1 by 1 keeps the image valid for a painter when the area has shrunk to nothing.
  // At scale 1.5 an area of 200 by 100 needs 300 by 150 device pixels.
  const QSize device = (QSizeF(size) * dpr).toSize().expandedTo(QSize(1, 1));
  // A new image has undefined contents and a kept one still holds the last picture, so whoever
  // paints into it must cover the whole area first.
  if (image.size() != device) image = QImage(device, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
}

// Separate segments stroke much faster than one joined polyline; each inner point ends one segment
// and starts the next.
void AppendSegmentPoint(QList<QPointF>& points, const QPointF& point) {
  // Points A, B, C become A, B, B, C: two pairs for drawLines. A lone point forms no pair and
  // draws nothing.
  if (points.size() >= 2) points.append(points.back());
  points.append(point);
}

// Right and Bottom lie one past the last pixel, while QRect's corner points are inclusive; hence
// the -1.
QRect ToQRect(const TRectI& r) { return QRect(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1)); }

}  // namespace

// Red is in the lowest byte and blue in the third: 0xFF8000 gives red 0, green 128, blue 255.
QColor ToQColor(TColor color, int alpha) {
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF), alpha);
}

THistogram::THistogram(QWidget* parent) : QWidget(parent) {}

void THistogram::ApplySettings(const TSettings& settings) {
  // Values above 3 are limited before the cast, so a bad setting still gives a line type within
  // range.
  FOptions.LineType = static_cast<THistogramLine>(std::min<uint8_t>(settings.LineType, 3));
  FOptions.LeftToRight = settings.LeftToRight;
  FOptions.LogScale = settings.LogScale;
  // The interval is in seconds; 0 turns off the vertical time lines and the clock ruler.
  FOptions.TickInterval = settings.MinuteTicks ? 60 : 0;
  FOptions.FixedScaleValue = settings.GetFixedScale();
  FOptions.DisplayUnit = settings.DisplayUnit;
  FOptions.DisplayOrder = settings.DisplayOrder;
  FOptions.DisplayFormat = settings.DisplayFormat;
  FOptions.SmoothGraph = settings.Hidden.SmoothGraph;
  FOptions.MeanSamples = static_cast<int>(std::min<uint32_t>(settings.Hidden.MeanSamples, 3600));
  FOptions.OriginAxis = settings.Hidden.OriginAxis;
  FOptions.LineStep = settings.GraphLineStep;
  FRecvColor = settings.RecvColor;
  FSendColor = settings.SendColor;
  FBackColor = settings.BackColor;
  FTextColor = settings.TextColor;
  FGradientColor = settings.GradientColor;
  FEnableGradient = settings.EnableGradient;
  FShowBackImage = settings.EnableBackImage;
  FBackImageFile = QString::fromStdString(settings.BackImageFileName);
  FFontName = QString::fromStdString(settings.FontName);
  FFontSize = settings.FontSize;
  FData.UpdateUnits(FOptions.DisplayUnit);
  // The picture is read here rather than while painting, so a changed file shows only after the
  // settings are applied again.
  LoadBackImage();
  update();
}

void THistogram::SetData(const TSpeedHistory& in, const TSpeedHistory& out) {
  FData.SetData(in, out, FOptions.DisplayUnit);
  update();
}

void THistogram::Clear() {
  FData.Clear();
  update();
}

void THistogram::FillPreviewData() {
  FData.FillPreviewData(FOptions.FixedScaleValue);
  update();
}

// The visible count depends on the label width measured by the last paint.
void THistogram::ScrollOlder(int seconds) {
  FData.ScrollOlder(seconds, FOptions, VisibleSampleCount());
  update();
}

void THistogram::ScrollNewer(int seconds) {
  FData.ScrollNewer(seconds, FOptions, VisibleSampleCount());
  update();
}
void THistogram::SetFontScale(double factor) { Store(FFontScale, factor); }
void THistogram::SetMinuteTicks(int seconds) { Store(FOptions.TickInterval, seconds); }
void THistogram::SetShowBackground(bool on) { Store(FOptions.ShowBackground, on); }
void THistogram::SetShowLabels(bool on) { Store(FOptions.ShowLabels, on); }
void THistogram::SetShowFrame(bool on) { Store(FOptions.ShowFrame, on); }
void THistogram::SetShowRateStrip(bool on) { Store(FOptions.ShowRateStrip, on); }
void THistogram::SetSingleColour(bool on) { Store(FSingleColour, on); }
void THistogram::SetHighlight(bool on) { Store(FHighlight, on); }

QString THistogram::FormatRate(uint64_t value) const {
  const std::string text =
      FOptions.DisplayUnit == 1 ? Formatter().FormatBitRate(value) : Formatter().FormatByteRate(value);
  return QString::fromStdString(text);
}

int THistogram::Step() const { return SampleStep(FOptions, logicalDpiX() / 96.0); }

int THistogram::VisibleSampleCount() const {
  return VisibleSamples(width(), Step(), FLabelWidth, FOptions.ShowLabels);
}

// With a base of 1024 the graph works on re-expressed values. DrawGrid converts its grid values
// back before it writes the labels, so the two conversions must stay a pair.
uint64_t THistogram::DisplayValue(uint64_t value) const {
  return FData.UnitBase() == 1024 ? DecimalReexpress(value) : value;
}

void THistogram::LoadBackImage() {
  // Starting from a null image means that a missing or unreadable file leaves no old picture
  // behind; DrawBackground skips a null image.
  FBackImage = QImage();
  if (!FBackImageFile.isEmpty() && QFileInfo::exists(FBackImageFile)) FBackImage.load(FBackImageFile);
}

void THistogram::UpdateFonts() {
  QFont base = font();
  if (!FFontName.isEmpty() && FFontName != QLatin1String("default")) base.setFamily(FFontName);
  if (FFontSize > 0) base.setPointSize(FFontSize);
  // QFontInfo gives the pixel size actually used, even for a font set in points, so the scale can
  // work on pixels: 16 pixels at 1.25 become 20. The floor of 1 is needed because Qt rejects a
  // pixel size of 0.
  const int fontHeight = QFontInfo(base).pixelSize();
  base.setPixelSize(std::max(1, static_cast<int>(std::lround(fontHeight * FFontScale))));
  FBufferFont = base;
  const QFontMetrics metrics(FBufferFont);
  FRowHeight = metrics.height();
  FLabelWidth = 0;
  // Sample rates of several magnitudes set the width, so it depends on font and unit and does not
  // jump as the live rates change. The 10 extra pixels cover the 5-pixel offset at which DrawGrid
  // starts a label, and leave some to spare.
  for (uint64_t v : {999ull, 999999ull, 999999999ull})
    FLabelWidth = std::max(FLabelWidth, metrics.horizontalAdvance(FormatRate(v)));
  FLabelWidth += 10;
}

// Shrinks the clock font until a time fills about 80% of the space between two ticks, without
// exceeding the label font. With 16-pixel text 50 pixels wide, a spacing of 60 gives 60 / 50 * 16
// * 0.8 = 15.36, so 15 pixels. A spacing of 0 gives a ruler height of 0, though the font itself
// stays at 1 pixel or more.
void THistogram::UpdateRuler(int tickSpacing) {
  const QFontMetrics metrics(FBufferFont);
  const int textWidth = std::max(1, metrics.horizontalAdvance(ClockText(Now())));
  const int height = FBufferFont.pixelSize();
  const int rulerHeight = height != 0 ? std::min(height, static_cast<int>(std::lround(
                                                             static_cast<double>(tickSpacing) / textWidth * height * 0.8)))
                                      : 0;
  FRulerFont = FBufferFont;
  FRulerFont.setPixelSize(std::max(1, rulerHeight));
  FRulerHeight = rulerHeight > 0 ? static_cast<int>(std::lround(1.2 * QFontMetrics(FRulerFont).height())) : 0;
}

void THistogram::paintEvent(QPaintEvent*) {
  // Must come first: the strip height, the ruler, the visible count and the layout all use the
  // measurements made here.
  UpdateFonts();
  QPainter canvas(this);
  const QRect client = rect();
  const qreal dpr = devicePixelRatioF();
  if (FOptions.LineType == THistogramLine::Numeric) {
    SizeBuffer(FRateBuffer, client.size(), dpr);
    QPainter rates(&FRateBuffer);
    DrawRates(rates, QRect(QPoint(0, 0), client.size()), true);
    rates.end();
    canvas.drawImage(client.topLeft(), FRateBuffer);
  } else {
    QRect graph = client;
    if (FOptions.ShowRateStrip) {
      // QRect's bottom is inclusive. For a client 100 pixels high and rows of 15, the strip is 20
      // high and starts at 99 - 20 + 1 = 80, and the graph keeps rows 0 to 79.
      const int stripHeight = FRowHeight + 5;
      const QRect strip(client.left(), client.bottom() - stripHeight + 1, client.width(), stripHeight);
      graph.setBottom(strip.top() - 1);
      SizeBuffer(FRateBuffer, strip.size(), dpr);
      QPainter rates(&FRateBuffer);
      DrawRates(rates, QRect(QPoint(0, 0), strip.size()), false);
      rates.end();
      canvas.drawImage(strip.topLeft(), FRateBuffer);
    }
    SizeBuffer(FBuffer, graph.size(), dpr);
    QPainter painter(&FBuffer);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect area(QPoint(0, 0), graph.size());
    if (FOptions.ShowBackground) {
      DrawBackground(painter, area);
    } else {
      // Source mode replaces the old pixels with transparent ones. Blending transparent over them
      // would change nothing and leave the previous picture in the buffer.
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      painter.fillRect(area, Qt::transparent);
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // This is also the condition under which DrawGrid writes clock texts, so the ruler font and
    // height it uses come from this same paint.
    const bool ruler = FOptions.ShowClock && FOptions.TickInterval > 0;
    if (ruler) UpdateRuler(TickSpacing());
    const TLayoutInput input{{0, 0, area.width(), area.height()}, FRowHeight, FLabelWidth, ruler ? FRulerHeight : 0};
    FLayout = CalculateLayout(FData, FOptions, input, VisibleSampleCount());
    // Later steps paint over earlier ones: the grid lies over the samples and the frame over
    // everything else in the graph.
    DrawSamples(painter);
    if (FOptions.ShowLabels) DrawGrid(painter);
    if (FOptions.ShowOffsetText) DrawOffsetText(painter, area);
    if (FOptions.ShowFrame) DrawFrame(painter);
    painter.end();
    canvas.drawImage(graph.topLeft(), FBuffer);
  }
  if (FHighlight) {
    canvas.setPen(ToQColor(FTextColor));
    canvas.setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel beyond the rectangle's size, so the rectangle is
    // reduced to keep the right and bottom lines inside the window.
    canvas.drawRect(client.adjusted(0, 0, -1, -1));
  }
}

void THistogram::DrawBackground(QPainter& painter, const QRect& area) const {
  if (FEnableGradient) {
    QLinearGradient gradient(area.topLeft(), area.bottomLeft());
    gradient.setColorAt(0, ToQColor(FGradientColor));
    gradient.setColorAt(1, ToQColor(FBackColor));
    painter.fillRect(area, gradient);
  } else {
    painter.fillRect(area, ToQColor(FBackColor));
  }
  if (FShowBackImage && !FBackImage.isNull()) {
    // The picture is stretched over the area at about a quarter opacity, so the background colour
    // shows through. Opacity must return to 1 because the same painter draws the samples next.
    painter.setOpacity(64 / 255.0);
    painter.drawImage(area, FBackImage);
    painter.setOpacity(1);
  }
}

// Walks from the newest visible sample, at the left or right edge, towards older ones, one step of
// pixels per sample. Polyline points are collected and stroked at the end; the other types are
// filled at once as vertical bars.
void THistogram::DrawSamples(QPainter& painter) {
  const int step = Step();
  const TRectI& plot = FLayout.Plot;
  if (step <= 0 || plot.Height() <= 0 || FData.ViewOffset() > kHistorySlots - 1) return;
  const int direction = FOptions.LeftToRight ? 1 : -1;
  const bool polyline = FOptions.LineType == THistogramLine::Polyline;
  // In Columns mode each sample whose index is a multiple of this is left out, which makes the gap
  // between columns. MeanSamples 10 draws nine samples and skips one; 0 or 1 falls back to every
  // second sample.
  const int columnWidth = std::max(2, FOptions.MeanSamples);
  const QColor recvColor = ToQColor(FRecvColor), sendColor = ToQColor(FSendColor);
  // Bars end just above the plot's last pixel row, which is where DrawFrame puts its bottom line.
  // A value of 0 has no height and leaves no bar.
  const int bottom = plot.Bottom - 1;
  const auto heightOf = [&](uint64_t value) {
    return SampleHeight(DisplayValue(value), FLayout, FOptions.LogScale);
  };
  painter.save();
  // Keeps thick lines and tall samples out of the label and ruler areas.
  painter.setClipRect(ToQRect(plot));
  FRecvLine.clear();
  FSendLine.clear();
  // Both directions start one pixel inside their edge and mirror each other, so the newest sample
  // is not hidden under the frame. A line as wide as the step centred on `centre` covers whole pixels.
  const double centreShift = step % 2 ? 0.5 : FOptions.LeftToRight ? 0.0 : 1.0;
  int x = FOptions.LeftToRight ? plot.Left + 1 : plot.Right - 2;
  bool cut = false;
  for (int i = FData.ViewOffset(); i <= kHistorySlots - 2; ++i) {
    const int recvH = heightOf(SampleValue(FData.In(), i, FOptions));
    const int sendH = heightOf(SampleValue(FData.Out(), i, FOptions));
    const double centre = x + centreShift;
    if (polyline) {
      AppendSegmentPoint(FRecvLine, QPointF(centre, bottom - recvH));
      AppendSegmentPoint(FSendLine, QPointF(centre, bottom - sendH));
    } else if (FOptions.LineType != THistogramLine::Columns || i % columnWidth != 0) {
      // The taller line first, so the shorter stays visible in front; sent first on a tie.
      const bool recvTaller = recvH > sendH;
      const int tall = recvTaller ? recvH : sendH, low = recvTaller ? sendH : recvH;
      // With the plot starting at 0 and drawn left to right, step 3 gives centre 1.5 and left 0,
      // covering pixels 0 to 2; step 2 gives centre 1 and left 0, covering 0 and 1.
      const int left = static_cast<int>(centre - step / 2.0);
      painter.fillRect(left, bottom - tall, step, tall, recvTaller ? recvColor : sendColor);
      painter.fillRect(left, bottom - low, step, low, recvTaller ? sendColor : recvColor);
    }
    if (cut) break;
    x += direction * step;
    // The first position outside the plot is pulled back to the edge and drawn once more, so the
    // graph reaches the border; then the loop ends. In a plot from 0 to 100 with step 30, x runs
    // 1, 31, 61, 91, and 121 becomes 99.
    if (x < plot.Left || x > plot.Right - 1) {
      x = std::clamp(x, plot.Left, plot.Right - 1);
      cut = true;
    }
  }
  if (polyline) {
    painter.setPen(QPen(recvColor, step, Qt::SolidLine, Qt::FlatCap));
    painter.drawLines(FRecvLine);
    painter.setPen(QPen(sendColor, step, Qt::SolidLine, Qt::FlatCap));
    painter.drawLines(FSendLine);
  }
  // Drops the clip, since DrawGrid writes its labels outside the plot with the same painter.
  painter.restore();
}

void THistogram::DrawGrid(QPainter& painter) const {
  const TRectI& plot = FLayout.Plot;
  const QColor text = ToQColor(FTextColor);
  const QPen gridPen(ToQColor(FTextColor, 50), 1);
  const bool atLeft = LabelsAtLeft(FOptions);
  const QFontMetrics metrics(FBufferFont);
  painter.setFont(FBufferFont);
  const auto drawLine = [&](int y, uint64_t value) {
    painter.setPen(gridPen);
    // The half pixel puts the line on the centre of a pixel row; otherwise antialiasing would
    // smear it over two rows.
    painter.drawLine(QLineF(plot.Left, y + 0.5, plot.Right, y + 0.5));
    const QString label = FormatRate(FData.UnitBase() == 1024 ? DecimalConvertBack(value) : value);
    const int x = atLeft ? 5 : plot.Right + 5;
    painter.setPen(text);
    // The y given to drawText is the baseline. With ascent 12 and descent 4 it lies 4 below the
    // line, so the text spans 8 pixels above and 8 below.
    painter.drawText(QPoint(x, y + (metrics.ascent() - metrics.descent()) / 2), label);
  };
  if (FOptions.LogScale) {
    if (FLayout.Rows > 0 && FLayout.Decades > 0) {
      for (int i = 1; i <= FLayout.Rows; ++i) {
        // The decades are shared evenly among the rows: with 4 rows and 8 decades, the first line
        // stands for 10^2 and the last for 10^8. The last row takes the decade count directly,
        // free of division rounding.
        const double exponent = i == FLayout.Rows ? FLayout.Decades : static_cast<double>(i) * FLayout.Decades / FLayout.Rows;
        drawLine(plot.Bottom - i * FLayout.RowPitch, static_cast<uint64_t>(std::llround(std::pow(10.0, exponent))));
      }
    }
  } else {
    for (int i = 1; i <= FLayout.GridCount; ++i) {
      const uint64_t value = FLayout.GridStep * static_cast<uint64_t>(i);
      // The -1 matches the base line of DrawSamples, so a sample equal to a grid value meets its
      // line. The value is already on the graph's scale and must not go through DisplayValue.
      drawLine(plot.Bottom - SampleHeight(value, FLayout, false) - 1, value);
    }
  }
  if (FOptions.TickInterval <= 0) return;
  const int spacing = TickSpacing();
  // Without this the loop below would not advance.
  if (spacing <= 0) return;
  painter.setFont(FRulerFont);
  // The time at the newest visible edge, which moves back as the view is scrolled.
  TDateTime t = IncSecond(Now(), -FData.ViewOffset());
  const int direction = FOptions.LeftToRight ? 1 : -1;
  for (int x = FOptions.LeftToRight ? plot.Left + spacing : plot.Right - spacing; x >= plot.Left && x <= plot.Right;
       x += direction * spacing) {
    painter.setPen(gridPen);
    painter.drawLine(QLineF(x + 0.5, plot.Top, x + 0.5, plot.Bottom));
    if (FOptions.ShowClock) {
      // Each time is centred in the interval on the newer side of its line and names that
      // interval's newer end. With one-minute ticks at 12:30, the first interval shows 12:30 and
      // the next 12:29.
      const int from = FOptions.LeftToRight ? x - spacing : x;
      painter.setPen(text);
      painter.drawText(QRect(from, plot.Bottom, spacing, FRulerHeight), Qt::AlignCenter, ClockText(t));
    }
    // Time goes back by one interval as x moves by one spacing; the two must advance together or
    // the clock drifts from the samples.
    t = IncSecond(t, -FOptions.TickInterval);
  }
}

void THistogram::DrawOffsetText(QPainter& painter, const QRect& area) const {
  const int offset = FData.ViewOffset();
  if (offset == 0) return;
  const int secondsOfDay = offset % 86400;
  // An offset of 3725 gives 1 h, 2 min, 5 s. Leading units that are 0 are left out of the text, so
  // 125 shows minutes and seconds only.
  const int h = secondsOfDay / 3600, m = secondsOfDay / 60 % 60, s = secondsOfDay % 60;
  const TLanguage& lang = Language();
  const auto unit = [&](const char* text) { return QString::fromStdString(lang.Translate(text)); };
  QString text;
  if (h >= 1)
    text = QStringLiteral("-%1 %2 %3 %4 %5 %6").arg(h).arg(unit("h")).arg(m).arg(unit("min")).arg(s).arg(unit("s"));
  else if (m >= 1)
    text = QStringLiteral("-%1 %2 %3 %4").arg(m).arg(unit("min")).arg(s).arg(unit("s"));
  else
    text = QStringLiteral("-%1 %2").arg(s).arg(unit("s"));
  painter.setFont(FBufferFont);
  painter.setPen(ToQColor(FTextColor));
  // Below the frame's top line: drawn over it, the minus sign would vanish into the line.
  const TRectI& p = FLayout.Plot;
  const QRect inside = QRect(p.Left, p.Top, p.Width(), p.Height()).adjusted(2, 2, -2, -2);
  // A plot too small for the 2-pixel inset falls back to the whole area.
  painter.drawText(inside.isValid() ? inside : area, Qt::AlignHCenter | Qt::AlignTop, text);
}

void THistogram::DrawFrame(QPainter& painter) const {
  painter.setPen(QPen(ToQColor(FTextColor), 1));
  painter.setBrush(Qt::NoBrush);
  const TRectI& p = FLayout.Plot;
  // The half-pixel inset keeps the outline sharp and within the plot: a width of 100 runs from 0.5
  // to 99.5.
  painter.drawRect(QRectF(p.Left + 0.5, p.Top + 0.5, p.Width() - 1, p.Height() - 1));
}

// Fills the whole area first because the buffer is reused, then centres each mean rate in its own
// half: above and below if vertical, else side by side.
void THistogram::DrawRates(QPainter& painter, const QRect& area, bool vertical) const {
  painter.fillRect(area, ToQColor(FBackColor));
  const QRect inner = area.adjusted(2, 2, -2, -2);
  const uint32_t mean = static_cast<uint32_t>(std::max(FOptions.MeanSamples, 0));
  const QString recv = QStringLiteral("\u25BC ") + FormatRate(FData.In().GetMean(mean));
  const QString send = QStringLiteral("\u25B2 ") + FormatRate(FData.Out().GetMean(mean));
  QRect first = inner, second = inner;
  if (vertical) {
    // The halves do not overlap, and an odd size gives its extra pixel to the second: a height of
    // 41 is split into 20 and 21.
    first.setBottom(inner.top() + inner.height() / 2 - 1);
    second.setTop(inner.top() + inner.height() / 2);
  } else {
    first.setRight(inner.left() + inner.width() / 2 - 1);
    second.setLeft(inner.left() + inner.width() / 2);
  }
  // DisplayOrder 0 puts the received rate in the upper or left half; other values put the sent
  // rate there.
  const bool recvFirst = FOptions.DisplayOrder == 0;
  painter.setFont(FBufferFont);
  painter.setPen(ToQColor(FSingleColour ? FTextColor : FRecvColor));
  painter.drawText(recvFirst ? first : second, Qt::AlignCenter, recv);
  painter.setPen(ToQColor(FSingleColour ? FTextColor : FSendColor));
  painter.drawText(recvFirst ? second : first, Qt::AlignCenter, send);
}
