#pragma once

#include <array>
#include <stdexcept>
#include <string>

#include "Core.Settings.h"
#include "GUI.BaseDialog.h"

class QTableWidget;

// The advanced settings as rows of key and value text, in the order shown.
enum class THiddenKind { Boolean, Integer, Text };
struct THiddenRow {
  const char* Key;
  THiddenKind Kind;
};
inline constexpr int kHiddenRowCount = 8;
[[nodiscard]] const std::array<THiddenRow, kHiddenRowCount>& HiddenRows();

using THiddenTexts = std::array<std::string, kHiddenRowCount>;
// Integers in decimal, booleans as "True" and "False".
[[nodiscard]] THiddenTexts HiddenTexts(const THidden& hidden);
// Whether each row's stored value differs from its default (shown bold).
[[nodiscard]] std::array<bool, kHiddenRowCount> HiddenChanged(const THidden& hidden);

// A value that does not read as its row's kind: the row and the message for the user.
class EHiddenValue final : public std::runtime_error {
public:
  EHiddenValue(int row, const std::string& message) : std::runtime_error(message), Row(row) {}
  int Row;
};
// hidden with the texts read back; the graph data period is held to 1..3600 seconds. Throws
// EHiddenValue for the first text that does not read, so that nothing is taken from a bad edit.
[[nodiscard]] THidden ReadHiddenTexts(const THiddenTexts& texts, const THidden& hidden);

// The "Hidden Settings" window: the advanced settings as a table of parameter and value. OK stores
// the values into the settings object in memory (the settings window saves it); a value that does
// not read keeps the window open with a message, and Cancel changes nothing.
class TfmHiddenSettings final : public TfmBaseDialog {
  Q_OBJECT

public:
  TfmHiddenSettings(TSettings& settings, QWidget* parent = nullptr);

  // Runs the window modally; true when the values were stored.
  static bool Execute(TSettings& settings, QWidget* parent = nullptr);

  // The value text of the row with the key (a pick list's choice for booleans).
  [[nodiscard]] QString Value(const char* key) const;
  void SetValue(const char* key, const QString& text);
  [[nodiscard]] bool IsBold(const char* key) const;

  QTableWidget* veHiddenSettings;

protected:
  bool Validate() override;
  void done(int result) override;

private:
  [[nodiscard]] static int RowOf(const char* key);

  TSettings& FSettings;
  THidden FEdited;
};
