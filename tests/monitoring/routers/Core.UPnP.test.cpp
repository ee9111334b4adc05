/*
 * Tests the UPnP client in two steps: parsing a device description, then the SOAP query that reads
 * one counter from a server on loopback. ParseDeviceDescription turns XML and its location into
 * services keyed by device, and the ControlURL of such an item is where a query is posted. The
 * SOAP tests build their items by hand to point at a stub whose handler supplies the reply. A
 * complete reply without a usable number counts as 0, while a failed or incomplete exchange throws
 * EUPnPError. TLingeringPeer adds connections that stay open.
 */
#include "Core.UPnP.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "HttpStub.support.h"
#include "TestHttpServer.h"

namespace {

// Where the description is said to come from: relative URLs are resolved against it, and services
// must stay on its host.
constexpr const char* kLocation = "http://192.168.1.1:5000/rootDesc.xml";

// Nests three devices with the services in the innermost, so a search of the top level alone would
// find nothing. An empty urlBase leaves its element out. Both arguments go into the XML as they
// are, so they must need no escaping.
std::string Description(const std::string& urlBase, const std::string& controlURL) {
  return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">" +
         (urlBase.empty() ? std::string() : "<URLBase>" + urlBase + "</URLBase>") +
         "<device><friendlyName>Home Router</friendlyName><UDN>uuid:root</UDN>"
         "<deviceList><device><friendlyName>WAN Device</friendlyName><UDN>uuid:wan</UDN>"
         "<deviceList><device><friendlyName>WAN Connection</friendlyName><UDN>uuid:conn</UDN>"
         "<serviceList><service>"
         "<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
         "<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>"
         "<controlURL>" + controlURL + "</controlURL>"
         "</service><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
         "<controlURL>/ctl/IPConn</controlURL></service></serviceList>"
         "</device></deviceList></device></deviceList></device></root>";
}

TEST(TUPnPDescriptionTest, FindsTheWanServiceOfAnEmbeddedDeviceUnderTheRootName) {
  const auto services = ParseDeviceDescription(Description("", "/ctl/CmnIfCfg"), kLocation);
  // Two services are listed, but WANIPConnection is not the wanted type and is left out.
  ASSERT_EQ(services.size(), 1u);
  const auto& [udn, item] = *services.begin();
  // The key is the UDN of the device that holds the service, while the name comes from the root
  // device.
  EXPECT_EQ(udn, "uuid:conn");
  EXPECT_EQ(item.FriendlyName, "Home Router");
  EXPECT_EQ(item.ServiceId, "urn:upnp-org:serviceId:WANCommonIFC1");
  EXPECT_EQ(item.ControlURL, "http://192.168.1.1:5000/ctl/CmnIfCfg");
}

TEST(TUPnPDescriptionTest, ControlURLsAreResolvedAndKeptOnlyOnTheDescribingHost) {
  struct TCase {
    const char* name;
    const char* urlBase;
    const char* controlURL;
    const char* resolved;  // nullptr: the service is dropped
  } cases[] = {
      {"relative to the location", "", "ctl/CmnIfCfg", "http://192.168.1.1:5000/ctl/CmnIfCfg"},
      {"URLBase on the same host", "http://192.168.1.1:80/base/", "ctl", "http://192.168.1.1:80/base/ctl"},
      {"absolute on the same host", "", "http://192.168.1.1:49000/ctl", "http://192.168.1.1:49000/ctl"},
      {"URLBase on another host", "http://10.0.0.9/", "/ctl", nullptr},
      {"absolute on another host", "", "http://attacker.example/ctl", nullptr},
      {"other scheme", "", "file:///etc/passwd", nullptr},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const auto services = ParseDeviceDescription(Description(row.urlBase, row.controlURL), kLocation);
    if (row.resolved == nullptr) {
      EXPECT_TRUE(services.empty());
    } else {
      ASSERT_EQ(services.size(), 1u);
      EXPECT_EQ(services.begin()->second.ControlURL, row.resolved);
    }
  }
}

TEST(TUPnPDescriptionTest, MalformedDescriptionsGiveNoServices) {
  // Empty text, plain text, unclosed tags and a well-formed root without devices: the result is
  // empty and nothing is thrown.
  for (const std::string xml : {"", "not xml", "<root><device>", "<root/>"}) {
    SCOPED_TRACE(xml);
    EXPECT_TRUE(ParseDeviceDescription(xml, kLocation).empty());
  }
}

TEST(TUPnPSoapTest, AsksForTheVariableAndReadsTheNewElement) {
  THttpStub stub("127.0.0.1", [](const std::string&) {
    // 5000000000 is above 2^32 = 4294967296; cut to 32 bits it would come out as 705032704.
    return THttpStub::TResponse{200, "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                     "<s:Body><u:GetTotalBytesSentResponse xmlns:u=\"urn:schemas-upnp-org:service:"
                                     "WANCommonInterfaceConfig:1\"><NewTotalBytesSent>5000000000</NewTotalBytesSent>"
                                     "</u:GetTotalBytesSentResponse></s:Body></s:Envelope>"};
  });
  const TUPnPServiceItem item{"id", stub.Url("/ctl"), "Router"};
  EXPECT_EQ(GetTotalBytesSent(item), 5000000000);
  const std::string request = stub.LastRequest();
  EXPECT_NE(request.find("POST /ctl HTTP/1.1\r\n"), std::string::npos);
  // The header value is the service type and the action name joined by #, inside double quotes.
  EXPECT_NE(request.find("SOAPAction: \"urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1#GetTotalBytesSent\"\r\n"),
            std::string::npos);
  EXPECT_NE(request.find("Content-Type: text/xml\r\n"), std::string::npos);
  // The body element stands on a line of its own and names the same service type as the header.
  EXPECT_NE(request.find("\r\n<u:GetTotalBytesSent xmlns:u=\"urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1\" />\r\n"),
            std::string::npos);
}

TEST(TUPnPSoapTest, RepliesWithoutANumberGiveZeroAndFailuresThrow) {
  // The text 12x must give 0 and not 12, so the whole element has to be a number. The 500 row has
  // a valid number in its body to show that the status is checked before the content.
  struct TCase {
    const char* name;
    int status;
    const char* body;
    std::optional<int64_t> value;  // nullopt: throws
  } cases[] = {
      {"no New element", 200, "<Envelope><Body/></Envelope>", 0},
      {"not a number", 200, "<r><NewTotalBytesSent>12x</NewTotalBytesSent></r>", 0},
      {"not XML", 200, "garbage", 0},
      {"server error", 500, "<r><NewTotalBytesSent>1</NewTotalBytesSent></r>", std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The handler refers to row, which outlives the stub made for this pass.
    THttpStub stub("127.0.0.1", [&](const std::string&) { return THttpStub::TResponse{row.status, row.body}; });
    const TUPnPServiceItem item{"id", stub.Url("/ctl"), "Router"};
    if (row.value) {
      EXPECT_EQ(GetTotalBytesSent(item), *row.value);
    } else {
      EXPECT_THROW((void)GetTotalBytesSent(item), EUPnPError);
    }
  }
  // Nobody listens there.
  const TUPnPServiceItem gone{"id", "http://127.0.0.1:9/ctl", "Router"};
  // A connection that cannot be made is reported with the same exception as an error status.
  EXPECT_THROW((void)GetTotalBytesSent(gone), EUPnPError);
}

// A client keeps its HTTP handle between queries: a failed, cut-off or refused query must leave
// nothing behind for the next one, on the same server or another.
TEST(TUPnPSoapTest, AClientAnswersAgainAfterFailuresAndOnAnotherServer) {
  // The order matters: a good answer follows each failure, so anything left in the client would
  // show in the next row. The 70 * 1024 = 71,680 spaces take that reply over the size cap.
  struct TCase {
    const char* name;
    int status;
    std::string body;
    std::optional<int64_t> value;  // nullopt: throws
  } cases[] = {
      {"answer", 200, "<r><NewTotalPacketsSent>7</NewTotalPacketsSent></r>", 7},
      {"server error", 500, "", std::nullopt},
      {"answer after an error", 200, "<r><NewTotalPacketsSent>8</NewTotalPacketsSent></r>", 8},
      {"reply over the size cap", 200, "<r>" + std::string(70 * 1024, ' ') + "</r>", std::nullopt},
      {"answer after a cut-off reply", 200, "<r><NewTotalPacketsSent>9</NewTotalPacketsSent></r>", 9},
  };
  // The handler reads the row through this pointer, so it has to be set before the query goes out.
  const TCase* current = nullptr;
  // Lives outside the block below, so the same client goes on after its first server is gone.
  TUPnPClient client;
  {
    THttpStub stub("127.0.0.1", [&](const std::string&) { return THttpStub::TResponse{current->status, current->body}; });
    const TUPnPServiceItem item{"id", stub.Url("/ctl"), "Router"};
    for (const TCase& row : cases) {
      SCOPED_TRACE(row.name);
      current = &row;
      if (row.value) {
        EXPECT_EQ(client.GetTotalPacketsSent(item), *row.value);
      } else {
        EXPECT_THROW((void)client.GetTotalPacketsSent(item), EUPnPError);
      }
    }
    // Five rows and five requests: a failed query is not repeated.
    EXPECT_EQ(stub.Requests(), 5);
  }
  const TUPnPServiceItem gone{"id", "http://127.0.0.1:9/ctl", "Router"};
  EXPECT_THROW((void)client.GetTotalPacketsSent(gone), EUPnPError);

  // Another server, and another variable: its own action, body and selection.
  THttpStub other("127.0.0.1", [](const std::string&) {
    // The packet count comes first, so taking the first New element would give 1 instead of 42.
    return THttpStub::TResponse{200, "<r><NewTotalPacketsSent>1</NewTotalPacketsSent>"
                                     "<NewTotalBytesSent>42</NewTotalBytesSent></r>"};
  });
  const TUPnPServiceItem item{"id", other.Url("/other"), "Router"};
  EXPECT_EQ(client.GetTotalBytesSent(item), 42);
  const std::string request = other.LastRequest();
  EXPECT_NE(request.find("POST /other HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(request.find("#GetTotalBytesSent\"\r\n"), std::string::npos);
  EXPECT_NE(request.find("<u:GetTotalBytesSent xmlns:u="), std::string::npos);
  // The earlier queries asked for packets, and nothing of that may be left in this request.
  EXPECT_EQ(request.find("TotalPacketsSent"), std::string::npos);
  // Going back to the packet count has to switch the action and the selected element once more.
  EXPECT_EQ(client.GetTotalPacketsSent(item), 1);
}

// Gateways' web servers answer in several shapes; each must give the value, and a reply that is
// cut off or malformed must fail rather than pass for a number.
TEST(TUPnPSoapTest, RepliesAreReadWhateverTheirFraming) {
  const std::string xml = "<r><NewTotalBytesReceived>123</NewTotalBytesReceived></r>";  // 0x3A bytes
  // The cut-off rows contain the complete XML, so a client that ignored the announced length would
  // return 123. One announces 500 bytes and the other a chunk of 0x40 = 64 bytes, both more than
  // the text that follows.
  struct TCase {
    const char* name;
    std::string reply;
    std::optional<int64_t> value;  // nullopt: throws
  } cases[] = {
      {"content length", TTestHttpServer::Reply(200, xml), 123},
      {"content length, body cut off", "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + xml, std::nullopt},
      {"read to the end", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n" + xml, 123},
      {"chunked", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n10\r\n" + xml.substr(0, 16) + "\r\n2A\r\n" +
                      xml.substr(16) + "\r\n0\r\n\r\n",
       123},
      {"chunked, cut off", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + xml, std::nullopt},
      {"bare line feeds", "HTTP/1.1 200 OK\ncontent-length: " + std::to_string(xml.size()) + "\n\n" + xml, 123},
      {"after an interim answer", "HTTP/1.1 100 Continue\r\n\r\n" + TTestHttpServer::Reply(200, xml), 123},
      {"status 500", TTestHttpServer::Reply(500, xml), std::nullopt},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", std::nullopt},
      {"no reply", "", std::nullopt},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.name);
    // The handler returns the row's text with its own status line and headers, so the row decides
    // the framing.
    TTestHttpServer server([&](const TTestHttpRequest&) { return row.reply; });
    // The query part makes sure that a control URL containing one works as well.
    const TUPnPServiceItem item{"id", server.Url("/ctl?x=1"), "Router"};
    if (row.value) {
      EXPECT_EQ(GetTotalBytesReceived(item), *row.value);
    } else {
      EXPECT_THROW((void)GetTotalBytesReceived(item), EUPnPError);
    }
  }
  // A host name stands here where the other URLs have a numeric address, and EUPnPError is the
  // expected outcome.
  EXPECT_THROW((void)GetTotalBytesReceived({"id", "http://gateway.lan/ctl", "Router"}), EUPnPError);
}

// One connection on loopback answered with head and then, while the test runs, a byte every 50 ms
// (trickle) or nothing: the connection stays open either way.
class TLingeringPeer final {
public:
  // The port stays 0, so the system picks a free one and getsockname reads back which. The socket
  // listens before the thread starts, so a client can connect as soon as the constructor returns.
  TLingeringPeer(std::string head, bool trickle) : FListen(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(FListen, 1) != 0 ||
        getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("test peer: no socket");
    FPort = ntohs(addr.sin_port);
    // The text is moved into the lambda because the parameter is gone once the constructor
    // returns.
    FThread = std::jthread([this, head = std::move(head), trickle](std::stop_token stop) {
      // Blocks until a client connects. The tests query each peer once, which lets the thread get
      // past this point.
      const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      // Sent without reading the request. MSG_NOSIGNAL makes writing to a connection the client
      // has closed return an error instead of raising SIGPIPE, which would end the test program.
      send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      // With trickle a failed send also ends the loop, which is how the peer notices that the
      // client gave up. Without it the loop sleeps until the stop request.
      while (!stop.stop_requested() && (!trickle || send(fd, " ", 1, MSG_NOSIGNAL) == 1))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      close(fd);
    });
  }
  ~TLingeringPeer() {
    // Joining before the close keeps FListen valid while the thread may use it. Once a client has
    // connected, the loop sees the stop request after one pause of 50 ms.
    FThread.request_stop();
    FThread.join();
    close(FListen);
  }
  // The thread's lambda holds this and the object owns a descriptor, so it must be neither copied
  // nor moved.
  TLingeringPeer(const TLingeringPeer&) = delete;
  TLingeringPeer& operator=(const TLingeringPeer&) = delete;

  [[nodiscard]] TUPnPServiceItem Item() const { return {"id", "http://127.0.0.1:" + std::to_string(FPort) + "/ctl", "R"}; }

private:
  int FListen;
  uint16_t FPort = 0;
  std::jthread FThread;
};

// A reply that never ends, a byte at a time, must not hold the polling thread past the time-out;
// one that is whole must not wait for the gateway to close.
TEST(TUPnPSoapTest, TheEndOfAReplyIsFoundWithoutWaitingForCloseAndATrickleFailsAtTheTimeOut) {
  using std::chrono::steady_clock;
  {
    // At 20 bytes a second the announced 100000 would take 5000 s. Data keeps arriving, so a limit
    // on idle time would not end this; the time-out has to cover the whole exchange.
    const TLingeringPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", true);
    const auto started = steady_clock::now();
    EXPECT_THROW((void)GetTotalBytesSent(peer.Item()), EUPnPError);
    EXPECT_LT(steady_clock::now() - started, std::chrono::milliseconds(1500));
  }
  // Both bodies are 47 bytes long, 0x2f as a chunk size, so the end follows from the length in one
  // reply and from the zero chunk in the other.
  for (const char* reply : {"HTTP/1.1 200 OK\r\nContent-Length: 47\r\n\r\n<r><NewTotalBytesSent>7</NewTotalBytesSent></r>",
                            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "2f\r\n<r><NewTotalBytesSent>7</NewTotalBytesSent></r>\r\n0\r\n\r\n"}) {
    SCOPED_TRACE(reply);
    // Without trickle the peer stays silent but connected, so a client that read until the close
    // would not get its value in time.
    const TLingeringPeer peer(reply, false);
    const auto started = steady_clock::now();
    EXPECT_EQ(GetTotalBytesSent(peer.Item()), 7);
    EXPECT_LT(steady_clock::now() - started, std::chrono::milliseconds(500));
  }
}

}  // namespace
