/*
 * Keeps the program's network adapters in one list, samples their traffic, sums it for display and
 * stores it in the database. Load builds the list from the ADAPTER table; each Update then feeds
 * local interfaces from a fresh interface list and active remote items from their devices, and
 * brings the two aggregate histories along. Amounts gather as pending in the items until Save
 * writes them in one transaction and clears them. The aggregate is moved on by one sample where
 * possible and rebuilt otherwise, so code that changes the set of items must clear FAggregateValid
 * or rebuild.
 */
#include "Core.AdapterList.h"

#include <algorithm>

#include "Core.DB.h"
#include "NetUtil.IfList.h"
#include "OSUtil.h"

namespace {

void AppendAddress(std::string& text, const std::string& address) {
  if (!text.empty()) text += ", ";
  text += address;
}

}  // namespace

TAdapterItemEx::~TAdapterItemEx() = default;  // FGraph goes before the base class stops the device

// Deactivating an item also drops its graph, which fires OnGraphChange if one was open.
void TAdapterItemEx::SetActive(bool value) {
  TAdapterItem::SetActive(value);
  if (!value) HideGraph();
}

// Holds at most one graph per item: a second call only raises the existing one. Without a factory,
// or when the factory returns null, nothing opens and OnGraphChange stays silent.
void TAdapterItemEx::ShowGraph() {
  if (FGraph) {
    FGraph->BringToFront();
    return;
  }
  if (!GraphFactory) return;
  FGraph = GraphFactory(*this);
  if (FGraph && OnGraphChange) OnGraphChange(*this);
}

void TAdapterItemEx::HideGraph() {
  if (FGraph) GraphClosed();
}

void TAdapterItemEx::GraphClosed() {
  // The graph is gone before the handler runs, so the handler sees the item without one.
  FGraph.reset();
  if (OnGraphChange) OnGraphChange(*this);
}

// Local adapters are looked up by name in a newly created interface list, so the result reflects
// the current addresses. False when the interface is gone or has only all-zero addresses, for an
// SNMP or UPnP item that is inactive or has no device, and for other kinds; text is then empty.
bool TAdapterItemEx::GetAddressText(std::string& text) const {
  text.clear();
  if (Kind == TAdapterKind::akLocal) {
    const auto interfaces = CreateIfList();
    const TIfItem* item = interfaces->Find(Name);
    if (!item) return false;
    for (const uint32_t address : item->IPv4Addrs)
      if (address != 0) AppendAddress(text, IPv4ToStr(address));
    for (const TIn6_addr& address : item->IPv6Addrs)
      if (address != TIn6_addr{}) AppendAddress(text, IPv6ToStr(address));
    return !text.empty();
  }
  if ((Kind == TAdapterKind::akSNMP || Kind == TAdapterKind::akUPnP) && Active() && Device()) {
    text = Device()->ToString();
    return true;
  }
  return false;
}

TAdapterList::TAdapterList() : SessionStart(Now()) {}

TAdapterList::~TAdapterList() = default;

// The list owns the item. The returned reference survives later growth of FItems, because the
// vector moves only the pointers, and ends with Remove or Clear. Added runs before the return, so
// its callbacks are in place when the caller goes on to SetActive.
TAdapterItemEx& TAdapterList::Add(std::unique_ptr<TAdapterItemEx> item) {
  FAggregateValid = false;  // a new item may take a freed one's address
  FItems.push_back(std::move(item));
  Added(*FItems.back());
  return *FItems.back();
}

void TAdapterList::Added(TAdapterItemEx&) {}

// Matches by identity, not by name, and destroys the item, so the caller's reference dangles
// afterwards. An item that is not in the list removes nothing.
void TAdapterList::Remove(const TAdapterItemEx& item) {
  FAggregateValid = false;
  std::erase_if(FItems, [&item](const auto& owned) { return owned.get() == &item; });
}

void TAdapterList::Clear() {
  FAggregateValid = false;
  FItems.clear();
}

// Replaces the whole list; pending traffic not saved before goes with the old items. The
// applications item is appended when no row supplied one, so the list has one after a successful
// load.
void TAdapterList::Load() {
  Clear();
  TBrimletDB& db = DB();
  {
    // Declared before the statement, so that the statement is ended while the lock is still held,
    // also when an exception leaves the block.
    const TSQLiteLock lock(db);
    TSQLiteStatement statement(db, "SELECT NAME, DESC, KIND, ACTIVE FROM ADAPTER ORDER BY ID");
    while (db.Step()) {
      auto item = std::make_unique<TAdapterItemEx>();
      item->Name = db.GetText(0);
      item->Description = db.GetText(1);
      // SaveAdapters stores the enum's number, so existing TAdapterKind values must keep theirs or
      // old rows change kind.
      item->Kind = static_cast<TAdapterKind>(db.GetInt(2));
      const bool active = db.GetBool(3);
      Add(std::move(item)).SetActive(active);
    }
    // Step returns false both at the end and on failure; Close throws in the second case, so a
    // partly read list is not taken for a complete one.
    statement.Close();
  }
  if (HasKind(TAdapterKind::akApplications)) return;
  auto applications = std::make_unique<TAdapterItemEx>();
  applications->Kind = TAdapterKind::akApplications;
  applications->Name = kApplicationsAdapterName;
  applications->Description = "Applications";
  Add(std::move(applications));
}

// Returns FItems.size() when nothing matches. The kind is compared too, so another kind of adapter
// with the same name is not fed from an interface.
size_t TAdapterList::FindLocal(const std::string& name) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->Kind == TAdapterKind::akLocal && FItems[i]->Name == name) return i;
  return FItems.size();
}

// One sampling pass. The aggregate comes last because it reads the samples that the steps before
// it pushed.
void TAdapterList::Update() {
  // FSeen runs parallel to FItems and must grow with it. With 3 items and a new interface,
  // FindLocal returns 3, Add puts the item at 3 and the push_back makes FSeen[3] valid.
  FSeen.assign(FItems.size(), false);
  const auto interfaces = CreateIfList();
  for (const auto& interface : *interfaces) {
    size_t index = FindLocal(interface->Name);
    if (index == FItems.size()) {
      auto added = std::make_unique<TAdapterItemEx>();
      added->Kind = TAdapterKind::akLocal;
      added->Name = interface->Name;
      added->Description = interface->GetCaption();
      // A newly found interface starts active only if it has a gateway.
      Add(std::move(added)).SetActive(!interface->Gateways.empty());
      FSeen.push_back(false);
    }
    FItems[index]->Update(interface->InOctets, interface->OutOctets, interface->InPackets, interface->OutPackets);
    FSeen[index] = true;
  }
  // A vanished interface must not keep its last second in the aggregate: it goes on in step at 0.
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->Kind == TAdapterKind::akLocal && !FSeen[i]) FItems[i]->SkipSample();

  // Computed anew in each pass, so an error disappears once the remote item recovers or is
  // deactivated.
  HasError = false;
  for (const auto& item : FItems) {
    if (!item->Active() || !item->IsRemote()) continue;
    item->UpdateFromDevice();
    if (item->IsError()) HasError = true;
  }
  if (!AdvanceAggregate()) RebuildAggregate();
}

// Sums the full histories of the active items and records each one's push counts in list order.
// AdvanceAggregate compares against that record, so both must walk FItems with the same filter.
void TAdapterList::RebuildAggregate() {
  InAggregate.Clear();
  OutAggregate.Clear();
  FAggregateSources.clear();
  for (const auto& item : FItems) {
    if (!item->Active()) continue;
    InAggregate.Accumulate(item->InHistory);
    OutAggregate.Accumulate(item->OutHistory);
    FAggregateSources.push_back({item.get(), item->InHistory.Pushes, item->OutHistory.Pushes});
  }
  FAggregateValid = true;
}

// Adds one sample to the aggregates if the active items are the recorded ones, in the same order,
// and each history has had exactly one push since. With recorded counts 10 and 4, counts of 11 and
// 5 and newest samples of 300 and 200 push 500 and record 11 and 5; a count of 12 returns false.
// No member changes before the checks are done, so the caller can rebuild after false.
bool TAdapterList::AdvanceAggregate() {
  if (!FAggregateValid) return false;
  uint64_t in = 0, out = 0;
  size_t source = 0;
  for (const auto& item : FItems) {
    if (!item->Active()) continue;
    // More active items than were recorded: one was activated since. This also guards the index
    // below.
    if (source == FAggregateSources.size()) return false;
    const TAggregateSource& last = FAggregateSources[source++];
    // Clear zeroes the push count, so a history reset since fails here, unless it was empty then
    // (which sums the same).
    if (last.Item != item.get() || item->InHistory.Pushes != last.InPushes + 1 ||
        item->OutHistory.Pushes != last.OutPushes + 1)
      return false;
    in += item->InHistory.GetSample(0);
    out += item->OutHistory.GetSample(0);
  }
  // Fewer active items than recorded: one at the end was deactivated, and its samples must leave
  // the sum.
  if (source != FAggregateSources.size()) return false;
  if (FAggregateSources.empty()) return true;  // the aggregates stay empty
  InAggregate.Push(in);
  OutAggregate.Push(out);
  for (TAggregateSource& last : FAggregateSources) {
    ++last.InPushes;
    ++last.OutPushes;
  }
  return true;
}

// Stores everything or nothing. An exception skips ClearPending and rolls the transaction back
// before the lock is released, so the amounts wait for the next Save.
void TAdapterList::Save() {
  // One clock reading, so that LAST_SEEN, DAY and HOUR all describe the same moment.
  const TDateTime now = Now();
  TBrimletDB& db = DB();
  {
    const TSQLiteLock lock(db);
    TSQLiteTransaction transaction(db);
    // The order matters: the usage rows find ADAPTER.ID by name, so new adapters need their row
    // first, and SaveProcessUsage relies on the USER row that SaveUsage inserts.
    SaveAdapters(now);
    SaveUsage(now);
    const std::vector<TWrittenAmount> written = SaveProcessUsage(now);
    transaction.Commit();
    // Only after the commit, so a failed save sweeps nothing. The tracker's lock has been free
    // since the amounts were read, so the exact amounts written are passed on.
    if (FProcessesSaved) ProcessTracker().SweepWritten(written);
  }
  ClearPending();
}

// Updates by name first and inserts what had no row. An inactive adapter without a row is not
// inserted.
void TAdapterList::SaveAdapters(TDateTime now) {
  TBrimletDB& db = DB();
  std::vector<const TAdapterItemEx*> missing;
  {
    TSQLiteStatement update(db,
                            "UPDATE ADAPTER SET DESC = :DESC, ACTIVE = :ACTIVE, LAST_SEEN = :LAST_SEEN WHERE NAME = :NAME");
    db.BindDateTimeByName("LAST_SEEN", now);
    for (const auto& item : FItems) {
      db.BindTextByName("NAME", item->Name);
      db.BindTextOrNull(db.ParamIndex("DESC"), item->GetCaption(), false);  // a name may be empty
      db.BindBoolByName("ACTIVE", item->Active());
      db.ExecPrepared();
      // SQLite counts matched rows even when their values stay the same, so 0 means there is no
      // such row. The item is collected rather than inserted here, because preparing the insert
      // would finalise the update in mid-loop.
      if (db.GetChanges() == 0 && item->Active()) missing.push_back(item.get());
    }
    update.Close();
  }
  if (missing.empty()) return;
  TSQLiteStatement insert(
      db, "INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE, LAST_SEEN) VALUES (:NAME, :DESC, :KIND, :ACTIVE, :LAST_SEEN)");
  db.BindDateTimeByName("LAST_SEEN", now);
  for (const TAdapterItemEx* item : missing) {
    db.BindTextByName("NAME", item->Name);
    db.BindTextOrNull(db.ParamIndex("DESC"), item->GetCaption(), false);  // a name may be empty
    db.BindIntByName("KIND", static_cast<int32_t>(item->Kind));
    db.BindBoolByName("ACTIVE", true);
    db.ExecPrepared();
  }
  insert.Close();
}

// Adds each active adapter's pending traffic to its row for this user, day and hour: a row with
// DATA_IN 1000 and 200 pending becomes 1200. The applications item is left out, as
// SaveProcessUsage derives its total from the process rows.
void TAdapterList::SaveUsage(TDateTime now) {
  TBrimletDB& db = DB();
  const std::string user = OSUtilInstance().GetUserName();
  {
    TSQLiteStatement saveUser(db, "INSERT OR IGNORE INTO USER (NAME) VALUES (:NAME)");
    db.BindTextByName("NAME", user);
    db.ExecPrepared();
    saveUser.Close();
  }
  // Day and hour are those of the save, not of the traffic.
  TSQLiteStatement usage(
      db,
      "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
      "((SELECT ID FROM ADAPTER WHERE ADAPTER.NAME = :ADAPTER_NAME),(SELECT ID FROM USER WHERE USER.NAME = :USER_NAME),"
      ":DAY, :HOUR, :DATA_IN, :DATA_OUT) ON CONFLICT(ADAPTER_ID, USER_ID, DAY, HOUR) DO UPDATE SET "
      "DATA_IN = DATA_IN + excluded.DATA_IN, DATA_OUT = DATA_OUT + excluded.DATA_OUT");
  db.BindDateByName("DAY", now);
  db.BindIntByName("HOUR", HourOf(now));
  db.BindTextByName("USER_NAME", user);
  for (const auto& item : FItems) {
    if (!item->Active() || item->Kind == TAdapterKind::akApplications) continue;
    // Idle adapters get no row for the hour.
    if (item->PendingIn == 0 && item->PendingOut == 0) continue;
    db.BindInt64ByName("DATA_IN", item->PendingIn);
    db.BindInt64ByName("DATA_OUT", item->PendingOut);
    db.BindTextByName("ADAPTER_NAME", item->Name);
    db.ExecPrepared();
  }
  usage.Close();
}

// Books pending traffic per process under the applications adapter's USAGE row and returns the
// amounts per connection for sweeping. Without an active applications item it writes nothing and
// FProcessesSaved stays false, so Save sweeps nothing.
std::vector<TWrittenAmount> TAdapterList::SaveProcessUsage(TDateTime now) {
  std::vector<TWrittenAmount> written;
  FProcessesSaved = false;
  const auto applications = std::find_if(FItems.begin(), FItems.end(), [](const auto& item) {
    return item->Active() && item->Kind == TAdapterKind::akApplications;
  });
  if (applications == FItems.end()) return written;
  TBrimletDB& db = DB();
  const std::string user = OSUtilInstance().GetUserName();
  const std::string& name = (*applications)->Name;
  const auto bindHour = [&] {
    db.BindDateByName("DAY", now);
    db.BindIntByName("HOUR", HourOf(now));
    db.BindTextByName("USER_NAME", user);
    db.BindTextByName("ADAPTER_NAME", name);
  };
  {
    // The zero row only has to exist, so that process rows can refer to its ID. A row already
    // there for this hour is kept, which is why the ID is selected afterwards instead of taken
    // from the insert.
    TSQLiteStatement insert(db,
                            "INSERT OR IGNORE INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                            "((SELECT ID FROM ADAPTER WHERE ADAPTER.NAME = :ADAPTER_NAME),(SELECT ID FROM USER WHERE "
                            "USER.NAME = :USER_NAME),:DAY, :HOUR, 0, 0)");
    bindHour();
    db.ExecPrepared();
    insert.Close();
  }
  int64_t usageId = 0;
  {
    TSQLiteStatement select(db,
                            "SELECT ID FROM USAGE WHERE ADAPTER_ID = (SELECT ID FROM ADAPTER WHERE ADAPTER.NAME = "
                            ":ADAPTER_NAME) AND USER_ID = (SELECT ID FROM USER WHERE USER.NAME = :USER_NAME) AND DAY = "
                            ":DAY AND HOUR = :HOUR");
    bindHour();
    // The value is read before Close ends the statement, and the throw waits until after it, so
    // that a failed step reports SQLite's own error.
    const bool found = db.Step() && !db.IsNull(0);
    if (found) usageId = db.GetInt64(0);
    select.Close();
    if (!found) throw ESQLiteException("Failed to get USAGE.ID");
  }
  {
    // Held until the amounts are collected, so that those returned are the ones just written.
    // Taking it inside the database lock follows the required lock order.
    const TProcessTrackLock lock(ProcessTracker());
    const auto saved = [](const TProcessItem& process) { return !process.Path.empty() && !process.Connections.empty(); };
    if (!lock.Dict().empty()) {
      // A first pass creates the PROCESS rows that the second looks up by FILE_NAME; two loops are
      // needed because the connection has one current statement. Processes with the same path
      // share a row: pending amounts of 100 and 50 add 150.
      TSQLiteStatement process(db, "INSERT OR IGNORE INTO PROCESS (FILE_NAME, FILE_DESC) VALUES (:FILE_NAME, :FILE_DESC)");
      for (const auto& [pid, item] : lock.Dict()) {
        if (!saved(*item)) continue;
        db.BindTextByName("FILE_NAME", item->Path);
        db.BindTextByName("FILE_DESC", item->Description);
        db.ExecPrepared();
      }
      process.Close();
      TSQLiteStatement usage(db,
                             "INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES (:USAGE_ID, "
                             "(SELECT ID FROM PROCESS WHERE FILE_NAME = :FILE_NAME), :DATA_IN, :DATA_OUT) ON "
                             "CONFLICT(USAGE_ID, PROCESS_ID) DO UPDATE SET DATA_IN = DATA_IN + excluded.DATA_IN, "
                             "DATA_OUT = DATA_OUT + excluded.DATA_OUT");
      db.BindInt64ByName("USAGE_ID", usageId);
      for (const auto& [pid, item] : lock.Dict()) {
        if (!saved(*item)) continue;
        int64_t in = 0;
        int64_t out = 0;
        item->GetPendingTraffic(in, out);
        db.BindInt64ByName("DATA_IN", in);
        db.BindInt64ByName("DATA_OUT", out);
        db.BindTextByName("FILE_NAME", item->Path);
        db.ExecPrepared();
      }
      usage.Close();
    }
    // Everything pending is taken, also what no row can hold (a process without a path).
    for (const auto& [pid, item] : lock.Dict())
      for (const auto& [id, connection] : item->Connections)
        if (connection->PendingIn != 0 || connection->PendingOut != 0)
          written.push_back({pid, id, connection->PendingIn, connection->PendingOut});
  }
  // Recomputes the hour's total from its process rows instead of adding to it, leaving out
  // excluded processes: rows of 300 and 100 plus an excluded 200 give 400. IFNULL makes the sum of
  // no rows 0.
  db.Exec(
      "UPDATE USAGE SET DATA_IN = (SELECT IFNULL(SUM(DATA_IN), 0) FROM PROCESS_USAGE JOIN PROCESS ON "
      "PROCESS_USAGE.PROCESS_ID = PROCESS.ID WHERE USAGE_ID = USAGE.ID AND EXCLUDED = 0), DATA_OUT = (SELECT "
      "IFNULL(SUM(DATA_OUT), 0) FROM PROCESS_USAGE JOIN PROCESS ON PROCESS_USAGE.PROCESS_ID = PROCESS.ID WHERE "
      "USAGE_ID = USAGE.ID AND EXCLUDED = 0) WHERE ID = " +
      std::to_string(usageId));
  FProcessesSaved = true;
  return written;
}

bool TAdapterList::HasKind(TAdapterKind kind) const {
  return std::any_of(FItems.begin(), FItems.end(), [kind](const auto& item) { return item->Kind == kind; });
}

// Rebuilds at once, so the aggregates match the new selection without waiting for the next Update.
void TAdapterList::ActivateApplicationsOnly() {
  for (const auto& item : FItems) item->SetActive(item->Kind == TAdapterKind::akApplications);
  RebuildAggregate();
}

// The member pointers choose which pair of counters is summed, so session and pending totals share
// one rule: active items only.
TUsageItem TAdapterList::SumOfActive(int64_t TAdapterItem::*in, int64_t TAdapterItem::*out) const {
  TUsageItem usage;
  for (const auto& item : FItems)
    if (item->Active()) usage.Add(static_cast<uint64_t>((*item).*in), static_cast<uint64_t>((*item).*out));
  return usage;
}

TUsageItem TAdapterList::GetSessionTraffic() const {
  return SumOfActive(&TAdapterItem::SessionIn, &TAdapterItem::SessionOut);
}

TUsageItem TAdapterList::GetPendingTraffic() const {
  return SumOfActive(&TAdapterItem::PendingIn, &TAdapterItem::PendingOut);
}

int TAdapterList::GetActiveCount() const {
  return static_cast<int>(
      std::count_if(FItems.begin(), FItems.end(), [](const auto& item) { return item->Active(); }));
}

// The aggregates keep their old content until the next Update rebuilds them.
void TAdapterList::ResetAll() {
  FAggregateValid = false;
  for (const auto& item : FItems) item->Reset();
  SessionStart = Now();
}

void TAdapterList::ClearPending() {
  for (const auto& item : FItems) item->ClearPending();
}

bool TAdapterList::IsAnyGraphVisible() const {
  return std::any_of(FItems.begin(), FItems.end(), [](const auto& item) { return item->IsGraphVisible(); });
}

// Hands over the callbacks as they are at this moment, so set both before Load or Update adds
// items; a later change does not reach items already in the list.
void TAdapterListEx::Added(TAdapterItemEx& item) {
  item.OnGraphChange = OnGraphChange;
  item.GraphFactory = GraphFactory;
}

// Created at the first call, which C++ makes thread-safe, and destroyed at program exit; the
// list's methods take no lock of their own on its items.
TAdapterListEx& GetAdapterList() {
  static TAdapterListEx list;
  return list;
}
