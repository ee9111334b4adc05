/*
 * Builds small country databases in temporary folders and checks which file TGeoLocator picks and
 * which country codes it returns. CountryDatabase makes the bytes, WriteBytes stores them, and a
 * locator built over a list of folders answers for addresses given as text or in binary. The last
 * test reads a real country database, which has to be present on disk.
 */
#include "Core.GeoLocation.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "MMDBWriter.support.h"
#include "NetUtil.h"
#include "TestSupport.h"

namespace {

// An IPv4 database whose 1.0.0.0/8 answers code and 2.0.0.0/8 answers a record without a country.
TBytes CountryDatabase(const std::string& code) {
  // Add returns the position of a record in the data section, and the networks refer to records by
  // that position, so the records must be added before the networks are listed.
  TMMDBFixture fixture;
  const std::uint32_t country = fixture.Add(MMDBValue({{"country", {{"iso_code", code}}}}));
  const std::uint32_t none = fixture.Add(MMDBValue({{"continent", {{"code", "EU"}}}}));
  fixture.Networks = {{{1, 0, 0, 0}, 8, country}, {{2, 0, 0, 0}, 8, none}};
  fixture.Metadata = {{"database_type", "Test-Country"}};
  return fixture.Build();
}

void WriteBytes(const std::filesystem::path& path, const TBytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary and closes at the end of this statement, so the bytes are on file
  // before a locator opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

TIPAddr Addr(const char* text) {
  TIPAddr addr;
  EXPECT_TRUE(StrToIPAddr(text, addr)) << text;
  return addr;
}

class TGeoLocatorTest : public TBrimletTest {};

TEST_F(TGeoLocatorTest, TakesTheFirstDatabaseBySortedNameOfTheFirstFolderThatHasOne) {
  const auto empty = TempPath() / "program";
  const auto data = TempPath() / "data";
  std::filesystem::create_directories(empty);
  // The name that sorts second is written first, so creation order cannot give the expected answer
  // by chance. "0.mmdb" sorts before both but lies in a later folder and must not win.
  WriteBytes(data / "b.mmdb", CountryDatabase("FR"));
  WriteBytes(data / "a.mmdb", CountryDatabase("DE"));
  WriteBytes(TempPath() / "later" / "0.mmdb", CountryDatabase("IT"));
  const TGeoLocator locator({empty, data, TempPath() / "later"});
  EXPECT_EQ(locator.FileName(), data / "a.mmdb");
  EXPECT_EQ(locator.CountryOf("1.2.3.4"), "de");  // upper-case codes come back lower-case
  EXPECT_EQ(locator.CountryOf("2.2.3.4"), std::nullopt);  // no country object
  EXPECT_EQ(locator.CountryOf("10.0.0.1"), std::nullopt);
  EXPECT_EQ(locator.CountryOf("not an address"), std::nullopt);
}

TEST_F(TGeoLocatorTest, OnlyTwoLettersMakeACountryCode) {
  int folder = 0;
  // The last text is three bytes, a two-byte letter and "A". Its literal is split because "\x9cA"
  // would be read as one longer escape.
  for (const char* code : {"D", "DEU", "../x", "D1", "\xc3\x9c" "A"}) {
    SCOPED_TRACE(code);
    const auto path = TempPath() / std::to_string(++folder);
    WriteBytes(path / "x.mmdb", CountryDatabase(code));
    const TGeoLocator locator({path});
    EXPECT_EQ(locator.CountryOf("1.1.1.1"), std::nullopt);
    EXPECT_EQ(locator.CountryOf(Addr("1.1.1.1")), std::nullopt);
  }
}

TEST_F(TGeoLocatorTest, ABrokenOrMissingDatabaseGivesNoCountries) {
  std::filesystem::create_directories(TempPath() / "broken");
  WriteFileText(TempPath() / "broken" / "x.mmdb", "not a database");
  // A file that cannot be read as a database leaves the name empty; constructing the locator does
  // not throw.
  EXPECT_TRUE(TGeoLocator({TempPath() / "broken"}).FileName().empty());
  EXPECT_EQ(TGeoLocator({TempPath() / "broken"}).CountryOf("1.1.1.1"), std::nullopt);
  EXPECT_EQ(TGeoLocator({TempPath() / "nowhere"}).CountryOf("1.1.1.1"), std::nullopt);
}

TEST_F(TGeoLocatorTest, AFileRenamedIntoPlaceIsTakenByTheNextLocator) {
  const auto folder = TempPath() / "geo";
  WriteBytes(folder / "country.mmdb", CountryDatabase("DE"));
  const TGeoLocator before({folder});
  // The new file is written under another name and then renamed. Overwriting the old one in place
  // would change the bytes under the mapping that the first locator still reads.
  WriteBytes(folder / "new.tmp", CountryDatabase("NL"));
  std::filesystem::rename(folder / "new.tmp", folder / "country.mmdb");
  EXPECT_EQ(before.CountryOf("1.1.1.1"), "de");  // still reads the file it mapped
  EXPECT_EQ(TGeoLocator({folder}).CountryOf("1.1.1.1"), "nl");
}

TEST(TGeoLocatorRealTest, KnownPublicAddressesGiveTheirCountries) {
  const std::filesystem::path file = BRIMLET_GEOLITE2_COUNTRY;
  ASSERT_TRUE(std::filesystem::exists(file)) << file << " is missing; fetch it with: scripts/test-data.sh build/test-data";
  // The locator takes folders and not files, so the database must be the first by name in its
  // folder.
  const TGeoLocator locator({file.parent_path()});
  EXPECT_EQ(locator.CountryOf("8.8.8.8"), "us");
  EXPECT_EQ(locator.CountryOf("2a00:1450:4001::1"), "de");
  EXPECT_EQ(locator.CountryOf("192.168.1.1"), std::nullopt);
  EXPECT_EQ(locator.CountryOf("127.0.0.1"), std::nullopt);
  // Addresses in binary, as connection tables hold them, answer the same.
  for (const char* address : {"8.8.8.8", "2a00:1450:4001::1", "2001:200::", "194.25.0.60", "192.168.1.1", "::1"})
    EXPECT_EQ(locator.CountryOf(Addr(address)), locator.CountryOf(address)) << address;
}

}  // namespace
