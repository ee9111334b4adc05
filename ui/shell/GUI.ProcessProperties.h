#pragma once

#include <string>

#include <QWidget>

class TCommonTree;
class TCommonTreeModel;

// A small window of one process's name and value pairs, shown modeless over its owner; it frees
// itself when closed. Main thread only.
class TfmProcessProperties final : public QWidget {
  Q_OBJECT

public:
  explicit TfmProcessProperties(QWidget* owner);

  void AddProperty(const std::string& name, const std::string& value);
  // Shows the window centred on its owner.
  void ShowModeless();
  [[nodiscard]] TCommonTree& List() const { return *stProperties; }

private:
  TCommonTree* stProperties;
  TCommonTreeModel* FModel;
};
