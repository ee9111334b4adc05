#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "TestProcess.h"
#include "TestSupport.h"

// Three real SMTP servers on 127.0.0.1 (python3-aiosmtpd): plain with AUTH, STARTTLS required and
// implicit TLS, all requiring the login User / Password, with a certificate for localhost and
// 127.0.0.1 from a CA made for the peer. Ready when the constructor returns; stopped on destruction.
// Throws std::runtime_error naming the package when a tool is missing or the servers do not start.
class TSmtpPeer final {
public:
  static constexpr char kUser[] = "alice";
  static constexpr char kPassword[] = "s3cret";

  TSmtpPeer();
  ~TSmtpPeer();
  TSmtpPeer(const TSmtpPeer&) = delete;
  TSmtpPeer& operator=(const TSmtpPeer&) = delete;

  [[nodiscard]] int PlainPort() const { return FPorts[0]; }
  [[nodiscard]] int StartTlsPort() const { return FPorts[1]; }
  [[nodiscard]] int TlsPort() const { return FPorts[2]; }
  // The certificate the servers present, to trust as the CA file.
  [[nodiscard]] std::filesystem::path CAFile() const { return FDir.Path() / "cert.pem"; }

  // Mail number n (from 1) once the servers accepted it, within the time-out: its raw text and the
  // peer's own reading of it as JSON (envelope, headers, parts with base64 payloads).
  struct TReceived {
    std::string Raw;
    std::string Json;
  };
  [[nodiscard]] std::optional<TReceived> WaitForMail(int n, std::chrono::milliseconds timeout) const;
  // Mails accepted so far.
  [[nodiscard]] int MailCount() const;

private:
  TTempDir FDir;
  std::optional<TChildProcess> FServer;
  int FPorts[3] = {};
};
