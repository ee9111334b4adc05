#include "Core.UPnP.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "HttpStub.support.h"

namespace {

constexpr const char* kLocation = "http://192.168.1.1:5000/rootDesc.xml";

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
  ASSERT_EQ(services.size(), 1u);
  const auto& [udn, item] = *services.begin();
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
  for (const std::string xml : {"", "not xml", "<root><device>", "<root/>"}) {
    SCOPED_TRACE(xml);
    EXPECT_TRUE(ParseDeviceDescription(xml, kLocation).empty());
  }
}

TEST(TUPnPSoapTest, AsksForTheVariableAndReadsTheNewElement) {
  THttpStub stub("127.0.0.1", [](const std::string&) {
    return THttpStub::TResponse{200, "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                     "<s:Body><u:GetTotalBytesSentResponse xmlns:u=\"urn:schemas-upnp-org:service:"
                                     "WANCommonInterfaceConfig:1\"><NewTotalBytesSent>5000000000</NewTotalBytesSent>"
                                     "</u:GetTotalBytesSentResponse></s:Body></s:Envelope>"};
  });
  const TUPnPServiceItem item{"id", stub.Url("/ctl"), "Router"};
  EXPECT_EQ(GetTotalBytesSent(item), 5000000000);
  const std::string request = stub.LastRequest();
  EXPECT_NE(request.find("POST /ctl HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(request.find("SOAPAction: \"urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1#GetTotalBytesSent\"\r\n"),
            std::string::npos);
  EXPECT_NE(request.find("Content-Type: text/xml\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\n<u:GetTotalBytesSent xmlns:u=\"urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1\" />\r\n"),
            std::string::npos);
}

TEST(TUPnPSoapTest, RepliesWithoutANumberGiveZeroAndFailuresThrow) {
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
  EXPECT_THROW((void)GetTotalBytesSent(gone), EUPnPError);
}

// A client keeps its HTTP handle between queries: a failed, cut-off or refused query must leave
// nothing behind for the next one, on the same server or another.
TEST(TUPnPSoapTest, AClientAnswersAgainAfterFailuresAndOnAnotherServer) {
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
  const TCase* current = nullptr;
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
    EXPECT_EQ(stub.Requests(), 5);
  }
  const TUPnPServiceItem gone{"id", "http://127.0.0.1:9/ctl", "Router"};
  EXPECT_THROW((void)client.GetTotalPacketsSent(gone), EUPnPError);

  // Another server, and another variable: its own action, body and selection.
  THttpStub other("127.0.0.1", [](const std::string&) {
    return THttpStub::TResponse{200, "<r><NewTotalPacketsSent>1</NewTotalPacketsSent>"
                                     "<NewTotalBytesSent>42</NewTotalBytesSent></r>"};
  });
  const TUPnPServiceItem item{"id", other.Url("/other"), "Router"};
  EXPECT_EQ(client.GetTotalBytesSent(item), 42);
  const std::string request = other.LastRequest();
  EXPECT_NE(request.find("POST /other HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(request.find("#GetTotalBytesSent\"\r\n"), std::string::npos);
  EXPECT_NE(request.find("<u:GetTotalBytesSent xmlns:u="), std::string::npos);
  EXPECT_EQ(request.find("TotalPacketsSent"), std::string::npos);
  EXPECT_EQ(client.GetTotalPacketsSent(item), 1);
}

}  // namespace
