#include "Core.AutoStart.h"

#include <optional>
#include <string_view>

#include "Core.UTF8.h"

// The entry follows the freedesktop Desktop Entry Specification 1.5 and the Desktop Application
// Autostart Specification.

namespace {

constexpr std::string_view kGroup = "[Desktop Entry]";

// Valid UTF-8 without control characters other than tab, line feed and carriage return, which the
// string escapes can carry.
bool IsWritable(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const std::optional<char32_t> code = DecodeUTF8(text, pos);
    if (!code) return false;
    if ((*code < 0x20 && *code != '\t' && *code != '\n' && *code != '\r') || *code == 0x7f) return false;
  }
  return true;
}

// "The Exec key": a quoted argument escapes '"', '`', '$' and '\' with a backslash, and a literal
// '%' is "%%" everywhere.
std::string QuotedArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + '"';
}

// "Possible value types": the string escapes, applied after the Exec quoting, so each backslash of
// the command is written twice.
std::string EscapedValue(std::string_view value) {
  std::string escaped;
  for (const char c : value) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\t': escaped += "\\t"; break;
      case '\r': escaped += "\\r"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string AutoStartEntryText(const std::string& program) {
  if (!IsWritable(program))
    throw EAutoStartError("The program path '" + program + "' cannot be written in an autostart entry");
  return std::string(kGroup) +
         "\n"
         "Type=Application\n"
         "Name=Brimlet\n"
         "Exec=" +
         EscapedValue(QuotedArgument(program) + " -auto") +
         "\n"
         "Terminal=false\n";
}

bool AutoStartEntrySwitchedOff(const std::string& text) {
  bool inGroup = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = Trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with('[')) {
      inGroup = line == kGroup;
      continue;
    }
    const size_t equals = line.find('=');
    if (!inGroup || equals == std::string_view::npos) continue;
    const std::string_view key = Trimmed(line.substr(0, equals));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    // Hidden: the user deleted the entry; the GNOME key is what session settings switch.
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) return true;
  }
  return false;
}
