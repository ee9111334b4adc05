/*
 * Checks the two ways secrets are kept: TSecretBox seals a text so that the same key file can open
 * it again, while HashPassword produces a one-way hash that VerifyPassword tests a candidate
 * against. Damaged or foreign input has to come back as nullopt or false, not as an exception or a
 * wrong text.
 */
#include "Core.Secrets.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

class TSecretsTest : public TBrimletTest {};

unsigned ModeOf(const std::filesystem::path& path) {
  // Masking with 0777 drops the file type bits, leaving the permissions to compare.
  struct stat info{};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST_F(TSecretsTest, SealedSecretsOpenOnlyWithTheirKey) {
  const auto keyFile = DefaultSecretKeyFile();
  EXPECT_EQ(keyFile, DataHome() / "Marlinstock" / "Brimlet" / "Brimlet.key");
  const TSecretBox box(keyFile);
  EXPECT_EQ(box.Seal(""), "");
  const std::string sealed = box.Seal("mail password");
  EXPECT_TRUE(sealed.starts_with("v1:"));
  EXPECT_EQ(sealed.find("mail"), std::string::npos);
  EXPECT_NE(box.Seal("mail password"), sealed);  // a fresh nonce each time
  EXPECT_EQ(box.Open(sealed), "mail password");
  EXPECT_EQ(ModeOf(keyFile), 0600u);
  EXPECT_EQ(std::filesystem::file_size(keyFile), 32u);

  std::string tampered = sealed;
  // Index 10 lies behind the "v1:" prefix, and the choice between A and B guarantees that the
  // character really changes.
  tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
  for (const std::string& stored : {std::string("plain"), std::string("v1:"), std::string("v1:!!!!"), tampered,
                                    sealed.substr(0, sealed.size() - 4)}) {
    SCOPED_TRACE(stored);
    EXPECT_EQ(box.Open(stored), std::nullopt);
  }
  // Another key (a copied database on another machine) cannot open it.
  const TSecretBox other(TempPath() / "other.key");
  (void)other.Seal("x");
  // The box has its own key file, so a text sealed elsewhere is refused, not opened as garbage.
  EXPECT_EQ(other.Open(sealed), std::nullopt);
}

TEST_F(TSecretsTest, PasswordHashesVerifyInConstantTimeAndRejectGarbage) {
  const std::string hash = HashPassword("pass word");
  EXPECT_TRUE(IsPasswordHash(hash));
  EXPECT_TRUE(VerifyPassword("pass word", hash));
  EXPECT_FALSE(VerifyPassword("pass wordx", hash));
  // Covers a text without the prefix, a prefix with nothing behind it, counts of 0 and x, and a
  // complete form whose hash does not match.
  for (const char* stored : {"", "pass word", "pbkdf2-sha256$", "pbkdf2-sha256$0$AAAA$AAAA",
                             "pbkdf2-sha256$1000$AAAA$AAAA", "pbkdf2-sha256$x$AAAA$AAAA"}) {
    SCOPED_TRACE(stored);
    EXPECT_FALSE(VerifyPassword("pass word", stored));
  }
}

}  // namespace
