#pragma once

#include <string>
#include <vector>

#include "Core.Adapters.h"
#include "GUI.BaseDialog.h"
#include "GUI.RouterSelect.h"

class QAction;
class QFrame;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class TAdapterItemEx;
class TAdapterList;
class TSQLiteDBEx;
class TSecretBox;

// The rules of the connections dialog over the registry, without widgets. Renames, deletions and
// added routers act on the registry at once; the ticks reach it only through Apply. Main thread.
class TAdaptersPresenter {
public:
  struct TRow {
    TAdapterItemEx* Adapter;
    bool Checked;
  };

  TAdaptersPresenter(TAdapterList& adapters, TSQLiteDBEx& db);

  // One row per adapter in registry order, the applications adapter left out, ticked when active.
  void FillList();
  [[nodiscard]] const std::vector<TRow>& Rows() const { return FRows; }
  [[nodiscard]] TAdapterItemEx& GetAdapter(int index) const { return *FRows.at(static_cast<size_t>(index)).Adapter; }
  [[nodiscard]] std::string Text(int index) const;
  void SetChecked(int index, bool checked) { FRows.at(static_cast<size_t>(index)).Checked = checked; }

  [[nodiscard]] static bool CanRename(int current) { return current >= 0; }
  // Only routers can be deleted: a local interface would come back with its next sample.
  [[nodiscard]] bool CanDelete(int current, bool anySelected) const;
  // "IP address: ..." for a local interface, "Name: ..." for an active router; "" otherwise.
  [[nodiscard]] std::string DetailsText(int current) const;

  // An empty text is taken as it is.
  void Rename(int index, const std::string& text);
  // Deletes the adapter's row, and its usage with it, then frees the adapter and drops the row.
  // Throws ESQLiteException; the adapter and its row then stay.
  void Delete(int index);
  // The row of a router chosen in the router dialog: the existing one with that configuration, or
  // a new ticked row for a new inactive adapter (added tells which). -1 when an adapter with that
  // configuration is not listed.
  [[nodiscard]] int AddRouter(const std::string& configText, const std::string& description, TAdapterKind kind,
                              bool& added, const TSecretBox* box = nullptr);
  // Every row's tick becomes its adapter's active state.
  void Apply() const;

private:
  TAdapterList& FAdapters;
  TSQLiteDBEx& FDB;
  std::vector<TRow> FRows;
};

// "All Connections": which monitored sources are active, their names, deleting routers and adding
// one through the router dialog. Works on the program's registry.
class TfmAdapters final : public TfmBaseDialog {
  Q_OBJECT

public:
  // routerSources: what the router dialog uses (tests pass their own).
  explicit TfmAdapters(QWidget* parent = nullptr, TRouterSelectSources routerSources = {});

  // Shows the dialog modally over parent; true when it was closed with OK.
  static bool Execute(QWidget* parent);

  [[nodiscard]] TAdapterItemEx& GetAdapter(int index) const { return FPresenter.GetAdapter(index); }
  [[nodiscard]] const TAdaptersPresenter& Presenter() const { return FPresenter; }
  [[nodiscard]] QAction* RenameAction() const { return acRename; }
  [[nodiscard]] QAction* DeleteAction() const { return acDeleteAdapter; }
  void RouterMonitoringClick();

  QListWidget* clAdapters;
  QFrame* pnDetails;
  QLabel* lbDetails;
  QMenu* pmAdapterActions;

protected:
  bool Validate() override;
  void done(int result) override;

private:
  void FillList();
  QListWidgetItem* AddItem(int index);
  void SelectionChange();
  void UpdateActions();
  void RenameExecute();
  void DeleteAdapterExecute();
  [[nodiscard]] int Current() const;
  void SetCurrent(int index);
  // The tray menu lists the active adapters by caption.
  static void RebuildAdapterMenu();

  TAdaptersPresenter FPresenter;
  TRouterSelectSources FRouterSources;
  QAction* acRename;
  QAction* acDeleteAdapter;
};
