#include "GUI.Settings.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <QColorDialog>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>

#include "Core.Lang.h"
#include "General.SQLiteDB.h"
#include "GUI.Histogram.h"

namespace {

QString Tr(std::string_view text) { return QString::fromStdString(Language().Translate(text)); }

// HOUR's WEEK_DAY counts from Sunday; the grid's rows from Monday.
constexpr std::array<int, THourGrid::kDays> kWeekDayOfRow = {1, 2, 3, 4, 5, 6, 0};
constexpr std::array<char, 3> kStatusLetter = {'P', 'N', 'I'};

int RowOfWeekDay(int weekDay) { return weekDay == 0 ? 6 : weekDay - 1; }

}  // namespace

THourGrid::THourGrid() {
  for (int row = 0; row < kDays; ++row)
    for (int hour = 0; hour < kHours; ++hour) SetCell(row, hour, static_cast<uint8_t>((row * kHours + hour) % 3));
  Captions = {Tr("Peak"), Tr("Off-peak"), Tr("Unmetered")};
}

int THourGrid::Index(int row, int hour) {
  if (row < 0 || row >= kDays || hour < 0 || hour >= kHours) throw std::out_of_range("Invalid hour cell");
  return row * kHours + hour;
}

void THourGrid::LoadFromDB(TSQLiteDBEx& db) {
  const TSQLiteLock lock(db);
  TSQLiteStatement statement(db, "SELECT WEEK_DAY, HOUR_DAY, STATUS FROM HOUR");
  while (db.Step()) {
    const int weekDay = db.GetInt(0);
    const int hour = db.GetInt(1);
    if (weekDay < 0 || weekDay >= kDays || hour < 0 || hour >= kHours) continue;  // not a cell of the week
    const std::string status = db.GetText(2);
    const char letter = status.empty() ? 'P' : status[0];
    SetCell(RowOfWeekDay(weekDay), hour, letter == 'I' ? 2 : letter == 'N' ? 1 : 0);
  }
  statement.Close();
}

void THourGrid::SaveToDB(TSQLiteDBEx& db) const {
  if (!FModified) return;
  const TSQLiteLock lock(db);
  TSQLiteTransaction transaction(db);
  {
    TSQLiteStatement statement(db, "UPDATE HOUR SET STATUS = ? WHERE WEEK_DAY = ? AND HOUR_DAY = ? AND STATUS <> ?");
    for (int row = 0; row < kDays; ++row)
      for (int hour = 0; hour < kHours; ++hour) {
        const std::string_view letter(&kStatusLetter[Cell(row, hour)], 1);
        db.BindText(1, letter);
        db.BindInt(2, kWeekDayOfRow[static_cast<size_t>(row)]);
        db.BindInt(3, hour);
        db.BindText(4, letter);
        db.ExecPrepared();
      }
    statement.Close();
  }
  transaction.Commit();
}

QRect THourGrid::CellRect(const QRect& client, int labelWidth, int legendWidth, int row, int hour) {
  const double w = (client.width() - labelWidth - legendWidth - 1) / double(kHours);
  const double h = (client.height() - 1) / double(kDays);
  const int left = static_cast<int>(std::ceil(hour * w)) + labelWidth + client.left();
  const int right = static_cast<int>(std::ceil(left + w + 1));
  const int top = static_cast<int>(std::ceil(row * h)) + client.top();
  const int bottom = static_cast<int>(std::ceil(top + h + 1));
  return QRect(left, top, right - left, bottom - top).intersected(client);
}

std::optional<THourCell> THourGrid::CellAt(const QRect& client, int labelWidth, int legendWidth, QPoint point) {
  for (int row = 0; row < kDays; ++row)
    for (int hour = 0; hour < kHours; ++hour)
      if (CellRect(client, labelWidth, legendWidth, row, hour).contains(point)) return THourCell{row, hour};
  return std::nullopt;
}

bool THourGrid::Press(THourCell cell) {
  FPainting = true;
  FPaintStatus = static_cast<uint8_t>((Cell(cell.Row, cell.Hour) + 1) % 3);
  FModified = true;
  SetCell(cell.Row, cell.Hour, FPaintStatus);
  return true;
}

bool THourGrid::Enter(THourCell cell) {
  if (cell == FHover) return false;
  FHover = cell;
  if (!FPainting || Cell(cell.Row, cell.Hour) == FPaintStatus) return false;
  SetCell(cell.Row, cell.Hour, FPaintStatus);
  return true;
}

QString THourGrid::HoverText(THourCell cell) const {
  return QStringLiteral("%1 %2:00 - %2:59\n%3")
      .arg(DayName(cell.Row))
      .arg(cell.Hour)
      .arg(Captions[Cell(cell.Row, cell.Hour)]);
}

QString THourGrid::DayName(int row) {
  return QLocale().dayName(row + 1, QLocale::ShortFormat);  // Qt counts from Monday as 1
}

THourDisplay::THourDisplay(QWidget* parent) : QWidget(parent), FLabelWidth(Scaled(40)) {
  setMouseTracking(true);
}

int THourDisplay::Scaled(int pixels) const { return pixels * logicalDpiX() / 96; }

int THourDisplay::LegendWidth() const {
  const QFontMetrics metrics(font());
  int widest = 0;
  for (const QString& caption : FGrid.Captions) widest = std::max(widest, metrics.horizontalAdvance(caption));
  return FLabelWidth + widest;
}

QRect THourDisplay::CellRect(int row, int hour) const {
  return THourGrid::CellRect(rect(), FLabelWidth, LegendWidth(), row, hour);
}

std::optional<THourCell> THourDisplay::CellAt(QPoint point) const {
  return THourGrid::CellAt(rect(), FLabelWidth, LegendWidth(), point);
}

void THourDisplay::LoadFromDB(TSQLiteDBEx& db) {
  FGrid.LoadFromDB(db);
  update();
}

void THourDisplay::SetCell(int row, int hour, uint8_t status) {
  FGrid.SetCell(row, hour, status);
  update();
}

void THourDisplay::SetStatusColor(int status, TColor color) {
  FColors.at(static_cast<size_t>(status)) = color;
  update();
}

void THourDisplay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const TDateTime now = Now();
  const int today = DayOfTheWeek(now) - 1;
  const int thisHour = HourOf(now);
  painter.setPen(palette().color(QPalette::WindowText));
  for (int row = 0; row < THourGrid::kDays; ++row) {
    const QRect cell = CellRect(row, 0);
    const QRect label(Scaled(5), cell.top(), FLabelWidth - 2 * Scaled(5), cell.height());
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, THourGrid::DayName(row));
  }
  for (int row = 0; row < THourGrid::kDays; ++row)
    for (int hour = 0; hour < THourGrid::kHours; ++hour) {
      const QRect cell = CellRect(row, hour);
      painter.setBrush(ToQColor(FColors[FGrid.Cell(row, hour)]));
      painter.drawRect(cell.adjusted(0, 0, -1, -1));  // the outline on the rectangle's last pixels
      if (row == today && hour == thisHour) painter.fillRect(cell.adjusted(5, 5, -5, -5), Qt::black);
    }
  DrawLegend(painter);
}

void THourDisplay::DrawLegend(QPainter& painter) {
  QRect legend = rect();
  legend.setLeft(legend.left() + legend.width() + Scaled(10) - LegendWidth());
  for (int status = 0; status < 3; ++status) {
    const QRect line(legend.left(), legend.top() + Scaled(20) * status, legend.width(), Scaled(15));
    QRect& swatch = FLegendRects[static_cast<size_t>(status)];
    swatch = QRect(line.left(), line.top(), Scaled(20), line.height());
    painter.setBrush(ToQColor(FColors[static_cast<size_t>(status)]));
    painter.drawRect(swatch.adjusted(0, 0, -1, -1));
    painter.drawText(line.adjusted(Scaled(25), 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     FGrid.Captions[static_cast<size_t>(status)]);
  }
  const QRect hint = legend.adjusted(0, Scaled(60), 0, 0);
  painter.fillRect(hint, palette().color(backgroundRole()));
  painter.drawText(hint, Qt::AlignLeft | Qt::AlignTop, FHintText);
}

void THourDisplay::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const auto cell = CellAt(event->position().toPoint());
  if (!cell) return;
  FGrid.Press(*cell);
  if (OnChange) OnChange();
  update();
}

void THourDisplay::mouseMoveEvent(QMouseEvent* event) {
  const auto cell = CellAt(event->position().toPoint());
  if (!cell || *cell == FGrid.Hover()) return;
  FGrid.Enter(*cell);
  FHintText = FGrid.HoverText(*cell);
  update();
}

void THourDisplay::mouseReleaseEvent(QMouseEvent*) {
  FGrid.Release();
  update();
}

void THourDisplay::mouseDoubleClickEvent(QMouseEvent* event) {
  QWidget::mouseDoubleClickEvent(event);
  const QPoint point = event->position().toPoint();
  for (size_t status = 0; status < FLegendRects.size(); ++status) {
    if (!FLegendRects[status].contains(point)) continue;
    const QColor chosen = QColorDialog::getColor(ToQColor(FColors[status]), this, {},
                                                 QColorDialog::DontUseNativeDialog);
    if (chosen.isValid()) SetStatusColor(static_cast<int>(status), RGB(static_cast<uint8_t>(chosen.red()), static_cast<uint8_t>(chosen.green()),
                                                               static_cast<uint8_t>(chosen.blue())));
    return;
  }
}
