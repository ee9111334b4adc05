#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Core.GeoLocation.h"
#include "Core.ImageList.h"

// Country flags of addresses for the connections window: the address's country from the MaxMind
// database, its flag drawn from the resource "flag_<code>" once per country. Without a database
// every address has the default index. Main thread only.
class TGeoLocationCache final : public TDynamicImageList {
public:
  explicit TGeoLocationCache(const QWidget* owner = nullptr,
                             const std::vector<std::filesystem::path>& folders = TGeoLocator::DefaultFolders());

  // The flag's index for an address (text), or the default index. Each call looks the address up;
  // callers cache per address.
  [[nodiscard]] int GetImageIndex(const std::string& address) override;
  [[nodiscard]] int GetImageIndex(const TIPAddr& address);
  [[nodiscard]] const TGeoLocator& Locator() const { return FLocator; }

protected:
  [[nodiscard]] bool LoadImage(const std::string& code, QImage& image) override;

private:
  [[nodiscard]] int FlagIndex(const std::optional<std::string>& code);

  TGeoLocator FLocator;
};
