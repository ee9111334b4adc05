#include "GUI.Application.h"

#include <exception>
#include <iostream>

#include "GUI.Utils.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  Guarded([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

namespace {

bool gTerminating = false;

}  // namespace

void ApplicationException(const std::string& message) {
  if (gTerminating) {
    std::cerr << "Brimlet: " << message << '\n';
    return;
  }
  ShowErrorMessage(message);
}

void BeginTermination() { gTerminating = true; }

bool Terminating() { return gTerminating; }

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
