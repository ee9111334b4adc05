/*
 * Lets a test drive Qt from the thread that runs the event loop. Dialogs are answered by a timer
 * that keeps firing in the nested loop of exec(), and the waiting functions alternate event
 * processing with short sleeps. Window properties come straight from the X server.
 */
#include "TestUi.h"

#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

// After Qt: Xlib defines macros that clash with Qt names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

TModalAnswer::TModalAnswer(std::function<void(QWidget*)> handler) : FHandler(std::move(handler)) {
  FTimer.setInterval(0);
  connect(&FTimer, &QTimer::timeout, this, [this] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == FLast) return;
    // Set before the handler runs, so a nested loop inside it does not answer the same dialog
    // twice.
    FLast = modal;
    ++FAnswered;
    FHandler(modal);
  });
  FTimer.start();
}

void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    if (QCoreApplication::instance()) QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Catches what came true during the final sleep; with a zero time-out this is the only check.
  return done();
}

void Settle(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<long> CardinalProperty(Display* display, unsigned long window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) == Success &&
      data) {
    // Xlib returns format 32 items as longs, so on 64-bit Linux a count of 2 spans 16 bytes.
    if (format == 32) values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    XFree(data);
  }
  return values;
}
