/*
 * Checks the logic behind the settings window without opening that window: how stored values
 * become list indexes and return, which adapters a save activates, and how automatic reports are
 * added, tested and deleted. The fixture fills the database and the registry with three adapters,
 * and its presenters work on these shared objects plus the fixture's settings and clock. A typical
 * test loads a form, changes it, stores it, and then reads the settings or the tables. Registry,
 * report list and database belong to the whole program, so the fixture empties them when a test
 * ends. The tests at the end cover text helpers and need no fixture.
 */
#include "GUI.Settings.Presenter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include <filesystem>

#include "Core.AdapterList.h"
#include "Core.AutoReports.h"
#include "Core.DB.h"
#include "Core.DateTime.h"
#include "Core.Settings.h"
#include "GUI.Settings.h"
#include "TestSupport.h"
#include "TestUi.h"

namespace {

constexpr const char* kRouterName = R"({"target":"10.9.9.1","wan":"wan0"})";

// A usage database with a local adapter and a router, both active, and the inactive applications
// adapter; the program's registry loaded from it and settings read from it. Routers get no device.
class TSettingsPresenterTest : public TBrimletTest {
protected:
  // The order matters. FreeDB() comes first so that DB() opens a database for this test, and the
  // device factory is emptied before Load(), because the router's row is already active when the
  // registry reads it.
  TSettingsPresenterTest() {
    FreeDB();
    SetDeviceFactory({});
    TBrimletDB& db = DB();
    {
      const TSQLiteLock lock(db);
      db.Exec("DELETE FROM ADAPTER");
      // The ids are fixed because StoredActive() reads the flags by id. Adapters 1 and 2 have a
      // graph place that a reset must clear, while adapter 3 starts without one.
      db.Exec(std::string("INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE, GRAPH_LEFT, GRAPH_TOP, GRAPH_WIDTH, "
                          "GRAPH_HEIGHT) VALUES (1, 'eth-test', 0, 'Local', 1, 10, 20, 300, 200), (2, '") +
              kRouterName + "', 1, 'Office router', 1, 5, 6, 7, 8), (3, '" + kApplicationsAdapterName +
              "', 3, 'Applications', 0, NULL, NULL, NULL, NULL)");
    }
    GetAdapterList().Load();
    FSettings.Load(db, TSystemTraits{});
  }
  // Whatever stayed in the registry or the report list would show up in the next test. Both are
  // emptied while the database still exists.
  ~TSettingsPresenterTest() override {
    GetAdapterList().Clear();
    GetAutoReports().Items.clear();
    FreeDB();
  }

  // Presenters made here share the same settings and registry, so what one stores another one
  // loads; the mode test relies on that.
  TSettingsPresenter NewPresenter(TSettingsPlatform platform = {}) {
    return TSettingsPresenter(DB(), FSettings, GetAdapterList(), GetAutoReports(), FClock, platform);
  }
  // Active flags as stored, by adapter id.
  static std::string StoredActive() {
    // The digits follow the ids: "110" means that the local adapter and the router are active and
    // the applications adapter is not.
    std::string flags;
    for (int id = 1; id <= 3; ++id) flags += std::to_string(QueryInt64("SELECT ACTIVE FROM ADAPTER WHERE ID = " + std::to_string(id)));
    return flags;
  }
  // Returns the first adapter of the kind, or null when there is none. The registry keeps
  // ownership, so the pointer is good only until the entry is removed.
  static TAdapterItemEx* Find(TAdapterKind kind) {
    for (const auto& item : GetAdapterList())
      if (item->Kind == kind) return item.get();
    return nullptr;
  }

  TScopedClock FClock{EncodeDateTime(2026, 12, 16, 10, 0, 0)};  // a Wednesday
  TSettings FSettings;
  // StoreSettings() takes a grid along with the form; this one stays untouched because no test
  // here changes hours.
  THourGrid FHours;
};

TEST_F(TSettingsPresenterTest, ListsMapBetweenItemsAndStoredValues) {
  // The member pointers let one loop drive lists that differ only in their field and control. An
  // index of -1 means that nothing is selected, and storing it must leave the field as it was,
  // even if its value is out of range.
  struct TRow {
    const char* Name;
    uint8_t TSettings::*Field;
    int TSettingsForm::*Control;
    uint8_t Stored;
    int LoadedIndex;  // what loading selects
    int Chosen;       // the item the user then picks
    uint8_t Saved;    // what storing writes
  };
  const TRow rows[] = {
      // name                  field                          control                         stored index chosen saved
      {"tray applications", &TSettings::TrayClick, &TSettingsForm::TrayClick, 10, 5, 6, 5},
      {"tray usage report", &TSettings::TrayClick, &TSettingsForm::TrayClick, 5, 6, 5, 10},
      {"tray out of range", &TSettings::TrayClick, &TSettingsForm::TrayClick, 42, -1, -1, 42},
      {"terabyte", &TSettings::VolumeUnit, &TSettingsForm::VolumeUnit, 5, 1, 5, 4},
      {"volume out of range", &TSettings::VolumeUnit, &TSettingsForm::VolumeUnit, 6, -1, -1, 6},
      {"all traffic", &TSettings::NotifyHours, &TSettingsForm::NotifyTraffic, 2, 0, 1, 0},
      {"off-peak", &TSettings::NotifyHours, &TSettingsForm::NotifyTraffic, 1, 2, 0, 2},
      {"hover out of range", &TSettings::TrayHover, &TSettingsForm::TrayHover, 7, -1, -1, 7},
      {"graph type", &TSettings::LineType, &TSettingsForm::GraphType, 3, 3, 1, 1},
      {"graph type out of range", &TSettings::LineType, &TSettingsForm::GraphType, 4, -1, -1, 4},
      {"shutdown", &TSettings::NotifyShutdown, &TSettingsForm::NotifyShutdown, 3, 3, 0, 0},
  };
  // List positions and stored values are not the same numbers. In the first row a stored 10 loads
  // as item 5, and picking item 6 writes 5; the second row goes the opposite way. The traffic list
  // maps items 0, 1 and 2 to the values 2, 0 and 1.
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    FSettings.*row.Field = row.Stored;
    // A new presenter for each row keeps the rows independent of anything an earlier one
    // remembers.
    TSettingsPresenter presenter = NewPresenter();
    TSettingsForm form = presenter.Load();
    EXPECT_EQ(form.*row.Control, row.LoadedIndex);
    form.*row.Control = row.Chosen;
    presenter.StoreSettings(form, FHours);
    EXPECT_EQ(FSettings.*row.Field, row.Saved);
  }

  // Weeks and months count from 1; a stored 0 selects nothing and stays.
  FSettings.WeekStartsOn = 7;
  FSettings.MonthStartsOn = 0;
  TSettingsPresenter presenter = NewPresenter();
  TSettingsForm form = presenter.Load();
  // The item is the stored day less one, so 7 loads as item 6, and item 0 is written back as 1
  // below.
  EXPECT_EQ(form.WeekStarts, 6);
  EXPECT_EQ(form.MonthStarts, -1);
  form.WeekStarts = 0;
  presenter.StoreSettings(form, FHours);
  EXPECT_EQ(FSettings.WeekStartsOn, 1);
  EXPECT_EQ(FSettings.MonthStartsOn, 0);
}

TEST_F(TSettingsPresenterTest, GraphFieldsReadTheRateTextAndClampTheLineStep) {
  struct TRow {
    const char* MaxRate;
    int LineSize;
    uint32_t Value;
    int32_t Step;
  };
  // The rate has to be a whole number that fits 32 bits. A trailing letter, an empty text, a minus
  // sign and 99999999999, which is above 4294967295, all give 0. The line step is held between 1
  // and 10, so 0 becomes 1 and 11 becomes 10.
  const TRow rows[] = {{"250", 3, 250, 3}, {"12abc", 0, 0, 1}, {"", 11, 0, 10}, {"-5", 10, 0, 10}, {"99999999999", 1, 0, 1}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.MaxRate);
    TSettingsForm form;
    form.MaxRate = row.MaxRate;
    form.LineSize = row.LineSize;
    TSettings scratch;
    // The form is built here rather than loaded, so no unit is selected in it and this 1 must
    // survive the store.
    scratch.DisplayUnit = 1;
    TSettingsPresenter::StoreGraphSettings(form, scratch);
    EXPECT_EQ(scratch.FixedScaleValue, row.Value);
    EXPECT_EQ(scratch.GraphLineStep, row.Step);
    EXPECT_EQ(scratch.DisplayUnit, 1) << "nothing selected keeps the field";
  }
}

TEST_F(TSettingsPresenterTest, TheModeDecidesWhichAdaptersAreActiveAndSavesThem) {
  TSettingsPresenter presenter = NewPresenter();
  TSettingsForm form = presenter.Load();
  ASSERT_EQ(form.Monitored.size(), 2u);  // the local adapter and the router, not the applications

  // Applications: only the applications adapter counts.
  form.TrackMode = 1;
  // The form still lists two adapters, but mode 1 disregards them: both are switched off and
  // adapter 3 alone is switched on.
  presenter.StoreSettings(form, FHours);
  EXPECT_EQ(FSettings.TrackMode, 1);
  EXPECT_EQ(StoredActive(), "001");

  // Back to adapters with the list as it was when the window opened in application mode: empty.
  TSettingsForm again = NewPresenter().Load();
  EXPECT_TRUE(again.Monitored.empty());
  // In mode 0 the list is taken at its word. An empty one keeps no adapter active, and the
  // applications adapter goes off because its mode was left, which gives "000".
  again.TrackMode = 0;
  presenter.StoreSettings(again, FHours);
  EXPECT_EQ(StoredActive(), "000");

  // Adapters listed become active; an adapter freed since it was listed is passed over.
  again.Monitored = {Find(TAdapterKind::akSNMP)};
  auto gone = std::make_unique<TAdapterItemEx>();
  again.Monitored.push_back(gone.get());
  // The list now holds the address of a destroyed object. StoreSettings() may therefore compare
  // listed addresses with those in the registry but must not read through them; only the router is
  // found, which gives "010".
  gone.reset();
  presenter.StoreSettings(again, FHours);
  EXPECT_EQ(StoredActive(), "010");
}

TEST_F(TSettingsPresenterTest, ChangingDarkModeAsksForARestartOnceBeforeAnythingElse) {
  TSettingsPresenter presenter = NewPresenter();
  TSettingsForm form = presenter.Load();
  form.DarkMode = !FSettings.DarkMode;
  // A second change beside dark mode makes the order visible. If the mode were saved first, the
  // flags read while the box is open would be "001" instead of "110".
  form.TrackMode = 1;
  std::vector<std::string> shown;
  // Each modal window adds two entries, so a second box would make the list four entries long and
  // fail the comparison.
  const TModalAnswer answer([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    shown.push_back(box ? box->text().toStdString() : modal->metaObject()->className());
    // Nothing is stored yet when the box shows.
    shown.push_back("active " + StoredActive());
    modal->close();
  });
  presenter.StoreSettings(form, FHours);
  presenter.StoreSettings(form, FHours);  // the same state again: no box
  EXPECT_EQ(shown, (std::vector<std::string>{"Please restart the app for changes to take effect", "active 110"}));
  EXPECT_EQ(FSettings.DarkMode, form.DarkMode);
}

TEST_F(TSettingsPresenterTest, ResetPositionForgetsEveryGraphPlace) {
  // The reset writes to the table at once and needs no StoreSettings() after it, so a temporary
  // presenter is enough.
  NewPresenter().ResetGraphPositions();
  EXPECT_EQ(QueryInt64("SELECT COUNT(*) FROM ADAPTER WHERE GRAPH_LEFT IS NOT NULL OR GRAPH_TOP IS NOT NULL OR "
                       "GRAPH_WIDTH IS NOT NULL OR GRAPH_HEIGHT IS NOT NULL"),
            0);
}

TEST_F(TSettingsPresenterTest, ReportRowsAndDeletingOnlyWhatWasStored) {
  TSettingsPresenter presenter = NewPresenter();
  FSettings.WeekStartsOn = 1;
  // Puts a report straight into the shared list and returns a borrowed pointer. The list holds
  // unique pointers, so the report keeps its address while the list grows and is lost once it is
  // deleted.
  auto addReport = [&](const std::string& name, uint8_t output, uint8_t period, TAutoReportFormat format) {
    auto report = std::make_unique<TAutoReport>();
    report->Name = name;
    report->Output = output;
    report->Period = period;
    report->Format = format;
    report->Target = "/tmp/usage-" + name + ".csv";
    GetAutoReports().Items.push_back(std::move(report));
    return GetAutoReports().Items.back().get();
  };
  TAutoReport* daily = addReport("{AAAAAAAA-0000-0000-0000-000000000001}", kReportToFile, 0, TAutoReportFormat::rfCSV);
  TAutoReport* weekly = addReport("{AAAAAAAA-0000-0000-0000-000000000002}", kReportByPost, 1, TAutoReportFormat::rfJSON);
  // Saving has to come before the third report is added: from then on the list holds three reports
  // and the table two.
  GetAutoReports().Save(DB());
  // Never stored, and named so that a name pasted into the query would delete every row.
  TAutoReport* unsaved = addReport("x' OR '1'='1", kReportByMail, 2, TAutoReportFormat::rfHTM);

  EXPECT_EQ(presenter.ReportTexts(*daily),
            (std::array<std::string, 5>{"File", daily->Target, "Daily", "CSV",
                                        FormatShortDate(EncodeDate(2026, 12, 17))}));
  EXPECT_EQ(presenter.ReportTexts(*weekly)[0], "HTTP POST");
  EXPECT_EQ(presenter.ReportTexts(*weekly)[2], "Weekly");
  EXPECT_EQ(presenter.ReportTexts(*weekly)[3], "JSON");
  // The clock stands at Wednesday 16 December 2026. A daily report is next due on the 17th, while
  // a weekly one waits for the first day of the week, set to 1 above, which falls on the 21st.
  EXPECT_EQ(presenter.ReportTexts(*weekly)[4], FormatShortDate(EncodeDate(2026, 12, 21)));  // next Monday
  EXPECT_EQ(presenter.ReportTexts(*unsaved)[0], "E-mail");
  EXPECT_EQ(presenter.ReportTexts(*unsaved)[2], "Monthly");

  // Deletion hinges on a stored row. With none for this report the call returns false, and both
  // the list of three and the two rows stay whole.
  EXPECT_FALSE(presenter.DeleteReport(*unsaved));
  EXPECT_EQ(presenter.ReportCount(), 3u);
  EXPECT_EQ(QueryInt64("SELECT COUNT(*) FROM AUTOREPORT"), 2);

  // The report leaves the list as well as the table, so daily must not be used after this call,
  // and weekly moves up to index 0.
  EXPECT_TRUE(presenter.DeleteReport(*daily));
  EXPECT_EQ(presenter.ReportCount(), 2u);
  EXPECT_EQ(&presenter.Report(0), weekly);
  EXPECT_EQ(QueryInt64("SELECT COUNT(*) FROM AUTOREPORT"), 1);
}

TEST_F(TSettingsPresenterTest, AnAddedReportIsListedAndStoredOnlyWhenTheEditorAccepts) {
  TSettingsPresenter presenter = NewPresenter();
  std::string offered;
  // The callback plays the editor. It receives a report that already has a name, and returning
  // false drops that report before it reaches the list.
  EXPECT_FALSE(presenter.AddReport([&](TAutoReport& report) {
    offered = report.Name;
    return false;
  }));
  EXPECT_EQ(presenter.ReportCount(), 0u);
  // A name is a GUID in braces: 32 digits, 4 hyphens and 2 braces make 38 characters.
  ASSERT_EQ(offered.size(), 38u);
  EXPECT_EQ(offered.front(), '{');
  EXPECT_EQ(offered.back(), '}');

  EXPECT_TRUE(presenter.AddReport([](TAutoReport& report) {
    report.Output = kReportToFile;
    report.Target = "/tmp/report.txt";
    return true;
  }));
  ASSERT_EQ(presenter.ReportCount(), 1u);
  // Each attempt gets a new name; the one offered to the refused editor is not used again.
  EXPECT_NE(presenter.Report(0).Name, offered);
  EXPECT_EQ(QueryInt64("SELECT COUNT(*) FROM AUTOREPORT WHERE TARGET = '/tmp/report.txt'"), 1);
}

TEST_F(TSettingsPresenterTest, TestingAReportTellsHowItWentAndRestoresTheCursor) {
  TSettingsPresenter presenter = NewPresenter();
  WriteFileText(TempPath() / "plain-file", "x");
  struct TRow {
    const char* Name;
    std::filesystem::path Target;
    std::string Box;  // the start of the box's text
  };
  // The second target needs a folder where a plain file stands, so writing fails whatever rights
  // the user running the test has.
  const TRow rows[] = {
      {"delivered", TempPath() / "report.csv", "The report has been run"},
      {"folder is a file", TempPath() / "plain-file" / "report.csv", "Error running this report\r\n\r\n"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TAutoReport report;
    report.Output = kReportToFile;
    report.Format = TAutoReportFormat::rfCSV;
    report.Target = row.Target.string();
    std::string shown;
    bool busy = false;
    // The handler runs while the box is open, the one moment at which a busy cursor left behind it
    // could be seen.
    const TModalAnswer answer([&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) shown = box->text().toStdString();
      busy = QApplication::overrideCursor() != nullptr;
      modal->close();
    });
    presenter.TestReport(report);
    EXPECT_EQ(shown.substr(0, row.Box.size()), row.Box);
    EXPECT_FALSE(busy) << "the busy cursor is gone before the box";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Whatever follows the expected start must be the report's own ErrorText. Comparing just the
    // start above keeps the system's wording out of the table.
    if (shown.size() > row.Box.size()) {
      EXPECT_EQ(shown.substr(row.Box.size()), report.ErrorText);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(TempPath() / "report.csv"));
}

TEST(TSettingsTextsTest, MonthDaysHaveEnglishOrdinalsOnlyInEnglish) {
  const std::vector<std::string> english = MonthDayItems("English");
  ASSERT_EQ(english.size(), 31u);
  // The days 11, 12 and 13 take "th" although 1, 2, 3 and 21, 22, 23 do not, so a rule that looks
  // at the last digit alone would fail here.
  for (const auto& [day, text] : std::vector<std::pair<int, std::string>>{
           {1, "1st"}, {2, "2nd"}, {3, "3rd"}, {4, "4th"}, {11, "11th"}, {12, "12th"}, {13, "13th"},
           {21, "21st"}, {22, "22nd"}, {23, "23rd"}, {30, "30th"}, {31, "31st"}})
    EXPECT_EQ(english[static_cast<size_t>(day - 1)], text);
  const std::vector<std::string> german = MonthDayItems("German");
  ASSERT_EQ(german.size(), 31u);
  EXPECT_EQ(german.front(), "1");
  EXPECT_EQ(german[21], "22");
  EXPECT_EQ(german.back(), "31");
}

TEST(TSettingsTextsTest, ListMatches) {
  const std::vector<std::string> schemes = {"Citrus", "Sunset", "Ocean"};
  // Scheme names match in any case and font names exactly. Both helpers return 0, the first item,
  // when nothing matches.
  EXPECT_EQ(SchemeIndex(schemes, "sUNSET"), 1);
  EXPECT_EQ(SchemeIndex(schemes, "Nowhere"), 0);
  const std::vector<std::string> fonts = {"default", "DejaVu Sans", "dejavu serif"};
  EXPECT_EQ(FontIndex(fonts, "dejavu serif"), 2);
  EXPECT_EQ(FontIndex(fonts, "DejaVu Serif"), 0) << "font names match exactly";
  EXPECT_EQ(NetSelectionIndex(1), 1);
  // Unlike the two lookups above, a value without an item gives -1 here, so nothing is selected.
  EXPECT_EQ(NetSelectionIndex(2), -1);
  EXPECT_EQ(EmailCaption(""), "Send email");
  // The three bytes are the arrow U+2192 in UTF-8; written as escapes, they do not depend on the
  // encoding of the source file.
  EXPECT_EQ(EmailCaption("me@example.org"), "Send email \xE2\x86\x92 me@example.org");
}

}  // namespace
