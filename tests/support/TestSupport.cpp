/*
 * Scoped objects give a test its own folder, environment and read-only mounts. Their destructors
 * undo the changes, though a thread that once made a path read-only stays in its private mount
 * namespace. The fixture creates its folder before pointing the environment there, so teardown
 * restores the variables first and then deletes the folder. The free functions handle whole files
 * as bytes and fetch one number from the database.
 */
#include "TestSupport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <sched.h>
#include <sys/mount.h>

#include <unistd.h>

#include "Core.DB.h"

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brimlet-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("Cannot create a temporary folder");
  FPath = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

TScopedEnv::TScopedEnv(const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    // Copied before setenv, which may invalidate the pointer; nullopt marks a name that was unset,
    // so the destructor removes it instead of leaving it empty.
    FSaved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    setenv(name.c_str(), value.c_str(), 1);
  }
}

TScopedEnv::~TScopedEnv() {
  for (const auto& [name, value] : FSaved) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

TBrimletTest::TBrimletTest()
    : FEnv({{"XDG_DATA_HOME", (FTemp.Path() / "data").string()},
            {"XDG_CONFIG_HOME", (FTemp.Path() / "config").string()},
            {"TZ", "UTC"}}) {
  tzset();
}

TBrimletTest::~TBrimletTest() { tzset(); }

TReadOnlyPath::TReadOnlyPath(std::filesystem::path path) : FPath(std::move(path)) {
  // unshare moves just the calling thread, so the flag is per thread and later objects reuse the
  // namespace.
  static thread_local bool isolated = false;
  const auto fail = [](const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
  };
  if (!isolated) {
    // Only this thread's view changes; private, so that nothing reaches the machine's own mounts.
    if (unshare(CLONE_NEWNS) != 0) fail("unshare(CLONE_NEWNS)");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount --make-rprivate /");
    isolated = true;
  }
  // Binding the path onto itself makes it a mount point, which the remount below can turn
  // read-only without affecting its surroundings.
  if (mount(FPath.c_str(), FPath.c_str(), nullptr, MS_BIND, nullptr) != 0) fail("bind mount " + FPath.string());
  if (mount(nullptr, FPath.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    // No destructor runs after a throwing constructor, so the bind mount is dropped here.
    umount2(FPath.c_str(), MNT_DETACH);
    fail("read-only remount " + FPath.string());
  }
}

TReadOnlyPath::~TReadOnlyPath() { umount2(FPath.c_str(), MNT_DETACH); }

std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFileText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Cannot write " + path.string());
  out << text;
}

int64_t QueryInt64(const std::string& sql) {
  TBrimletDB& db = DB();
  const TSQLiteLock lock(db);
  TSQLiteStatement statement(db, sql);
  const int64_t value = db.Step() ? db.GetInt64(0) : -1;
  statement.Close();
  return value;
}
