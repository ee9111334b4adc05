#pragma once

#include <string>

#include "Core.AutoReports.h"
#include "GUI.BaseDialog.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// What the report editor shows, without widgets; -1 where no item is selected.
struct TAutoReportEditState {
  int Type = 0;       // Output: 0 e-mail, 1 file, 2 HTTP POST
  std::string Target;
  int Format = 0;     // HTML, CSV, TXT, XML, JSON
  int Frequency = 0;  // Period: daily, weekly, monthly
};

// The report over state; an enumeration outside its items leaves state's selection.
void LoadAutoReportState(const TAutoReport& report, TAutoReportEditState& state);
// state into the report; an enumeration with no item selected leaves the report's.
void SaveAutoReportState(const TAutoReportEditState& state, TAutoReport& report);
// The grey text of an empty target: an example of what the type takes; for files one in
// profileFolder named after the format.
[[nodiscard]] std::string ReportTargetHint(int type, int format, const std::string& profileFolder);
// The format a chosen file name implies (".htm", ".csv", ".txt", case as written); format otherwise.
[[nodiscard]] int FormatForFileName(const std::string& fileName, int format);
// Why the delivery cannot take target: "" when it can. Mail: an address list; file: a full path to
// a file once environment variables are expanded; HTTP POST: an http or https address with a host.
// An empty target is for the required check.
[[nodiscard]] std::string ReportTargetError(int type, const std::string& target);

// Sets how, where to, in which format and how often one automatic report is delivered.
class TfmAutoReportsEdit final : public TfmBaseDialog {
  Q_OBJECT

public:
  explicit TfmAutoReportsEdit(QWidget* parent = nullptr);

  // Shows the editor over the active window with report; on OK writes the choices back and answers
  // true. Cancel leaves the report untouched (the e-mail settings it opened are saved already).
  [[nodiscard]] static bool Edit(TAutoReport& report);

  void LoadReport(const TAutoReport& report);
  void SaveReport(TAutoReport& report) const;
  [[nodiscard]] TAutoReportEditState State() const;

  QLabel* lbReportType;
  QComboBox* cmbReportType;
  QLabel* lbReportTarget;
  QLineEdit* leReportTarget;
  QToolButton* sbBrowse;
  QComboBox* cmbReportFormat;
  QComboBox* cmbReportFrequency;
  QPushButton* btEmailSettings;

protected:
  bool Validate() override;

private:
  void UpdateTarget();
  void sbBrowseClick();
  void btEmailSettingsClick();
};
