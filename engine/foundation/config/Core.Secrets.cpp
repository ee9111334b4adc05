/*
 * Protects two sorts of stored secrets. Passwords that are only checked become salted one-way
 * hashes, which carry their own iteration count and salt so that VerifyPassword can repeat the
 * derivation. Secrets that must be read back go through TSecretBox: Seal encrypts them under the
 * key file, making that file on first use, and Open reverses it with the same file. Losing or
 * replacing the key file therefore makes every text sealed before unreadable.
 */
#include "Core.Secrets.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OSUtil.h"

namespace {

constexpr std::string_view kHashPrefix = "pbkdf2-sha256$";
// Written into each new hash, so a change here leaves existing hashes valid; they are checked with
// their own count.
constexpr int kIterations = 600000;  // OWASP's figure for PBKDF2-HMAC-SHA256
constexpr size_t kSaltSize = 16;
constexpr size_t kHashSize = 32;
constexpr std::string_view kSealPrefix = "v1:";
constexpr size_t kKeySize = 32;
// The default nonce length of GCM in OpenSSL, which is why neither Seal nor Open sets a length.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

std::string Base64Encode(const unsigned char* data, size_t size) {
  // Four characters for each started group of three bytes: 16 bytes give 24. EVP_EncodeBlock also
  // writes a closing zero, which falls on the string's own terminator.
  std::string out(4 * ((size + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here: 44 characters
  // ending in one '=' decode to 33 bytes, of which 32 are real.
  size_t padding = 0;
  if (text.ends_with("==")) padding = 2;
  else if (text.ends_with('=')) padding = 1;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

std::string Pbkdf2(std::string_view password, std::string_view salt, int iterations) {
  std::string hash(kHashSize, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        EVP_sha256(), static_cast<int>(hash.size()), reinterpret_cast<unsigned char*>(hash.data())) != 1)
    throw ESecretError("Cannot hash the password");
  return hash;
}

std::string RandomBytes(size_t size) {
  std::string bytes(size, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(size)) != 1)
    throw ESecretError("The system's random generator failed");
  return bytes;
}

std::string Base64(std::string_view bytes) {
  return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

struct TCipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using TCipher = std::unique_ptr<EVP_CIPHER_CTX, TCipherFree>;

// Reads errno when called, so it must follow the failing call before anything else changes errno.
std::string Errno(const std::filesystem::path& path) { return "'" + path.string() + "': " + std::strerror(errno); }

}  // namespace

// The salt is fresh on each call, so hashing one password twice gives two different texts. Compare
// through VerifyPassword, not by text.
std::string HashPassword(std::string_view password) {
  const std::string salt = RandomBytes(kSaltSize);
  return std::string(kHashPrefix) + std::to_string(kIterations) + '$' + Base64(salt) + '$' +
         Base64(Pbkdf2(password, salt, kIterations));
}

bool IsPasswordHash(std::string_view stored) { return stored.starts_with(kHashPrefix); }

bool VerifyPassword(std::string_view password, std::string_view stored) {
  if (!IsPasswordHash(stored)) return false;
  stored.remove_prefix(kHashPrefix.size());
  const size_t first = stored.find('$');
  // A missing first '$' makes this search start at npos and fail too, so the one test below covers
  // both separators.
  const size_t second = stored.find('$', first == std::string_view::npos ? first : first + 1);
  if (second == std::string_view::npos) return false;
  int iterations = 0;
  const std::string_view count = stored.substr(0, first);
  // The whole field must be digits. A number too large for int leaves iterations at 0 and is
  // refused as well, and the upper limit bounds the time a damaged count can cost.
  if (std::from_chars(count.data(), count.data() + count.size(), iterations).ptr != count.data() + count.size() ||
      iterations < 1 || iterations > 10'000'000)
    return false;
  const auto salt = Base64Decode(stored.substr(first + 1, second - first - 1));
  const auto expected = Base64Decode(stored.substr(second + 1));
  // The size must match exactly, because the comparison below reads kHashSize bytes from both
  // sides.
  if (!salt || !expected || expected->size() != kHashSize) return false;
  const std::string actual = Pbkdf2(password, *salt, iterations);
  return CRYPTO_memcmp(actual.data(), expected->data(), kHashSize) == 0;
}

TSecretBox::TSecretBox(std::filesystem::path keyFile) : FKeyFile(std::move(keyFile)) {}

std::optional<std::string> TSecretBox::ReadKey() const {
  const int fd = open(FKeyFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Room for one byte more than a key, so a longer file reads as 33 bytes and is refused rather
  // than cut short.
  std::string key(kKeySize + 1, '\0');
  const ssize_t n = read(fd, key.data(), key.size());
  close(fd);
  if (n != static_cast<ssize_t>(kKeySize)) return std::nullopt;
  key.resize(kKeySize);
  return key;
}

std::string TSecretBox::ReadOrCreateKey() const {
  if (auto key = ReadKey()) return *key;
  const std::filesystem::path folder = FKeyFile.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw ESecretError("Cannot create the folder '" + folder.string() + "': " + ec.message());
  chmod(folder.c_str(), 0700);

  // Written under a temporary name and linked into place, so that two instances starting together
  // agree on one key and nobody reads a half-written file.
  std::string temp = (folder / ".key-XXXXXX").string();
  // mkstemp fills in the X characters in place. The file sits in the key's own folder because a
  // hard link cannot cross file systems.
  const int fd = mkstemp(temp.data());
  if (fd < 0) throw ESecretError("Cannot create the key file " + Errno(temp));
  const std::string key = RandomBytes(kKeySize);
  // The bytes are flushed before the link gives them their final name, so that name never stands
  // for an unwritten key.
  const bool written = fchmod(fd, 0600) == 0 && write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                       fsync(fd) == 0;
  close(fd);
  // link fails with EEXIST when the name is taken, where rename would replace the other instance's
  // key.
  const bool linked = written && link(temp.c_str(), FKeyFile.c_str()) == 0;
  // Saved because close has already run and unlink may change errno; it is put back before Errno
  // reads it.
  const int linkError = errno;
  unlink(temp.c_str());
  if (!written || (!linked && linkError != EEXIST)) {
    errno = linkError;
    throw ESecretError("Cannot write the key file " + Errno(FKeyFile));
  }
  // Read back from the file instead of returning the local key, since another instance may have
  // won and its key is then the valid one.
  if (auto existing = ReadKey()) return *existing;
  throw ESecretError("Cannot read the key file " + Errno(FKeyFile));
}

std::string TSecretBox::Seal(std::string_view secret) const {
  // Decided before the key is asked for, so an empty secret creates no key file.
  if (secret.empty()) return {};
  const std::string key = ReadOrCreateKey();
  // New for each secret, because GCM loses its protection when a nonce is used twice under one
  // key.
  const std::string nonce = RandomBytes(kNonceSize);
  std::string out = nonce;
  // Nonce, cipher text of the secret's length, then tag: a 5-byte secret takes 33 bytes, or 44
  // characters after the prefix. The pointer below is taken after this resize, which may move the
  // buffer.
  out.resize(kNonceSize + secret.size() + kTagSize);
  auto* cipherText = reinterpret_cast<unsigned char*>(out.data() + kNonceSize);
  TCipher ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  int tail = 0;
  // The order matters: the tag exists only after EVP_EncryptFinal_ex has succeeded.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipherText, &n, reinterpret_cast<const unsigned char*>(secret.data()),
                        static_cast<int>(secret.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipherText + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipherText + secret.size()) != 1)
    throw ESecretError("Cannot seal a secret");
  return std::string(kSealPrefix) + Base64(out);
}

std::optional<std::string> TSecretBox::Open(std::string_view stored) const {
  if (!stored.starts_with(kSealPrefix)) return std::nullopt;
  const auto raw = Base64Decode(stored.substr(kSealPrefix.size()));
  // Anything shorter than 28 bytes cannot hold nonce and tag, and would make the subtraction below
  // wrap around.
  if (!raw || raw->size() < kNonceSize + kTagSize) return std::nullopt;
  // Reads only and never creates: a new key could not open a text sealed before it.
  const auto key = ReadKey();
  if (!key) return std::nullopt;
  const size_t size = raw->size() - kNonceSize - kTagSize;
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
  std::string secret(size, '\0');
  auto* plain = reinterpret_cast<unsigned char*>(secret.data());
  std::string tag(raw->substr(kNonceSize + size));
  TCipher ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  int tail = 0;
  // The tag is set before EVP_DecryptFinal_ex, which checks it. Until that call succeeds the
  // decrypted bytes are unproven, so a failure drops them all.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                         bytes) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain, &n, bytes + kNonceSize, static_cast<int>(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain + n, &tail) != 1)
    return std::nullopt;
  return secret;
}

std::filesystem::path DefaultSecretKeyFile() {
  return std::filesystem::path(OSUtilInstance().GetCommonDataPath("Marlinstock", "Brimlet")) / "Brimlet.key";
}
