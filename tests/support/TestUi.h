#pragma once

#include <chrono>
#include <functional>
#include <vector>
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

// Runs the event loop (when there is one) until done answers true or the time-out passes; done's last answer.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Lets the event loop run for a while, so that the window manager's answers arrive.
void Settle(int milliseconds);

// A 32-bit X property of a window (CARDINAL, WINDOW, ATOM ...) as longs; empty when it is missing.
// display and window are Xlib's Display* and Window.
std::vector<long> CardinalProperty(struct _XDisplay* display, unsigned long window, const char* name);
