#include "GUI.Program.h"

#include <iostream>
#include <memory>
#include <optional>

#include <QApplication>

#include "Core.DB.h"
#include "Core.Install.h"
#include "GUI.Application.h"
#include "GUI.MainView.h"
#include "GUI.Utils.h"

bool HasSwitch(const std::vector<std::string>& args, std::string_view name) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.size() == name.size() + 1 && (arg[0] == '-' || arg[0] == '/') && arg.substr(1) == name) return true;
  }
  return false;
}

bool MaintenanceAllowsStart(const std::vector<std::string>& args, const TMaintenanceReport& report) {
  std::optional<std::string> problem;
  if (HasSwitch(args, "install"))
    problem = TNetFilter::Install();
  else if (HasSwitch(args, "uninstall"))
    problem = TNetFilter::Uninstall();
  else
    return true;
  if (problem && report) report(*problem);
  return false;
}

namespace {

// Positioning, stay-on-top, click-through and global hot keys need X11, also under XWayland.
void PreferX11() {
  if (qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "xcb");
}

// Without a display the text goes to standard error; with one, to a box of its own, since no
// window of the program exists in this mode.
void ReportMaintenanceProblem(int argc, char** argv, const std::string& text) {
  TDisplayCheck display;
  if (!display.Problem().empty()) {
    std::cerr << text << "\n";
    return;
  }
  PreferX11();
  const QApplication app(argc, argv);
  display.Release();
  SetUpApplication();
  ShowErrorMessage(text);
}

}  // namespace

void SetUpApplication() {
  // A display name would be appended to every window title, the graph window's caption included.
  QApplication::setApplicationName(QStringLiteral("Brimlet"));
  UsePlainDialogButtons();
}

int RunProgram(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const TInstallMutex installMutex(TInstallMutex::kProgramMutexName);
  // A failed installation ends with code 1, so that a script that ran it can tell.
  bool maintenanceFailed = false;
  const auto report = [&](const std::string& text) {
    maintenanceFailed = true;
    ReportMaintenanceProblem(argc, argv, text);
  };
  if (!MaintenanceAllowsStart(args, report)) return maintenanceFailed ? 1 : 0;

  TDisplayCheck display;
  if (!display.Problem().empty()) {
    std::cerr << "Brimlet needs a graphical desktop session: " << display.Problem() << ".\n";
    return 1;
  }
  PreferX11();
  TApplication app(argc, argv);
  display.Release();  // Qt holds its own connection now
  SetUpApplication();
  QApplication::setQuitOnLastWindowClosed(false);  // only the main form's close ends the program
  InstallTerminationSignals();

  std::unique_ptr<TfmMainView> mainView;
  const bool background = HasSwitch(args, "auto");
  if (background) EnterBackgroundMode();
  try {
    mainView = std::make_unique<TfmMainView>(nullptr, true);
  } catch (const std::exception& e) {
    if (background) LeaveBackgroundMode();
    ShowErrorMessage(e.what());  // modal: the program ends without an event loop
    FreeDB();
    return 0;
  }
  if (HasSwitch(args, "auto")) LeaveBackgroundMode();  // tested again, not remembered

  EndStartUp();
  // A termination during start-up ends the program here, in the same order as after the loop.
  if (!TerminationRequested()) QApplication::exec();
  mainView.reset();  // FormDestroy runs before the application object goes
  FreeDB();          // then the singletons, in reverse order of creation
  return 0;
}
