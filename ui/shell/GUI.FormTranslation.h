#pragma once

#include <functional>

#include <QEvent>
#include <QObject>

class QWidget;

// What a form still needs at its next show.
enum class TFirstShow : int {
  fsNew = 0,             // widen and translate
  fsTranslateAgain = 1,  // translate only (the form changed the language while open)
  fsDone = 2,
};

[[nodiscard]] TFirstShow FirstShowState(const QWidget& form);
void SetFirstShowState(QWidget& form, TFirstShow state);

// Top-level windows that count as forms: not menus, tool tips or other popups.
[[nodiscard]] bool IsForm(const QWidget& widget);
// The form (or a form of a class derived from) the named class; matched by name so that the
// classes need not be linked in.
[[nodiscard]] bool IsFormOfClass(const QMetaObject* meta, const char* className);

// Replaces the object's own texts by their translations, by the rule of its class. Translating a
// translated text gives the same text, so this may run any number of times.
void TranslateComponent(QObject& object);
// The root and everything it owns, except windows of their own (they come at their own first show).
// Then each of them gets the retranslate event.
void TranslateForm(QObject& root);
// Sent once the rules have run: a text composed of translated words and other text (a version, a
// name), which no rule can translate whole, is composed there in the current language. A form sets
// such texts in English before, so that each is translated once.
[[nodiscard]] QEvent::Type RetranslateEvent();

// Widens by factor: a window grows to both sides and keeps its centre (when it placed itself); a
// child laid out by hand moves and widens; a child in a layout keeps what the layout gives it, except
// explicit fixed and minimum widths, which grow with the factor. Heights never change.
void ScaleControl(double factor, QWidget& control);
// ScaleControl by the current catalogue's window scale; the welcome window takes the largest of all
// catalogues, so the user can switch languages while it is open.
void ScaleForm(QWidget& form);

// Sees every top-level window of the application before it is first shown. OnFormAdded runs once per
// form, at its first event; OnFormRemoved when it is destroyed (with the class it had, as the object
// is no longer whole by then); OnFormShow before each show.
class TScreenHook final : public QObject {
public:
  explicit TScreenHook(QObject* parent = nullptr);
  ~TScreenHook() override;
  TScreenHook(const TScreenHook&) = delete;
  TScreenHook& operator=(const TScreenHook&) = delete;

  std::function<void(QWidget& form)> OnFormAdded;
  std::function<void(const QMetaObject* formClass)> OnFormRemoved;
  std::function<void(QWidget& form)> OnFormShow;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void Add(QWidget& form);
};

// The first-show step of a form: scale then translate when new, translate when asked again, then done.
// The taskbar graph's form is left alone.
void HandleFormShow(QWidget& form);
