#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NetFilter.Binding.h"

class TNamedMutex;

// The packet-filter library's installation, for the program's "install" and "uninstall" switches.
// On Linux the library needs no driver or service of its own (the kernel facilities it reads are
// built in), so it counts as installed when it loads and offers its registration functions.
// Failures come back as the text to show, never as exceptions. Not thread-safe: the switches run
// before anything else.
class TNetFilter final {
public:
  static constexpr const char* kServiceName = "Brimlet";

  [[nodiscard]] static bool IsInstalled(const TNetFilterApi& api = NetFilterApi());
  // Registers unless installed; "Install driver error: ..." when that fails or is impossible.
  [[nodiscard]] static std::optional<std::string> Install(const TNetFilterApi& api = NetFilterApi());
  // Unregisters when installed, else does nothing; "Uninstall driver error: <status>" on failure.
  [[nodiscard]] static std::optional<std::string> Uninstall(const TNetFilterApi& api = NetFilterApi());
};

// Two named locks held for the life of the object, so that an installer can tell that the program
// runs: Name for this user, "Global\" + Name for everyone. A lock another instance holds already is
// taken over when that instance ends, so the signal lasts while any instance runs. Failing to set a
// lock up is ignored: the signal is a courtesy, not a condition of running.
class TInstallMutex final {
public:
  static constexpr const char* kProgramMutexName = "BRLMUTEX";

  explicit TInstallMutex(std::string name);
  ~TInstallMutex();  // releases both locks
  TInstallMutex(const TInstallMutex&) = delete;
  TInstallMutex& operator=(const TInstallMutex&) = delete;

  [[nodiscard]] const std::string& MutexName() const { return FMutexName; }

private:
  void Hold(TNamedMutex& mutex);

  std::string FMutexName;
  std::unique_ptr<TNamedMutex> FLocalMutex;   // empty when it could not be set up
  std::unique_ptr<TNamedMutex> FGlobalMutex;  // likewise
  std::vector<std::jthread> FWaiters;         // one per lock held elsewhere; last, stopped first
};
