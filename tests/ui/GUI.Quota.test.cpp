/*
 * Covers the quota feature from its arithmetic to its storage: day counts, the usage text, the
 * dialog that edits a definition, and the window that owns it. The window tests share the global
 * settings, adapter list and database, which the fixture resets around each test. Modal windows
 * are answered by a TModalAnswer that is set up before the call that opens them.
 */
#include "GUI.Quota.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.Settings.h"
#include "GUI.BaseDialog.h"
#include "GUI.QuotaModify.h"
#include "TestSupport.h"
#include "TestUi.h"

namespace {

TEST(QuotaDaysTest, CountsTheDaysOfThePeriodThatPassedAndAreLeft) {
  struct TRow {
    const char* Name;
    TQuotaPeriod Period;
    TDateTime Now;
    TQuotaDays Days;
  };
  const TDateTime march1 = EncodeDate(2026, 3, 1);
  // Dates count in days, and a period ends with the date of its last day. March 1 + 30 is March
  // 31, so + 30.5 is noon on that last day. A daily period starts and ends on the same date, a
  // difference of 0, yet its counts are 1, as they are with no period at all.
  const TRow rows[] = {
      {"monthly, last day of a 31-day month", {march1, march1 + 30}, march1 + 30.5, {30, 1, 29}},
      {"weekly, first day at noon", {march1, march1 + 6}, march1 + 0.5, {6, 7, 1}},
      {"daily", {march1, march1}, march1 + 0.9, {1, 1, 1}},
      {"last hours (no period)", {0, 0}, march1 + 0.2, {1, 1, 1}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TQuotaDays days = QuotaDays(row.Period, row.Now);
    EXPECT_EQ(days.Total, row.Days.Total);
    EXPECT_EQ(days.Left, row.Days.Left);
    EXPECT_EQ(days.Elapsed, row.Days.Elapsed);
  }
}

class TQuotaWindowTest : public TBrimletTest {
protected:
  // Settings() outlives a single test, so values left by an earlier one are dropped here.
  TQuotaWindowTest() { Settings() = TSettings(); }
  ~TQuotaWindowTest() override {
    GetAdapterList().Clear();
    FreeDB();
  }
};

TEST_F(TQuotaWindowTest, UsageAboveTheAllowanceReadsInPercentBeyondAHundred) {
  // 1536 MiB of 1024 MiB is 1.5, shown as 150% and not capped at 100. An allowance of 0 has no
  // percentage and gives an empty text.
  const std::string text = QuotaUsageText(1536ull << 20, 1024ull << 20);
  EXPECT_TRUE(text.ends_with(" (150%)")) << text;
  EXPECT_EQ(QuotaUsageText(5, 0), "");
}

TEST_F(TQuotaWindowTest, TheDialogHidesTheOffPeakAllowanceForAFlatRateAndReadsLettersAsZero) {
  TfmQuotaModify dialog(24);
  dialog.show();
  TQuotaDefinition quota;
  quota.Hours = 1;
  quota.OffPeakAllowance = 70;
  dialog.SetDefinition(quota);
  EXPECT_TRUE(dialog.leOffPeakAllowance->isVisible());
  // Index 0 is the flat rate, read back below as Hours 0.
  dialog.cmbQuotaHours->setCurrentIndex(0);
  EXPECT_FALSE(dialog.leOffPeakAllowance->isVisible());
  // The 24 comes from the constructor's argument.
  EXPECT_EQ(dialog.cmbQuotaKind->itemText(3), QStringLiteral("Last 24 hours"));
  dialog.leOnPeakAllowance->setText(QStringLiteral("lots"));
  const TQuotaDefinition read = dialog.Definition();
  EXPECT_EQ(read.OnPeakAllowance, 0u);
  EXPECT_EQ(read.OffPeakAllowance, 70u);  // hidden, kept
  EXPECT_EQ(read.Hours, 0);
}

TEST_F(TQuotaWindowTest, ANegativeAllowanceKeepsTheDialogOpen) {
  TfmQuotaModify dialog(24);
  dialog.show();
  dialog.leOnPeakAllowance->setText(QStringLiteral("-5"));
  int messages = 0;
  TModalAnswer answer([&](QWidget* modal) {
    ++messages;
    modal->close();
  });
  // The message box runs inside this click, so it has been counted and closed by the time click()
  // returns.
  dialog.fmModalControls->btOK->click();
  EXPECT_EQ(messages, 1);
  EXPECT_TRUE(dialog.isVisible());
  dialog.leOnPeakAllowance->setText(QStringLiteral("50"));
  dialog.fmModalControls->btOK->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(TQuotaWindowTest, AConfirmedQuotaIsStoredAtOnceAndTheReminderSettingsWhenTheWindowGoes) {
  TBrimletDB& db = DB();
  Settings().Load(db, TSystemTraits());
  // On the heap, because destroying the window is a step of this test.
  auto* window = new TfmQuota(db);
  // Runs while Setup() is still blocked in the dialog. A failed ASSERT leaves only this lambda,
  // not the test.
  TModalAnswer answer([](QWidget* modal) {
    auto* dialog = qobject_cast<TfmQuotaModify*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->cmbQuotaKind->setCurrentIndex(2);
    dialog->cmbAllowanceUnit->setCurrentIndex(1);
    dialog->leOnPeakAllowance->setText(QStringLiteral("50"));
    dialog->fmModalControls->btOK->click();
  });
  window->Setup();
  EXPECT_TRUE(window->Description().contains(QStringLiteral("Monthly"))) << window->Description().toStdString();
  // A fresh object loaded from the database shows what was really stored, whatever Settings()
  // holds in memory.
  TSettings stored;
  stored.Load(db, TSystemTraits());
  EXPECT_EQ(stored.Quota.Kind, 2);
  EXPECT_EQ(stored.Quota.OnPeakAllowance, 50u);
  window->NotifySwitch().setChecked(true);
  window->Threshold().setValue(90);
  // The reminder switch and threshold are written when the window is destroyed, so the reload has
  // to come after this line.
  delete window;
  stored.Load(db, TSystemTraits());
  EXPECT_TRUE(stored.QuotaNotifyEnabled);
  EXPECT_EQ(stored.QuotaNotifyThreshold, 90);
}

}  // namespace
