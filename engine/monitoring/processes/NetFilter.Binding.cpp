/*
 * Finds the packet-filter shared library at run time and resolves its functions by name into one
 * process-wide table. Control runs from the accessor or an explicit load, through a list of
 * candidate paths, to the first library that opens, whose symbols are then bound in one go. Two
 * globals carry the state: the table itself and a flag that a load was attempted. Neither has a
 * lock, so the first load must finish before other threads use the table. A successful load does
 * not prove that the functions exist, so completeness is a separate check.
 */
#include "NetFilter.Binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>
#include <system_error>

namespace {

TNetFilterApi gApi;
// Set by an attempt even if it fails, so NetFilterApi() does not search the disk again on each
// call. An explicit LoadNetFilterLibrary() can still retry.
bool gTried = false;

// F is deduced from the table's field, so the signature comes from the header alone. dlsym checks
// only the name: a field whose type differs from the library's function would still bind and fail
// when called.
template <class F>
void Bind(void* library, const char* name, F& entry) {
  // A missing symbol gives null, which overwrites the entry and is left for IsComplete() to find.
  entry = reinterpret_cast<F>(dlsym(library, name));
}

// Folder of the running executable, independent of the working directory. The error_code overload
// keeps a failed read from throwing; the empty result makes the loader skip the paths built on it.
std::filesystem::path ProgramFolder() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program.parent_path();
}

void BindAll(void* library) {
  TNetFilterApi& a = gApi;
  Bind(library, "nf_init", a.nf_init);
  Bind(library, "nf_free", a.nf_free);
  Bind(library, "nf_registerDriver", a.nf_registerDriver);
  Bind(library, "nf_unRegisterDriver", a.nf_unRegisterDriver);
  Bind(library, "nf_tcpSetConnectionState", a.nf_tcpSetConnectionState);
  Bind(library, "nf_tcpPostSend", a.nf_tcpPostSend);
  Bind(library, "nf_tcpPostReceive", a.nf_tcpPostReceive);
  Bind(library, "nf_tcpClose", a.nf_tcpClose);
  Bind(library, "nf_udpSetConnectionState", a.nf_udpSetConnectionState);
  Bind(library, "nf_udpPostSend", a.nf_udpPostSend);
  Bind(library, "nf_udpPostReceive", a.nf_udpPostReceive);
  Bind(library, "nf_ipPostSend", a.nf_ipPostSend);
  Bind(library, "nf_ipPostReceive", a.nf_ipPostReceive);
  Bind(library, "nf_addRule", a.nf_addRule);
  Bind(library, "nf_deleteRules", a.nf_deleteRules);
  Bind(library, "nf_setTCPTimeout", a.nf_setTCPTimeout);
  Bind(library, "nf_tcpDisableFiltering", a.nf_tcpDisableFiltering);
  Bind(library, "nf_udpDisableFiltering", a.nf_udpDisableFiltering);
  Bind(library, "nf_tcpSetSockOpt", a.nf_tcpSetSockOpt);
  Bind(library, "nf_setIPEventHandler", a.nf_setIPEventHandler);
  Bind(library, "nf_getProcessNameFromKernel", a.nf_getProcessNameFromKernel);
  Bind(library, "nf_tcpIsProxy", a.nf_tcpIsProxy);
  Bind(library, "nf_setOptions", a.nf_setOptions);
  Bind(library, "nf_completeTCPConnectRequest", a.nf_completeTCPConnectRequest);
  Bind(library, "nf_completeUDPConnectRequest", a.nf_completeUDPConnectRequest);
  Bind(library, "nf_getTCPConnInfo", a.nf_getTCPConnInfo);
  Bind(library, "nf_getUDPConnInfo", a.nf_getUDPConnInfo);
  Bind(library, "nf_addFlowCtl", a.nf_addFlowCtl);
  Bind(library, "nf_deleteFlowCtl", a.nf_deleteFlowCtl);
  Bind(library, "nf_setTCPFlowCtl", a.nf_setTCPFlowCtl);
  Bind(library, "nf_setUDPFlowCtl", a.nf_setUDPFlowCtl);
  Bind(library, "nf_modifyFlowCtl", a.nf_modifyFlowCtl);
  Bind(library, "nf_getFlowCtlStat", a.nf_getFlowCtlStat);
  Bind(library, "nf_getTCPStat", a.nf_getTCPStat);
  Bind(library, "nf_getUDPStat", a.nf_getUDPStat);
  Bind(library, "nf_getDriverType", a.nf_getDriverType);
  Bind(library, "nf_registerDriverEx", a.nf_registerDriverEx);
  Bind(library, "nf_setRules", a.nf_setRules);
  Bind(library, "nf_setRulesEx", a.nf_setRulesEx);
  Bind(library, "nf_adjustProcessPriviledges", a.nf_adjustProcessPriviledges);
  Bind(library, "nf_getProcessNameA", a.nf_getProcessNameA);
  Bind(library, "nf_getProcessNameW", a.nf_getProcessNameW);
  // Means that a library was opened and looked through, even if some entries are null.
  a.Loaded = true;
}

}  // namespace

// The six functions the collector does not need are left out, so a library without them still
// counts as complete.
bool TNetFilterApi::IsComplete() const {
  // The size must match the list: with fewer initialisers the spare elements would be null and the
  // result always false.
  const std::array<const void*, 36> required = {
      reinterpret_cast<const void*>(nf_init), reinterpret_cast<const void*>(nf_free),
      reinterpret_cast<const void*>(nf_registerDriver), reinterpret_cast<const void*>(nf_unRegisterDriver),
      reinterpret_cast<const void*>(nf_tcpSetConnectionState), reinterpret_cast<const void*>(nf_tcpPostSend),
      reinterpret_cast<const void*>(nf_tcpPostReceive), reinterpret_cast<const void*>(nf_tcpClose),
      reinterpret_cast<const void*>(nf_udpSetConnectionState), reinterpret_cast<const void*>(nf_udpPostSend),
      reinterpret_cast<const void*>(nf_udpPostReceive), reinterpret_cast<const void*>(nf_ipPostSend),
      reinterpret_cast<const void*>(nf_ipPostReceive), reinterpret_cast<const void*>(nf_addRule),
      reinterpret_cast<const void*>(nf_deleteRules), reinterpret_cast<const void*>(nf_setTCPTimeout),
      reinterpret_cast<const void*>(nf_tcpDisableFiltering), reinterpret_cast<const void*>(nf_udpDisableFiltering),
      reinterpret_cast<const void*>(nf_tcpSetSockOpt), reinterpret_cast<const void*>(nf_setIPEventHandler),
      reinterpret_cast<const void*>(nf_getProcessNameFromKernel), reinterpret_cast<const void*>(nf_tcpIsProxy),
      reinterpret_cast<const void*>(nf_setOptions), reinterpret_cast<const void*>(nf_completeTCPConnectRequest),
      reinterpret_cast<const void*>(nf_completeUDPConnectRequest), reinterpret_cast<const void*>(nf_getTCPConnInfo),
      reinterpret_cast<const void*>(nf_getUDPConnInfo), reinterpret_cast<const void*>(nf_addFlowCtl),
      reinterpret_cast<const void*>(nf_deleteFlowCtl), reinterpret_cast<const void*>(nf_setTCPFlowCtl),
      reinterpret_cast<const void*>(nf_setUDPFlowCtl), reinterpret_cast<const void*>(nf_modifyFlowCtl),
      reinterpret_cast<const void*>(nf_getFlowCtlStat), reinterpret_cast<const void*>(nf_getTCPStat),
      reinterpret_cast<const void*>(nf_getUDPStat), reinterpret_cast<const void*>(nf_getDriverType)};
  if (!Loaded) return false;
  for (const void* entry : required)
    if (!entry) return false;
  return true;
}

bool LoadNetFilterLibrary(const std::filesystem::path& path) {
  // Once a library is bound, a different path is ignored and the table stays as it is.
  if (gApi.Loaded) return true;
  gTried = true;
  std::vector<std::string> candidates;
  if (!path.empty()) {
    // An explicit path is the sole candidate; if it fails, the usual places are not tried.
    candidates.push_back(path.string());
  } else {
    const auto folder = ProgramFolder();
    if (!folder.empty()) {
      candidates.push_back((folder / kNetFilterLibraryName).string());
      // For a program in /opt/app/bin, the first candidate is in /opt/app/bin and this one in
      // /opt/app/lib/brimlet.
      candidates.push_back((folder.parent_path() / "lib" / "brimlet" / kNetFilterLibraryName).string());
    }
    // Without a slash in the name, dlopen searches the loader's path instead of opening a given
    // file.
    candidates.emplace_back(kNetFilterLibraryName);
  }
  // The first library that opens wins, even if it lacks functions. RTLD_NOW makes one with
  // unresolved symbols fail here, so the next candidate gets its turn.
  for (const auto& candidate : candidates) {
    // Kept loaded for the program's life: library threads may run until the last collector is gone.
    if (void* library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      BindAll(library);
      return true;
    }
  }
  return false;
}

// Returns the table even when loading failed, so callers must check IsComplete() or the entry
// before a call. The reference stays valid and shows the functions bound by a later successful
// load.
const TNetFilterApi& NetFilterApi() {
  if (!gTried) LoadNetFilterLibrary();
  return gApi;
}
