/*
 * Labels interfaces and finds them by a linear, case-sensitive name search through the list's own
 * items.
 */
#include "NetUtil.IfList.h"

std::string TIfItem::GetCaption() const { return DisplayName.empty() ? Name : DisplayName; }

std::string TIfItem::ToString() const {
  const std::string network = IsWireless ? GetNetworkName() : std::string();
  return network.empty() ? GetCaption() : GetCaption() + " \u2192 " + network;
}

void TIfList::Refresh() { FItems.clear(); }

TIfItem& TIfList::FindOrAdd(const std::string& name) {
  for (const auto& item : FItems)
    if (item->Name == name) return *item;
  // Items live on the heap, so the returned reference survives later additions but not the clear
  // in Refresh.
  return *FItems.emplace_back(NewItem(name));
}

const TIfItem* TIfList::Find(const std::string& name) const {
  for (const auto& item : FItems)
    if (item->Name == name) return item.get();
  return nullptr;
}
