#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The command line's whole vocabulary: "install", "uninstall" and "auto".
// A parameter matches when it is "-" or "/" followed by exactly the name (case-sensitive);
// parameter 0, the program path, is never tested.
[[nodiscard]] bool HasSwitch(const std::vector<std::string>& args, std::string_view name);

// Receives the text of a failed installation or removal.
using TMaintenanceReport = std::function<void(const std::string&)>;

// The maintenance check: runs "install" (first) or "uninstall" of the packet-filter library, hands a
// failure's text to report, and answers false; without either switch it answers true.
[[nodiscard]] bool MaintenanceAllowsStart(const std::vector<std::string>& args, const TMaintenanceReport& report = {});

// Lowers the calling thread's CPU and I/O priority for the start-up work. The CPU priority is lowered
// only where it can be raised again. Leaving restores every thread of the process still at the
// background priority, since threads started meanwhile inherit it. Both do nothing the system refuses.
void EnterBackgroundMode();
void LeaveBackgroundMode();

// SIGTERM, SIGINT and SIGHUP (the terminal that started the program closed) end the program in
// order; call once a QApplication exists. During start-up they close the modal boxes that are open,
// keep new ones from opening and let start-up end early (see TerminationRequested); once EndStartUp
// ran, they close the main form through the event loop.
void InstallTerminationSignals();
void EndStartUp();
// True once SIGTERM, SIGINT or SIGHUP arrived.
[[nodiscard]] bool TerminationRequested();

// Whether the window system Qt would start on can be reached. QT_QPA_PLATFORM naming a platform other
// than X11 is left to Qt. The connection made for the check is held until Release: an X server
// resets when its last client leaves, and Qt's own connection would fail meanwhile.
class TDisplayCheck final {
public:
  TDisplayCheck();
  ~TDisplayCheck() { Release(); }
  TDisplayCheck(const TDisplayCheck&) = delete;
  TDisplayCheck& operator=(const TDisplayCheck&) = delete;

  // Why the display cannot be used, or empty when it can.
  [[nodiscard]] const std::string& Problem() const { return FProblem; }
  void Release();

private:
  std::string FProblem;
  void* FConnection = nullptr;  // Xlib's Display
};

// Names the program and sets its look; call once the application object exists. Window titles stay
// as the windows set them: nothing is appended to them.
void SetUpApplication();

// The program: maintenance modes, or the hidden main form and the event loop. Returns the exit code.
int RunProgram(int argc, char** argv);
