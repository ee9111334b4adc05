#include "GUI.Application.h"

#include <exception>

#include "GUI.Utils.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  Guarded([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

void ApplicationException(const std::string& message) { ShowErrorMessage(message); }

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
