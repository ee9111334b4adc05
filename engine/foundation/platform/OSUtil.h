#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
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

// A hot key the program's grabber could not register for a reason other than a conflict.
class EHotKeyError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One global hot key. Lives on the main thread, which receives its events. ShortCut holds the key's
// virtual-key code in the low byte and the flags kShiftFlag, kCtrlFlag, kAltFlag and kMetaFlag.
class THotKeyGrabber {
public:
  static constexpr uint16_t kShiftFlag = 0x2000;
  static constexpr uint16_t kCtrlFlag = 0x4000;
  static constexpr uint16_t kAltFlag = 0x8000;
  static constexpr uint16_t kMetaFlag = 0x1000;

  using TEvent = std::function<void(THotKeyGrabber& sender)>;

  virtual ~THotKeyGrabber() = default;
  THotKeyGrabber(const THotKeyGrabber&) = delete;
  THotKeyGrabber& operator=(const THotKeyGrabber&) = delete;

  // The desktop offers global hot keys.
  [[nodiscard]] static bool IsSupported();

  // Replaces the hot key; 0 (or a value without a key code) removes it. A combination another program
  // holds fires OnConflict and leaves no hot key; any other refusal throws EHotKeyError.
  void SetShortCut(uint16_t value);
  [[nodiscard]] uint16_t ShortCut() const { return FShortCut; }
  [[nodiscard]] uint8_t Key() const { return static_cast<uint8_t>(FShortCut & 0xFF); }
  [[nodiscard]] uint16_t Shift() const { return FShortCut & (kShiftFlag | kCtrlFlag | kAltFlag | kMetaFlag); }

  TEvent OnHotKey;
  TEvent OnConflict;

protected:
  THotKeyGrabber() = default;
  virtual void Apply() = 0;
  void DoHotKey();
  void DoConflict();

private:
  uint16_t FShortCut = 0;
};

// A new grabber for the desktop; the caller owns it. IsSupported and CreateHotKeyGrabber are defined by
// the user interface's platform half, which owns the display connection.
[[nodiscard]] std::unique_ptr<THotKeyGrabber> CreateHotKeyGrabber();
