#pragma once

#include <cstdint>
#include <string>

#include <QWidget>

#include "Core.DateTime.h"
#include "Core.Quota.h"

class QCheckBox;
class QLabel;
class QSpinBox;
class TBrimletDB;
struct TSettings;

// How far a quota period has run: whole days in it, left (today included) and elapsed.
struct TQuotaDays {
  int64_t Total = 1;
  int64_t Left = 1;
  int64_t Elapsed = 1;
};
[[nodiscard]] TQuotaDays QuotaDays(const TQuotaPeriod& period, TDateTime now);

// The texts beside the bars: "<used> of <allowance> (<n>%)", empty for a zero allowance.
[[nodiscard]] std::string QuotaUsageText(uint64_t usage, uint64_t allowance);

// The bars of the quota's usage and of its period, drawn from the settings' quota at every paint.
class TQuotaInfo final : public QWidget {
public:
  TQuotaInfo(TBrimletDB& db, QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  TBrimletDB& FDB;
};

// "My Quota": how much of the quota is used and how far its period has run, the button to the
// quota dialog and the reminder's two settings (stored when the window goes). Frees itself on close.
class TfmQuota final : public QWidget {
  Q_OBJECT

public:
  explicit TfmQuota(TBrimletDB& db, QWidget* parent = nullptr);
  ~TfmQuota() override;  // FormDestroy

  // Asks for the password, then edits the quota in the dialog; OK stores it at once.
  void Setup();
  [[nodiscard]] QString Description() const;
  [[nodiscard]] TQuotaInfo& Info() const { return *FInfo; }
  [[nodiscard]] QCheckBox& NotifySwitch() const { return *cbQuotaNotify; }
  [[nodiscard]] QSpinBox& Threshold() const { return *seThreshold; }

private:
  void UpdateDescription();

  TBrimletDB& FDB;
  QLabel* lbQuotaInfo;
  TQuotaInfo* FInfo;
  QCheckBox* cbQuotaNotify;
  QSpinBox* seThreshold;
};
