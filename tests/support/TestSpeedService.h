#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A CA and a server certificate for 127.0.0.1 and 10.199.0.2 made with the openssl program in folder.
struct TTestCertificates {
  explicit TTestCertificates(const std::filesystem::path& folder);
  std::filesystem::path CAFile, CertFile, KeyFile;
};

// An HTTPS server with keep-alive, one thread per connection, speaking the speed-test service's
// interface: "/meta", "/locations", "/__down?...&bytes=N" (N zero bytes), "/__up?..." (body read and
// dropped). Listens on the given IPv4 address of the calling thread's namespace.
class TTestSpeedService final {
public:
  struct TBehaviour {
    std::string Meta = R"({"colo":"FRA","clientIp":"203.0.113.7","asOrganization":"Example Net"})";
    std::string Locations = R"([{"iata":"AMS","city":"Amsterdam","cca2":"NL"},{"iata":"fra","city":"Frankfurt","cca2":"DE"}])";
    int UploadStatus = 200;
    std::set<std::string> StallPaths;  // accept and read the request, never answer
    int64_t PaceBytesPerSecond = 0;    // bodies sent and read no faster; 0: as fast as possible
  };

  TTestSpeedService(const TTestCertificates& certs, TBehaviour behaviour, const std::string& address = "127.0.0.1");
  ~TTestSpeedService();
  TTestSpeedService(const TTestSpeedService&) = delete;
  TTestSpeedService& operator=(const TTestSpeedService&) = delete;

  [[nodiscard]] std::string BaseURL() const;
  [[nodiscard]] uint16_t Port() const { return FPort; }
  // Sizes asked for by "/__down" and sent to "/__up", in order.
  [[nodiscard]] std::vector<int64_t> Downloads() const;
  [[nodiscard]] std::vector<int64_t> Uploads() const;
  [[nodiscard]] int Connections() const { return FConnections.load(); }

private:
  void Accept();
  void Serve(int fd);

  TBehaviour FBehaviour;
  std::string FAddress;
  void* FContext = nullptr;  // SSL_CTX
  int FListen = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  mutable std::mutex FLock;  // guards the members below
  std::vector<int64_t> FDownloads, FUploads;
  std::set<int> FClients;
  std::vector<std::thread> FThreads;
  std::thread FAcceptThread;
};
