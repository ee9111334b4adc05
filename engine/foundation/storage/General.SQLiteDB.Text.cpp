// The collations and case-mapping SQL functions that every connection of the layer registers.
#include "General.SQLiteDB.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include <locale.h>
#include <sqlite3.h>
#include <string.h>
#include <wctype.h>

#include "Core.UTF8.h"

namespace {

// SQLITE_DETERMINISTIC holds because CaseMapFunction depends on its argument and its fixed tag
// alone; SQLite may then reuse a result within a statement and accept the functions in indexes.
constexpr int kFunctionFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;

// Built once by the first call and kept for the life of the process. It may be null where the
// system has no C.UTF-8 locale; MapCase then leaves characters beyond ASCII as they are, apart
// from its own special cases.
locale_t CtypeLocale() {
  static const locale_t kLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return kLocale;
}

// The user's collation order (LC_COLLATE from the environment), else byte order.
locale_t CollateLocale() {
  static const locale_t kLocale = [] {
    // The empty name makes newlocale read the environment, which fails when that names a locale
    // the system lacks; the "C" locale then stands in.
    locale_t locale = newlocale(LC_COLLATE_MASK, "", static_cast<locale_t>(nullptr));
    return locale ? locale : newlocale(LC_COLLATE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return kLocale;
}

// Unconditional one-to-many mappings of Unicode's SpecialCasing.txt, which towupper cannot give.
struct TSpecialUpper {
  char32_t From;
  const char* To;
};
// MapCase searches this table before it asks towupper_l, which returns a single character: U+00DF
// becomes the two letters "SS".
constexpr TSpecialUpper kSpecialUpper[] = {
    {U'\u00DF', "SS"},           {U'\u0149', "\u02BCN"},       {U'\u01F0', "J\u030C"},
    {U'\u0390', "\u0399\u0308\u0301"}, {U'\u03B0', "\u03A5\u0308\u0301"}, {U'\u0587', "\u0535\u0552"},
    {U'\u1E96', "H\u0331"},      {U'\u1E97', "T\u0308"},       {U'\u1E98', "W\u030A"},
    {U'\u1E99', "Y\u030A"},      {U'\u1E9A', "A\u02BE"},       {U'\uFB00', "FF"},
    {U'\uFB01', "FI"},           {U'\uFB02', "FL"},            {U'\uFB03', "FFI"},
    {U'\uFB04', "FFL"},          {U'\uFB05', "ST"},            {U'\uFB06', "ST"},
    {U'\uFB13', "\u0544\u0546"}, {U'\uFB14', "\u0544\u0535"},  {U'\uFB15', "\u0544\u053B"},
    {U'\uFB16', "\u054E\u0546"}, {U'\uFB17', "\u0544\u053D"},
};

// Locale-independent Unicode case mapping; malformed bytes pass through unchanged.
std::string MapCase(std::string_view text, bool toUpper) {
  std::string out;
  out.reserve(text.size());
  const locale_t locale = CtypeLocale();
  for (size_t pos = 0; pos < text.size();) {
    const auto decoded = DecodeUTF8(text, pos);
    if (!decoded) {
      // Relies on DecodeUTF8 having moved pos past the malformed byte, so that byte is the one at
      // pos - 1 and the loop still advances.
      out += text[pos - 1];
      continue;
    }
    const char32_t code = *decoded;
    // ASCII is mapped by arithmetic, without any locale: 'a' is 97 and becomes 65, 'A'. A user's
    // language therefore cannot change how plain letters map.
    if (code < 0x80) {
      out += static_cast<char>(toUpper ? (code >= 'a' && code <= 'z' ? code - 32 : code)
                                       : (code >= 'A' && code <= 'Z' ? code + 32 : code));
      continue;
    }
    if (toUpper) {
      const auto* special = std::find_if(std::begin(kSpecialUpper), std::end(kSpecialUpper),
                                         [code](const TSpecialUpper& s) { return s.From == code; });
      if (special != std::end(kSpecialUpper)) {
        out += special->To;
        continue;
      }
    } else if (code == U'\u0130') {
      out += "i\u0307";  // capital I with dot above lowers to i + combining dot
      continue;
    }
    const auto wide = static_cast<wint_t>(code);
    AppendUTF8(out, locale ? static_cast<char32_t>(toUpper ? towupper_l(wide, locale) : towlower_l(wide, locale))
                           : code);
  }
  return out;
}

// strcoll_l reads up to the first NUL and may return 0 for texts that differ. UserCollation breaks
// such ties itself, while UserNoCaseCollation lets them count as equal.
int LocaleCompare(const std::string& a, const std::string& b) {
  return strcoll_l(a.c_str(), b.c_str(), CollateLocale());
}

// "USER": byte-equal texts are equal, a prefix sorts first, otherwise the user's locale orders the
// texts from their first differing character on. Never 0 for different texts, so the order is total.
int UserCollation(void*, int length1, const void* text1, int length2, const void* text2) {
  const std::string_view a(static_cast<const char*>(text1), static_cast<size_t>(length1));
  const std::string_view b(static_cast<const char*>(text2), static_cast<size_t>(length2));
  // The mismatch is found by bytes and may fall inside a character, so the loop below steps back
  // over continuation bytes. For C3 A9 against C3 A8 pos is 1 and moves back to 0, and the locale
  // gets whole characters.
  size_t pos = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
  if (pos == a.size() && pos == b.size()) return 0;
  if (pos == a.size()) return -1;
  if (pos == b.size()) return 1;
  while (pos > 0 && (static_cast<unsigned char>(a[pos]) & 0xC0) == 0x80) --pos;
  int result = 0;
  try {
    result = LocaleCompare(std::string(a.substr(pos)), std::string(b.substr(pos)));
  } catch (const std::bad_alloc&) {
    // nothing may escape into SQLite; byte order below
  }
  // Reached with 0 when the locale ranks the differing rests as equal or when memory ran out; byte
  // order then decides.
  if (result == 0) result = a.substr(pos).compare(b.substr(pos));
  return result < 0 ? -1 : 1;
}

// "USERNOCASE": the user's locale order of the case-folded texts.
int UserNoCaseCollation(void*, int length1, const void* text1, int length2, const void* text2) {
  const std::string_view a(static_cast<const char*>(text1), static_cast<size_t>(length1));
  const std::string_view b(static_cast<const char*>(text2), static_cast<size_t>(length2));
  try {
    return LocaleCompare(MapCase(a, false), MapCase(b, false));
  } catch (const std::bad_alloc&) {
    return a.compare(b);  // nothing may escape into SQLite
  }
}

// Serves both uupper and ulower: the user data set at registration is non-null for upper case. An
// SQL NULL argument is mapped as an empty text, so the result is a text too.
void CaseMapFunction(sqlite3_context* context, int, sqlite3_value** args) {
  // The text is fetched before its length because sqlite3_value_text may convert the value, and
  // the byte count must be that of the converted text.
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
  const int length = sqlite3_value_bytes(args[0]);
  const bool toUpper = sqlite3_user_data(context) != nullptr;
  try {
    const std::string result = MapCase(text ? std::string_view(text, static_cast<size_t>(length)) : "", toUpper);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since result is destroyed when this block
    // ends.
    sqlite3_result_text(context, result.data(), static_cast<int>(result.size()), SQLITE_TRANSIENT);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

}  // namespace

// Takes the connection as a parameter because BackupTo registers the same collations on its
// target, not just Open on the main handle.
void TSQLiteDB::RegisterCollations(sqlite3* connection) {
  for (const auto& [name, compare] : {std::pair{"USER", &UserCollation}, std::pair{"USERNOCASE", &UserNoCaseCollation}}) {
    const int rc = sqlite3_create_collation(connection, name, SQLITE_UTF8, nullptr, compare);
    if (rc != SQLITE_OK) throw ESQLiteException(ErrorMessage(rc, sqlite3_errmsg(connection)), rc);
  }
}

void TSQLiteDB::RegisterFunctions() {
  // Only the address matters, as a non-null mark for upper case. It is static because SQLite keeps
  // the pointer as long as the function is registered.
  static int upperTag = 1;
  for (const auto& [name, tag] : {std::pair{"uupper", static_cast<void*>(&upperTag)}, std::pair{"ulower", static_cast<void*>(nullptr)}})
    Check(sqlite3_create_function(FHandle.get(), name, 1, kFunctionFlags, tag, &CaseMapFunction, nullptr, nullptr));
}
