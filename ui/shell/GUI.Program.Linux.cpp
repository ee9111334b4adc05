#include "GUI.Program.h"

#include <array>
#include <csignal>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>

namespace {

constexpr int kIoprioClassShift = 13;
constexpr int kIoprioWhoProcess = 1;  // with id 0 of gettid(): this thread
constexpr int kIoprioClassBe = 2;
constexpr int kIoprioClassIdle = 3;

int gSavedNice = 0;
int gSavedIoprio = -1;
std::array<int, 2> gSignalPipe{-1, -1};

int GetIoprio() { return static_cast<int>(syscall(SYS_ioprio_get, kIoprioWhoProcess, 0)); }
void SetIoprio(int value) { syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, value); }

void OnTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto n = write(gSignalPipe[1], &byte, 1);  // async-signal-safe
}

}  // namespace

void EnterBackgroundMode() {
  // On Linux, nice and I/O priority set with who=0 apply to the calling thread only.
  errno = 0;
  gSavedNice = getpriority(PRIO_PROCESS, 0);
  gSavedIoprio = GetIoprio();
  setpriority(PRIO_PROCESS, 0, 19);
  SetIoprio(kIoprioClassIdle << kIoprioClassShift);
}

void LeaveBackgroundMode() {
  // Raising the priority again needs CAP_SYS_NICE or a suitable RLIMIT_NICE; what is refused stays low.
  setpriority(PRIO_PROCESS, 0, gSavedNice);
  SetIoprio(gSavedIoprio >= 0 ? gSavedIoprio : (kIoprioClassBe << kIoprioClassShift) | 4);
}

void InstallTerminationSignals() {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe.data()) != 0) return;
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    char byte = 0;
    [[maybe_unused]] const auto n = read(gSignalPipe[0], &byte, 1);
    // Close the main form in order, as the Exit command does.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == QLatin1String("fmMainView")) widget->close();
    }
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}
