#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QWidget>

// A key a stored shortcut can hold. The shortcut's low byte is the key's virtual-key code; its high
// bits are THotKeyGrabber's modifier flags. This one table serves the editor (Qt keys), the texts and
// the global grab (X11 keysym names), so all three agree on every key.
struct TShortCutKey {
  uint8_t VirtualKey = 0;
  int QtKey = 0;
  bool IsKeypad = false;  // Qt reports it with the keypad modifier
  std::string Text;       // "F5", "A", "Num 0", "PgUp"
  std::string X11Name;    // the keysym's name: "F5", "a", "KP_0", "Prior"
};

[[nodiscard]] const std::vector<TShortCutKey>& ShortCutKeys();
// Null when the code is no key of the table.
[[nodiscard]] const TShortCutKey* FindShortCutKey(uint8_t virtualKey);
// The shortcut of a key press with its modifiers (Shift, Ctrl, Alt, Meta); 0 when the key cannot be
// part of one. A shifted symbol of the US layout ("!", "+") counts as its unshifted key.
[[nodiscard]] uint16_t ShortCutOf(int qtKey, Qt::KeyboardModifiers modifiers);
// "Ctrl+Alt+G"; empty for 0 or a code that is no key.
[[nodiscard]] std::string ShortCutToText(uint16_t shortCut);

// An edit-like control that captures one shortcut. Backspace or Delete alone clears it; a key
// without modifiers is taken with Ctrl, so a global hot key never swallows a plain key.
class THotKey final : public QWidget {
public:
  explicit THotKey(QWidget* parent = nullptr);

  [[nodiscard]] uint16_t HotKey() const { return FHotKey; }
  void SetHotKey(uint16_t value);

  std::function<void()> OnChange;

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  [[nodiscard]] QSize sizeHint() const override;

private:
  uint16_t FHotKey = 0;  // 0: none
};
