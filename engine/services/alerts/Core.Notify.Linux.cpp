// The real effects of the alert actions on Linux: programs by posix_spawn, sounds by libcanberra.
#include "Core.Notify.h"

#include <memory>
#include <mutex>

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>

#include "Core.DB.h"
#include "Core.Settings.h"
#include "OSUtil.h"

extern char** environ;

namespace {

std::optional<pid_t> SpawnDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  std::vector<char*> args;
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return std::nullopt;
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Its own session: the program outlives us and gets none of our terminal's signals.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  return pid;
}

// libcanberra is loaded when the first sound plays, so the program neither links nor needs it.
class TCanberra final {
public:
  ~TCanberra() {
    if (FContext != nullptr && FDestroy != nullptr) FDestroy(FContext);
    if (FLibrary != nullptr) dlclose(FLibrary);
  }

  void Play(const std::string& fileName) {
    std::lock_guard lock(FLock);
    if (!Load()) return;
    // Id 0: this sound is never cancelled; ca_context_play returns at once and plays on its own thread.
    FPlay(FContext, 0, "media.filename", fileName.c_str(), static_cast<const char*>(nullptr));
  }

private:
  struct TContext;
  using TCreate = int (*)(TContext**);
  using TDestroy = int (*)(TContext*);
  using TPlay = int (*)(TContext*, uint32_t, ...);

  bool Load() {
    if (FContext != nullptr) return true;
    if (FTried) return false;
    FTried = true;
    FLibrary = dlopen("libcanberra.so.0", RTLD_NOW | RTLD_LOCAL);
    if (FLibrary == nullptr) return false;
    const auto create = reinterpret_cast<TCreate>(dlsym(FLibrary, "ca_context_create"));
    FDestroy = reinterpret_cast<TDestroy>(dlsym(FLibrary, "ca_context_destroy"));
    FPlay = reinterpret_cast<TPlay>(dlsym(FLibrary, "ca_context_play"));
    if (create == nullptr || FDestroy == nullptr || FPlay == nullptr || create(&FContext) != 0) {
      FContext = nullptr;
      return false;
    }
    return true;
  }

  std::mutex FLock;  // guards every member
  void* FLibrary = nullptr;
  TContext* FContext = nullptr;
  TDestroy FDestroy = nullptr;
  TPlay FPlay = nullptr;
  bool FTried = false;
};

void PlayWithCanberra(const std::string& fileName) {
  static TCanberra canberra;
  canberra.Play(fileName);
}

}  // namespace

TAlertSystem TAlertSystem::Default() {
  TAlertSystem system;
  system.StartProgram = SpawnDetached;
  system.PlaySound = PlayWithCanberra;
  system.IsUserAdmin = [] { return OSUtilInstance().IsUserAdmin(); };
  system.SaveSettings = [](const TSettings& settings) { settings.Save(DB()); };
  return system;
}
