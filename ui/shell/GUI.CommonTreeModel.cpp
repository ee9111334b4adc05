/*
 * Holds rows of text as a tree and serves them to Qt views. Children keeps every row in tree
 * order, Shown keeps the ones the filter lets through, and ShownRow is the row number that index,
 * parent and rowCount work with; adding, filtering and sorting must keep the three in step.
 * Between BeginUpdate and EndUpdate changes reach the views as one reset; outside them AddNode and
 * SetTexts announce single rows and sort announces a new layout. Without OnCompareNodes, sorting
 * encodes each text once into words that compare lexicographically. Model indexes carry the raw
 * node pointer, so they are good only while the node lives.
 */
#include "GUI.CommonTreeModel.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <numeric>
#include <string>
#include <utility>

#include "Core.Sort.h"
#include "Core.UTF8.h"

namespace {

// A digit run is this word, its count of significant digits and its value in two words. Any code in
// '0'..'9' orders it against other characters as CompareLogical does: it meets them only by its first
// digit, and every other character lies below or above that range.
constexpr uint32_t kDigitRun = '0';

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A key in the sort: the words after the prefix all keys share, the first of them inline, so most
// comparisons are decided inside the array being sorted, without a trip to the block of words.
struct TSortItem {
  // Four words hold one whole digit run, or four other characters.
  static constexpr size_t kHeadSize = 4;
  std::array<uint32_t, kHeadSize> Head{};
  uint32_t HeadSize = 0;
  size_t Offset = 0;  // of the words after the head
  size_t Size = 0;
  // Index of the key in the input; the sort returns these instead of moving the keys.
  size_t Position = 0;
};

int CompareItems(const TSortItem& a, const TSortItem& b, const uint32_t* words) {
  const uint32_t count = std::min(a.HeadSize, b.HeadSize);
  for (uint32_t k = 0; k < count; ++k)
    if (a.Head[k] != b.Head[k]) return a.Head[k] < b.Head[k] ? -1 : 1;
  // A head below kHeadSize holds its key to the end, so with equal words so far the shorter key is
  // a prefix of the other and goes first.
  if (a.HeadSize != b.HeadSize) return a.HeadSize < b.HeadSize ? -1 : 1;
  return TLogicalKey::Compare(words + a.Offset, a.Size, words + b.Offset, b.Size);
}

// The order of the keys (offset and size in words), stable.
std::vector<size_t> SortedPositions(const std::vector<uint32_t>& words,
                                    const std::vector<std::pair<size_t, size_t>>& keys, Qt::SortOrder order) {
  // Finds the prefix shared by all keys, which cannot decide a comparison. "file10" and "file9"
  // share five words, four letters and the digit-run mark; their heads then start with the lengths
  // 2 and 1, which decide at once.
  size_t common = keys.empty() ? 0 : keys[0].second;
  for (const auto& [offset, size] : keys) {
    // Keeps the mismatch search below from reading past the end of a shorter key.
    common = std::min(common, size);
    const uint32_t* first = words.data() + keys[0].first;
    const uint32_t* own = words.data() + offset;
    common = static_cast<size_t>(std::mismatch(first, first + common, own).first - first);
  }
  std::vector<TSortItem> items(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    TSortItem& item = items[i];
    const auto [offset, size] = keys[i];
    // Cannot wrap below zero, since common is at most the size of each key.
    item.HeadSize = static_cast<uint32_t>(std::min(size - common, TSortItem::kHeadSize));
    std::copy_n(words.data() + offset + common, item.HeadSize, item.Head.begin());
    item.Offset = offset + common + item.HeadSize;
    item.Size = size - common - item.HeadSize;
    item.Position = i;
  }
  const uint32_t* data = words.data();
  // Descending swaps the arguments; reversing an ascending result would also reverse rows with
  // equal keys.
  std::stable_sort(items.begin(), items.end(), [data, order](const TSortItem& a, const TSortItem& b) {
    return order == Qt::AscendingOrder ? CompareItems(a, b, data) < 0 : CompareItems(b, a, data) < 0;
  });
  std::vector<size_t> positions;
  positions.reserve(items.size());
  for (const TSortItem& item : items) positions.push_back(item.Position);
  return positions;
}

}  // namespace

// A digit run becomes four words and any other character one: "a007" gives 'a', kDigitRun, 1, 0,
// 7. The words are appended, so many texts can share one block.
bool TLogicalKey::Encode(std::string_view text, std::vector<uint32_t>& words) {
  bool isExact = true;
  size_t i = 0;
  while (i < text.size()) {
    // Leading zeros are dropped up to the last digit: "007" gives the words of "7", and "000" ends
    // as length 1 with value 0.
    if (IsDigit(text[i])) {
      while (i + 1 < text.size() && text[i] == '0' && IsDigit(text[i + 1])) ++i;
      // Nineteen digits always fit in 64 bits, twenty may not. Further digits are counted but left
      // out of the value, which makes the key inexact.
      uint64_t value = 0;
      uint32_t length = 0;
      for (; i < text.size() && IsDigit(text[i]); ++i, ++length)
        if (length < 19) value = value * 10 + static_cast<uint64_t>(text[i] - '0');
      isExact = isExact && length <= 19;
      // The length goes before the value, so 9 (length 1) sorts below 10 (length 2). The high half
      // goes before the low half, so 2^32, stored as 1 and 0, sorts above 4294967295, stored as 0
      // and 4294967295.
      words.insert(words.end(), {kDigitRun, length, static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value)});
      continue;
    }
    // The byte itself is the word when no character can be decoded. Nothing else in this branch
    // moves i, so the loop relies on DecodeUTF8 to step past what it read.
    const auto lead = static_cast<unsigned char>(text[i]);
    const char32_t c = DecodeUTF8(text, i).value_or(lead);
    words.push_back(static_cast<uint32_t>(std::towlower(static_cast<wint_t>(c))));
  }
  return isExact;
}

// Up to the first difference both keys hold the same words, so a run's length only ever meets
// another length. A key that is a prefix of the other goes first: "ab" before "abc".
int TLogicalKey::Compare(const uint32_t* a, size_t aSize, const uint32_t* b, size_t bSize) {
  const size_t count = std::min(aSize, bSize);
  for (size_t k = 0; k < count; ++k)
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  if (aSize != bSize) return aSize < bSize ? -1 : 1;
  return 0;
}

// Counts from -1 because the root is among the parents: a top-level row gives 0, the root itself
// -1.
int TTreeNode::Level() const {
  int level = -1;
  for (const TTreeNode* node = Parent; node != nullptr; node = node->Parent) ++level;
  return level;
}

// The root is never null, has no index of its own and is never filtered; AddNode and ApplyFilter
// read its flag for top-level rows.
TCommonTreeModel::TCommonTreeModel(QObject* parent) : QAbstractItemModel(parent), FRoot(std::make_unique<TTreeNode>()) {}

TCommonTreeModel::~TCommonTreeModel() = default;

// The number of columns may change, which the views learn through a reset; the rows stay.
void TCommonTreeModel::SetColumns(const QStringList& captions) {
  BeginUpdate();
  FColumns = captions;
  EndUpdate();
}

void TCommonTreeModel::RenameColumns(const QStringList& captions) {
  if (captions.size() != FColumns.size()) {
    SetColumns(captions);
    return;
  }
  // Two empty lists are equal and end here, so the last section announced below is never -1.
  if (captions == FColumns) return;
  FColumns = captions;
  emit headerDataChanged(Qt::Horizontal, 0, static_cast<int>(FColumns.size()) - 1);
}

// Calls nest: only the outermost pair begins and ends the reset.
void TCommonTreeModel::BeginUpdate() {
  if (FUpdateDepth++ == 0) beginResetModel();
}

void TCommonTreeModel::EndUpdate() {
  // A call without its BeginUpdate is ignored, so the depth never goes negative.
  if (FUpdateDepth == 0) return;
  if (--FUpdateDepth == 0) endResetModel();
}

TTreeNode* TCommonTreeModel::AddNode(TTreeNode* parent, std::vector<QString> texts, void* object) {
  TTreeNode& owner = parent == nullptr ? *FRoot : *parent;
  auto node = std::make_unique<TTreeNode>();
  // Parent, Object and Texts are set before Matches runs, since it calls the virtual Text, and an
  // override may read them.
  node->Parent = &owner;
  node->Object = object;
  node->Texts = std::move(texts);
  TTreeNode* added = node.get();
  // A parent hidden by the filter hides its new child too, so it needs no row.
  const bool isShown = !owner.IsFiltered && (FFilter.isEmpty() || Matches(*added, FFilter));
  added->IsFiltered = !isShown;
  // The root's ShownRow is -1 too, so it is tested apart from a parent that has no row.
  const bool isAnnounced = FUpdateDepth == 0 && isShown && (&owner == FRoot.get() || owner.ShownRow >= 0);
  const int row = static_cast<int>(owner.Shown.size());
  // Must come before Shown grows, because rowCount reads its size.
  if (isAnnounced) beginInsertRows(IndexOf(&owner), row, row);
  owner.Children.push_back(std::move(node));
  if (isShown) {
    added->ShownRow = row;
    owner.Shown.push_back(added);
  }
  ++FNodeCount;
  if (isAnnounced) endInsertRows();
  return added;
}

// Neither filters nor sorts again: the row keeps its place until the next ApplyFilter or sort.
void TCommonTreeModel::SetTexts(TTreeNode& node, TTextKind kind, std::vector<QString> texts) {
  switch (kind) {
    case TTextKind::tkDisplay: node.Texts = std::move(texts); break;
    case TTextKind::tkCopy: node.CopyTexts = std::move(texts); break;
    case TTextKind::tkRaw: node.RawTexts = std::move(texts); break;
  }
  if (FUpdateDepth == 0 && node.ShownRow >= 0 && !FColumns.isEmpty())
    emit dataChanged(IndexOf(&node, 0), IndexOf(&node, static_cast<int>(FColumns.size()) - 1));
}

// Frees every node, so node pointers held by callers end here. Columns and filter stay, and the
// filter applies to rows added later.
void TCommonTreeModel::Clear() {
  BeginUpdate();
  FRoot = std::make_unique<TTreeNode>();
  FNodeCount = 0;
  EndUpdate();
}

TTreeNode* TCommonTreeModel::NodeOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<TTreeNode*>(index.internalPointer()) : nullptr;
}

// The root and filtered rows give an invalid index, which Qt takes as the top level; AddNode
// relies on this when the owner is the root.
QModelIndex TCommonTreeModel::IndexOf(const TTreeNode* node, int column) const {
  if (node == nullptr || node == FRoot.get() || node->ShownRow < 0) return {};
  return createIndex(node->ShownRow, column, const_cast<TTreeNode*>(node));
}

void TCommonTreeModel::ForEachNode(const std::function<void(TTreeNode&)>& visit) const {
  std::vector<TTreeNode*> stack;
  // Pushed in reverse so that the first child is popped first: A with children A1 and A2, then B,
  // is visited as A, A1, A2, B.
  for (auto it = FRoot->Children.rbegin(); it != FRoot->Children.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    TTreeNode* node = stack.back();
    stack.pop_back();
    visit(*node);
    for (auto it = node->Children.rbegin(); it != node->Children.rend(); ++it) stack.push_back(it->get());
  }
}

// Raw falls back to copy and copy to display only when the whole list is empty. A list that is
// merely too short gives an empty text for the missing column.
QString TCommonTreeModel::Text(const TTreeNode& node, int column, TTextKind kind) const {
  const auto at = [column](const std::vector<QString>& texts) -> const QString* {
    return column >= 0 && static_cast<size_t>(column) < texts.size() ? &texts[static_cast<size_t>(column)] : nullptr;
  };
  if (kind == TTextKind::tkRaw && !node.RawTexts.empty()) {
    const QString* text = at(node.RawTexts);
    return text ? *text : QString();
  }
  if (kind != TTextKind::tkDisplay && !node.CopyTexts.empty()) {
    const QString* text = at(node.CopyTexts);
    return text ? *text : QString();
  }
  const QString* text = at(node.Texts);
  return text ? *text : QString();
}

bool TCommonTreeModel::Matches(const TTreeNode& node, const QString& text) const {
  // Without captions column 0 is still searched, as columnCount then reports one column.
  const int columns = std::max(static_cast<int>(FColumns.size()), 1);
  for (int column = 0; column < columns; ++column)
    if (Text(node, column, TTextKind::tkDisplay).contains(text, Qt::CaseInsensitive)) return true;
  return false;
}

// Renumbers one level from the IsFiltered flags: of three children with the second filtered, the
// rows become 0, -1 and 1.
void TCommonTreeModel::RebuildShown(TTreeNode& node) {
  node.Shown.clear();
  for (const auto& child : node.Children) {
    if (child->IsFiltered) {
      child->ShownRow = -1;
      continue;
    }
    child->ShownRow = static_cast<int>(node.Shown.size());
    node.Shown.push_back(child.get());
  }
}

void TCommonTreeModel::ApplyFilter(const QString& text) {
  BeginUpdate();
  FFilter = text;
  // A node hidden by the filter takes its subtree with it.
  ForEachNode([this, &text](TTreeNode& node) {
    // Relies on ForEachNode visiting parents first, so the parent's flag is already the new one.
    node.IsFiltered = node.Parent->IsFiltered || (!text.isEmpty() && !Matches(node, text));
  });
  // ForEachNode does not visit the root, so its level is rebuilt here.
  RebuildShown(*FRoot);
  ForEachNode([this](TTreeNode& node) { RebuildShown(node); });
  EndUpdate();
}

// The Check values stay in the nodes, so former marks show again when the boxes return.
void TCommonTreeModel::SetCheckable(bool isCheckable) {
  if (isCheckable == FIsCheckable) return;
  BeginUpdate();
  FIsCheckable = isCheckable;
  EndUpdate();
}

void TCommonTreeModel::SortChildren(TTreeNode& node, int column, Qt::SortOrder order) {
  auto& children = node.Children;
  // A single child needs no sorting, but the levels below it still do.
  if (children.size() > 1) {
    std::vector<size_t> positions(children.size());
    std::iota(positions.begin(), positions.end(), size_t{0});
    // compare(a, b) < 0 puts a first; descending swaps the arguments and stays stable.
    const auto sortBy = [&positions, order](const auto& compare) {
      std::stable_sort(positions.begin(), positions.end(), [&compare, order](size_t a, size_t b) {
        return order == Qt::AscendingOrder ? compare(a, b) < 0 : compare(b, a) < 0;
      });
    };
    if (OnCompareNodes) {
      sortBy([&](size_t a, size_t b) { return OnCompareNodes(*children[a], *children[b], column); });
    } else {
      // Each text prepared once into one block of words, not at every comparison.
      std::vector<std::string> texts;
      texts.reserve(children.size());
      for (const auto& child : children) texts.push_back(Text(*child, column, TTextKind::tkDisplay).toStdString());
      std::vector<uint32_t> words;
      std::vector<std::pair<size_t, size_t>> keys;  // offset and size in words
      keys.reserve(texts.size());
      bool isExact = true;
      for (const std::string& text : texts) {
        // Offsets rather than pointers, since the block may move as it grows.
        const size_t offset = words.size();
        isExact = TLogicalKey::Encode(text, words) && isExact;
        keys.emplace_back(offset, words.size() - offset);
      }
      // One inexact text sends the whole level to CompareLogical: two runs of twenty digits that
      // differ only in the last would have equal keys.
      if (isExact)
        positions = SortedPositions(words, keys, order);
      else
        sortBy([&texts](size_t a, size_t b) { return CompareLogical(texts[a], texts[b]); });
    }
    std::vector<std::unique_ptr<TTreeNode>> sorted;
    sorted.reserve(children.size());
    // Only the owning pointers move; the nodes keep their addresses, so pointers to them stay
    // good.
    for (const size_t position : positions) sorted.push_back(std::move(children[position]));
    children = std::move(sorted);
  }
  // Filtered children were sorted too, so a later filter change shows them in this order.
  RebuildShown(node);
  for (const auto& child : node.Children) SortChildren(*child, column, order);
}

void TCommonTreeModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= static_cast<int>(FColumns.size())) return;
  if (FUpdateDepth > 0) {  // the reset at the end of the update tells the views
    SortChildren(*FRoot, column, order);
    return;
  }
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Read after layoutAboutToBeChanged, as views may create persistent indexes in answer to it.
  // Each is noted as node and column, because only its row changes.
  const QModelIndexList before = persistentIndexList();
  std::vector<std::pair<TTreeNode*, int>> nodes;
  nodes.reserve(static_cast<size_t>(before.size()));
  for (const QModelIndex& index : before) nodes.emplace_back(NodeOf(index), index.column());
  SortChildren(*FRoot, column, order);
  QModelIndexList after;
  after.reserve(before.size());
  for (const auto& [node, indexColumn] : nodes) after << IndexOf(node, indexColumn);
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QModelIndex TCommonTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const TTreeNode* owner = parent.isValid() ? NodeOf(parent) : FRoot.get();
  if (owner == nullptr || row < 0 || column < 0 || column >= columnCount() ||
      static_cast<size_t>(row) >= owner->Shown.size())
    return {};
  return createIndex(row, column, owner->Shown[static_cast<size_t>(row)]);
}

QModelIndex TCommonTreeModel::parent(const QModelIndex& child) const {
  const TTreeNode* node = NodeOf(child);
  // Top-level rows report no parent, which keeps the root hidden from the views.
  if (node == nullptr || node->Parent == FRoot.get()) return {};
  return IndexOf(node->Parent);
}

int TCommonTreeModel::rowCount(const QModelIndex& parent) const {
  // Only column 0 has children, as Qt's views expect of a tree.
  if (parent.column() > 0) return 0;
  const TTreeNode* owner = parent.isValid() ? NodeOf(parent) : FRoot.get();
  return static_cast<int>(owner->Shown.size());
}

int TCommonTreeModel::columnCount(const QModelIndex&) const { return std::max(static_cast<int>(FColumns.size()), 1); }

QVariant TCommonTreeModel::data(const QModelIndex& index, int role) const {
  const TTreeNode* node = NodeOf(index);
  if (node == nullptr) return {};
  if (role == Qt::DisplayRole) return Text(*node, index.column(), TTextKind::tkDisplay);
  if (role == Qt::CheckStateRole && FIsCheckable && index.column() == 0) return node->Check;
  return {};
}

bool TCommonTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  TTreeNode* node = NodeOf(index);
  if (node == nullptr || role != Qt::CheckStateRole || !FIsCheckable || index.column() != 0) return false;
  // Changes this row alone; the marks of its parent and children stay as they are.
  node->Check = static_cast<Qt::CheckState>(value.toInt());
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

QVariant TCommonTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= FColumns.size()) return {};
  return FColumns[section];
}

Qt::ItemFlags TCommonTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (FIsCheckable && index.column() == 0) flags |= Qt::ItemIsUserCheckable;
  return flags;
}
