#pragma once

#include <utility>

// Owns a file descriptor and closes it; -1 holds none.
class TFd final {
public:
  explicit TFd(int fd = -1) noexcept : FFd(fd) {}
  TFd(TFd&& other) noexcept : FFd(other.Release()) {}
  TFd& operator=(TFd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;

  [[nodiscard]] int Get() const noexcept { return FFd; }
  [[nodiscard]] bool IsOpen() const noexcept { return FFd >= 0; }
  // Closes the descriptor held and takes fd.
  void Reset(int fd = -1) noexcept;
  // Gives the descriptor up without closing it.
  [[nodiscard]] int Release() noexcept { return std::exchange(FFd, -1); }

private:
  int FFd;
};
