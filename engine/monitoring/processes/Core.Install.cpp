/*
 * Registers and unregisters the packet-filter driver name through the function table it is handed,
 * and signals a running program with two named locks. Install and Uninstall both start from
 * IsInstalled and return text only on failure. TInstallMutex tries each lock once and leaves a
 * busy one to a waiting thread that lives no longer than the object.
 */
#include "Core.Install.h"

#include <utility>

#include <pthread.h>

#include "Core.NamedMutex.h"

bool TNetFilter::IsInstalled(const TNetFilterApi& api) {
  return api.Loaded && api.nf_registerDriver && api.nf_unRegisterDriver;
}

std::optional<std::string> TNetFilter::Install(const TNetFilterApi& api) {
  if (IsInstalled(api)) return std::nullopt;
  if (!api.Loaded)
    return std::string("Install driver error: the packet-filter library ") + kNetFilterLibraryName +
           " could not be loaded";
  // Past this check only nf_unRegisterDriver can be absent, so the call below has a valid pointer.
  if (!api.nf_registerDriver)
    return std::string("Install driver error: the packet-filter library ") + kNetFilterLibraryName +
           " has no nf_registerDriver";
  const int status = api.nf_registerDriver(kServiceName);
  if (status != 0) return "Install driver error: " + std::to_string(status);
  return std::nullopt;
}

std::optional<std::string> TNetFilter::Uninstall(const TNetFilterApi& api) {
  if (!IsInstalled(api)) return std::nullopt;
  const int status = api.nf_unRegisterDriver(kServiceName);
  if (status != 0) return "Uninstall driver error: " + std::to_string(status);
  return std::nullopt;
}

TInstallMutex::TInstallMutex(std::string name) : FMutexName(std::move(name)) {
  const auto make = [](const std::string& lockName) -> std::unique_ptr<TNamedMutex> {
    try {
      return std::make_unique<TNamedMutex>(lockName);
    } catch (const ENamedMutexError&) {
      return nullptr;  // a name too long for the system: no signal
    }
  };
  FLocalMutex = make(FMutexName);
  FGlobalMutex = make("Global\\" + FMutexName);
  for (TNamedMutex* mutex : {FLocalMutex.get(), FGlobalMutex.get()})
    if (mutex) Hold(*mutex);
}

// Every waiter is asked to stop before the first join, so they wind down together. The joins must
// finish before the mutexes are destroyed, because each thread holds a reference to one.
TInstallMutex::~TInstallMutex() {
  for (std::jthread& waiter : FWaiters) waiter.request_stop();
  for (std::jthread& waiter : FWaiters) waiter.join();
}

void TInstallMutex::Hold(TNamedMutex& mutex) {
  try {
    if (mutex.TryLock()) return;
  } catch (const ENamedMutexError&) {
    return;  // no signal from this instance
  }
  // Held by another instance: wait, asleep in the kernel, to take over when that one ends.
  FWaiters.emplace_back([&mutex](std::stop_token stop) {
    ::pthread_setname_np(::pthread_self(), "install-mutex");
    // An exception leaving a thread function would end the whole program.
    try {
      (void)mutex.Lock(stop);
    } catch (...) {
      // The system refused; this instance just gives no signal.
    }
  });
}
