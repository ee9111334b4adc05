// Moves a known amount over one socket for the tracker's tests:
//   NetTransfer tcp|udp ADDRESS PORT BYTES PAUSE_MS HOLD_MS [SOURCE_ADDRESS]
// Sends half, pauses, sends the rest; TCP then closes its side and waits for the peer's close.
// Holds the socket HOLD_MS before ending. Exit code 0 when everything was sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool SendAll(int fd, size_t bytes, bool datagrams) {
  std::vector<char> chunk(datagrams ? 1000 : 65536, 'x');
  while (bytes > 0) {
    const size_t size = std::min(bytes, chunk.size());
    const ssize_t sent = send(fd, chunk.data(), size, 0);
    if (sent <= 0) return false;
    bytes -= static_cast<size_t>(sent);
    if (datagrams) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

socklen_t Address(const std::string& text, uint16_t port, sockaddr_storage& address) {
  if (text.find(':') != std::string::npos) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    return inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr) == 1 ? sizeof in6 : 0;
  }
  auto& in = reinterpret_cast<sockaddr_in&>(address);
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  return inet_pton(AF_INET, text.c_str(), &in.sin_addr) == 1 ? sizeof in : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) return 2;
  const bool udp = std::strcmp(argv[1], "udp") == 0;
  const std::string address = argv[2];
  const auto port = static_cast<uint16_t>(std::atoi(argv[3]));
  const auto bytes = static_cast<size_t>(std::atoll(argv[4]));
  const int pauseMs = std::atoi(argv[5]);
  const int holdMs = std::atoi(argv[6]);

  sockaddr_storage target{};
  const socklen_t size = Address(address, port, target);
  if (size == 0) return 2;
  const int fd = socket(target.ss_family, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (fd < 0) return 1;
  if (argc == 8) {
    sockaddr_storage source{};
    const socklen_t sourceSize = Address(argv[7], 0, source);
    if (sourceSize == 0 || bind(fd, reinterpret_cast<sockaddr*>(&source), sourceSize) != 0) return 1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&target), size) != 0) return 1;
  if (!SendAll(fd, bytes / 2, udp)) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  if (!SendAll(fd, bytes - bytes / 2, udp)) return 1;
  if (!udp) {
    shutdown(fd, SHUT_WR);
    char buffer[256];
    while (recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
  close(fd);
  return 0;
}
