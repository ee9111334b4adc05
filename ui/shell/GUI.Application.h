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

// The one error handler of the program: an error box captioned "Brimlet" with the message, or a line
// on standard error once the program is ending on a signal, where no box may wait for an answer.
void ApplicationException(const std::string& message);

// The program ends on a termination signal from now on. Main thread only.
void BeginTermination();
[[nodiscard]] bool Terminating();

// Runs fn; an exception it raises goes to ApplicationException. Returns false when fn failed.
// Slots and timers of ours go through this, so the guard holds under any QApplication.
bool Guarded(const std::function<void()>& fn);
