/*
 * Keeps byte counts per second in fixed arrays, newest first, and works out means and peaks over
 * the newest few. A history takes whole seconds through Push, while a meter gathers the running
 * second in slot 0 until Shift closes it and hands back its bytes. Both age by moving the block
 * one slot. Count marks how far real samples reach, so the mean of a young series is not thinned
 * by empty slots.
 */
#include "Core.Utils.h"

#include <algorithm>
#include <cstring>

namespace {

// Samples and slots are read by age, so the block moves rather than a head index turning.
template <size_t N>
void ShiftOlder(std::array<uint64_t, N>& values) {
  // memmove because the two ranges overlap. Slot 0 keeps its old value here, so each caller
  // overwrites it next.
  std::memmove(values.data() + 1, values.data(), (N - 1) * sizeof(uint64_t));
}

uint64_t MeanOf(const uint64_t* first, int32_t count) {
  uint64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += first[i];
  return sum / static_cast<uint64_t>(count);
}

// Compared in 64 bits, so a huge meanSamples cannot turn negative.
int32_t Window(int32_t count, uint32_t meanSamples) {
  return static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(count), meanSamples));
}

}  // namespace

void TSpeedHistory::Push(uint64_t value) {
  ShiftOlder(FSamples);
  FSamples[0] = value;
  if (Count < kSize) ++Count;
  ++Pushes;
}

void TSpeedHistory::Clear() {
  FSamples.fill(0);
  Count = 0;
  Pushes = 0;
}

void TSpeedHistory::Sum(const TSpeedHistory& a, const TSpeedHistory& b, TSpeedHistory& result) {
  const TSpeedHistory& longer = a.Count >= b.Count ? a : b;
  const TSpeedHistory& shorter = a.Count >= b.Count ? b : a;
  std::copy_n(longer.FSamples.begin(), longer.Count, result.FSamples.begin());
  // result may still hold a longer history, so its tail is cleared.
  std::fill(result.FSamples.begin() + longer.Count, result.FSamples.end(), 0);
  for (int32_t i = 0; i < shorter.Count; ++i) result.FSamples[i] += shorter.FSamples[i];
  result.Count = longer.Count;
  result.Pushes = std::max(a.Pushes, b.Pushes);
}

TSpeedHistory TSpeedHistory::Sum(const TSpeedHistory& a, const TSpeedHistory& b) {
  TSpeedHistory result;
  Sum(a, b, result);
  return result;
}

void TSpeedHistory::Accumulate(const TSpeedHistory& other) {
  for (int32_t i = 0; i < other.Count; ++i) FSamples[i] += other.FSamples[i];
  Count = std::max(Count, other.Count);
  Pushes = std::max(Pushes, other.Pushes);
}

uint64_t TSpeedHistory::GetMean(uint32_t meanSamples) const {
  const int32_t window = Window(Count, meanSamples);
  return window > 0 ? MeanOf(FSamples.data(), window) : FSamples[0];
}

uint64_t TSpeedHistory::GetPeak(uint32_t meanSamples) const {
  // At least one slot, because max_element on an empty range would return its end.
  const int32_t window = std::max(Window(Count, meanSamples), 1);
  return *std::max_element(FSamples.begin(), FSamples.begin() + window);
}

uint64_t TSpeedMeter::Shift() {
  const uint64_t completed = FSlots[0];
  ShiftOlder(FSlots);
  FSlots[0] = 0;
  if (Count < kSeconds) ++Count;
  return completed;
}

uint64_t TSpeedMeter::GetMean(uint32_t meanSamples) const {
  const int32_t window = Window(Count, meanSamples);
  // Starts at slot 1, so a full window of 60 ends exactly at the last slot.
  return window > 0 ? MeanOf(FSlots.data() + 1, window) : FSlots[1];
}
