#pragma once

#include <string>
#include <string_view>

class QDBusConnection;

// The value of a URL query: UTF-8 bytes, every one but letters, digits and "-", "_", ".", "~" as
// "%" and two upper-case hexadecimal digits.
[[nodiscard]] std::string EncodeQueryValue(std::string_view text);
// The search site's results page for text: site, "/search?q=" and the encoded text; empty when no
// site is set.
[[nodiscard]] std::string SearchWebAddress(std::string_view site, std::string_view text);

// "Search Web" and "Open File Location" of the application lists. Main thread only.
class TProcessLookup final {
public:
  // Opens the results of the search site of the settings (SearchWebURL) for text in the default
  // browser; false when no site is set or no browser could be started.
  bool SearchWeb(const std::string& text) const;
  // Shows the file in the file manager, through ShowItems of org.freedesktop.FileManager1 on the
  // session bus; when no file manager answers there, its folder opens through xdg-open, started
  // without a shell. A path that is not absolute is ignored. The call does not wait for either.
  void OpenFileLocation(const std::string& path) const;
  void OpenFileLocation(const std::string& path, const QDBusConnection& bus) const;
};

[[nodiscard]] TProcessLookup& ProcessLookup();
