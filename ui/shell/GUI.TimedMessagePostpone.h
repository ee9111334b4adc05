#pragma once

#include <cstdint>
#include <vector>

#include "Core.DateTime.h"
#include "GUI.TimedMessage.h"

class QComboBox;
class QGroupBox;
class QRadioButton;
class TSettings;
struct TQuotaPeriod;

// The items of "Remind me again in", in order.
enum class TRemindTime { rtOneHour, rtOneDay, rtThreeDays, rtAWeek, rtNeverInPeriod };

struct TReminderChoice {
  bool IsBySize = false;
  TRemindTime Time = TRemindTime::rtOneHour;
  int32_t Percent = 100;  // used when IsBySize
};

// The percentages offered for the next reminder: 100 down in steps of 5 while above threshold, or
// only 100 when the threshold is 100 or more.
[[nodiscard]] std::vector<int32_t> ReminderPercentages(int32_t threshold);

// Stores the choice in QuotaNextNotify, QuotaReminderType and QuotaNotifyThreshold; "never in this
// period" is the last millisecond of the period's last day.
void ApplyReminderChoice(TSettings& settings, const TReminderChoice& choice, TDateTime now,
                         const TQuotaPeriod& period);

// The quota reminder: a timed message that also asks when to remind again. However it closes, the
// choice is stored.
class TfmTimedMessagePostpone final : public TfmTimedMessage {
  Q_OBJECT

public:
  explicit TfmTimedMessagePostpone(QWidget* parent = nullptr);  // FormCreate

  [[nodiscard]] TReminderChoice Choice() const;

protected:
  void closeEvent(QCloseEvent* event) override;  // FormClose

private:
  QGroupBox* RemindMeGroupBox;
  QRadioButton* rbRemindTime;
  QComboBox* cmbRemindTime;
  QRadioButton* rbRemindSize;
  QComboBox* cmbRemindSize;
  bool FStored = false;
};
