#pragma once

#include <cstdint>

// The user's traffic quota. Main thread only; TSettings::Load fills the fields and
// TSettings::Save stores them.
class TQuota final {
public:
  TQuota() = default;
  TQuota(const TQuota&) = delete;
  TQuota& operator=(const TQuota&) = delete;

  uint8_t Kind = 0;     // 0 daily, 1 weekly, 2 monthly, 3 the last SlidingWindowHours hours
  uint8_t Hours = 0;    // 0 flat rate, 1 separate peak and off-peak allowances
  uint8_t Traffic = 0;  // 0 all traffic, 1 received only, 2 sent only
  uint8_t Unit = 0;     // unit of the allowances: 0 MB, 1 GB, 2 TB
  uint32_t OffPeakAllowance = 0;  // in Unit; used only when Hours is 1
  uint32_t OnPeakAllowance = 0;   // in Unit; the whole allowance of a flat quota
};

// The program's quota, created with every field zero on first use.
[[nodiscard]] TQuota& Quota();
