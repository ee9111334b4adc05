#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// One HTTP request as the test server read it.
struct TTestHttpRequest {
  std::string Method;
  std::string Target;  // path and query
  std::string Headers; // raw header lines
  std::string Body;
};

// A plain HTTP/1.1 server on 127.0.0.1 and a free port, one connection at a time, each closed after
// its reply. The handler returns the whole raw reply; an empty reply closes without answering.
class TTestHttpServer final {
public:
  using THandler = std::function<std::string(const TTestHttpRequest& request)>;

  explicit TTestHttpServer(THandler handler);
  ~TTestHttpServer();
  TTestHttpServer(const TTestHttpServer&) = delete;
  TTestHttpServer& operator=(const TTestHttpServer&) = delete;

  [[nodiscard]] uint16_t Port() const { return FPort; }
  [[nodiscard]] std::string Url(const std::string& path = "/") const;
  [[nodiscard]] int Requests() const { return FRequests.load(); }

  // "HTTP/1.1 <status>" with the body and a Content-Length.
  [[nodiscard]] static std::string Reply(int status, const std::string& body,
                                         const std::string& extraHeaders = {});

private:
  void Serve(std::stop_token stop);

  THandler FHandler;
  int FListen = -1;
  uint16_t FPort = 0;
  std::atomic<int> FRequests{0};
  std::jthread FThread;
};
