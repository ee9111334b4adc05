/*
 * Runs a one-thread UDP responder that decodes SNMP requests and sends back whatever the handler
 * returns. Small free functions do the BER work in both directions: Tlv, Unsigned and Oid build
 * encoded strings, while Read, Integer and DecodeOid take them apart. The constructor binds the
 * socket and starts Serve, which handles one datagram at a time, so the handler runs on that
 * thread and never twice at once. The test thread shares only the atomic stop flag and request
 * counter with a running Serve.
 */
#include "FakeAgent.support.h"

#include <optional>
#include <stdexcept>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using TBytes = std::string;

// BER length: one byte below 128, otherwise a byte giving the count of length bytes and then those
// bytes. 300 is 0x012C and becomes 82 01 2C. Two length bytes reach 65535, so content must not be
// longer.
TBytes Length(size_t n) {
  if (n < 128) return TBytes(1, static_cast<char>(n));
  if (n < 256) return TBytes{'\x81', static_cast<char>(n)};
  return TBytes{'\x82', static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
}

TBytes Tlv(uint8_t tag, const TBytes& content) { return static_cast<char>(tag) + Length(content.size()) + content; }

// Writes the fewest big-endian bytes; the do-while gives 0 its one required byte. BER integers are
// signed, so a set top bit needs a zero byte in front: 128 becomes 00 80, since 80 alone would
// read as -128.
TBytes Unsigned(uint8_t tag, uint64_t value) {
  TBytes bytes;
  do {
    bytes.insert(bytes.begin(), static_cast<char>(value & 0xFF));
    value >>= 8;
  } while (value != 0);
  if (static_cast<uint8_t>(bytes[0]) & 0x80) bytes.insert(bytes.begin(), '\0');
  return Tlv(tag, bytes);
}

// The first two arcs share one byte, so 1.3 becomes 43, and oid must hold at least two arcs. Later
// arcs are base 128 with the top bit set on all but the last byte: 300 becomes 82 2C.
TBytes Oid(const TFakeAgent::TOid& oid) {
  TBytes bytes(1, static_cast<char>(oid[0] * 40 + oid[1]));
  for (size_t i = 2; i < oid.size(); ++i) {
    TBytes sub(1, static_cast<char>(oid[i] & 0x7F));
    for (uint32_t v = oid[i] >> 7; v != 0; v >>= 7) sub.insert(sub.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    bytes += sub;
  }
  return Tlv(0x06, bytes);
}

// Reads one TLV at pos; nullopt when the data is cut short.
struct TTlv {
  uint8_t Tag;
  std::string_view Content;
};
// Moves pos past the element on success. Content is a view into data, not a copy, so it is valid
// only as long as the caller's buffer is unchanged. After nullopt pos may already be past the
// header.
std::optional<TTlv> Read(std::string_view data, size_t& pos) {
  if (pos + 2 > data.size()) return std::nullopt;
  const uint8_t tag = static_cast<uint8_t>(data[pos++]);
  size_t len = static_cast<uint8_t>(data[pos++]);
  if (len & 0x80) {
    const size_t count = len & 0x7F;
    len = 0;
    for (size_t i = 0; i < count && pos < data.size(); ++i) len = (len << 8) | static_cast<uint8_t>(data[pos++]);
  }
  if (pos + len > data.size()) return std::nullopt;
  TTlv tlv{tag, data.substr(pos, len)};
  pos += len;
  return tlv;
}

int64_t Integer(std::string_view content) {
  // Starting from -1 extends the sign: FF 38 goes from -1 to -1 and then to -256 + 56 = -200.
  // Empty content gives 0.
  int64_t value = content.empty() || !(static_cast<uint8_t>(content[0]) & 0x80) ? 0 : -1;
  for (const char c : content) value = (value << 8) | static_cast<uint8_t>(c);
  return value;
}

TFakeAgent::TOid DecodeOid(std::string_view content) {
  TFakeAgent::TOid oid;
  if (content.empty()) return oid;
  oid.push_back(static_cast<uint8_t>(content[0]) / 40);
  oid.push_back(static_cast<uint8_t>(content[0]) % 40);
  uint32_t value = 0;
  for (size_t i = 1; i < content.size(); ++i) {
    value = (value << 7) | (static_cast<uint8_t>(content[i]) & 0x7F);
    // A clear top bit ends an arc, so 82 2C gives 2 * 128 + 44 = 300. An arc cut off before its
    // last byte is dropped.
    if (!(static_cast<uint8_t>(content[i]) & 0x80)) {
      oid.push_back(value);
      value = 0;
    }
  }
  return oid;
}

}  // namespace

TFakeAgent::TFakeAgent(THandler handler) : FHandler(std::move(handler)) {
  FSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 lets the kernel choose, and getsockname then tells which port it chose. FPort is set
  // before the thread starts.
  if (FSocket < 0 || bind(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("fake agent cannot bind");
  FPort = ntohs(addr.sin_port);
  FThread = std::thread([this] { Serve(); });
}

TFakeAgent::~TFakeAgent() {
  // Serve looks at the flag at least every 50 ms while idle. The join comes before the close so
  // that the thread never polls a closed descriptor.
  FStop = true;
  FThread.join();
  close(FSocket);
}

void TFakeAgent::Serve() {
  char buffer[65536];
  while (!FStop) {
    pollfd p{FSocket, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = recvfrom(FSocket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) continue;
    // message: SEQUENCE { version, community, PDU { request-id, int, int, SEQUENCE OF varbind } }
    const std::string_view data(buffer, static_cast<size_t>(n));
    size_t pos = 0;
    const auto message = Read(data, pos);
    if (!message) continue;
    size_t at = 0;
    const auto version = Read(message->Content, at);
    const auto community = Read(message->Content, at);
    const auto pdu = Read(message->Content, at);
    if (!version || !community || !pdu) continue;
    size_t in = 0;
    const auto reqid = Read(pdu->Content, in);
    // The second integer is read just to step over it. The third is max-repetitions in a get-bulk
    // and error-index in the other requests.
    Read(pdu->Content, in);
    const auto maxRep = Read(pdu->Content, in);
    const auto list = Read(pdu->Content, in);
    if (!reqid || !maxRep || !list) continue;
    TRequest request;
    request.PduType = pdu->Tag;
    request.MaxRepetitions = static_cast<int>(Integer(maxRep->Content));
    for (size_t v = 0; v < list->Content.size();) {
      const auto binding = Read(list->Content, v);
      if (!binding) break;
      size_t b = 0;
      if (const auto oid = Read(binding->Content, b)) request.Oids.push_back(DecodeOid(oid->Content));
    }
    // Counted before the handler runs, so a handler that reads Requests() sees its own request
    // included. Datagrams that fail to decode are neither counted nor answered.
    ++FRequests;
    const TReply reply = FHandler(request);
    TBytes bindings;
    for (const TBinding& binding : reply.Bindings) {
      const TBytes value = std::holds_alternative<std::string>(binding.Value)
                               ? Tlv(0x04, std::get<std::string>(binding.Value))
                               : Unsigned(0x41, std::get<uint32_t>(binding.Value));
      bindings += Tlv(0x30, Oid(binding.Oid) + value);
    }
    // The request-id goes back byte for byte, as do version and community below, because a client
    // matches the reply by them. The error-index is 0 whatever the error status.
    const TBytes body = Tlv(0x02, TBytes(reqid->Content)) + Unsigned(0x02, static_cast<uint64_t>(reply.ErrorStatus)) +
                        Unsigned(0x02, 0) + Tlv(0x30, bindings);
    const TBytes out = Tlv(0x30, Tlv(0x02, TBytes(version->Content)) + Tlv(0x04, TBytes(community->Content)) +
                                     Tlv(0xA2, body));
    (void)sendto(FSocket, out.data(), out.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLen);
  }
}
