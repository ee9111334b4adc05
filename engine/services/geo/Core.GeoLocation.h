#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TIPAddr;
class TMappedFile;
class TMMDBReader;

// Country codes of addresses from a MaxMind country database: the first "*.mmdb" file, by sorted
// name, of the first folder that has one. The file is mapped once at construction; a file an updater
// renames into place later is taken by the next locator. Lookups are const and thread-safe.
class TGeoLocator final {
public:
  explicit TGeoLocator(const std::vector<std::filesystem::path>& folders);
  ~TGeoLocator();
  TGeoLocator(const TGeoLocator&) = delete;
  TGeoLocator& operator=(const TGeoLocator&) = delete;

  // The program's folder, the data folder, then /usr/share/GeoIP and /var/lib/GeoIP.
  [[nodiscard]] static std::vector<std::filesystem::path> DefaultFolders();

  // Empty when no usable database was found.
  [[nodiscard]] const std::filesystem::path& FileName() const { return FFileName; }
  // The record's country.iso_code in lower case when it is two ASCII letters; nullopt for private
  // addresses, unknown ones, malformed records and without a database. Never throws.
  [[nodiscard]] std::optional<std::string> CountryOf(std::string_view address) const;
  // The same for an address in binary, without text to format or parse.
  [[nodiscard]] std::optional<std::string> CountryOf(const TIPAddr& address) const;

private:
  std::filesystem::path FFileName;
  std::unique_ptr<TMappedFile> FFile;
  std::unique_ptr<TMMDBReader> FReader;  // declared after FFile: freed before the mapping it reads
};
