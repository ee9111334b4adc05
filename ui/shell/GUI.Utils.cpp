#include "GUI.Utils.h"

#include <utility>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QStringList>

#include "GUI.Program.h"

namespace {

// Dialogs stand over the active window and live on the heap: that window may be freed while they are
// open (a graph window closed by the hot key) and takes them along.
template <typename T>
class TOwnedDialog final {
public:
  template <typename... TArgs>
  explicit TOwnedDialog(TArgs&&... args) : FDialog(new T(std::forward<TArgs>(args)..., QApplication::activeWindow())) {}
  ~TOwnedDialog() { delete FDialog.data(); }
  TOwnedDialog(const TOwnedDialog&) = delete;
  TOwnedDialog& operator=(const TOwnedDialog&) = delete;

  T* operator->() const { return FDialog.data(); }
  // Shows it modally; false when it was cancelled or freed meanwhile.
  bool Exec() { return FDialog->exec() == QDialog::Accepted && FDialog; }
  [[nodiscard]] bool Alive() const { return !FDialog.isNull(); }

private:
  QPointer<T> FDialog;
};

QMessageBox::StandardButton ShowMessage(QMessageBox::Icon icon, const std::string& text,
                                        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton escape) {
  if (TerminationRequested()) return escape;  // the program is ending: nobody is there to answer
  TOwnedDialog<QMessageBox> box(icon, QStringLiteral("Brimlet"), QString::fromStdString(text), buttons);
  box->setTextFormat(Qt::PlainText);  // outside texts must never be read as rich text
  box->setEscapeButton(escape);       // also what the window's close button answers
  box.Exec();
  return box.Alive() ? box->standardButton(box->clickedButton()) : escape;
}

// Dialog buttons in words alone, as the program's texts are written for; the desktop theme would
// put a glyph before each.
class TProgramStyle final : public QProxyStyle {
public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

void UsePlainDialogButtons() { QApplication::setStyle(new TProgramStyle); }

void ShowErrorMessage(const std::string& text) {
  ShowMessage(QMessageBox::Critical, text, QMessageBox::Ok, QMessageBox::Ok);
}

void ShowInfoMessage(const std::string& text) {
  ShowMessage(QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool ConfirmOkCancel(const std::string& text) {
  return ShowMessage(QMessageBox::Question, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) ==
         QMessageBox::Ok;
}

bool ConfirmYesNo(const std::string& text) {
  return ShowMessage(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

std::string FileDialogFilter(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& pattern : patterns) {
      pattern = pattern.trimmed();
      if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");  // Qt's "*.*" needs a dot
    }
    filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return filters.join(QStringLiteral(";;")).toStdString();
}

bool ExecuteFileDialog(std::string& fileName, const std::string& filter, const std::string& defaultExt,
                       const std::string& title, const std::string& initialDir, bool save) {
  TOwnedDialog<QFileDialog> dialog;
  if (!title.empty()) dialog->setWindowTitle(QString::fromStdString(title));
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!filter.empty())
    dialog->setNameFilters(QString::fromStdString(FileDialogFilter(filter)).split(QStringLiteral(";;")));
  dialog->setDefaultSuffix(QString::fromStdString(defaultExt));
  if (!initialDir.empty()) dialog->setDirectory(QString::fromStdString(initialDir));
  if (!fileName.empty()) dialog->selectFile(QString::fromStdString(fileName));
  if (!dialog.Exec() || dialog->selectedFiles().isEmpty()) return false;
  fileName = dialog->selectedFiles().constFirst().toStdString();
  return true;
}

TSystemTraits ScreenSystemTraits() {
  TSystemTraits traits = TSystemTraits::FromSystem();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    traits.DpiX = qRound(screen->logicalDotsPerInchX());
    traits.DpiY = qRound(screen->logicalDotsPerInchY());
  }
  return traits;
}
