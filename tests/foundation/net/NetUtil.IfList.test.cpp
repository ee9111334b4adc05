/*
 * Checks an interface list and its items through two small subclasses: the list's factory hook
 * hands out fake items whose network name is a plain field, so a test sets it directly. One test
 * follows lookup by name and the effect of a refresh, the other the text an item gives for itself.
 */
#include "NetUtil.IfList.h"

#include <gtest/gtest.h>

namespace {

class TFakeItem final : public TIfItem {
public:
  using TIfItem::TIfItem;
  [[nodiscard]] std::string GetNetworkName() const override { return Network; }
  std::string Network;
};

class TFakeList final : public TIfList {
protected:
  [[nodiscard]] std::unique_ptr<TIfItem> NewItem(std::string name) const override {
    return std::make_unique<TFakeItem>(std::move(name));
  }
};

TEST(TIfListTest, FindOrAddMatchesNamesExactlyAndAppendsEmptyItems) {
  TFakeList list;
  TIfItem& eth = list.FindOrAdd("eth0");
  eth.InOctets = 5;
  EXPECT_EQ(&list.FindOrAdd("eth0"), &eth);
  const TIfItem& upper = list.FindOrAdd("ETH0");
  EXPECT_NE(&upper, &eth);
  EXPECT_EQ(upper.InOctets, 0u);
  EXPECT_TRUE(upper.Gateways.empty());
  EXPECT_EQ(list.Count(), 2u);
  // Items that exist only because FindOrAdd made them do not outlive a refresh, so the count falls
  // from 2 to 0.
  list.Refresh();
  EXPECT_EQ(list.Count(), 0u);
}

TEST(TIfListTest, ToStringNamesTheNetworkOfAConnectedWirelessInterface) {
  struct TCase {
    const char* DisplayName;
    bool IsWireless;
    const char* Network;
    const char* Expected;
  };
  const TCase cases[] = {
      // display    wireless network  text
      {"Office LAN", false, "Home",   "Office LAN"},  // wired: the network name is not asked
      {"",           true,  "Home",   "wlan0 \u2192 Home"},
      {"Radio",      true,  "",       "Radio"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Expected);
    // "wlan0" must show up in the text only where DisplayName is empty, as in the second row.
    TFakeItem item("wlan0");
    item.DisplayName = row.DisplayName;
    item.IsWireless = row.IsWireless;
    item.Network = row.Network;
    EXPECT_EQ(item.ToString(), row.Expected);
  }
}

}  // namespace
