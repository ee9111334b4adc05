#include "GUI.Utils.h"

#include <QApplication>
#include <QMessageBox>

namespace {

void ShowMessage(QMessageBox::Icon icon, const std::string& text) {
  QMessageBox box(icon, QStringLiteral("Brimlet"), QString::fromStdString(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);  // outside texts must never be read as rich text
  box.exec();
}

}  // namespace

void ShowErrorMessage(const std::string& text) { ShowMessage(QMessageBox::Critical, text); }
