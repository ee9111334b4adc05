#pragma once

#include <cstdint>
#include <string>

#include "Core.DateTime.h"

struct TSpeedHistory;

// The bytes of the newest min(Count, seconds) samples of a history.
[[nodiscard]] uint64_t SumNewest(const TSpeedHistory& history, int32_t seconds);

// One line of the traffic log: the locale's short date and long time of now, the received and the
// sent bytes, separated by separator, ended by CR LF.
[[nodiscard]] std::string TrafficLogLine(TDateTime now, uint64_t received, uint64_t sent, char separator);

// Appends line to the file, creating it (0600) when missing. Throws std::runtime_error naming the
// file and the reason.
void AppendTrafficLog(const std::string& fileName, const std::string& line);
