#include "Core.UPnP.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <charconv>
#include <new>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <curl/curl.h>
#include <pugixml.hpp>

#include "Core.Fd.h"
#include "Core.UPnP.Ssdp.h"
#include "NetUtil.IfList.h"

namespace {

constexpr const char* kWanCommonInterfaceConfig = "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1";
constexpr const char* kSearchRequest =
    "M-SEARCH * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "MAN: \"ssdp:discover\"\r\n"
    "MX: 1\r\n"
    "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
    "\r\n";
constexpr int kSoapTimeoutMs = 1000;
constexpr size_t kMaxSoapReplyBytes = 64 * 1024;
// Replies taken in per cycle; more than any network has gateways, few enough to bound a flood.
constexpr size_t kMaxDatagramsPerCycle = 1024;
// Embedded devices nest two or three levels in practice.
constexpr int kMaxDeviceDepth = 8;

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCurlUrl {
  TCurlUrl() : Handle(curl_url()) {}
  ~TCurlUrl() { curl_url_cleanup(Handle); }
  TCurlUrl(const TCurlUrl&) = delete;
  TCurlUrl& operator=(const TCurlUrl&) = delete;

  [[nodiscard]] std::optional<std::string> Get(CURLUPart part) const {
    char* text = nullptr;
    if (curl_url_get(Handle, part, &text, 0) != CURLUE_OK) return std::nullopt;
    std::string result = text;
    curl_free(text);
    return result;
  }

  CURLU* Handle;
};

struct THttpUrl {
  std::string Url;
  std::string Host;
};

// url when it is an absolute http:// URL, with its host.
std::optional<THttpUrl> ParseHttpUrl(const std::string& url) {
  const TCurlUrl u;
  if (u.Handle == nullptr || curl_url_set(u.Handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  const auto scheme = u.Get(CURLUPART_SCHEME);
  const auto host = u.Get(CURLUPART_HOST);
  const auto full = u.Get(CURLUPART_URL);
  if (!scheme || *scheme != "http" || !host || !full) return std::nullopt;
  return THttpUrl{*full, *host};
}

// reference resolved against base (RFC 3986 section 5); the raw text when that fails.
std::string ResolveUrl(const std::string& base, const std::string& reference) {
  const TCurlUrl u;
  if (u.Handle == nullptr || curl_url_set(u.Handle, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.Handle, CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK)
    return reference;
  return u.Get(CURLUPART_URL).value_or(reference);
}

size_t AppendCapped(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<std::pair<std::string, size_t>*>(user);
  const size_t bytes = size * count;
  if (sink->first.size() + bytes > sink->second) return 0;  // aborts the transfer
  sink->first.append(data, bytes);
  return bytes;
}

using TCurlHeaders = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

TCurlHeaders MakeHeaders(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  for (const std::string& line : lines) {
    curl_slist* const longer = curl_slist_append(list, line.c_str());
    if (longer == nullptr) {
      curl_slist_free_all(list);
      throw std::bad_alloc();
    }
    list = longer;
  }
  return {list, curl_slist_free_all};
}

CURL* NewCurl() {
  InitCurl();
  return curl_easy_init();
}

struct THttpResult {
  bool Done = false;  // the transfer completed (within the size cap)
  long Status = 0;
};

// A libcurl handle for fetching descriptions: plain HTTP/1.1, no proxy, no redirects, and a fresh
// connection for every request (gateways close theirs after each answer anyway).
class THttpSession {
public:
  THttpSession() : FCurl(NewCurl(), curl_easy_cleanup) {
    CURL* const c = FCurl.get();
    if (c == nullptr) return;
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");  // a gateway is on the local link
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, AppendCapped);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &FSink);
  }

  // A GET, or a POST of postBody; headers must outlive the call. The body is in Body() afterwards,
  // capped at maxBytes.
  THttpResult Request(const std::string& url, long timeoutMs, size_t maxBytes, curl_slist* headers,
                      const std::string* postBody = nullptr) {
    THttpResult result;
    CURL* const c = FCurl.get();
    if (c == nullptr) return result;
    FSink.first.clear();
    FSink.second = maxBytes;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (postBody != nullptr) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, postBody->c_str());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size()));
    } else {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    if (curl_easy_perform(c) != CURLE_OK) return result;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.Status);
    result.Done = true;
    return result;
  }

  [[nodiscard]] std::string& Body() { return FSink.first; }

private:
  std::unique_ptr<CURL, void (*)(CURL*)> FCurl;
  std::pair<std::string, size_t> FSink;  // the body so far and its cap
};

void WalkDevice(const pugi::xml_node& node, const std::string& rootName, const std::string& base,
                const std::string& host, int depth, std::map<std::string, TUPnPServiceItem>& services) {
  for (const pugi::xml_node service : node.child("serviceList").children("service")) {
    if (std::string_view(service.child_value("serviceType")) != kWanCommonInterfaceConfig) continue;
    TUPnPServiceItem item;
    item.FriendlyName = rootName.empty() ? node.child_value("friendlyName") : rootName;
    item.ServiceId = service.child_value("serviceId");
    item.ControlURL = ResolveUrl(base, service.child_value("controlURL"));
    // SOAP goes only to the host that described itself, whatever URLBase says.
    const auto control = ParseHttpUrl(item.ControlURL);
    if (!control || control->Host != host) continue;
    services[node.child_value("UDN")] = std::move(item);
  }
  if (depth >= kMaxDeviceDepth) return;
  for (const pugi::xml_node device : node.child("deviceList").children("device"))
    WalkDevice(device, rootName, base, host, depth + 1, services);
}

std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

struct TSsdpReply {
  std::string Usn;
  std::string Location;
};

// The USN and LOCATION headers of a search reply; header names match in any case (HTTP).
TSsdpReply ParseSsdpReply(std::string_view text) {
  TSsdpReply reply;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (StartsWithNoCase(line, "USN:"))
      reply.Usn = Trim(line.substr(4));
    else if (StartsWithNoCase(line, "LOCATION:"))
      reply.Location = Trim(line.substr(9));
  }
  return reply;
}

std::string IPv4Text(uint32_t addr) {
  in_addr a{};
  a.s_addr = addr;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

std::vector<TSsdpAddress> LocalAddresses() {
  std::vector<TSsdpAddress> result;
  const auto list = CreateIfList();
  for (const auto& item : *list)
    for (size_t i = 0; i < item->IPv4Addrs.size(); ++i)
      result.push_back({item->IPv4Addrs[i], i < item->IPv4Masks.size() ? item->IPv4Masks[i] : 0xFFFFFFFFu});
  return result;
}

TUPnPServiceList FetchServiceList(const std::string& location) {
  TUPnPServiceList list;
  list.Location = location;
  list.CreatedAt = std::chrono::steady_clock::now();
  THttpSession http;
  const TCurlHeaders headers = MakeHeaders({"Connection: close"});
  const THttpResult reply =
      http.Request(location, TUPnPDiscovery::kDescriptionTimeoutMs, TUPnPDiscovery::kMaxDescriptionBytes, headers.get());
  if (reply.Done && reply.Status == 200) list.Services = ParseDeviceDescription(http.Body(), location);
  return list;
}

}  // namespace

std::map<std::string, TUPnPServiceItem> ParseDeviceDescription(const std::string& xml, const std::string& location) {
  std::map<std::string, TUPnPServiceItem> services;
  const auto where = ParseHttpUrl(location);
  pugi::xml_document doc;
  if (!where || !doc.load_buffer(xml.data(), xml.size())) return services;
  const pugi::xml_node root = doc.document_element();
  std::string base = root.child_value("URLBase");
  if (base.empty()) base = location;
  const pugi::xml_node device = root.child("device");
  if (!device) return services;
  WalkDevice(device, device.child_value("friendlyName"), base, where->Host, 0, services);
  return services;
}

namespace {

// Where a control URL points: the gateway's IPv4 address and the request's target and Host header.
struct TSoapTarget {
  sockaddr_in Address{};
  std::string Path;  // with the query, if any
  std::string Host;  // host[:port] as the Host header gives it
};

std::optional<TSoapTarget> ParseSoapTarget(const std::string& url) {
  const TCurlUrl u;
  if (u.Handle == nullptr || curl_url_set(u.Handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto scheme = u.Get(CURLUPART_SCHEME);
  const auto host = u.Get(CURLUPART_HOST);
  const auto path = u.Get(CURLUPART_PATH);
  if (!scheme || *scheme != "http" || !host || !path) return std::nullopt;
  char* portText = nullptr;
  if (curl_url_get(u.Handle, CURLUPART_PORT, &portText, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
  const int port = std::atoi(portText);
  curl_free(portText);
  TSoapTarget target;
  target.Address.sin_family = AF_INET;
  target.Address.sin_port = htons(static_cast<uint16_t>(port));
  // Control URLs name the host that answered discovery, so they hold its address.
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, host->c_str(), &target.Address.sin_addr) != 1) return std::nullopt;
  target.Path = *path;
  if (const auto query = u.Get(CURLUPART_QUERY)) target.Path += "?" + *query;
  target.Host = port == 80 ? *host : *host + ":" + std::to_string(port);
  return target;
}

bool SetTimeout(int fd, int option, std::chrono::microseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000000);
  return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

struct TSoapReply {
  long Status = 0;
  std::string_view Body;
};

// Where the header block of an HTTP reply ends (after its empty line), npos while incomplete.
size_t HeaderEnd(std::string_view data) {
  const size_t crlf = data.find("\r\n\r\n");
  const size_t lf = data.find("\n\n");
  if (crlf == std::string_view::npos && lf == std::string_view::npos) return std::string_view::npos;
  return crlf < lf ? crlf + 4 : lf + 2;
}

// The value of header name in head (names match in any case), nullopt when absent.
std::optional<std::string> HeaderValue(std::string_view head, std::string_view name) {
  while (!head.empty()) {
    const size_t end = head.find('\n');
    const std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name))
      return Trim(line.substr(name.size() + 1));
  }
  return std::nullopt;
}

// Walks a chunked body from `from`: its decoded length once its last chunk is in, nullopt while it
// is incomplete or when it is malformed. With decode the chunks are also joined in place.
std::optional<size_t> WalkChunks(std::string& data, size_t from, bool decode) {
  size_t in = from;
  size_t out = from;
  for (;;) {
    const size_t lineEnd = data.find('\n', in);
    if (lineEnd == std::string::npos) return std::nullopt;
    size_t size = 0;
    const auto [end, ec] = std::from_chars(data.data() + in, data.data() + lineEnd, size, 16);
    if (ec != std::errc() || end == data.data() + in) return std::nullopt;
    in = lineEnd + 1;
    if (size == 0) return out - from;
    if (size > data.size() - in) return std::nullopt;
    if (decode) std::memmove(data.data() + out, data.data() + in, size);
    out += size;
    in += size;
    if (in < data.size() && data[in] == '\r') ++in;
    if (in >= data.size() || data[in] != '\n') return std::nullopt;
    ++in;
  }
}

// The status and body of a complete reply in data; Status 0 while data does not hold all of it
// (done: the peer has closed, which ends a reply of no declared length). A reply may be preceded by
// interim 1xx answers.
TSoapReply ParseReply(std::string& data, bool done) {
  size_t start = 0;
  for (;;) {
    const size_t bodyAt = HeaderEnd(std::string_view(data).substr(start));
    if (bodyAt == std::string_view::npos) return {};
    const std::string_view head = std::string_view(data).substr(start, bodyAt);
    long status = 0;
    const size_t space = head.find(' ');
    if (!head.starts_with("HTTP/1.") || space == std::string_view::npos ||
        std::from_chars(head.data() + space + 1, head.data() + head.size(), status).ec != std::errc())
      return {};
    const size_t from = start + bodyAt;
    if (status >= 100 && status < 200) {
      start = from;
      continue;
    }
    if (const auto encoding = HeaderValue(head, "Transfer-Encoding"); encoding && StartsWithNoCase(*encoding, "chunked")) {
      // Complete at its last chunk, even from a peer that keeps the connection open.
      if (!WalkChunks(data, from, false)) return {};
      return {status, std::string_view(data).substr(from, *WalkChunks(data, from, true))};
    }
    if (const auto length = HeaderValue(head, "Content-Length")) {
      size_t size = 0;
      const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), size);
      if (ec != std::errc() || end != length->data() + length->size() || data.size() - from < size) return {};
      return {status, std::string_view(data).substr(from, size)};
    }
    return done ? TSoapReply{status, std::string_view(data).substr(from)} : TSoapReply{};
  }
}

// One request on a fresh connection and its reply, read into data, all within timeout. A plain
// blocking socket costs a fraction of a general HTTP client for a query every second.
std::optional<TSoapReply> Exchange(const TSoapTarget& target, const std::string& request, std::string& data,
                                   std::chrono::milliseconds timeout, size_t maxBytes) {
  using TClock = std::chrono::steady_clock;
  const TClock::time_point deadline = TClock::now() + timeout;
  const TFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = socket.Get();
  std::chrono::microseconds waits = timeout;  // what each blocking call may take
  if (fd < 0 || !SetTimeout(fd, SO_SNDTIMEO, waits) || !SetTimeout(fd, SO_RCVTIMEO, waits) ||
      connect(fd, reinterpret_cast<const sockaddr*>(&target.Address), sizeof target.Address) != 0 ||
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return std::nullopt;
  data.clear();
  constexpr size_t kChunk = 4096;
  for (;;) {
    const auto now = TClock::now();
    if (now >= deadline) return std::nullopt;
    // A peer that trickles its reply must not stretch the time-out.
    if (now + waits > deadline + std::chrono::milliseconds(10)) {
      waits = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
      if (!SetTimeout(fd, SO_RCVTIMEO, waits)) return std::nullopt;
    }
    const size_t had = data.size();
    if (had >= maxBytes) return std::nullopt;
    data.resize(had + std::min(kChunk, maxBytes - had));
    const ssize_t n = recv(fd, data.data() + had, data.size() - had, 0);
    if (n < 0 && errno == EINTR) {
      data.resize(had);
      continue;
    }
    if (n < 0) return std::nullopt;
    data.resize(had + static_cast<size_t>(n));
    const TSoapReply reply = ParseReply(data, n == 0);
    if (reply.Status != 0) return reply;
    if (n == 0) return std::nullopt;  // closed before the reply was whole
  }
}

// What asking for one variable needs besides the URL, made on its first use.
struct TSoapQuery {
  explicit TSoapQuery(const std::string& name)
      : Name(name),
        Body(std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n") +
             "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
             "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n"
             "<s:Body>\r\n"
             "<u:Get" + name + " xmlns:u=\"" + kWanCommonInterfaceConfig + "\" />\r\n"
             "</s:Body>\r\n"
             "</s:Envelope>\r\n"),
        Select(("//New" + name).c_str()) {}

  // The whole request for target, kept while the URL stays the same.
  const std::string& Request(const std::string& url, const TSoapTarget& target) {
    if (url == FRequestUrl) return FRequest;
    FRequest = "POST " + target.Path + " HTTP/1.1\r\nHost: " + target.Host +
               "\r\nContent-Type: text/xml\r\nSOAPAction: \"" + kWanCommonInterfaceConfig + "#Get" + Name +
               "\"\r\nConnection: close\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
    FRequestUrl = url;
    return FRequest;
  }

  const std::string Name;
  const std::string Body;
  const pugi::xpath_query Select;

private:
  std::string FRequestUrl;
  std::string FRequest;
};

}  // namespace

struct TUPnPClient::TState {
  std::map<std::string, TSoapQuery, std::less<>> Queries;
  std::string Url;  // the control URL Target was parsed from
  std::optional<TSoapTarget> Target;
  std::string Reply;
};

TUPnPClient::TUPnPClient() : FState(std::make_unique<TState>()) {}

TUPnPClient::~TUPnPClient() = default;

int64_t TUPnPClient::GetServiceVariable(const TUPnPServiceItem& item, const std::string& name) {
  if (item.ControlURL != FState->Url || !FState->Target) {
    FState->Target = ParseSoapTarget(item.ControlURL);
    FState->Url = item.ControlURL;
  }
  if (!FState->Target) throw EUPnPError("Get" + name + ": " + item.ControlURL + " is not an http:// URL on an IPv4 address");
  auto query = FState->Queries.find(name);
  if (query == FState->Queries.end()) query = FState->Queries.try_emplace(name, name).first;
  const auto reply = Exchange(*FState->Target, query->second.Request(item.ControlURL, *FState->Target), FState->Reply,
                              std::chrono::milliseconds(kSoapTimeoutMs), kMaxSoapReplyBytes);
  if (!reply) throw EUPnPError("Get" + name + " on " + item.ControlURL + " got no answer");
  if (reply->Status != 200)
    throw EUPnPError("Get" + name + " on " + item.ControlURL + " failed with HTTP status " + std::to_string(reply->Status));
  // In place: the body is a view into the reply buffer.
  std::string& data = FState->Reply;
  const size_t at = static_cast<size_t>(reply->Body.data() - data.data());
  pugi::xml_document doc;
  if (!doc.load_buffer_inplace(data.data() + at, reply->Body.size())) return 0;
  const pugi::xpath_node node = query->second.Select.evaluate_node(doc);
  const std::string text = Trim(node.node().text().as_string());
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

int64_t TUPnPClient::GetTotalBytesReceived(const TUPnPServiceItem& item) {
  return GetServiceVariable(item, "TotalBytesReceived");
}
int64_t TUPnPClient::GetTotalBytesSent(const TUPnPServiceItem& item) { return GetServiceVariable(item, "TotalBytesSent"); }
int64_t TUPnPClient::GetTotalPacketsReceived(const TUPnPServiceItem& item) {
  return GetServiceVariable(item, "TotalPacketsReceived");
}
int64_t TUPnPClient::GetTotalPacketsSent(const TUPnPServiceItem& item) {
  return GetServiceVariable(item, "TotalPacketsSent");
}

int64_t GetServiceVariable(const TUPnPServiceItem& item, const std::string& name) {
  TUPnPClient client;
  return client.GetServiceVariable(item, name);
}

int64_t GetTotalBytesReceived(const TUPnPServiceItem& item) { return GetServiceVariable(item, "TotalBytesReceived"); }
int64_t GetTotalBytesSent(const TUPnPServiceItem& item) { return GetServiceVariable(item, "TotalBytesSent"); }
int64_t GetTotalPacketsReceived(const TUPnPServiceItem& item) {
  return GetServiceVariable(item, "TotalPacketsReceived");
}
int64_t GetTotalPacketsSent(const TUPnPServiceItem& item) { return GetServiceVariable(item, "TotalPacketsSent"); }

TUPnPDiscovery::TUPnPDiscovery(TUPnPTiming timing)
    : TWaitableThread("upnp-discovery"), FTiming(timing), FSockets(std::make_unique<TSsdpSockets>()) {}

TUPnPDiscovery::~TUPnPDiscovery() { StopAndJoin(); }

TUPnPRouters TUPnPDiscovery::Routers() const {
  const std::lock_guard lock(FLock);
  return FRouters;
}

void TUPnPDiscovery::DoExecute() {
  while (!Terminated()) {
    if (WaitForWake(FTiming.CycleMs) != TWakeEvent::TWaitResult::wrTimeout) break;
    // A failing cycle (no memory for a reply, a broken interface list) ends only that cycle.
    try {
      RunCycle();
    } catch (const std::exception&) {
    }
    FCount.fetch_add(1);
  }
}

void TUPnPDiscovery::RunCycle() {
  if (FTiming.SearchEvery == 0 || FCount.load() % FTiming.SearchEvery == 0) {
    FSockets->Open(LocalAddresses());
    FSearchedAt = std::chrono::steady_clock::now();
    FSockets->Search(kSearchRequest);
    const std::lock_guard lock(FLock);
    std::erase_if(FRouters, [&](const auto& entry) { return FSearchedAt - entry.second.CreatedAt >= FTiming.Expiry; });
  }
  for (const TSsdpDatagram& datagram : FSockets->Receive(kMaxDatagramsPerCycle)) {
    if (Terminated()) return;
    const TSsdpReply reply = ParseSsdpReply(datagram.Text);
    if (reply.Usn.empty() || reply.Location.empty()) continue;
    // The description must come from the host that answered, and that host from the local subnet.
    const auto location = ParseHttpUrl(reply.Location);
    if (!location || location->Host != IPv4Text(datagram.Source) ||
        (datagram.Source & datagram.Local.Mask) != (datagram.Local.Addr & datagram.Local.Mask))
      continue;
    TakeReply(reply.Usn, location->Url);
  }
}

void TUPnPDiscovery::TakeReply(const std::string& usn, const std::string& location) {
  {
    const std::lock_guard lock(FLock);
    const auto known = FRouters.find(usn);
    // Fetched already since this search (it answered on another address, or twice).
    if (known != FRouters.end() && known->second.Location == location && known->second.CreatedAt >= FSearchedAt)
      return;
    if (known == FRouters.end() && FRouters.size() >= kMaxRouters) return;
  }
  TUPnPServiceList list = FetchServiceList(location);
  const std::lock_guard lock(FLock);
  if (!FRouters.contains(usn) && FRouters.size() >= kMaxRouters) return;
  FRouters[usn] = std::move(list);
}

TUPnPDiscovery& GetUPnPDiscovery() {
  static const std::unique_ptr<TUPnPDiscovery> discovery = [] {
    auto d = std::make_unique<TUPnPDiscovery>();
    d->Start();
    return d;
  }();
  return *discovery;
}
