#include "GUI.TrayGraph.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kMegabyte = 1024 * 1024;

// Distinct colours ($00BBGGRR) so every pixel tells what drew it.
TTrayGraphStyle Style(int kind) {
  TTrayGraphStyle style;
  style.Kind = kind;
  style.BackColor = 0x00202020;
  style.TextColor = 0x00FFFFFF;
  style.RecvColor = 0x0000C000;  // green
  style.SendColor = 0x000000E0;  // red
  style.DisplayOrder = 1;
  style.FixedScaleBytes = kMegabyte;
  return style;
}

QRgb Rgb(uint32_t color) { return ColorToRgb(color) | 0xFF000000; }

// Length of the run of colour in column x, counted upwards from row bottom.
int RunFromBottom(const QImage& image, int x, int bottom, uint32_t color) {
  int y = bottom;
  while (y >= 0 && image.pixel(x, y) == Rgb(color)) --y;
  return bottom - y;
}

// A history whose newest samples are samples (newest first).
TSpeedHistory History(const std::vector<uint64_t>& samples) {
  TSpeedHistory history;
  for (auto it = samples.rbegin(); it != samples.rend(); ++it) history.Push(*it);
  return history;
}

class TTrayGraphTest : public ::testing::TestWithParam<int> {
protected:
  QImage Draw(const TTrayGraphStyle& style, const TSpeedHistory& in, const TSpeedHistory& out) {
    FGraph.SetSize(QSize(GetParam(), GetParam()));
    FGraph.SetStyle(style);
    FGraph.SetData(in, out);
    return FGraph.Image();
  }
  TTrayGraph FGraph;
};

TEST_P(TTrayGraphTest, ZeroHistoriesGiveAnEmptyFramedSquare) {
  const int size = GetParam();
  for (int kind : {3, 4, 5}) {
    SCOPED_TRACE(kind);
    const QImage image = Draw(Style(kind), {}, {});
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const bool frame = x == 0 || y == 0 || x == size - 1 || y == size - 1;
        ASSERT_EQ(image.pixel(x, y), Rgb(frame ? 0x00FFFFFF : 0x00202020)) << x << "," << y;
      }
  }
}

TEST_P(TTrayGraphTest, HistogramColumnsShowTheNewestSamplesFromTheRight) {
  const int size = GetParam();
  const int available = size - 3, bottom = size - 2;
  const int half = static_cast<int>(std::lround(available / 2.0));
  const std::vector<uint64_t> recv{kMegabyte / 2, kMegabyte / 4, kMegabyte / 2, kMegabyte / 2, 0};
  const std::vector<uint64_t> sent{0, kMegabyte, kMegabyte / 2, kMegabyte / 2 + 1, 0};
  const QImage image = Draw(Style(3), History(recv), History(sent));
  const int x0 = size - 2;
  // Newest: received alone, half height, over background.
  EXPECT_EQ(RunFromBottom(image, x0, bottom, 0x0000C000), half);
  EXPECT_EQ(image.pixel(x0, bottom - half), Rgb(0x00202020));
  // Sent taller: received at the bottom, sent above it up to full height.
  const int quarter = static_cast<int>(std::lround(available / 4.0));
  EXPECT_EQ(RunFromBottom(image, x0 - 1, bottom, 0x0000C000), quarter);
  EXPECT_EQ(RunFromBottom(image, x0 - 1, bottom - quarter, 0x000000E0), available - quarter);
  // Equal heights: the frame colour for equal values, else the larger direction's colour.
  EXPECT_EQ(RunFromBottom(image, x0 - 2, bottom, 0x00FFFFFF), half);
  EXPECT_EQ(RunFromBottom(image, x0 - 3, bottom, 0x000000E0), half);
  // Zero and missing samples draw nothing.
  EXPECT_EQ(image.pixel(x0 - 4, bottom), Rgb(0x00202020));
  EXPECT_EQ(image.pixel(1, bottom), Rgb(0x00202020));
}

TEST_P(TTrayGraphTest, BarsShowTheMeanInSegmentsWithSentLeftForDisplayOrderOne) {
  const int size = GetParam();
  const int barWidth = (size - 6) / 2;
  const int leftX = 2, rightX = size - 3;
  for (const auto& [kind, gap] : {std::pair{4, 2}, std::pair{5, 1}}) {
    SCOPED_TRACE(kind);
    const int segments = (size - 4) / (gap + 1);
    const int halfSegments = static_cast<int>(std::lround(segments / 2.0));
    // A mean of 512 KB/s sent at a 1 MB/s fixed scale: half the segments; no received traffic.
    const TSpeedHistory sent = History({kMegabyte / 4, kMegabyte * 3 / 4, kMegabyte / 2});
    const QImage image = Draw(Style(kind), {}, sent);
    int drawn = 0;
    for (int y = size - 3; y >= 2; --y) {
      if (image.pixel(leftX, y) == Rgb(0x000000E0)) {
        ++drawn;
        EXPECT_EQ(image.pixel(leftX + barWidth - 1, y), Rgb(0x000000E0));
        EXPECT_EQ(image.pixel(leftX + barWidth, y), Rgb(0x00202020));  // the gap between the bars
      }
      EXPECT_EQ(image.pixel(rightX, y), Rgb(0x00202020));
    }
    EXPECT_EQ(drawn, halfSegments * gap);
    EXPECT_EQ(image.pixel(leftX, size - 3), Rgb(0x000000E0));  // growing from the bottom
    // With DisplayOrder 0 sent moves to the right bar, which is one pixel wider.
    TTrayGraphStyle style = Style(kind);
    style.DisplayOrder = 0;
    const QImage swapped = Draw(style, {}, sent);
    EXPECT_EQ(swapped.pixel(rightX, size - 3), Rgb(0x000000E0));
    EXPECT_EQ(swapped.pixel(rightX - barWidth, size - 3), Rgb(0x000000E0));
    EXPECT_EQ(swapped.pixel(leftX, size - 3), Rgb(0x00202020));
  }
}

INSTANTIATE_TEST_SUITE_P(IconSizes, TTrayGraphTest, ::testing::Values(16, 22, 32));

TEST(TTrayGraphScaleTest, FullScaleFollowsTheFormatOrTheFixedSetting) {
  struct TRow {
    const char* Name;
    uint64_t Fixed;
    int Unit, Format;
    uint64_t Peak, Expected;
  };
  const TRow rows[] = {
      {"fixed", kMegabyte, 1, 2, 5 * kMegabyte, kMegabyte},  // fixed wins even over a taller peak
      {"automatic, small peak", 0, 1, 0, 10, 1024},
      {"automatic follows the peak", 0, 1, 0, 10240, 10240},
      {"kilobytes", 0, 0, 1, 10, 1024},
      {"megabytes", 0, 0, 2, 10240, kMegabyte},
      {"megabits in bytes", 0, 1, 2, 10240, 125000},
      {"gigabits in bytes", 0, 1, 3, 0, 125000000},
      {"peak above the unit", 0, 0, 1, 5000, 5000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    TTrayGraph graph;
    TTrayGraphStyle style;
    style.FixedScaleBytes = row.Fixed;
    style.DisplayUnit = row.Unit;
    style.DisplayFormat = row.Format;
    graph.SetStyle(style);
    EXPECT_EQ(graph.GetScale(row.Peak), row.Expected);
  }
  // 10 KB/s: near the bottom against a megabyte, full against its own peak.
  EXPECT_EQ(TTrayGraph::ScaleValues(13, 10240, kMegabyte, 10240, 10240), std::make_pair(0, 13));
  EXPECT_EQ(TTrayGraph::ScaleValues(13, 5 * kMegabyte, kMegabyte, 0, 1024), std::make_pair(13, 0));
}

}  // namespace
