/*
 * Turns an hour of speed samples into the numbers a painter needs: how many samples fit, how tall
 * each one is and where the grid falls. THistogramData holds the samples already in the display
 * unit, together with the scroll offset. The free functions keep no state and build on each other:
 * SampleStep feeds VisibleSamples, whose count bounds both scrolling and the peak search that
 * CalculateLayout runs through GetScale. SampleHeight comes last, since it reads the plot height
 * and scale that CalculateLayout stored in the layout.
 */
#include "GUI.HistogramLayout.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

int Nearest(double x) { return static_cast<int>(std::lround(x)); }

// The mean covers this sample and the older ones after it. Columns get the raw sample here because
// SampleValue does their grouping.
uint64_t RawOrSmoothed(const TSpeedHistory& history, int index, const THistogramOptions& options) {
  if (index < 0 || index >= kHistorySlots) return 0;
  if (!options.SmoothGraph || options.LineType == THistogramLine::Columns) return history.GetSample(index);
  const int window = std::max(2, options.MeanSamples);
  // Too few older samples remain for a full window, so the raw value is used; with MeanSamples 5,
  // index 3595 is the last one smoothed.
  if (index + window - 1 >= kHistorySlots) return history.GetSample(index);
  uint64_t sum = 0;
  for (int i = index; i < index + window; ++i) sum += history.GetSample(i);
  return sum / static_cast<uint64_t>(window);
}

// Re-expresses `value` by `numerator`/`denominator` once per three decimal digits above the hundreds.
uint64_t Rescale(uint64_t value, double numerator, double denominator) {
  // Zero has no logarithm.
  if (value == 0) return 0;
  auto v = static_cast<double>(value);
  // 1048576 has a log of about 6.02, so n runs 6, 3 and two passes of 1000/1024 give 1024000, then
  // 1000000. The log is rounded to nearest, so the first pass already applies from 317.
  for (int n = Nearest(std::log10(v)); n > 2; n -= 3) v = std::round(v * numerator / denominator);
  return static_cast<uint64_t>(v);
}

void ScaleSamples(TSpeedHistory& history, int count, bool multiply) {
  for (int i = 0; i < count; ++i) {
    const uint64_t v = history.GetSample(i);
    history.SetSample(i, multiply ? v * 8 : v / 8);
  }
}

}  // namespace

void THistogramData::SetData(const TSpeedHistory& in, const TSpeedHistory& out, uint8_t displayUnit) {
  FIn = in;
  FOut = out;
  // Besides scaling the axis, FUnitBase records which unit the samples are stored in; UpdateUnits
  // relies on that. The input is taken as bytes.
  FUnitBase = displayUnit == 1 ? 1000 : 1024;
  if (displayUnit == 1) {
    ScaleSamples(FIn, FIn.Count, true);
    ScaleSamples(FOut, FOut.Count, true);
  }
}

void THistogramData::Clear() {
  FIn.Clear();
  FOut.Clear();
}

void THistogramData::UpdateUnits(uint8_t displayUnit) {
  const bool toBits = displayUnit == 1;
  // Without this return, a repeated call would apply the factor of 8 again.
  if (toBits == (FUnitBase == 1000)) return;
  ScaleSamples(FIn, kHistorySlots, toBits);
  ScaleSamples(FOut, kHistorySlots, toBits);
  FUnitBase = toBits ? 1000 : 1024;
}

void THistogramData::FillPreviewData(uint64_t fixedScaleValue, uint32_t seed) {
  // At least 1, because base is the divisor below; a fixed scale of 3 would otherwise give 0. A
  // fixed scale of 400000 gives received values of 300000 to 399999 and sent values of 100000 to
  // 199999.
  const uint64_t base = std::max<uint64_t>(fixedScaleValue > 0 ? fixedScaleValue / 4 : 100000, 1);
  std::minstd_rand random(seed);
  for (int i = 0; i < kHistorySlots; ++i) {
    FIn.SetSample(i, 3 * base + random() % base);
    FOut.SetSample(i, base + random() % base);
  }
  FIn.Count = FOut.Count = kHistorySlots;
  FIn.Pushes = FOut.Pushes = kHistorySlots;
}

void THistogramData::ScrollOlder(int seconds, const THistogramOptions& options, int visibleSamples) {
  Scroll(seconds, options, visibleSamples);
}

void THistogramData::ScrollNewer(int seconds, const THistogramOptions& options, int visibleSamples) {
  Scroll(-seconds, options, visibleSamples);
}

void THistogramData::Scroll(int seconds, const THistogramOptions& options, int visibleSamples) {
  if (options.LineType == THistogramLine::Numeric) return;
  // A window wider than the hour would give a negative bound; it simply cannot scroll.
  const int upper = std::max(0, kMaxViewOffset - (visibleSamples / 60) * 60);
  // The bound drops by whole minutes of visible samples: 150 visible allow an offset of up to 3540
  // - 120 = 3420.
  FViewOffset = std::clamp(FViewOffset + seconds, 0, upper);
}

int SampleStep(const THistogramOptions& options, double dpiScale) {
  int step = Nearest(options.LineStep * dpiScale);
  // An odd 3 becomes 2, and 1 becomes 0, which the minimums below raise again.
  step -= step % 2;
  switch (options.LineType) {
    case THistogramLine::Numeric: return 0;
    case THistogramLine::Polyline: return std::max(step, 2);
    case THistogramLine::Histogram:
    case THistogramLine::Columns: break;
  }
  return std::max(step, 1);
}

int VisibleSamples(int bufferWidth, int step, int labelWidth, bool showLabels) {
  // The numeric type has step 0, which must not reach the division.
  if (step <= 0) return 0;
  const int plotWidth = bufferWidth + 2 * step - (showLabels ? labelWidth : 0);
  return std::max(plotWidth, 0) / step;
}

uint64_t SampleValue(const TSpeedHistory& history, int index, const THistogramOptions& options) {
  if (index < 0 || index >= kHistorySlots) return 0;
  if (options.LineType != THistogramLine::Columns) return RawOrSmoothed(history, index, options);
  // Columns average fixed groups aligned to absolute time, so they don't shift every second.
  const int width = std::max(2, options.MeanSamples);
  // With width 5 and 12 pushes, indexes 0 to 4 all show samples 2 to 6. One push later the group
  // starts at 3, following the same samples as they age. The newest samples short of a full group
  // are not drawn yet.
  const int start = static_cast<int>(history.Pushes % static_cast<uint32_t>(width)) + width * (index / width);
  uint64_t sum = 0;
  for (int i = start; i < start + width && i < kHistorySlots; ++i) sum += history.GetSample(i);
  return sum / static_cast<uint64_t>(width);
}

uint64_t GetScale(const THistogramData& data, const THistogramOptions& options, int visibleSamples) {
  uint64_t peak = 0;
  const int last = std::min(data.ViewOffset() + visibleSamples - 1, kHistorySlots - 1);
  for (int i = data.ViewOffset(); i <= last; ++i) {
    peak = std::max({peak, RawOrSmoothed(data.In(), i, options), RawOrSmoothed(data.Out(), i, options)});
  }
  // A fixed scale wins even below the peak; SampleHeight then cuts taller values at the plot
  // height.
  if (options.FixedScaleValue > 0) return options.FixedScaleValue;
  const uint64_t base = data.UnitBase();
  switch (options.DisplayFormat) {
    case 1: return std::max(peak, base);
    case 2: return std::max(peak, base * base);
    case 3: return std::max(peak, base * base * base);
    default: return peak;
  }
}

uint64_t DecimalReexpress(uint64_t value) { return Rescale(value, 1000, 1024); }
uint64_t DecimalConvertBack(uint64_t value) { return Rescale(value, 1024, 1000); }

THistogramLayout CalculateLayout(const THistogramData& data, const THistogramOptions& options,
                                 const TLayoutInput& input, int visibleSamples) {
  THistogramLayout layout;
  TRectI& r = layout.Plot;
  r = input.Buffer;
  if (options.ShowLabels) {
    if (LabelsAtLeft(options))
      r.Left += input.LabelWidth - 1;
    else
      r.Right -= input.LabelWidth;
  }
  r.Top -= 1;
  if (options.ShowFrame) {
    r = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
  } else {
    r.Left += 1;
    r.Top += 1;
  }
  r.Top += options.ShowLabels ? Nearest(input.RowHeight / 2.0) : 1;
  if (options.ShowClock && options.TickInterval > 0) r.Bottom -= input.RulerHeight;
  // Keeps a tiny window from giving a negative height; at height 0 ValuePerPixel stays 0 and
  // linear samples get no height.
  if (r.Bottom < r.Top) r.Bottom = r.Top;

  layout.Peak = GetScale(data, options, visibleSamples);
  const int rowPitch = std::max(1, Nearest(1.5 * input.RowHeight));
  if (options.LogScale) {
    // A peak of 50000 has a log of about 4.7 and shows 5 decades.
    layout.Decades = layout.Peak == 0 ? 0 : static_cast<int>(std::ceil(std::log10(static_cast<double>(layout.Peak))));
    if (options.ShowLabels) {
      layout.RowPitch = rowPitch;
      layout.Rows = r.Height() / rowPitch;
      // Trims the plot to whole rows: height 130 at pitch 20 keeps 6 rows, 120 pixels.
      r.Top = r.Bottom - layout.Rows * rowPitch;
    }
  } else if (options.ShowLabels && layout.Peak > 0) {
    // A plot lower than one text row still gets one grid row.
    const int rows = std::max(1, r.Height() / rowPitch);
    const double perRow = static_cast<double>(layout.Peak) / rows;
    // Rounds the step up to one leading digit. Peak 73000 over 5 rows is 14600 per row, so
    // magnitude is 10000 and the step 20000; 4 grid steps then raise the peak to 80000.
    const double magnitude = std::pow(10.0, std::ceil(std::log10(perRow) - 1));
    // A peak smaller than the row count would round the step to zero.
    layout.GridStep = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(std::ceil(perRow / magnitude) * magnitude)));
    layout.GridCount = static_cast<int>(layout.Peak / layout.GridStep + (layout.Peak % layout.GridStep != 0));
    layout.Peak = layout.GridStep * static_cast<uint64_t>(layout.GridCount);
  }
  if (r.Height() >= 1) layout.ValuePerPixel = static_cast<double>(layout.Peak) / r.Height();
  return layout;
}

int SampleHeight(uint64_t value, const THistogramLayout& layout, bool logScale) {
  const int height = layout.Plot.Height();
  if (logScale) {
    if (layout.Decades < 1) return 0;
    // The log of 1 is 0, so 0.2 stands in to set it apart from no traffic: 4 pixels at 5 decades
    // and height 100.
    const double lg = value >= 2 ? std::log10(static_cast<double>(value)) : value == 1 ? 0.2 : 0.0;
    return std::clamp(Nearest(lg / layout.Decades * height), 0, height);
  }
  if (layout.ValuePerPixel <= 0) return 0;
  const double h = std::trunc(static_cast<double>(value) / layout.ValuePerPixel);
  // Capped while still a double, since converting an oversized double to int is undefined.
  return static_cast<int>(std::min(h, static_cast<double>(height)));
}
