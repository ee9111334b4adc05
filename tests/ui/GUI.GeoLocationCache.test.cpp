/*
 * Checks that an image list draws an icon when its key is first asked for and then answers from
 * memory, and that the flag cache does the same per country. A counting subclass shows when
 * drawing really happens. The flag tests look addresses up in a country database found by folder,
 * once with the file present and once without.
 */
#include "GUI.GeoLocationCache.h"

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include <QColor>

#include "TestSupport.h"

namespace {

// Draws a plain image for keys starting with "ok", none for others, and fails for "throw".
class TCountingList final : public TDynamicImageList {
public:
  // Counts misses and failures too, so an answer from memory is one that leaves it unchanged.
  int Loads = 0;

protected:
  // Returning false makes GetImageIndex answer -1, while an exception passes through to its
  // caller.
  bool LoadImage(const std::string& key, QImage& image) override {
    ++Loads;
    if (key == "throw") throw std::runtime_error("no icon");
    if (!key.starts_with("ok")) return false;
    image = QImage(ImageSize(), QImage::Format_ARGB32);
    image.fill(Qt::red);
    return true;
  }
};

TEST(TDynamicImageListTest, DrawsEachKeyOnceAndRemembersMisses) {
  TCountingList list;
  const int first = list.GetImageIndex("ok-DE");
  EXPECT_EQ(first, 0);
  EXPECT_EQ(list.GetImageIndex("ok-DE"), first);
  EXPECT_EQ(list.GetImageIndex("ok-de"), 1);  // keys are case-sensitive
  EXPECT_EQ(list.GetImageIndex("none"), -1);
  EXPECT_EQ(list.GetImageIndex("none"), -1);
  // One load each for "ok-DE", "ok-de" and "none"; the repeats added nothing.
  EXPECT_EQ(list.Loads, 3);
  EXPECT_FALSE(list.Image(first).isNull());
  EXPECT_TRUE(list.Image(-1).isNull());
  // A failure records nothing, so the key is tried again.
  EXPECT_THROW((void)list.GetImageIndex("throw"), std::runtime_error);
  EXPECT_THROW((void)list.GetImageIndex("throw"), std::runtime_error);
  // Both throwing calls reached LoadImage: 3 + 2 = 5.
  EXPECT_EQ(list.Loads, 5);
}

TEST(TGeoLocationCacheTest, PublicAddressesGetTheirCountrysFlagDrawnOncePerCountry) {
  const std::filesystem::path file = BRIMLET_GEOLITE2_COUNTRY;
  ASSERT_TRUE(std::filesystem::exists(file)) << file << " is missing; fetch it with: scripts/test-data.sh build/test-data";
  TGeoLocationCache cache(nullptr, {file.parent_path()});
  const int us = cache.GetImageIndex("8.8.8.8");
  ASSERT_GE(us, 0);
  EXPECT_EQ(cache.GetImageIndex("8.8.4.4"), us);
  const int de = cache.GetImageIndex("2a00:1450:4001::1");
  EXPECT_GE(de, 0);
  EXPECT_NE(de, us);
  // Three lookups gave two countries, hence two flags.
  EXPECT_EQ(cache.Count(), 2);
  for (const char* address : {"192.168.1.1", "127.0.0.1", "::1", "10.1.2.3"}) EXPECT_EQ(cache.GetImageIndex(address), -1);
  // Germany's flag: black over red over gold.
  const QImage flag = cache.Image(de).toImage();
  ASSERT_EQ(flag.size(), cache.ImageSize());
  // Samples the middle column one pixel inside the top and bottom edges, and halfway down, to hit
  // each stripe.
  EXPECT_LT(QColor(flag.pixel(flag.width() / 2, 1)).lightness(), 40);
  EXPECT_GT(QColor(flag.pixel(flag.width() / 2, flag.height() / 2)).red(), 180);
  EXPECT_GT(QColor(flag.pixel(flag.width() / 2, flag.height() - 2)).green(), 150);
}

TEST(TGeoLocationCacheTest, WithoutADatabaseNoAddressHasAFlag) {
  TTempDir empty;
  TGeoLocationCache cache(nullptr, {empty.Path()});
  EXPECT_EQ(cache.GetImageIndex("8.8.8.8"), -1);
  EXPECT_EQ(cache.Count(), 0);
}

}  // namespace
