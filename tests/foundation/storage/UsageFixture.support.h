#pragma once

#include <cstdint>
#include <string>

#include "Core.DB.h"
#include "Core.Settings.h"
#include "TestSupport.h"

// A usage database in the test's data folder, opened through DB(), with a fixed clock (Tuesday
// 5 March 2024, 14:30), weeks from Monday, months from the 1st, and the adapters eth0, wlan0 and
// the applications item apps (active) and old0 (inactive); users alice and O'Brien.
class TUsageFixture : public TBrimletTest {
protected:
  TUsageFixture();
  ~TUsageFixture() override;

  void SetNow(TDateTime now) { FClock.Set(now); }
  static void Exec(const std::string& sql);
  // One USAGE row; DATA_OUT is ten times dataIn.
  static void AddRow(const std::string& day, int hour, const std::string& adapter, const std::string& user,
                     uint64_t dataIn);
  // One application's usage in the applications item's row of that hour.
  static void AddProcessRow(const std::string& day, int hour, const std::string& user, const std::string& fileName,
                            const std::string& fileDesc, bool excluded, uint64_t dataIn, uint64_t dataOut);
  // weekDay 0 is Sunday.
  static void SetHourStatus(int weekDay, int hour, const std::string& status);

private:
  TScopedClock FClock;
  TSettings FSavedSettings;
};
