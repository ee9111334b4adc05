#pragma once

#include <string>
#include <type_traits>

#include <QWidget>

class QLabel;
class QTimer;

// A notice that interrupts nothing: a small window on top of the others, centred on the screen, that
// counts down and closes itself. It frees itself on close. Main thread only.
class TfmTimedMessage : public QWidget {
  Q_OBJECT

public:
  explicit TfmTimedMessage(QWidget* parent = nullptr);

  void SetText(const std::string& text);
  [[nodiscard]] QString Text() const;
  // Seconds left plus one: the first countdown step runs when the window shows.
  void SetRemaining(int seconds) { FRemaining = seconds; }
  [[nodiscard]] int Remaining() const { return FRemaining; }
  // One second passes; at 0 the window closes.
  void CountDown();

protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;  // FormShow

  QLabel* lbInfo;
  QLabel* lbCountDown;
  QTimer* tmCountdown;

private:
  int FRemaining = 0;
};

// True while a window of formClass, or of a class derived from it, is on the screen.
[[nodiscard]] bool IsTimedMessageShown(const QMetaObject& formClass);

// Shows text for seconds in a new window of class T, unless a window of T or of a class derived from
// T is already shown: then the text is dropped, so a burst of errors gives one window. Returns the new
// window, or null when it was dropped.
template <typename T = TfmTimedMessage>
T* ShowTimedMessage(int seconds, const std::string& text) {
  static_assert(std::is_base_of_v<TfmTimedMessage, T>);
  if (IsTimedMessageShown(T::staticMetaObject)) return nullptr;
  auto* form = new T();
  form->SetRemaining(seconds + 1);
  form->SetText(text);
  form->show();
  return form;
}

// The plain notice every caller uses: one minute.
inline void ShowTimedMessage(const std::string& text) { ShowTimedMessage<TfmTimedMessage>(60, text); }
