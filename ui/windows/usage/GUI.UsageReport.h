#pragma once

#include <string>

#include <QWidget>

#include "GUI.UsageReportData.h"

class QAction;
class QActionGroup;
class QComboBox;
class QDateEdit;
class QLabel;
class QMenu;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;
class TAdapterList;
class TfmComputerUsageFrame;
class TfmGeneralUsageFrame;
class TfmProcessUsageFrame;
class TfmUsageFrame;

// The usage statistics window: two summary panes, the period pages, applications and computers,
// filtered by tariff hours, user and adapter; reset, backup, restore and export. Only the active
// page is filled. Main thread only; frees itself when closed.
class TfmUsageReport final : public QWidget {
  Q_OBJECT

public:
  enum TPage { tsGeneral, tsPerDay, tsPerWeek, tsPerMonth, tsPerYear, tsCustom, tsProcess, tsComputer };

  TfmUsageReport(TBrimletDB& db, TSettings& settings, TAdapterList& adapters, const TClock& clock,
                 QWidget* parent = nullptr);
  ~TfmUsageReport() override;

  void RefreshData();
  void SetPage(TPage page);
  [[nodiscard]] TPage Page() const;
  [[nodiscard]] TUsageFilter GetFilter() const;
  [[nodiscard]] TfmUsageFrame* Frame(TPage page) const;  // null for the General page
  [[nodiscard]] TUsageReportData& Data() { return FData; }

  // Filters as the menus set them.
  void SelectHours(THourStatus status);
  void SelectAdapter(const std::string& name);  // empty: all adapters
  void SelectUser(const std::string& name);     // empty: all users
  void SetCustomRange(TDateTime lo, TDateTime hi);
  void SetPaneMode(bool left, uint8_t mode);
  void ShowApplicationsFor(TDateTime fromDate, TDateTime toDate);

  // The commands after their password and file prompts.
  void ResetTo(uint64_t bytesIn, uint64_t bytesOut);
  void BackupTo(const std::string& fileName);
  // A refused file leaves the database as it was and raises.
  void RestoreFrom(const std::string& fileName);

  // The panes' texts: heading, sub-caption, sent, received, total.
  [[nodiscard]] QStringList PaneTexts(bool left) const;

  QAction* acShowChart;
  QAction* acAllHours;
  QAction* acOnPeak;
  QAction* acOffPeak;
  QAction* acReset;
  QAction* acBackup;
  QAction* acRestore;
  QAction* acExport;
  QMenu* pmDisplay;
  QMenu* pmUsers;
  QMenu* pmPaneType;
  QToolButton* tbDisplay;
  QToolButton* tbUsers;
  QTabWidget* pcMain;
  QTimer* tmGeneral;
  QComboBox* cmbProcessPeriod;
  QComboBox* cmbComputerPeriod;
  QDateEdit* deCustomDateLo;
  QDateEdit* deCustomDateHi;
  QDateEdit* deProcessDateLo;
  QDateEdit* deProcessDateHi;

protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct TPaneLabels {
    QLabel* Heading;
    QLabel* Sub;
    QLabel* Sent;
    QLabel* Recv;
    QLabel* Total;
  };

  QWidget* CreateGeneralPage();
  QWidget* FramePage(TfmUsageFrame* frame, QWidget* top = nullptr);
  void CreateActions();
  void BuildAdapterMenu();
  void BuildUserMenu();
  void LoadSettings();
  void SaveSettings();
  void UpdatePaneLabels();
  void UpdatePanes();
  void UpdatePane(uint8_t mode, const TPaneLabels& labels);
  void UpdateExportAction();
  void UpdateToolbar();
  void FillPeriod(TfmUsageFrame& frame, const std::vector<TUsageRow>& rows);
  void FillCustom();
  void FillApplications();
  void FillComputers();
  void ApplyProcessPeriod();
  void PaneClick(bool left);
  void ResetExecute();
  void BackupExecute();
  void RestoreExecute();

  TUsageReportData FData;
  TSettings& FSettings;
  TAdapterList& FAdapters;
  std::string FUserFilter;
  std::string FUserCaption;
  std::string FAdapterFilter;
  std::string FAdapterCaption;
  bool FIsShown = false;
  bool FIsFillPending = false;  // created, and not refreshed since
  bool FPaneIsLeft = true;

  QToolBar* tbMain;
  QActionGroup* FHourGroup;
  QActionGroup* FAdapterGroup;
  QActionGroup* FUserGroup;
  QAction* pmiAllAdapters;
  QAction* pmiAllUsers;
  TPaneLabels FLeft{};
  TPaneLabels FRight{};
  TfmGeneralUsageFrame* fmPerDay;
  TfmGeneralUsageFrame* fmPerWeek;
  TfmGeneralUsageFrame* fmPerMonth;
  TfmGeneralUsageFrame* fmPerYear;
  TfmGeneralUsageFrame* fmCustom;
  TfmProcessUsageFrame* fmProcess;
  TfmComputerUsageFrame* fmComputer;
  QWidget* tsProcessPage;
  QWidget* tsComputerPage;
};
