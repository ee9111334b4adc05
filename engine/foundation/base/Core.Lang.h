#pragma once

#include <filesystem>
#include <map>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Core.Format.h"

// A catalogue that cannot be read or parsed; the message is meant for the user.
class ELanguageError final : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Translation catalogues: one per language, each mapping the program's English texts to the
// language's. The built-in catalogues come from the embedded "LANGUAGES" resource; one external
// catalogue can replace them. Every operation may be called from any thread; Translate only reads.
class TLanguage final {
public:
  using TCatalogue = std::unordered_map<std::string, std::string>;

  // Loads the built-in catalogues and selects "English".
  TLanguage();
  // The same over other built-in catalogue text.
  explicit TLanguage(std::string builtIn);
  TLanguage(const TLanguage&) = delete;
  TLanguage& operator=(const TLanguage&) = delete;

  // The text in the current language, or the text itself when no catalogue has it. A trailing "..."
  // is kept aside for the lookup; a text already in any built-in language is translated again.
  [[nodiscard]] std::string Translate(std::string_view text) const;
  // Translates every item of a list such as "Plain text|*.txt|CSV|*.csv" and joins it again.
  [[nodiscard]] std::string TranslateDelimited(std::string_view text, char delimiter) const;
  // Translates a format pattern and formats it; when the translation does not fit the arguments the
  // English pattern is used. Throws EFormatError only when the English pattern itself does not fit.
  [[nodiscard]] std::string TranslateFormat(std::string_view pattern, TFormatArgs args) const;

  // Makes the named catalogue current; an unknown name changes nothing.
  void Select(const std::string& name);
  // Replaces the catalogues by the file's single section and makes it current. Throws ELanguageError;
  // after a parse failure the built-in catalogues are back and the current language is the one
  // before (English when that was an external one).
  void LoadFromFile(const std::filesystem::path& fileName);

  // Language names, sorted.
  void FillLanguageList(std::vector<std::string>& list) const;
  [[nodiscard]] std::string CurrentName() const;
  [[nodiscard]] bool IsEnglish() const;
  [[nodiscard]] bool ExternalLoaded() const;
  // "WindowScale" of the current catalogue as a factor: 100..200 gives 1.0..2.0, anything else
  // (also a missing entry) 1.0.
  [[nodiscard]] double GetWindowScale() const;
  // The largest factor of any catalogue, at least 1.0.
  [[nodiscard]] double GetMaxWindowScale() const;
  [[nodiscard]] bool IsScaled() const { return GetWindowScale() > 1.0; }

  // Parses catalogue text (UTF-8, optional byte-order mark, CR LF or LF lines) into catalogues by
  // section name. Throws ELanguageError "Duplicates not allowed in dictionary" for a repeated
  // section or key.
  [[nodiscard]] static std::map<std::string, TCatalogue> Parse(std::string_view text);

private:
  void LoadBuiltInLocked();
  void BindCurrentLocked(const std::string& name);

  const std::string FBuiltIn;  // catalogue text of the built-in languages
  mutable std::shared_mutex FLock;  // guards every member below
  std::map<std::string, TCatalogue> FCatalogues;
  std::unordered_map<std::string, std::string> FReverseMap;  // translated text -> English key
  std::string FCurrentName = "English";
  const TCatalogue* FCurrent = nullptr;  // the catalogue under FCurrentName; never null
  bool FExternalLoaded = false;
};

// The program's catalogues, created on first use.
[[nodiscard]] TLanguage& Language();
