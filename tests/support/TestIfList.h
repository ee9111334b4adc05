#pragma once

#include <memory>
#include <string>

#include "NetUtil.IfList.h"

// An interface list a test fills itself with FindOrAdd; Refresh leaves it as it is.
class TFixedIfList final : public TIfList {
public:
  void Refresh() override {}

protected:
  [[nodiscard]] std::unique_ptr<TIfItem> NewItem(std::string name) const override;
};
