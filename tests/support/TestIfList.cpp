/*
 * Gives the test interface list its items, each of which reports an empty network name.
 */
#include "TestIfList.h"

namespace {

class TFixedIfItem final : public TIfItem {
public:
  using TIfItem::TIfItem;
  [[nodiscard]] std::string GetNetworkName() const override { return {}; }
};

}  // namespace

std::unique_ptr<TIfItem> TFixedIfList::NewItem(std::string name) const {
  return std::make_unique<TFixedIfItem>(std::move(name));
}
