#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core.Adapters.h"
#include "Core.ProcessTrack.h"
#include "Core.Common.h"
#include "Core.DateTime.h"

class TAdapterItemEx;

// An adapter's floating graph window as the engine sees it; the ui makes them. Destroying the
// object closes the window.
class TAdapterGraph {
public:
  virtual ~TAdapterGraph() = default;
  virtual void BringToFront() = 0;
};

// Makes and shows the graph window of an item. The window calls item.GraphClosed() when the user
// closes it.
using TGraphFactory = std::function<std::unique_ptr<TAdapterGraph>(TAdapterItemEx& item)>;
using TGraphChangeEvent = std::function<void(TAdapterItemEx& sender)>;

// The item the registry holds: an adapter with its graph window.
class TAdapterItemEx final : public TAdapterItem {
public:
  TAdapterItemEx() = default;
  ~TAdapterItemEx() override;  // closes the graph window, then stops the device

  TGraphChangeEvent OnGraphChange;  // fired when the graph window opens or closes
  TGraphFactory GraphFactory;       // how ShowGraph makes a window; none: ShowGraph does nothing

  // Deactivating also closes the graph window.
  void SetActive(bool value) override;
  // Brings an open window to the front, else makes one and fires OnGraphChange.
  void ShowGraph();
  void HideGraph();
  // The window's close callback: forgets the window and fires OnGraphChange.
  void GraphClosed();
  [[nodiscard]] bool IsGraphVisible() const { return FGraph != nullptr; }
  // The addresses of the local interface named Name ("a, b"), or the device's description for an
  // active router; false when there is nothing to show.
  [[nodiscard]] bool GetAddressText(std::string& text) const;

private:
  std::unique_ptr<TAdapterGraph> FGraph;
};

// Every adapter, in table order then in the order found; it owns them. It samples them once a
// tick, keeps the aggregate histories every live display reads, and writes pending usage to the
// database. Main thread only.
class TAdapterList {
public:
  TAdapterList();
  virtual ~TAdapterList();
  TAdapterList(const TAdapterList&) = delete;
  TAdapterList& operator=(const TAdapterList&) = delete;

  bool HasError = false;         // an active remote adapter reported an error in the last Update
  TSpeedHistory InAggregate;     // slot-wise sums of the active adapters' histories
  TSpeedHistory OutAggregate;
  TDateTime SessionStart = 0;    // set when made and by ResetAll

  [[nodiscard]] size_t Count() const { return FItems.size(); }
  [[nodiscard]] TAdapterItemEx& operator[](size_t index) const { return *FItems[index]; }
  [[nodiscard]] auto begin() const { return FItems.begin(); }
  [[nodiscard]] auto end() const { return FItems.end(); }
  TAdapterItemEx& Add(std::unique_ptr<TAdapterItemEx> item);
  // Frees the item (its window and device go with it).
  void Remove(const TAdapterItemEx& item);
  void Clear();

  // Replaces the items by the rows of ADAPTER, activating the active ones, and adds the inactive
  // applications adapter when the table has none. Throws ESQLiteException.
  void Load();
  // One sample for every adapter: the current interfaces (new ones are added, active when they have
  // a gateway), then every active remote adapter; the aggregates are rebuilt. Throws
  // ESQLiteException when a device's rename cannot be stored.
  void Update();
  // Writes the pending amounts in one transaction: every adapter's row (inserting active ones that
  // have none), the user, and this hour's USAGE rows. The pending amounts are cleared only once the
  // transaction is committed, so a failed save keeps them for the next one; the same holds for the
  // applications' amounts in the process tracker. Throws ESQLiteException.
  void Save();
  // The aggregates from every active item's histories. Update keeps them up to date by itself.
  void RebuildAggregate();

  [[nodiscard]] bool HasKind(TAdapterKind kind) const;
  // Monitoring applications: the applications adapter becomes the only active one. Save stores it.
  void ActivateApplicationsOnly();
  // Amounts of every active adapter, the applications adapter included.
  [[nodiscard]] TUsageItem GetSessionTraffic() const;
  [[nodiscard]] TUsageItem GetPendingTraffic() const;
  [[nodiscard]] int GetActiveCount() const;
  void ResetAll();
  void ClearPending();
  [[nodiscard]] bool IsAnyGraphVisible() const;

protected:
  // Runs for every item as it is added.
  virtual void Added(TAdapterItemEx& item);

private:
  // What the last rebuild summed: an active item and its histories' push counts.
  struct TAggregateSource {
    const TAdapterItemEx* Item;
    uint32_t InPushes;
    uint32_t OutPushes;
  };

  // Pushes the sum of the newest samples when the active items are those of the last rebuild and
  // each pushed exactly once since: the slot-wise sums then only moved one second older. False when
  // a rebuild is needed.
  bool AdvanceAggregate();
  void SaveAdapters(TDateTime now);
  void SaveUsage(TDateTime now);
  // The applications' PROCESS and PROCESS_USAGE rows and the applications adapter's USAGE row,
  // which is their sum without excluded applications. Returns what was taken from the tracker.
  [[nodiscard]] std::vector<TWrittenAmount> SaveProcessUsage(TDateTime now);
  [[nodiscard]] TUsageItem SumOfActive(int64_t TAdapterItem::*in, int64_t TAdapterItem::*out) const;
  // The index of the local adapter named name, or Count() when there is none.
  [[nodiscard]] size_t FindLocal(const std::string& name) const;

  std::vector<std::unique_ptr<TAdapterItemEx>> FItems;
  std::vector<bool> FSeen;  // per item, during Update: its interface was listed
  std::vector<TAggregateSource> FAggregateSources;  // in item order
  bool FAggregateValid = false;  // the aggregates are the sums of FAggregateSources' histories
  bool FProcessesSaved = false;  // the last SaveProcessUsage wrote the applications
};

// The registry as the program uses it: items added get the list's graph event and window factory.
class TAdapterListEx final : public TAdapterList {
public:
  TGraphChangeEvent OnGraphChange;
  TGraphFactory GraphFactory;

protected:
  void Added(TAdapterItemEx& item) override;
};

// The program's one registry, made on the first call; ends with the program.
[[nodiscard]] TAdapterListEx& GetAdapterList();
