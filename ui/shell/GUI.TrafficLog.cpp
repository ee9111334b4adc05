/*
 * Sums recent speed samples, formats a traffic record and appends it to a file.
 */
#include "GUI.TrafficLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "Core.Utils.h"

uint64_t SumNewest(const TSpeedHistory& history, int32_t seconds) {
  uint64_t sum = 0;
  // With 300 samples, 60 seconds adds indices 0 to 59; with 20 samples it adds just those 20.
  // Negative seconds give 0.
  const int32_t count = std::min(history.Count, std::max(seconds, 0));
  for (int32_t i = 0; i < count; ++i) sum += history.GetSample(i);
  return sum;
}

std::string TrafficLogLine(TDateTime now, uint64_t received, uint64_t sent, char separator) {
  return FormatShortDate(now) + separator + FormatLongTime(now) + separator + std::to_string(received) + separator +
         std::to_string(sent) + "\r\n";
}

void AppendTrafficLog(const std::string& fileName, const std::string& line) {
  // O_APPEND puts each write at the current end of the file, even when another process has
  // extended it.
  const int fd = open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Cannot write the traffic log '" + fileName + "': " + std::strerror(errno));
  size_t written = 0;
  // One write may take only part of the line, so the rest follows from where it stopped.
  while (written < line.size()) {
    const ssize_t n = write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close may change errno.
      const int error = errno;
      close(fd);
      throw std::runtime_error("Cannot write the traffic log '" + fileName + "': " + std::strerror(error));
    }
    written += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only on close.
  if (close(fd) != 0) throw std::runtime_error("Cannot write the traffic log '" + fileName + "': " + std::strerror(errno));
}
