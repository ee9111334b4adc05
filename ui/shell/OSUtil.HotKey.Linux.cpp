// Global hot keys as X11 key grabs on the root window, through a display connection of each grabber's
// own, so they work whatever platform Qt itself runs on.
#include "OSUtil.HotKey.h"

#include <array>
#include <memory>
#include <string>

// Qt before Xlib: Xlib's macros (Bool, Status, None) break Qt's headers.
#include <QSocketNotifier>

#include "GUI.Application.h"
#include "HotKey.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

// The keysym of a stored shortcut's key, from the table the editor uses; NoSymbol for codes that are
// no key.
KeySym KeySymOf(uint8_t virtualKey) {
  const TShortCutKey* key = FindShortCutKey(virtualKey);
  return key == nullptr ? NoSymbol : XStringToKeysym(key->X11Name.c_str());
}

constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned ModifiersOf(uint16_t shift) {
  unsigned mods = 0;
  if (shift & THotKeyGrabber::kShiftFlag) mods |= ShiftMask;
  if (shift & THotKeyGrabber::kCtrlFlag) mods |= ControlMask;
  if (shift & THotKeyGrabber::kAltFlag) mods |= Mod1Mask;
  if (shift & THotKeyGrabber::kMetaFlag) mods |= Mod4Mask;  // the Super key
  return mods;
}

// The modifier bit that Num Lock sets on this keyboard; 0 when it sets none.
unsigned NumLockMask(Display* display) {
  const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned mask = 0;
  if (map != nullptr && numLock != 0) {
    for (int modifier = 0; modifier < 8 && mask == 0; ++modifier)
      for (int i = 0; i < map->max_keypermod; ++i)
        if (map->modifiermap[modifier * map->max_keypermod + i] == numLock) mask = 1u << modifier;
  }
  if (map != nullptr) XFreeModifiermap(map);
  return mask;
}

// Collects the first X error of one display while it is installed. Xlib's handler is process-wide, so
// the previous one keeps receiving every other display's errors; main thread only.
class TErrorTrap final {
public:
  explicit TErrorTrap(Display* display) : FDisplay(display) {
    FOuter = gActive;
    gActive = this;
    FPrevious = XSetErrorHandler(&TErrorTrap::Handle);
  }
  ~TErrorTrap() {
    XSetErrorHandler(FPrevious);
    gActive = FOuter;
  }
  TErrorTrap(const TErrorTrap&) = delete;
  TErrorTrap& operator=(const TErrorTrap&) = delete;

  // Waits for the server to answer every request so far; the first error's code, Success when none.
  unsigned char Sync() {
    XSync(FDisplay, False);
    return FErrorCode;
  }

private:
  static int Handle(Display* display, XErrorEvent* error) {
    for (TErrorTrap* trap = gActive; trap != nullptr; trap = trap->FOuter) {
      if (trap->FDisplay != display) continue;
      if (trap->FErrorCode == Success) trap->FErrorCode = error->error_code;
      return 0;
    }
    return gActive && gActive->FPrevious ? gActive->FPrevious(display, error) : 0;
  }

  static inline TErrorTrap* gActive = nullptr;
  Display* FDisplay;
  TErrorTrap* FOuter = nullptr;
  XErrorHandler FPrevious = nullptr;
  unsigned char FErrorCode = Success;
};

class TPlatformHotKeyGrabber final : public THotKeyGrabber {
public:
  TPlatformHotKeyGrabber() : FDisplay(XOpenDisplay(nullptr)) {
    if (FDisplay == nullptr) return;
    FNotifier = std::make_unique<QSocketNotifier>(ConnectionNumber(FDisplay), QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, FNotifier.get(),
                     [this] { Guarded([this] { ReadEvents(); }); });
  }

  ~TPlatformHotKeyGrabber() override {
    if (FDisplay == nullptr) return;
    FNotifier.reset();
    XCloseDisplay(FDisplay);  // the server drops the connection's grabs
  }

protected:
  void Apply() override {
    Ungrab();
    if (Key() == 0) return;
    if (FDisplay == nullptr) throw EHotKeyError("Global hot keys need an X11 display");
    const KeySym sym = KeySymOf(Key());
    if (sym == NoSymbol) throw EHotKeyError("Key code " + std::to_string(Key()) + " cannot be used as a hot key");
    const KeyCode keyCode = XKeysymToKeycode(FDisplay, sym);
    if (keyCode == 0)
      throw EHotKeyError(std::string("The key ") + XKeysymToString(sym) + " is not on this keyboard");
    const unsigned modifiers = ModifiersOf(Shift());
    unsigned char error = Success;
    {
      TErrorTrap trap(FDisplay);
      Grab(keyCode, modifiers, true);
      error = trap.Sync();
      if (error != Success) {
        Grab(keyCode, modifiers, false);  // drops the variants that did succeed
        trap.Sync();
      }
    }
    ReadEvents();  // XSync may have queued events the notifier will not see
    if (error == BadAccess) {
      DoConflict();
      return;
    }
    if (error != Success) throw EHotKeyError("The X server refused the hot key (error " + std::to_string(error) + ")");
    FKeyCode = keyCode;
    FModifiers = modifiers;
  }

private:
  // The grab must hold whether Caps Lock and Num Lock are on or not, so each combination is grabbed.
  void Grab(KeyCode keyCode, unsigned modifiers, bool isGrab) {
    const unsigned numLock = NumLockMask(FDisplay);
    const Window root = DefaultRootWindow(FDisplay);
    const std::array<unsigned, 4> variants{0u, LockMask, numLock, LockMask | numLock};
    const size_t count = numLock == 0 ? 2 : 4;
    for (size_t i = 0; i < count; ++i) {
      const unsigned locks = variants[i];
      if (isGrab)
        XGrabKey(FDisplay, keyCode, modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
      else
        XUngrabKey(FDisplay, keyCode, modifiers | locks, root);
    }
  }

  void Ungrab() {
    if (FKeyCode == 0) return;
    Grab(FKeyCode, FModifiers, false);
    XFlush(FDisplay);
    FKeyCode = 0;
    FModifiers = 0;
  }

  void ReadEvents() {
    while (FDisplay != nullptr && XPending(FDisplay) > 0) {
      XEvent event;
      XNextEvent(FDisplay, &event);
      if (event.type == KeyPress && FKeyCode != 0 && event.xkey.keycode == FKeyCode &&
          (event.xkey.state & kModifierMask) == FModifiers)
        DoHotKey();
    }
  }

  Display* FDisplay;  // null without X11
  std::unique_ptr<QSocketNotifier> FNotifier;
  KeyCode FKeyCode = 0;  // the grabbed key; 0 when nothing is grabbed
  unsigned FModifiers = 0;
};

}  // namespace

bool THotKeyGrabber::IsSupported() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

std::unique_ptr<THotKeyGrabber> CreateHotKeyGrabber() { return std::make_unique<TPlatformHotKeyGrabber>(); }
