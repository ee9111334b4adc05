/*
 * Builds a three-namespace network, LAN host to gateway to far host, and runs miniupnpd on the
 * gateway. The constructor goes strictly in order: links and addresses, forwarding, the nftables
 * chains, the daemon, and finally a wait until its HTTP port accepts connections from the LAN
 * side. Each step relies on the one before, and any failure throws, with the tool's log where
 * there is one. Configuration and logs live in a temporary folder owned by the gateway object.
 */
#include "UPnPPeer.support.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* kMiniupnpd = "/usr/sbin/miniupnpd";
constexpr const char* kNft = "/usr/sbin/nft";
constexpr const char* kUnshare = "/usr/bin/unshare";

// Just tests whether a TCP connection is accepted; the socket is closed again without sending
// anything.
bool CanConnect(const char* ipv4, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, ipv4, &to.sin_addr);
  const bool ok = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

void WriteProc(const std::string& path, const char* value) {
  std::ofstream file(path);
  file << value;
  // The stream buffers the text, so an error from the kernel shows up only when it is flushed.
  // Without this check a refused setting would go unnoticed.
  if (!file.flush()) throw std::runtime_error("writing " + path + " failed");
}

}  // namespace

void DisableIPv6(const TNetNs& ns) {
  RunInNetNs(ns, [] {
    // "default" is what interfaces created later start with, so calling this before adding links
    // covers them too.
    for (const char* key : {"all", "default"}) WriteProc(std::string("/proc/sys/net/ipv6/conf/") + key + "/disable_ipv6", "1");
  });
}

TUPnPGateway::TUPnPGateway() {
  if (!std::filesystem::exists(kMiniupnpd))
    throw std::runtime_error("miniupnpd is missing: install the Debian package miniupnpd");
  if (!std::filesystem::exists(kNft)) throw std::runtime_error("nft is missing: install the Debian package nftables");
  for (const TNetNs* ns : {&FLan, &FGateway, &FFar}) {
    DisableIPv6(*ns);
    ns->Ip({"link", "set", "lo", "up"});
  }
  // The peer is created directly in the gateway's namespace, so it never has to be moved there.
  FLan.Ip({"link", "add", "lan0", "type", "veth", "peer", "name", "gwlan", "netns", FGateway.Name()});
  FFar.Ip({"link", "add", "far0", "type", "veth", "peer", "name", "gwwan", "netns", FGateway.Name()});
  FLan.Ip({"addr", "add", std::string(kLanHost) + "/24", "dev", "lan0"});
  FLan.Ip({"link", "set", "lan0", "up"});
  // The route is accepted only once lan0 has its address and is up, because the gateway must be
  // reachable through it.
  FLan.Ip({"route", "add", "default", "via", kGatewayLan});
  FGateway.Ip({"addr", "add", std::string(kGatewayLan) + "/24", "dev", "gwlan"});
  FGateway.Ip({"addr", "add", "198.18.1.2/24", "dev", "gwwan"});
  FGateway.Ip({"link", "set", "gwlan", "up"});
  FGateway.Ip({"link", "set", "gwwan", "up"});
  FFar.Ip({"addr", "add", std::string(kFarHost) + "/24", "dev", "far0"});
  FFar.Ip({"link", "set", "far0", "up"});
  // The way back: without it the far host could not answer packets that arrive with a LAN source
  // address.
  FFar.Ip({"route", "add", "198.18.0.0/24", "via", "198.18.1.2"});
  // Forwarding is a per-namespace setting, so it has to be written from inside the gateway's.
  RunInNetNs(FGateway, [] { WriteProc("/proc/sys/net/ipv4/ip_forward", "1"); });

  // The three empty chains are for miniupnpd to fill, and the base chains jump to them. Their
  // names, and the table's, must match the upnp_ lines of miniupnpd.conf below.
  WriteFileText(FDir / "nft.conf",
                "table inet filter {\n"
                "  chain miniupnpd { }\n"
                "  chain prerouting_miniupnpd { }\n"
                "  chain postrouting_miniupnpd { }\n"
                "  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }\n"
                "  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }\n"
                "  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }\n"
                "}\n");
  const std::string dir = FDir.Path().string();
  // Rules apply in order, first match wins: LAN clients may map ports from 1024 up, and the last
  // line refuses all else. Port 5000 is repeated in kControlURL and in the readiness check, so
  // change them together.
  WriteFileText(FDir / "miniupnpd.conf",
                "ext_ifname=gwwan\nlistening_ip=gwlan\nhttp_port=5000\nenable_natpmp=no\nenable_upnp=yes\n"
                "secure_mode=yes\nforce_igd_desc_v1=yes\nuuid=" + std::string(kUuid) + "\n"
                "upnp_table_name=filter\nupnp_nat_table_name=filter\nupnp_forward_chain=miniupnpd\n"
                "upnp_nat_chain=prerouting_miniupnpd\nupnp_nat_postrouting_chain=postrouting_miniupnpd\n"
                "lease_file=" + dir + "/leases\n"
                "allow 1024-65535 198.18.0.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n");
  {
    const TEnterNetNs enter(FGateway);
    TChildProcess nft({kNft, "-f", dir + "/nft.conf"}, {}, FDir / "nft.log");
    // Wait gives an optional, and an empty one also differs from 0, so a time-out counts as
    // failure just like a bad exit code. The chains must exist before the daemon starts.
    if (nft.Wait(std::chrono::seconds(10)) != 0) throw std::runtime_error("nft failed: " + ReadFileText(FDir / "nft.log"));
    // In the foreground it logs every request at debug level, to stderr and, with no syslog
    // socket here, to the system console too (a serial line: milliseconds a line). A mount
    // namespace of its own points the console at /dev/null; unshare and sh exec, so the PID stays.
    FDaemon.emplace(std::vector<std::string>{kUnshare, "--mount", "--propagation", "private", "/bin/sh", "-c",
                                             "mount --bind /dev/null /dev/console && exec \"$0\" \"$@\"", kMiniupnpd,
                                             "-d", "-f", dir + "/miniupnpd.conf", "-P", dir + "/pid"},
                    std::map<std::string, std::string>{}, FDir / "miniupnpd.log");
  }
  bool ready = false;
  // The check runs from the LAN because the daemon listens on gwlan. It tries every 50 ms for up
  // to 10 s, and success is stored in ready so that the throw happens on the calling thread.
  RunInNetNs(FLan, [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(ready = CanConnect(kGatewayLan, 5000)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  if (!ready) throw std::runtime_error("miniupnpd did not come up: " + ReadFileText(FDir / "miniupnpd.log"));
}

// Reverse member order stops the daemon first, then drops the namespaces and last the folder with
// its files.
TUPnPGateway::~TUPnPGateway() = default;
