#pragma once

#include <stdexcept>
#include <stop_token>
#include <string>

class ENamedMutexError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A lock known by name to every process of the computer (of the network namespace, on Linux) and
// released by the system when its owner ends, so a crashed owner never leaves it held. Names that
// start with "Global\" are shared by all users; other names are private to the user. One thread
// uses an object at a time.
class TNamedMutex final {
public:
  // Throws ENamedMutexError when the name is too long for the system.
  explicit TNamedMutex(std::string name);
  ~TNamedMutex();  // releases the lock when owned
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;

  // True when this object owns the lock, now or already; false when another owner holds it.
  // Throws ENamedMutexError on a system failure.
  [[nodiscard]] bool TryLock();
  // Waits without a time limit until this object owns the lock (true) or stop is requested (false).
  // Throws ENamedMutexError on a system failure.
  [[nodiscard]] bool Lock(std::stop_token stop);
  // Releases the lock when owned; waiters are woken at once.
  void Unlock();

  [[nodiscard]] bool Owned() const { return FSocket >= 0; }
  [[nodiscard]] const std::string& Name() const { return FName; }

private:
  std::string FName;
  std::string FAddress;  // the system's key for the name
  int FSocket = -1;      // held while owned
};
