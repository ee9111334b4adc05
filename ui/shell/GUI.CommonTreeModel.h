#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <QAbstractItemModel>
#include <QStringList>

// What a cell's text is asked for: shown (also filtered and ordered by), copied or exported for
// people (plain text, HTML), or exported for machines (CSV, XML, JSON: plain numbers, ISO dates).
enum class TTextKind { tkDisplay = 0, tkCopy = 2, tkRaw = 3 };

// One row of a list or tree. The model owns its nodes; Object is the owner's and never freed here.
struct TTreeNode {
  TTreeNode* Parent = nullptr;                     // the root for top-level rows
  std::vector<std::unique_ptr<TTreeNode>> Children;  // in tree order
  std::vector<TTreeNode*> Shown;                   // the children the filter lets through, in order
  int ShownRow = -1;                               // row among the parent's Shown; -1 when filtered
  void* Object = nullptr;
  std::vector<QString> Texts;      // tkDisplay, one per column
  std::vector<QString> CopyTexts;  // tkCopy where it differs; empty: the display texts
  std::vector<QString> RawTexts;   // tkRaw where it differs; empty: the copy texts
  Qt::CheckState Check = Qt::Unchecked;
  bool IsFiltered = false;

  [[nodiscard]] int Level() const;  // 0 for a top-level row
};

// CompareLogical's order of one text, prepared once as a row of words that compare in plain
// lexicographic order: sorting then neither decodes UTF-8 nor folds case at every step. A text with a
// run of more than 19 significant digits is not exact; its sort uses CompareLogical itself.
class TLogicalKey final {
public:
  explicit TLogicalKey(std::string_view text) : FIsExact(Encode(text, FWords)) {}
  [[nodiscard]] int Compare(const TLogicalKey& other) const {
    return Compare(FWords.data(), FWords.size(), other.FWords.data(), other.FWords.size());
  }
  [[nodiscard]] bool IsExact() const { return FIsExact; }

  // Appends the words of text to words; false when the key is not exact.
  static bool Encode(std::string_view text, std::vector<uint32_t>& words);
  // -1, 0 or 1, as CompareLogical of the two texts.
  [[nodiscard]] static int Compare(const uint32_t* a, size_t aSize, const uint32_t* b, size_t bSize);

private:
  std::vector<uint32_t> FWords;
  bool FIsExact;
};

// The one model behind every list window: rows of texts in up to three kinds, a tree of any depth,
// natural ordering, a search filter and optional check boxes. Fill inside BeginUpdate / EndUpdate for
// speed. Descendants override Text (computed texts) or data (colours, icons). Main thread only.
class TCommonTreeModel : public QAbstractItemModel {
  Q_OBJECT

public:
  explicit TCommonTreeModel(QObject* parent = nullptr);
  ~TCommonTreeModel() override;

  void SetColumns(const QStringList& captions);
  // New captions for the same columns: the rows and the selection stay.
  void RenameColumns(const QStringList& captions);
  [[nodiscard]] const QStringList& Columns() const { return FColumns; }

  // Between the two, additions and removals are announced once, as a reset.
  void BeginUpdate();
  void EndUpdate();
  // Appends a row under parent (null: top level); texts beyond the columns are kept but not shown.
  TTreeNode* AddNode(TTreeNode* parent, std::vector<QString> texts, void* object = nullptr);
  void SetTexts(TTreeNode& node, TTextKind kind, std::vector<QString> texts);
  void Clear();

  [[nodiscard]] static void* GetNodeObject(const TTreeNode& node) { return node.Object; }
  static void SetNodeObject(TTreeNode& node, void* object) { node.Object = object; }
  [[nodiscard]] TTreeNode* NodeOf(const QModelIndex& index) const;
  [[nodiscard]] QModelIndex IndexOf(const TTreeNode* node, int column = 0) const;
  [[nodiscard]] const TTreeNode& Root() const { return *FRoot; }
  [[nodiscard]] size_t NodeCount() const { return FNodeCount; }
  // Every node, filtered ones too, parents before their children.
  void ForEachNode(const std::function<void(TTreeNode&)>& visit) const;

  [[nodiscard]] virtual QString Text(const TTreeNode& node, int column, TTextKind kind) const;
  // Replaces the natural order of display texts when set: -1, 0 or 1.
  std::function<int(const TTreeNode& a, const TTreeNode& b, int column)> OnCompareNodes;

  // Hides the rows none of whose display texts contains text (case ignored); empty shows all.
  void ApplyFilter(const QString& text);
  [[nodiscard]] const QString& FilterText() const { return FFilter; }
  void SetCheckable(bool isCheckable);

  [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  [[nodiscard]] QModelIndex parent(const QModelIndex& child) const override;
  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Orders the rows of every level; a column outside the columns leaves the order as it is.
  void sort(int column, Qt::SortOrder order) override;

private:
  [[nodiscard]] bool Matches(const TTreeNode& node, const QString& text) const;
  void SortChildren(TTreeNode& node, int column, Qt::SortOrder order);
  void RebuildShown(TTreeNode& node);

  std::unique_ptr<TTreeNode> FRoot;
  QStringList FColumns;
  QString FFilter;
  size_t FNodeCount = 0;
  int FUpdateDepth = 0;
  bool FIsCheckable = false;
};
