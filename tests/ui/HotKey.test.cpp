/*
 * Tests the shortcut editor by typing keys into it, then the key table for duplicates, and finally
 * both together with the global grabber on a private X server. A shortcut travels through all of
 * them as one 16-bit value, modifier flags combined with a key code, where 0 means none. The table
 * ties each code to its Qt key, text and X11 name.
 */
#include "HotKey.h"

#include <set>

#include <gtest/gtest.h>

// Qt before Xlib: Xlib's macros (Bool, Status, None) break Qt's headers.
#include <QTest>

#include "OSUtil.HotKey.h"
#include "TestProcess.h"
#include "TestSupport.h"

#include <X11/Xlib.h>

namespace {

constexpr uint16_t kShift = THotKeyGrabber::kShiftFlag;
constexpr uint16_t kCtrl = THotKeyGrabber::kCtrlFlag;
constexpr uint16_t kAlt = THotKeyGrabber::kAltFlag;
constexpr uint16_t kF5 = 0x74;

TEST(HotKeyTest, KeysTypedIntoTheEditorBecomeShortcuts) {
  THotKey editor;
  editor.show();
  struct TRow {
    const char* Name;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    uint16_t Expected;  // after the press; every row starts from Ctrl+A
    const char* Text;
  };
  // The Ctrl+A start tells two outcomes apart: Backspace or Delete alone must store 0, while a
  // lone modifier or an unknown key must leave Ctrl+A in place.
  const TRow rows[] = {
      {"F5 alone takes Ctrl", Qt::Key_F5, Qt::NoModifier, kCtrl | kF5, "Ctrl+F5"},
      {"Shift+F5 stays", Qt::Key_F5, Qt::ShiftModifier, kShift | kF5, "Shift+F5"},
      {"Backspace alone clears", Qt::Key_Backspace, Qt::NoModifier, 0, ""},
      {"Delete alone clears", Qt::Key_Delete, Qt::NoModifier, 0, ""},
      {"Ctrl+Backspace is a shortcut", Qt::Key_Backspace, Qt::ControlModifier, kCtrl | 0x08, "Ctrl+Backspace"},
      {"Ctrl+Alt+G", Qt::Key_G, Qt::ControlModifier | Qt::AltModifier, kCtrl | kAlt | 'G', "Ctrl+Alt+G"},
      {"a shifted symbol is its key", Qt::Key_Exclam, Qt::ShiftModifier | Qt::ControlModifier, kShift | kCtrl | '1',
       "Ctrl+Shift+1"},
      {"keypad digits have codes of their own", Qt::Key_3, Qt::KeypadModifier | Qt::AltModifier, kAlt | 0x63,
       "Alt+Num 3"},
      {"a modifier alone is no shortcut", Qt::Key_Control, Qt::ControlModifier, kCtrl | 'A', "Ctrl+A"},
      {"an unknown key is ignored", Qt::Key_Eacute, Qt::NoModifier, kCtrl | 'A', "Ctrl+A"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    editor.SetHotKey(kCtrl | 'A');
    QTest::keyClick(&editor, row.Key, row.Modifiers);
    EXPECT_EQ(editor.HotKey(), row.Expected);
    EXPECT_EQ(ShortCutToText(editor.HotKey()), row.Text);
  }
}

TEST(HotKeyTest, EveryKeyHasOneCodeAndText) {
  std::set<uint8_t> codes;
  std::set<std::pair<int, bool>> qtKeys;
  for (const TShortCutKey& key : ShortCutKeys()) {
    SCOPED_TRACE(key.Text);
    EXPECT_TRUE(codes.insert(key.VirtualKey).second);
    // The keypad flag is part of the identity, since Qt reports the same key value for a digit on
    // the keypad and in the main row.
    EXPECT_TRUE(qtKeys.insert({key.QtKey, key.IsKeypad}).second);
    EXPECT_FALSE(key.Text.empty());
  }
}

// Every key of the table, typed into the editor, is grabbed by the global hot key on a real X server
// under the same code: another program then finds the combination taken.
TEST(HotKeyTest, TheTableRoundTripsThroughTheX11Grab) {
  // Declared first and so destroyed last: the grabber goes and the environment is restored while
  // the server still runs.
  TXvfb xvfb;
  const TScopedEnv display({{"DISPLAY", xvfb.Display()}, {"XAUTHORITY", "/dev/null"}});
  Display* other = XOpenDisplay(xvfb.Display().c_str());
  ASSERT_NE(other, nullptr);
  const auto isHeld = [other](KeyCode code, unsigned mods) {
    // Static because Xlib takes a plain function pointer, so the handler lambda cannot capture a
    // local. It is reset on each call to drop an earlier result.
    static int error;
    error = Success;
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
      error = e->error_code;
      return 0;
    });
    XGrabKey(other, code, mods, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    // Xlib buffers requests and errors arrive later. The round trip makes sure a BadAccess has
    // been recorded before the result is read.
    XSync(other, False);
    // Gives back the combination if the probe obtained it; otherwise the probe itself would block
    // later grabs.
    XUngrabKey(other, code, mods, DefaultRootWindow(other));
    XSync(other, False);
    XSetErrorHandler(previous);
    return error == BadAccess;
  };

  THotKey editor;
  editor.show();
  const auto grabber = CreateHotKeyGrabber();
  int grabbed = 0;
  for (const TShortCutKey& key : ShortCutKeys()) {
    SCOPED_TRACE(key.Text);
    if (key.QtKey == Qt::Key_Backspace || key.QtKey == Qt::Key_Tab) continue;  // editing keys of the editor
    // Starts from empty, so a key the editor ignores cannot pass on the previous key's value.
    editor.SetHotKey(0);
    // Alt keeps the editor from changing the input, as it does when it adds Ctrl to a bare F5. On
    // the X side it is Mod1Mask.
    QTest::keyClick(&editor, static_cast<Qt::Key>(key.QtKey),
                    Qt::AltModifier | (key.IsKeypad ? Qt::KeypadModifier : Qt::NoModifier));
    ASSERT_EQ(editor.HotKey(), kAlt | key.VirtualKey);
    const KeySym sym = XStringToKeysym(key.X11Name.c_str());
    ASSERT_NE(sym, NoSymbol) << key.X11Name;
    const KeyCode code = XKeysymToKeycode(other, sym);
    if (code == 0) {  // not on this server's keyboard: the grab says so
      EXPECT_THROW(grabber->SetShortCut(editor.HotKey()), EHotKeyError);
      continue;
    }
    grabber->SetShortCut(editor.HotKey());
    EXPECT_TRUE(isHeld(code, Mod1Mask));
    ++grabbed;
  }
  grabber->SetShortCut(0);
  // Keys absent from the server's keyboard are skipped above, so this keeps the test from passing
  // with hardly any key grabbed.
  EXPECT_GT(grabbed, 80);
  XCloseDisplay(other);
}

}  // namespace
