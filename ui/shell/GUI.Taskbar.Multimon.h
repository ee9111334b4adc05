#pragma once

#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <QRect>

// No panel can carry the taskbar graph.
class ETaskbarException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One screen as the window system reports it.
struct TScreenInfo {
  std::string Name;
  QRect Geometry;
  QRect Available;  // less what panels reserve
  bool IsPrimary = false;
};

// One screen and the band its panel takes (global coordinates).
struct TTaskbarLayoutItem {
  QRect Rect;  // the panel band
  bool IsPrimary = false;
  std::string Name;
};

// The band a panel takes on a screen: the strip along one edge that the available area leaves out
// (the widest such strip when panels stand on several edges); without one, a band of taskHeight at
// the bottom of the available area.
[[nodiscard]] QRect PanelBand(const QRect& screen, const QRect& available, int taskHeight);
// One item per screen, sorted by name (bytewise, a prefix first).
[[nodiscard]] std::vector<TTaskbarLayoutItem> BuildTaskbarList(const std::vector<TScreenInfo>& screens,
                                                               int taskHeight);
// The item named exactly `name`; else the primary one; else null.
[[nodiscard]] const TTaskbarLayoutItem* FindTaskbarByName(const std::vector<TTaskbarLayoutItem>& items,
                                                          const std::string& name);

// The screens with their panel bands. Writers (Refresh) lock exclusively, readers share the lock.
class TMultimonTray final {
public:
  // Rebuilds the list from the application's screens.
  void Refresh(int taskHeight);
  // Replaces the list (what Refresh does with the screens it found).
  void Assign(const std::vector<TScreenInfo>& screens, int taskHeight);

  void AcquireShared() const { FLock.lock_shared(); }
  void ReleaseShared() const { FLock.unlock_shared(); }
  // The readers below need the shared lock held.
  [[nodiscard]] int Count() const { return static_cast<int>(FItems.size()); }
  [[nodiscard]] const TTaskbarLayoutItem& Items(int index) const { return FItems.at(static_cast<size_t>(index)); }
  [[nodiscard]] const TTaskbarLayoutItem* FindByName(const std::string& name) const {
    return FindTaskbarByName(FItems, name);
  }

private:
  mutable std::shared_mutex FLock;
  std::vector<TTaskbarLayoutItem> FItems;
};

// The one list the taskbar graph, the display menu and the tray popup read.
[[nodiscard]] TMultimonTray& MultimonTray();

class QScreen;

// The screens of the running application, named as CurrentScreens names them.
[[nodiscard]] std::vector<TScreenInfo> CurrentScreens();
[[nodiscard]] QScreen* ScreenByName(const std::string& name);
