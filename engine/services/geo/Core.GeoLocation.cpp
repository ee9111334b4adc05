/*
 * Finds a country database on disk, maps it and answers lookups with two-letter codes. The
 * constructor goes through the folders in order and builds the reader over the mapped bytes;
 * without a reader both CountryOf methods return nothing. The reader works directly on the
 * mapping, so the mapping must outlive it.
 */
#include "Core.GeoLocation.h"

#include <algorithm>
#include <system_error>

#include <unistd.h>

#include "General.MMDBReader.h"
#include "General.MappedFile.h"
#include "NetUtil.h"
#include "OSUtil.h"

namespace {

std::optional<std::filesystem::path> FirstDatabase(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  // A missing or unreadable folder sets error and ends the loop, which counts as finding nothing
  // there.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const auto& path = it->path();
    if (path.extension() == ".mmdb" && it->is_regular_file(error)) found.push_back(path);
  }
  if (found.empty()) return std::nullopt;
  return *std::min_element(found.begin(), found.end());
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Only two letters may become part of a resource name.
std::optional<std::string> CountryCode(std::string_view text) {
  if (text.size() != 2 || !IsAsciiLetter(text[0]) || !IsAsciiLetter(text[1])) return std::nullopt;
  std::string code(text);
  // Setting bit 0x20 lowers an ASCII letter: 'D' is 0x44 and becomes 0x64, 'd'. The letter check
  // above makes this valid.
  for (char& c : code) c = static_cast<char>(c | 0x20);
  return code;
}

}  // namespace

TGeoLocator::TGeoLocator(const std::vector<std::filesystem::path>& folders) {
  for (const auto& folder : folders) {
    const auto path = FirstDatabase(folder);
    if (!path) continue;
    try {
      auto file = std::make_unique<TMappedFile>(*path);
      FReader = std::make_unique<TMMDBReader>(file->Bytes());
      // Moving the pointer leaves the mapped object where it is, so the reader's view of its bytes
      // stays valid. A throw before this line unmaps the file and leaves FFileName empty.
      FFile = std::move(file);
      FFileName = *path;
    } catch (const std::exception&) {
      // A broken or unreadable file means no flags, not a failure.
      FReader.reset();
    }
    // The first folder with a database decides, even when that file turned out to be broken; later
    // folders are not tried.
    return;
  }
}

TGeoLocator::~TGeoLocator() {
  FReader.reset();  // before the mapping it reads
  FFile.reset();
}

std::vector<std::filesystem::path> TGeoLocator::DefaultFolders() {
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) folders.push_back(program.parent_path());
  folders.emplace_back(OSUtilInstance().GetCommonDataPath("Marlinstock", "Brimlet"));
  folders.emplace_back("/usr/share/GeoIP");
  folders.emplace_back("/var/lib/GeoIP");
  return folders;
}

std::optional<std::string> TGeoLocator::CountryOf(std::string_view address) const {
  if (!FReader) return std::nullopt;
  try {
    const auto code = FReader->Lookup(address, {"country", "iso_code"});
    if (!code || !code->is_string()) return std::nullopt;
    return CountryCode(code->get<std::string>());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> TGeoLocator::CountryOf(const TIPAddr& address) const {
  if (!FReader) return std::nullopt;
  try {
    const auto* const bytes = reinterpret_cast<const uint8_t*>(&address.Address);
    // The tree is walked from the top bit of the first byte, so the address must be in network
    // byte order. A family other than IPv6 is read as four bytes.
    const auto code = FReader->LookupText({bytes, address.Family == kIPv6Family ? 16u : 4u}, {"country", "iso_code"});
    return code ? CountryCode(*code) : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
