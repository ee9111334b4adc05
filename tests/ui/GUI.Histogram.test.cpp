#include "GUI.Histogram.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include <QImage>

#include "Core.Settings.h"
#include "TestSupport.h"

namespace {

constexpr TColor kRecv = 0x0000FF;  // red
constexpr TColor kSend = 0x00FF00;  // green
constexpr TColor kBack = 0xFFFFFF;
constexpr TColor kText = 0x000000;
constexpr TColor kGradient = 0xFF0000;  // blue

const QColor kRecvQ(255, 0, 0), kSendQ(0, 255, 0), kBackQ(255, 255, 255), kTextQ(0, 0, 0), kGradientQ(0, 0, 255);

TSpeedHistory Constant(uint64_t value, int count = 3600) {
  TSpeedHistory history{};
  for (int i = 0; i < count; ++i) history.Push(value);
  return history;
}

// Pixels in `area` within a small distance of `colour` (text is antialiased).
int CountNear(const QImage& image, const QRect& area, const QColor& colour, int tolerance = 40) {
  int count = 0;
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y)
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
              std::abs(c.blue() - colour.blue()) <=
          tolerance)
        ++count;
    }
  return count;
}

class THistogramTest : public TBrimletTest {
protected:
  THistogramTest() {
    FSettings.RecvColor = kRecv;
    FSettings.SendColor = kSend;
    FSettings.BackColor = kBack;
    FSettings.TextColor = kText;
    FSettings.GradientColor = kGradient;
    FSettings.GraphLineStep = 1;
    FSettings.Hidden.MeanSamples = 5;
    FGraph.resize(400, 150);
  }

  QImage Render(uint8_t lineType) {
    FSettings.LineType = lineType;
    FGraph.ApplySettings(FSettings);
    QImage image(FGraph.size(), QImage::Format_ARGB32);
    image.fill(Qt::magenta);
    FGraph.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
  }

  TSettings FSettings;
  THistogram FGraph;
};

QColor At(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

TEST_F(THistogramTest, HistogramDrawsTheShorterDirectionInFrontOfTheTaller) {
  FGraph.SetData(Constant(1000), Constant(500));
  for (bool leftToRight : {false, true}) {
    FSettings.LeftToRight = leftToRight;
    const QImage image = Render(0);
    const TRectI plot = FGraph.LastLayout().Plot;
    const int x = leftToRight ? plot.Left + 2 : plot.Right - 3;
    const int bottom = plot.Bottom - 2;
    const int h = FGraph.LastLayout().Plot.Height();
    EXPECT_EQ(At(image, x, bottom), kSendQ) << leftToRight;
    EXPECT_EQ(At(image, x, bottom - 3 * h / 4), kRecvQ) << leftToRight;  // above the sent half
    EXPECT_EQ(At(image, x, plot.Top + 1), kBackQ) << leftToRight;     // the grid rounds the peak up
  }
  // Equal heights: received drawn last, so it covers.
  FGraph.SetData(Constant(1000), Constant(1000));
  const QImage image = Render(0);
  const TRectI plot = FGraph.LastLayout().Plot;
  EXPECT_EQ(At(image, plot.Right - 3, plot.Bottom - 2), kRecvQ);
}

TEST_F(THistogramTest, OnlyTheSamplesOfTheLastHourAreDrawnAndTheRestIsBackground) {
  TSpeedHistory in{};
  in.Push(1000);  // one second of traffic, newest
  FGraph.SetData(in, TSpeedHistory{});
  FSettings.Hidden.MeanSamples = 0;
  const QImage image = Render(0);
  const TRectI plot = FGraph.LastLayout().Plot;
  EXPECT_EQ(At(image, plot.Right - 2, plot.Bottom - 2), kRecvQ);  // just inside the frame
  EXPECT_EQ(At(image, plot.Right - 3, plot.Bottom - 2), kBackQ);
  EXPECT_EQ(At(image, plot.Right - 1, plot.Bottom - 2), kTextQ);  // the frame
}

TEST_F(THistogramTest, PolylineFollowsTheSamplesAtTheirHeight) {
  FGraph.SetData(Constant(1000), Constant(200));
  const QImage image = Render(1);
  const TRectI plot = FGraph.LastLayout().Plot;
  const int recvY = plot.Bottom - 1 - SampleHeight(DecimalReexpress(1000), FGraph.LastLayout(), false);
  const int sendY = plot.Bottom - 1 - SampleHeight(DecimalReexpress(200), FGraph.LastLayout(), false);
  const int x = plot.Left + plot.Width() / 2;
  EXPECT_GT(CountNear(image, QRect(x, recvY - 1, 1, 2), kRecvQ, 120), 0);
  EXPECT_GT(CountNear(image, QRect(x, sendY - 1, 1, 2), kSendQ, 120), 0);
  EXPECT_EQ(At(image, x, (recvY + sendY) / 2), kBackQ);  // a line, not a filled area
  EXPECT_EQ(At(image, x, plot.Bottom - 2), kBackQ);
}

TEST_F(THistogramTest, ColumnsLeaveAGapBetweenGroups) {
  FSettings.Hidden.MeanSamples = 5;
  FGraph.SetData(Constant(1000), Constant(0));
  const QImage image = Render(3);
  const TRectI plot = FGraph.LastLayout().Plot;
  // Sample i stands at x = right - 2 - i with step 1; every fifth is left out.
  const int y = plot.Bottom - 3;
  EXPECT_EQ(At(image, plot.Right - 2 - 10, y), kBackQ);
  EXPECT_EQ(At(image, plot.Right - 2 - 11, y), kRecvQ);
  EXPECT_EQ(At(image, plot.Right - 2 - 14, y), kRecvQ);
  EXPECT_EQ(At(image, plot.Right - 2 - 15, y), kBackQ);
}

TEST_F(THistogramTest, NumericViewAndRateStripPlaceTheDirectionsByDisplayOrder) {
  FGraph.SetData(Constant(5000), Constant(3000));
  const QRect top(0, 0, 400, 75), bottom(0, 75, 400, 75);
  QImage image = Render(2);
  EXPECT_GT(CountNear(image, top, kRecvQ), 0);
  EXPECT_EQ(CountNear(image, bottom, kRecvQ), 0);
  EXPECT_GT(CountNear(image, bottom, kSendQ), 0);
  FSettings.DisplayOrder = 1;
  image = Render(2);
  EXPECT_EQ(CountNear(image, top, kRecvQ), 0);
  EXPECT_GT(CountNear(image, bottom, kRecvQ), 0);

  // The strip under the graph: received at the left with DisplayOrder 0.
  FSettings.DisplayOrder = 0;
  FGraph.SetData(TSpeedHistory{}, TSpeedHistory{});
  image = Render(0);
  const QRect stripLeft(0, 125, 200, 25), stripRight(200, 125, 200, 25);
  EXPECT_GT(CountNear(image, stripLeft, kRecvQ), 0);
  EXPECT_EQ(CountNear(image, stripRight, kRecvQ), 0);
  EXPECT_GT(CountNear(image, stripRight, kSendQ), 0);
  // Single colour writes both in the text colour.
  FGraph.SetSingleColour(true);
  image = Render(0);
  EXPECT_EQ(CountNear(image, stripLeft, kRecvQ) + CountNear(image, stripRight, kSendQ), 0);
  EXPECT_GT(CountNear(image, stripLeft, kTextQ, 0), 0);
}

TEST_F(THistogramTest, BackgroundIsAColourAGradientOrTransparent) {
  FGraph.SetShowRateStrip(false);
  FGraph.SetShowLabels(false);
  FSettings.EnableGradient = true;
  FSettings.EnableBackImage = true;
  FSettings.BackImageFileName = (TempPath() / "missing.png").string();  // unreadable: colours only
  QImage image = Render(0);
  EXPECT_EQ(CountNear(image, QRect(100, 3, 1, 1), kGradientQ, 30), 1);
  EXPECT_EQ(CountNear(image, QRect(100, 146, 1, 1), kBackQ, 30), 1);
  // Without labels the plot takes the full width.
  EXPECT_EQ(FGraph.LastLayout().Plot.Width(), 400 - 2);

  FGraph.SetShowBackground(false);
  FGraph.SetShowFrame(false);
  image = Render(0);
  EXPECT_EQ(At(image, 100, 75), QColor(Qt::magenta));  // nothing painted over what lies below
}

TEST_F(THistogramTest, ScrolledGraphWritesTheOffsetAndLabelsFollowOriginAxis) {
  FGraph.SetData(Constant(1000), Constant(500));
  FSettings.MinuteTicks = true;
  Render(0);
  for (int i = 0; i < 5; ++i) FGraph.ScrollOlder(60);
  EXPECT_EQ(FGraph.Data().ViewOffset(), 300);
  QImage image = Render(0);
  const TRectI plot = FGraph.LastLayout().Plot;
  // "-5 min 0 s" centred at the top, inside the plot where nothing else is dark.
  EXPECT_GT(CountNear(image, QRect(150, 0, 100, FGraph.LastLayout().Plot.Top + 12), kTextQ, 60), 10);
  // The labels stand at the left when LeftToRight equals OriginAxis, which puts them beside the
  // newest sample when both are on.
  const auto labelsAt = [&](const QImage& shot, const TRectI& p) {
    const int left = CountNear(shot, QRect(0, 0, p.Left - 1, p.Bottom), kTextQ, 60);
    const int right = CountNear(shot, QRect(p.Right + 1, 0, 400 - p.Right - 1, p.Bottom), kTextQ, 60);
    return left > 10 && right == 0 ? 'L' : right > 10 && left == 0 ? 'R' : '?';
  };
  EXPECT_EQ(labelsAt(image, plot), 'L');
  FGraph.ScrollNewer(3600);
  FSettings.LeftToRight = true;
  image = Render(0);
  EXPECT_EQ(labelsAt(image, FGraph.LastLayout().Plot), 'R');
  FSettings.Hidden.OriginAxis = true;
  image = Render(0);
  const TRectI left = FGraph.LastLayout().Plot;
  EXPECT_EQ(labelsAt(image, left), 'L');
  EXPECT_EQ(At(image, left.Left + 2, left.Bottom - 2), kSendQ);  // the newest sample at the left
}

// The offset text, minus sign and all, stands inside the plot, clear of its frame.
TEST_F(THistogramTest, OffsetTextStaysInsideThePlotFrame) {
  FGraph.SetData(Constant(1000), Constant(500));  // the same picture wherever the view stands
  const QImage still = Render(0);
  FGraph.ScrollOlder(60);
  const QImage scrolled = Render(0);
  const TRectI plot = FGraph.LastLayout().Plot;
  QRect text;
  for (int y = 0; y < still.height(); ++y)
    for (int x = 0; x < still.width(); ++x)
      if (still.pixel(x, y) != scrolled.pixel(x, y)) text |= QRect(x, y, 1, 1);
  ASSERT_FALSE(text.isEmpty()) << "no offset text";
  EXPECT_GT(text.top(), plot.Top);
  EXPECT_GT(text.left(), plot.Left);
  EXPECT_LT(text.right(), plot.Right - 1);
}

TEST_F(THistogramTest, LogarithmicScaleGivesEveryDecadeTheSameHeight) {
  FSettings.LogScale = true;
  FSettings.DisplayUnit = 1;  // bits: no decimal re-expression; samples are bytes times 8
  FGraph.SetData(Constant(12500), Constant(125));  // 100000 and 1000 bits per second
  const QImage image = Render(0);
  const THistogramLayout& layout = FGraph.LastLayout();
  ASSERT_EQ(layout.Decades, 5);
  const TRectI plot = layout.Plot;
  const int x = plot.Right - 10;
  const int decade = plot.Height() / 5;
  const int bottom = plot.Bottom - 1;
  EXPECT_EQ(At(image, x, bottom - 3 * decade + 2), kSendQ);  // sent reaches three decades
  EXPECT_EQ(At(image, x, bottom - 3 * decade - 2), kRecvQ);
  EXPECT_EQ(At(image, x, bottom - 5 * decade + 2), kRecvQ);  // received reaches the top
  // One grid line per row, each a whole number of rows above the bottom.
  EXPECT_EQ(layout.Rows * layout.RowPitch, plot.Height());
}

TEST_F(THistogramTest, HighlightFramesTheWholeControl) {
  FGraph.SetHighlight(true);
  FSettings.TextColor = 0x00FFFF;  // yellow, unlike anything else here
  const QImage image = Render(0);
  for (const QPoint& corner : {QPoint(0, 0), QPoint(399, 0), QPoint(0, 149), QPoint(399, 149), QPoint(200, 149)})
    EXPECT_EQ(At(image, corner.x(), corner.y()), QColor(255, 255, 0)) << corner.x() << "," << corner.y();
}

}  // namespace
