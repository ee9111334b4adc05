#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

class EAutoStartError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Starting the program with the user's desktop session, through the per-user autostart entry
// "Brimlet.desktop" in $XDG_CONFIG_HOME/autostart (~/.config/autostart when unset). The entry runs
// the program with "-auto". The file is the only state; any thread may call.
class TAutoStart final {
public:
  // program: the file the entry starts; empty means the running program.
  explicit TAutoStart(std::filesystem::path program = {});

  // The entry exists and the desktop would run it: an entry the user switched off in the session
  // settings (Hidden=true or X-GNOME-Autostart-enabled=false) counts as off. The command it runs is
  // not compared, so an entry of an older installation counts as on.
  [[nodiscard]] bool IsEnabled() const;
  // Nothing when the wanted state is the present one. On: writes the entry in one step (a
  // temporary file renamed over it, mode 0644), creating the folders 0700 when missing. Off:
  // deletes our entry, and only it. Throws EAutoStartError naming the file.
  void SetEnabled(bool enabled) const;

  // Where the entry lives, from the environment at the time of the call.
  [[nodiscard]] static std::filesystem::path EntryFile();

private:
  std::filesystem::path FProgram;
};

// The entry's text for program: a desktop entry whose Exec runs it with "-auto".
// Throws EAutoStartError when the path cannot be written in an entry (not UTF-8, control characters).
[[nodiscard]] std::string AutoStartEntryText(const std::string& program);
// Whether an entry's text says the desktop must not start it (Hidden, X-GNOME-Autostart-enabled).
[[nodiscard]] bool AutoStartEntrySwitchedOff(const std::string& text);
