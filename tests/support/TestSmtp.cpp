/*
 * Runs a Python SMTP script as a child process and exchanges everything but the mail traffic with
 * it through files in a temporary folder. The constructor makes a certificate, starts the script
 * and waits for a file with three port numbers. Mails then appear as numbered files that the other
 * methods look for.
 */
#include "TestSmtp.h"

#include <sstream>
#include <stdexcept>
#include <thread>

TSmtpPeer::TSmtpPeer() {
  const std::filesystem::path python = "/usr/bin/python3";
  const std::filesystem::path script = std::filesystem::path(BRIMLET_TEST_DATA_DIR) / "smtp_peer.py";
  TChildProcess openssl({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                         (FDir / "key.pem").string(), "-out", (FDir / "cert.pem").string(), "-days", "3", "-subj",
                         "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
  if (openssl.Wait(std::chrono::seconds(30)) != 0)
    throw std::runtime_error("openssl could not make the test certificate: install the Debian package openssl");
  FServer.emplace(std::vector<std::string>{python.string(), script.string(), FDir.Path().string(),
                                           (FDir / "cert.pem").string(), (FDir / "key.pem").string()},
                  std::map<std::string, std::string>{}, FDir / "server.log");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(FDir / "ports")) {
    // The zero time-out only asks whether the script has ended, so a crash is reported at once
    // with its log.
    if (FServer->Wait(std::chrono::milliseconds(0)) || std::chrono::steady_clock::now() > deadline) {
      const std::string log = std::filesystem::exists(FDir / "server.log") ? ReadFileText(FDir / "server.log") : "";
      throw std::runtime_error("The SMTP peer did not start (install the Debian package python3-aiosmtpd): " + log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::istringstream ports(ReadFileText(FDir / "ports"));
  ports >> FPorts[0] >> FPorts[1] >> FPorts[2];
}

// Members are destroyed in reverse order, so the server is killed before the FDir it writes into
// is destroyed.
TSmtpPeer::~TSmtpPeer() = default;

// The .json file is the signal that mail n is complete; the .eml file is read only after it
// appears.
std::optional<TSmtpPeer::TReceived> TSmtpPeer::WaitForMail(int n, std::chrono::milliseconds timeout) const {
  const auto json = FDir / (std::to_string(n) + ".json");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(json)) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return TReceived{ReadFileText(FDir / (std::to_string(n) + ".eml")), ReadFileText(json)};
}

// Counts up to the first gap: with 1.json and 2.json present but no 3.json the result is 2.
int TSmtpPeer::MailCount() const {
  int n = 0;
  while (std::filesystem::exists(FDir / (std::to_string(n + 1) + ".json"))) ++n;
  return n;
}
