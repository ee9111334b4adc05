#pragma once

#include <functional>
#include <ostream>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QWidget;

// Answers modal dialogs as a user would: while alive, each modal widget that appears is handed once
// to the handler, which closes it. Set up before the call that runs exec().
class TModalAnswer final : public QObject {
public:
  explicit TModalAnswer(std::function<void(QWidget* modal)> handler);

  [[nodiscard]] int Answered() const { return FAnswered; }

private:
  std::function<void(QWidget*)> FHandler;
  QTimer FTimer;
  QPointer<QWidget> FLast;  // a dialog on the stack may reuse the address of the last one
  int FAnswered = 0;
};

// Readable QStrings in assertion messages.
void PrintTo(const QString& text, std::ostream* os);
