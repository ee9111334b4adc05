#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// A secret that cannot be sealed (no key file can be made or read).
class ESecretError final : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Salted PBKDF2-HMAC-SHA256 hash of a password as one text
// ("pbkdf2-sha256$<iterations>$<salt>$<hash>", base64 parts).
[[nodiscard]] std::string HashPassword(std::string_view password);
[[nodiscard]] bool IsPasswordHash(std::string_view stored);
// Compares in constant time; false for anything that is not a hash.
[[nodiscard]] bool VerifyPassword(std::string_view password, std::string_view stored);

// Seals secrets the program must send again (mail and SNMP passwords) with AES-256-GCM under a
// random 32-byte key kept in a 0600 key file. Sealed texts are "v1:" and base64 of nonce, cipher
// text and tag. Any thread may use it.
class TSecretBox final {
public:
  explicit TSecretBox(std::filesystem::path keyFile);

  // The sealed text; an empty secret stays empty. Creates the key file (and its folder, 0700) when
  // missing. Throws ESecretError when no key can be had.
  [[nodiscard]] std::string Seal(std::string_view secret) const;
  // The secret, or nothing when stored is not a text this key sealed.
  [[nodiscard]] std::optional<std::string> Open(std::string_view stored) const;

private:
  [[nodiscard]] std::optional<std::string> ReadKey() const;
  [[nodiscard]] std::string ReadOrCreateKey() const;

  std::filesystem::path FKeyFile;
};

// The key file in the program's data folder.
[[nodiscard]] std::filesystem::path DefaultSecretKeyFile();
