#include "TestUi.h"

#include <QApplication>
#include <QWidget>

TModalAnswer::TModalAnswer(std::function<void(QWidget*)> handler) : FHandler(std::move(handler)) {
  FTimer.setInterval(0);
  connect(&FTimer, &QTimer::timeout, this, [this] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == FLast) return;
    FLast = modal;
    ++FAnswered;
    FHandler(modal);
  });
  FTimer.start();
}

void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
