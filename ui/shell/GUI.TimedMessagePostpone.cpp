/*
 * Adds to the countdown notice a choice of when to remind again, by time or by used percentage,
 * and writes it to the settings. The constructor fills both lists and preselects from the
 * settings, Choice reads the controls back, and closeEvent applies and saves the result. The
 * countdown ends in a close as well, so an unanswered notice stores whatever is selected at that
 * moment.
 */
#include "GUI.TimedMessagePostpone.h"

#include <algorithm>

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLayout>
#include <QRadioButton>

#include "Core.DB.h"
#include "Core.Quota.h"
#include "Core.Settings.h"
#include "GUI.Application.h"

std::vector<int32_t> ReminderPercentages(int32_t threshold) {
  // The loop below would yield nothing here, and the list must offer at least one value.
  if (threshold >= 100) return {100};
  std::vector<int32_t> percents;
  // A threshold of 80 gives 100, 95, 90 and 85, and one of 98 gives only 100. For zero or a
  // negative threshold the second test ends the list at 5.
  for (int32_t percent = 100; percent > threshold && percent > 0; percent -= 5) percents.push_back(percent);
  return percents;
}

void ApplyReminderChoice(TSettings& settings, const TReminderChoice& choice, TDateTime now,
                         const TQuotaPeriod& period) {
  if (choice.IsBySize) {
    settings.QuotaNextNotify = now;
    settings.QuotaReminderType = 1;
    // Only a choice by size moves the threshold; the choices by time below leave it as it was.
    settings.QuotaNotifyThreshold = choice.Percent;
    return;
  }
  switch (choice.Time) {
    case TRemindTime::rtOneHour: settings.QuotaNextNotify = IncHour(now, 1); break;
    case TRemindTime::rtOneDay: settings.QuotaNextNotify = IncDay(now, 1); break;
    case TRemindTime::rtThreeDays: settings.QuotaNextNotify = IncDay(now, 3); break;
    case TRemindTime::rtAWeek: settings.QuotaNextNotify = IncDay(now, 7); break;
    case TRemindTime::rtNeverInPeriod:
      // DateOf drops the time of day first, so a ToDate at any hour of the 31st gives 23:59:59.999
      // on the 31st.
      settings.QuotaNextNotify = DateOf(period.ToDate) + EncodeTime(23, 59, 59, 999);
      break;
  }
  settings.QuotaReminderType = 0;
}

TfmTimedMessagePostpone::TfmTimedMessagePostpone(QWidget* parent)
    : TfmTimedMessage(parent),
      RemindMeGroupBox(new QGroupBox(this)),
      rbRemindTime(new QRadioButton(QStringLiteral("Remind me again in"), RemindMeGroupBox)),
      cmbRemindTime(new QComboBox(RemindMeGroupBox)),
      rbRemindSize(new QRadioButton(QStringLiteral("Remind me again when I have used"), RemindMeGroupBox)),
      cmbRemindSize(new QComboBox(RemindMeGroupBox)) {
  setObjectName(QStringLiteral("fmTimedMessagePostpone"));
  RemindMeGroupBox->setObjectName(QStringLiteral("RemindMeGroupBox"));
  rbRemindTime->setObjectName(QStringLiteral("rbRemindTime"));
  cmbRemindTime->setObjectName(QStringLiteral("cmbRemindTime"));
  rbRemindSize->setObjectName(QStringLiteral("rbRemindSize"));
  cmbRemindSize->setObjectName(QStringLiteral("cmbRemindSize"));
  // English: the texts are translated when the window is first shown.
  for (const char* item : {"One hour", "One day", "Three days", "A week", "Never in this period"})
    cmbRemindTime->addItem(QString::fromUtf8(item));
  const TSettings& settings = Settings();
  // The number goes along as item data, so Choice need not parse the label.
  for (const int32_t percent : ReminderPercentages(settings.QuotaNotifyThreshold))
    cmbRemindSize->addItem(QStringLiteral("%1%").arg(percent), percent);
  cmbRemindTime->setCurrentIndex(0);
  cmbRemindSize->setCurrentIndex(0);
  (settings.QuotaReminderType == 1 ? rbRemindSize : rbRemindTime)->setChecked(true);
  // Choosing from a list also chooses its option.
  connect(cmbRemindTime, &QComboBox::activated, rbRemindTime, [this] { rbRemindTime->setChecked(true); });
  // The signal activated comes from the user's picks only, so setting an index in code leaves the
  // option alone.
  connect(cmbRemindSize, &QComboBox::activated, rbRemindSize, [this] { rbRemindSize->setChecked(true); });

  auto* grid = new QGridLayout(RemindMeGroupBox);
  grid->addWidget(rbRemindTime, 0, 0);
  grid->addWidget(cmbRemindTime, 0, 1);
  grid->addWidget(rbRemindSize, 1, 0);
  grid->addWidget(cmbRemindSize, 1, 1);
  // This is the layout the base constructor installed, so the group lands below the text and the
  // countdown.
  layout()->addWidget(RemindMeGroupBox);
}

TReminderChoice TfmTimedMessagePostpone::Choice() const {
  TReminderChoice choice;
  choice.IsBySize = rbRemindSize->isChecked();
  // The index is the enum value, so the items must keep the order of TRemindTime. With nothing
  // selected the index is -1, which becomes rtOneHour.
  choice.Time = static_cast<TRemindTime>(std::max(cmbRemindTime->currentIndex(), 0));
  choice.Percent = cmbRemindSize->currentData().toInt();
  return choice;
}

void TfmTimedMessagePostpone::closeEvent(QCloseEvent* event) {
  TfmTimedMessage::closeEvent(event);
  if (FStored) return;
  // Set before the work, so a second close event stores nothing more, even when the first save
  // failed.
  FStored = true;
  Guarded([this] {
    TSettings& settings = Settings();
    ApplyReminderChoice(settings, Choice(), Now(), TQuota(settings.Quota, DB(), settings).GetPeriod());
    settings.Save(DB());
  });
}
