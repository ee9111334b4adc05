#pragma once

#include <functional>
#include <string>

#include <QApplication>

// The application object: every exception that escapes an event handler, slot or timer reaches
// ApplicationException here instead of ending the program.
class TApplication final : public QApplication {
public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// The one error handler of the program: queues a non-modal error box captioned "Brimlet" with the
// message, so the slot or timer that failed returns at once and keeps its schedule. While a box with
// the same text is open, a repeat opens no second one. Any thread; does nothing without an
// application object.
void ApplicationException(const std::string& message);

// Runs fn; an exception it raises goes to ApplicationException. Returns false when fn failed.
// Slots and timers of ours go through this, so the guard holds under any QApplication.
bool Guarded(const std::function<void()>& fn);
