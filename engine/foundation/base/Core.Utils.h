#pragma once

#include <array>
#include <cstdint>

// One hour of per-second byte counts of one adapter and direction. A sample is the bytes moved in
// one second, so it is also a rate in bytes per second. Index 0 is the newest second. A flat value
// type: copying copies every sample, and nothing here allocates. Main thread only.
struct TSpeedHistory {
  static constexpr int32_t kSize = 3600;

  int32_t Count = 0;    // valid samples, 0..kSize
  uint32_t Pushes = 0;  // pushes since the last clear; wraps at 2^32 and is never capped

  // Shifts every sample one second older (the oldest falls out) and stores value as the newest.
  void Push(uint64_t value);
  // index 0..kSize-1, unchecked.
  [[nodiscard]] uint64_t GetSample(int32_t index) const { return FSamples[index]; }
  void SetSample(int32_t index, uint64_t value) { FSamples[index] = value; }
  void Clear();

  // Slot-wise sum: samples of each history beyond its own Count are not added; Count and Pushes are
  // the larger of the two. result must be neither a nor b.
  static void Sum(const TSpeedHistory& a, const TSpeedHistory& b, TSpeedHistory& result);
  [[nodiscard]] static TSpeedHistory Sum(const TSpeedHistory& a, const TSpeedHistory& b);
  // this := Sum(this, other) without a second block, for a history whose samples beyond Count are
  // 0 (a cleared one that only ever accumulated).
  void Accumulate(const TSpeedHistory& other);

  // Truncated mean of the newest min(Count, meanSamples) samples; the newest sample when meanSamples
  // is 0 or the history is empty (0 then).
  [[nodiscard]] uint64_t GetMean(uint32_t meanSamples) const;
  // The largest of the same samples the mean uses.
  [[nodiscard]] uint64_t GetPeak(uint32_t meanSamples) const;

private:
  std::array<uint64_t, kSize> FSamples{};
};

// The current second and the last 60 completed seconds of one connection and direction. Used
// under the tracker's lock.
struct TSpeedMeter {
  static constexpr int32_t kSeconds = 60;

  int32_t Count = 0;  // completed seconds held, 0..kSeconds

  // Adds to the second in progress.
  void Add(uint64_t bytes) { FSlots[0] += bytes; }
  // Completes the second in progress and returns its bytes; the oldest completed second falls out.
  uint64_t Shift();
  // Truncated mean of the newest min(Count, meanSamples) completed seconds; the newest completed
  // second when meanSamples is 0 or nothing completed yet. The second in progress never counts.
  [[nodiscard]] uint64_t GetMean(uint32_t meanSamples) const;

private:
  std::array<uint64_t, kSeconds + 1> FSlots{};  // [0] in progress, [1] the newest completed
};
