/*
 * Edits how one automatic report is delivered: by what way, to which target, in which format and
 * how often. A report is loaded into the plain TAutoReportEditState, from there into the widgets,
 * and goes back the same way after OK, so the range checks sit in free functions that need no
 * window. Combo box positions are the stored enumeration numbers, which makes the order of the
 * name tables part of the data. The chosen type steers the rest: the label, the example text,
 * which buttons work and how the target is checked.
 */
#include "GUI.AutoReports.Edit.h"

#include <cctype>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>

#include "Core.Lang.h"
#include "GUI.Application.h"
#include "GUI.EmailSettings.h"
#include "GUI.Utils.h"
#include "OSUtil.h"

namespace {

// The position of an entry is the number kept in report.Output, so a new type goes at the end;
// moving one would change the meaning of reports already stored.
constexpr const char* kTypes[] = {"E-mail", "File", "HTTP POST"};
// The order has to match TAutoReportFormat, because positions are cast to and from it. In lower
// case the names also serve as the file extension in ReportTargetHint.
constexpr const char* kFormats[] = {"HTML", "CSV", "TXT", "XML", "JSON"};
constexpr const char* kFrequencies[] = {"Daily", "Weekly", "Monthly"};

QString Tr(const char* text) { return QString::fromStdString(Language().Translate(text)); }

// N is deduced from the table, so the limit follows its length. A combo box without a selection
// gives -1, which fails here.
template <size_t N>
bool InRange(int index, const char* const (&)[N]) {
  return index >= 0 && index < static_cast<int>(N);
}

QComboBox* NewCombo(const char* name, std::initializer_list<QString> items, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QString::fromLatin1(name));
  for (const QString& item : items) combo->addItem(item);
  combo->setCurrentIndex(0);
  return combo;
}

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values, and a byte of a UTF-8 character can be negative
  // as a plain char, hence the detour through unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

void LoadAutoReportState(const TAutoReport& report, TAutoReportEditState& state) {
  if (InRange(report.Output, kTypes)) state.Type = report.Output;
  state.Target = report.Target;
  if (InRange(report.Period, kFrequencies)) state.Frequency = report.Period;
  if (const int format = static_cast<int>(report.Format); InRange(format, kFormats)) state.Format = format;
}

void SaveAutoReportState(const TAutoReportEditState& state, TAutoReport& report) {
  // Without the check an index of -1 would be stored as 255 in the uint8_t.
  if (InRange(state.Type, kTypes)) report.Output = static_cast<uint8_t>(state.Type);
  report.Target = state.Target;
  if (InRange(state.Frequency, kFrequencies)) report.Period = static_cast<uint8_t>(state.Frequency);
  if (InRange(state.Format, kFormats)) report.Format = static_cast<TAutoReportFormat>(state.Format);
}

std::string ReportTargetHint(int type, int format, const std::string& profileFolder) {
  switch (type) {
    case kReportByMail: return "name@example.com";
    case kReportToFile: {
      std::string folder = profileFolder;
      // Adds the slash only where it is missing: "/home/me" with format 1 gives
      // "/home/me/example.csv", and the root folder "/" does not end up with two.
      if (folder.empty() || folder.back() != '/') folder += '/';
      return folder + "example." + (InRange(format, kFormats) ? Lower(kFormats[format]) : "html");
    }
    case kReportByPost: return "https://example.com/reports";
    default: return {};
  }
}

// The enumeration value is returned as an int because sbBrowseClick uses it directly as the
// position in the format combo box.
int FormatForFileName(const std::string& fileName, int format) {
  if (fileName.ends_with(".htm")) return static_cast<int>(TAutoReportFormat::rfHTM);
  if (fileName.ends_with(".csv")) return static_cast<int>(TAutoReportFormat::rfCSV);
  if (fileName.ends_with(".txt")) return static_cast<int>(TAutoReportFormat::rfTXT);
  return format;
}

std::string ReportTargetError(int type, const std::string& target) {
  if (target.empty()) return {};
  switch (type) {
    case kReportByMail: return AddressListError(target);
    case kReportToFile: {
      // Relative to nothing the user can see: the program's working folder.
      const std::string path = OSUtilInstance().ExpandEnvironment(target);
      // Looks at the text only, not at the disk: "/srv/out/a.csv" passes, "out/a.csv" is relative
      // and "/srv/out/" names a folder, so both are refused.
      if (path.front() == '/' && path.back() != '/') return {};
      // Quotes the target as typed, not the expanded path, so the user finds their own text in the
      // message.
      return Language().TranslateFormat("%s is not the full path of a file", {target});
    }
    case kReportByPost: {
      // What the delivery's HTTP client is allowed to speak.
      const std::string lower = Lower(target);
      for (const std::string_view scheme : {"http://", "https://"})
        if (lower.starts_with(scheme) && lower.size() > scheme.size() && lower[scheme.size()] != '/') return {};
      return Language().TranslateFormat("%s is not an http:// or https:// address", {target});
    }
    default: return {};
  }
}

TfmAutoReportsEdit::TfmAutoReportsEdit(QWidget* parent)
    : TfmBaseDialog(parent), lbReportType(new QLabel(Tr("Type"), this)),
      cmbReportType(NewCombo("cmbReportType", {Tr(kTypes[0]), Tr(kTypes[1]), Tr(kTypes[2])}, this)),
      lbReportTarget(new QLabel(this)), leReportTarget(new QLineEdit(this)), sbBrowse(new QToolButton(this)),
      cmbReportFormat(NewCombo("cmbReportFormat",
                               {QString::fromLatin1(kFormats[0]), QString::fromLatin1(kFormats[1]),
                                QString::fromLatin1(kFormats[2]), QString::fromLatin1(kFormats[3]),
                                QString::fromLatin1(kFormats[4])},
                               this)),
      cmbReportFrequency(
          NewCombo("cmbReportFrequency", {Tr(kFrequencies[0]), Tr(kFrequencies[1]), Tr(kFrequencies[2])}, this)),
      btEmailSettings(new QPushButton(Tr("E-mail Settings"), this)) {
  setObjectName(QStringLiteral("fmAutoReportsEdit"));
  setWindowTitle(Tr("Add/Edit"));
  resize(480, 297);
  lbReportType->setObjectName(QStringLiteral("lbReportType"));
  lbReportType->setBuddy(cmbReportType);
  lbReportTarget->setObjectName(QStringLiteral("lbReportTarget"));
  lbReportTarget->setBuddy(leReportTarget);
  leReportTarget->setObjectName(QStringLiteral("leReportTarget"));
  sbBrowse->setObjectName(QStringLiteral("sbBrowse"));
  sbBrowse->setText(QStringLiteral("..."));
  btEmailSettings->setObjectName(QStringLiteral("btEmailSettings"));

  auto* form = new QFormLayout;
  form->addRow(lbReportType, cmbReportType);
  auto* target = new QHBoxLayout;
  target->addWidget(leReportTarget, 1);
  target->addWidget(sbBrowse);
  sbBrowse->setFixedHeight(leReportTarget->sizeHint().height());
  form->addRow(lbReportTarget, target);
  const auto addLabelled = [&](const char* name, const char* caption, QComboBox* combo) {
    auto* label = new QLabel(Tr(caption), this);
    label->setObjectName(QString::fromLatin1(name));
    label->setBuddy(combo);
    form->addRow(label, combo);
  };
  addLabelled("lbReportFormat", "Format", cmbReportFormat);
  addLabelled("lbReportFrequency", "Frequency", cmbReportFrequency);
  form->addRow(QString(), btEmailSettings);
  ClientLayout()->addLayout(form);
  ClientLayout()->addStretch(1);

  // The combo boxes were filled in the initializer list, before this connection, so filling them
  // does not call UpdateTarget; the call at the end sets up the first view.
  connect(cmbReportType, &QComboBox::currentIndexChanged, this, [this] { UpdateTarget(); });
  connect(sbBrowse, &QToolButton::clicked, this, [this] { Guarded([this] { sbBrowseClick(); }); });
  connect(btEmailSettings, &QPushButton::clicked, this, [this] { Guarded([this] { btEmailSettingsClick(); }); });
  UpdateTarget();
}

bool TfmAutoReportsEdit::Edit(TAutoReport& report) {
  // On the heap: the active window owns it and may be freed while it is open.
  QPointer<TfmAutoReportsEdit> form = new TfmAutoReportsEdit(QApplication::activeWindow());
  // Deletes the dialog on every way out, exceptions included. If its parent has already destroyed
  // it, the QPointer is null and the delete does nothing.
  const auto free = qScopeGuard([&] { delete form.data(); });
  form->LoadReport(report);
  // The pointer is tested after exec because the dialog can vanish while exec runs its event loop;
  // SaveReport would then read freed widgets.
  if (form->exec() != QDialog::Accepted || !form) return false;
  form->SaveReport(report);
  return true;
}

void TfmAutoReportsEdit::LoadReport(const TAutoReport& report) {
  // Starts from what the widgets show, so a report number outside the tables keeps the present
  // selection: a Period of 7 leaves Frequency at 0 in a new dialog.
  TAutoReportEditState state = State();
  LoadAutoReportState(report, state);
  cmbReportType->setCurrentIndex(state.Type);
  leReportTarget->setText(QString::fromStdString(state.Target));
  cmbReportFrequency->setCurrentIndex(state.Frequency);
  cmbReportFormat->setCurrentIndex(state.Format);
  // The type is set before the format, so an update caused by the type change still used the old
  // format. This call builds the example from the final one, and it also covers a type that did
  // not change and sent no signal.
  UpdateTarget();
}

void TfmAutoReportsEdit::SaveReport(TAutoReport& report) const { SaveAutoReportState(State(), report); }

TAutoReportEditState TfmAutoReportsEdit::State() const {
  TAutoReportEditState state;
  state.Type = cmbReportType->currentIndex();
  state.Target = leReportTarget->text().toStdString();
  state.Format = cmbReportFormat->currentIndex();
  state.Frequency = cmbReportFrequency->currentIndex();
  return state;
}

bool TfmAutoReportsEdit::Validate() {
  // The required check comes first, since ReportTargetError answers an empty target with no error.
  if (!CheckRequired({leReportTarget})) return false;
  const std::string error = ReportTargetError(cmbReportType->currentIndex(), leReportTarget->text().toStdString());
  if (error.empty()) return true;
  ShowInfoMessage(error);
  leReportTarget->setFocus(Qt::OtherFocusReason);
  return false;
}

void TfmAutoReportsEdit::UpdateTarget() {
  const int type = cmbReportType->currentIndex();
  sbBrowse->setEnabled(type == kReportToFile);
  btEmailSettings->setEnabled(type == kReportByMail);
  lbReportTarget->setText(cmbReportType->currentText());
  leReportTarget->setPlaceholderText(QString::fromStdString(
      ReportTargetHint(type, cmbReportFormat->currentIndex(), QDir::homePath().toStdString())));
}

void TfmAutoReportsEdit::sbBrowseClick() {
  // Carries the current target into the file dialog and the chosen name out of it; on cancel
  // neither the target nor the format changes.
  std::string fileName = leReportTarget->text().toStdString();
  const std::string filter = Language().TranslateDelimited("Plain text|*.txt|CSV|*.csv|HTML|*.htm|XML|*.xml|JSON|*.json", '|');
  if (!ExecuteFileDialog(fileName, filter, "txt", std::string(), std::string(), true)) return;
  leReportTarget->setText(QString::fromStdString(fileName));
  cmbReportFormat->setCurrentIndex(FormatForFileName(fileName, cmbReportFormat->currentIndex()));
}

void TfmAutoReportsEdit::btEmailSettingsClick() {
  // The target doubles as the recipient address here, as the button is enabled only for the e-mail
  // type. It is replaced only when the settings dialog was accepted.
  std::string address = leReportTarget->text().toStdString();
  if (TfmEmailSettings::Execute(address)) leReportTarget->setText(QString::fromStdString(address));
}
