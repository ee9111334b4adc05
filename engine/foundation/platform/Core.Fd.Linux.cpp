/*
 * Closes the held descriptor before taking another, sparing an identical one.
 */
#include "Core.Fd.h"

#include <unistd.h>

void TFd::Reset(int fd) noexcept {
  if (FFd >= 0 && FFd != fd) ::close(FFd);
  FFd = fd;
}
