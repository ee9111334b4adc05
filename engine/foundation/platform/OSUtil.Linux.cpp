/*
 * Answers questions about the user, the session, folders, disks and files from libc, environment
 * variables, GTK settings and the desktop portal. TPlatformOSUtil holds no state and is reached
 * through OSUtilInstance; the helpers above it do the longer work. The theme query runs gdbus
 * through RunCapture and falls back to the GTK settings when the portal gives no preference or no
 * answer. The per-user folders come from XdgFolder, which reads the environment on each call and
 * tries to create the folder with ForceDirectories.
 */
#include "OSUtil.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kDefaultSmallIcon = 16;  // Qt scales logical pixels to the screen
// Longer than the one second gdbus is given by its own --timeout, so killing it is the fallback.
constexpr int kPortalTimeoutMs = 1500;
constexpr std::string_view kGdbus = "/usr/bin/gdbus";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// HOME wins over the password database. The strings in pw point into buffer, so the result is
// copied out before the buffer goes.
std::string HomeFolder() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/";
}

// The root stays whole: "/a//" becomes "/a", but "/" remains "/".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// XDG base directories: a variable that is unset, empty or relative is ignored.
std::string XdgFolder(const char* variable, const char* fallbackBelowHome) {
  std::string folder = Env(variable);
  if (folder.empty() || folder.front() != '/') folder = HomeFolder() + '/' + fallbackBelowHome;
  // The result of creating the folder is dropped, so a caller can receive a path that does not
  // exist.
  folder = WithoutTrailingSlash(std::move(folder));
  (void)ForceDirectories(folder);
  return folder;
}

TDateTime ToDateTime(const statx_timestamp& stamp) {
  return UnixToDateTime(static_cast<time_t>(stamp.tv_sec)) + stamp.tv_nsec / 1e9 / kSecsPerDay;
}

// Runs a program (absolute path, no shell) with stdout captured; nullopt when it cannot be started,
// fails or outlives timeoutMs, in which case it is killed.
std::optional<std::string> RunCapture(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                      int timeoutMs) {
  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of the started program; the copy that adddup2 places on
  // stdout lacks the flag and stays open.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // These arrays borrow the characters of argv and env, and each must end with a null pointer.
  std::vector<char*> args, envp;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent keeps its own write end open, read never reports the end of the output, even
  // after the program exits.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return std::nullopt;
  }
  std::string output;
  bool complete = false;
  // The deadline is fixed once on the monotonic clock, so output arriving in small pieces or a
  // change of the system time cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{pipeFds[0], POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char chunk[512];
    const ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Only a read of zero bytes, the end of the stream, marks the output as complete; an error or
    // a timeout leaves it incomplete.
    if (n <= 0) {
      complete = n == 0;
      break;
    }
    output.append(chunk, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  // The process has not been waited for yet, so its pid cannot belong to another process. The wait
  // below then reaps it, killed or not, so no zombie stays behind.
  if (!complete) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

// The session bus address without starting a bus: gdbus would otherwise try to autolaunch one.
std::optional<std::string> SessionBusAddress() {
  // A set variable is used unchecked. Otherwise a runtime folder of "/run/user/1000" gives
  // "unix:path=/run/user/1000/bus", provided that a socket exists there.
  std::string address = Env("DBUS_SESSION_BUS_ADDRESS");
  if (!address.empty()) return address;
  const std::string runtime = Env("XDG_RUNTIME_DIR");
  if (runtime.empty()) return std::nullopt;
  struct stat info{};
  const std::string socketPath = runtime + "/bus";
  if (stat(socketPath.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  return "unix:path=" + socketPath;
}

// org.freedesktop.appearance color-scheme through the desktop portal: 0 no preference, 1 dark, 2 light.
std::optional<unsigned> PortalColorScheme() {
  const auto address = SessionBusAddress();
  if (!address) return std::nullopt;
  std::vector<std::string> env{"DBUS_SESSION_BUS_ADDRESS=" + *address, "LC_ALL=C"};
  const auto output = RunCapture({std::string(kGdbus), "call", "--session", "--timeout", "1", "--dest",
                                  "org.freedesktop.portal.Desktop", "--object-path", "/org/freedesktop/portal/desktop",
                                  "--method", "org.freedesktop.portal.Settings.Read", "org.freedesktop.appearance",
                                  "color-scheme"},
                                 env, kPortalTimeoutMs);
  if (!output) return std::nullopt;
  // The reply reads "(<<uint32 1>>,)".
  const auto pos = output->find("uint32 ");
  if (pos == std::string::npos) return std::nullopt;
  // "uint32 " has 7 characters. If the reply ends right after them, the index equals the size and
  // yields '\0', which the range test refuses.
  const char digit = (*output)[pos + 7];
  if (digit < '0' || digit > '2') return std::nullopt;
  return static_cast<unsigned>(digit - '0');
}

// Taking unsigned char keeps tolower defined for bytes above 127. "Adwaita-Dark" matches.
bool ContainsDark(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find("dark") != std::string::npos;
}

// The GTK theme in force: GTK_THEME, else gtk-theme-name or gtk-application-prefer-dark-theme in the
// user's GTK settings.
bool GtkThemeIsDark(const std::string& configFolder) {
  const std::string forced = Env("GTK_THEME");
  if (!forced.empty()) return ContainsDark(forced);
  // The first file that opens decides alone: a GTK 4 file that says nothing about dark themes
  // still hides the GTK 3 one.
  for (const char* settings : {"/gtk-4.0/settings.ini", "/gtk-3.0/settings.ini"}) {
    std::ifstream in(configFolder + settings);
    if (!in) continue;
    bool isDark = false;
    for (std::string line; std::getline(in, line);) {
      // Without spaces, "gtk-theme-name = Adwaita-dark" matches the prefix below, whose length is
      // 15.
      std::erase_if(line, [](unsigned char c) { return std::isspace(c); });
      if (line.starts_with("gtk-theme-name=")) isDark = isDark || ContainsDark(line.substr(15));
      if (line == "gtk-application-prefer-dark-theme=1" || line == "gtk-application-prefer-dark-theme=true")
        isDark = true;
    }
    return isDark;
  }
  return false;
}

class TPlatformOSUtil final : public TOSUtil {
public:
  [[nodiscard]] bool IsUserAdmin() const override { return geteuid() == 0; }

  [[nodiscard]] bool IsDarkTheme() const override {
    // This can block for about the portal timeout, since a process is started and awaited on each
    // call.
    const auto scheme = PortalColorScheme();
    if (scheme && *scheme != 0) return *scheme == 1;
    return GtkThemeIsDark(GetUserDataFolder());
  }

  [[nodiscard]] std::string GetUserName() const override {
    const uid_t uid = getuid();
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        found->pw_name[0] != '\0')
      return found->pw_name;
    return std::to_string(uid);
  }

  [[nodiscard]] std::string GetComputerName() const override {
    // gethostname need not terminate a name it cuts short; the zeroed buffer and the length
    // reduced by one ensure a final zero.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
  }

  [[nodiscard]] std::string GetUserDataFolder() const override { return XdgFolder("XDG_CONFIG_HOME", ".config"); }
  [[nodiscard]] std::string GetCommonDataFolder() const override {
    return XdgFolder("XDG_DATA_HOME", ".local/share");
  }

  [[nodiscard]] TIconSize GetSmallIconSize() const override { return {kDefaultSmallIcon, kDefaultSmallIcon}; }

  [[nodiscard]] int GetFirstDayOfWeek() const override {
    // The locale the environment names, read without touching the process-wide locale.
    const locale_t locale = newlocale(LC_TIME_MASK, "", nullptr);
    // The result runs from 1 for Monday to 7 for Sunday, and Monday is also the answer when the
    // locale data cannot be used.
    if (locale == nullptr) return 1;
    // glibc's week data: the date of a day that starts a week (19971130 is a Sunday, 19971201 a
    // Monday) and the first weekday counted from that day, 1-based.
    const auto weekStart = reinterpret_cast<uintptr_t>(nl_langinfo_l(_NL_TIME_WEEK_1STDAY, locale));
    // The week start is a number carried in the pointer itself and must not be dereferenced, while
    // this item is a real pointer to one byte, read before the locale is freed.
    const int firstWeekday = static_cast<unsigned char>(nl_langinfo_l(_NL_TIME_FIRST_WEEKDAY, locale)[0]);
    freelocale(locale);
    int origin = 0;  // 0 Sunday .. 6 Saturday
    if (static_cast<uint32_t>(weekStart) == 19971201) origin = 1;
    else if (static_cast<uint32_t>(weekStart) != 19971130) return 1;
    if (firstWeekday < 1 || firstWeekday > 7) return 1;
    // Origin 0 with first weekday 2 gives (0 + 2 - 1) % 7 = 1, Monday. Origin 1 with 7 gives 0,
    // Sunday, which is returned as 7.
    const int sundayBased = (origin + firstWeekday - 1) % 7;
    return sundayBased == 0 ? 7 : sundayBased;
  }

  [[nodiscard]] std::optional<TDiskSpace> GetDiskSpace(const std::string& folder) const override {
    struct statvfs info{};
    if (statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    // f_bavail leaves out blocks reserved for root. Both counts are in units of f_frsize and are
    // widened to 64 bits before multiplying.
    return TDiskSpace{static_cast<uint64_t>(info.f_bavail) * info.f_frsize,
                      static_cast<uint64_t>(info.f_blocks) * info.f_frsize};
  }

  [[nodiscard]] bool IsFolderWritable(const std::string& folder) const override {
    // Creating a real file also covers read-only mounts and access lists, which the mode bits
    // alone would not show. A program called "server" probes with "serXXXXXX", the X part replaced
    // by mkostemp.
    std::string probe = WithoutTrailingSlash(folder) + '/' +
                        std::string(program_invocation_short_name).substr(0, 3) + "XXXXXX";
    const int fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    unlink(probe.c_str());
    return true;
  }

  // Replaces $NAME and ${NAME}. Unset names, an unclosed "${NAME" and a lone "$" stay as written,
  // and inserted values are not expanded again.
  [[nodiscard]] std::string ExpandEnvironment(const std::string& text) const override {
    std::string result;
    size_t i = 0;
    while (i < text.size()) {
      if (text[i] != '$') {
        result += text[i++];
        continue;
      }
      const bool braced = i + 1 < text.size() && text[i + 1] == '{';
      const size_t nameStart = i + (braced ? 2 : 1);
      size_t nameEnd = nameStart;
      while (nameEnd < text.size() && (std::isalnum(static_cast<unsigned char>(text[nameEnd])) || text[nameEnd] == '_'))
        ++nameEnd;
      const bool closed = !braced || (nameEnd < text.size() && text[nameEnd] == '}');
      // The end lies at least one character past i, so the loop moves on even when no name follows
      // the "$".
      const size_t end = braced && closed ? nameEnd + 1 : nameEnd;
      const char* value = nameEnd > nameStart && closed
                              ? std::getenv(text.substr(nameStart, nameEnd - nameStart).c_str())
                              : nullptr;
      result += value ? std::string(value) : text.substr(i, end - i);
      i = end;
    }
    return result;
  }

  [[nodiscard]] std::optional<TFileTimes> GetFileTimes(const std::string& fileName) const override {
    struct statx info{};
    // The flags of 0 follow symbolic links, so the times and size are those of the target.
    if (statx(AT_FDCWD, fileName.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return std::nullopt;
    // Not every file system records a birth time; the last change of the contents is the best stand-in.
    const statx_timestamp& created = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    return TFileTimes{ToDateTime(created), info.stx_size, ToDateTime(info.stx_mtime)};
  }
};

}  // namespace

TOSUtil& OSUtilInstance() {
  // Built on the first call, and the language makes that initialization thread-safe.
  static TPlatformOSUtil instance;
  return instance;
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  struct stat info{};
  if (stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  const std::string clean = WithoutTrailingSlash(path);
  const size_t slash = clean.find_last_of('/');
  // Parents come first: "/a/b/c" recurses to "/a/b" and then "/a", where the slash at index 0
  // stops it. A relative name without a slash goes straight to mkdir.
  if (slash != std::string::npos && slash > 0 && !ForceDirectories(clean.substr(0, slash))) return false;
  // EEXIST can mean that another process made the folder after the first stat; the second stat
  // confirms that it is a folder and not a file.
  if (mkdir(clean.c_str(), 0700) == 0 || errno == EEXIST) return stat(clean.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  return false;
}
