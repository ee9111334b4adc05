#pragma once

#include <filesystem>

#include "NetFilter.API.h"

// The packet-filter library's functions, bound by name once; an entry stays empty when the library
// or the function is missing.
struct TNetFilterApi {
  int (*nf_init)(const char*, TNfEventHandler*) = nullptr;
  void (*nf_free)() = nullptr;
  int (*nf_registerDriver)(const char*) = nullptr;
  int (*nf_unRegisterDriver)(const char*) = nullptr;
  int (*nf_tcpSetConnectionState)(TNfEndpointId, int) = nullptr;
  int (*nf_tcpPostSend)(TNfEndpointId, const char*, int) = nullptr;
  int (*nf_tcpPostReceive)(TNfEndpointId, const char*, int) = nullptr;
  int (*nf_tcpClose)(TNfEndpointId) = nullptr;
  int (*nf_udpSetConnectionState)(TNfEndpointId, int) = nullptr;
  int (*nf_udpPostSend)(TNfEndpointId, const unsigned char*, const char*, int, void*) = nullptr;
  int (*nf_udpPostReceive)(TNfEndpointId, const unsigned char*, const char*, int, void*) = nullptr;
  int (*nf_ipPostSend)(const char*, int, void*) = nullptr;
  int (*nf_ipPostReceive)(const char*, int, void*) = nullptr;
  int (*nf_addRule)(TNfRule*, int) = nullptr;
  int (*nf_deleteRules)() = nullptr;
  int (*nf_setTCPTimeout)(uint32_t) = nullptr;
  int (*nf_tcpDisableFiltering)(TNfEndpointId) = nullptr;
  int (*nf_udpDisableFiltering)(TNfEndpointId) = nullptr;
  int (*nf_tcpSetSockOpt)(TNfEndpointId, int, const char*, int) = nullptr;
  int (*nf_setIPEventHandler)(void*) = nullptr;
  int (*nf_getProcessNameFromKernel)(uint32_t, char*, uint32_t) = nullptr;
  int (*nf_tcpIsProxy)(uint32_t) = nullptr;
  int (*nf_setOptions)(uint32_t, uint32_t) = nullptr;
  int (*nf_completeTCPConnectRequest)(TNfEndpointId, void*) = nullptr;
  int (*nf_completeUDPConnectRequest)(TNfEndpointId, void*) = nullptr;
  int (*nf_getTCPConnInfo)(TNfEndpointId, TNfTcpConnInfo*) = nullptr;
  int (*nf_getUDPConnInfo)(TNfEndpointId, TNfUdpConnInfo*) = nullptr;
  int (*nf_addFlowCtl)(TNfFlowCtlData*, TNfFlowCtlHandle*) = nullptr;
  int (*nf_deleteFlowCtl)(TNfFlowCtlHandle) = nullptr;
  int (*nf_setTCPFlowCtl)(TNfEndpointId, TNfFlowCtlHandle) = nullptr;
  int (*nf_setUDPFlowCtl)(TNfEndpointId, TNfFlowCtlHandle) = nullptr;
  int (*nf_modifyFlowCtl)(TNfFlowCtlHandle, TNfFlowCtlData*) = nullptr;
  int (*nf_getFlowCtlStat)(TNfFlowCtlHandle, TNfFlowCtlStat*) = nullptr;
  int (*nf_getTCPStat)(TNfEndpointId, TNfFlowCtlStat*) = nullptr;
  int (*nf_getUDPStat)(TNfEndpointId, TNfFlowCtlStat*) = nullptr;
  int (*nf_getDriverType)() = nullptr;
  // Not needed by the collector.
  int (*nf_registerDriverEx)(const char*, const char*) = nullptr;
  int (*nf_setRules)(void*) = nullptr;
  int (*nf_setRulesEx)(void*) = nullptr;
  int (*nf_adjustProcessPriviledges)() = nullptr;
  int (*nf_getProcessNameA)(uint32_t, char*, uint32_t) = nullptr;
  int (*nf_getProcessNameW)(uint32_t, wchar_t*, uint32_t) = nullptr;

  bool Loaded = false;
  // Every function from nf_init to nf_getDriverType is bound.
  [[nodiscard]] bool IsComplete() const;
};

// The library's file name, looked for next to the program, then in ../lib/brimlet, then on the
// loader's path.
inline constexpr const char* kNetFilterLibraryName = "libbrimletnf.so";

// Loads the library from path (empty: the usual places) unless one is loaded already; false when
// none could be loaded. Not thread-safe: called at start-up, before any collector exists.
bool LoadNetFilterLibrary(const std::filesystem::path& path = {});
// The bound functions; loads the library from the usual places on first use.
[[nodiscard]] const TNetFilterApi& NetFilterApi();
