/*
 * A tree view whose flags, given to Setup, decide its header, sorting, selection mode, check boxes
 * and the copy and save entries of its popup menu. Rows leave it in two ways: RowsToText makes
 * tabbed lines for the clipboard, and ExportToFile feeds the visible columns to a report writer.
 * Both read cells from FModel, which setModel keeps in step with the view and which is null under
 * a model of another class. DrawCellBar stands apart and paints a proportional bar into a cell.
 */
#include "GUI.CommonTree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionViewItem>

#include "Core.Lang.h"
#include "GUI.Application.h"
#include "GUI.Histogram.h"
#include "GUI.Utils.h"
#include "Reporting.Export.h"

namespace {

QString Tr(std::string_view english) { return QString::fromStdString(Language().Translate(english)); }

// Characters below 33 (blanks, tabs, line breaks) at the end of a line or text.
void TrimEnd(QString& text) {
  qsizetype end = text.size();
  while (end > 0 && text[end - 1].unicode() < 33) --end;
  text.truncate(end);
}

QString TrimBoth(const QString& text) {
  qsizetype begin = 0;
  while (begin < text.size() && text[begin].unicode() < 33) ++begin;
  QString trimmed = text.mid(begin);
  TrimEnd(trimmed);
  return trimmed;
}

}  // namespace

// True only for digits alone that fit 64 bits: an empty text, a sign, a blank or a decimal point
// fails, and so does 18446744073709551616, one above the largest value. On failure value stays as
// it was.
bool ParsePlainUInt64(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

TCommonTree::TCommonTree(QWidget* parent) : QTreeView(parent) {
  setUniformRowHeights(true);  // rows of one height: long lists lay out without measuring each row
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setRootIsDecorated(false);
  header()->setHighlightSections(false);
  header()->setStretchLastSection(false);  // AutoFitColumn shares the width out instead
  setModel(new TCommonTreeModel(this));
}

void TCommonTree::setModel(QAbstractItemModel* model) {
  FModel = qobject_cast<TCommonTreeModel*>(model);
  QTreeView::setModel(model);
}

// The flags are stored first because the popup menu is built from them, and only once.
void TCommonTree::Setup(uint8_t flags) {
  FFlags = flags;
  using namespace TreeFlags;
  if (FModel != nullptr) FModel->SetCheckable(flags & kCheckBoxes);
  setRootIsDecorated(flags & kShowRoot);
  setItemsExpandable(true);
  header()->setVisible(flags & (kSortHeader | kHeader));
  if (flags & kSortHeader) {
    // Must precede setSortingEnabled, which sorts at once by the column the indicator names.
    header()->setSortIndicator(-1, Qt::AscendingOrder);  // no order until the user picks a column
    setSortingEnabled(true);
    header()->setSectionsClickable(true);
  }
  setSelectionMode((flags & kMultiSelect) ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  // A menu handed over before Setup has waited for the flags and gets its entries now.
  if (FPopup != nullptr) BuildPopupMenu(*FPopup);
  // 25 pixels at 96 dpi, scaled with the screen: at 144 dpi 37.5, rounded to 38.
  header()->setMinimumHeight(qRound(25 * logicalDpiY() / 96.0));
}

void TCommonTree::SetPopupMenu(QMenu* menu) {
  FPopup = menu;
  // Flags of 0 count as not set up yet; Setup then does the building.
  if (FFlags != 0 && menu != nullptr) BuildPopupMenu(*menu);
}

// A menu given by the owner wins. Without one, the tree makes its own on first use, but only if
// the flags ask for an entry to put in it; null leaves the right click to QTreeView.
QMenu* TCommonTree::PopupMenu() {
  if (FPopup != nullptr) return FPopup;
  if (!(FFlags & (TreeFlags::kCopy | TreeFlags::kSave))) return nullptr;
  if (FOwnPopup == nullptr) {
    FOwnPopup = new QMenu(this);
    BuildPopupMenu(*FOwnPopup);
  }
  return FOwnPopup;
}

void TCommonTree::BuildPopupMenu(QMenu& menu) {
  if (FPopupBuilt) return;
  // One build per tree, however often Setup, SetPopupMenu and PopupMenu come here; a repeat would
  // double the entries.
  FPopupBuilt = true;
  const bool hasOwn = FFlags & (TreeFlags::kCopy | TreeFlags::kSave);
  bool hasVisible = false;
  // The separator is wanted only when something visible stands above it.
  for (const QAction* action : menu.actions()) hasVisible = hasVisible || action->isVisible();
  if (hasOwn && hasVisible) menu.addSeparator();
  // The actions belong to the tree, not the menu, and run under Guarded, so a failed save or copy
  // ends in the error box.
  const auto add = [this, &menu](const char* caption, void (TCommonTree::*execute)()) {
    auto* action = new QAction(Tr(caption), this);
    connect(action, &QAction::triggered, this, [this, execute] { Guarded([this, execute] { (this->*execute)(); }); });
    menu.addAction(action);
    return action;
  };
  if (FFlags & TreeFlags::kCopy) {
    FCopyRow = add("Copy Row", &TCommonTree::CopyRows);
    FCopyAll = add("Copy All", &TCommonTree::CopyAll);
  }
  if (FFlags & TreeFlags::kSave) FSaveToFile = add("Save to File", &TCommonTree::SaveToFile);
  connect(&menu, &QMenu::aboutToShow, this, &TCommonTree::UpdateActions);
  UpdateActions();
}

void TCommonTree::UpdateActions() {
  const bool hasRows = FModel != nullptr && FModel->NodeCount() > 0;
  // Copy Row needs a selection; the other two work on the whole tree and need only one row in it.
  if (FCopyRow) FCopyRow->setEnabled(selectionModel() != nullptr && selectionModel()->hasSelection());
  if (FCopyAll) FCopyAll->setEnabled(hasRows);
  if (FSaveToFile) FSaveToFile->setEnabled(hasRows);
}

void TCommonTree::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = PopupMenu();
  if (menu == nullptr) {
    QTreeView::contextMenuEvent(event);
    return;
  }
  menu->popup(event->globalPos());  // aboutToShow updates the actions
  event->accept();
}

void TCommonTree::mousePressEvent(QMouseEvent* event) {
  // With several rows selectable, a right click keeps the selection for the popup.
  if (event->button() == Qt::RightButton && (FFlags & TreeFlags::kMultiSelect)) {
    event->accept();
    return;
  }
  QTreeView::mousePressEvent(event);
}

void TCommonTree::mouseDoubleClickEvent(QMouseEvent* event) {
  QTreeView::mouseDoubleClickEvent(event);
  const QModelIndex index = indexAt(event->position().toPoint());
  TTreeNode* node = FModel ? FModel->NodeOf(index) : nullptr;
  if (node == nullptr) return;
  // A double click on the check box is meant for the box and is not reported as one on the node.
  // The style works out where the box lies from the rectangle and the features, so both are set
  // before asking it.
  if (index.flags() & Qt::ItemIsUserCheckable) {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect check = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
    if (check.contains(event->position().toPoint())) return;
  }
  emit nodeDoubleClicked(node);
}

void TCommonTree::resizeEvent(QResizeEvent* event) {
  QTreeView::resizeEvent(event);
  AutoFitColumn();
}

void TCommonTree::AutoFitColumn() {
  QHeaderView* head = header();
  std::vector<int> visible;
  int sum = 0;
  for (int i = 0; i < head->count(); ++i) {
    if (head->isSectionHidden(i)) continue;
    visible.push_back(i);
    sum += head->sectionSize(i);
  }
  if (visible.empty()) return;
  // Room for the vertical scroll bar is kept even while it is hidden, so the columns need not
  // change when it appears.
  const int room = contentsRect().width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  const int delta = room - sum;
  if (delta == 0) return;
  // The difference shared out evenly; the last column takes the remainder.
  const int count = static_cast<int>(visible.size());
  // With 500 pixels of room and columns of 100, 150 and 200, delta is 50 and share 16: the first
  // two grow by 16 and the last by 18, to 116, 166 and 218. A negative delta shrinks them
  // likewise, but not below the minimum section size, so narrow views can still overflow.
  const int share = delta / count;
  for (int k = 0; k < count; ++k) {
    const int extra = k == count - 1 ? delta - share * (count - 1) : share;
    head->resizeSection(visible[static_cast<size_t>(k)],
                        std::max(head->sectionSize(visible[static_cast<size_t>(k)]) + extra, head->minimumSectionSize()));
  }
}

void TCommonTree::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
  const TTreeNode* node = FModel ? FModel->NodeOf(index) : nullptr;
  if (node == nullptr || node->Shown.empty() || rect.width() < indentation()) return;
  // A plain square with a minus, and a plus when collapsed, in the last indentation step of the row.
  if (selectionModel()->isSelected(index)) painter->fillRect(rect, palette().color(QPalette::Highlight));
  const int size = 9;
  const int indent = indentation();
  // QRect::right() is the last pixel inside, hence the + 1. For a rect from 0 to 19 and an
  // indentation of 20, the box starts at 19 - 20 + 5 + 1 = 5 and covers 5 to 13.
  const int left = isRightToLeft() ? rect.left() + (indent - size) / 2 : rect.right() - indent + (indent - size) / 2 + 1;
  const QRect box(left, rect.top() + (rect.height() - size) / 2, size, size);
  const QPen saved = painter->pen();
  painter->setPen(QColor(0x80, 0x80, 0x80));
  // An outline reaches one pixel beyond the rectangle given, so it is drawn one smaller to stay
  // within the box.
  painter->drawRect(box.adjusted(0, 0, -1, -1));
  painter->setPen(palette().color(QPalette::Text));
  const int middleY = box.top() + size / 2, middleX = box.left() + size / 2;
  painter->drawLine(box.left() + 2, middleY, box.right() - 2, middleY);
  if (!isExpanded(index)) painter->drawLine(middleX, box.top() + 2, middleX, box.bottom() - 2);
  painter->setPen(saved);
}

void TCommonTree::ApplyFilter(const QString& text) {
  if (FModel) FModel->ApplyFilter(text);
}

std::vector<TTreeNode*> TCommonTree::SelectedNodes() const {
  std::vector<TTreeNode*> nodes;
  if (FModel == nullptr || selectionModel() == nullptr) return nodes;
  std::unordered_set<const TTreeNode*> selected;
  for (const QModelIndex& index : selectionModel()->selectedRows()) selected.insert(FModel->NodeOf(index));
  if (selected.empty()) return nodes;
  // Walking the model puts the nodes in the same order as Copy All, whatever order the selection
  // reports them in.
  FModel->ForEachNode([&](TTreeNode& node) {
    if (selected.contains(&node)) nodes.push_back(&node);
  });
  return nodes;
}

QStringList TCommonTree::RowsToText(bool selectedOnly) const {
  QStringList lines;
  if (FModel == nullptr) return lines;
  const int columns = std::max(static_cast<int>(FModel->Columns().size()), 1);
  const auto addLine = [&](const TTreeNode& node) {
    QString line(node.Level(), QLatin1Char(' '));
    for (int column = 0; column < columns; ++column) {
      line += FModel->Text(node, column, TTextKind::tkCopy);
      line += QLatin1Char('\t');
    }
    // Takes off the tab after the last cell and those of empty cells before it: a node of level 2
    // with the cells "a" and "" gives two blanks and "a".
    TrimEnd(line);
    lines << line;
  };
  if (selectedOnly) {
    for (const TTreeNode* node : SelectedNodes()) addLine(*node);
  } else {
    FModel->ForEachNode(addLine);
  }
  return lines;
}

void TCommonTree::CopyRows() { QGuiApplication::clipboard()->setText(TrimBoth(RowsToText(true).join(QLatin1Char('\n')))); }

void TCommonTree::CopyAll() { QGuiApplication::clipboard()->setText(TrimBoth(RowsToText(false).join(QLatin1Char('\n')))); }

void TCommonTree::SaveToFile() {
  std::string fileName;
  const std::string filter =
      Language().TranslateDelimited("Plain text|*.txt|CSV|*.csv|HTML|*.htm|XML|*.xml|JSON|*.json", '|');
  if (!ExecuteFileDialog(fileName, filter, "txt", "", "", true)) return;
  ExportToFile(fileName);
}

QString TCommonTree::FormCaption() const {
  // A tree that is a window itself has no form around it and so no caption.
  const QWidget* form = window();
  return form == this ? QString() : form->windowTitle();
}

void TCommonTree::ExportToFile(const std::filesystem::path& fileName) const {
  if (FModel == nullptr) return;
  const std::string caption = FormCaption().toStdString();
  std::vector<int> columns;
  std::vector<std::string> names;
  const QHeaderView* head = header();
  for (int visual = 0; visual < head->count(); ++visual) {
    // Columns go out in the order the user sees, while the model and the hidden test want the
    // logical index.
    const int logical = head->logicalIndex(visual);
    if (head->isSectionHidden(logical)) continue;
    columns.push_back(logical);
    names.push_back(FModel->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
  }
  WriteReportFile(fileName, ReportFormatForFile(fileName), caption, [&](TReportWriter& writer) {
    writer.BeginTable("export", caption);
    writer.SetColumns(names);
    // Formats for reading get the text that copying gives; the others get the raw one.
    const TTextKind kind = writer.IsHumanReadable() ? TTextKind::tkCopy : TTextKind::tkRaw;
    std::string text;
    FModel->ForEachNode([&](TTreeNode& node) {
      writer.BeginRecord();
      for (const int column : columns) {
        text = FModel->Text(node, column, kind).toStdString();
        uint64_t number = 0;
        // Plain digits are written as a number; anything else, such as "-5" or "1.5", goes out as
        // text.
        if (ParsePlainUInt64(text, number))
          writer.WriteUInt64(number);
        else
          writer.WriteValue(text);
      }
      writer.EndRecord();
    });
    writer.EndTable();
  });
}

void DrawCellBar(QPainter& painter, const QRect& cell, TColor base, uint64_t value, uint64_t maximum, bool isDarkMode) {
  // Nothing to measure against, and the division below needs a maximum above 0.
  if (maximum == 0) return;
  QRect bar = cell.adjusted(1, 1, -1, -1);
  const double share = static_cast<double>(value) / static_cast<double>(maximum);
  // A value above the maximum fills the cell and no more.
  const int width = static_cast<int>(std::lround(std::min(share, 1.0) * bar.width()));
  // In a cell 102 wide the bar has 100 pixels: 30 of 120 fills 25, while 1 of 1000 rounds to 0 and
  // draws nothing.
  if (width <= 0) return;
  bar.setWidth(width);
  const TColor pen = isDarkMode ? DarkenColor(base, 60) : LightenColor(base, 60);
  const TColor brush = isDarkMode ? DarkenColor(base, 75) : LightenColor(base, 75);
  const QPen savedPen = painter.pen();
  const QBrush savedBrush = painter.brush();
  painter.setPen(ToQColor(pen));
  painter.setBrush(ToQColor(brush));
  // Half a pixel inwards on each side, so the outline, centred on the edge, stays inside the bar.
  painter.drawRoundedRect(QRectF(bar).adjusted(0.5, 0.5, -0.5, -0.5), 1, 1);
  // The painter belongs to the caller, who gets back the pen and brush it had set.
  painter.setPen(savedPen);
  painter.setBrush(savedBrush);
}
