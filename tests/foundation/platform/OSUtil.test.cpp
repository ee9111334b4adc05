/*
 * Tests the system services reached through OSUtilInstance(), and ForceDirectories, against the
 * real system: data folders, user names, locale, disk space, file times and the dark theme. Scoped
 * environment variables and temporary folders give each test its surroundings and undo them
 * afterwards. Two helpers supply what the test process can't be itself: AsUnprivilegedUser runs a
 * function under another uid in a child process, and TFakePortal starts a private session bus with
 * a scripted desktop portal. The uid test has to run as root.
 */
#include "OSUtil.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestProcess.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

class TOSUtilTest : public TBrimletTest {
protected:
  TOSUtil& OS = OSUtilInstance();
};

// Leaves out the file type bits so that a folder compares directly with 0700. A failed stat is
// recorded as a test failure and gives 0.
mode_t ModeOf(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Runs fn in a child process that has dropped to an unprivileged uid; returns what fn returned.
std::string AsUnprivilegedUser(uid_t uid, const std::function<std::string()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Real, effective and saved uid are all changed, so the child can't return to root while fn
    // runs. If the change fails, the message takes the place of the result and the caller's
    // comparison shows it.
    const std::string text = setresuid(uid, uid, uid) == 0 ? fn() : "setresuid failed";
    [[maybe_unused]] const auto n = write(fds[1], text.data(), text.size());
    // Leaves without running exit handlers or flushing stdio buffers copied from the parent, and
    // keeps the child from returning into the test run.
    _exit(0);
  }
  // Must come before the read loop: while the parent holds a write end itself, read never reports
  // the end of the data.
  close(fds[1]);
  std::string result;
  char chunk[256];
  ssize_t n = 0;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) result.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  // Waits only after the pipe is drained. The other way round, a child with more text than the
  // pipe holds would block in write while the parent waits for it.
  waitpid(pid, nullptr, 0);
  return result;
}

// A desktop portal that answers only the colour scheme, on a private session bus; the bus (and
// with it the portal) goes when the object does.
class TFakePortal final {
public:
  // scheme: the color-scheme answer (0 no preference, 1 dark, 2 light), or -1 for no portal on the bus.
  TFakePortal(const fs::path& folder, int scheme) {
    const fs::path socket = folder / "bus";
    WriteFileText(folder / "bus.conf",
                  "<busconfig><type>session</type><listen>unix:path=" + socket.string() +
                      "</listen><policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
                      "<allow receive_sender=\"*\"/></policy></busconfig>");
    // With --nofork the daemon stays the very process that FBus started, instead of moving to the
    // background under another pid.
    FBus.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork",
                                          "--config-file=" + (folder / "bus.conf").string()});
    // The socket file shows that the daemon has bound its address; neither the portal nor the
    // tested code could connect before that.
    EXPECT_TRUE(WaitFor(socket)) << "dbus-daemon did not start (package dbus-daemon)";
    Address = "unix:path=" + socket.string();
    // Leaves a working bus on which nobody owns the portal's name, a different situation from
    // having no bus at all.
    if (scheme < 0) return;
    WriteFileText(folder / "portal.py", kPortalScript);
    // The script creates this file once it owns the portal name. Waiting for it keeps a test from
    // asking before anyone can answer.
    const fs::path ready = folder / "ready";
    FPortal.emplace(std::vector<std::string>{"/usr/bin/python3", (folder / "portal.py").string(),
                                             std::to_string(scheme), ready.string()},
                    std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", Address}});
    EXPECT_TRUE(WaitFor(ready)) << "the fake portal did not take its name (package python3-gi)";
  }

  // The value for DBUS_SESSION_BUS_ADDRESS. The constructor passes it to the portal process alone;
  // a test has to put it into its own environment.
  std::string Address;

private:
  static bool WaitFor(const fs::path& path) {
    // The steady clock keeps the ten-second limit right even if the system time is changed
    // meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(path)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // The script takes the scheme and the path of the ready file as arguments. Its object is
  // registered when the bus is acquired, before the name is, so the ready file also means that
  // Read can be called. A lost or refused name ends it with code 1, and then the ready file may
  // never appear.
  static constexpr const char* kPortalScript = R"py(import sys
from gi.repository import Gio, GLib

scheme, ready = int(sys.argv[1]), sys.argv[2]
node = Gio.DBusNodeInfo.new_for_xml(
    "<node><interface name='org.freedesktop.portal.Settings'><method name='Read'>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/>"
    "</method></interface></node>")

def call(connection, sender, path, interface, method, parameters, invocation):
    if tuple(parameters.unpack()) == ("org.freedesktop.appearance", "color-scheme"):
        # Read wraps the value in a second variant, as the real portal does.
        invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", GLib.Variant("u", scheme)),)))
    else:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")

def bus_acquired(connection, name):
    connection.register_object("/org/freedesktop/portal/desktop", node.interfaces[0], call, None, None)

def name_acquired(connection, name):
    open(ready, "w").close()

Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                 bus_acquired, name_acquired, lambda *args: sys.exit(1))
GLib.MainLoop().run()
)py";

  // Declared after the bus: the portal ends first.
  std::optional<TChildProcess> FBus;
  // Stays empty when the scheme is negative.
  std::optional<TChildProcess> FPortal;
};

}  // namespace

TEST_F(TOSUtilTest, DataFoldersFollowXdgAndAreCreatedPrivate) {
  EXPECT_EQ(OS.GetCommonDataFolder(), DataHome().string());
  EXPECT_EQ(OS.GetUserDataFolder(), ConfigHome().string());
  EXPECT_EQ(ModeOf(DataHome()), 0700u);
  EXPECT_EQ(ModeOf(ConfigHome()), 0700u);

  // A trailing slash is dropped; a relative value is ignored in favour of the home default.
  const TScopedEnv env({{"XDG_DATA_HOME", (TempPath() / "nested/deeper/").string()},
                        {"XDG_CONFIG_HOME", "relative/config"},
                        {"HOME", (TempPath() / "home").string()}});
  EXPECT_EQ(OS.GetCommonDataFolder(), (TempPath() / "nested/deeper").string());
  // The parent made on the way to "deeper" must be as private as the folder itself.
  EXPECT_EQ(ModeOf(TempPath() / "nested"), 0700u);
  EXPECT_EQ(OS.GetUserDataFolder(), (TempPath() / "home/.config").string());
}

TEST_F(TOSUtilTest, CommonDataPathJoinsNonEmptySubFolders) {
  const std::string data = DataHome().string();
  EXPECT_EQ(OS.GetCommonDataPath("Marlinstock", "Brimlet"), data + "/Marlinstock/Brimlet");
  EXPECT_EQ(OS.GetCommonDataPath("", "Brimlet"), data + "/Brimlet");
  EXPECT_EQ(OS.GetCommonDataPath("Marlinstock", ""), data + "/Marlinstock");
  EXPECT_EQ(OS.GetCommonDataPath("", ""), data);
  // Putting a path together must not create it.
  EXPECT_FALSE(fs::exists(DataHome() / "Marlinstock"));
}

TEST_F(TOSUtilTest, ForceDirectoriesCreatesMissingParentsPrivate) {
  const fs::path leaf = TempPath() / "a/b/c";
  EXPECT_TRUE(ForceDirectories(leaf.string()));
  EXPECT_TRUE(ForceDirectories(leaf.string()));  // already there
  EXPECT_EQ(ModeOf(TempPath() / "a"), 0700u);
  EXPECT_EQ(ModeOf(leaf), 0700u);

  WriteFileText(TempPath() / "file", "x");
  // The path exists but is a plain file, so it doesn't count as a directory; below it none can be
  // made either.
  EXPECT_FALSE(ForceDirectories((TempPath() / "file").string()));
  EXPECT_FALSE(ForceDirectories((TempPath() / "file/below").string()));
  EXPECT_FALSE(ForceDirectories(""));
}

TEST_F(TOSUtilTest, UserNamesAndAdministratorFollowTheUids) {
  // An assertion rather than an expectation, because without root the uid changes below would fail
  // and say nothing about the tested code.
  ASSERT_EQ(geteuid(), 0u) << "these checks drop from root to another uid";
  EXPECT_TRUE(OS.IsUserAdmin());
  EXPECT_EQ(OS.GetUserName(), getpwuid(getuid())->pw_name);

  // The record lies in static storage that a later passwd lookup may overwrite. The lambdas run in
  // forked children with their own copy of memory, so the uid is still right for the second call.
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  EXPECT_EQ(AsUnprivilegedUser(nobody->pw_uid, [this] { return OS.GetUserName(); }), "nobody");
  EXPECT_EQ(AsUnprivilegedUser(nobody->pw_uid, [this] { return OS.IsUserAdmin() ? "admin" : "user"; }), "user");
  // A uid without a passwd entry still gets a name.
  EXPECT_EQ(AsUnprivilegedUser(54321, [this] { return OS.GetUserName(); }), "54321");

  std::string hostname = ReadFileText("/proc/sys/kernel/hostname");
  // The kernel ends the name with a newline. Were there nothing but newlines, npos + 1 would wrap
  // to 0 and the whole text would be erased.
  hostname.erase(hostname.find_last_not_of('\n') + 1);
  EXPECT_EQ(OS.GetComputerName(), hostname);
}

TEST_F(TOSUtilTest, FirstDayOfWeekComesFromTheTimeLocale) {
  // Together with LOCPATH below, this makes the test independent of the locales installed on the
  // machine.
  CompileLocale(TempPath(), "de_DE");
  CompileLocale(TempPath(), "fa_IR");
  struct {
    const char* locale;
    int expected;  // 1 Monday .. 7 Sunday
  } const cases[] = {
      {"C", 7},             // the C locale's week begins on Sunday
      {"de_DE.UTF-8", 1},   // Monday
      {"fa_IR.UTF-8", 6},   // Saturday
      {"xx_NOPE.UTF-8", 1}, // a locale that cannot be loaded
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.locale);
    // LC_ALL overrides LC_TIME and LANG, so whatever the machine has set there can't change the
    // result.
    const TScopedEnv env({{"LOCPATH", TempPath().string()}, {"LC_ALL", row.locale}});
    EXPECT_EQ(OS.GetFirstDayOfWeek(), row.expected);
  }
}

TEST_F(TOSUtilTest, FolderWritableProbeLeavesNothingBehind) {
  const fs::path folder = TempPath() / "probe";
  fs::create_directory(folder);
  EXPECT_TRUE(OS.IsFolderWritable(folder.string()));
  EXPECT_TRUE(OS.IsFolderWritable(folder.string() + "/"));
  // Checked after two successful probes, so a file left by either of them would show.
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_FALSE(OS.IsFolderWritable((TempPath() / "missing").string()));
  EXPECT_FALSE(OS.IsFolderWritable("/proc/self"));  // no file can be created there, even by root
}

TEST_F(TOSUtilTest, ExpandEnvironmentReplacesKnownVariablesOnly) {
  const TScopedEnv env({{"BRIMLET_A", "alpha"}, {"BRIMLET_EMPTY", ""}});
  // A variable that is set but empty is replaced by nothing, one that is not set stays as written.
  // A name ends at the first character that can't belong to it: "x$BRIMLET_EMPTY.y" gives "x.y".
  struct {
    const char* text;
    const char* expected;
  } const cases[] = {
      {"$BRIMLET_A/log.txt", "alpha/log.txt"},
      {"${BRIMLET_A}beta", "alphabeta"},
      {"x$BRIMLET_EMPTY.y", "x.y"},
      {"$BRIMLET_UNSET and ${BRIMLET_UNSET}", "$BRIMLET_UNSET and ${BRIMLET_UNSET}"},
      {"${BRIMLET_A", "${BRIMLET_A"},  // unclosed brace stays as written
      {"cost: 5$, ${}", "cost: 5$, ${}"},
      {"%BRIMLET_A%", "%BRIMLET_A%"},
      {"", ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(OS.ExpandEnvironment(row.text), row.expected);
  }
}

TEST_F(TOSUtilTest, DiskSpaceAndFileTimes) {
  const auto space = OS.GetDiskSpace(TempPath().string());
  ASSERT_TRUE(space);
  EXPECT_GT(space->Total, 0u);
  EXPECT_LE(space->Free, space->Total);
  EXPECT_FALSE(OS.GetDiskSpace((TempPath() / "missing").string()));

  const fs::path file = TempPath() / "file.bin";
  WriteFileText(file, "12345");
  // The first element is the access time, left alone by UTIME_OMIT; the second is the modification
  // time, whose 500000000 nanoseconds are the half second expected below.
  const timespec times[2] = {{0, UTIME_OMIT}, {1704164645, 500000000}};  // 2024-01-02 03:04:05.5 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const auto fileTimes = OS.GetFileTimes(file.string());
  ASSERT_TRUE(fileTimes);
  EXPECT_EQ(fileTimes->Size, 5u);
  // The tolerance of a thousandth of a second is tight enough to notice if the 500 milliseconds
  // were dropped.
  EXPECT_NEAR(fileTimes->Modified, EncodeDateTime(2024, 1, 2, 3, 4, 5, 500), kOneSecond / 1000);
  // utimensat has no argument for the creation time, so the test can only expect it to be close to
  // the present.
  EXPECT_NEAR(fileTimes->Created, Now(), kOneMinute);
  EXPECT_FALSE(OS.GetFileTimes((TempPath() / "missing").string()));
}

TEST_F(TOSUtilTest, DarkThemeFallsBackToTheGtkTheme) {
  // No session bus: the portal cannot answer, so the GTK settings decide.
  const TScopedEnv noBus({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (TempPath() / "no-bus").string()},
                          {"GTK_THEME", ""}});
  const fs::path settings = ConfigHome() / "gtk-3.0/settings.ini";
  // No settings file has been written yet, and without one the theme counts as light.
  EXPECT_FALSE(OS.IsDarkTheme());
  fs::create_directories(settings.parent_path());
  struct {
    const char* settings;
    bool isDark;
  } const cases[] = {
      {"[Settings]\ngtk-theme-name=Adwaita\n", false},
      {"[Settings]\ngtk-theme-name = Adwaita-dark\n", true},
      {"[Settings]\ngtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=1\n", true},
  };
  // Dark is recognised by the "-dark" ending of the theme name, with or without blanks around '=',
  // and by the prefer-dark key even when the name is a light one.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.settings);
    WriteFileText(settings, row.settings);
    EXPECT_EQ(OS.IsDarkTheme(), row.isDark);
  }
  const TScopedEnv forced(std::map<std::string, std::string>{{"GTK_THEME", "Adwaita:dark"}});
  // Replaces the last row's text, whose prefer-dark key would give true by itself. With a plain
  // light theme in the file, the result can come only from GTK_THEME.
  WriteFileText(settings, "[Settings]\ngtk-theme-name=Adwaita\n");
  EXPECT_TRUE(OS.IsDarkTheme());
}

TEST_F(TOSUtilTest, DarkThemeFollowsThePortalBeforeTheGtkTheme) {
  const fs::path settings = ConfigHome() / "gtk-3.0/settings.ini";
  fs::create_directories(settings.parent_path());
  struct {
    const char* name;
    int scheme;  // the portal's answer; -1 for no portal
    const char* gtkTheme;
    bool isDark;
  } const cases[] = {
      {"portal dark over a light GTK theme", 1, "Adwaita", true},
      {"portal light over a dark GTK theme", 2, "Adwaita-dark", false},
      {"no preference: the GTK theme decides", 0, "Adwaita-dark", true},
      {"no preference, light GTK theme", 0, "Adwaita", false},
      {"no portal: the GTK theme decides", -1, "Adwaita-dark", true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // A new folder for every row, so that a socket or ready file from the round before can't end
    // the wait too early.
    const TTempDir folder;
    const TFakePortal portal(folder.Path(), row.scheme);
    // Declared after the portal because it needs its address. GTK_THEME is emptied so that a value
    // from outside can't decide the rows that fall back to the GTK theme.
    const TScopedEnv env({{"DBUS_SESSION_BUS_ADDRESS", portal.Address}, {"GTK_THEME", ""}});
    WriteFileText(settings, std::string("[Settings]\ngtk-theme-name=") + row.gtkTheme + "\n");
    EXPECT_EQ(OS.IsDarkTheme(), row.isDark);
  }
}
