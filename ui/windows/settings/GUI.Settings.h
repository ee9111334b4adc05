#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QGroupBox>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QWidget>

#include "Core.Colors.h"
#include "Core.DateTime.h"
#include "GUI.BaseDialog.h"
#include "GUI.Settings.Presenter.h"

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

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QToolButton;
class TBrimletDB;
class TCommonTree;
class TCommonTreeModel;
class THistogram;
class THotKey;
class TNetConfigMonitor;
class TNetSelectionDict;

// A button showing a colour; a click picks another.
class TColorButton final : public QPushButton {
public:
  explicit TColorButton(QWidget* parent = nullptr);
  [[nodiscard]] TColor Color() const { return FColor; }
  void SetColor(TColor color);  // fires OnChange when it differs
  std::function<void()> OnChange;

private:
  TColor FColor = 0;
};

// A file name with a browse button for a file that exists.
class TFileNameEdit final : public QWidget {
public:
  explicit TFileNameEdit(QWidget* parent = nullptr);
  [[nodiscard]] std::string Text() const;
  void SetText(const std::string& text);
  std::string Filter;  // '|' separated, as ExecuteFileDialog takes it
  std::function<void()> OnChange;
  QLineEdit* Edit;

private:
  QToolButton* FBrowse;
};

// A captioned group of exclusive radio items; ItemIndex -1 when none is chosen.
class TRadioGroup final : public QGroupBox {
public:
  TRadioGroup(const QString& caption, const std::vector<QString>& items, QWidget* parent = nullptr);
  [[nodiscard]] int ItemIndex() const;
  void SetItemIndex(int index);
  std::function<void()> OnClick;  // the user chose an item

private:
  QButtonGroup* FGroup;
};

// What the settings window takes from the main form.
struct TSettingsWindowSources {
  TNetSelectionDict* NetSelection = nullptr;  // null: "Networks" stays disabled
  std::function<TNetConfigMonitor&()> NetConfigMonitor;
  std::function<void()> OnApply;  // after OK or Apply stored and saved the settings
  std::optional<TSettingsPlatform> Platform;  // empty: the desktop's
};

// The program's settings window, shown modeless. Nothing reaches the settings or the database
// until OK or Apply, except the immediate actions (start with the session, graph positions, reports,
// the dialogs it opens). Main thread only.
class TfmSettings final : public TfmBaseDialog {
  Q_OBJECT

public:
  TfmSettings(TBrimletDB& db, TSettings& settings, const TClock& clock, TSettingsWindowSources sources = {},
              QWidget* parent = nullptr);
  ~TfmSettings() override;

  [[nodiscard]] TSettingsPresenter& Presenter() { return FPresenter; }
  [[nodiscard]] bool Loaded() const { return FLoaded; }
  // The controls' state as the presenter reads it.
  [[nodiscard]] TSettingsForm FormState() const;
  [[nodiscard]] THourDisplay& HourDisplay() const { return *FHourDisplay; }
  [[nodiscard]] THistogram& Preview() const { return *FPreview; }
  [[nodiscard]] THotKey& GraphHotKeyEditor() const { return *FGraphHotKey; }
  [[nodiscard]] THotKey& UsageHotKeyEditor() const { return *FUsageHotKey; }
  [[nodiscard]] TCommonTree& ReportList() const { return *stAutoReports; }
  [[nodiscard]] QAction* Action(const char* name) const;

  QTabWidget* pcMain;
  // Main
  QCheckBox* cbDarkMode;
  QCheckBox* cbAutoStart;
  QCheckBox* cbAutoCheck;
  QComboBox* cmbVolumeUnit;
  QComboBox* cmbDisplayFormat;
  QComboBox* cmbTrayClick;
  QComboBox* cmbTrayHover;
  QLabel* lbGraphHotkey;
  QLabel* lbUsageHotkey;
  QGroupBox* gbMode;
  QRadioButton* rbModeAdapter;
  QRadioButton* rbModeProcess;
  QListWidget* lbMonIfs;
  QPushButton* btManageAdapters;
  QPushButton* btManageNetworks;
  // Advanced
  QGroupBox* gbHours;
  QComboBox* cmbWeekStarts;
  QComboBox* cmbMonthStarts;
  QCheckBox* cbEnablePeerSync;
  // Graph
  QCheckBox* cbAlwaysOnTop;
  QPushButton* btResetGraph;
  QCheckBox* cbGraphTitleBar;
  QCheckBox* cbEnableOpacity;
  QSpinBox* seGraphOpacity;
  QCheckBox* cbDisplayAnibars;
  TRadioGroup* rgDisplayOrder;
  TRadioGroup* rgDisplayUnit;
  TRadioGroup* rgGraphType;
  QComboBox* cmbGraphIconKind;
  QCheckBox* cbLeftToRight;
  QCheckBox* cbLogScale;
  QCheckBox* cbMinuteTicks;
  QCheckBox* cbFixedScale;
  QLineEdit* leMaxRate;
  QComboBox* cmbFixedRateUnit;
  QComboBox* cmbFontName;
  QSpinBox* seFontSize;
  // Graph colours
  QComboBox* cmbColorScheme;
  TColorButton* cbColorBack;
  TColorButton* cbColorRecv;
  TColorButton* cbColorSend;
  TColorButton* cbColorText;
  QCheckBox* cbEnableGradient;
  TColorButton* cbColorGrad;
  QCheckBox* cbTransparent;
  QCheckBox* cbEnableBackImage;
  TFileNameEdit* feBackImage;
  QSlider* tbLineSize;
  QFrame* pnSampleGraph;
  // Notifications
  QCheckBox* cbEnableNotifications;
  QGroupBox* gbNotifyCondition;
  QComboBox* cmbNotifyCondition;
  QComboBox* cmbNotifyComparison;
  QSpinBox* seNotifyValue;
  QComboBox* cmbNotifyUnit;
  QSpinBox* seNotifyTimeValue;
  QComboBox* cmbNotifyTimeUnit;
  QComboBox* cmbNotifyTraffic;
  QGroupBox* gbNotifyActions;
  QCheckBox* cbNotifyMessage;
  QCheckBox* cbNotifyExecFile;
  QCheckBox* cbNotifyShutdown;
  QCheckBox* cbNotifyGraph;
  QCheckBox* cbNotifyEmail;
  TFileNameEdit* feNotifyExecFile;
  QComboBox* cmbNotifyShutdown;
  QPushButton* btNotifyEmail;
  // Reports
  QLabel* lbReportsTitle;
  TCommonTree* stAutoReports;
  QPushButton* btApply;
  QPushButton* btPassword;
  QPushButton* btHelp;

  void btApplyClick();
  void ChangeGraphParams(const QObject* sender);
  void UpdateControls();
  void UpdatePreview();

protected:
  bool Validate() override;  // OK: store, save and apply; the window then closes
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QWidget* CreateMainPage();
  QWidget* CreateAdvancedPage();
  QWidget* CreateGraphPage();
  QWidget* CreateColorsPage();
  QWidget* CreateNotificationsPage();
  QWidget* CreateReportsPage();
  void CreateActions();
  void LoadControls();
  void FillIconKinds();
  void FillMonthDays();
  void FillColorSchemes();
  void FillAdapterList();
  void FillReports();
  void UpdateEmailCaption();
  void UpdateReportActions();
  void StoreAndApply();
  [[nodiscard]] TAutoReport* SelectedReport() const;

  void ModeChange();
  void cbAutoStartChange(bool checked);
  void cmbColorSchemeChange();
  void acManageAdaptersExecute();
  void acManageNetworksExecute();
  void acHiddenSettingsExecute();
  void btNotifyEmailClick();
  void acAddReportExecute();
  void acUpdateReportExecute();
  void acDeleteReportExecute();
  void acTestReportExecute();

  TBrimletDB& FDB;
  TSettings& FSettings;
  TSettingsWindowSources FSources;
  TSettingsPresenter FPresenter;
  bool FLoaded = false;
  THourDisplay* FHourDisplay = nullptr;
  THistogram* FPreview = nullptr;
  THotKey* FGraphHotKey = nullptr;
  THotKey* FUsageHotKey = nullptr;
  TCommonTreeModel* FReportModel = nullptr;
  QAction* acManageAdapters = nullptr;
  QAction* acManageNetworks = nullptr;
  QAction* acHiddenSettings = nullptr;
  QAction* acAddReport = nullptr;
  QAction* acUpdateReport = nullptr;
  QAction* acDeleteReport = nullptr;
  QAction* acTestReport = nullptr;
  QAction* acReportEMailSettings = nullptr;
};
