/*
 * Drives the usage report window and its reset dialog the way a user would, by choosing pages,
 * filters, rows and menu actions, and compares what they show with sums worked out from the
 * fixture's rows. The fixture fills the database before a window is built, with the date held at 5
 * March 2024. Tests that need application or peer figures change the settings and add those rows
 * before they create the window. Results are read back through the tree model, the chart points,
 * exported files or the database itself.
 */
#include "GUI.UsageReport.h"

#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.Settings.h"
#include "GUI.CommonTree.h"
#include "GUI.CommonTreeModel.h"
#include "GUI.ProcessActions.h"
#include "GUI.ProcessProperties.h"
#include "GUI.ProcessUsageFrame.h"
#include "GUI.ResetInit.h"
#include "GUI.UsageChart.h"
#include "GUI.UsageFrame.h"
#include "GUI.Utils.h"
#include "TestDesktop.h"
#include "TestUi.h"
#include "UsageFixture.support.h"

namespace {

// A month of usage on two adapters and two users, with the settings' defaults.
class TUsageReportTest : public TUsageFixture {
protected:
  // Alice gets 1000 times the day number on ten days of February and 5000 on 5 March; O'Brien gets
  // 300 on the same February days. Received is therefore 145,000 + 5,000 + 3,000 = 153,000, and
  // AddRow books ten times as much sent. The changes to Settings come after Load, which would
  // otherwise overwrite them.
  TUsageReportTest() {
    Settings().Load(DB(), ScreenSystemTraits());
    Settings().WeekStartsOn = 1;
    Settings().MonthStartsOn = 1;
    for (int day = 1; day <= 29; day += 3) {
      const std::string date = DateToDbText(EncodeDate(2024, 2, day));
      AddRow(date, 9, "eth0", "alice", 1000u * static_cast<uint64_t>(day));
      AddRow(date, 21, "wlan0", "O'Brien", 300);
    }
    AddRow("2024-03-05", 13, "eth0", "alice", 5000);
    FAdapters.Load();
  }
  ~TUsageReportTest() override { FAdapters.Clear(); }

  // Takes the top level in the order shown, so the Total row is expected at the back. Callers
  // fetch the rows again after a sort, a filter or a reset instead of keeping the pointers.
  static std::vector<const TfmUsageFrame::TTreeUsageItem*> TopRows(const TfmUsageFrame& frame) {
    std::vector<const TfmUsageFrame::TTreeUsageItem*> rows;
    for (const auto& node : frame.List().TreeModel()->Root().Shown) rows.push_back(TfmUsageFrame::ItemOf(*node));
    return rows;
  }

  TAdapterList FAdapters;
};

TEST_F(TUsageReportTest, GeneralPageShowsTodayAndSinceWithTheirCaptions) {
  TfmUsageReport window(DB(), Settings(), FAdapters, Clock());
  window.resize(700, 480);
  window.show();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Usage Report for All Users Combined"));
  const QStringList left = window.PaneTexts(true);
  EXPECT_EQ(left[0], QStringLiteral("Today \u25BC"));
  EXPECT_TRUE(left[3].startsWith(QStringLiteral("\u25BC"))) << left[3].toStdString();
  // The fifth text is the total of both directions: 5,000 received and 50,000 sent today.
  EXPECT_EQ(left[4].toStdString(), Formatter().FormatVolume("", 5000 + 50000, 0));
  const QStringList right = window.PaneTexts(false);
  EXPECT_EQ(right[0], QStringLiteral("Since \u25BC"));
  // The date under Since is the first day that has usage.
  EXPECT_EQ(right[1].toStdString(), FormatShortDate(EncodeDate(2024, 2, 1)));
  // The general page has no list to export and no chart to show.
  EXPECT_FALSE(window.acExport->isEnabled());
  EXPECT_FALSE(window.acShowChart->isEnabled());

  const std::filesystem::path folder = std::filesystem::path(BRIMLET_BINARY_DIR) / "test-artefacts";
  std::filesystem::create_directories(folder);
  const QImage image = window.grab().toImage();
  // The picture is only written to the build folder; its content is not compared with anything.
  EXPECT_TRUE(image.save(QString::fromStdString((folder / "usage-report-general.png").string())));

  window.SelectAdapter("eth0");
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Usage Report for All Users Combined [Wired]"));
  window.SelectUser("O'Brien");
  // O'Brien used only wlan0, so with eth0 still selected his total is zero. The two filters add
  // up, and choosing a user does not drop the adapter.
  EXPECT_EQ(window.PaneTexts(false)[4].toStdString(), Formatter().FormatVolume("", 0, 0));
  window.close();
}

// The same usage is grouped by day, week, month and year, so the sum must not change with the
// page. The Total row is left out of the sum and of the chart, and it has to stay last whichever
// column is sorted in whichever direction.
TEST_F(TUsageReportTest, PeriodPagesListTheirRowsWithTheTotalLastUnderEverySort) {
  TfmUsageReport window(DB(), Settings(), FAdapters, Clock());
  for (const auto page : {TfmUsageReport::tsPerDay, TfmUsageReport::tsPerWeek, TfmUsageReport::tsPerMonth,
                          TfmUsageReport::tsPerYear}) {
    SCOPED_TRACE(page);
    window.SetPage(page);
    TfmUsageFrame& frame = *window.Frame(page);
    std::vector<const TfmUsageFrame::TTreeUsageItem*> rows = TopRows(frame);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_TRUE(rows.back()->IsSummary);
    uint64_t in = 0;
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
      in += rows[i]->Item.DataIn;
      if (i > 0) {
        EXPECT_GT(rows[i - 1]->Item.Start, rows[i]->Item.Start);  // newest first
      }
    }
    EXPECT_EQ(rows.back()->Item.DataIn, in);
    // 5,000 + 145,000 + 3,000 = 153,000, the fixture's whole received amount.
    EXPECT_EQ(in, 5000u + 1000u * (1 + 4 + 7 + 10 + 13 + 16 + 19 + 22 + 25 + 28) + 10 * 300u);
    EXPECT_EQ(frame.Chart().Points().size(), rows.size() - 1);
    for (const int column : {0, 1, 3})
      for (const auto order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        frame.List().sortByColumn(column, order);
        EXPECT_TRUE(TopRows(frame).back()->IsSummary) << column << " " << order;
      }
  }
  window.SetPage(TfmUsageReport::tsPerDay);
  EXPECT_EQ(TopRows(*window.Frame(TfmUsageReport::tsPerDay)).size(), 12u);  // 11 days and the Total
  // Filters act on the page that is already open, and a page without matching rows still keeps its
  // Total.
  window.SelectHours(THourStatus::hsOffPeakHour);  // 0-8: none of the rows
  EXPECT_EQ(TopRows(*window.Frame(TfmUsageReport::tsPerDay)).size(), 1u);
  window.SelectHours(THourStatus::hsOnPeakHour);
  EXPECT_EQ(TopRows(*window.Frame(TfmUsageReport::tsPerDay)).size(), 12u);
}

// Children are read when a row is expanded. The test opens a month into days and a day into hours,
// then adds a row to see that opening the month again runs a new query instead of showing the old
// children.
TEST_F(TUsageReportTest, RowsOpenIntoDaysAndHoursAndReadTheDatabaseAgain) {
  TfmUsageReport window(DB(), Settings(), FAdapters, Clock());
  window.SetPage(TfmUsageReport::tsPerMonth);
  TfmUsageFrame& frame = *window.Frame(TfmUsageReport::tsPerMonth);
  TCommonTree& list = frame.List();
  TCommonTreeModel& model = *list.TreeModel();
  // March comes first because the newest month is on top, so February is row 1 and the Total is
  // row 2.
  const QModelIndex february = model.index(1, 0);
  ASSERT_EQ(model.data(february, Qt::DisplayRole).toString(), QStringLiteral("Feb 2024"));
  EXPECT_TRUE(model.hasChildren(february));
  EXPECT_FALSE(model.hasChildren(model.index(2, 0)));  // the Total row
  list.expand(february);
  ASSERT_EQ(model.rowCount(february), 10);
  EXPECT_EQ(model.data(model.index(0, 0, february), Qt::DisplayRole).toString(), QString::fromStdString(FormatShortDate(EncodeDate(2024, 2, 28))));
  const QModelIndex day = model.index(0, 0, february);
  list.expand(day);
  // 28 February has alice's usage at 9 and O'Brien's at 21, and the later hour is listed first.
  ASSERT_EQ(model.rowCount(day), 2);
  EXPECT_EQ(model.data(model.index(0, 0, day), Qt::DisplayRole).toString(), QStringLiteral("21:00 - 21:59"));

  AddRow("2024-02-29", 4, "eth0", "alice", 77);
  // Collapsing drops the children, so the next expand finds the new 29 February and counts 10 + 1
  // days. The index of the month itself stays usable throughout.
  list.collapse(february);
  EXPECT_EQ(model.rowCount(february), 0);
  list.expand(february);
  EXPECT_EQ(model.rowCount(february), 11);
}

TEST_F(TUsageReportTest, EveryPageExportsItsRowsAsPlainByteCounts) {
  // Both settings are made before the window is constructed, as the process and computer pages are
  // used below.
  Settings().TrackMode = 1;
  Settings().EnablePeerSync = true;
  AddProcessRow("2024-03-05", 10, "alice", "/usr/bin/fetch", "Fetcher", false, 4242, 17);
  Exec("INSERT INTO PEER (ID, NAME) VALUES (1, 'DESKTOP1'), (2, 'My PC')");
  Exec("INSERT INTO PEER_USAGE (PEER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (1, '2024-03-05', 9, 10, 20), "
       "(2, '2024-03-05', 9, 30, 40)");
  TfmUsageReport window(DB(), Settings(), FAdapters, Clock());
  window.SetCustomRange(EncodeDate(2024, 2, 1), EncodeDate(2024, 2, 10));
  // The custom range covers 1, 4, 7 and 10 February: 22,000 + 4 * 300 = 23,200. The computer page
  // adds the peers to today's own usage, 5,000 + 10 + 30 = 5,040. The application's 4,242 must
  // show on the process page alone.
  const std::pair<TfmUsageReport::TPage, const char*> pages[] = {
      {TfmUsageReport::tsPerDay, "153000"},    {TfmUsageReport::tsPerWeek, "153000"},
      {TfmUsageReport::tsPerMonth, "153000"},  {TfmUsageReport::tsPerYear, "153000"},
      {TfmUsageReport::tsCustom, "23200"},     {TfmUsageReport::tsProcess, "4242"},
      {TfmUsageReport::tsComputer, "5040"}};
  for (const auto& [page, total] : pages) {
    SCOPED_TRACE(page);
    window.SetPage(page);
    EXPECT_TRUE(window.acExport->isEnabled());
    const std::filesystem::path file = TempPath() / ("page" + std::to_string(page) + ".csv");
    window.Frame(page)->List().ExportToFile(file);
    const std::string text = ReadFileText(file);
    // The leading line break ties the match to the start of a line. Below, the commas on both
    // sides force a whole field to match: without the closing one, 153000 would also be found
    // inside the sent amount 1530000.
    const size_t at = text.find("\nTotal,");
    ASSERT_NE(at, std::string::npos) << text;
    // Received is the second or the third column, by the display order.
    EXPECT_NE(text.substr(at, text.find('\n', at + 1) - at).find(std::string(",") + total + ","), std::string::npos)
        << text;
  }
  const std::vector<TUsageChartPoint>& points = window.Frame(TfmUsageReport::tsComputer)->Chart().Points();
  // This computer comes first, then the two peers. Long names are shortened for the chart,
  // DESKTOP1 to DESKT, while the five characters of My PC fit.
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[1].Name, "DESKT");
  EXPECT_EQ(points[2].Name, "My PC");
}

TEST_F(TUsageReportTest, ExcludingAnApplicationIsStoredAndLowersTheTotal) {
  Settings().TrackMode = 1;
  AddProcessRow("2024-03-05", 10, "alice", "/usr/bin/a", "Alpha", false, 100, 1);
  AddProcessRow("2024-03-05", 11, "alice", "/usr/bin/b", "Beta", false, 50, 2);
  TfmUsageReport window(DB(), Settings(), FAdapters, Clock());
  window.SetPage(TfmUsageReport::tsProcess);
  auto& frame = static_cast<TfmProcessUsageFrame&>(*window.Frame(TfmUsageReport::tsProcess));
  TCommonTree& list = frame.List();
  // SetExcluded takes no row and works on the selection, so the row is made current and selected
  // first. Row 0 is Alpha, which has the larger usage.
  list.setCurrentIndex(list.TreeModel()->index(0, 0));
  list.selectionModel()->select(list.TreeModel()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  frame.SetExcluded(true);
  EXPECT_EQ(TopRows(frame).back()->Item.DataIn, 50u);
  // The database is asked as well, since a page that merely hid the amount would show the same
  // Total.
  EXPECT_EQ(DB().GetUsageTotals(THourStatus::hsIgnoreHour, "", EncodeDate(2024, 3, 5), EncodeDate(2024, 3, 5), "apps").DataIn,
            50u);
  uint32_t color = 0;
  // The excluded application stays in the list and is marked by a row colour of its own.
  EXPECT_TRUE(frame.GetRowColor(*TopRows(frame)[0]->Data, color));
}

// Follows one application row from its icon to its menu actions, with a test desktop standing by
// for the icon theme, the file manager and the session bus. The second row has usage but no
// program file, and the third is the Total, so the three rows differ in what can be looked up.
TEST_F(TUsageReportTest, AnApplicationRowShowsItsIconAndLooksUpItsProgram) {
  TTestDesktop desktop(TempPath() / "desktop");
  desktop.AddThemeIcon("brimtool", Qt::red);
  ASSERT_TRUE(desktop.StartFileManager());
  // Qt keeps one session bus connection for the process, so an earlier user of it would leave this
  // test talking to another bus.
  ASSERT_TRUE(desktop.IsSessionBus()) << "something opened the session bus before this test";
  Settings().TrackMode = 1;
  // With no search address the web action must be disabled on all three rows; it is set further
  // down.
  Settings().SearchWebURL.clear();
  const std::string program = (TempPath() / "my apps" / "brimtool").string();
  AddProcessRow("2024-03-05", 10, "alice", program, "Brim Tool", false, 100, 1);
  AddProcessRow("2024-03-05", 11, "alice", "System", "System", false, 50, 2);  // no program file
  TfmUsageReport window(DB(), Settings(), FAdapters, Clock());
  window.SetPage(TfmUsageReport::tsProcess);
  auto& frame = static_cast<TfmProcessUsageFrame&>(*window.Frame(TfmUsageReport::tsProcess));
  TCommonTree& list = frame.List();
  const TCommonTreeModel& model = *list.TreeModel();
  ASSERT_EQ(model.rowCount(), 3);
  ASSERT_EQ(model.index(0, 0).data().toString(), QStringLiteral("Brim Tool"));
  const QImage icon = model.index(0, 0).data(Qt::DecorationRole).value<QPixmap>().toImage();
  ASSERT_FALSE(icon.isNull());
  // The theme icon has the same name as the program file, and its plain red makes the middle pixel
  // enough to recognise it.
  EXPECT_EQ(icon.pixelColor(icon.width() / 2, icon.height() / 2).rgb(), QColor(Qt::red).rgb());
  EXPECT_FALSE(model.index(2, 0).data(Qt::DecorationRole).isValid());  // the Total row

  QMenu& menu = *list.PopupMenu();
  QStringList names;
  for (const QAction* action : menu.actions().mid(0, 4)) names << action->objectName();
  EXPECT_EQ(names, (QStringList{QStringLiteral("acProperties"), QStringLiteral("acOpenLocation"),
                                QStringLiteral("acSearchWeb"), QStringLiteral("acExcluded")}));
  const TProcessActions& lookup = frame.Lookup();
  // The actions are enabled or disabled when the menu is about to show, so the signal is sent by
  // hand after each selection; no menu has to open.
  const auto select = [&](int row) {
    list.selectionModel()->select(model.index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    emit menu.aboutToShow();
  };
  struct TCase {
    int Row;
    bool Properties, Location;
  };
  for (const TCase& c : {TCase{0, true, true}, TCase{1, true, false}, TCase{2, false, false}}) {
    select(c.Row);
    EXPECT_EQ(lookup.acProperties->isEnabled(), c.Properties) << c.Row;
    EXPECT_EQ(lookup.acOpenLocation->isEnabled(), c.Location) << c.Row;
    EXPECT_FALSE(lookup.acSearchWeb->isEnabled()) << c.Row;  // no search site
  }

  // The loop above ended on the Total row, for which the actions are disabled, so the program's
  // row is selected again.
  select(0);
  lookup.acProperties->trigger();
  auto* properties = window.findChild<TfmProcessProperties*>();
  ASSERT_NE(properties, nullptr);
  EXPECT_EQ(properties->List().RowsToText(false),
            (QStringList{QString::fromStdString("Application\t" + program), QStringLiteral("Description\tBrim Tool")}));
  lookup.acOpenLocation->trigger();
  // The folder name contains a space, so equal paths also show that it survives the request to the
  // file manager.
  EXPECT_EQ(desktop.WaitShown(), program);

  Settings().SearchWebURL = "https://search.test";
  // The address is read again when the menu is about to show, which is why the window does not
  // have to be rebuilt.
  emit menu.aboutToShow();
  ASSERT_TRUE(lookup.acSearchWeb->isEnabled());
  // The sink catches https addresses from here on, so it must exist before the trigger or a real
  // browser could open.
  TUrlSink sink(QStringLiteral("https"));
  lookup.acSearchWeb->trigger();
  EXPECT_EQ(sink.Opened, QList<QUrl>{QUrl(QStringLiteral("https://search.test/search?q=Brim%20Tool"))});
}

TEST_F(TUsageReportTest, ResetDialogAsksForTheTargetAndRefusesAmountsThatDoNotFit) {
  TfmResetInit dialog("All Users Combined", true);
  EXPECT_EQ(dialog.lbWarning->text(),
            QStringLiteral("Are you sure you want to reset all statistics for 'All Users Combined'?"));
  EXPECT_TRUE(dialog.lbWarning->font().bold());
  dialog.leBytesIn->setText(QStringLiteral("2"));
  dialog.cmbBytesUnitIn->setCurrentIndex(2);
  // Index 2 is the gigabyte: 2 * 1024 * 1024 * 1024 = 2,147,483,648.
  EXPECT_EQ(dialog.GetBytesIn(), 2147483648u);
  // A quote in the name is doubled inside the quoted text, and false as the second argument locks
  // the amount fields.
  TfmResetInit quoted("O'Brien", false);
  EXPECT_TRUE(quoted.lbWarning->text().contains(QStringLiteral("'O''Brien'")));
  EXPECT_FALSE(quoted.leBytesIn->isEnabled());
  EXPECT_FALSE(quoted.cmbBytesUnitOut->isEnabled());

  // Pressing OK with a negative amount opens a modal error box, so its answer is prepared first.
  // The dialog must not be accepted afterwards: its result stays 0.
  TModalAnswer answer([](QWidget* modal) { modal->close(); });  // the error box
  dialog.leBytesOut->setText(QStringLiteral("-5"));
  dialog.fmModalControls->btOK->click();
  EXPECT_EQ(answer.Answered(), 1);
  EXPECT_EQ(dialog.result(), 0);
}

TEST_F(TUsageReportTest, ResetOfOneUserRefreshesThePages) {
  TfmUsageReport window(DB(), Settings(), FAdapters, Clock());
  window.SelectUser("O'Brien");
  window.SetPage(TfmUsageReport::tsPerMonth);
  window.ResetTo(0, 0);
  // Only the Total row is left, because the reset applied to the selected user and the open page
  // was filled again without being chosen anew.
  EXPECT_EQ(TopRows(*window.Frame(TfmUsageReport::tsPerMonth)).size(), 1u);
  window.SelectUser("");
  // Without O'Brien's 3,000, received is 150,000 and sent is ten times that, 1,500,000; alice's
  // usage is untouched.
  EXPECT_EQ(TopRows(*window.Frame(TfmUsageReport::tsPerMonth)).back()->Item.DataOut,
            10u * (5000u + 1000u * (1 + 4 + 7 + 10 + 13 + 16 + 19 + 22 + 25 + 28)));
}

}  // namespace
