/*
 * Drives TAutoStart against real files in the test's own config folder and checks the autostart
 * entry it writes, keeps or deletes. SetEnabled makes the change; the fixture then reads the entry
 * back with its own Exec parser, so a mistake in the writer's quoting is not repeated by the
 * check. The desktop-file-validate tool gives a second verdict on the written file. The tests
 * share nothing but the fixture's helpers, and cover file modes, entries that were there before,
 * awkward program paths and a read-only folder.
 */
#include "Core.AutoStart.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "TestProcess.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class TAutoStartTest : public TBrimletTest {
protected:
  [[nodiscard]] fs::path Folder() const { return ConfigHome() / "autostart"; }
  [[nodiscard]] fs::path Entry() const { return Folder() / "Brimlet.desktop"; }

  // The entry read back as a desktop would: its Exec value as an argument vector.
  [[nodiscard]] std::vector<std::string> ExecArguments() const { return ParseExec(ExecValue(ReadFileText(Entry()))); }

  // desktop-file-validate's verdict on the entry: "" when it has nothing to say.
  [[nodiscard]] std::string ValidatorComplaints() const {
    // A missing tool is returned as a complaint, so a test that expects "" fails with the package
    // to install instead of passing unchecked.
    if (!fs::exists("/usr/bin/desktop-file-validate")) return "desktop-file-validate is missing: install desktop-file-utils";
    const fs::path output = TempPath() / "validate.out";
    TChildProcess validator({"/usr/bin/desktop-file-validate", Entry().string()}, {}, output);
    const auto code = validator.Wait(20s);
    // The wait gives an optional. Without a value it compares unequal to 0, so a timeout takes
    // this branch too and reads "exit timeout: ..." followed by the output so far.
    if (code != 0) return "exit " + (code ? std::to_string(*code) : "timeout") + ": " + ReadFileText(output);
    // Text printed despite exit code 0, such as a warning, is still returned and fails a
    // comparison with "".
    return ReadFileText(output);
  }

  static std::string ExecValue(const std::string& text) {
    // The leading newline keeps a key that merely ends in these letters, such as TryExec, from
    // matching. It also means that an Exec on the very first line is not found.
    const size_t at = text.find("\nExec=");
    if (at == std::string::npos) return "<no Exec>";
    const size_t start = at + 6;
    // On a last line without a newline, find gives npos; the length is then far too large and
    // substr stops at the end of the text.
    return text.substr(start, text.find('\n', start) - start);
  }

  // The Exec rules of the desktop entry format, done independently of the writer: first the string
  // escapes, then the quoting of the command line, with "%%" for a literal '%'.
  static std::vector<std::string> ParseExec(const std::string& value) {
    std::string command;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] != '\\' || i + 1 == value.size()) {
        command += value[i];
        continue;
      }
      const char next = value[++i];
      // Errors come back as a single bracketed argument. It can't equal an expected argument
      // vector, so the comparison fails and prints the reason.
      if (std::string("sntr\\").find(next) == std::string::npos) return {"<bad escape in " + value + ">"};
      // Four backslashes in the file become two here, and the quoting pass below turns those two
      // into one.
      command += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }
    std::vector<std::string> arguments;
    std::string current;
    bool quoted = false;
    // Tells an empty quoted argument from no argument at all: "" between spaces yields an empty
    // string, while two spaces in a row yield nothing.
    bool hasArgument = false;
    for (size_t i = 0; i < command.size(); ++i) {
      const char c = command[i];
      if (c == '%') {
        // Tested before the quoting state, so a single '%' is an error inside quotes as well;
        // "100%%" reads back as "100%".
        if (i + 1 == command.size() || command[i + 1] != '%') return {"<field code in " + command + ">"};
        current += '%';
        hasArgument = true;
        ++i;
      } else if (quoted) {
        // Inside quotes a backslash escapes just these four characters. Before any other one it
        // falls through to the "unescaped" error below, because the backslash is itself in the
        // set.
        if (c == '\\' && i + 1 < command.size() && std::string("\"`$\\").find(command[i + 1]) != std::string::npos)
          current += command[++i];
        else if (c == '"')
          quoted = false;
        else if (std::string("\"`$\\").find(c) != std::string::npos)
          return {"<unescaped " + std::string(1, c) + " in " + command + ">"};
        else
          current += c;
      } else if (c == ' ') {
        if (hasArgument) arguments.push_back(current);
        current.clear();
        hasArgument = false;
      } else if (c == '"') {
        // The text collected so far is kept, so a quote may open in the middle of an argument: a"b
        // c" becomes the one argument "ab c".
        quoted = hasArgument = true;
      } else if (std::string("\t\n'\\><~|&;$*?#()`").find(c) != std::string::npos) {
        return {"<reserved " + std::string(1, c) + " outside quotes in " + command + ">"};
      } else {
        current += c;
        hasArgument = true;
      }
    }
    if (quoted) return {"<open quote in " + command + ">"};
    if (hasArgument) arguments.push_back(current);
    return arguments;
  }

  static mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    // A failed stat is recorded without ending the test; the zeroed struct then gives mode 0.
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type bits, so the result compares directly with values such as 0644.
    return info.st_mode & 07777;
  }
};

TEST_F(TAutoStartTest, EnablingWritesAnEntryThatRunsTheProgramWithAutoAndDisablingRemovesOnlyIt) {
  const TAutoStart autoStart;
  EXPECT_FALSE(autoStart.IsEnabled());
  autoStart.SetEnabled(false);  // absent: nothing to do
  EXPECT_FALSE(fs::exists(Folder()));

  autoStart.SetEnabled(true);
  EXPECT_TRUE(autoStart.IsEnabled());
  EXPECT_EQ(TAutoStart::EntryFile(), Entry());
  // Built without a path, TAutoStart must name the running executable, which is what the /proc
  // link points to.
  EXPECT_EQ(ExecArguments(), (std::vector<std::string>{fs::read_symlink("/proc/self/exe").string(), "-auto"}));
  EXPECT_EQ(ModeOf(Entry()), 0644u);
  // The folder was shown to be absent above, so this mode is the one SetEnabled gave it.
  EXPECT_EQ(ModeOf(Folder()), 0700u);
  EXPECT_EQ(ValidatorComplaints(), "");

  const auto written = fs::last_write_time(Entry());
  WriteFileText(Folder() / "other.desktop", "[Desktop Entry]\n");
  autoStart.SetEnabled(true);  // already on: untouched
  EXPECT_EQ(fs::last_write_time(Entry()), written);

  autoStart.SetEnabled(false);
  EXPECT_FALSE(autoStart.IsEnabled());
  EXPECT_FALSE(fs::exists(Entry()));
  std::vector<std::string> left;
  for (const auto& file : fs::directory_iterator(Folder())) left.push_back(file.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"other.desktop"});  // no temporary file either
}

TEST_F(TAutoStartTest, AnExistingEntryCountsByWhetherTheDesktopWouldRunItNotByItsCommand) {
  struct TCase {
    const char* Name;
    const char* Text;
    bool Enabled;
  };
  // Blanks around '=' and a carriage return at the line's end must not hide the value "true", and
  // a Hidden key counts only in the [Desktop Entry] group. An empty file counts as switched on.
  const TCase cases[] = {
      // name                     entry text                                                       on
      {"older installation", "[Desktop Entry]\nType=Application\nExec=/opt/old/brimlet /auto\n", true},
      {"not even an entry", "", true},
      {"hidden", "[Desktop Entry]\nExec=brimlet\nHidden=true\n", false},
      {"hidden with blanks", "[Desktop Entry]\nHidden = true\r\n", false},
      {"switched off in GNOME", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"switched on in GNOME", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\nHidden=false\n", true},
      {"hidden in another group", "[Desktop Entry]\nExec=brimlet\n[Desktop Action x]\nHidden=true\n", true},
  };
  fs::create_directories(Folder());
  const TAutoStart autoStart("/usr/bin/brimlet");
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    WriteFileText(Entry(), row.Text);
    EXPECT_EQ(autoStart.IsEnabled(), row.Enabled);
    // Enabling has two outcomes here: an entry that already counts as on keeps its text byte for
    // byte, even with a foreign command, while a switched-off one is overwritten.
    autoStart.SetEnabled(true);
    if (row.Enabled) {
      EXPECT_EQ(ReadFileText(Entry()), row.Text);  // left as it is
    } else {
      EXPECT_EQ(ExecArguments(), (std::vector<std::string>{"/usr/bin/brimlet", "-auto"}));  // replaced by ours
    }
    EXPECT_TRUE(autoStart.IsEnabled());
  }
}

TEST_F(TAutoStartTest, AnyProgramPathSurvivesTheExecQuoting) {
  // The literal in the last path is split after \xbc because a hex escape takes in every hex digit
  // that follows, and the 'f' of the next piece would be one.
  const std::string paths[] = {
      "/opt/My Programs/brimlet",
      "/opt/\"quoted\"/it's/brimlet",
      "/opt/$HOME/${PATH}/`id`/brimlet",
      "/opt/back\\slash\\\\twice/\\\"/brimlet",
      "/opt/100%/%f%%u/brimlet",
      "/opt/line\nbreak/tab\there/cr\rx/brimlet",
      "/opt/~user/;|&<>*?#()=[]/brimlet",
      "/opt/Pr\xc3\xbc" "fung/\xe2\x82\xac/brimlet",
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    const TAutoStart autoStart(path);
    autoStart.SetEnabled(true);
    EXPECT_EQ(ExecArguments(), (std::vector<std::string>{path, "-auto"}));
    EXPECT_EQ(ValidatorComplaints(), "");
    // Needed before the next path: an entry that is already on is left untouched, so the check
    // would otherwise read the previous path's command.
    autoStart.SetEnabled(false);
  }
  // A control character and bytes that are not valid UTF-8 must be refused, with no entry left
  // behind.
  for (const std::string path : {"/opt/\x01/brimlet", "/opt/\xff\xfe/brimlet"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(TAutoStart(path).SetEnabled(true), EAutoStartError);
    EXPECT_FALSE(fs::exists(Entry()));
  }
}

TEST_F(TAutoStartTest, AFolderThatCannotBeWrittenGivesAnErrorNamingTheEntry) {
  struct TCase {
    const char* Name;
    bool HasFolder;
    bool HasEntry;
    std::string Expected;
  };
  const std::string entry = (ConfigHome() / "autostart" / "Brimlet.desktop").string();
  const TCase cases[] = {
      {"no folder yet", false, false,
       "Creating the folder of the autostart entry '" + entry + "' failed: Read-only file system"},
      {"folder", true, false, "Writing the autostart entry '" + entry + "' failed: Read-only file system"},
      {"entry to delete", true, true, "Deleting the autostart entry '" + entry + "' failed: Read-only file system"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    // Starts each case from nothing. This works because the read-only guard of the round before
    // has gone out of scope by now.
    fs::remove_all(ConfigHome());
    fs::create_directories(row.HasFolder ? Folder() : ConfigHome());
    if (row.HasEntry) WriteFileText(Entry(), "[Desktop Entry]\n");
    // Comes after the folder and the entry are set up, since neither could be created once the
    // path is read-only.
    const TReadOnlyPath readOnly(ConfigHome());
    const TAutoStart autoStart("/usr/bin/brimlet");
    try {
      // With an entry present this asks for deletion, without one for creation, so the three rows
      // reach the delete, folder and write errors.
      autoStart.SetEnabled(!row.HasEntry);
      ADD_FAILURE() << "no error";
    } catch (const EAutoStartError& e) {
      EXPECT_EQ(std::string(e.what()), row.Expected);
    }
    EXPECT_EQ(autoStart.IsEnabled(), row.HasEntry);  // unchanged
  }
}

}  // namespace
