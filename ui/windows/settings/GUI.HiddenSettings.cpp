/*
 * Shows the advanced settings as an editable two-column table and turns the edited text back into
 * a THidden. Values go out as strings through HiddenTexts, are edited in cells or True/False pick
 * lists, and come back through ReadHiddenTexts, which throws EHiddenValue at the first bad row.
 * Validate keeps a good result in FEdited or reports the bad row, and done copies FEdited into the
 * settings on acceptance. THiddenField, HiddenRows, HiddenTexts and HiddenChanged share one row
 * order, so a new or moved row must change in all of them together.
 */
#include "GUI.HiddenSettings.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>

#include <QComboBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "Core.Lang.h"
#include "Core.ProcessTrack.h"
#include "GUI.Utils.h"

namespace {

constexpr const char* kTrue = "True";
constexpr const char* kFalse = "False";

enum THiddenField { hfSmoothGraph, hfMeanSamples, hfDecimals, hfThousands, hfDataFile, hfDataPeriod, hfRanges,
                    hfOriginAxis };

// Spaces around the number are dropped, but not tabs, and the rest must be one whole number: " +42
// " gives 42, while "4 2", "42x", a text of spaces and a number too large for int64_t give
// nullopt.
std::optional<int64_t> ParseInteger(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  const auto last = text.find_last_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  const char* begin = text.data() + first;
  const char* end = text.data() + last + 1;
  // from_chars accepts a minus sign but not a plus, so a leading plus is stepped over first. A
  // lone "+" then leaves an empty range, which from_chars reports as an error.
  if (*begin == '+') ++begin;
  int64_t value = 0;
  const auto [ptr, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Being noreturn, it can end ReadBoolean and ReadInteger with no return value after it. The row
// travels in the exception so that Validate can put the cursor on the bad cell.
[[noreturn]] void Refuse(int row, std::string_view pattern, TFormatArgs args) {
  throw EHiddenValue(row, Language().TranslateFormat(pattern, args));
}

bool ReadBoolean(const THiddenTexts& texts, int row) {
  const std::string& text = texts[static_cast<size_t>(row)];
  if (text == kTrue) return true;
  if (text == kFalse) return false;
  Refuse(row, "%s must be True or False", {HiddenRows()[static_cast<size_t>(row)].Key});
}

// Both bounds are inclusive and compared as int64_t, wide enough for the uint32_t and int32_t
// limits passed in, so the casts in ReadHiddenTexts lose nothing. For "Mean samples" 4294967295
// passes and 4294967296 is refused instead of wrapping to 0.
int64_t ReadInteger(const THiddenTexts& texts, int row, int64_t lo, int64_t hi) {
  const auto value = ParseInteger(texts[static_cast<size_t>(row)]);
  if (value && *value >= lo && *value <= hi) return *value;
  Refuse(row, "%s must be a number from %d to %d", {HiddenRows()[static_cast<size_t>(row)].Key, lo, hi});
}

}  // namespace

const std::array<THiddenRow, kHiddenRowCount>& HiddenRows() {
  static constexpr std::array<THiddenRow, kHiddenRowCount> rows = {{
      {"Smooth graph", THiddenKind::Boolean},
      {"Mean samples", THiddenKind::Integer},
      {"Number of decimals", THiddenKind::Integer},
      {"Thousand separator", THiddenKind::Boolean},
      {"Graph data file", THiddenKind::Text},
      {"Graph data period", THiddenKind::Integer},
      {"Custom LAN ranges", THiddenKind::Text},
      {"Y-axis at graph origin", THiddenKind::Boolean},
  }};
  return rows;
}

THiddenTexts HiddenTexts(const THidden& hidden) {
  const auto boolean = [](bool value) { return std::string(value ? kTrue : kFalse); };
  return {boolean(hidden.SmoothGraph),          std::to_string(hidden.MeanSamples),
          std::to_string(hidden.NumberOfDecimals), boolean(hidden.ThousandSeparator),
          hidden.GraphDataFile,                 std::to_string(hidden.GraphDataPeriod),
          hidden.CustomRanges,                  boolean(hidden.OriginAxis)};
}

// The defaults are written here as literals: the three booleans true, mean samples 5, decimals 0,
// period 1 and both texts empty. A default changed elsewhere must be changed here too, or the
// wrong rows turn bold.
std::array<bool, kHiddenRowCount> HiddenChanged(const THidden& hidden) {
  return {!hidden.SmoothGraph,          hidden.MeanSamples != 5,       hidden.NumberOfDecimals != 0,
          !hidden.ThousandSeparator,    !hidden.GraphDataFile.empty(), hidden.GraphDataPeriod != 1,
          !hidden.CustomRanges.empty(), !hidden.OriginAxis};
}

THidden ReadHiddenTexts(const THiddenTexts& texts, const THidden& hidden) {
  // Starting from a copy keeps whatever THidden holds beyond the eight rows, and a throw halfway
  // leaves the caller's value as it was.
  THidden result = hidden;
  result.SmoothGraph = ReadBoolean(texts, hfSmoothGraph);
  result.MeanSamples = static_cast<uint32_t>(ReadInteger(texts, hfMeanSamples, 0, UINT32_MAX));
  result.NumberOfDecimals = static_cast<int32_t>(ReadInteger(texts, hfDecimals, INT32_MIN, INT32_MAX));
  result.ThousandSeparator = ReadBoolean(texts, hfThousands);
  result.GraphDataFile = texts[hfDataFile];
  // Any whole number is a period: those outside the log's range are held to it.
  const auto period = ParseInteger(texts[hfDataPeriod]);
  if (!period) Refuse(hfDataPeriod, "%s must be a number from %d to %d", {HiddenRows()[hfDataPeriod].Key, 1, 3600});
  // The clamp works in int64_t before the narrowing: 0 becomes 1 and 5000000000 becomes 3600,
  // where casting first would alter the number.
  result.GraphDataPeriod = static_cast<int32_t>(std::clamp<int64_t>(*period, 1, 3600));
  result.CustomRanges = texts[hfRanges];
  try {
    // The parsed ranges are discarded with the temporary; this call checks the text, which is
    // stored as typed. The parser's own message is passed on after the row's name.
    TCustomRanges().Parse(result.CustomRanges, true);
  } catch (const ERangeError& e) {
    Refuse(hfRanges, "%s: %s", {HiddenRows()[hfRanges].Key, e.what()});
  }
  result.OriginAxis = ReadBoolean(texts, hfOriginAxis);
  return result;
}

TfmHiddenSettings::TfmHiddenSettings(TSettings& settings, QWidget* parent)
    : TfmBaseDialog(parent), veHiddenSettings(new QTableWidget(kHiddenRowCount, 2, this)), FSettings(settings),
      FEdited(settings.Hidden) {
  setObjectName(QStringLiteral("fmHiddenSettings"));
  setWindowTitle(QStringLiteral("Hidden Settings"));
  // Sizes are given for 96 dpi: at 144 dpi the scale is 1.5, so 505 by 422 becomes 757 by 633,
  // fractions cut off.
  const double scale = logicalDpiX() / 96.0;
  resize(static_cast<int>(505 * scale), static_cast<int>(422 * scale));
  veHiddenSettings->setObjectName(QStringLiteral("veHiddenSettings"));
  veHiddenSettings->setHorizontalHeaderLabels({QStringLiteral("Parameter"), QStringLiteral("Value")});
  veHiddenSettings->verticalHeader()->hide();
  veHiddenSettings->setSelectionBehavior(QAbstractItemView::SelectRows);
  veHiddenSettings->setSelectionMode(QAbstractItemView::SingleSelection);
  veHiddenSettings->setEditTriggers(QAbstractItemView::AllEditTriggers);
  veHiddenSettings->setColumnWidth(0, static_cast<int>(250 * scale));
  veHiddenSettings->setColumnWidth(1, static_cast<int>(231 * scale));
  ClientLayout()->addWidget(veHiddenSettings);

  const THiddenTexts texts = HiddenTexts(settings.Hidden);
  const auto changed = HiddenChanged(settings.Hidden);
  for (int row = 0; row < kHiddenRowCount; ++row) {
    const auto index = static_cast<size_t>(row);
    auto* key = new QTableWidgetItem(QString::fromUtf8(HiddenRows()[index].Key));
    key->setFlags(key->flags() & ~Qt::ItemIsEditable);
    auto* value = new QTableWidgetItem(QString::fromStdString(texts[index]));
    QFont font = veHiddenSettings->font();
    font.setBold(changed[index]);  // stored differently from the default, as opened
    key->setFont(font);
    value->setFont(font);
    veHiddenSettings->setItem(row, 0, key);
    veHiddenSettings->setItem(row, 1, value);
    if (HiddenRows()[index].Kind != THiddenKind::Boolean) continue;
    // The pick list covers this cell, so the item below must not open a text editor. The item
    // keeps the text set here when the choice changes, which is why Value and SetValue look for
    // the combo box first.
    value->setFlags(value->flags() & ~Qt::ItemIsEditable);
    auto* pick = new QComboBox(veHiddenSettings);
    pick->addItems({QString::fromUtf8(kTrue), QString::fromUtf8(kFalse)});
    pick->setCurrentText(value->text());
    pick->setFont(font);
    veHiddenSettings->setCellWidget(row, 1, pick);
  }
}

bool TfmHiddenSettings::Execute(TSettings& settings, QWidget* parent) {
  TfmHiddenSettings dialog(settings, parent);
  return dialog.exec() == QDialog::Accepted;
}

int TfmHiddenSettings::RowOf(const char* key) {
  const auto& rows = HiddenRows();
  const auto found = std::find_if(rows.begin(), rows.end(), [key](const THiddenRow& row) {
    return std::strcmp(row.Key, key) == 0;
  });
  if (found == rows.end()) throw std::out_of_range(std::string("No hidden setting ") + key);
  return static_cast<int>(found - rows.begin());
}

QString TfmHiddenSettings::Value(const char* key) const {
  const int row = RowOf(key);
  if (const auto* pick = qobject_cast<QComboBox*>(veHiddenSettings->cellWidget(row, 1))) return pick->currentText();
  return veHiddenSettings->item(row, 1)->text();
}

void TfmHiddenSettings::SetValue(const char* key, const QString& text) {
  const int row = RowOf(key);
  if (auto* pick = qobject_cast<QComboBox*>(veHiddenSettings->cellWidget(row, 1))) {
    pick->setCurrentText(text);
    return;
  }
  veHiddenSettings->item(row, 1)->setText(text);
}

bool TfmHiddenSettings::IsBold(const char* key) const { return veHiddenSettings->item(RowOf(key), 0)->font().bold(); }

bool TfmHiddenSettings::Validate() {
  THiddenTexts texts;
  for (int row = 0; row < kHiddenRowCount; ++row)
    texts[static_cast<size_t>(row)] = Value(HiddenRows()[static_cast<size_t>(row)].Key).toStdString();
  try {
    FEdited = ReadHiddenTexts(texts, FSettings.Hidden);
  } catch (const EHiddenValue& e) {
    ShowErrorMessage(e.what());
    veHiddenSettings->setCurrentCell(e.Row, 1);
    veHiddenSettings->setFocus();
    return false;
  }
  return true;
}

void TfmHiddenSettings::done(int result) {
  // Stored before the base class finishes the dialog, so the values are in place when exec returns
  // to Execute. A result other than Accepted drops FEdited.
  if (result == QDialog::Accepted) FSettings.Hidden = FEdited;
  TfmBaseDialog::done(result);
}
