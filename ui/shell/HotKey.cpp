/*
 * Translates between Qt key presses, stored 16-bit shortcuts and their display text, and provides
 * the control that captures one. BuildKeys fills a single table on first use, and the lookups in
 * both directions scan it linearly. A key press in THotKey goes through ShortCutOf to a number,
 * SetHotKey stores it and notifies the owner, and paintEvent turns it back into text with
 * ShortCutToText. Zero means no shortcut throughout.
 */
#include "HotKey.h"

#include <array>
#include <tuple>
#include <utility>

#include <QKeyEvent>
#include <QPainter>

#include "OSUtil.HotKey.h"

namespace {

// Virtual-key codes are unique in the table, which lets FindShortCutKey stop at the first match.
// Qt codes are not: the main 5 and Num 5 share Qt::Key_5 and differ only in the keypad flag, so a
// search by Qt key has to compare both.
std::vector<TShortCutKey> BuildKeys() {
  std::vector<TShortCutKey> keys;
  const auto add = [&keys](int virtualKey, int qtKey, std::string text, std::string x11Name, bool isKeypad = false) {
    keys.push_back({static_cast<uint8_t>(virtualKey), qtKey, isKeypad, std::move(text), std::move(x11Name)});
  };
  for (int i = 0; i <= 9; ++i) add(0x30 + i, Qt::Key_0 + i, std::to_string(i), std::to_string(i));
  // The X11 name is the lower-case letter, the keysym of the key without Shift, while the text and
  // Qt's key code use the capital.
  for (int i = 0; i < 26; ++i)
    add(0x41 + i, Qt::Key_A + i, std::string(1, static_cast<char>('A' + i)), std::string(1, static_cast<char>('a' + i)));
  for (int i = 0; i <= 9; ++i) add(0x60 + i, Qt::Key_0 + i, "Num " + std::to_string(i), "KP_" + std::to_string(i), true);
  add(0x6A, Qt::Key_Asterisk, "Num *", "KP_Multiply", true);
  add(0x6B, Qt::Key_Plus, "Num +", "KP_Add", true);
  add(0x6C, Qt::Key_Comma, "Num ,", "KP_Separator", true);
  add(0x6D, Qt::Key_Minus, "Num -", "KP_Subtract", true);
  add(0x6E, Qt::Key_Period, "Num .", "KP_Decimal", true);
  add(0x6F, Qt::Key_Slash, "Num /", "KP_Divide", true);
  // Function keys are contiguous in both numberings, so i = 5 gives 0x74 and Qt::Key_F5.
  for (int i = 1; i <= 24; ++i) add(0x70 + i - 1, Qt::Key_F1 + i - 1, "F" + std::to_string(i), "F" + std::to_string(i));
  const std::array<std::tuple<int, Qt::Key, const char*, const char*>, 32> named{{
      {0x08, Qt::Key_Backspace, "Backspace", "BackSpace"}, {0x09, Qt::Key_Tab, "Tab", "Tab"},
      {0x0D, Qt::Key_Return, "Enter", "Return"},           {0x13, Qt::Key_Pause, "Pause", "Pause"},
      {0x1B, Qt::Key_Escape, "Esc", "Escape"},             {0x20, Qt::Key_Space, "Space", "space"},
      {0x21, Qt::Key_PageUp, "PgUp", "Prior"},             {0x22, Qt::Key_PageDown, "PgDn", "Next"},
      {0x23, Qt::Key_End, "End", "End"},                   {0x24, Qt::Key_Home, "Home", "Home"},
      {0x25, Qt::Key_Left, "Left", "Left"},                {0x26, Qt::Key_Up, "Up", "Up"},
      {0x27, Qt::Key_Right, "Right", "Right"},             {0x28, Qt::Key_Down, "Down", "Down"},
      {0x2C, Qt::Key_Print, "Print", "Print"},             {0x2D, Qt::Key_Insert, "Ins", "Insert"},
      {0x2E, Qt::Key_Delete, "Del", "Delete"},             {0x2F, Qt::Key_Help, "Help", "Help"},
      {0x5D, Qt::Key_Menu, "Menu", "Menu"},                {0x90, Qt::Key_NumLock, "NumLock", "Num_Lock"},
      {0x91, Qt::Key_ScrollLock, "ScrollLock", "Scroll_Lock"}, {0xBA, Qt::Key_Semicolon, ";", "semicolon"},
      {0xBB, Qt::Key_Equal, "=", "equal"},                 {0xBC, Qt::Key_Comma, ",", "comma"},
      {0xBD, Qt::Key_Minus, "-", "minus"},                 {0xBE, Qt::Key_Period, ".", "period"},
      {0xBF, Qt::Key_Slash, "/", "slash"},                 {0xC0, Qt::Key_QuoteLeft, "`", "grave"},
      {0xDB, Qt::Key_BracketLeft, "[", "bracketleft"},     {0xDC, Qt::Key_Backslash, "\\", "backslash"},
      {0xDD, Qt::Key_BracketRight, "]", "bracketright"},   {0xDE, Qt::Key_Apostrophe, "'", "apostrophe"},
  }};
  for (const auto& [virtualKey, qtKey, text, x11Name] : named) add(virtualKey, qtKey, text, x11Name);
  return keys;
}

// What Shift makes of the unshifted keys on the US layout, which Qt reports as the symbol.
constexpr std::array<std::pair<Qt::Key, Qt::Key>, 21> kShiftedSymbols{{
    {Qt::Key_Exclam, Qt::Key_1},     {Qt::Key_At, Qt::Key_2},           {Qt::Key_NumberSign, Qt::Key_3},
    {Qt::Key_Dollar, Qt::Key_4},     {Qt::Key_Percent, Qt::Key_5},      {Qt::Key_AsciiCircum, Qt::Key_6},
    {Qt::Key_Ampersand, Qt::Key_7},  {Qt::Key_Asterisk, Qt::Key_8},     {Qt::Key_ParenLeft, Qt::Key_9},
    {Qt::Key_ParenRight, Qt::Key_0}, {Qt::Key_Underscore, Qt::Key_Minus}, {Qt::Key_Plus, Qt::Key_Equal},
    {Qt::Key_Colon, Qt::Key_Semicolon}, {Qt::Key_Less, Qt::Key_Comma},  {Qt::Key_Greater, Qt::Key_Period},
    {Qt::Key_Question, Qt::Key_Slash}, {Qt::Key_AsciiTilde, Qt::Key_QuoteLeft}, {Qt::Key_BraceLeft, Qt::Key_BracketLeft},
    {Qt::Key_Bar, Qt::Key_Backslash}, {Qt::Key_BraceRight, Qt::Key_BracketRight}, {Qt::Key_QuoteDbl, Qt::Key_Apostrophe},
}};

// The result points into the static table, so it stays valid and must not be freed.
const TShortCutKey* FindByQtKey(int qtKey, bool isKeypad) {
  for (const TShortCutKey& key : ShortCutKeys())
    if (key.QtKey == qtKey && key.IsKeypad == isKeypad) return &key;
  return nullptr;
}

}  // namespace

const std::vector<TShortCutKey>& ShortCutKeys() {
  // Built once and never changed afterwards; the lookups hand out pointers to its elements, which
  // adding or removing keys later could invalidate.
  static const std::vector<TShortCutKey> keys = BuildKeys();
  return keys;
}

const TShortCutKey* FindShortCutKey(uint8_t virtualKey) {
  for (const TShortCutKey& key : ShortCutKeys())
    if (key.VirtualKey == virtualKey) return &key;
  return nullptr;
}

// Tries the exact key first, then the main-block key for a keypad press, then the unshifted key
// for a US symbol. Ctrl+Shift+1 arrives as Key_Exclam, which the table lacks, so it is mapped to
// Key_1 and yields 0x31 plus the Ctrl and Shift flags.
uint16_t ShortCutOf(int qtKey, Qt::KeyboardModifiers modifiers) {
  const bool isKeypad = modifiers.testFlag(Qt::KeypadModifier);
  if (qtKey == Qt::Key_Enter) qtKey = Qt::Key_Return;  // the keypad's Enter is the same key
  const TShortCutKey* key = FindByQtKey(qtKey, isKeypad);
  // This catches the keypad's Enter, and its arrows when Num Lock is off: Key_Left with the keypad
  // modifier has no keypad entry and becomes the ordinary Left, 0x25.
  if (key == nullptr && isKeypad) key = FindByQtKey(qtKey, false);  // keypad keys without a code of their own
  // Reached only after the direct lookups fail, so Shift with the keypad's * stays Num * and does
  // not become 8. Without Shift a symbol such as "+" from the main block is not translated and
  // gives 0.
  if (key == nullptr && modifiers.testFlag(Qt::ShiftModifier))
    for (const auto& [shifted, plain] : kShiftedSymbols)
      if (shifted == qtKey) key = FindByQtKey(plain, false);
  // Modifier keys pressed by themselves end here too, since the table has no entries for them.
  if (key == nullptr) return 0;
  uint16_t shortCut = key->VirtualKey;
  if (modifiers.testFlag(Qt::ShiftModifier)) shortCut |= THotKeyGrabber::kShiftFlag;
  if (modifiers.testFlag(Qt::ControlModifier)) shortCut |= THotKeyGrabber::kCtrlFlag;
  if (modifiers.testFlag(Qt::AltModifier)) shortCut |= THotKeyGrabber::kAltFlag;
  if (modifiers.testFlag(Qt::MetaModifier)) shortCut |= THotKeyGrabber::kMetaFlag;
  return shortCut;
}

std::string ShortCutToText(uint16_t shortCut) {
  // The low byte alone selects the key, so a value holding only modifier flags gives an empty
  // text, not a dangling "Ctrl+".
  const TShortCutKey* key = FindShortCutKey(static_cast<uint8_t>(shortCut & 0xFF));
  if (key == nullptr) return {};
  std::string text;
  if (shortCut & THotKeyGrabber::kCtrlFlag) text += "Ctrl+";
  if (shortCut & THotKeyGrabber::kShiftFlag) text += "Shift+";
  if (shortCut & THotKeyGrabber::kAltFlag) text += "Alt+";
  if (shortCut & THotKeyGrabber::kMetaFlag) text += "Meta+";
  return text + key->Text;
}

THotKey::THotKey(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::IBeamCursor);
  setFocusPolicy(Qt::StrongFocus);
  // Keeps input methods from composing text here, as the control needs the key presses themselves.
  setAttribute(Qt::WA_InputMethodEnabled, false);
}

// Calls from code notify just as key presses do. The new value is stored before OnChange runs, so
// the handler can read it through HotKey(), and setting the same value again does not call it.
void THotKey::SetHotKey(uint16_t value) {
  if (value == FHotKey) return;
  FHotKey = value;
  update();
  if (OnChange) OnChange();
}

void THotKey::keyPressEvent(QKeyEvent* event) {
  // The keypad bit is masked out so that a keypad key pressed alone still counts as having no
  // modifiers; it is put back for the lookup below.
  const Qt::KeyboardModifiers modifiers =
      event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const int key = event->key();
  // Tab is in the table, but this control leaves it to the base class whatever the modifiers, so
  // it cannot be captured here.
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
    QWidget::keyPressEvent(event);  // the focus moves on
    return;
  }
  // Keys that give no shortcut are accepted as well, so that Esc or Enter does not travel on to a
  // surrounding dialog.
  event->accept();
  // With a modifier these two are ordinary keys: Ctrl+Delete is stored as a shortcut.
  if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && modifiers == Qt::NoModifier) {
    SetHotKey(0);
    return;
  }
  // F5 alone becomes Ctrl+F5, while Shift+F5 is kept without an added Ctrl.
  const Qt::KeyboardModifiers taken = modifiers == Qt::NoModifier ? Qt::ControlModifier : modifiers;
  const uint16_t shortCut = ShortCutOf(key, taken | (event->modifiers() & Qt::KeypadModifier));
  // A zero here means an unusable key, not a wish to clear, so the current shortcut stays. This
  // lets the user press Ctrl first and the main key afterwards without losing the old value.
  if (shortCut != 0) SetHotKey(shortCut);
}

void THotKey::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  QWidget::mousePressEvent(event);
}

void THotKey::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // The caret is painted only while focused, so gaining or losing the focus needs a repaint.
  update();
}

void THotKey::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void THotKey::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));  // the grey of inactive text
  painter.setBrush(palette().color(QPalette::Base));
  // A one-pixel outline extends one pixel beyond the rectangle's size, so the rectangle is shrunk
  // to keep the right and bottom edges visible.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  if (hasFocus()) painter.fillRect(QRect(2, 2, 1, height() - 4), palette().color(QPalette::Text));  // the caret
  if (FHotKey == 0) return;
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(rect().adjusted(5, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(ShortCutToText(FHotKey)));
}

QSize THotKey::sizeHint() const { return {150, fontMetrics().height() + 10}; }
