#include "Core.NamedMutex.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Core.Fd.h"

// The lock is an abstract Unix socket bound to the name: binding succeeds for one socket only, the
// kernel drops the binding when the owner's last descriptor closes (also on a crash), and abstract
// names are private to the network namespace. The owner listens so that waiters can connect and
// sleep until the kernel resets their connection, which happens the moment the owner goes away.

namespace {

constexpr std::string_view kGlobalPrefix = "Global\\";
// Safety net for the connect-and-wait path (a foreign socket on our name that does not listen).
constexpr int kRetryMs = 2000;

[[noreturn]] void ThrowSystemError(const std::string& what, const std::string& name) {
  throw ENamedMutexError(what + " for the named lock '" + name + "' failed: " + std::strerror(errno));
}

sockaddr_un MakeAddress(const std::string& key, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, key.data(), key.size());  // sun_path[0] = 0: abstract
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + key.size());
  return address;
}

}  // namespace

TNamedMutex::TNamedMutex(std::string name) : FName(std::move(name)) {
  FAddress = FName.starts_with(kGlobalPrefix) ? FName : FName + "." + std::to_string(::getuid());
  if (FAddress.size() + 1 > sizeof(sockaddr_un::sun_path))
    throw ENamedMutexError("The named lock '" + FName + "' has a name that is too long");
}

TNamedMutex::~TNamedMutex() { Unlock(); }

bool TNamedMutex::TryLock() {
  if (Owned()) return true;
  // Close-on-exec: a program we start must not keep the lock alive after we end.
  TFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) ThrowSystemError("Creating a socket", FName);
  socklen_t length = 0;
  const sockaddr_un address = MakeAddress(FAddress, length);
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    if (errno == EADDRINUSE) return false;
    ThrowSystemError("Binding", FName);
  }
  if (::listen(fd.Get(), SOMAXCONN) != 0) ThrowSystemError("Listening", FName);
  FSocket = fd.Release();
  return true;
}

bool TNamedMutex::Lock(std::stop_token stop) {
  TFd stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stopFd.Get() < 0) ThrowSystemError("Creating an event", FName);
  const std::stop_callback onStop(stop, [&stopFd] {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopFd.Get(), &one, sizeof one);
  });
  socklen_t length = 0;
  const sockaddr_un address = MakeAddress(FAddress, length);
  while (!stop.stop_requested()) {
    if (TryLock()) return true;
    TFd watch(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (watch.Get() < 0) ThrowSystemError("Creating a socket", FName);
    // Connected: sleep until the owner's end resets the connection. Refused or a full backlog: the
    // owner is just starting or ending, or not one of us; look again after a while.
    const bool connected = ::connect(watch.Get(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
    if (!connected && errno != ECONNREFUSED && errno != EAGAIN && errno != ENOENT)
      ThrowSystemError("Connecting", FName);
    pollfd fds[2] = {{stopFd.Get(), POLLIN, 0}, {watch.Get(), static_cast<short>(connected ? POLLIN : 0), 0}};
    const int timeoutMs = connected ? -1 : kRetryMs;
    if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) ThrowSystemError("Waiting", FName);
  }
  return false;
}

void TNamedMutex::Unlock() {
  if (FSocket < 0) return;
  ::close(FSocket);
  FSocket = -1;
}
