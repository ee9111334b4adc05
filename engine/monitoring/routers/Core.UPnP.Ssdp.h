#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The discovery's UDP sockets, one per local IPv4 address. They are never connected: replies to a
// multicast search come from the routers' own addresses.

struct TSsdpAddress {
  uint32_t Addr = 0;  // network order
  uint32_t Mask = 0;  // network order
};

struct TSsdpDatagram {
  std::string Text;
  uint32_t Source = 0;  // network order
  TSsdpAddress Local;   // the address of the socket it came in on
};

class TSsdpSockets final {
public:
  TSsdpSockets() = default;
  ~TSsdpSockets();
  TSsdpSockets(const TSsdpSockets&) = delete;
  TSsdpSockets& operator=(const TSsdpSockets&) = delete;

  // Closes every socket, then opens one bound to each address (any port); an address that cannot
  // be bound is skipped.
  void Open(const std::vector<TSsdpAddress>& addresses);
  // Sends request to 239.255.255.250:1900 from every socket, out of its own interface.
  void Search(std::string_view request) const;
  // The datagrams waiting on every socket, at most maxCount in all; never blocks.
  [[nodiscard]] std::vector<TSsdpDatagram> Receive(size_t maxCount) const;
  [[nodiscard]] size_t Count() const { return FSockets.size(); }

private:
  struct TSocket {
    int Fd;
    TSsdpAddress Local;
  };
  void Close();

  std::vector<TSocket> FSockets;
};
