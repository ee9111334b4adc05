#include "GUI.Settings.h"

#include <QApplication>
#include <QColorDialog>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "Core.DB.h"
#include "TestSupport.h"
#include "TestUi.h"

namespace {

constexpr TColor kPeak = 0x0000C0, kOffPeak = 0x00C000, kIgnored = 0xC00000;

// A tariff grid over a real usage database; now is Wednesday 11 March 2026, 14:30.
class THourDisplayTest : public TBrimletTest {
protected:
  TBrimletDB FDB{(TempPath() / "hours.db3").string()};
  TScopedClock FClock{EncodeDateTime(2026, 3, 11, 14, 30, 0)};
  THourDisplay FDisplay;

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
  std::string StoredStatus(int weekDay, int hour) {
    const TSQLiteLock lock(FDB);
    FDB.GetTable("SELECT STATUS FROM HOUR WHERE WEEK_DAY = " + std::to_string(weekDay) +
                 " AND HOUR_DAY = " + std::to_string(hour));
    std::string status = FDB.GetTableCell(1);
    FDB.FreeTable();
    return status;
  }
  QPoint Centre(int row, int hour) const { return FDisplay.CellRect(row, hour).center(); }
  // Moves with the buttons given held, as the pointer does (QTest moves the cursor instead).
  void MoveTo(QPoint point, Qt::MouseButtons buttons) {
    QMouseEvent event(QEvent::MouseMove, point, FDisplay.mapToGlobal(point), Qt::NoButton, buttons, {});
    QApplication::sendEvent(&FDisplay, &event);
  }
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
  EXPECT_EQ(changes, 5);
  ASSERT_TRUE(FDisplay.Modified());

  FDisplay.SaveToDB(FDB);
  const TDateTime day = EncodeDate(2026, 3, 11);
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
  EXPECT_EQ(FDisplay.Grid().Cell(0, 0), 1);
  FDisplay.SaveToDB(FDB);
  EXPECT_EQ(StoredStatus(3, 14), "P");
}

TEST_F(THourDisplayTest, AFailedSaveStoresNoCellAndKeepsTheGrid) {
  FDisplay.LoadFromDB(FDB);
  FDisplay.Grid().Press({0, 12});  // Monday 12:00 to off-peak, written before Sunday's rows
  FDisplay.Grid().Release();
  Exec("CREATE TRIGGER REFUSE BEFORE UPDATE ON HOUR WHEN NEW.WEEK_DAY = 0 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  FDisplay.SetCell(6, 0, 0);  // Sunday 0:00 to peak
  EXPECT_THROW(FDisplay.SaveToDB(FDB), ESQLiteException);
  EXPECT_FALSE(FDB.InTransaction());
  EXPECT_EQ(StoredStatus(1, 12), "P") << "the transaction was rolled back";
  EXPECT_EQ(FDisplay.Grid().Cell(0, 12), 1);
}

TEST_F(THourDisplayTest, HoverTextNamesTheDayTheHourAndItsClass) {
  FDisplay.LoadFromDB(FDB);
  MoveTo(Centre(2, 14), Qt::NoButton);
  EXPECT_EQ(FDisplay.HintText(), QStringLiteral("Wed 14:00 - 14:59\nPeak"));
  MoveTo(Centre(6, 3), Qt::NoButton);
  EXPECT_EQ(FDisplay.HintText(), QStringLiteral("Sun 3:00 - 3:59\nOff-peak"));
  MoveTo(QPoint(FDisplay.width() - 2, FDisplay.height() - 2), Qt::NoButton);  // the legend: no cell
  EXPECT_EQ(FDisplay.HintText(), QStringLiteral("Sun 3:00 - 3:59\nOff-peak"));
}

TEST_F(THourDisplayTest, EveryCellIsFoundAtItsCentreAndNothingOutsideTheGrid) {
  for (int row = 0; row < THourGrid::kDays; ++row)
    for (int hour = 0; hour < THourGrid::kHours; ++hour)
      ASSERT_EQ(FDisplay.CellAt(Centre(row, hour)), (THourCell{row, hour})) << row << " " << hour;
  const QRect first = FDisplay.CellRect(0, 0), last = FDisplay.CellRect(6, 23);
  EXPECT_EQ(first.topLeft(), QPoint(40, 0));  // after the day names
  EXPECT_EQ(last.bottom(), FDisplay.rect().bottom());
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
  EXPECT_EQ(Pixel(image, Centre(2, 14)), qRgb(0, 0, 0) & 0xFFFFFF) << "the current hour's black square";
  const QRect cell = FDisplay.CellRect(2, 14);
  EXPECT_EQ(Pixel(image, cell.topLeft() + QPoint(3, 3)), Rgb(kPeak)) << "the square keeps 5 px from the border";
  for (int status = 0; status < 3; ++status)
    EXPECT_EQ(Pixel(image, FDisplay.LegendRects()[status].center()), Rgb(FDisplay.StatusColor(status))) << status;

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
  QApplication::processEvents();
  EXPECT_EQ(answer.Answered(), 0);

  QTest::mouseDClick(&FDisplay, Qt::LeftButton, {}, swatch);
  EXPECT_EQ(answer.Answered(), 1);
  EXPECT_EQ(offered, QColor(0, 0xC0, 0));
  EXPECT_EQ(FDisplay.StatusColor(1), RGB(0x10, 0x20, 0x30));
  EXPECT_EQ(Pixel(FDisplay.grab().toImage(), swatch), qRgb(0x10, 0x20, 0x30) & 0xFFFFFF);
  EXPECT_FALSE(FDisplay.Modified());
}

}  // namespace
