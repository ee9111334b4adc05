/*
 * Turns two rate histories into a small image, either one-pixel columns over time or two segmented
 * bars of averages. SetData drives the drawing: it stores the histories and, by style kind,
 * repaints the image, with DrawFrame first wiping the old picture. GetScale gives each direction
 * its own full scale, and ScaleValues turns rates into pixels or segments against it. SetSize and
 * SetStyle draw no graph, so a new size or style shows only at the next SetData, which merely
 * stores the data while the image is null.
 */
#include "GUI.TrayGraph.h"

#include <algorithm>
#include <cmath>

#include <QColor>
#include <QPainter>

namespace {

// scale must not be 0; GetScale guarantees that. Halves round up and the result is capped at
// available: 512 of 1024 over 13 pixels gives 6.5, drawn as 7, while a rate above a fixed scale
// fills all 13.
int ScaleValue(int available, uint64_t value, uint64_t scale) {
  const double height = std::round(static_cast<double>(value) / static_cast<double>(scale) * available);
  return static_cast<int>(std::min(height, static_cast<double>(available)));
}

}  // namespace

// Swaps the lowest and third bytes and sets full alpha: 0x00FF8040 becomes 0xFF4080FF.
uint32_t ColorToRgb(uint32_t color) {
  return qRgb(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
              static_cast<int>((color >> 16) & 0xFF));
}

void TTrayGraph::SetSize(QSize size) {
  if (FImage.size() == size) return;
  FImage = QImage(size, QImage::Format_ARGB32_Premultiplied);
  FImage.fill(Qt::transparent);
}

void TTrayGraph::SetData(const TSpeedHistory& in, const TSpeedHistory& out) {
  FInHistory = in;
  FOutHistory = out;
  if (FImage.isNull()) return;
  switch (FStyle.Kind) {
    case 3: DrawHistogram(); break;
    case 4: DrawBars(2); break;
    case 5: DrawBars(1); break;
    default: break;
  }
}

uint64_t TTrayGraph::GetScale(uint64_t peak) const {
  if (FStyle.FixedScaleBytes != 0) return FStyle.FixedScaleBytes;
  const uint64_t base = FStyle.DisplayUnit == 1 ? 1000 : 1024;
  // Rates are in bytes, so a scale in bits is divided by 8: one megabit gives 1000 * 1000 / 8 =
  // 125000 bytes per second. That is the least full scale; a higher peak raises it.
  const uint64_t multiplier = FStyle.DisplayUnit == 1 ? 8 : 1;
  switch (FStyle.DisplayFormat) {
    case 1: return std::max(base / multiplier, peak);
    case 2: return std::max(base * base / multiplier, peak);
    case 3: return std::max(base * base * base / multiplier, peak);
    default: return std::max<uint64_t>(peak, 1024);
  }
}

std::pair<int, int> TTrayGraph::ScaleValues(int available, uint64_t recv, uint64_t recvScale, uint64_t sent,
                                            uint64_t sentScale) {
  return {ScaleValue(available, recv, recvScale), ScaleValue(available, sent, sentScale)};
}

void TTrayGraph::DrawFrame() {
  // Whole-pixel rectangles: the frame and the bars stay exact at icon size, antialiased or not.
  FImage.fill(QColor::fromRgb(ColorToRgb(FStyle.BackColor)));
  QPainter painter(&FImage);
  const QColor frame = QColor::fromRgb(ColorToRgb(FStyle.TextColor));
  const int width = FImage.width(), height = FImage.height();
  painter.fillRect(0, 0, width, 1, frame);
  painter.fillRect(0, height - 1, width, 1, frame);
  painter.fillRect(0, 0, 1, height, frame);
  painter.fillRect(width - 1, 0, 1, height, frame);
}

void TTrayGraph::DrawHistogram() {
  DrawFrame();
  const int width = FImage.width(), height = FImage.height();
  // The frame takes the first and last rows and row 1 stays clear. At height 16 a full column has
  // 13 pixels, rows 2 to 14.
  const int available = height - 3;
  const int bottom = height - 2;  // lowest row of a column
  const uint64_t recvScale = GetScale(FInHistory.GetPeak(FStyle.MeanSamples));
  const uint64_t sentScale = GetScale(FOutHistory.GetPeak(FStyle.MeanSamples));
  const QColor recvColor = QColor::fromRgb(ColorToRgb(FStyle.RecvColor));
  const QColor sentColor = QColor::fromRgb(ColorToRgb(FStyle.SendColor));
  const QColor textColor = QColor::fromRgb(ColorToRgb(FStyle.TextColor));
  QPainter painter(&FImage);
  const auto column = [&](int x, int pixels, const QColor& color) {
    if (pixels > 0) painter.fillRect(x, bottom - pixels + 1, 1, pixels, color);
  };
  // Sample 0 is the newest, so time runs leftwards from the right edge, inside the frame columns.
  for (int x = width - 2, k = 0; x >= 1 && k < TSpeedHistory::kSize; --x, ++k) {
    const uint64_t recv = FInHistory.GetSample(k), sent = FOutHistory.GetSample(k);
    const auto [r, s] = ScaleValues(available, recv, recvScale, sent, sentScale);
    // The taller column goes first and the shorter covers its foot, so both stay visible. At equal
    // heights the larger raw rate picks the colour, and the text colour marks a tie.
    if (r > 0 && s < r) {
      column(x, r, recvColor);
      column(x, s, sentColor);
    } else if (s > 0 && r < s) {
      column(x, s, sentColor);
      column(x, r, recvColor);
    } else if (r > 0) {
      column(x, r, recv > sent ? recvColor : sent > recv ? sentColor : textColor);
    }
  }
}

void TTrayGraph::DrawBars(int segmentHeight) {
  DrawFrame();
  // Both corners are inclusive. An image 16 wide gives columns 2 to 13: the left bar takes 2 to 6,
  // the right bar 8 to 13, and column 7 separates them.
  const QRect work(QPoint(2, 2), QPoint(FImage.width() - 3, FImage.height() - 3));
  const int barWidth = (FImage.width() - 6) / 2;
  const QRect leftBar(work.left(), work.top(), barWidth, work.height());
  const QRect rightBar(work.right() + 1 - (barWidth + 1), work.top(), barWidth + 1, work.height());
  // Each segment has one empty row above it: 12 rows hold 4 segments of 2 pixels or 6 of 1 pixel.
  // ScaleValues then returns segment counts instead of pixels.
  const int segments = work.height() / (segmentHeight + 1);
  const uint32_t window = FStyle.MeanSamples;
  const auto [recv, sent] = ScaleValues(segments, FInHistory.GetMean(window), GetScale(FInHistory.GetPeak(window)),
                                        FOutHistory.GetMean(window), GetScale(FOutHistory.GetPeak(window)));
  QPainter painter(&FImage);
  const auto bar = [&](const QRect& area, int count, uint32_t color) {
    const int workBottom = work.bottom() + 1;  // exclusive, as the segments count from it
    for (int i = 1; i <= count; ++i) {
      const int y = workBottom - (segmentHeight + 1) * (i - 1);
      painter.fillRect(area.left(), y - segmentHeight, area.width(), segmentHeight, QColor::fromRgb(ColorToRgb(color)));
    }
  };
  const bool sentLeft = FStyle.DisplayOrder == 1;
  bar(sentLeft ? leftBar : rightBar, sent, FStyle.SendColor);
  bar(sentLeft ? rightBar : leftBar, recv, FStyle.RecvColor);
}
