#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Core.DateTime.h"

struct TIconSize {
  int Width = 0;
  int Height = 0;
};

struct TDiskSpace {
  uint64_t Free = 0;   // bytes the caller may use
  uint64_t Total = 0;  // bytes of the whole volume
};

struct TFileTimes {
  TDateTime Created = 0;  // local time
  uint64_t Size = 0;
  TDateTime Modified = 0;  // local time
};

// The operating-system services the portable parts need. No operation raises: a failed call gives
// the documented fallback. The operations keep no state and may be called from any thread.
class TOSUtil {
public:
  virtual ~TOSUtil() = default;

  // The process runs with effective uid 0.
  [[nodiscard]] virtual bool IsUserAdmin() const = 0;
  // The desktop prefers a dark colour scheme; false when nothing says so.
  [[nodiscard]] virtual bool IsDarkTheme() const = 0;
  // Login name of the real uid; its digits when the uid has no name. Never empty.
  [[nodiscard]] virtual std::string GetUserName() const = 0;
  // The host name; empty when it cannot be read.
  [[nodiscard]] virtual std::string GetComputerName() const = 0;
  // Per-user and all-users data folders, created 0700 when missing, without a trailing '/'.
  [[nodiscard]] virtual std::string GetUserDataFolder() const = 0;
  [[nodiscard]] virtual std::string GetCommonDataFolder() const = 0;
  // In device-independent pixels.
  [[nodiscard]] virtual TIconSize GetSmallIconSize() const = 0;
  // 1 Monday .. 7 Sunday from the locale's LC_TIME; 1 when the locale cannot be read.
  [[nodiscard]] virtual int GetFirstDayOfWeek() const = 0;
  // Space of the volume that holds folder; nullopt when it cannot be read.
  [[nodiscard]] virtual std::optional<TDiskSpace> GetDiskSpace(const std::string& folder) const = 0;
  // A file can be created in folder; the probe file is removed again.
  [[nodiscard]] virtual bool IsFolderWritable(const std::string& folder) const = 0;
  // Replaces $NAME and ${NAME} with the variable's value; unknown names stay as written.
  [[nodiscard]] virtual std::string ExpandEnvironment(const std::string& text) const = 0;
  // nullopt when the file cannot be examined.
  [[nodiscard]] virtual std::optional<TFileTimes> GetFileTimes(const std::string& fileName) const = 0;

  // GetCommonDataFolder followed by '/' and each non-empty sub-folder; creates nothing below the folder.
  [[nodiscard]] std::string GetCommonDataPath(const std::string& sub1, const std::string& sub2) const;
};

// The platform's facade, created on first use.
[[nodiscard]] TOSUtil& OSUtilInstance();

// Creates path and any missing parents with mode 0700; true when the folder exists afterwards.
[[nodiscard]] bool ForceDirectories(const std::string& path);
