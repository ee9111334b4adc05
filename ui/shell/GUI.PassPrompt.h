#pragma once

#include <string>

#include "GUI.BaseDialog.h"

class QLabel;
class QLineEdit;

// Asks for the application password before protected operations, and lets the user set it.
class TfmPassPrompt final : public TfmBaseDialog {
  Q_OBJECT

public:
  explicit TfmPassPrompt(QWidget* parent = nullptr);

  // Shows the prompt modally with prompt as the field's label; true for OK, and then password holds
  // what was typed.
  [[nodiscard]] static bool Execute(const std::string& prompt, std::string& password);
  // Asks twice; equal entries become the password (two empty ones remove it) and are stored.
  static void SetPassword();
  // True when no password is set or the user typed it. Cancel refuses silently; a wrong password is
  // told once. The caller's operation stops on false and shows nothing more.
  [[nodiscard]] static bool CheckPassword();

  QLabel* lbPassword;
  QLineEdit* lePassword;
};
