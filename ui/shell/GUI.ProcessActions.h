#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>

class QAction;
class QMenu;
class QWidget;

using TPropertyRows = std::vector<std::pair<std::string, std::string>>;

// The process that a list's lookup commands act on.
struct TLookupTarget {
  std::string Path;        // the program file
  std::string SearchText;  // what Search Web looks for
  // The rows of its properties window, read only when the window opens.
  std::function<TPropertyRows()> Properties;
};

// "Properties", "Open File Location" and "Search Web" of an application list, for the process that
// selected gives (none: all three disabled). Open File Location needs an absolute path, Search Web a
// search site in the settings. The properties window belongs to the owner's window. Main thread only.
class TProcessActions final : public QObject {
public:
  TProcessActions(QWidget& owner, std::function<std::optional<TLookupTarget>()> selected);

  // Appends the three commands to menu, which updates them as it opens.
  void AddTo(QMenu& menu);
  void Update();
  void ShowProperties();

  QAction* const acProperties;
  QAction* const acOpenLocation;
  QAction* const acSearchWeb;

private:
  QWidget& FOwner;
  std::function<std::optional<TLookupTarget>()> FSelected;
};
