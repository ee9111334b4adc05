/*
 * Brings up a real SNMP agent for tests, alone or inside a purpose-built network namespace. TSnmpd
 * picks a port, writes a configuration for it, starts the daemon and returns only after a query
 * has been answered. TRouterNs first lays out its interfaces with two batches of ip commands and
 * then starts a TSnmpd inside, so the agent finds the finished set. Log text from the daemon goes
 * into the exceptions when the start fails.
 */
#include "SnmpPeer.support.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Core.SNMP.h"

namespace {

constexpr const char* kSnmpd = "/usr/sbin/snmpd";

}  // namespace

// Binds to port 0 on loopback and asks which port the kernel chose. Closing the socket releases
// the port again, so nothing reserves it and the caller should use it soon.
uint16_t FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("no free UDP port");
  close(fd);
  return ntohs(addr.sin_port);
}

TSnmpd::TSnmpd(const std::string& extraConfig, const TNetNs* ns) {
  if (!std::filesystem::exists(kSnmpd)) throw std::runtime_error("snmpd is missing: install the Debian package snmpd");
  // Lives until the constructor ends, so the port search, the child's start and the probe all
  // happen in ns. A port free in one namespace says nothing about another.
  std::optional<TEnterNetNs> enter;
  if (ns != nullptr) enter.emplace(*ns);
  FTarget = "127.0.0.1:" + std::to_string(FreeUdpPort());
  WriteFileText(FDir / "snmpd.conf",
                "agentAddress udp:" + FTarget + "\n"
                "view all included .1\n"
                "rocommunity public default -V all\n"
                "createUser noauth\n"
                "createUser md5 MD5 \"" + kAuthPass + "\"\n"
                "createUser md5des MD5 \"" + kAuthPass + "\" DES \"" + kPrivPass + "\"\n"
                "createUser shaaes SHA \"" + kAuthPass + "\" AES \"" + kPrivPass + "\"\n"
                "createUser sha192 SHA \"" + kAuthPass + "\" AES192 \"" + kPrivPass + "\"\n"
                "createUser sha256 SHA \"" + kAuthPass + "\" AES256 \"" + kPrivPass + "\"\n"
                "rouser noauth noauth -V all\n"
                "rouser md5 auth -V all\n"
                "rouser md5des priv -V all\n"
                "rouser shaaes priv -V all\n"
                "rouser sha192 priv -V all\n"
                "rouser sha256 priv -V all\n" +
                    extraConfig + "\n");
  const std::string dir = FDir.Path().string();
  // -f keeps snmpd in the foreground, so FProcess holds the daemon itself and not a parent that
  // exits. -C with -c makes it read this configuration alone, without the system's.
  FProcess.emplace(std::vector<std::string>{kSnmpd, "-f", "-Lf", dir + "/log", "-C", "-c", dir + "/snmpd.conf", "-I",
                                            "-smux", "-p", dir + "/pid"},
                   std::map<std::string, std::string>{{"MIBS", ""}, {"SNMP_PERSISTENT_DIR", dir}});
  // The agent writes its version line once it listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Log().find("NET-SNMP version") == std::string::npos) {
    // The 20 ms wait is also the pause between looks at the log, and a child that exits early
    // fails the start at once. The deadline is shared with the probe below, so both steps together
    // get 10 s.
    if (FProcess->Wait(std::chrono::milliseconds(20)) || std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("snmpd did not start: " + Log());
  }
  // Its first answer can take longer than a client's time-out while it loads its tables.
  TCommInfo probe;
  InitCommInfo(probe);
  probe.Target = FTarget;
  probe.Version = 2;
  std::vector<std::string> values;
  while (!SnmpGetSystemInfo(probe, values))
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("snmpd does not answer: " + Log());
}

// Members are destroyed in reverse order: the process goes before the folder that holds its log,
// configuration and state.
TSnmpd::~TSnmpd() = default;

std::string TSnmpd::Log() const {
  std::error_code ec;
  // Start-up polls this before snmpd has created its log, so a missing file counts as empty text.
  if (!std::filesystem::exists(FDir / "log", ec)) return {};
  return ReadFileText(FDir / "log");
}

TRouterNs::TRouterNs(int before, int after, const std::string& extraConfig) {
  for (const TNetNs* ns : {&FNs, &FFar})
    RunInNetNs(*ns, [] {
      // "all" covers the interfaces that exist now and "default" those created later, so this has
      // to come before the links are added.
      for (const char* key : {"all", "default"})
        std::ofstream(std::string("/proc/sys/net/ipv6/conf/") + key + "/disable_ipv6") << "1";
    });
  std::string batch = "link set lo up\n";
  std::string farBatch;
  // Interfaces get their indexes in the order they are created: before = 2 and after = 1 give d0,
  // d1, wan0, e0. Each peer must be up too, or the near end has no carrier.
  const auto add = [&](const std::string& name) {
    batch += "link add " + name + " type veth peer name " + name + "p netns " + FFar.Name() + "\n";
    farBatch += "link set " + name + "p up\n";
  };
  for (int i = 0; i < before; ++i) add("d" + std::to_string(i));
  add(kWan);
  for (int i = 0; i < after; ++i) add("e" + std::to_string(i));
  for (int i = 0; i < before; ++i) batch += "link set d" + std::to_string(i) + " up\n";
  for (int i = 0; i < after; ++i) batch += "link set e" + std::to_string(i) + " up\n";
  batch += std::string("addr add 198.18.5.1/24 dev ") + kWan + "\nlink set " + kWan + " up\n";
  // A fixed neighbour entry spares the kernel an ARP query. Nobody would answer one, so the
  // datagrams would be dropped and the queries would add to the WAN counters.
  batch += std::string("neigh add 198.18.5.3 lladdr 02:00:00:00:00:99 dev ") + kWan + "\n";
  WriteFileText(FTemp / "batch", batch);
  WriteFileText(FTemp / "far", farBatch);
  // This batch creates the peers that the far batch brings up, so it must run first.
  RunIp({"-n", FNs.Name(), "-batch", (FTemp / "batch").string()});
  RunIp({"-n", FFar.Name(), "-batch", (FTemp / "far").string()});
  FSnmpd.emplace(extraConfig, &FNs);
}

// Adds 100 frames of 1042 bytes, 104200 bytes in all, to the WAN interface's output.
void TRouterNs::SendThroughWan() const { Run([] { SendUdp("198.18.5.3", 9, kPayload, kDatagrams); }); }
