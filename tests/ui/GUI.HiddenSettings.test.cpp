/*
 * Drives the hidden settings window as a user would and checks what ends up in the settings
 * object. EditAndConfirm enters values and presses the buttons from a modal handler while Execute
 * is running, then returns the messages that appeared. Where only the display matters, a test
 * builds the window directly and reads its rows and bold marks without running it.
 */
#include "GUI.HiddenSettings.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "TestUi.h"

namespace {

// The defaults of a loaded settings object, with the traffic log at 10 s and a range list.
THidden Stored() {
  THidden hidden;
  hidden.SmoothGraph = true;
  hidden.MeanSamples = 5;
  hidden.ThousandSeparator = true;
  hidden.OriginAxis = true;
  hidden.GraphDataPeriod = 10;
  hidden.CustomRanges = "10.0.0.0/8";
  hidden.VolumeMult = 1;
  return hidden;
}

class THiddenSettingsTest : public TBrimletTest {
protected:
  // GoogleTest builds a new fixture for each test, so changes made here do not carry over to the
  // next test. Within one test they do, which the table of cases has to undo itself.
  TSettings FSettings;
  THiddenSettingsTest() { FSettings.Hidden = Stored(); }

  // Opens the window, enters the values and presses OK, then Cancel if OK left it open; the
  // messages shown on the way.
  std::vector<QString> EditAndConfirm(const std::vector<std::pair<const char*, QString>>& edits, bool* stored) {
    std::vector<QString> messages;
    // Has to be in place before Execute, which returns only once the window is closed. The handler
    // runs during that call, so it can hold the locals by reference.
    TModalAnswer answer([&](QWidget* modal) {
      // A message box is modal too and reaches this same handler, so it is told apart first. Its
      // text is kept before it is accepted.
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        messages.push_back(box->text());
        box->accept();
        return;
      }
      auto* dialog = qobject_cast<TfmHiddenSettings*>(modal);
      if (!dialog) return;
      for (const auto& [key, text] : edits) dialog->SetValue(key, text);
      // Outside this handler, so that the message box OK may open is answered too.
      QTimer::singleShot(0, dialog, [dialog] {
        // If a value is refused, click() comes back only after the message box has been answered,
        // with the window still visible. Cancel then closes it; otherwise Execute would go on
        // waiting.
        dialog->fmModalControls->btOK->click();
        if (dialog->isVisible()) dialog->fmModalControls->btCancel->click();
      });
    });
    *stored = TfmHiddenSettings::Execute(FSettings);
    return messages;
  }
};

TEST_F(THiddenSettingsTest, ShowsTheValuesAndMarksThoseNotAtTheirDefault) {
  FSettings.Hidden.SmoothGraph = false;
  TfmHiddenSettings dialog(FSettings);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Hidden Settings"));
  // Fatal on failure, because item() gives null for a missing row and the loop below dereferences
  // it.
  ASSERT_EQ(dialog.veHiddenSettings->rowCount(), kHiddenRowCount);
  const struct {
    const char* key;
    const char* value;
    bool bold;
  } rows[] = {
      {"Smooth graph", "False", true},       {"Mean samples", "5", false},
      {"Number of decimals", "0", false},    {"Thousand separator", "True", false},
      {"Graph data file", "", false},        {"Graph data period", "10", true},
      {"Custom LAN ranges", "10.0.0.0/8", true}, {"Y-axis at graph origin", "True", false},
  };
  int row = 0;
  for (const auto& expected : rows) {
    SCOPED_TRACE(expected.key);
    // The row counter ties each key to its position, so the table above also fixes the order of
    // the rows. Value and IsBold look the row up by key instead.
    EXPECT_EQ(dialog.veHiddenSettings->item(row++, 0)->text(), QString::fromUtf8(expected.key));
    EXPECT_EQ(dialog.Value(expected.key), QString::fromUtf8(expected.value));
    EXPECT_EQ(dialog.IsBold(expected.key), expected.bold);
  }
  dialog.SetValue("Smooth graph", QStringLiteral("Maybe"));  // the pick list offers only the two
  EXPECT_EQ(dialog.Value("Smooth graph"), QStringLiteral("False"));
}

TEST_F(THiddenSettingsTest, OKStoresValuesThatReadAndRefusesOthersWithAMessage) {
  const struct {
    const char* name;
    const char* key;
    QString text;
    // Applied to a fresh Stored() to build the expected result, so a case names just the field
    // that changes.
    std::function<void(THidden&)> expect;  // what the stored object becomes; null when refused
    const char* message;
  } cases[] = {
      {"a boolean", "Smooth graph", QStringLiteral("False"), [](THidden& h) { h.SmoothGraph = false; }, ""},
      {"an integer", "Mean samples", QStringLiteral(" 12 "), [](THidden& h) { h.MeanSamples = 12; }, ""},
      {"a negative number of decimals", "Number of decimals", QStringLiteral("-2"),
       [](THidden& h) { h.NumberOfDecimals = -2; }, ""},
      {"a file", "Graph data file", QStringLiteral("/tmp/log.csv"),
       [](THidden& h) { h.GraphDataFile = "/tmp/log.csv"; }, ""},
      {"a period of 0 s is held to 1 s", "Graph data period", QStringLiteral("0"),
       [](THidden& h) { h.GraphDataPeriod = 1; }, ""},
      {"a day is held to an hour", "Graph data period", QStringLiteral("86400"),
       [](THidden& h) { h.GraphDataPeriod = 3600; }, ""},
      {"no ranges", "Custom LAN ranges", QString(), [](THidden& h) { h.CustomRanges.clear(); }, ""},
      {"a range list", "Custom LAN ranges", QStringLiteral("192.168.0.0/16,10.1.1.1-10.1.1.9"),
       [](THidden& h) { h.CustomRanges = "192.168.0.0/16,10.1.1.1-10.1.1.9"; }, ""},
      {"a period that is not a number", "Graph data period", QStringLiteral("abc"), nullptr,
       "Graph data period must be a number from 1 to 3600"},
      {"mean samples that are not a number", "Mean samples", QStringLiteral("5s"), nullptr,
       "Mean samples must be a number from 0 to 4294967295"},
      {"negative mean samples", "Mean samples", QStringLiteral("-1"), nullptr,
       "Mean samples must be a number from 0 to 4294967295"},
      {"decimals beyond 32 bits", "Number of decimals", QStringLiteral("3000000000"), nullptr,
       "Number of decimals must be a number from -2147483648 to 2147483647"},
      {"an empty number", "Number of decimals", QString(), nullptr,
       "Number of decimals must be a number from -2147483648 to 2147483647"},
      {"a bad range list", "Custom LAN ranges", QStringLiteral("10.0.0.0/8,nonsense"), nullptr,
       "Custom LAN ranges: Erroneus string: nonsense"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An accepted case has changed the settings, so each case starts again from the same values.
    FSettings.Hidden = Stored();
    bool stored = false;
    const auto messages = EditAndConfirm({{c.key, c.text}}, &stored);
    THidden expected = Stored();
    // Out of range is not treated alike everywhere: a period of 86400 is held to 3600 and stored,
    // while 3000000000 decimals are refused because they exceed 2147483647. A null function marks
    // the refused cases.
    if (c.expect) {
      c.expect(expected);
      EXPECT_TRUE(stored);
      EXPECT_TRUE(messages.empty());
    } else {
      EXPECT_FALSE(stored);
      // Fatal on failure, since the next line reads the first message.
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], QString::fromUtf8(c.message));
    }
    // Compares the whole object in both branches: an accepted edit must leave the other fields
    // alone, and a refused one must leave everything as it was.
    EXPECT_EQ(FSettings.Hidden, expected);
  }
}

TEST_F(THiddenSettingsTest, OneBadValueKeepsTheGoodOnesFromBeingStoredAndCancelChangesNothing) {
  // Starts as true, so the false expected below can only come from Execute.
  bool stored = true;
  const auto messages = EditAndConfirm(
      {{"Smooth graph", QStringLiteral("False")}, {"Mean samples", QStringLiteral("x")}}, &stored);
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_FALSE(stored);
  // The False for the smooth graph was valid by itself, yet it must not be stored when the mean
  // samples beside it are refused.
  EXPECT_EQ(FSettings.Hidden, Stored());

  // EditAndConfirm always presses OK, so leaving without it needs a handler of its own. The 9 is a
  // valid number, which means nothing but the rejection can keep it out of the settings.
  TModalAnswer answer([](QWidget* modal) {
    auto* dialog = qobject_cast<TfmHiddenSettings*>(modal);
    if (!dialog) return;
    dialog->SetValue("Mean samples", QStringLiteral("9"));
    dialog->reject();  // Escape or the close button
  });
  EXPECT_FALSE(TfmHiddenSettings::Execute(FSettings));
  EXPECT_EQ(FSettings.Hidden, Stored());
}

TEST_F(THiddenSettingsTest, AStoredChangeIsMarkedTheNextTime) {
  bool stored = false;
  (void)EditAndConfirm({{"Y-axis at graph origin", QStringLiteral("False")}}, &stored);
  // Checked first, because the bold mark below means something only if the edit was really stored.
  ASSERT_TRUE(stored);
  EXPECT_FALSE(FSettings.Hidden.OriginAxis);
  // A second window built from the changed settings: the mark must come from comparing the stored
  // value with its default, not from an edit made in this window.
  TfmHiddenSettings dialog(FSettings);
  EXPECT_TRUE(dialog.IsBold("Y-axis at graph origin"));
}

}  // namespace
