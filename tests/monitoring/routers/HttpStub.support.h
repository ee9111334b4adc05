#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// A small HTTP server on ipv4 (any free port) in the caller's namespace. Each request, read up to
// the end of its headers and Content-Length body, is answered by handler(request) with
// "Connection: close". Sends ignore a client that hangs up early.
class THttpStub final {
public:
  struct TResponse {
    int Status = 200;
    std::string Body;
  };
  using THandler = std::function<TResponse(const std::string& request)>;

  THttpStub(const std::string& ipv4, THandler handler);
  ~THttpStub();
  THttpStub(const THttpStub&) = delete;
  THttpStub& operator=(const THttpStub&) = delete;

  [[nodiscard]] uint16_t Port() const { return FPort; }
  [[nodiscard]] std::string Url(const std::string& path) const;
  [[nodiscard]] std::string LastRequest() const;
  [[nodiscard]] int Requests() const { return FRequests.load(); }

private:
  void Serve();

  std::string FAddress;
  THandler FHandler;
  int FListen = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FRequests{0};
  mutable std::mutex FLock;
  std::string FLastRequest;  // guarded by FLock
  std::thread FThread;       // last: starts once the members above exist
};
