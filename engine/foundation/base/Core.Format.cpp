/*
 * Expands printf-like patterns with typed arguments, and date patterns with month names. Format
 * scans the pattern, reads each conversion into a TSpec, lets Convert turn the matching argument
 * into text, and then pads it. Separators and month names come from one shared locale object that
 * follows the environment variables and is used under its lock. A pattern that does not fit its
 * arguments ends in EFormatError.
 */
#include "Core.Format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>

#include <langinfo.h>
#include <locale.h>

namespace {

// Upper limit for decimals, which also bounds the buffer in FixedText.
constexpr int kMaxPrecision = 30;

[[noreturn]] void Fail(std::string_view pattern, std::string_view why) {
  throw EFormatError("Format '" + std::string(pattern) + "': " + std::string(why));
}

struct TSpec {
  bool LeftAlign = false;
  int Width = 0;
  int Precision = -1;  // none given
  char Type = 0;
};

// Reads a run of digits; returns -1 when there is none.
int ReadNumber(std::string_view pattern, size_t& pos) {
  if (pos >= pattern.size() || pattern[pos] < '0' || pattern[pos] > '9') return -1;
  int value = 0;
  while (pos < pattern.size() && pattern[pos] >= '0' && pattern[pos] <= '9') {
    // The clamp prevents int overflow on long digit runs; the remaining digits are still consumed,
    // so parsing goes on after the number.
    value = std::min(value * 10 + (pattern[pos] - '0'), 9999);
    ++pos;
  }
  return value;
}

std::string IntegerDigits(const TFormatArg& arg, int base, std::string_view pattern) {
  // Room for 64 digits and a sign, enough for a 64-bit value in any base.
  char buf[72];
  std::to_chars_result result{};
  if (const auto* s = std::get_if<int64_t>(&arg.Value()))
    result = std::to_chars(buf, buf + sizeof buf, *s, base);
  else if (const auto* u = std::get_if<uint64_t>(&arg.Value()))
    result = std::to_chars(buf, buf + sizeof buf, *u, base);
  else
    Fail(pattern, "an integer argument is expected");
  std::string text(buf, result.ptr);
  if (base == 16) std::transform(text.begin(), text.end(), text.begin(), [](char c) { return std::toupper(c); });
  return text;
}

// Integers are accepted for f and n as well; beyond 2^53 they may lose their lowest digits in the
// conversion to double.
double FloatValue(const TFormatArg& arg, std::string_view pattern) {
  if (const auto* d = std::get_if<double>(&arg.Value())) return *d;
  if (const auto* s = std::get_if<int64_t>(&arg.Value())) return static_cast<double>(*s);
  if (const auto* u = std::get_if<uint64_t>(&arg.Value())) return static_cast<double>(*u);
  Fail(pattern, "a number argument is expected");
}

std::string FixedText(double value, int precision, bool grouped, const TFormatSettings& settings) {
  // Returned early because these words have no digits to group and no decimal point.
  if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value < 0 ? "-INF" : "INF");
  // The largest double has 309 digits before the point; with a sign, the point and 30 decimals
  // that makes 341, so to_chars always has room.
  std::string buf(320 + kMaxPrecision, '\0');
  const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, precision);
  buf.resize(static_cast<size_t>(result.ptr - buf.data()));
  const size_t point = buf.find('.');
  std::string whole = buf.substr(0, point);
  // A negative value that rounds to zero loses its sign: -0.001 with two decimals is "0.00", while
  // -0.50 keeps it because a nonzero digit remains.
  if (whole == "-0" && buf.find_first_not_of("-0.") == std::string::npos) whole = "0";  // no "-0.0"
  std::string text = grouped ? GroupDigits(whole, settings.ThousandSeparator) : whole;
  // With precision 0 there is no point, and the whole part is the complete text.
  if (point != std::string::npos) text += settings.DecimalSeparator + buf.substr(point + 1);
  return text;
}

std::string Convert(const TSpec& spec, const TFormatArg& arg, std::string_view pattern,
                    const TFormatSettings& settings) {
  switch (spec.Type) {
    case 'd':
    case 'u': {
      // A negative number under u is shown as its 64-bit unsigned pattern: -1 gives
      // 18446744073709551615.
      if (spec.Type == 'u' && std::holds_alternative<int64_t>(arg.Value()) && std::get<int64_t>(arg.Value()) < 0)
        return IntegerDigits(static_cast<uint64_t>(std::get<int64_t>(arg.Value())), 10, pattern);
      std::string digits = IntegerDigits(arg, 10, pattern);
      const bool negative = !digits.empty() && digits[0] == '-';
      const size_t count = digits.size() - negative;
      if (spec.Precision > 0 && count < static_cast<size_t>(spec.Precision))
        digits.insert(negative, static_cast<size_t>(spec.Precision) - count, '0');
      return digits;
    }
    case 'x':
      return IntegerDigits(arg, 16, pattern);
    case 'f':
    case 'n':
      // Without a precision two decimals are used; larger requests are cut to kMaxPrecision to
      // stay within the buffer.
      return FixedText(FloatValue(arg, pattern), spec.Precision < 0 ? 2 : std::min(spec.Precision, kMaxPrecision),
                       spec.Type == 'n', settings);
    case 's': {
      const auto* text = std::get_if<std::string_view>(&arg.Value());
      if (!text) Fail(pattern, "a text argument is expected");
      return std::string(spec.Precision >= 0 ? text->substr(0, static_cast<size_t>(spec.Precision)) : *text);
    }
    default:
      Fail(pattern, "unknown conversion");
  }
}

// The locale the environment names, loaded again only when the environment changes.
class TEnvironmentLocale final {
public:
  ~TEnvironmentLocale() {
    if (FLocale) freelocale(FLocale);
  }

  // Runs f with the locale (or nullptr when it cannot be loaded) under the lock.
  template <class F>
  auto With(F f) {
    // Held while f runs, because another thread could otherwise free the locale in use. f must not
    // call With again, as the mutex is not recursive, nor keep the locale after it returns.
    std::lock_guard lock(FLock);
    std::string key;
    for (const char* name : {"LOCPATH", "LC_ALL", "LC_NUMERIC", "LC_TIME", "LANG"}) {
      const char* value = std::getenv(name);
      // The line break keeps values of neighbouring variables apart in the key. An unset variable
      // counts the same as an empty one.
      key.append(value ? value : "").push_back('\n');
    }
    // FLoaded is separate from FLocale so that a failed load is remembered too, and not tried
    // again until the key changes.
    if (key != FKey || !FLoaded) {
      if (FLocale) freelocale(FLocale);
      FLocale = newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, "", nullptr);
      FKey = std::move(key);
      FLoaded = true;
    }
    return f(FLocale);
  }

private:
  std::mutex FLock;  // guards the members below
  std::string FKey;
  locale_t FLocale = nullptr;
  bool FLoaded = false;
};

TEnvironmentLocale& EnvironmentLocale() {
  // Created on first use; C++ makes that initialization thread-safe.
  static TEnvironmentLocale locale;
  return locale;
}

std::string Strftime(const char* format, TDateTime value) {
  const tm parts = DateTimeToTm(value);
  return EnvironmentLocale().With([&](locale_t locale) {
    char buf[256];
    // Falls back to the process locale when the environment's cannot be loaded.
    const size_t n = locale ? strftime_l(buf, sizeof buf, format, &parts, locale)
                            : std::strftime(buf, sizeof buf, format, &parts);
    return std::string(buf, n);
  });
}

}  // namespace

TFormatSettings LocaleFormatSettings() {
  return EnvironmentLocale().With([](locale_t locale) {
    TFormatSettings settings;
    if (!locale) return settings;
    // The text belongs to the locale, so it is copied into settings while the lock is held. An
    // empty one leaves the default in place.
    if (const char* radix = nl_langinfo_l(RADIXCHAR, locale); radix && *radix) settings.DecimalSeparator = radix;
    if (const char* group = nl_langinfo_l(THOUSEP, locale); group && *group) settings.ThousandSeparator = group;
    return settings;
  });
}

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
  std::string out;
  size_t pos = 0;
  // Moves past the token when it comes next, otherwise leaves pos alone, so the tests below can be
  // tried in turn.
  const auto take = [&](std::string_view token) {
    if (pattern.substr(pos, token.size()) != token) return false;
    pos += token.size();
    return true;
  };
  while (pos < pattern.size()) {
    // Longer tokens must be tried before their prefixes, or "mmmm" would be read as "mm" twice. A
    // single "d" or "m" is copied as literal text.
    if (take("yyyy"))
      out += Strftime("%Y", value);
    else if (take("mmmm"))
      out += Strftime("%OB", value);  // the stand-alone (nominative) name where the language declines it
    else if (take("mmm"))
      out += Strftime("%Ob", value);
    else if (take("mm"))
      out += Strftime("%m", value);
    else if (take("dd"))
      out += Strftime("%d", value);
    else
      out += pattern[pos++];
  }
  return out;
}

std::string Format(std::string_view pattern, TFormatArgs args) {
  return Format(pattern, args, LocaleFormatSettings());
}

std::string Format(std::string_view pattern, TFormatArgs args, const TFormatSettings& settings) {
  std::string out;
  size_t next = 0;  // index of the next argument
  size_t pos = 0;
  while (pos < pattern.size()) {
    const size_t percent = pattern.find('%', pos);
    // Without a further percent sign the count is so large that substr takes the rest of the
    // pattern.
    out.append(pattern.substr(pos, percent - pos));
    if (percent == std::string_view::npos) break;
    pos = percent + 1;
    if (pos < pattern.size() && pattern[pos] == '%') {
      out += '%';
      ++pos;
      continue;
    }
    TSpec spec;
    const size_t start = pos;
    // A number is an argument index just when ":" follows. In "%5d" it is not, so pos goes back
    // and 5 is read again as the width.
    if (const int index = ReadNumber(pattern, pos); index >= 0 && pos < pattern.size() && pattern[pos] == ':') {
      // Later conversions continue from here: "%1:s %s" takes arguments 1 and 2, counted from 0.
      next = static_cast<size_t>(index);
      ++pos;
    } else {
      pos = start;
    }
    if (pos < pattern.size() && pattern[pos] == '-') {
      spec.LeftAlign = true;
      ++pos;
    }
    spec.Width = std::max(ReadNumber(pattern, pos), 0);
    if (pos < pattern.size() && pattern[pos] == '.') {
      ++pos;
      // A point without digits means precision 0, unlike no point at all, which leaves -1 and the
      // type's default.
      spec.Precision = std::max(ReadNumber(pattern, pos), 0);
    }
    if (pos >= pattern.size()) Fail(pattern, "incomplete conversion");
    spec.Type = static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[pos++])));
    // Checked before the iterator is advanced, since an explicit index can point past the list.
    if (next >= args.size()) Fail(pattern, "too few arguments");
    std::string text = Convert(spec, *(args.begin() + next++), pattern, settings);
    // Width is a minimum and never shortens the text: 7 under "%5.3d" gives "  007", under
    // "%-5.3d" "007  ".
    if (text.size() < static_cast<size_t>(spec.Width)) {
      const std::string pad(static_cast<size_t>(spec.Width) - text.size(), ' ');
      text = spec.LeftAlign ? text + pad : pad + text;
    }
    out += text;
  }
  return out;
}

std::string GroupDigits(std::string_view digits, std::string_view separator) {
  const size_t sign = !digits.empty() && (digits[0] == '-' || digits[0] == '+');
  const size_t count = digits.size() - sign;
  std::string out(digits.substr(0, sign));
  for (size_t i = 0; i < count; ++i) {
    // Tests how many digits are still to come. "123456" gets its separator at i = 3; at i = 0 six
    // remain, so the i > 0 test prevents a leading one.
    if (i > 0 && (count - i) % 3 == 0) out.append(separator);
    out += digits[sign + i];
  }
  return out;
}
