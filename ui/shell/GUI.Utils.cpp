#include "GUI.Utils.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace {

QMessageBox::StandardButton ShowMessage(QMessageBox::Icon icon, const std::string& text,
                                        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton escape) {
  QMessageBox box(icon, QStringLiteral("Brimlet"), QString::fromStdString(text), buttons, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);  // outside texts must never be read as rich text
  box.setEscapeButton(escape);       // also what the window's close button answers
  box.exec();
  return box.standardButton(box.clickedButton());
}

}  // namespace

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
  QFileDialog dialog(QApplication::activeWindow());
  if (!title.empty()) dialog.setWindowTitle(QString::fromStdString(title));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!filter.empty())
    dialog.setNameFilters(QString::fromStdString(FileDialogFilter(filter)).split(QStringLiteral(";;")));
  dialog.setDefaultSuffix(QString::fromStdString(defaultExt));
  if (!initialDir.empty()) dialog.setDirectory(QString::fromStdString(initialDir));
  if (!fileName.empty()) dialog.selectFile(QString::fromStdString(fileName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  fileName = dialog.selectedFiles().constFirst().toStdString();
  return true;
}
