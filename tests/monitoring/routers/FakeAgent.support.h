#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

// A minimal SNMPv2c agent on 127.0.0.1 (any free port) for replies a real agent never gives. Each
// request is decoded and answered by the handler; it speaks just enough BER for that.
class TFakeAgent final {
public:
  using TOid = std::vector<uint32_t>;
  struct TBinding {
    TOid Oid;
    std::variant<std::string, uint32_t> Value;  // OCTET STRING or Counter32
  };
  struct TRequest {
    uint8_t PduType = 0;  // 0xA0 get, 0xA1 get-next, 0xA5 get-bulk
    int MaxRepetitions = 0;
    std::vector<TOid> Oids;
  };
  struct TReply {
    int ErrorStatus = 0;
    std::vector<TBinding> Bindings;
  };
  using THandler = std::function<TReply(const TRequest&)>;

  explicit TFakeAgent(THandler handler);
  ~TFakeAgent();
  TFakeAgent(const TFakeAgent&) = delete;
  TFakeAgent& operator=(const TFakeAgent&) = delete;

  [[nodiscard]] std::string Target() const { return "127.0.0.1:" + std::to_string(FPort); }
  [[nodiscard]] int Requests() const { return FRequests.load(); }

private:
  void Serve();

  THandler FHandler;
  int FSocket = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FRequests{0};
  std::thread FThread;  // last
};
