#include "OSUtil.HotKey.h"

#include <chrono>
#include <thread>

// Qt before Xlib: Xlib's macros (Bool, Status, None) break Qt's headers.
#include <QCoreApplication>

#include "TestProcess.h"
#include "TestSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

constexpr uint16_t kF12 = 0x7B;
constexpr uint16_t kCtrlAltF12 = THotKeyGrabber::kCtrlFlag | THotKeyGrabber::kAltFlag | kF12;
// The server's keymap turns Ctrl+Alt+F12 into a console switch, so presses use Ctrl+Alt+K.
constexpr std::chrono::milliseconds kQuiet{300};
constexpr uint16_t kCtrlAltK = THotKeyGrabber::kCtrlFlag | THotKeyGrabber::kAltFlag | 'K';

int gProbeError = Success;
int RecordError(Display*, XErrorEvent* error) {
  gProbeError = error->error_code;
  return 0;
}

// Each test gets its own X server; a second connection plays the other program on the desktop.
class THotKeyTest : public TBrimletTest {
protected:
  THotKeyTest() : FEnv({{"DISPLAY", FXvfb.Display()}, {"XAUTHORITY", "/dev/null"}}) {}

  void SetUp() override {
    FOther = XOpenDisplay(FXvfb.Display().c_str());
    ASSERT_NE(FOther, nullptr);
    FRoot = DefaultRootWindow(FOther);
  }
  void TearDown() override {
    if (FOther) XCloseDisplay(FOther);
  }

  KeyCode Code(KeySym sym) const { return XKeysymToKeycode(FOther, sym); }

  // The other program tries to grab the combination; BadAccess means someone holds it.
  int OtherGrab(KeySym sym, unsigned mods) {
    gProbeError = Success;
    const XErrorHandler previous = XSetErrorHandler(RecordError);
    XGrabKey(FOther, Code(sym), mods, FRoot, False, GrabModeAsync, GrabModeAsync);
    XSync(FOther, False);
    XSetErrorHandler(previous);
    return gProbeError;
  }
  bool IsHeld(KeySym sym, unsigned mods) {
    const bool held = OtherGrab(sym, mods) == BadAccess;
    XUngrabKey(FOther, Code(sym), mods, FRoot);
    XSync(FOther, False);
    return held;
  }

  // Presses the keys in order and releases them in reverse, as a user would.
  void Type(std::initializer_list<KeySym> keys) {
    for (const KeySym sym : keys) XTestFakeKeyEvent(FOther, Code(sym), True, CurrentTime);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
      XTestFakeKeyEvent(FOther, Code(*it), False, CurrentTime);
    XSync(FOther, False);
  }

  // Runs the event loop until count reaches expected or the time-out passes, then a little longer to
  // catch extra events. Checks that expect nothing to happen pass a short time-out.
  static void SpinUntil(const int& count, int expected, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (count < expected && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < 20; ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  TXvfb FXvfb;
  TScopedEnv FEnv;
  Display* FOther = nullptr;
  Window FRoot = 0;
};

}  // namespace

TEST_F(THotKeyTest, SupportedOnlyWithAnXDisplay) {
  EXPECT_TRUE(THotKeyGrabber::IsSupported());
  const TScopedEnv noDisplay(std::map<std::string, std::string>{{"DISPLAY", ""}});
  EXPECT_FALSE(THotKeyGrabber::IsSupported());
  const auto grabber = CreateHotKeyGrabber();
  EXPECT_THROW(grabber->SetShortCut(kCtrlAltF12), EHotKeyError);
  EXPECT_NO_THROW(grabber->SetShortCut(0));
}

TEST_F(THotKeyTest, PressedCombinationFiresOnHotKeyWhateverTheLockKeys) {
  const auto grabber = CreateHotKeyGrabber();
  int hits = 0;
  int conflicts = 0;
  grabber->OnHotKey = [&](THotKeyGrabber& sender) {
    EXPECT_EQ(&sender, grabber.get());
    ++hits;
  };
  grabber->OnConflict = [&](THotKeyGrabber&) { ++conflicts; };
  grabber->SetShortCut(kCtrlAltK);
  EXPECT_EQ(conflicts, 0);

  Type({XK_Control_L, XK_Alt_L, XK_k});
  SpinUntil(hits, 1);
  EXPECT_EQ(hits, 1);

  Type({XK_k});  // the bare key is not the hot key
  Type({XK_Control_L, XK_k});
  SpinUntil(hits, 2, kQuiet);
  EXPECT_EQ(hits, 1);

  Type({XK_Num_Lock});
  Type({XK_Caps_Lock});
  Type({XK_Control_L, XK_Alt_L, XK_k});
  SpinUntil(hits, 2);
  EXPECT_EQ(hits, 2);
  Type({XK_Num_Lock});
  Type({XK_Caps_Lock});
}

TEST_F(THotKeyTest, ShortCutsGrabTheMatchingXCombination) {
  struct {
    const char* name;
    uint16_t shortCut;
    KeySym sym;
    unsigned mods;
  } const cases[] = {
      {"Ctrl+Alt+F12", kCtrlAltF12, XK_F12, ControlMask | Mod1Mask},
      {"Shift+A", THotKeyGrabber::kShiftFlag | 'A', XK_a, ShiftMask},
      {"Meta+F12 is Super, not the bare key", THotKeyGrabber::kMetaFlag | kF12, XK_F12, Mod4Mask},
      {"Ctrl+numeric pad 5", THotKeyGrabber::kCtrlFlag | 0x65, XK_KP_5, ControlMask},
      {"Alt+comma", THotKeyGrabber::kAltFlag | 0xBC, XK_comma, Mod1Mask},
  };
  const auto grabber = CreateHotKeyGrabber();
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    grabber->SetShortCut(row.shortCut);
    EXPECT_TRUE(IsHeld(row.sym, row.mods));
    EXPECT_TRUE(IsHeld(row.sym, row.mods | LockMask));
    EXPECT_FALSE(IsHeld(row.sym, 0));
  }
  grabber->SetShortCut(0);  // removal releases every variant
  EXPECT_FALSE(IsHeld(XK_a, ShiftMask));
  EXPECT_FALSE(IsHeld(XK_a, ShiftMask | LockMask));

  EXPECT_THROW(grabber->SetShortCut(THotKeyGrabber::kCtrlFlag | 0x07), EHotKeyError);  // no such key
}

TEST_F(THotKeyTest, CombinationHeldByAnotherProgramFiresOnConflictOnce) {
  ASSERT_EQ(OtherGrab(XK_k, ControlMask | Mod1Mask), Success);
  const auto grabber = CreateHotKeyGrabber();
  int hits = 0;
  int conflicts = 0;
  grabber->OnHotKey = [&](THotKeyGrabber&) { ++hits; };
  grabber->OnConflict = [&](THotKeyGrabber& sender) {
    EXPECT_EQ(&sender, grabber.get());
    ++conflicts;
  };
  grabber->SetShortCut(kCtrlAltK);
  EXPECT_EQ(conflicts, 1);

  // Nothing of ours stays behind: once the other program lets go, every variant is free.
  XUngrabKey(FOther, Code(XK_k), ControlMask | Mod1Mask, FRoot);
  XSync(FOther, False);
  EXPECT_FALSE(IsHeld(XK_k, ControlMask | Mod1Mask));
  EXPECT_FALSE(IsHeld(XK_k, ControlMask | Mod1Mask | LockMask));
  Type({XK_Control_L, XK_Alt_L, XK_k});
  SpinUntil(hits, 1, kQuiet);
  EXPECT_EQ(hits, 0);

  EXPECT_NO_THROW(grabber->SetShortCut(0));
  EXPECT_EQ(conflicts, 1);
}

TEST_F(THotKeyTest, RemovedHotKeyNoLongerFires) {
  const auto grabber = CreateHotKeyGrabber();
  int hits = 0;
  grabber->OnHotKey = [&](THotKeyGrabber&) { ++hits; };
  grabber->SetShortCut(kCtrlAltK);
  Type({XK_Control_L, XK_Alt_L, XK_k});
  SpinUntil(hits, 1);
  ASSERT_EQ(hits, 1);

  grabber->SetShortCut(0);
  EXPECT_EQ(grabber->Key(), 0);
  Type({XK_Control_L, XK_Alt_L, XK_k});
  SpinUntil(hits, 2, kQuiet);
  EXPECT_EQ(hits, 1);
  EXPECT_FALSE(IsHeld(XK_k, ControlMask | Mod1Mask));
}
