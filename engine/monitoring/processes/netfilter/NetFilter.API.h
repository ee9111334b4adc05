#pragma once

// The C interface of the packet-filter library (libbrimletnf.so). The program loads it by name and
// binds the functions below; the library accounts every TCP connection and UDP socket of the
// machine's network namespace and calls back on its own threads.

#include <stdint.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kNfStatusSuccess = 0,
  kNfStatusFail = -1,
  kNfStatusInvalidParameter = -2,
  kNfStatusNotFound = -3,
  kNfStatusNotImplemented = -4,
  kNfStatusNotInitialised = -5,
};

enum { kNfDriverTypeSocketTables = 2 };  // what nf_getDriverType answers
enum { kNfRuleFilter = 512 };            // account the traffic without filtering it

typedef uint64_t TNfEndpointId;  // the socket's cookie

typedef struct {
  uint32_t ProcessId;  // 0 when the socket's owner could not be found
  uint16_t Direction;  // 1 out (connected), 2 in (accepted), 0 unknown
  uint16_t Family;     // AF_INET, AF_INET6
  struct sockaddr_storage LocalAddress;
  struct sockaddr_storage RemoteAddress;
} TNfTcpConnInfo;

typedef struct {
  uint32_t ProcessId;
  uint16_t Family;
  struct sockaddr_storage LocalAddress;
} TNfUdpConnInfo;

// Sixteen entries; the library calls those that are set.
typedef struct {
  void (*ThreadStart)(void);
  void (*ThreadEnd)(void);
  void (*TcpConnectRequest)(TNfEndpointId id, TNfTcpConnInfo* info);
  void (*TcpConnected)(TNfEndpointId id, TNfTcpConnInfo* info);
  void (*TcpClosed)(TNfEndpointId id, TNfTcpConnInfo* info);
  void (*TcpReceive)(TNfEndpointId id, const char* data, int length);
  void (*TcpSend)(TNfEndpointId id, const char* data, int length);
  void (*TcpCanReceive)(TNfEndpointId id);
  void (*TcpCanSend)(TNfEndpointId id);
  void (*UdpCreated)(TNfEndpointId id, TNfUdpConnInfo* info);
  void (*UdpConnectRequest)(TNfEndpointId id, void* request);
  void (*UdpClosed)(TNfEndpointId id, TNfUdpConnInfo* info);
  void (*UdpReceive)(TNfEndpointId id, const unsigned char* address, const char* data, int length, void* options);
  void (*UdpSend)(TNfEndpointId id, const unsigned char* address, const char* data, int length, void* options);
  void (*UdpCanReceive)(TNfEndpointId id);
  void (*UdpCanSend)(TNfEndpointId id);
} TNfEventHandler;

typedef struct {
  int32_t Protocol;     // 0 all, IPPROTO_TCP, IPPROTO_UDP
  uint32_t ProcessId;   // 0 all
  uint8_t Direction;    // 0 both
  uint16_t LocalPort;   // 0 all
  uint16_t RemotePort;  // 0 all
  uint16_t Family;      // 0 all
  uint8_t LocalAddress[16];
  uint8_t LocalAddressMask[16];
  uint8_t RemoteAddress[16];
  uint8_t RemoteAddressMask[16];
  uint32_t FilteringFlag;
} TNfRule;

typedef struct {
  uint64_t InLimit;  // 0: no limit
  uint64_t OutLimit;
} TNfFlowCtlData;

typedef struct {
  uint64_t InBytes;  // received since the connection was bound
  uint64_t OutBytes;
} TNfFlowCtlStat;

typedef uint32_t TNfFlowCtlHandle;

#ifdef __cplusplus
}
#endif
