/*
 * Checks the timed notice, its reminder variant and the rules for the next quota reminder. The
 * windows are found through Qt's list of top-level widgets, and CountDown is called directly, so a
 * test does not wait for real seconds. An open window decides whether the next one may appear,
 * which is why the fixture closes leftovers before and after its tests.
 */
#include "GUI.TimedMessage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>

#include "Core.DB.h"
#include "Core.Quota.h"
#include "Core.Settings.h"
#include "GUI.TimedMessagePostpone.h"
#include "TestSupport.h"
#include "TestUi.h"

namespace {

class TTimedMessageTest : public TBrimletTest {
protected:
  TTimedMessageTest() { CloseAll(); }  // notices other tests left open would swallow ours
  ~TTimedMessageTest() override {
    CloseAll();
    Settings() = TSettings();
    FreeDB();
  }

  static void CloseAll() {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (qobject_cast<TfmTimedMessage*>(widget)) widget->close();
    // Closing only schedules the deletion, and processEvents would not carry it out, so the
    // deferred deletes are delivered explicitly.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  static int Shown() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (qobject_cast<TfmTimedMessage*>(widget) && widget->isVisible()) ++count;
    return count;
  }
};

TEST_F(TTimedMessageTest, CountsDownFromTheSecondsGivenAndClosesAtZero) {
  // The QPointer turns null when the window is deleted, which makes the last check possible
  // without touching freed memory.
  QPointer<TfmTimedMessage> form = ShowTimedMessage(2, "Disk full");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Brimlet Notification"));
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  const auto* countDown = form->findChild<QLabel*>(QStringLiteral("lbCountDown"));
  EXPECT_EQ(countDown->text(), QStringLiteral("2 s"));
  form->CountDown();
  EXPECT_EQ(countDown->text(), QStringLiteral("1 s"));
  EXPECT_TRUE(form->isVisible());
  form->CountDown();
  EXPECT_FALSE(form->isVisible());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(form) << "the window frees itself";
}

TEST_F(TTimedMessageTest, AnOpenWindowOfTheClassOrADerivedOneSwallowsTheNextMessage) {
  ASSERT_NE(ShowTimedMessage(60, "first"), nullptr);
  EXPECT_EQ(ShowTimedMessage(60, "second"), nullptr);
  EXPECT_EQ(Shown(), 1);
  // A plain message does not block a reminder, but an open reminder blocks plain messages.
  ASSERT_NE(ShowTimedMessage<TfmTimedMessagePostpone>(60, "quota"), nullptr);
  // The first message has to go, or it would swallow the third by itself and prove nothing about
  // the reminder.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<TfmTimedMessage*>(widget); form && form->Text() == QStringLiteral("first"))
      form->close();
  EXPECT_EQ(ShowTimedMessage(60, "third"), nullptr);
  EXPECT_EQ(Shown(), 1);
}

// The list always starts with 100, even when the threshold leaves no room above it. The threshold
// itself is not offered: 75 ends at 80, and 97 gives only 100 because 95 is already below it.
TEST(ReminderPercentagesTest, StepDownByFiveWhileAboveTheThreshold) {
  EXPECT_EQ(ReminderPercentages(75), (std::vector<int32_t>{100, 95, 90, 85, 80}));
  EXPECT_EQ(ReminderPercentages(100), std::vector<int32_t>{100});
  EXPECT_EQ(ReminderPercentages(97), std::vector<int32_t>{100});
  EXPECT_EQ(ReminderPercentages(-5).back(), 5);  // never 0 or below
}

TEST(ApplyReminderChoiceTest, StoresTheNextReminder) {
  const TDateTime now = EncodeDateTime(2026, 3, 10, 14, 30, 0);
  // The period ends on a date without a time, yet silence for the period must cover that whole
  // day, so the expected value is its last millisecond.
  const TQuotaPeriod march{EncodeDate(2026, 3, 1), EncodeDate(2026, 3, 31)};
  struct TRow {
    TRemindTime Time;
    TDateTime Expected;
  };
  for (const TRow& row : {TRow{TRemindTime::rtOneHour, EncodeDateTime(2026, 3, 10, 15, 30, 0)},
                          TRow{TRemindTime::rtThreeDays, EncodeDateTime(2026, 3, 13, 14, 30, 0)},
                          TRow{TRemindTime::rtAWeek, EncodeDateTime(2026, 3, 17, 14, 30, 0)},
                          TRow{TRemindTime::rtNeverInPeriod, EncodeDateTime(2026, 3, 31, 23, 59, 59, 999)}}) {
    TSettings settings;
    settings.QuotaReminderType = 1;
    ApplyReminderChoice(settings, {.IsBySize = false, .Time = row.Time}, now, march);
    EXPECT_NEAR(settings.QuotaNextNotify, row.Expected, 1e-9);
    EXPECT_EQ(settings.QuotaReminderType, 0);
  }
  // A choice by size makes the next reminder due at once and raises the threshold from 75 to 90,
  // so the size alone holds it back.
  TSettings settings;
  settings.QuotaNotifyThreshold = 75;
  ApplyReminderChoice(settings, {.IsBySize = true, .Percent = 90}, now, march);
  EXPECT_EQ(settings.QuotaNextNotify, now);
  EXPECT_EQ(settings.QuotaReminderType, 1);
  EXPECT_EQ(settings.QuotaNotifyThreshold, 90);
}

TEST_F(TTimedMessageTest, TheReminderOffersTheSizesAboveTheThresholdAndStoresItsChoiceWhenItClosesItself) {
  for (const auto& [threshold, type, items] : {std::tuple{75, 1, 5}, std::tuple{100, 0, 1}}) {
    SCOPED_TRACE(threshold);
    Settings().QuotaNotifyThreshold = threshold;
    Settings().QuotaReminderType = static_cast<uint8_t>(type);
    auto* form = ShowTimedMessage<TfmTimedMessagePostpone>(1, "80% used");
    ASSERT_NE(form, nullptr);
    const auto* sizes = form->findChild<QComboBox*>(QStringLiteral("cmbRemindSize"));
    ASSERT_EQ(sizes->count(), items);
    EXPECT_EQ(sizes->itemText(0), QStringLiteral("100%"));
    EXPECT_EQ(form->findChild<QRadioButton*>(QStringLiteral("rbRemindSize"))->isChecked(), type == 1);
    const TDateTime before = Now();
    // The untouched default is the first entry, 100%, for type 1, and one hour for type 0.
    form->CountDown();  // reaches 0: the window closes and stores the default choice
    EXPECT_EQ(Shown(), 0);
    // Reading the settings back from the database proves that the choice was saved and not merely
    // set in memory.
    Settings().Load(DB(), TSystemTraits{});
    EXPECT_EQ(Settings().QuotaReminderType, type);
    if (type == 1) {
      EXPECT_EQ(Settings().QuotaNotifyThreshold, 100);
    } else {
      EXPECT_GE(Settings().QuotaNextNotify, IncSecond(IncHour(before, 1), -1));  // stored to the second
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
