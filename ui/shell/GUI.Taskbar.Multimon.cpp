/*
 * Derives a panel band for each screen from the area its panels leave free, and keeps the sorted
 * result in one shared list. Refresh reads the application's screens and hands them to Assign,
 * which swaps the new list in under the exclusive lock. Screen names tie the list back to QScreen
 * objects, so both directions go through NamedScreens.
 */
#include "GUI.Taskbar.Multimon.h"

#include <algorithm>
#include <mutex>

#include <QGuiApplication>
#include <QScreen>

QRect PanelBand(const QRect& screen, const QRect& available, int taskHeight) {
  const QRect inside = available.intersected(screen);
  // Nothing reserved, or no overlap with the screen. QRect::bottom() is the last row inside, hence
  // the + 1: a 1080 high screen and taskHeight 48 give a top of 1079 + 1 - 48 = 1032.
  if (inside.isEmpty() || inside == screen) {
    const QRect area = inside.isEmpty() ? screen : inside;
    return {area.left(), area.bottom() + 1 - taskHeight, area.width(), taskHeight};
  }
  const int top = inside.top() - screen.top();
  const int bottom = screen.bottom() - inside.bottom();
  const int left = inside.left() - screen.left();
  const int right = screen.right() - inside.right();
  // The panel spans its edge, so the strip is as long as the screen's side.
  const int widest = std::max({top, bottom, left, right});
  // At least one strip is positive here, and ties go to bottom, top, right, then left. A 1920x1080
  // screen with 1040 rows available from the top gives bottom = 1079 - 1039 = 40 and the band {0,
  // 1040, 1920, 40}.
  if (widest == bottom) return {screen.left(), inside.bottom() + 1, screen.width(), bottom};
  if (widest == top) return {screen.left(), screen.top(), screen.width(), top};
  if (widest == right) return {inside.right() + 1, screen.top(), right, screen.height()};
  return {screen.left(), screen.top(), left, screen.height()};
}

std::vector<TTaskbarLayoutItem> BuildTaskbarList(const std::vector<TScreenInfo>& screens, int taskHeight) {
  std::vector<TTaskbarLayoutItem> items;
  items.reserve(screens.size());
  for (const TScreenInfo& screen : screens)
    items.push_back({PanelBand(screen.Geometry, screen.Available, taskHeight), screen.IsPrimary, screen.Name});
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  return items;
}

// The result points into `items`, so it is valid only while that vector is unchanged; for the
// shared list, that means while the shared lock is held.
const TTaskbarLayoutItem* FindTaskbarByName(const std::vector<TTaskbarLayoutItem>& items, const std::string& name) {
  for (const auto& item : items)
    if (item.Name == name) return &item;
  for (const auto& item : items)
    if (item.IsPrimary) return &item;
  return nullptr;
}

void TMultimonTray::Refresh(int taskHeight) { Assign(CurrentScreens(), taskHeight); }

void TMultimonTray::Assign(const std::vector<TScreenInfo>& screens, int taskHeight) {
  // Built before locking, so readers don't wait for the computation. The calling thread must not
  // hold the shared lock, or it would block itself.
  std::vector<TTaskbarLayoutItem> items = BuildTaskbarList(screens, taskHeight);
  const std::unique_lock lock(FLock);
  FItems = std::move(items);
}

TMultimonTray& MultimonTray() {
  static TMultimonTray tray;
  return tray;
}

namespace {

// Screens of separate X screens may carry the same output name: later ones get their number.
std::vector<std::pair<QScreen*, std::string>> NamedScreens() {
  std::vector<std::pair<QScreen*, std::string>> named;
  for (QScreen* screen : QGuiApplication::screens()) {
    const std::string base = screen->name().toStdString();
    std::string name = base;
    // Three screens called "HDMI-1" become "HDMI-1", "HDMI-1 (2)" and "HDMI-1 (3)". The numbers
    // follow Qt's screen order, so a name may move to another screen when that order changes.
    for (int n = 2; std::any_of(named.begin(), named.end(), [&name](const auto& s) { return s.second == name; }); ++n)
      name = base + " (" + std::to_string(n) + ")";
    named.emplace_back(screen, std::move(name));
  }
  return named;
}

}  // namespace

std::vector<TScreenInfo> CurrentScreens() {
  std::vector<TScreenInfo> screens;
  const QScreen* primary = QGuiApplication::primaryScreen();
  for (const auto& [screen, name] : NamedScreens())
    screens.push_back({name, screen->geometry(), screen->availableGeometry(), screen == primary});
  return screens;
}

// Null when no current screen has the name, for example after it was unplugged, so callers must
// check.
QScreen* ScreenByName(const std::string& name) {
  for (const auto& [screen, screenName] : NamedScreens())
    if (screenName == name) return screen;
  return nullptr;
}
