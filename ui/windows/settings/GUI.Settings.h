#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include <QRect>
#include <QString>
#include <QWidget>

#include "Core.Colors.h"
#include "Core.DateTime.h"

class TSQLiteDBEx;

// A cell of the tariff grid: row 0 Monday .. 6 Sunday, hour 0..23.
struct THourCell {
  int Row = -1;
  int Hour = -1;
  bool operator==(const THourCell&) const = default;
};

// The week's tariff hours as table HOUR holds them, with the rules of marking them by mouse and the
// grid's geometry, so that the control only paints. Statuses: 0 peak, 1 off-peak, 2 ignored.
class THourGrid {
public:
  static constexpr int kDays = 7;
  static constexpr int kHours = 24;

  THourGrid();

  [[nodiscard]] uint8_t Cell(int row, int hour) const { return FCells[Index(row, hour)]; }
  void SetCell(int row, int hour, uint8_t status) { FCells[Index(row, hour)] = status; }
  // Set by the first press on a cell; stays set, so a later save writes even when the cells are back
  // as they were.
  [[nodiscard]] bool Modified() const { return FModified; }

  // Fills the cells from HOUR under the database lock; cells without a row keep their value.
  void LoadFromDB(TSQLiteDBEx& db);
  // Writes every cell into HOUR in one transaction when modified; rows already right stay untouched.
  // On failure the transaction is rolled back and the error propagates.
  void SaveToDB(TSQLiteDBEx& db) const;

  // Geometry: client is the control's rectangle, labelWidth the day-name column, legendWidth the
  // legend's column on the right. Neighbouring cells overlap by a pixel so their borders coincide;
  // a point on the shared pixel belongs to the earlier cell.
  [[nodiscard]] static QRect CellRect(const QRect& client, int labelWidth, int legendWidth, int row, int hour);
  [[nodiscard]] static std::optional<THourCell> CellAt(const QRect& client, int labelWidth, int legendWidth,
                                                       QPoint point);

  // Mouse marking: a press moves the cell to the next status and starts painting with it; cells
  // entered while painting take that status. Press and Enter answer whether a cell changed.
  bool Press(THourCell cell);
  bool Enter(THourCell cell);
  void Release() { FPainting = false; }
  [[nodiscard]] bool Painting() const { return FPainting; }
  [[nodiscard]] THourCell Hover() const { return FHover; }

  // "Wed 14:00 - 14:59" and the cell's caption on the next line.
  [[nodiscard]] QString HoverText(THourCell cell) const;

  std::array<QString, 3> Captions;
  // Monday first, from the locale's short day names.
  [[nodiscard]] static QString DayName(int row);

private:
  [[nodiscard]] static int Index(int row, int hour);

  std::array<uint8_t, kDays * kHours> FCells{};
  bool FModified = false;
  bool FPainting = false;
  uint8_t FPaintStatus = 0;
  THourCell FHover;
};

// The tariff hours control of the settings window: a week of hour cells to mark as peak, off-peak
// or unmetered, a legend whose swatches open a colour dialog on a double-click, and a text about
// the cell under the mouse.
class THourDisplay final : public QWidget {
  Q_OBJECT

public:
  explicit THourDisplay(QWidget* parent = nullptr);

  [[nodiscard]] THourGrid& Grid() { return FGrid; }
  [[nodiscard]] const THourGrid& Grid() const { return FGrid; }
  [[nodiscard]] bool Modified() const { return FGrid.Modified(); }
  void LoadFromDB(TSQLiteDBEx& db);
  void SaveToDB(TSQLiteDBEx& db) const { FGrid.SaveToDB(db); }
  void SetCell(int row, int hour, uint8_t status);

  // Indexed by status; the settings window sets them from its colours and reads them back.
  [[nodiscard]] TColor StatusColor(int status) const { return FColors.at(static_cast<size_t>(status)); }
  void SetStatusColor(int status, TColor color);

  [[nodiscard]] const QString& HintText() const { return FHintText; }
  [[nodiscard]] QRect CellRect(int row, int hour) const;
  [[nodiscard]] std::optional<THourCell> CellAt(QPoint point) const;
  // The legend's swatches as painted last.
  [[nodiscard]] const std::array<QRect, 3>& LegendRects() const { return FLegendRects; }

  // Fired after a press changed a cell.
  std::function<void()> OnChange;

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
  [[nodiscard]] int Scaled(int pixels) const;
  [[nodiscard]] int LegendWidth() const;
  void DrawLegend(class QPainter& painter);

  THourGrid FGrid;
  std::array<TColor, 3> FColors{};
  std::array<QRect, 3> FLegendRects;
  QString FHintText;
  int FLabelWidth;
};
