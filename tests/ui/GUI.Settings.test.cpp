/*
 * Tests the tariff grid of hours and the settings window, using real widgets on a real database
 * and driving many of them with mouse and key events. In the first half, cells are loaded from the
 * HOUR table, painted with the mouse and saved, and usage totals show the effect. The second half
 * opens the settings window on settings of the fixture's own and checks what its controls show,
 * when they are enabled, and what Apply, OK and Cancel store. The clocks are fixed, so the current
 * hour and the dates do not vary. Modal dialogs are answered by a TModalAnswer created before the
 * event that opens them.
 */
#include "GUI.Settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

#include "Core.AdapterList.h"
#include "Core.AutoReports.h"
#include "Core.DB.h"
#include "Core.NetSelection.h"
#include "Core.Settings.h"
#include "GUI.Histogram.h"
#include "GUI.NetSelection.h"
#include "HotKey.h"
#include "TestSupport.h"
#include "TestUi.h"

namespace {

// A TColor holds red in its lowest byte, so 0x0000C0 is red, 0x00C000 green and 0xC00000 blue.
// Three distinct colours let a single pixel tell the status of a cell.
constexpr TColor kPeak = 0x0000C0, kOffPeak = 0x00C000, kIgnored = 0xC00000;

// A tariff grid over a real usage database; now is Wednesday 11 March 2026, 14:30.
class THourDisplayTest : public TBrimletTest {
protected:
  TBrimletDB FDB{(TempPath() / "hours.db3").string()};
  TScopedClock FClock{EncodeDateTime(2026, 3, 11, 14, 30, 0)};
  THourDisplay FDisplay;

  // Status 0 is peak, 1 off-peak and 2 ignored. The size is set because some tests compare exact
  // pixel positions.
  THourDisplayTest() {
    FDisplay.SetStatusColor(0, kPeak);
    FDisplay.SetStatusColor(1, kOffPeak);
    FDisplay.SetStatusColor(2, kIgnored);
    FDisplay.resize(760, 210);
    FDisplay.show();
  }

  void Exec(const std::string& sql) {
    const TSQLiteLock lock(FDB);
    FDB.Exec(sql);
  }
  // The table counts week days from Sunday as 0, while the grid's rows begin with Monday: row 2 is
  // WEEK_DAY 3 and row 6 is WEEK_DAY 0.
  std::string StoredStatus(int weekDay, int hour) {
    const TSQLiteLock lock(FDB);
    FDB.GetTable("SELECT STATUS FROM HOUR WHERE WEEK_DAY = " + std::to_string(weekDay) +
                 " AND HOUR_DAY = " + std::to_string(hour));
    // Cell 0 of the result is the column heading, so the value is in cell 1. It is copied into a
    // string before FreeTable() releases the result.
    std::string status = FDB.GetTableCell(1);
    FDB.FreeTable();
    return status;
  }
  QPoint Centre(int row, int hour) const { return FDisplay.CellRect(row, hour).center(); }
  // Moves with the buttons given held, as the pointer does (QTest moves the cursor instead).
  void MoveTo(QPoint point, Qt::MouseButtons buttons) {
    // No button changes during a move, hence NoButton for the fourth argument; the buttons held
    // down travel in the fifth.
    QMouseEvent event(QEvent::MouseMove, point, FDisplay.mapToGlobal(point), Qt::NoButton, buttons, {});
    QApplication::sendEvent(&FDisplay, &event);
  }
  // The mask removes the alpha byte, so both helpers yield plain RRGGBB values that can be
  // compared. Rgb() also reverses the byte order of a TColor.
  QRgb Pixel(const QImage& image, QPoint point) const { return image.pixel(point) & 0xFFFFFF; }
  static QRgb Rgb(TColor color) { return qRgb(GetRValue(color), GetGValue(color), GetBValue(color)) & 0xFFFFFF; }
};

TEST_F(THourDisplayTest, LoadingShowsTheStoredHoursAndKeepsCellsWithoutARow) {
  Exec("UPDATE HOUR SET STATUS = 'I' WHERE WEEK_DAY = 0 AND HOUR_DAY = 23");  // Sunday 23:00
  Exec("DELETE FROM HOUR WHERE WEEK_DAY = 1 AND HOUR_DAY = 0");                // Monday 0:00
  FDisplay.LoadFromDB(FDB);
  const THourGrid& grid = FDisplay.Grid();
  EXPECT_EQ(grid.Cell(0, 0), 0) << "a cell without a row keeps its value ((0 x 24 + 0) mod 3)";
  EXPECT_EQ(grid.Cell(0, 1), 1);  // the default rows: 0-8 off-peak, 9-23 peak, every day
  EXPECT_EQ(grid.Cell(0, 8), 1);
  EXPECT_EQ(grid.Cell(0, 9), 0);
  EXPECT_EQ(grid.Cell(5, 23), 0);
  EXPECT_EQ(grid.Cell(6, 23), 2);
  EXPECT_EQ(grid.Cell(6, 22), 0);
  // Loading is not a change by the user. The grid has to come out unmodified, or the next save
  // would write it.
  EXPECT_FALSE(grid.Modified());
}

TEST_F(THourDisplayTest, CellsMarkedByMouseAreClassifiedByTheTotalsQueries) {
  Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('eth0', 0, 'Wired', 1)");
  Exec("INSERT INTO USER (NAME) VALUES ('someone')");
  // Wednesday: hour 3 off-peak, 10 to 14 peak; amounts show which hours counted.
  for (const char* row : {"3, 1", "10, 10", "11, 100", "12, 1000", "13, 10000", "14, 100000"})
    Exec(std::string("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) SELECT A.ID, U.ID, "
                     "'2026-03-11', ") + row + ", 0 FROM ADAPTER A, USER U");
  FDisplay.LoadFromDB(FDB);
  int changes = 0;
  FDisplay.OnChange = [&changes] { ++changes; };

  // A drag from 10:00 to 12:00 and back paints those hours off-peak.
  QTest::mousePress(&FDisplay, Qt::LeftButton, {}, Centre(2, 10));
  // The press decides the status: 10:00 steps from peak to off-peak, and the hours passed over
  // take that same status instead of stepping on their own. Going back over 11:00 therefore
  // changes nothing.
  for (int hour : {11, 12, 11}) MoveTo(Centre(2, hour), Qt::LeftButton);
  QTest::mouseRelease(&FDisplay, Qt::LeftButton, {}, Centre(2, 11));
  MoveTo(Centre(2, 14), Qt::NoButton);  // no longer painting
  // Two presses: 13:00 peak to off-peak to ignored; 3:00 off-peak to ignored to peak.
  for (int hour : {13, 13, 3, 3}) {
    QTest::mousePress(&FDisplay, Qt::LeftButton, {}, Centre(2, hour));
    QTest::mouseRelease(&FDisplay, Qt::LeftButton, {}, Centre(2, hour));
  }
  QTest::mousePress(&FDisplay, Qt::RightButton, {}, Centre(2, 14));  // only the left button marks
  QTest::mousePress(&FDisplay, Qt::LeftButton, {}, QPoint(2, 2));    // nor outside the cells
  QTest::mouseRelease(&FDisplay, Qt::LeftButton, {}, QPoint(2, 2));
  // The drag counts once, however many cells it paints, and the four presses after it once each: 1
  // + 4 = 5. The right button and the press outside the cells add nothing.
  EXPECT_EQ(changes, 5);
  ASSERT_TRUE(FDisplay.Modified());

  FDisplay.SaveToDB(FDB);
  const TDateTime day = EncodeDate(2026, 3, 11);
  // Each hour has its own power of ten, so a total shows which hours it took in: 100001 is 14:00
  // and 3:00, and 1110 is 10:00 to 12:00. Asking for the ignored status gives the sum of those
  // two, 101111, and not the 10000 stored for 13:00.
  EXPECT_EQ(FDB.GetUsageTotals(THourStatus::hsOnPeakHour, "", day, day, "").DataIn, 100001u);
  EXPECT_EQ(FDB.GetUsageTotals(THourStatus::hsOffPeakHour, "", day, day, "").DataIn, 1110u);
  EXPECT_EQ(FDB.GetUsageTotals(THourStatus::hsIgnoreHour, "", day, day, "").DataIn, 101111u) << "13:00 is unmetered";
  EXPECT_EQ(StoredStatus(4, 11), "P") << "another day stays as it was";
}

TEST_F(THourDisplayTest, SavingWritesOnlyAfterACellWasClicked) {
  FDisplay.LoadFromDB(FDB);
  Exec("UPDATE HOUR SET STATUS = 'I' WHERE WEEK_DAY = 3 AND HOUR_DAY = 14");  // changed meanwhile
  FDisplay.SetStatusColor(1, 0x123456);  // colours are settings: they mark nothing
  FDisplay.SaveToDB(FDB);
  EXPECT_EQ(StoredStatus(3, 14), "I");

  // Three presses bring a cell back to its status, yet the grid is modified and written whole.
  for (int i = 0; i < 3; ++i) {
    QTest::mousePress(&FDisplay, Qt::LeftButton, {}, Centre(0, 0));
    QTest::mouseRelease(&FDisplay, Qt::LeftButton, {}, Centre(0, 0));
  }
  // Off-peak, 1, steps to ignored, 2, then to peak, 0, and back to 1.
  EXPECT_EQ(FDisplay.Grid().Cell(0, 0), 1);
  FDisplay.SaveToDB(FDB);
  // The grid was loaded before the table was changed behind its back. Writing it whole puts the
  // old status back over the 'I', although this cell was not touched.
  EXPECT_EQ(StoredStatus(3, 14), "P");
}

TEST_F(THourDisplayTest, AFailedSaveStoresNoCellAndKeepsTheGrid) {
  FDisplay.LoadFromDB(FDB);
  FDisplay.Grid().Press({0, 12});  // Monday 12:00 to off-peak, written before Sunday's rows
  FDisplay.Grid().Release();
  // The trigger makes the save fail midway: Sunday's rows are refused after Monday's have been
  // updated. Only a transaction around the whole grid can then leave Monday 12:00 as it was.
  Exec("CREATE TRIGGER REFUSE BEFORE UPDATE ON HOUR WHEN NEW.WEEK_DAY = 0 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  FDisplay.SetCell(6, 0, 0);  // Sunday 0:00 to peak
  EXPECT_THROW(FDisplay.SaveToDB(FDB), ESQLiteException);
  EXPECT_FALSE(FDB.InTransaction());
  EXPECT_EQ(StoredStatus(1, 12), "P") << "the transaction was rolled back";
  // The mark lost in the database is still in the grid, so the user's changes are not gone after a
  // failure.
  EXPECT_EQ(FDisplay.Grid().Cell(0, 12), 1);
}

TEST_F(THourDisplayTest, HoverTextNamesTheDayTheHourAndItsClass) {
  FDisplay.LoadFromDB(FDB);
  MoveTo(Centre(2, 14), Qt::NoButton);
  EXPECT_EQ(FDisplay.HintText(), QStringLiteral("Wed 14:00 - 14:59\nPeak"));
  MoveTo(Centre(6, 3), Qt::NoButton);
  EXPECT_EQ(FDisplay.HintText(), QStringLiteral("Sun 3:00 - 3:59\nOff-peak"));
  MoveTo(QPoint(FDisplay.width() - 2, FDisplay.height() - 2), Qt::NoButton);  // the legend: no cell
  // Away from the cells the last text is kept; it is not cleared.
  EXPECT_EQ(FDisplay.HintText(), QStringLiteral("Sun 3:00 - 3:59\nOff-peak"));
}

TEST_F(THourDisplayTest, EveryCellIsFoundAtItsCentreAndNothingOutsideTheGrid) {
  // Shows that CellAt() undoes CellRect() for all 7 x 24 = 168 cells. The mouse tests aim at cell
  // centres and depend on it.
  for (int row = 0; row < THourGrid::kDays; ++row)
    for (int hour = 0; hour < THourGrid::kHours; ++hour)
      ASSERT_EQ(FDisplay.CellAt(Centre(row, hour)), (THourCell{row, hour})) << row << " " << hour;
  const QRect first = FDisplay.CellRect(0, 0), last = FDisplay.CellRect(6, 23);
  EXPECT_EQ(first.topLeft(), QPoint(40, 0));  // after the day names
  EXPECT_EQ(last.bottom(), FDisplay.rect().bottom());
  // One pixel left of the first cell and one pixel right of the last one there is no cell, not the
  // nearest one.
  EXPECT_EQ(FDisplay.CellAt(QPoint(39, 5)), std::nullopt);
  EXPECT_EQ(FDisplay.CellAt(QPoint(last.right() + 1, last.center().y())), std::nullopt);
  // Neighbours share their border pixel, which belongs to the earlier cell.
  const QRect next = FDisplay.CellRect(0, 5);
  EXPECT_LE(next.left(), FDisplay.CellRect(0, 4).right());
  EXPECT_EQ(FDisplay.CellAt(QPoint(next.left(), next.center().y())), (THourCell{0, 4}));
}

TEST_F(THourDisplayTest, PaintsEachCellInItsClassColourAndMarksTheCurrentHour) {
  FDisplay.LoadFromDB(FDB);
  FDisplay.SetCell(6, 23, 2);
  QImage image = FDisplay.grab().toImage();
  EXPECT_EQ(Pixel(image, Centre(0, 3)), Rgb(kOffPeak));
  EXPECT_EQ(Pixel(image, Centre(2, 13)), Rgb(kPeak));
  EXPECT_EQ(Pixel(image, Centre(6, 23)), Rgb(kIgnored));
  // The clock says Wednesday 14:30, which is row 2, hour 14.
  EXPECT_EQ(Pixel(image, Centre(2, 14)), qRgb(0, 0, 0) & 0xFFFFFF) << "the current hour's black square";
  const QRect cell = FDisplay.CellRect(2, 14);
  EXPECT_EQ(Pixel(image, cell.topLeft() + QPoint(3, 3)), Rgb(kPeak)) << "the square keeps 5 px from the border";
  // The legend must show the same colours as the cells. Its rectangles are read after grab(),
  // since painting is what lays them out.
  for (int status = 0; status < 3; ++status)
    EXPECT_EQ(Pixel(image, FDisplay.LegendRects()[status].center()), Rgb(FDisplay.StatusColor(status))) << status;

  // Only the clock changes here, so painting must ask for the time again instead of keeping the
  // hour of the first picture.
  FClock.Set(EncodeDateTime(2026, 3, 11, 15, 0, 0));  // the next hour moves the square
  image = FDisplay.grab().toImage();
  EXPECT_EQ(Pixel(image, Centre(2, 14)), Rgb(kPeak));
  EXPECT_EQ(Pixel(image, Centre(2, 15)), qRgb(0, 0, 0) & 0xFFFFFF);
}

TEST_F(THourDisplayTest, ADoubleClickOnASwatchPicksItsColourAndAClickDoesNothing) {
  (void)FDisplay.grab();  // lays out the legend
  const QPoint swatch = FDisplay.LegendRects()[1].center();
  QColor offered;
  TModalAnswer answer([&offered](QWidget* modal) {
    auto* dialog = qobject_cast<QColorDialog*>(modal);
    if (!dialog) return;
    offered = dialog->currentColor();
    dialog->setCurrentColor(QColor(0x10, 0x20, 0x30));
    dialog->accept();
  });
  QTest::mouseClick(&FDisplay, Qt::LeftButton, {}, swatch);
  // Gives a dialog opened through a posted event the chance to appear before the answers are
  // counted.
  QApplication::processEvents();
  EXPECT_EQ(answer.Answered(), 0);

  QTest::mouseDClick(&FDisplay, Qt::LeftButton, {}, swatch);
  EXPECT_EQ(answer.Answered(), 1);
  // The dialog starts from the swatch's present colour, the green of kOffPeak. The colour picked
  // in it comes back as a TColor with red in the lowest byte.
  EXPECT_EQ(offered, QColor(0, 0xC0, 0));
  EXPECT_EQ(FDisplay.StatusColor(1), RGB(0x10, 0x20, 0x30));
  EXPECT_EQ(Pixel(FDisplay.grab().toImage(), swatch), qRgb(0x10, 0x20, 0x30) & 0xFFFFFF);
  EXPECT_FALSE(FDisplay.Modified());
}

// The settings window over a real database with an active local adapter and the inactive
// applications adapter, on settings of its own.
class TSettingsWindowTest : public TBrimletTest {
protected:
  // The rows are written and the device factory emptied before the registry is loaded, as Load()
  // already finds the local adapter active. The settings are read last, from the same database.
  TSettingsWindowTest() {
    FreeDB();
    SetDeviceFactory({});
    TBrimletDB& db = DB();
    {
      const TSQLiteLock lock(db);
      db.Exec("DELETE FROM ADAPTER");
      db.Exec(std::string("INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE, GRAPH_LEFT, GRAPH_TOP) VALUES "
                          "(1, 'eth-test', 0, 'Local', 1, 10, 20), (2, '") +
              kApplicationsAdapterName + "', 3, 'Applications', 0, NULL, NULL)");
    }
    GetAdapterList().Load();
    FSettings.Load(db, TSystemTraits{});
  }
  // The window works on the settings, the database and the reports, so it goes first, along with
  // any deletion still posted. If it has already freed itself, FWindow is null and the delete does
  // nothing.
  ~TSettingsWindowTest() override {
    delete FWindow;
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    GetAdapterList().Clear();
    GetAutoReports().Items.clear();
    FreeDB();
  }

  // The fixture owns the window through FWindow. A second call overwrites that pointer, so a test
  // has to delete the first window before it opens another. FApplied counts how often the window
  // reports that settings were applied.
  TfmSettings& Open(TSettingsPlatform platform = {}) {
    TSettingsWindowSources sources;
    sources.Platform = platform;
    sources.OnApply = [this] { ++FApplied; };
    FWindow = new TfmSettings(DB(), FSettings, FClock, std::move(sources));
    return *FWindow;
  }
  // Reads a new record from the database, so a test can tell what was stored from what merely
  // changed in FSettings.
  [[nodiscard]] static TSettings Stored() {
    TSettings stored;
    stored.Load(DB(), TSystemTraits{});
    return stored;
  }

  TScopedClock FClock{EncodeDateTime(2026, 12, 16, 10, 0, 0)};
  TSettings FSettings;
  QPointer<TfmSettings> FWindow;
  int FApplied = 0;
};

TEST_F(TSettingsWindowTest, ValuesOutsideTheListsSelectNothingAndStayWhileAnUnknownFontBecomesDefault) {
  FSettings.TrayClick = 10;
  FSettings.VolumeUnit = 9;
  FSettings.NotifyHours = 2;
  FSettings.FontName = "No Such Font Family";
  FSettings.ColorScheme = "sunset";
  TfmSettings& window = Open();
  EXPECT_EQ(window.cmbTrayClick->currentText(), QStringLiteral("Applications"));
  // Nothing may be selected here. If the list fell back to its first item, Apply would write that
  // item over the stored 9.
  EXPECT_EQ(window.cmbVolumeUnit->currentIndex(), -1);
  EXPECT_EQ(window.cmbNotifyTraffic->currentText(), QStringLiteral("All traffic"));
  EXPECT_EQ(window.cmbFontName->currentText(), QStringLiteral("default"));
  EXPECT_EQ(window.cmbColorScheme->currentText(), QStringLiteral("Sunset"));
  EXPECT_EQ(window.cmbMonthStarts->itemText(1), QStringLiteral("2nd"));

  window.cmbTrayClick->setCurrentIndex(6);  // "Usage Report"
  window.cmbNotifyTraffic->setCurrentIndex(1);  // "Peak"
  window.btApply->click();
  const TSettings stored = Stored();
  EXPECT_EQ(stored.TrayClick, 5);
  EXPECT_EQ(stored.VolumeUnit, 9);
  EXPECT_EQ(stored.NotifyHours, 0);
  // Fonts and schemes are stored as the text of the selected item. The unknown font thus turns
  // into "default" for good, and "sunset" takes on the list's spelling.
  EXPECT_EQ(stored.FontName, "default");
  EXPECT_EQ(stored.ColorScheme, "Sunset");
}

TEST_F(TSettingsWindowTest, BitsPerSecondRenamesTheSpeedItemsAndKeepsTheChoice) {
  FSettings.DisplayUnit = 0;
  FSettings.DisplayFormat = 2;
  TfmSettings& window = Open();
  window.show();
  const auto items = [&window] {
    QStringList texts;
    for (int i = 0; i < window.cmbDisplayFormat->count(); ++i) texts << window.cmbDisplayFormat->itemText(i);
    return texts;
  };
  EXPECT_EQ(items(), (QStringList{QStringLiteral("Automatic"), QStringLiteral("KB/s"), QStringLiteral("MB/s"), QStringLiteral("GB/s")}));
  const auto bits = window.rgDisplayUnit->findChildren<QRadioButton*>().at(1);
  QTest::mouseClick(bits, Qt::LeftButton);
  EXPECT_EQ(items(), (QStringList{QStringLiteral("Automatic"), QStringLiteral("kbit/s"), QStringLiteral("Mbit/s"), QStringLiteral("Gbit/s")}));
  // Item 2 was "MB/s" and now reads "Mbit/s": changing the texts must not reset the selection.
  EXPECT_EQ(window.cmbDisplayFormat->currentIndex(), 2);
  EXPECT_EQ(window.Preview().Options().DisplayUnit, 1) << "the preview follows";
  EXPECT_EQ(FSettings.DisplayUnit, 0) << "nothing stored before OK or Apply";
}

TEST_F(TSettingsWindowTest, CancelStoresNothingApplyKeepsTheWindowAndOkClosesIt) {
  // FSettings is compared with this copy as a whole after Cancel, so a change to a field the test
  // does not name is noticed too.
  const TSettings before = FSettings;
  {
    TfmSettings& window = Open();
    window.show();
    window.cbAlwaysOnTop->setChecked(!before.AlwaysOnTop);
    window.btResetGraph->click();  // acts at once; Cancel does not undo it
    window.fmModalControls->btCancel->click();
    EXPECT_FALSE(window.isVisible());
  }
  EXPECT_EQ(FSettings, before);
  EXPECT_EQ(Stored().AlwaysOnTop, before.AlwaysOnTop);
  EXPECT_EQ(QueryInt64("SELECT COUNT(*) FROM ADAPTER WHERE GRAPH_LEFT IS NOT NULL OR GRAPH_TOP IS NOT NULL"), 0);
  EXPECT_EQ(FApplied, 0);
  delete FWindow;

  TfmSettings& window = Open();
  window.setAttribute(Qt::WA_DeleteOnClose);  // as the main form shows it
  window.show();
  window.cbAlwaysOnTop->setChecked(!before.AlwaysOnTop);
  window.btApply->click();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(FApplied, 1);
  EXPECT_EQ(FSettings.AlwaysOnTop, !before.AlwaysOnTop);
  EXPECT_EQ(Stored().AlwaysOnTop, !before.AlwaysOnTop);

  window.cbAutoCheck->setChecked(!before.EnableUpdateAutoCheck);
  window.fmModalControls->btOK->click();
  // OK applies in the same way as Apply and then closes the window, so the counter moves from 1 to
  // 2.
  EXPECT_EQ(FApplied, 2);
  EXPECT_EQ(Stored().EnableUpdateAutoCheck, !before.EnableUpdateAutoCheck);
  // The deletion has only been posted by closing and is carried out here. After this line the
  // reference window must not be used; FWindow is null and can still be asked.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(FWindow.isNull()) << "the window frees itself";
}

TEST_F(TSettingsWindowTest, NotificationControlsFollowTheSwitchTheActionsAndTheAdministrator) {
  struct TRow {
    const char* Name;
    bool Admin, Enabled;
    uint8_t Actions;
    bool Run, File, Email, Shutdown;  // enabled: "Run", its file, "E-mail Settings", the shutdown kind
  };
  const TRow rows[] = {
      // name                    admin  on     actions      run    file   email  shutdown
      {"off, every action ticked", false, false, 0x1F, false, false, false, false},
      {"on, nothing ticked", false, true, 0x00, true, false, false, false},
      {"on, all ticked", false, true, 0x1F, true, true, true, true},
      {"administrator", true, true, 0x1F, false, false, true, true},
  };
  // The rows spell out the rule. "Run" needs the switch on and a user who is no administrator, and
  // its file needs the tick as well. The e-mail button and the shutdown kind need the switch and
  // their ticks, for an administrator too.
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    FSettings.NotificationEnabled = row.Enabled;
    FSettings.NotifyActions = row.Actions;
    TfmSettings& window = Open({.UserIsAdmin = row.Admin});
    EXPECT_EQ(window.cbNotifyExecFile->isEnabled(), row.Run);
    EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("feNotifyExecFile"))->isEnabled(), row.File);
    EXPECT_EQ(window.btNotifyEmail->isEnabled(), row.Email);
    EXPECT_EQ(window.cmbNotifyShutdown->isEnabled(), row.Shutdown);
    // The children are walked rather than named, so a control added to either group later falls
    // under the same rule. Labels are exempt, and the check applies only while the switch is off.
    for (QGroupBox* group : {window.gbNotifyCondition, window.gbNotifyActions})
      for (QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!qobject_cast<QLabel*>(child) && !row.Enabled) {
          EXPECT_FALSE(child->isEnabled()) << child->objectName().toStdString();
        }
    EXPECT_EQ(window.cmbNotifyCondition->isEnabled(), row.Enabled);
    // Each row changes settings that a window shows when it is opened, so the next row needs a new
    // one.
    delete FWindow;
  }
  // Ticking the switch enables them at once.
  FSettings.NotificationEnabled = false;
  TfmSettings& window = Open();
  window.cbEnableNotifications->setChecked(true);
  EXPECT_TRUE(window.cmbNotifyCondition->isEnabled());
  EXPECT_TRUE(window.cbNotifyExecFile->isEnabled());
}

TEST_F(TSettingsWindowTest, PlatformRulesEnableTheModeDarkModeAndHotKeys) {
  // The platform's abilities are passed in, so the result does not depend on the machine that runs
  // the test. The application mode follows the process collector, and dark mode its own flag.
  TfmSettings& window = Open({.ProcessCollectorAvailable = false, .DarkModeSupported = true, .HotKeysSupported = false});
  EXPECT_FALSE(window.rbModeProcess->isEnabled());
  EXPECT_TRUE(window.cbDarkMode->isEnabled());
  EXPECT_FALSE(window.cbTransparent->isEnabled());
  EXPECT_FALSE(window.lbGraphHotkey->isEnabled());
  EXPECT_FALSE(window.GraphHotKeyEditor().isEnabled());
  // The monitored list holds the active adapters but the applications one, and follows the mode.
  ASSERT_EQ(window.lbMonIfs->count(), 1);
  EXPECT_TRUE(window.rbModeAdapter->isChecked());
  EXPECT_TRUE(window.Action("acManageAdapters")->isEnabled());
  window.rbModeProcess->setChecked(true);
  // The list and its action go off as soon as the mode is chosen, without waiting for Apply.
  EXPECT_FALSE(window.lbMonIfs->isEnabled());
  EXPECT_FALSE(window.Action("acManageAdapters")->isEnabled());
}

TEST_F(TSettingsWindowTest, TheHiddenSettingsOpenFromTheButtonStripAndTheShortcut) {
  TfmSettings& window = Open();
  window.show();
  QStringList opened;
  const TModalAnswer answer([&](QWidget* modal) {
    opened << QString::fromLatin1(modal->metaObject()->className());
    modal->close();
  });
  QTest::mouseDClick(window.fmModalControls, Qt::LeftButton, {}, QPoint(5, 5));
  // Qt matches a shortcut against the active window, so without this call the key press might not
  // reach the action.
  QApplication::setActiveWindow(&window);
  QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(opened, (QStringList{QStringLiteral("TfmHiddenSettings"), QStringLiteral("TfmHiddenSettings")}));
}

TEST_F(TSettingsWindowTest, StartingWithTheSessionActsAtOnceAndAFailureShowsTheRealState) {
  TfmSettings& window = Open();
  window.show();
  const std::filesystem::path entry = ConfigHome() / "autostart" / "Brimlet.desktop";
  // The click lands near the left edge, at half the height, on the box itself: a check box can be
  // wider than its box and text, and Qt ignores clicks in the empty part.
  QTest::mouseClick(window.cbAutoStart, Qt::LeftButton, {}, QPoint(4, window.cbAutoStart->height() / 2));
  EXPECT_TRUE(window.cbAutoStart->isChecked());
  EXPECT_TRUE(std::filesystem::exists(entry));

  // Removing a file takes write access to its folder and not to the file, so the folder is what
  // gets blocked to make switching off fail.
  const TReadOnlyPath readOnly(ConfigHome() / "autostart");
  QString shown;
  const TModalAnswer answer([&](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) shown = box->text();
    modal->close();
  });
  QTest::mouseClick(window.cbAutoStart, Qt::LeftButton, {}, QPoint(4, window.cbAutoStart->height() / 2));
  EXPECT_TRUE(shown.contains(QStringLiteral("Brimlet.desktop"))) << shown.toStdString();
  // The click had already cleared the box by itself, so after the failure the window has to set it
  // again from the entry that still exists.
  EXPECT_TRUE(window.cbAutoStart->isChecked()) << "the entry is still there";
  EXPECT_TRUE(std::filesystem::exists(entry));
}

TEST_F(TSettingsWindowTest, TheNetworksDialogStoresItsChoiceOnlyOnOk) {
  TNetSelectionDict dict;
  dict.Add({"Home", THWAddr{0x02, 0, 0, 0, 0, 0x01}, false, EncodeDate(2026, 12, 1)});
  TNetConfigMonitor monitor;  // never started: no gateways
  FSettings.NetSelection = 1;
  // Open() passes on a platform and nothing else, so this window is built by hand with the
  // dictionary and the monitor among its sources.
  TSettingsWindowSources sources;
  sources.NetSelection = &dict;
  sources.NetConfigMonitor = [&monitor]() -> TNetConfigMonitor& { return monitor; };
  FWindow = new TfmSettings(DB(), FSettings, FClock, std::move(sources));
  bool accept = false;
  int shownSelection = -1;
  const TModalAnswer answer([&](QWidget* modal) {
    auto* dialog = qobject_cast<TfmNetSelection*>(modal);
    if (!dialog) return modal->hide();
    shownSelection = dialog->NetSelection();
    // The dialog is set to 0 in both runs, so accept alone decides whether that choice counts.
    dialog->SetNetSelection(0);
    accept ? dialog->accept() : dialog->reject();
  });
  FWindow->btManageNetworks->click();
  EXPECT_EQ(shownSelection, 1);
  EXPECT_EQ(FSettings.NetSelection, 1);
  EXPECT_EQ(QueryInt64("SELECT COUNT(*) FROM GATEWAY"), 0);

  // The handler captured this flag by reference, so the same answer now accepts the dialog.
  accept = true;
  FWindow->btManageNetworks->click();
  EXPECT_EQ(answer.Answered(), 2);
  // OK in the dialog takes effect at once, with no Apply in the settings window: the selection
  // changes and the network from the dictionary reaches the table.
  EXPECT_EQ(FSettings.NetSelection, 0);
  EXPECT_EQ(QueryInt64("SELECT COUNT(*) FROM GATEWAY WHERE NAME = 'Home'"), 1);
}

}  // namespace
