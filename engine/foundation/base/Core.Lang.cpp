/*
 * Holds translation catalogues by language and looks texts up in the current one. Parse turns
 * catalogue text into one map per section; loading stores these maps and a reverse map from
 * translations to keys, and binding points FCurrent at one of them. Translate goes from text to
 * key through the reverse map, then from key to translation through FCurrent, and the list and
 * pattern variants build on it. Readers take FLock shared, loaders and Select take it exclusively,
 * and the Locked methods expect it held. The lock is not recursive, so code holding it must not
 * call a method that locks.
 */
#include "Core.Lang.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

extern const unsigned char kLanguagesResource[];
extern const std::size_t kLanguagesResourceSize;

namespace {

constexpr std::string_view kEnglish = "English";
constexpr std::string_view kEllipsis = "...";
// Gives FCurrent something to point at when no catalogue can be bound, so lookups need no null
// check.
const TLanguage::TCatalogue kEmptyCatalogue;

// Blanks and control characters, as the catalogue format trims them.
std::string_view Trim(std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative, count as blanks
  // and be cut from UTF-8 text.
  const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view BuiltInText() {
  // The length is passed along, so the embedded bytes need no terminator.
  return {reinterpret_cast<const char*>(kLanguagesResource), kLanguagesResourceSize};
}

[[noreturn]] void Duplicate() { throw ELanguageError("Duplicates not allowed in dictionary"); }

double ScaleOf(const TLanguage::TCatalogue& catalogue) {
  const auto it = catalogue.find("WindowScale");
  if (it == catalogue.end()) return 1.0;
  int percent = 0;
  const std::string& text = it->second;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), percent);
  // The whole entry must be a number in range: "125" gives 1.25, while "125%" leaves characters
  // unread and gives 1.0.
  if (ec != std::errc() || end != text.data() + text.size() || percent < 100 || percent > 200) return 1.0;
  return percent / 100.0;
}

// Splits at every delimiter; an item in double quotes loses them ("" inside stands for one quote).
std::vector<std::string> SplitDelimited(std::string_view text, char delimiter) {
  std::vector<std::string> items;
  // An empty text has no items, not one empty item.
  if (text.empty()) return items;
  size_t pos = 0;
  while (true) {
    std::string item;
    // A quote is special only as the first character of an item. Inside quotes the delimiter is
    // plain text, so "a|b"|c splits into a|b and c; without a closing quote the item runs to the
    // end of the text.
    if (pos < text.size() && text[pos] == '"') {
      ++pos;
      while (pos < text.size()) {
        if (text[pos] == '"') {
          if (pos + 1 < text.size() && text[pos + 1] == '"') {
            item += '"';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        item += text[pos++];
      }
      // Text between the closing quote and the delimiter belongs to the item.
      const size_t end = std::min(text.find(delimiter, pos), text.size());
      item.append(text.substr(pos, end - pos));
      pos = end;
    } else {
      const size_t end = std::min(text.find(delimiter, pos), text.size());
      item.assign(text.substr(pos, end - pos));
      pos = end;
    }
    items.push_back(std::move(item));
    if (pos >= text.size()) break;
    ++pos;  // the delimiter
    // A delimiter at the very end still opens an item: a| gives a and an empty item, so joining
    // restores the delimiter.
    if (pos == text.size()) {
      items.emplace_back();
      break;
    }
  }
  return items;
}

// Reverses what SplitDelimited does to quotes: an item holding a quote or the delimiter is wrapped
// and its inner quotes are doubled, so it splits back into the same item.
std::string QuoteIfNeeded(const std::string& item, char delimiter) {
  if (item.find('"') == std::string::npos && item.find(delimiter) == std::string::npos) return item;
  std::string quoted = "\"";
  for (const char c : item) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

std::map<std::string, TLanguage::TCatalogue> TLanguage::Parse(std::string_view text) {
  // With the mark left in place the first line would not start with '[' and its section would be
  // missed.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::map<std::string, TCatalogue> catalogues;
  // Points into a map node; std::map keeps nodes in place as further sections are added.
  TCatalogue* section = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);

    if (line.starts_with('[')) {
      // Drops the brackets, so [German] gives German; a line of just "[" gives an empty name.
      const std::string name(line.substr(1, line.size() >= 2 ? line.size() - 2 : 0));
      const auto [it, added] = catalogues.try_emplace(name);
      if (!added) Duplicate();
      section = &it->second;
      continue;
    }
    if (line.starts_with(';')) continue;
    // Entries before the first section have no language to belong to.
    if (!section) continue;
    // Only the first '=' separates: a=b=c has key a and value b=c. A line without one becomes the
    // value of the empty key, so a section can hold at most one such line, blank lines included.
    const size_t equals = line.find('=');
    const std::string_view key = equals == std::string_view::npos ? std::string_view() : Trim(line.substr(0, equals));
    const std::string_view value = Trim(equals == std::string_view::npos ? line : line.substr(equals + 1));
    if (!section->try_emplace(std::string(key), value).second) Duplicate();
  }
  return catalogues;
}

TLanguage::TLanguage() : TLanguage(std::string(BuiltInText())) {}

TLanguage::TLanguage(std::string builtIn) : FBuiltIn(std::move(builtIn)) {
  std::unique_lock lock(FLock);
  LoadBuiltInLocked();
  BindCurrentLocked(std::string(kEnglish));
}

// Replacing FCatalogues destroys the map FCurrent points to, so the caller must bind again before
// releasing the lock. Where languages share a translation, the catalogue later in name order
// decides its key in the reverse map.
void TLanguage::LoadBuiltInLocked() {
  FCatalogues = Parse(FBuiltIn);
  FReverseMap.clear();
  for (const auto& [name, catalogue] : FCatalogues)
    for (const auto& [key, value] : catalogue) FReverseMap.insert_or_assign(value, key);
  FExternalLoaded = false;
}

void TLanguage::BindCurrentLocked(const std::string& name) {
  auto it = FCatalogues.find(name);
  if (it == FCatalogues.end()) it = FCatalogues.find(std::string(kEnglish));
  if (it == FCatalogues.end()) {
    // Only possible with a broken resource: translate nothing rather than fail.
    FCurrentName = kEnglish;
    FCurrent = &kEmptyCatalogue;
    return;
  }
  FCurrentName = it->first;
  FCurrent = &it->second;
}

// With an entry Yes=Ja loaded, "Ja..." loses its dots, maps back to Yes, is looked up in the
// current catalogue and gets the dots again.
std::string TLanguage::Translate(std::string_view text) const {
  const bool hasEllipsis = text.ends_with(kEllipsis);
  if (hasEllipsis) text.remove_suffix(kEllipsis.size());
  std::string key(text);
  std::shared_lock lock(FLock);
  if (const auto it = FReverseMap.find(key); it != FReverseMap.end()) key = it->second;
  const auto found = FCurrent->find(key);
  // Without an entry the result is the key, so a text found in the reverse map comes back as its
  // English key. The copy is made under the lock because a later load may destroy the map.
  std::string result = found != FCurrent->end() ? found->second : key;
  if (hasEllipsis) result.append(kEllipsis);
  return result;
}

std::string TLanguage::TranslateDelimited(std::string_view text, char delimiter) const {
  std::string result;
  // An empty result cannot serve as this test, since the first item may itself be empty.
  bool first = true;
  for (const std::string& item : SplitDelimited(text, delimiter)) {
    if (!first) result += delimiter;
    first = false;
    // Quoting comes after translation because the translation may contain the delimiter where the
    // original did not.
    result += QuoteIfNeeded(Translate(item), delimiter);
  }
  return result;
}

std::string TLanguage::TranslateFormat(std::string_view pattern, TFormatArgs args) const {
  const std::string translated = Translate(pattern);
  try {
    return Format(translated, args);
  } catch (const EFormatError&) {
    // A catalogue is outside input: its placeholders may not match what the program passes.
    return Format(pattern, args);
  }
}

void TLanguage::Select(const std::string& name) {
  std::unique_lock lock(FLock);
  if (name == FCurrentName) return;
  if (const auto it = FCatalogues.find(name); it != FCatalogues.end()) {
    FCurrentName = it->first;
    FCurrent = &it->second;
  }
}

void TLanguage::LoadFromFile(const std::filesystem::path& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw ELanguageError("Cannot open language file '" + fileName.string() + "': " + std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw ELanguageError("Cannot read language file '" + fileName.string() + "'");

  // The file is read before locking, so slow input does not hold up readers, and a file that
  // cannot be opened or read changes nothing.
  std::unique_lock lock(FLock);
  const auto restoreBuiltIn = [this] {
    // The name outlives the reload and is bound again; a name known only from an external file is
    // not found and falls back to English.
    const std::string current = FCurrentName;
    LoadBuiltInLocked();
    BindCurrentLocked(current);
  };
  std::map<std::string, TCatalogue> parsed;
  try {
    parsed = Parse(content.str());
  } catch (const ELanguageError&) {
    restoreBuiltIn();
    throw;
  }
  // An empty file gives no section and ends here too.
  if (parsed.size() != 1) {
    restoreBuiltIn();
    throw ELanguageError("Language file must contain one section");
  }
  // The reverse map keeps the texts of every catalogue loaded so far, so captions already shown
  // still translate back, also after one external catalogue replaced another.
  for (const auto& [key, value] : parsed.begin()->second) FReverseMap.insert_or_assign(value, key);
  // The reverse map must be filled before this move empties parsed. The assignment also destroys
  // the catalogue FCurrent pointed to, so name and pointer are set again before the lock is
  // released.
  FCatalogues = std::move(parsed);
  FCurrentName = FCatalogues.begin()->first;
  FCurrent = &FCatalogues.begin()->second;
  FExternalLoaded = true;
}

void TLanguage::FillLanguageList(std::vector<std::string>& list) const {
  list.clear();
  std::shared_lock lock(FLock);
  for (const auto& [name, catalogue] : FCatalogues) list.push_back(name);
  std::sort(list.begin(), list.end());
}

std::string TLanguage::CurrentName() const {
  std::shared_lock lock(FLock);
  return FCurrentName;
}

// Compares the name alone, so an external catalogue whose section is called English counts as
// well.
bool TLanguage::IsEnglish() const { return CurrentName() == kEnglish; }

bool TLanguage::ExternalLoaded() const {
  std::shared_lock lock(FLock);
  return FExternalLoaded;
}

double TLanguage::GetWindowScale() const {
  std::shared_lock lock(FLock);
  return ScaleOf(*FCurrent);
}

double TLanguage::GetMaxWindowScale() const {
  std::shared_lock lock(FLock);
  double scale = 1.0;
  // Covers the loaded catalogues only; after an external load that is a single one.
  for (const auto& [name, catalogue] : FCatalogues) scale = std::max(scale, ScaleOf(catalogue));
  return scale;
}

TLanguage& Language() {
  // Initialization of a local static is thread-safe; if the constructor throws, the next call
  // tries again.
  static TLanguage language;
  return language;
}
