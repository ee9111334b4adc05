#include "Core.UPnP.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <new>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <pugixml.hpp>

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
constexpr long kSoapTimeoutMs = 1000;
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

// A libcurl handle kept between requests: plain HTTP/1.1, no proxy, no redirects, and a fresh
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

// What asking for one variable needs besides the URL, made on its first use.
struct TSoapQuery {
  explicit TSoapQuery(const std::string& name)
      : Body(std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n") +
             "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
             "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n"
             "<s:Body>\r\n"
             "<u:Get" + name + " xmlns:u=\"" + kWanCommonInterfaceConfig + "\" />\r\n"
             "</s:Body>\r\n"
             "</s:Envelope>\r\n"),
        Headers(MakeHeaders({"Content-Type: text/xml",
                             std::string("SOAPAction: \"") + kWanCommonInterfaceConfig + "#Get" + name + "\"",
                             "Connection: close"})),
        Select(("//New" + name).c_str()) {}

  const std::string Body;
  const TCurlHeaders Headers;
  const pugi::xpath_query Select;
};

}  // namespace

struct TUPnPClient::TState {
  THttpSession Http;
  std::map<std::string, TSoapQuery, std::less<>> Queries;
};

TUPnPClient::TUPnPClient() : FState(std::make_unique<TState>()) {}

TUPnPClient::~TUPnPClient() = default;

int64_t TUPnPClient::GetServiceVariable(const TUPnPServiceItem& item, const std::string& name) {
  auto query = FState->Queries.find(name);
  if (query == FState->Queries.end()) query = FState->Queries.try_emplace(name, name).first;
  const THttpResult reply = FState->Http.Request(item.ControlURL, kSoapTimeoutMs, kMaxSoapReplyBytes,
                                                 query->second.Headers.get(), &query->second.Body);
  if (!reply.Done) throw EUPnPError("Get" + name + " on " + item.ControlURL + " got no answer");
  if (reply.Status != 200)
    throw EUPnPError("Get" + name + " on " + item.ControlURL + " failed with HTTP status " + std::to_string(reply.Status));
  std::string& body = FState->Http.Body();
  pugi::xml_document doc;
  if (!doc.load_buffer_inplace(body.data(), body.size())) return 0;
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
