/*
 * Draws and edits the week's grid of tariff hours, supplies a few small input widgets, and runs
 * the settings window that hosts them. The window builds its actions and pages first, then fills
 * the controls from a form the presenter loads from the settings. While the user edits, the
 * controls hold the pending state: FormState gathers it into a new form, from which enabled states
 * and the sample graph are derived. Apply and a successful validation both go through
 * StoreAndApply, which stores form and hour grid, saves to the database and then notifies the
 * owner. Some actions do not wait for that, among them autostart, resetting graph positions and
 * managing adapters, networks or reports.
 */
#include "GUI.Settings.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "Core.AdapterList.h"
#include "Core.AutoReports.h"
#include "Core.AutoStart.h"
#include "Core.DB.h"
#include "Core.Lang.h"
#include "Core.NetSelection.h"
#include "Core.Settings.h"
#include "General.SQLiteDB.h"
#include "GUI.Adapters.h"
#include "GUI.Application.h"
#include "GUI.AutoReports.Edit.h"
#include "GUI.CommonTree.h"
#include "GUI.EmailSettings.h"
#include "GUI.HiddenSettings.h"
#include "GUI.Histogram.h"
#include "GUI.NetSelection.h"
#include "GUI.PassPrompt.h"
#include "GUI.Utils.h"
#include "HotKey.h"

namespace {

// The lookup is done once, at the call, so a caption set through Tr is fixed text from then on.
QString Tr(std::string_view text) { return QString::fromStdString(Language().Translate(text)); }

// HOUR's WEEK_DAY counts from Sunday; the grid's rows from Monday.
constexpr std::array<int, THourGrid::kDays> kWeekDayOfRow = {1, 2, 3, 4, 5, 6, 0};
// Indexed by cell status: 0 peak, 1 off-peak, 2 unmetered. The same numbers index Captions and
// FColors, and LoadFromDB decodes the letters back to them, so a change of order has to be made in
// all these places.
constexpr std::array<char, 3> kStatusLetter = {'P', 'N', 'I'};

// Inverse of kWeekDayOfRow: Sunday, 0 in the table, becomes row 6, and Wednesday, 3, becomes row
// 2. It does not check the range, so the caller must pass 0 to 6.
int RowOfWeekDay(int weekDay) { return weekDay == 0 ? 6 : weekDay - 1; }

}  // namespace

// Gives the grid a complete set of valid statuses before anything is loaded.
THourGrid::THourGrid() {
  // Statuses cycle 0, 1, 2 along the cells. LoadFromDB overwrites the cells that have a row in
  // HOUR; a cell without one keeps this initial status.
  for (int row = 0; row < kDays; ++row)
    for (int hour = 0; hour < kHours; ++hour) SetCell(row, hour, static_cast<uint8_t>((row * kHours + hour) % 3));
  // The order follows the status numbers, since HoverText and the legend pick a caption by status.
  Captions = {Tr("Peak"), Tr("Off-peak"), Tr("Unmetered")};
}

// Maps a cell to its place in row-major order: row 2, hour 5 gives 2 * kHours + 5. The check on
// both coordinates matters because an hour of kHours would otherwise land silently on the first
// hour of the next row.
int THourGrid::Index(int row, int hour) {
  if (row < 0 || row >= kDays || hour < 0 || hour >= kHours) throw std::out_of_range("Invalid hour cell");
  return row * kHours + hour;
}

// Reads the stored statuses into the grid, cell by cell. It does not clear the grid first, so
// cells the query does not return are left as they were.
void THourGrid::LoadFromDB(TSQLiteDBEx& db) {
  // Stepping and reading columns go through db itself and not through the statement object, so the
  // lock is held over the whole loop.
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

// Writes the statuses back in one transaction, and does nothing if the grid was not modified. It
// uses UPDATE alone, so a cell with no row in HOUR gets none here. Being const, it leaves
// FModified set; saving again is harmless, as the condition on STATUS then finds nothing to
// change.
void THourGrid::SaveToDB(TSQLiteDBEx& db) const {
  if (!FModified) return;
  const TSQLiteLock lock(db);
  TSQLiteTransaction transaction(db);
  {
    // The last condition skips rows that already hold the letter, so that an edit of three cells
    // rewrites three rows and not the whole week.
    TSQLiteStatement statement(db, "UPDATE HOUR SET STATUS = ? WHERE WEEK_DAY = ? AND HOUR_DAY = ? AND STATUS <> ?");
    for (int row = 0; row < kDays; ++row)
      for (int hour = 0; hour < kHours; ++hour) {
        // A view of one character inside the static table: there is no terminating zero, so the
        // length of 1 is essential. The table outlives the statement, so the bound text stays
        // valid until it is executed.
        const std::string_view letter(&kStatusLetter[Cell(row, hour)], 1);
        db.BindText(1, letter);
        // Translates the row back to the table's numbering; row 6 is written as weekday 0, Sunday.
        db.BindInt(2, kWeekDayOfRow[static_cast<size_t>(row)]);
        db.BindInt(3, hour);
        db.BindText(4, letter);
        db.ExecPrepared();
      }
    // The statement is closed, and its block left, before the commit, so no statement of this
    // method is still open when the transaction ends.
    statement.Close();
  }
  transaction.Commit();
}

// Computes one cell's rectangle from the area left between the day labels and the legend. Column
// width and row height are fractions, and each edge is rounded up separately, so rounding errors
// do not add up along a row. The result is clipped to the client area. Painting and hit testing
// both use this method, which keeps what is drawn and what is clicked in step.
QRect THourGrid::CellRect(const QRect& client, int labelWidth, int legendWidth, int row, int hour) {
  // The pixel taken off leaves room for the closing line of the last column.
  const double w = (client.width() - labelWidth - legendWidth - 1) / double(kHours);
  const double h = (client.height() - 1) / double(kDays);
  const int left = static_cast<int>(std::ceil(hour * w)) + labelWidth + client.left();
  // The extra pixel makes neighbours share a border line. With columns 10 pixels wide and labels
  // of 40, hour 3 starts at 70 and covers pixels 70 to 80, and hour 4 starts at 80.
  const int right = static_cast<int>(std::ceil(left + w + 1));
  const int top = static_cast<int>(std::ceil(row * h)) + client.top();
  const int bottom = static_cast<int>(std::ceil(top + h + 1));
  return QRect(left, top, right - left, bottom - top).intersected(client);
}

// Finds the cell under a point by trying the rectangles in order. On a border shared by two cells
// the earlier one wins, that is the one to the left or above. A point on the labels or the legend
// gives nullopt.
std::optional<THourCell> THourGrid::CellAt(const QRect& client, int labelWidth, int legendWidth, QPoint point) {
  for (int row = 0; row < kDays; ++row)
    for (int hour = 0; hour < kHours; ++hour)
      if (CellRect(client, labelWidth, legendWidth, row, hour).contains(point)) return THourCell{row, hour};
  return std::nullopt;
}

// Starts painting: the pressed cell moves on to the next status, 0 to 1, 1 to 2, 2 to 0, and that
// status is remembered for the cells the mouse is then dragged over. Out-of-range cells make Index
// throw, so pass cells that come from CellAt.
bool THourGrid::Press(THourCell cell) {
  FPainting = true;
  FPaintStatus = static_cast<uint8_t>((Cell(cell.Row, cell.Hour) + 1) % 3);
  FModified = true;
  SetCell(cell.Row, cell.Hour, FPaintStatus);
  return true;
}

// Tracks the hovered cell and, while painting is on, gives it the status chosen by Press. The
// dragged cells all take that one status; they are not advanced individually. Returns true only if
// a cell's status was changed, so false also covers a plain hover.
bool THourGrid::Enter(THourCell cell) {
  if (cell == FHover) return false;
  // Recorded before the painting test, so that the hover position is right without a pressed
  // button too.
  FHover = cell;
  if (!FPainting || Cell(cell.Row, cell.Hour) == FPaintStatus) return false;
  SetCell(cell.Row, cell.Hour, FPaintStatus);
  return true;
}

// Builds the two-line hint, for example the short day name with "9:00 - 9:59" and below it the
// caption of the cell's status. The hour fills both places marked %2.
QString THourGrid::HoverText(THourCell cell) const {
  return QStringLiteral("%1 %2:00 - %2:59\n%3")
      .arg(DayName(cell.Row))
      .arg(cell.Hour)
      .arg(Captions[Cell(cell.Row, cell.Hour)]);
}

QString THourGrid::DayName(int row) {
  return QLocale().dayName(row + 1, QLocale::ShortFormat);  // Qt counts from Monday as 1
}

// The label width is scaled once here, while the legend width is measured on each use.
THourDisplay::THourDisplay(QWidget* parent) : QWidget(parent), FLabelWidth(Scaled(40)) {
  // Without tracking, Qt sends move events only while a button is held, and the hint would not
  // follow a mouse that merely hovers.
  setMouseTracking(true);
}

// Converts a length designed for 96 dpi to the widget's resolution, rounding down: 40 pixels
// become 60 at 144 dpi.
int THourDisplay::Scaled(int pixels) const { return pixels * logicalDpiX() / 96; }

// Returns the strip reserved to the right of the grid: the widest caption plus one label width.
// That extra width, 40 unscaled, holds the 10 pixel gap and the 25 pixel text offset used in
// DrawLegend. It depends on the font and the translated captions.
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

// A status outside FColors throws from at(); a negative one does too, as the cast turns it into a
// huge index.
void THourDisplay::SetStatusColor(int status, TColor color) {
  FColors.at(static_cast<size_t>(status)) = color;
  update();
}

// Repaints everything from the grid's current state: day labels, cells, the mark on the present
// hour, then the legend. The time is read once at the start, so that day and hour belong to the
// same moment even if the hour changes while painting.
void THourDisplay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const TDateTime now = Now();
  // Turned into a row number starting at 0, to be comparable with row in the loop below.
  const int today = DayOfTheWeek(now) - 1;
  const int thisHour = HourOf(now);
  painter.setPen(palette().color(QPalette::WindowText));
  for (int row = 0; row < THourGrid::kDays; ++row) {
    // Hour 0 serves for its top and height alone; the label itself is placed in the margin to the
    // left of the cells.
    const QRect cell = CellRect(row, 0);
    const QRect label(Scaled(5), cell.top(), FLabelWidth - 2 * Scaled(5), cell.height());
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, THourGrid::DayName(row));
  }
  for (int row = 0; row < THourGrid::kDays; ++row)
    for (int hour = 0; hour < THourGrid::kHours; ++hour) {
      const QRect cell = CellRect(row, hour);
      painter.setBrush(ToQColor(FColors[FGrid.Cell(row, hour)]));
      painter.drawRect(cell.adjusted(0, 0, -1, -1));  // the outline on the rectangle's last pixels
      // The present hour gets a black square set in by 5 pixels on each side, so the status colour
      // stays visible around it.
      if (row == today && hour == thisHour) painter.fillRect(cell.adjusted(5, 5, -5, -5), Qt::black);
    }
  DrawLegend(painter);
}

// Draws the three colour swatches with their captions and the hint below them. It also stores the
// swatch rectangles in FLegendRects, which the double-click handler uses for its hit test, so a
// layout change here moves the clickable areas along.
void THourDisplay::DrawLegend(QPainter& painter) {
  QRect legend = rect();
  // Puts the left edge 10 scaled pixels past the end of the grid. In a widget 600 wide with a
  // legend width of 120, at 96 dpi, the legend starts at 490.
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
  // Starts below the three legend lines of 20 pixels each; the value must grow if another status
  // is added.
  const QRect hint = legend.adjusted(0, Scaled(60), 0, 0);
  painter.fillRect(hint, palette().color(backgroundRole()));
  painter.drawText(hint, Qt::AlignLeft | Qt::AlignTop, FHintText);
}

// Handles the left button on a cell: the grid advances the status and begins painting, and
// OnChange is called, if set, before the repaint. Clicks outside the cells are ignored and do not
// start painting.
void THourDisplay::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const auto cell = CellAt(event->position().toPoint());
  if (!cell) return;
  FGrid.Press(*cell);
  if (OnChange) OnChange();
  update();
}

// Follows the mouse over the cells and updates the hint. Moves within the cell already hovered
// return early, which avoids a repaint for each pixel of movement.
void THourDisplay::mouseMoveEvent(QMouseEvent* event) {
  const auto cell = CellAt(event->position().toPoint());
  if (!cell || *cell == FGrid.Hover()) return;
  // Has to come before the hint is built: if Enter paints the cell, HoverText must show its new
  // status.
  FGrid.Enter(*cell);
  FHintText = FGrid.HoverText(*cell);
  update();
}

// Ends painting on the release of any button, and also when the mouse has left the cells by then.
void THourDisplay::mouseReleaseEvent(QMouseEvent*) {
  FGrid.Release();
  update();
}

// Lets the user change a status colour by double-clicking its swatch, which repaints the whole
// grid in that colour.
void THourDisplay::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt's default handler passes the event to mousePressEvent. Thus the second of two quick clicks
  // on a cell advances its status as well, and is not lost as a double-click.
  QWidget::mouseDoubleClickEvent(event);
  const QPoint point = event->position().toPoint();
  for (size_t status = 0; status < FLegendRects.size(); ++status) {
    if (!FLegendRects[status].contains(point)) continue;
    const QColor chosen = QColorDialog::getColor(ToQColor(FColors[status]), this, {},
                                                 QColorDialog::DontUseNativeDialog);
    // A cancelled colour dialog returns an invalid colour, and the old one is kept.
    if (chosen.isValid()) SetStatusColor(static_cast<int>(status), RGB(static_cast<uint8_t>(chosen.red()), static_cast<uint8_t>(chosen.green()),
                                                               static_cast<uint8_t>(chosen.blue())));
    return;
  }
}

// --- Colour button, file name edit, radio group ---------------------------------------------------

TColorButton::TColorButton(QWidget* parent) : QPushButton(parent) {
  setFixedSize(60, 24);
  connect(this, &QPushButton::clicked, this, [this] {
    Guarded([this] {
      const QColor picked = QColorDialog::getColor(ToQColor(FColor), this);
      if (picked.isValid()) SetColor(RGB(picked.red(), picked.green(), picked.blue()));
    });
  });
  // Draws the first swatch, so the button is not blank before a colour is loaded. OnChange is not
  // yet set at this point.
  SetColor(0);
}

// Stores the colour and redraws the swatch. OnChange fires for changes made by the program too,
// but not if the colour is the same, so setting a colour again causes no further updates.
void TColorButton::SetColor(TColor color) {
  const bool changed = color != FColor;
  FColor = color;
  QPixmap swatch(44, 14);
  swatch.fill(ToQColor(color));
  setIcon(QIcon(swatch));
  setIconSize(swatch.size());
  if (changed && OnChange) OnChange();
}

// A line edit with a browse button. OnChange hangs on the edit's textChanged, so it runs for
// typing, for a file picked in the dialog and for SetText alike.
TFileNameEdit::TFileNameEdit(QWidget* parent)
    : QWidget(parent), Edit(new QLineEdit(this)), FBrowse(new QToolButton(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Edit, 1);
  layout->addWidget(FBrowse);
  FBrowse->setText(QStringLiteral("..."));
  connect(Edit, &QLineEdit::textChanged, this, [this] {
    if (OnChange) Guarded(OnChange);
  });
  connect(FBrowse, &QToolButton::clicked, this, [this] {
    Guarded([this] {
      // Carries the current text into the dialog and the chosen name out of it; the edit is
      // touched only if the call returns true.
      std::string fileName = Text();
      if (ExecuteFileDialog(fileName, Filter, "", "", "", false)) SetText(fileName);
    });
  });
}

std::string TFileNameEdit::Text() const { return Edit->text().toStdString(); }

void TFileNameEdit::SetText(const std::string& text) { Edit->setText(QString::fromStdString(text)); }

// Builds one radio button per item and uses the item's position as its id in the button group,
// which is what makes ItemIndex and SetItemIndex work as plain indexes.
TRadioGroup::TRadioGroup(const QString& caption, const std::vector<QString>& items, QWidget* parent)
    : QGroupBox(caption, parent), FGroup(new QButtonGroup(this)) {
  auto* layout = new QVBoxLayout(this);
  for (size_t i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);
    FGroup->addButton(button, static_cast<int>(i));
    layout->addWidget(button);
  }
  // idClicked is emitted for clicks by the user and not for setChecked, so SetItemIndex does not
  // call OnClick and loading the window stays silent here.
  connect(FGroup, &QButtonGroup::idClicked, this, [this] {
    if (OnClick) Guarded(OnClick);
  });
}

// Gives -1 if no button is checked.
int TRadioGroup::ItemIndex() const { return FGroup->checkedId(); }

// Checks the button at index, or unchecks them all if there is none, for example for -1 or for 4
// in a group of four.
void TRadioGroup::SetItemIndex(int index) {
  if (QAbstractButton* button = FGroup->button(index)) {
    button->setChecked(true);
    return;
  }
  // No item: an exclusive group keeps one checked unless it is switched off meanwhile.
  FGroup->setExclusive(false);
  // Must happen while the group is not exclusive; otherwise the checked button would refuse to be
  // unchecked.
  for (QAbstractButton* button : FGroup->buttons()) button->setChecked(false);
  FGroup->setExclusive(true);
}

// --- The settings window ----------------------------------------------------------------------------

namespace {

// Creates a combo box with translated items. The window loads and stores the selection by
// position, so the order of items is part of the settings' meaning: a new entry in the middle
// would shift the stored values behind it.
QComboBox* NewCombo(QWidget* parent, const char* name, const std::vector<const char*>& items) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QLatin1String(name));
  for (const char* item : items) combo->addItem(Tr(item));
  return combo;
}

QCheckBox* NewCheck(QWidget* parent, const char* name, const char* caption) {
  auto* box = new QCheckBox(Tr(caption), parent);
  box->setObjectName(QLatin1String(name));
  return box;
}

QSpinBox* NewSpin(QWidget* parent, const char* name, int minimum, int maximum, int step = 1) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(QLatin1String(name));
  spin->setRange(minimum, maximum);
  spin->setSingleStep(step);
  return spin;
}

// A label naming control, as the label's buddy.
QLabel* NewLabel(QWidget* parent, const char* caption, QWidget* buddy, const char* name = nullptr) {
  auto* label = new QLabel(Tr(caption), parent);
  if (name) label->setObjectName(QLatin1String(name));
  label->setBuddy(buddy);
  return label;
}

int ComboIndex(const QComboBox* combo) { return combo->currentIndex(); }

// An index past the end selects nothing instead of a wrong item: 9 in a list of six becomes -1,
// and FormState then reads back -1.
void SetComboIndex(QComboBox* combo, int index) { combo->setCurrentIndex(index < combo->count() ? index : -1); }

// Collects the shown texts in item order, so that a position found in the result is valid as an
// index of the combo box.
std::vector<std::string> ComboTexts(const QComboBox* combo) {
  std::vector<std::string> texts;
  for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
  return texts;
}

// A button that runs action and follows its text and enabled state.
QPushButton* ActionButton(QWidget* parent, const char* name, QAction* action) {
  auto* button = new QPushButton(action->text(), parent);
  button->setObjectName(QLatin1String(name));
  button->setEnabled(action->isEnabled());
  QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
  QObject::connect(action, &QAction::changed, button, [button, action] {
    button->setText(action->text());
    button->setEnabled(action->isEnabled());
  });
  return button;
}

// Runs parallel to the boxes arrays in LoadControls and FormState: entry i is the bit of check box
// i, so the shutdown bit at index 2 belongs to cbNotifyShutdown. All three lists have to change
// together.
constexpr uint8_t kActionBits[] = {NotifyAction::kMessage, NotifyAction::kExec, NotifyAction::kShutdown,
                                   NotifyAction::kGraph, NotifyAction::kEmail};

}  // namespace

// Builds the window in a fixed order: actions, pages, strip buttons, then the values. FPresenter
// is initialised from FSources, so the class must declare FSources before it, because members are
// initialised in declaration order. The parameter sources has been moved from by then and must not
// be used. The references to database, settings and clock must stay valid as long as the window
// uses them.
TfmSettings::TfmSettings(TBrimletDB& db, TSettings& settings, const TClock& clock, TSettingsWindowSources sources,
                         QWidget* parent)
    : TfmBaseDialog(parent),
      FDB(db),
      FSettings(settings),
      FSources(std::move(sources)),
      FPresenter(db, settings, GetAdapterList(), GetAutoReports(), clock,
                 FSources.Platform ? *FSources.Platform : TSettingsPlatform::Current()) {
  setObjectName(QStringLiteral("fmSettings"));
  setWindowTitle(Tr("Settings"));
  setModal(false);
  pcMain = new QTabWidget(this);
  pcMain->setObjectName(QStringLiteral("pcMain"));
  ClientLayout()->addWidget(pcMain);
  // Needed before the pages, since ActionButton reads text and enabled state from the actions at
  // once.
  CreateActions();
  pcMain->addTab(CreateMainPage(), Tr("Main"));
  pcMain->addTab(CreateAdvancedPage(), Tr("Advanced"));
  pcMain->addTab(CreateGraphPage(), Tr("Graph"));
  pcMain->addTab(CreateColorsPage(), Tr("Graph Colours"));
  pcMain->addTab(CreateNotificationsPage(), Tr("Notifications"));
  pcMain->addTab(CreateReportsPage(), Tr("Reports"));

  // The buttons' strip answers a double-click on its empty area as the window does.
  fmModalControls->installEventFilter(this);
  btApply = AddButton(Tr("Apply"));
  btPassword = AddButton(Tr("Password..."));
  btHelp = AddButton(Tr("Help"));
  btApply->setObjectName(QStringLiteral("btApply"));
  btPassword->setObjectName(QStringLiteral("btPassword"));
  btHelp->setObjectName(QStringLiteral("btHelp"));
  connect(btApply, &QPushButton::clicked, this, [this] { Guarded([this] { btApplyClick(); }); });
  connect(btPassword, &QPushButton::clicked, this, [] { Guarded([] { TfmPassPrompt::SetPassword(); }); });
  connect(btHelp, &QPushButton::clicked, this, [this] { Guarded([this] { OpenManual(FSettings.ManualURL); }); });

  // Comes after all the pages because it writes to controls on each of them.
  LoadControls();
  resize(740 * logicalDpiX() / 96, 580 * logicalDpiY() / 96);
  // Centres the window on the primary screen's free area. For a free area of 1920 by 1040 at the
  // origin and a window of 740 by 580, the centres are (959, 519) and (369, 289), and the window
  // goes to (590, 230).
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

TfmSettings::~TfmSettings() = default;

// Looks an action up by the object name given in CreateActions; an unknown name gives nullptr.
QAction* TfmSettings::Action(const char* name) const { return findChild<QAction*>(QLatin1String(name)); }

// Creates the window's actions as its children, named so that Action can find them. A handler is a
// member function pointer called on this window; with nullptr the action is created without a
// connection.
void TfmSettings::CreateActions() {
  const auto action = [this](const char* name, const char* caption, void (TfmSettings::*handler)()) {
    auto* result = new QAction(Tr(caption), this);
    result->setObjectName(QLatin1String(name));
    if (handler) connect(result, &QAction::triggered, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    return result;
  };
  acManageAdapters = action("acManageAdapters", "Settings...", &TfmSettings::acManageAdaptersExecute);
  acManageNetworks = action("acManageNetworks", "Networks", &TfmSettings::acManageNetworksExecute);
  acHiddenSettings = action("acHiddenSettings", "Hidden Settings", &TfmSettings::acHiddenSettingsExecute);
  acHiddenSettings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  acHiddenSettings->setShortcutContext(Qt::WindowShortcut);
  // A shortcut works only if its action belongs to a widget. No button shows this action, so it is
  // added to the window itself.
  addAction(acHiddenSettings);
  acAddReport = action("acAddReport", "Add", &TfmSettings::acAddReportExecute);
  acUpdateReport = action("acUpdateReport", "Update", &TfmSettings::acUpdateReportExecute);
  acDeleteReport = action("acDeleteReport", "Delete", &TfmSettings::acDeleteReportExecute);
  acTestReport = action("acTestReport", "Test", &TfmSettings::acTestReportExecute);
  acReportEMailSettings = action("acReportEMailSettings", "Configure e-mail settings", nullptr);
  // Without a network selection there is nothing to edit; the button built from this action
  // follows its state.
  acManageNetworks->setEnabled(FSources.NetSelection != nullptr);
}

// Lays out the general options and the choice between adapter and application monitoring. The
// values come later, from LoadControls.
QWidget* TfmSettings::CreateMainPage() {
  auto* page = new QWidget(pcMain);
  auto* layout = new QVBoxLayout(page);
  cbDarkMode = NewCheck(page, "cbDarkMode", "Dark mode");
  cbAutoStart = NewCheck(page, "cbAutoStart", "Start automatically");
  cbAutoCheck = NewCheck(page, "cbAutoCheck", "Check for updates automatically");
  for (QCheckBox* box : {cbDarkMode, cbAutoStart, cbAutoCheck}) layout->addWidget(box);
  // Uses clicked and not toggled, because cbAutoStartChange and LoadControls set the box
  // themselves. With toggled, those calls would run the handler again.
  connect(cbAutoStart, &QCheckBox::clicked, this, [this](bool checked) { Guarded([this, checked] { cbAutoStartChange(checked); }); });

  auto* grid = new QGridLayout;
  cmbVolumeUnit = NewCombo(page, "cmbVolumeUnit", {"Automatic", "Terabyte", "Gigabyte", "Megabyte", "Kilobyte", "Byte"});
  // Left empty here: its texts depend on the transfer rate unit, which is known only once the form
  // is loaded.
  cmbDisplayFormat = NewCombo(page, "cmbDisplayFormat", {});
  cmbTrayClick = NewCombo(page, "cmbTrayClick",
                          {"Current transfer rate", "Current session", "Today's usage", "This week's usage",
                           "This month's usage", "Applications", "Usage Report", "Usage graph", "Quota", "Netstat",
                           "Connection Monitor"});
  cmbTrayHover = NewCombo(page, "cmbTrayHover",
                          {"Nothing", "Current transfer rate", "Current session", "Today's usage",
                           "This week's usage", "This month's usage", "Applications"});
  FGraphHotKey = new THotKey(page);
  FGraphHotKey->setObjectName(QStringLiteral("hkGraphHotkey"));
  FUsageHotKey = new THotKey(page);
  FUsageHotKey->setObjectName(QStringLiteral("hkUsageHotkey"));
  lbGraphHotkey = NewLabel(page, "Graph hotkey", FGraphHotKey, "lbGraphHotkey");
  lbUsageHotkey = NewLabel(page, "Usage hotkey", FUsageHotKey, "lbUsageHotkey");
  grid->addWidget(NewLabel(page, "Volume unit", cmbVolumeUnit), 0, 0);
  grid->addWidget(cmbVolumeUnit, 1, 0);
  grid->addWidget(NewLabel(page, "Speed", cmbDisplayFormat), 0, 1);
  grid->addWidget(cmbDisplayFormat, 1, 1);
  grid->addWidget(lbGraphHotkey, 2, 0);
  grid->addWidget(FGraphHotKey, 3, 0);
  grid->addWidget(lbUsageHotkey, 2, 1);
  grid->addWidget(FUsageHotKey, 3, 1);
  grid->addWidget(NewLabel(page, "On tray icon click display", cmbTrayClick), 4, 0);
  grid->addWidget(cmbTrayClick, 5, 0);
  grid->addWidget(NewLabel(page, "On tray icon hover display", cmbTrayHover), 4, 1);
  grid->addWidget(cmbTrayHover, 5, 1);
  layout->addLayout(grid);

  gbMode = new QGroupBox(Tr("Mode"), page);
  gbMode->setObjectName(QStringLiteral("gbMode"));
  auto* mode = new QGridLayout(gbMode);
  rbModeAdapter = new QRadioButton(Tr("Monitor a network adapter on this computer or a remote router."), gbMode);
  rbModeAdapter->setObjectName(QStringLiteral("rbModeAdapter"));
  rbModeProcess =
      new QRadioButton(Tr("Monitor application Internet usage while excluding local network traffic."), gbMode);
  rbModeProcess->setObjectName(QStringLiteral("rbModeProcess"));
  lbMonIfs = new QListWidget(gbMode);
  lbMonIfs->setObjectName(QStringLiteral("lbMonIfs"));
  btManageAdapters = ActionButton(gbMode, "btManageAdapters", acManageAdapters);
  btManageNetworks = ActionButton(gbMode, "btManageNetworks", acManageNetworks);
  mode->addWidget(rbModeAdapter, 0, 0, 1, 2);
  mode->addWidget(lbMonIfs, 1, 0, 2, 1);
  mode->addWidget(btManageAdapters, 1, 1);
  mode->addWidget(btManageNetworks, 2, 1, Qt::AlignTop);
  mode->addWidget(rbModeProcess, 3, 0, 1, 2);
  // Switching modes toggles both buttons and so calls ModeChange twice. That is harmless, since it
  // derives everything from the present state of the adapter button.
  for (QRadioButton* button : {rbModeAdapter, rbModeProcess})
    connect(button, &QRadioButton::toggled, this, [this] { Guarded([this] { ModeChange(); }); });
  layout->addWidget(gbMode, 1);
  return page;
}

// Lays out the hour grid, the start of week and month, and synchronisation. Edits in the grid stay
// in FHourDisplay until StoreAndApply hands its grid to the presenter.
QWidget* TfmSettings::CreateAdvancedPage() {
  auto* page = new QWidget(pcMain);
  auto* layout = new QVBoxLayout(page);
  gbHours = new QGroupBox(Tr("Hours in 24-hr format"), page);
  gbHours->setObjectName(QStringLiteral("gbHours"));
  auto* hours = new QVBoxLayout(gbHours);
  hours->setContentsMargins(6, 6, 6, 6);
  FHourDisplay = new THourDisplay(gbHours);
  hours->addWidget(FHourDisplay);
  layout->addWidget(gbHours, 1);

  auto* weekMonth = new QGroupBox(Tr("Beginning of week and month"), page);
  weekMonth->setObjectName(QStringLiteral("gbWeekMonth"));
  auto* form = new QFormLayout(weekMonth);
  cmbWeekStarts = NewCombo(weekMonth, "cmbWeekStarts",
                           {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"});
  // FillMonthDays adds the items, as their texts depend on the language.
  cmbMonthStarts = NewCombo(weekMonth, "cmbMonthStarts", {});
  form->addRow(NewLabel(weekMonth, "Week starts on", cmbWeekStarts), cmbWeekStarts);
  form->addRow(NewLabel(weekMonth, "Month starts on", cmbMonthStarts), cmbMonthStarts);
  layout->addWidget(weekMonth);

  auto* peerSync = new QGroupBox(Tr("Synchronisation"), page);
  peerSync->setObjectName(QStringLiteral("gbPeerSync"));
  auto* sync = new QVBoxLayout(peerSync);
  cbEnablePeerSync =
      NewCheck(peerSync, "cbEnablePeerSync", "Synchronise usage data with other Brimlet instances on the network");
  sync->addWidget(cbEnablePeerSync);
  layout->addWidget(peerSync);
  return page;
}

// Lays out the graph's behaviour. The controls that affect the sample graph report to
// ChangeGraphParams and pass themselves as sender, so that it can recognise a change of rate unit.
QWidget* TfmSettings::CreateGraphPage() {
  auto* page = new QWidget(pcMain);
  auto* layout = new QGridLayout(page);
  cbAlwaysOnTop = NewCheck(page, "cbAlwaysOnTop", "Always on top");
  btResetGraph = new QPushButton(Tr("Reset Position"), page);
  btResetGraph->setObjectName(QStringLiteral("btResetGraph"));
  // Takes effect at once through the presenter, without Apply.
  connect(btResetGraph, &QPushButton::clicked, this, [this] { Guarded([this] { FPresenter.ResetGraphPositions(); }); });
  cbGraphTitleBar = NewCheck(page, "cbGraphTitleBar", "Display window title bar");
  cbEnableOpacity = NewCheck(page, "cbEnableOpacity", "Window opacity, %");
  seGraphOpacity = NewSpin(page, "seGraphOpacity", 10, 100, 10);
  cbDisplayAnibars = NewCheck(page, "cbDisplayAnibars", "Display animated usage bars on the graph");
  layout->addWidget(cbAlwaysOnTop, 0, 0);
  layout->addWidget(btResetGraph, 0, 1);
  layout->addWidget(cbGraphTitleBar, 1, 0);
  layout->addWidget(cbEnableOpacity, 2, 0);
  layout->addWidget(seGraphOpacity, 2, 1);
  layout->addWidget(cbDisplayAnibars, 3, 0, 1, 2);

  rgDisplayOrder = new TRadioGroup(Tr("Display order"), {QStringLiteral("\u25BC : \u25B2"), QStringLiteral("\u25B2 : \u25BC")}, page);
  rgDisplayOrder->setObjectName(QStringLiteral("rgDisplayOrder"));
  rgDisplayUnit = new TRadioGroup(Tr("Transfer rate unit"), {Tr("Bytes/s"), Tr("Bits/s")}, page);
  rgDisplayUnit->setObjectName(QStringLiteral("rgDisplayUnit"));
  rgGraphType = new TRadioGroup(Tr("Graph type"), {Tr("Histogram"), Tr("Polyline"), Tr("Numeric"), Tr("Columns")}, page);
  rgGraphType->setObjectName(QStringLiteral("rgGraphType"));
  for (TRadioGroup* group : {rgDisplayOrder, rgDisplayUnit, rgGraphType})
    group->OnClick = [this, group] { ChangeGraphParams(group); };
  layout->addWidget(rgDisplayOrder, 4, 0);
  layout->addWidget(rgDisplayUnit, 4, 1);
  layout->addWidget(rgGraphType, 5, 0, 2, 1);

  auto* options = new QVBoxLayout;
  cmbGraphIconKind = NewCombo(page, "cmbGraphIconKind", {});
  options->addWidget(NewLabel(page, "Tray icon", cmbGraphIconKind, "cbGraphIconShow"));
  options->addWidget(cmbGraphIconKind);
  cbLeftToRight = NewCheck(page, "cbLeftToRight", "Left to right");
  cbLogScale = NewCheck(page, "cbLogScale", "Logarithmic scale");
  cbMinuteTicks = NewCheck(page, "cbMinuteTicks", "Minute ticks");
  cbFixedScale = NewCheck(page, "cbFixedScale", "Fixed Y-axis scale");
  for (QCheckBox* box : {cbLeftToRight, cbLogScale, cbMinuteTicks, cbFixedScale}) options->addWidget(box);
  for (QCheckBox* box : {cbLeftToRight, cbLogScale, cbMinuteTicks})
    connect(box, &QCheckBox::toggled, this, [this, box] { Guarded([this, box] { ChangeGraphParams(box); }); });
  // Unlike the other boxes, this one also decides whether the rate fields are enabled, so
  // UpdateControls runs before the preview is refreshed.
  connect(cbFixedScale, &QCheckBox::toggled, this, [this] {
    Guarded([this] {
      UpdateControls();
      ChangeGraphParams(cbFixedScale);
    });
  });
  auto* rate = new QHBoxLayout;
  leMaxRate = new QLineEdit(page);
  leMaxRate->setObjectName(QStringLiteral("leMaxRate"));
  cmbFixedRateUnit = NewCombo(page, "cmbFixedRateUnit", {"KB", "MB", "kbit", "Mbit"});
  rate->addWidget(NewLabel(page, "Max rate", leMaxRate));
  rate->addWidget(leMaxRate);
  rate->addWidget(cmbFixedRateUnit);
  options->addLayout(rate);
  connect(leMaxRate, &QLineEdit::textChanged, this, [this] { Guarded([this] { ChangeGraphParams(leMaxRate); }); });
  connect(cmbFixedRateUnit, &QComboBox::currentIndexChanged, this,
          [this] { Guarded([this] { ChangeGraphParams(cmbFixedRateUnit); }); });

  auto* font = new QHBoxLayout;
  cmbFontName = NewCombo(page, "cmbFontName", {});
  seFontSize = NewSpin(page, "seFontSize", 0, 100);
  font->addWidget(NewLabel(page, "Font", cmbFontName));
  font->addWidget(cmbFontName, 1);
  font->addWidget(seFontSize);
  options->addLayout(font);
  options->addStretch(1);
  layout->addLayout(options, 5, 1);
  return page;
}

// Lays out colours and background options beside a live sample graph. Changes here reach the
// sample graph through ChangeGraphParams, while the real settings stay untouched until they are
// stored.
QWidget* TfmSettings::CreateColorsPage() {
  auto* page = new QWidget(pcMain);
  auto* layout = new QHBoxLayout(page);
  auto* left = new QVBoxLayout;
  auto* colors = new QGroupBox(Tr("Colours"), page);
  colors->setObjectName(QStringLiteral("gbGraphColors"));
  auto* form = new QFormLayout(colors);
  cmbColorScheme = NewCombo(colors, "cmbColorScheme", {});
  // activated is emitted when the user picks an item, not when the program sets the index.
  // Selecting the stored scheme during loading therefore does not replace the individually stored
  // colours with those of the scheme.
  connect(cmbColorScheme, &QComboBox::activated, this, [this] { Guarded([this] { cmbColorSchemeChange(); }); });
  form->addRow(NewLabel(colors, "Colour scheme", cmbColorScheme), cmbColorScheme);
  const auto colorButton = [&](const char* name, const char* caption) {
    auto* button = new TColorButton(colors);
    button->setObjectName(QLatin1String(name));
    // TColorButton calls OnChange directly, so the wrapper is put around the handler here.
    button->OnChange = [this, button] { Guarded([this, button] { ChangeGraphParams(button); }); };
    if (caption) form->addRow(NewLabel(colors, caption, button), button);
    return button;
  };
  cbColorBack = colorButton("cbColorBack", "Background");
  cbColorRecv = colorButton("cbColorRecv", "Data in");
  cbColorSend = colorButton("cbColorSend", "Data out");
  cbColorText = colorButton("cbColorText", "Text");
  cbEnableGradient = NewCheck(colors, "cbEnableGradient", "Gradient background");
  // Has no caption of its own, because the check box that enables it serves as its label in the
  // same row.
  cbColorGrad = colorButton("cbColorGrad", nullptr);
  form->addRow(cbEnableGradient, cbColorGrad);
  left->addWidget(colors);

  auto* extra = new QGroupBox(Tr("Extra stuff"), page);
  extra->setObjectName(QStringLiteral("gbExtraStuff"));
  auto* extraLayout = new QVBoxLayout(extra);
  cbTransparent = NewCheck(extra, "cbTransparent", "Transparent background in taskbar");
  cbEnableBackImage = NewCheck(extra, "cbEnableBackImage", "Background image");
  feBackImage = new TFileNameEdit(extra);
  feBackImage->setObjectName(QStringLiteral("feBackImage"));
  tbLineSize = new QSlider(Qt::Horizontal, extra);
  tbLineSize->setObjectName(QStringLiteral("tbLineSize"));
  tbLineSize->setRange(1, 10);
  extraLayout->addWidget(cbTransparent);
  extraLayout->addWidget(cbEnableBackImage);
  extraLayout->addWidget(feBackImage);
  extraLayout->addWidget(NewLabel(extra, "Line step and size", tbLineSize));
  extraLayout->addWidget(tbLineSize);
  left->addWidget(extra);
  left->addStretch(1);
  layout->addLayout(left);
  for (QCheckBox* box : {cbEnableGradient, cbEnableBackImage})
    connect(box, &QCheckBox::toggled, this, [this, box] { Guarded([this, box] { ChangeGraphParams(box); }); });
  feBackImage->OnChange = [this] { ChangeGraphParams(feBackImage); };
  connect(tbLineSize, &QSlider::valueChanged, this, [this] { Guarded([this] { ChangeGraphParams(tbLineSize); }); });

  auto* sample = new QVBoxLayout;
  pnSampleGraph = new QFrame(page);
  pnSampleGraph->setObjectName(QStringLiteral("pnSampleGraph"));
  sample->addWidget(NewLabel(page, "Sample graph", pnSampleGraph));
  sample->addWidget(pnSampleGraph, 1);
  layout->addLayout(sample, 1);
  auto* preview = new QVBoxLayout(pnSampleGraph);
  preview->setContentsMargins(0, 0, 0, 0);
  FPreview = new THistogram(pnSampleGraph);
  FPreview->setObjectName(QStringLiteral("hgPreview"));
  FPreview->SetHighlight(true);
  preview->addWidget(FPreview);
  // Gives the sample something to draw; UpdatePreview generates new data when the unit or the
  // fixed scale changes.
  FPreview->FillPreviewData();
  return page;
}

// Lays out the notification condition and its actions. The boxes that govern other controls call
// UpdateControls when toggled, which settles the enabled states for the whole window.
QWidget* TfmSettings::CreateNotificationsPage() {
  auto* page = new QWidget(pcMain);
  auto* layout = new QVBoxLayout(page);
  cbEnableNotifications = NewCheck(page, "cbEnableNotifications", "Enable notifications");
  connect(cbEnableNotifications, &QCheckBox::toggled, this, [this] { Guarded([this] { UpdateControls(); }); });
  layout->addWidget(cbEnableNotifications);

  gbNotifyCondition = new QGroupBox(Tr("Notification condition"), page);
  gbNotifyCondition->setObjectName(QStringLiteral("gbNotifyCondition"));
  auto* condition = new QGridLayout(gbNotifyCondition);
  cmbNotifyCondition = NewCombo(gbNotifyCondition, "cmbNotifyCondition", {});
  for (const char* item : {"\u25B2 Uploaded", "\u25BC Downloaded", "\u25BC Downloaded or \u25B2 Uploaded"})
    cmbNotifyCondition->addItem(Tr(item));
  cmbNotifyComparison = NewCombo(gbNotifyCondition, "cmbNotifyComparison", {"More than", "Less than"});
  // The range ends at the largest int, while the form holds an unsigned 32-bit value. LoadControls
  // therefore limits the value before setting it.
  seNotifyValue = NewSpin(gbNotifyCondition, "seNotifyValue", 0, std::numeric_limits<int>::max());
  cmbNotifyUnit = NewCombo(gbNotifyCondition, "cmbNotifyUnit", {"KB", "MB", "GB"});
  seNotifyTimeValue = NewSpin(gbNotifyCondition, "seNotifyTimeValue", 0, std::numeric_limits<int>::max());
  cmbNotifyTimeUnit = NewCombo(gbNotifyCondition, "cmbNotifyTimeUnit", {"s", "min", "h"});
  cmbNotifyTraffic = NewCombo(gbNotifyCondition, "cmbNotifyTraffic", {"All traffic", "Peak", "Off-peak"});
  condition->addWidget(cmbNotifyCondition, 0, 0);
  condition->addWidget(cmbNotifyComparison, 0, 1);
  condition->addWidget(NewLabel(gbNotifyCondition, "Size", seNotifyValue, "lbThan"), 1, 0);
  condition->addWidget(seNotifyValue, 1, 1);
  condition->addWidget(cmbNotifyUnit, 1, 2);
  condition->addWidget(NewLabel(gbNotifyCondition, "Time period", seNotifyTimeValue, "lbWithin"), 2, 0);
  condition->addWidget(seNotifyTimeValue, 2, 1);
  condition->addWidget(cmbNotifyTimeUnit, 2, 2);
  condition->addWidget(NewLabel(gbNotifyCondition, "Traffic", cmbNotifyTraffic), 3, 0);
  condition->addWidget(cmbNotifyTraffic, 3, 1);
  layout->addWidget(gbNotifyCondition);

  gbNotifyActions = new QGroupBox(Tr("Actions"), page);
  gbNotifyActions->setObjectName(QStringLiteral("gbNotifyActions"));
  auto* actions = new QGridLayout(gbNotifyActions);
  cbNotifyMessage = NewCheck(gbNotifyActions, "cbNotifyMessage", "Display message");
  cbNotifyExecFile = NewCheck(gbNotifyActions, "cbNotifyExecFile", "Run");
  cbNotifyShutdown = NewCheck(gbNotifyActions, "cbNotifyShutdown", "Shutdown the computer");
  cbNotifyGraph = NewCheck(gbNotifyActions, "cbNotifyGraph", "Bring up the graph");
  cbNotifyEmail = NewCheck(gbNotifyActions, "cbNotifyEmail", "Send email");
  feNotifyExecFile = new TFileNameEdit(gbNotifyActions);
  feNotifyExecFile->setObjectName(QStringLiteral("feNotifyExecFile"));
  cmbNotifyShutdown = NewCombo(gbNotifyActions, "cmbNotifyShutdown", {"Power off", "Hibernate", "Stand by", "Restart"});
  btNotifyEmail = new QPushButton(Tr("E-mail Settings"), gbNotifyActions);
  btNotifyEmail->setObjectName(QStringLiteral("btNotifyEmail"));
  connect(btNotifyEmail, &QPushButton::clicked, this, [this] { Guarded([this] { btNotifyEmailClick(); }); });
  actions->addWidget(cbNotifyMessage, 0, 0);
  actions->addWidget(cbNotifyExecFile, 1, 0);
  actions->addWidget(feNotifyExecFile, 1, 1);
  actions->addWidget(cbNotifyShutdown, 2, 0);
  actions->addWidget(cmbNotifyShutdown, 2, 1);
  actions->addWidget(cbNotifyGraph, 3, 0);
  actions->addWidget(cbNotifyEmail, 4, 0);
  actions->addWidget(btNotifyEmail, 4, 1);
  for (QCheckBox* box : {cbNotifyExecFile, cbNotifyShutdown, cbNotifyEmail})
    connect(box, &QCheckBox::toggled, this, [this] { Guarded([this] { UpdateControls(); }); });
  layout->addWidget(gbNotifyActions);
  layout->addStretch(1);
  return page;
}

// Lays out the list of automatic reports and its buttons. Tree nodes carry pointers to the
// presenter's reports, from which SelectedReport finds the one to act on.
QWidget* TfmSettings::CreateReportsPage() {
  auto* page = new QWidget(pcMain);
  auto* layout = new QVBoxLayout(page);
  lbReportsTitle =
      new QLabel(Tr("Automatic reports allow you to export usage reports to a file or send by e-mail"), page);
  lbReportsTitle->setObjectName(QStringLiteral("lbReportsTitle"));
  lbReportsTitle->setWordWrap(true);
  layout->addWidget(lbReportsTitle);
  stAutoReports = new TCommonTree(page);
  stAutoReports->setObjectName(QStringLiteral("stAutoReports"));
  FReportModel = new TCommonTreeModel(stAutoReports);
  // Order and number of the columns must agree with the texts the presenter returns for a report.
  FReportModel->SetColumns({Tr("Type"), Tr("Target"), Tr("Frequency"), Tr("Format"), Tr("Due")});
  stAutoReports->setModel(FReportModel);
  stAutoReports->Setup(0x23);
  for (int column = 0; column < 5; ++column) stAutoReports->setColumnWidth(column, 120);
  connect(stAutoReports, &TCommonTree::nodeDoubleClicked, this, [this] { acUpdateReport->trigger(); });
  // Has to follow setModel: a view gets a new selection model with its model, and a connection
  // made earlier would be to the old one.
  connect(stAutoReports->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { UpdateReportActions(); });
  auto* row = new QHBoxLayout;
  row->addWidget(ActionButton(page, "btAddReport", acAddReport));
  row->addWidget(ActionButton(page, "btUpdateReport", acUpdateReport));
  row->addWidget(ActionButton(page, "btDeleteReport", acDeleteReport));
  row->addWidget(ActionButton(page, "btTestReport", acTestReport));
  row->addStretch(1);
  layout->addWidget(stAutoReports, 1);
  layout->addLayout(row);
  return page;
}

// Fills the lists, then sets the controls from one loaded form. A list needs its items before its
// index is set, otherwise SetComboIndex finds it too short and selects nothing. Signals raised on
// the way do not refresh the preview, because the window is not visible yet. FormState is the
// counterpart of this method, so a new setting needs a line in both.
void TfmSettings::LoadControls() {
  QStringList fonts = QFontDatabase::families();
  // Placed first, so index 0 stands for the default font and the installed families follow.
  fonts.prepend(QStringLiteral("default"));
  cmbFontName->addItems(fonts);
  FHourDisplay->LoadFromDB(FDB);
  const TSettingsForm form = FPresenter.Load();
  for (const std::string& item : DisplayFormatItems(form.DisplayUnit)) cmbDisplayFormat->addItem(QString::fromStdString(item));
  FillIconKinds();
  FillMonthDays();
  feBackImage->Filter = Language().Translate("Images") + "|*.bmp;*.png;*.jpg;*.jpeg";
  UpdateEmailCaption();

  cbDarkMode->setChecked(form.DarkMode);
  cbAutoCheck->setChecked(form.AutoCheck);
  SetComboIndex(cmbVolumeUnit, form.VolumeUnit);
  SetComboIndex(cmbDisplayFormat, form.DisplayFormat);
  SetComboIndex(cmbTrayClick, form.TrayClick);
  SetComboIndex(cmbTrayHover, form.TrayHover);
  FGraphHotKey->SetHotKey(form.GraphHotkey);
  FUsageHotKey->SetHotKey(form.UsageHotkey);
  // A track mode other than 0 or 1 leaves both buttons unchecked, which FormState reports as -1.
  rbModeAdapter->setChecked(form.TrackMode == 0);
  rbModeProcess->setChecked(form.TrackMode == 1);
  // Called explicitly because toggled is not emitted if a button already has the wanted state;
  // with neither checked, the adapter list would otherwise stay enabled.
  ModeChange();
  FillAdapterList();

  FHourDisplay->SetStatusColor(0, form.OnPeakColor);
  FHourDisplay->SetStatusColor(1, form.OffPeakColor);
  FHourDisplay->SetStatusColor(2, form.IgnoreColor);
  SetComboIndex(cmbWeekStarts, form.WeekStarts);
  SetComboIndex(cmbMonthStarts, form.MonthStarts);
  cbEnablePeerSync->setChecked(form.PeerSync);

  cbAlwaysOnTop->setChecked(form.AlwaysOnTop);
  cbGraphTitleBar->setChecked(form.GraphTitleBar);
  cbEnableOpacity->setChecked(form.EnableOpacity);
  seGraphOpacity->setValue(form.GraphOpacity);
  cbDisplayAnibars->setChecked(form.DisplayAnibars);
  rgDisplayOrder->SetItemIndex(form.DisplayOrder);
  rgDisplayUnit->SetItemIndex(form.DisplayUnit);
  rgGraphType->SetItemIndex(form.GraphType);
  SetComboIndex(cmbGraphIconKind, form.GraphIconKind);
  cbLeftToRight->setChecked(form.LeftToRight);
  cbLogScale->setChecked(form.LogScale);
  cbMinuteTicks->setChecked(form.MinuteTicks);
  cbFixedScale->setChecked(form.FixedScale);
  leMaxRate->setText(QString::fromStdString(form.MaxRate));
  SetComboIndex(cmbFixedRateUnit, form.FixedRateUnit);
  // Fonts and colour schemes are stored by name, so the position is looked up among the texts now
  // in the list.
  cmbFontName->setCurrentIndex(FontIndex(ComboTexts(cmbFontName), form.FontName));
  seFontSize->setValue(form.FontSize);

  FillColorSchemes();
  cmbColorScheme->setCurrentIndex(SchemeIndex(ComboTexts(cmbColorScheme), form.ColorScheme));
  cbColorBack->SetColor(form.BackColor);
  cbColorRecv->SetColor(form.RecvColor);
  cbColorSend->SetColor(form.SendColor);
  cbColorText->SetColor(form.TextColor);
  cbEnableGradient->setChecked(form.EnableGradient);
  cbColorGrad->SetColor(form.GradientColor);
  cbTransparent->setChecked(form.Transparent);
  cbEnableBackImage->setChecked(form.EnableBackImage);
  feBackImage->SetText(form.BackImageFileName);
  tbLineSize->setValue(form.LineSize);

  // From here UpdatePreview does its work; the graph and colour controls it draws from now hold
  // their loaded values.
  FLoaded = true;
  UpdatePreview();

  cbEnableNotifications->setChecked(form.NotificationEnabled);
  SetComboIndex(cmbNotifyCondition, form.NotifyCondition);
  SetComboIndex(cmbNotifyComparison, form.NotifyComparison);
  // Values above the int range are limited first: 3,000,000,000 is shown as 2,147,483,647. A bare
  // cast would turn it negative, and the spin box would then show 0.
  seNotifyValue->setValue(static_cast<int>(std::min<uint32_t>(form.NotifySizeValue, std::numeric_limits<int>::max())));
  SetComboIndex(cmbNotifyUnit, form.NotifySizeUnit);
  seNotifyTimeValue->setValue(static_cast<int>(std::min<uint32_t>(form.NotifyTimeValue, std::numeric_limits<int>::max())));
  SetComboIndex(cmbNotifyTimeUnit, form.NotifyTimeUnit);
  SetComboIndex(cmbNotifyTraffic, form.NotifyTraffic);
  QCheckBox* const boxes[] = {cbNotifyMessage, cbNotifyExecFile, cbNotifyShutdown, cbNotifyGraph, cbNotifyEmail};
  for (size_t i = 0; i < std::size(boxes); ++i) boxes[i]->setChecked((form.NotifyActions & kActionBits[i]) != 0);
  feNotifyExecFile->SetText(form.NotifyExecFile);
  SetComboIndex(cmbNotifyShutdown, form.NotifyShutdown);
  FillReports();

  // Toggled signals have already called this with half-filled controls; this last call sets the
  // states that count.
  UpdateControls();
  // The actual state is asked for here, as autostart is not part of the form.
  cbAutoStart->setChecked(TAutoStart().IsEnabled());
  cbTransparent->setText(Tr("Transparent background in taskbar"));
  const bool hotKeys = FPresenter.Platform().HotKeysSupported;
  for (QWidget* control : std::initializer_list<QWidget*>{FGraphHotKey, FUsageHotKey, lbGraphHotkey, lbUsageHotkey})
    control->setEnabled(hotKeys);
}

// The position of an entry is the value stored as GraphIconKind, so the order matters.
void TfmSettings::FillIconKinds() {
  cmbGraphIconKind->clear();
  static constexpr const char* kKinds[] = {"Colourful icon", "Dark icon", "Light icon", "Histogram", "Thick bars", "Thin bars"};
  for (const char* kind : kKinds) cmbGraphIconKind->addItem(Tr(kind));
}

void TfmSettings::FillMonthDays() {
  cmbMonthStarts->clear();
  for (const std::string& item : MonthDayItems(Language().CurrentName())) cmbMonthStarts->addItem(QString::fromStdString(item));
}

// Each item carries the address of its scheme, which cmbColorSchemeChange reads back. This relies
// on the container behind ColorSchemes() staying alive and unchanged while the list is in use.
void TfmSettings::FillColorSchemes() {
  cmbColorScheme->clear();
  for (const auto& [name, scheme] : ColorSchemes())
    cmbColorScheme->addItem(QString::fromStdString(name), QVariant::fromValue(static_cast<const void*>(&scheme)));
}

// Rebuilds the list of monitored adapters, with a raw adapter pointer in each item. FormState
// dereferences none of them but passes them on, so the list must be rebuilt whenever adapters may
// have been freed.
void TfmSettings::FillAdapterList() {
  lbMonIfs->clear();
  for (TAdapterItemEx* adapter : FPresenter.MonitoredAdapters()) {
    auto* item = new QListWidgetItem(QString::fromStdString(adapter->GetCaption()), lbMonIfs);
    item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(adapter)));
  }
}

// Rebuilds the tree from the presenter's reports, storing each report's address in its node. It
// must run after every addition or deletion, before a node is used again, because the old nodes
// may point to reports that have moved or gone.
void TfmSettings::FillReports() {
  FReportModel->BeginUpdate();
  FReportModel->Clear();
  for (size_t row = 0; row < FPresenter.ReportCount(); ++row) {
    TAutoReport& report = FPresenter.Report(row);
    std::vector<QString> texts;
    for (const std::string& text : FPresenter.ReportTexts(report)) texts.push_back(QString::fromStdString(text));
    FReportModel->AddNode(nullptr, std::move(texts), &report);
  }
  FReportModel->EndUpdate();
  // The old nodes are gone and with them the selection they had, so the buttons are brought in
  // line here.
  UpdateReportActions();
}

void TfmSettings::UpdateEmailCaption() { cbNotifyEmail->setText(QString::fromStdString(EmailCaption(FSettings.SmtpAddr))); }

void TfmSettings::UpdateReportActions() {
  const bool selected = SelectedReport() != nullptr;
  for (QAction* action : {acUpdateReport, acDeleteReport, acTestReport}) action->setEnabled(selected);
}

// Returns the report of the first selected row, or nullptr if none is selected. The pointer
// belongs to the presenter's list and should not be kept beyond the current action.
TAutoReport* TfmSettings::SelectedReport() const {
  const QModelIndexList rows = stAutoReports->selectionModel()->selectedRows();
  if (rows.isEmpty()) return nullptr;
  const TTreeNode* node = FReportModel->NodeOf(rows.constFirst());
  return node ? static_cast<TAutoReport*>(node->Object) : nullptr;
}

// Takes a snapshot of the controls without changing any setting, so it can be called at any time
// for previews and enabled states. The hour grid and autostart are not in it: StoreAndApply passes
// the grid separately, and autostart acts at once.
TSettingsForm TfmSettings::FormState() const {
  TSettingsForm form;
  form.DarkMode = cbDarkMode->isChecked();
  form.AutoCheck = cbAutoCheck->isChecked();
  form.VolumeUnit = ComboIndex(cmbVolumeUnit);
  form.DisplayFormat = ComboIndex(cmbDisplayFormat);
  form.TrayClick = ComboIndex(cmbTrayClick);
  form.TrayHover = ComboIndex(cmbTrayHover);
  form.GraphHotkey = FGraphHotKey->HotKey();
  form.UsageHotkey = FUsageHotKey->HotKey();
  form.TrackMode = rbModeAdapter->isChecked() ? 0 : rbModeProcess->isChecked() ? 1 : -1;
  for (int i = 0; i < lbMonIfs->count(); ++i)
    form.Monitored.push_back(static_cast<TAdapterItemEx*>(lbMonIfs->item(i)->data(Qt::UserRole).value<void*>()));

  form.OnPeakColor = FHourDisplay->StatusColor(0);
  form.OffPeakColor = FHourDisplay->StatusColor(1);
  form.IgnoreColor = FHourDisplay->StatusColor(2);
  form.WeekStarts = ComboIndex(cmbWeekStarts);
  form.MonthStarts = ComboIndex(cmbMonthStarts);
  form.PeerSync = cbEnablePeerSync->isChecked();

  form.AlwaysOnTop = cbAlwaysOnTop->isChecked();
  form.GraphTitleBar = cbGraphTitleBar->isChecked();
  form.EnableOpacity = cbEnableOpacity->isChecked();
  form.GraphOpacity = seGraphOpacity->value();
  form.DisplayAnibars = cbDisplayAnibars->isChecked();
  form.DisplayOrder = rgDisplayOrder->ItemIndex();
  form.DisplayUnit = rgDisplayUnit->ItemIndex();
  form.GraphType = rgGraphType->ItemIndex();
  form.GraphIconKind = ComboIndex(cmbGraphIconKind);
  form.LeftToRight = cbLeftToRight->isChecked();
  form.LogScale = cbLogScale->isChecked();
  form.MinuteTicks = cbMinuteTicks->isChecked();
  form.FixedScale = cbFixedScale->isChecked();
  form.MaxRate = leMaxRate->text().toStdString();
  form.FixedRateUnit = ComboIndex(cmbFixedRateUnit);
  form.FontName = cmbFontName->currentText().toStdString();
  form.FontSize = seFontSize->value();

  form.ColorScheme = cmbColorScheme->currentText().toStdString();
  form.BackColor = cbColorBack->Color();
  form.RecvColor = cbColorRecv->Color();
  form.SendColor = cbColorSend->Color();
  form.TextColor = cbColorText->Color();
  form.GradientColor = cbColorGrad->Color();
  form.EnableGradient = cbEnableGradient->isChecked();
  form.Transparent = cbTransparent->isChecked();
  form.EnableBackImage = cbEnableBackImage->isChecked();
  form.BackImageFileName = feBackImage->Text();
  form.LineSize = tbLineSize->value();

  form.NotificationEnabled = cbEnableNotifications->isChecked();
  form.NotifyCondition = ComboIndex(cmbNotifyCondition);
  form.NotifyComparison = ComboIndex(cmbNotifyComparison);
  // The spin box starts at 0, so the cast never sees a negative value.
  form.NotifySizeValue = static_cast<uint32_t>(seNotifyValue->value());
  form.NotifySizeUnit = ComboIndex(cmbNotifyUnit);
  form.NotifyTimeValue = static_cast<uint32_t>(seNotifyTimeValue->value());
  form.NotifyTimeUnit = ComboIndex(cmbNotifyTimeUnit);
  form.NotifyTraffic = ComboIndex(cmbNotifyTraffic);
  const QCheckBox* const boxes[] = {cbNotifyMessage, cbNotifyExecFile, cbNotifyShutdown, cbNotifyGraph, cbNotifyEmail};
  for (size_t i = 0; i < std::size(boxes); ++i)
    if (boxes[i]->isChecked()) form.NotifyActions |= kActionBits[i];
  form.NotifyExecFile = feNotifyExecFile->Text();
  form.NotifyShutdown = ComboIndex(cmbNotifyShutdown);
  return form;
}

// Derives the enabled states from the current form, with the rules kept in the presenter. It can
// be called repeatedly, as it depends on nothing but the controls' present values.
void TfmSettings::UpdateControls() {
  const TSettingsEnables enables = FPresenter.Enables(FormState());
  leMaxRate->setEnabled(enables.MaxRate);
  cmbFixedRateUnit->setEnabled(enables.MaxRate);
  // The groups come first and set their direct children all alike, except labels, which follow the
  // group. The individual controls come afterwards and override this; in the reverse order the
  // loop would enable, for instance, the file name although its own rule says no.
  for (QGroupBox* group : {gbNotifyActions, gbNotifyCondition}) {
    group->setEnabled(enables.NotifyGroups);
    for (QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (!qobject_cast<QLabel*>(child)) child->setEnabled(enables.NotifyGroups);
  }
  cbNotifyExecFile->setEnabled(enables.NotifyExecCheck);
  feNotifyExecFile->setEnabled(enables.NotifyExecFile);
  btNotifyEmail->setEnabled(enables.NotifyEmailButton);
  cmbNotifyShutdown->setEnabled(enables.NotifyShutdownCombo);
  rbModeProcess->setEnabled(enables.ProcessMode);
  cbDarkMode->setEnabled(enables.DarkMode);
  cbTransparent->setEnabled(enables.Transparent);
}

// Adapters can be listed and managed only in adapter mode. The button follows acManageAdapters, so
// it needs no line here.
void TfmSettings::ModeChange() {
  lbMonIfs->setEnabled(rbModeAdapter->isChecked());
  acManageAdapters->setEnabled(rbModeAdapter->isChecked());
}

// Draws the sample from the unsaved controls by storing them into a temporary settings object, so
// FSettings stays as it is until Apply.
void TfmSettings::UpdatePreview() {
  if (!FLoaded) return;
  TSettings scratch;
  TSettingsPresenter::StoreGraphSettings(FormState(), scratch);
  // The form has no fields for these two, so they are taken from the live settings; the scratch
  // object would otherwise use its defaults.
  scratch.Hidden.SmoothGraph = FSettings.Hidden.SmoothGraph;
  scratch.Hidden.MeanSamples = FSettings.Hidden.MeanSamples;
  // Compared before ApplySettings, while the preview still has its previous options. A new unit or
  // fixed scale calls for new sample data; a mere change of colour keeps the curve as it was.
  const bool regenerate = scratch.DisplayUnit != FPreview->Options().DisplayUnit ||
                          scratch.GetFixedScale() != FPreview->Options().FixedScaleValue;
  FPreview->ApplySettings(scratch);
  if (regenerate) FPreview->FillPreviewData();
}

// Common handler for the controls that influence the graph. The sender is used for comparison
// alone; a change of rate unit also renames the entries of the speed format list on the main page.
void TfmSettings::ChangeGraphParams(const QObject* sender) {
  // Ignores the signals that LoadControls causes, since it runs in the constructor before the
  // window is shown.
  if (!isVisible()) return;
  UpdatePreview();
  if (sender != rgDisplayUnit) return;
  const int selected = cmbDisplayFormat->currentIndex();
  const std::array<std::string, 4> items = DisplayFormatItems(rgDisplayUnit->ItemIndex());
  // Rewrites entries 1 to 3 in place for the new unit. Entry 0 keeps its text, and the selection
  // stays at the same position, so the user's choice survives the change.
  for (int i = 1; i < 4; ++i) cmbDisplayFormat->setItemText(i, QString::fromStdString(items[static_cast<size_t>(i)]));
  cmbDisplayFormat->setCurrentIndex(selected);
}

// Copies the chosen scheme into the colour buttons, where the colours can still be changed one by
// one. The gradient is calculated from the scheme's background.
void TfmSettings::cmbColorSchemeChange() {
  // The type must be const void*, as in FillColorSchemes. With no item selected the data is empty
  // and the pointer null.
  const auto* scheme = static_cast<const TColorScheme*>(cmbColorScheme->currentData().value<const void*>());
  if (!scheme) return;
  cbColorRecv->SetColor(scheme->Recv);
  cbColorSend->SetColor(scheme->Send);
  cbColorBack->SetColor(scheme->Back);
  cbColorText->SetColor(scheme->Text);
  cbColorGrad->SetColor(GetGradientColor(scheme->Back));
  UpdatePreview();
}

// Switches autostart immediately. If that fails, the error is shown and the box goes back to the
// actual state.
void TfmSettings::cbAutoStartChange(bool checked) {
  const TAutoStart autoStart;
  try {
    autoStart.SetEnabled(checked);
  } catch (const std::exception& e) {
    ShowErrorMessage(e.what());
  }
  // Reads the state again instead of trusting checked, so a failed change is not shown as done.
  // setChecked does not emit clicked, so this handler is not called again.
  cbAutoStart->setChecked(autoStart.IsEnabled());
}

// The order matters: the presenter first moves the controls' values into FSettings, then these are
// written to the database, and only then is OnApply called, so its receiver finds the new values
// in both places. If a step throws, those after it do not run.
void TfmSettings::StoreAndApply() {
  FPresenter.StoreSettings(FormState(), FHourDisplay->Grid());
  FSettings.Save(FDB);
  if (FSources.OnApply) FSources.OnApply();
}

void TfmSettings::btApplyClick() { StoreAndApply(); }

// Stores the settings as part of validation and accepts every input; it never returns false to
// keep the dialog open.
bool TfmSettings::Validate() {
  StoreAndApply();
  return true;
}

void TfmSettings::mouseDoubleClickEvent(QMouseEvent* event) {
  TfmBaseDialog::mouseDoubleClickEvent(event);
  acHiddenSettings->trigger();
}

// Handles double-clicks on the button strip, where the window's own handler would not be the first
// to see them.
bool TfmSettings::eventFilter(QObject* watched, QEvent* event) {
  if (watched == fmModalControls && event->type() == QEvent::MouseButtonDblClick) {
    acHiddenSettings->trigger();
    // Consumes the event. Passed on, it could reach the dialog's double-click handler and trigger
    // the action a second time.
    return true;
  }
  return TfmBaseDialog::eventFilter(watched, event);
}

void TfmSettings::acManageAdaptersExecute() {
  (void)TfmAdapters::Execute(this);
  // Deletions and renames act at once, also when the dialog is cancelled: the list must not keep
  // an adapter the registry has freed.
  FillAdapterList();
}

// Needs both the selection and the monitor that supplies the current network configuration;
// without either it does nothing.
void TfmSettings::acManageNetworksExecute() {
  if (!FSources.NetSelection || !FSources.NetConfigMonitor) return;
  TfmNetSelection dialog(*FSources.NetSelection, FSources.NetConfigMonitor(), FDB, this);
  // A stored selection without a matching index leaves the dialog at its own initial choice.
  if (const int index = NetSelectionIndex(FSettings.NetSelection); index >= 0) dialog.SetNetSelection(index);
  if (dialog.exec() != QDialog::Accepted) return;
  // The choice is set in memory and reaches the database with the next FSettings.Save, while the
  // selection object is saved right here.
  FSettings.NetSelection = static_cast<uint8_t>(dialog.NetSelection());
  FSources.NetSelection->Save(FDB);
}

void TfmSettings::acHiddenSettingsExecute() {
  (void)TfmHiddenSettings::Execute(FSettings, this);
  // The dialog works on FSettings itself, and the preview takes its smoothing and sample count
  // from there.
  UpdatePreview();
}

// Edits a copy of the address, so a cancelled dialog leaves the setting alone. On success the new
// address is set in FSettings and shown in the check box's caption.
void TfmSettings::btNotifyEmailClick() {
  std::string address = FSettings.SmtpAddr;
  if (!TfmEmailSettings::Execute(address)) return;
  FSettings.SmtpAddr = address;
  UpdateEmailCaption();
}

// The presenter receives the edit dialog as a callback, so it has no need to know the user
// interface. If it returns false, the list is unchanged and not rebuilt.
void TfmSettings::acAddReportExecute() {
  if (FPresenter.AddReport([](TAutoReport& report) { return TfmAutoReportsEdit::Edit(report); })) FillReports();
}

// Also reached by a double-click in the tree, so the selection is checked again here and not left
// to the button's enabled state.
void TfmSettings::acUpdateReportExecute() {
  TAutoReport* report = SelectedReport();
  if (!report) return;
  if (FPresenter.UpdateReport(*report, [](TAutoReport& edited) { return TfmAutoReportsEdit::Edit(edited); }))
    FillReports();
}

void TfmSettings::acDeleteReportExecute() {
  const TAutoReport* report = SelectedReport();
  // After a deletion the node still holds the address of the removed report, so the tree is
  // rebuilt at once, before anything can ask for the selection.
  if (report && FPresenter.DeleteReport(*report)) FillReports();
}

void TfmSettings::acTestReportExecute() {
  if (TAutoReport* report = SelectedReport()) FPresenter.TestReport(*report);
}
