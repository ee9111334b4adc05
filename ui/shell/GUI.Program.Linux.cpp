#include "GUI.Program.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <X11/Xlib.h>

namespace {

constexpr int kIoprioClassShift = 13;
constexpr int kIoprioWhoProcess = 1;  // with a thread id: that thread only
constexpr int kIoprioClassBe = 2;
constexpr int kIoprioClassIdle = 3;
constexpr int kBackgroundNice = 19;
const int kIdleIoprio = kIoprioClassIdle << kIoprioClassShift;

int gSavedNice = 0;
int gSavedIoprio = -1;
bool gLoweredNice = false;
std::array<int, 2> gSignalPipe{-1, -1};
bool gTerminationRequested = false;  // main thread only, like the two below
bool gStartUpEnded = false;

int GetIoprio(pid_t tid) { return static_cast<int>(syscall(SYS_ioprio_get, kIoprioWhoProcess, tid)); }
void SetIoprio(pid_t tid, int value) { syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, value); }

// A nice value can only be lowered again with CAP_SYS_NICE or an RLIMIT_NICE that reaches it, so
// the start-up is niced only where the priority can come back.
bool CanRestoreNice(int nice) {
  if (geteuid() == 0) return true;
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || 20 - static_cast<long>(limit.rlim_cur) <= nice;
}

// Threads started during the start-up inherit its priority; every thread of the process still at
// the background values gets the saved ones back.
void RestoreThreads() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const pid_t tid = static_cast<pid_t>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
    if (tid <= 0) continue;
    errno = 0;
    if (gLoweredNice && getpriority(PRIO_PROCESS, static_cast<id_t>(tid)) == kBackgroundNice && errno == 0)
      setpriority(PRIO_PROCESS, static_cast<id_t>(tid), gSavedNice);
    if (GetIoprio(tid) == kIdleIoprio)
      SetIoprio(tid, gSavedIoprio >= 0 ? gSavedIoprio : (kIoprioClassBe << kIoprioClassShift) | 4);
  }
}

void OnTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto n = write(gSignalPipe[1], &byte, 1);  // async-signal-safe
}

}  // namespace

void EnterBackgroundMode() {
  // On Linux, nice and I/O priority set for a thread id apply to that thread only.
  const pid_t self = gettid();
  errno = 0;
  gSavedNice = getpriority(PRIO_PROCESS, static_cast<id_t>(self));
  gSavedIoprio = GetIoprio(self);
  gLoweredNice = errno == 0 && gSavedNice < kBackgroundNice && CanRestoreNice(gSavedNice);
  if (gLoweredNice) setpriority(PRIO_PROCESS, static_cast<id_t>(self), kBackgroundNice);
  SetIoprio(self, kIdleIoprio);  // the idle class may always be left again for best effort
}

void LeaveBackgroundMode() { RestoreThreads(); }

void InstallTerminationSignals() {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe.data()) != 0) return;
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    char byte = 0;
    [[maybe_unused]] const auto n = read(gSignalPipe[0], &byte, 1);
    gTerminationRequested = true;
    if (!gStartUpEnded) {
      // Start-up goes on to its end and RunProgram stops there; a box it waits on must not hold it.
      QList<QPointer<QWidget>> modals;
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isModal() && widget->isVisible()) modals.append(widget);
      for (const QPointer<QWidget>& widget : modals) {
        if (!widget) continue;
        if (auto* dialog = qobject_cast<QDialog*>(widget.data()))
          dialog->reject();
        else
          widget->close();
      }
      return;
    }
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
  sigaction(SIGHUP, &action, nullptr);
}

TDisplayCheck::TDisplayCheck() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (!platform.isEmpty() && !platform.startsWith("xcb")) return;
  const QByteArray display = qgetenv("DISPLAY");
  if (display.isEmpty()) {
    // Without X there is only Wayland, and this build runs on Wayland through XWayland alone.
    FProblem = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                   ? "neither DISPLAY nor WAYLAND_DISPLAY is set"
                   : "DISPLAY is not set (Brimlet runs on X11, under Wayland through XWayland)";
    return;
  }
  // Qt ends the process when it cannot connect; ask first.
  FConnection = XOpenDisplay(display.constData());
  if (!FConnection) FProblem = "cannot open the X display \"" + display.toStdString() + "\"";
}

void TDisplayCheck::Release() {
  if (FConnection) XCloseDisplay(static_cast<Display*>(FConnection));
  FConnection = nullptr;
}

void EndStartUp() { gStartUpEnded = true; }

bool TerminationRequested() { return gTerminationRequested; }
