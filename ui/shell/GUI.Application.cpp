#include "GUI.Application.h"

#include <exception>

#include <QMessageBox>

namespace {

const QString kErrorBoxName = QStringLiteral("ErrorBox");

void ShowErrorBox(const QString& text) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    const auto* box = qobject_cast<QMessageBox*>(widget);
    if (box && box->objectName() == kErrorBoxName && box->isVisible() && box->text() == text) return;
  }
  auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Brimlet"), text, QMessageBox::Ok);
  box->setObjectName(kErrorBoxName);
  box->setTextFormat(Qt::PlainText);  // outside texts must never be read as rich text
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  Guarded([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

void ApplicationException(const std::string& message) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  // Queued: a modal box here would run a nested loop inside the failed slot, and Qt fires no timer
  // again while its slot runs.
  QMetaObject::invokeMethod(app, [text = QString::fromStdString(message)] { ShowErrorBox(text); },
                            Qt::QueuedConnection);
}

bool Guarded(const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    ApplicationException(e.what());
  } catch (...) {
    ApplicationException("Unknown error");
  }
  return false;
}
