#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <QWidget>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

// The catalogue for a locale name such as "de_DE.UTF-8" or "zh_TW": its language, and for Chinese
// its region or script; "English" for any language without a catalogue.
[[nodiscard]] std::string GuessLanguageName(std::string_view localeName);
// The locale that names the interface language: LC_ALL, LC_MESSAGES, then LANG.
[[nodiscard]] std::string SystemLocaleName();

// The first run's window: the interface language and the monitoring mode. Closing it by any means
// calls OnClose once; it frees itself afterwards.
class TfmWelcome final : public QWidget {
  Q_OBJECT

public:
  // guessedLanguage is pre-selected when a catalogue of that name exists; the applications mode can
  // be chosen only when applicationsAvailable.
  TfmWelcome(const std::string& guessedLanguage, bool applicationsAvailable, QWidget* parent = nullptr);

  // Translates the window's texts at once (set by the main form).
  std::function<void(QWidget& sender)> OnLanguageChanged;
  std::function<void(TfmWelcome& sender)> OnClose;

  // The catalogue selected; empty when none is.
  [[nodiscard]] std::string SelectedLanguage() const;
  // 0 monitors adapters, 1 applications, -1 nothing chosen.
  [[nodiscard]] int SelectedMode() const;

  QComboBox* cmbLang;
  QGroupBox* rgMode;
  QButtonGroup* FModes;
  QPushButton* btFinish;

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  void cmbLangChange();

  QLabel* lblLang;
  QLabel* lblFinish;
  bool FClosed = false;
};
