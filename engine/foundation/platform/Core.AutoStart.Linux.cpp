/*
 * Switches the desktop autostart entry on and off by writing or deleting one file, whose presence
 * and text are the whole state. SetEnabled asks IsEnabled first, then either hands the text from
 * AutoStartEntryText to WriteEntry or unlinks the file. Errors while writing or deleting end in
 * Fail, which turns the errno value saved at that moment into an EAutoStartError.
 */
#include "Core.AutoStart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "OSUtil.h"

namespace {

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& file, int error) {
  throw EAutoStartError(what + " the autostart entry '" + file.string() + "' failed: " + std::strerror(error));
}

std::filesystem::path RunningProgram() {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw EAutoStartError("The program's own path cannot be read: " + ec.message());
  // A program replaced by an update while it runs reads as "<path> (deleted)"; the new file has
  // the old name.
  constexpr std::string_view kDeleted = " (deleted)";
  // The exists test spares a file really named that way: only a missing "/opt/x (deleted)" becomes
  // "/opt/x".
  const std::string text = program.string();
  if (text.ends_with(kDeleted) && !std::filesystem::exists(program, ec))
    program = text.substr(0, text.size() - kDeleted.size());
  return program;
}

void WriteAll(int fd, const std::string& data) {
  // write may take only part of the data: if 100 of 300 bytes go out, the next round sends 200
  // from offset 100.
  for (size_t written = 0; written < data.size();) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category());
    written += static_cast<size_t>(n);
  }
}

// Beside the entry and renamed over it, so the desktop never reads half an entry.
void WriteEntry(const std::filesystem::path& file, const std::string& text) {
  // Missing base folders are made 0700, the mode XDG base folders are meant to have.
  errno = 0;
  // With errno cleared first, a zero afterwards means that no call failed but the path is
  // something other than a folder, reported as ENOTDIR.
  if (!ForceDirectories(file.parent_path().string())) Fail("Creating the folder of", file, errno ? errno : ENOTDIR);
  std::string temporary = (file.parent_path() / ".Brimlet.desktop.XXXXXX").string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) Fail("Writing", file, errno);
  try {
    if (::fchmod(fd, 0644) != 0) throw std::system_error(errno, std::generic_category());
    WriteAll(fd, text);
    // The data is flushed before the rename, so a crash does not leave the final name on
    // unfinished contents.
    if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category());
  } catch (const std::system_error& e) {
    ::close(fd);
    ::unlink(temporary.c_str());
    Fail("Writing", file, e.code().value());
  }
  // Closing outside the try block keeps the handler from closing the same descriptor twice.
  const bool closed = ::close(fd) == 0;
  if (!closed || ::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    Fail("Writing", file, error);
  }
}

}  // namespace

TAutoStart::TAutoStart(std::filesystem::path program) : FProgram(std::move(program)) {}

std::filesystem::path TAutoStart::EntryFile() {
  return std::filesystem::path(OSUtilInstance().GetUserDataFolder()) / "autostart" / "Brimlet.desktop";
}

bool TAutoStart::IsEnabled() const {
  const std::filesystem::path file = EntryFile();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return false;
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return true;  // there, so the desktop sees it even if we cannot read it
  std::ostringstream text;
  text << stream.rdbuf();
  return !AutoStartEntrySwitchedOff(text.str());
}

void TAutoStart::SetEnabled(bool enabled) const {
  // A switched-off entry reads as disabled, so enabling rewrites it and disabling leaves the file
  // in place.
  if (enabled == IsEnabled()) return;
  const std::filesystem::path file = EntryFile();
  if (enabled) {
    WriteEntry(file, AutoStartEntryText((FProgram.empty() ? RunningProgram() : FProgram).string()));
    return;
  }
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) Fail("Deleting", file, errno);
}
