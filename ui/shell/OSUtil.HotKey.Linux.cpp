// Global hot keys as X11 key grabs on the root window, through a display connection of each grabber's
// own, so they work whatever platform Qt itself runs on.
#include "OSUtil.HotKey.h"

#include <array>
#include <memory>
#include <string>

// Qt before Xlib: Xlib's macros (Bool, Status, None) break Qt's headers.
#include <QSocketNotifier>

#include "GUI.Application.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

// Virtual-key codes of the stored shortcuts mapped to X keysyms. Letters and digits are their ASCII
// codes; everything not listed cannot be a hot key.
struct TKeyRange {
  uint8_t First;
  uint8_t Last;
  KeySym FirstSym;
};

constexpr std::array<TKeyRange, 5> kKeyRanges{{
    {0x30, 0x39, XK_0},       // 0..9
    {0x41, 0x5A, XK_a},       // A..Z
    {0x60, 0x69, XK_KP_0},    // numeric pad 0..9
    {0x6A, 0x6F, XK_KP_Multiply},  // * + separator - . / on the numeric pad, in keysym order
    {0x70, 0x87, XK_F1},      // F1..F24
}};

constexpr std::array<std::pair<uint8_t, KeySym>, 32> kKeys{{
    {0x08, XK_BackSpace}, {0x09, XK_Tab},      {0x0D, XK_Return},       {0x13, XK_Pause},
    {0x1B, XK_Escape},    {0x20, XK_space},    {0x21, XK_Prior},        {0x22, XK_Next},
    {0x23, XK_End},       {0x24, XK_Home},     {0x25, XK_Left},         {0x26, XK_Up},
    {0x27, XK_Right},     {0x28, XK_Down},     {0x2C, XK_Print},        {0x2D, XK_Insert},
    {0x2E, XK_Delete},    {0x2F, XK_Help},     {0x90, XK_Num_Lock},     {0x91, XK_Scroll_Lock},
    {0xBA, XK_semicolon}, {0xBB, XK_equal},    {0xBC, XK_comma},        {0xBD, XK_minus},
    {0xBE, XK_period},    {0xBF, XK_slash},    {0xC0, XK_grave},        {0xDB, XK_bracketleft},
    {0xDC, XK_backslash}, {0xDD, XK_bracketright}, {0xDE, XK_apostrophe}, {0x5D, XK_Menu},
}};

KeySym KeySymOf(uint8_t virtualKey) {
  for (const auto& range : kKeyRanges)
    if (virtualKey >= range.First && virtualKey <= range.Last) return range.FirstSym + (virtualKey - range.First);
  for (const auto& [key, sym] : kKeys)
    if (key == virtualKey) return sym;
  return NoSymbol;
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
