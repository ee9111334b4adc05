#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <QTreeView>

#include "Core.Colors.h"
#include "GUI.CommonTreeModel.h"

class QAction;
class QMenu;

// The option flags of TCommonTree::Setup.
namespace TreeFlags {
inline constexpr uint8_t kSortHeader = 0x01;  // header shown; a click on a column sorts by it
inline constexpr uint8_t kCopy = 0x02;        // popup entries "Copy Row" and "Copy All"
inline constexpr uint8_t kSave = 0x04;        // popup entry "Save to File"
inline constexpr uint8_t kCheckBoxes = 0x08;
inline constexpr uint8_t kMultiSelect = 0x10;  // several rows; a right click does not select
inline constexpr uint8_t kHeader = 0x20;       // header shown
inline constexpr uint8_t kShowRoot = 0x40;     // expand buttons on the top-level rows
}  // namespace TreeFlags

// The list control of every list and tree window, over a TCommonTreeModel: copy and export of the
// rows, the search filter, columns that fill the width and expand buttons of its own.
class TCommonTree : public QTreeView {
  Q_OBJECT

public:
  explicit TCommonTree(QWidget* parent = nullptr);

  // Once, after the model is set.
  void Setup(uint8_t flags);
  [[nodiscard]] uint8_t Flags() const { return FFlags; }
  void setModel(QAbstractItemModel* model) override;  // a TCommonTreeModel
  [[nodiscard]] TCommonTreeModel* TreeModel() const { return FModel; }

  // The window's own popup: the list's entries are appended to it. Without one the list makes its own.
  void SetPopupMenu(QMenu* menu);
  [[nodiscard]] QMenu* PopupMenu();  // null when there is none
  [[nodiscard]] QAction* CopyRowAction() const { return FCopyRow; }
  [[nodiscard]] QAction* CopyAllAction() const { return FCopyAll; }
  [[nodiscard]] QAction* SaveToFileAction() const { return FSaveToFile; }
  void UpdateActions();

  void ApplyFilter(const QString& text);
  // One line per row, the selected rows only or all of them, in tree order: a blank per level, then
  // the copy texts of every column, tab-separated, without trailing blanks.
  [[nodiscard]] QStringList RowsToText(bool selectedOnly) const;
  void CopyRows();
  void CopyAll();
  // Asks for the file, then ExportToFile.
  void SaveToFile();
  // All rows, filtered ones too, into the report format of the file's extension; the file is
  // replaced only when complete. Throws EReportError and file system errors.
  void ExportToFile(const std::filesystem::path& fileName) const;
  // The visible columns fill the width, less the room of a vertical scroll bar.
  void AutoFitColumn();

signals:
  // A double click on a row, not on its check box.
  void nodeDoubleClicked(TTreeNode* node);

protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

private:
  void BuildPopupMenu(QMenu& menu);
  [[nodiscard]] QString FormCaption() const;
  [[nodiscard]] std::vector<TTreeNode*> SelectedNodes() const;

  TCommonTreeModel* FModel = nullptr;
  uint8_t FFlags = 0;
  QMenu* FPopup = nullptr;      // the window's
  QMenu* FOwnPopup = nullptr;   // made by the list
  bool FPopupBuilt = false;
  QAction* FCopyRow = nullptr;
  QAction* FCopyAll = nullptr;
  QAction* FSaveToFile = nullptr;
};

// True for a text of ASCII digits only that fits in 64 bits; exports write such texts as numbers.
[[nodiscard]] bool ParsePlainUInt64(std::string_view text, uint64_t& value);

// A bar of value / maximum of the cell's width, in tints of base (darker ones in dark mode); nothing
// for a zero maximum or a bar under half a pixel.
void DrawCellBar(QPainter& painter, const QRect& cell, TColor base, uint64_t value, uint64_t maximum, bool isDarkMode);
