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

// The one error handler of the program: an error box captioned "Brimlet" with the message.
void ApplicationException(const std::string& message);

// Runs fn; an exception it raises goes to ApplicationException. Returns false when fn failed.
// Slots and timers of ours go through this, so the guard holds under any QApplication.
bool Guarded(const std::function<void()>& fn);
