#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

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

// A new grabber for the desktop; the caller owns it. Main thread only.
[[nodiscard]] std::unique_ptr<THotKeyGrabber> CreateHotKeyGrabber();
