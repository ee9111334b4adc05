#pragma once

#include <cstdint>

#include "Core.Utils.h"

// The speed graph's data, scale and layout, apart from painting so that they are plain functions.
// All pixel figures are device pixels.

enum class THistogramLine : uint8_t { Histogram = 0, Polyline = 1, Numeric = 2, Columns = 3 };

inline constexpr int kHistorySlots = 3600;
inline constexpr int kMaxViewOffset = 3540;

struct TRectI {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  [[nodiscard]] int Width() const { return Right - Left; }
  [[nodiscard]] int Height() const { return Bottom - Top; }
};

// What the graph draws and how; filled from the settings (or a dialog's working copy).
struct THistogramOptions {
  THistogramLine LineType = THistogramLine::Histogram;
  bool LeftToRight = false;
  bool LogScale = false;
  int TickInterval = 0;  // seconds between ticks: 60 or 0
  uint64_t FixedScaleValue = 0;
  uint8_t DisplayUnit = 0;  // 0 bytes, 1 bits
  uint8_t DisplayOrder = 0;
  uint8_t DisplayFormat = 0;  // 0 automatic, 1..3 a fixed unit
  bool SmoothGraph = false;
  int MeanSamples = 5;
  bool OriginAxis = false;
  int LineStep = 1;  // pixels per sample at 96 dpi
  bool ShowLabels = true;
  bool ShowFrame = true;
  bool ShowClock = true;
  bool ShowRateStrip = true;
  bool ShowBackground = true;
  bool ShowOffsetText = true;
};

// Plot rectangle and value grid of one paint.
struct THistogramLayout {
  TRectI Plot;
  uint64_t Peak = 0;          // full scale after rounding to the grid
  uint64_t GridStep = 0;      // linear: value between grid lines
  int GridCount = 0;          // linear: number of grid lines
  int Decades = 0;            // logarithmic: decades shown
  int RowPitch = 0;           // logarithmic: pixels between grid lines
  int Rows = 0;               // logarithmic: number of grid lines
  double ValuePerPixel = 0;   // linear: value of one pixel of height
};

// Received and sent samples in the display unit, and the scroll position.
class THistogramData final {
public:
  void SetData(const TSpeedHistory& in, const TSpeedHistory& out, uint8_t displayUnit);
  void Clear();
  // Converts stored samples when the display unit changed since they were stored.
  void UpdateUnits(uint8_t displayUnit);
  // Random-looking preview samples around a quarter of the fixed scale (or 100000).
  void FillPreviewData(uint64_t fixedScaleValue, uint32_t seed = 1);
  // Only for the histogram, polyline and column types.
  void ScrollOlder(int seconds, const THistogramOptions& options, int visibleSamples);
  void ScrollNewer(int seconds, const THistogramOptions& options, int visibleSamples);

  [[nodiscard]] const TSpeedHistory& In() const { return FIn; }
  [[nodiscard]] const TSpeedHistory& Out() const { return FOut; }
  [[nodiscard]] uint64_t UnitBase() const { return FUnitBase; }
  [[nodiscard]] int ViewOffset() const { return FViewOffset; }

private:
  void Scroll(int seconds, const THistogramOptions& options, int visibleSamples);

  TSpeedHistory FIn{};
  TSpeedHistory FOut{};
  uint64_t FUnitBase = 1024;
  int FViewOffset = 0;
};

// Pixels per sample: LineStep scaled to the screen, lowered to even; at least 1 (2 for polylines),
// 0 for the numeric type.
[[nodiscard]] int SampleStep(const THistogramOptions& options, double dpiScale);
// Samples that fit the plot: its width counts the buffer plus two steps, less the label column.
[[nodiscard]] int VisibleSamples(int bufferWidth, int step, int labelWidth, bool showLabels);
// The value drawn for sample `index` (0 newest), smoothed or grouped into columns as configured.
[[nodiscard]] uint64_t SampleValue(const TSpeedHistory& history, int index, const THistogramOptions& options);
// The largest visible value, then the fixed scale or the display format's minimum.
[[nodiscard]] uint64_t GetScale(const THistogramData& data, const THistogramOptions& options, int visibleSamples);
// Bytes mode: every factor 1024 counted as 1000, so grid steps fall on whole kilobytes and megabytes.
[[nodiscard]] uint64_t DecimalReexpress(uint64_t value);
[[nodiscard]] uint64_t DecimalConvertBack(uint64_t value);

struct TLayoutInput {
  TRectI Buffer;
  int RowHeight = 0;
  int LabelWidth = 0;
  int RulerHeight = 0;
};

[[nodiscard]] THistogramLayout CalculateLayout(const THistogramData& data, const THistogramOptions& options,
                                               const TLayoutInput& input, int visibleSamples);
// Height in pixels of a value (already re-expressed where that applies); y = plot bottom - h - 1.
[[nodiscard]] int SampleHeight(uint64_t value, const THistogramLayout& layout, bool logScale);
// The label column stands at the left when LeftToRight equals OriginAxis.
[[nodiscard]] inline bool LabelsAtLeft(const THistogramOptions& options) {
  return options.LeftToRight == options.OriginAxis;
}
