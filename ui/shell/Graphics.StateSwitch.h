#pragma once

#include <vector>

#include <QColor>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QAction;

// A segmented selector: its choices side by side, the selected one highlighted. A click on another
// choice selects it and emits clicked.
class TStateSwitch final : public QWidget {
  Q_OBJECT

public:
  explicit TStateSwitch(QWidget* parent = nullptr);

  [[nodiscard]] const QStringList& Items() const { return FItems; }
  void SetItems(const QStringList& items);
  [[nodiscard]] int ItemIndex() const { return FItemIndex; }
  // Throws std::out_of_range "Invalid item index" outside the items; the selection then stays.
  void SetItemIndex(int index);
  [[nodiscard]] QColor BorderColor() const { return FBorderColor; }
  void SetBorderColor(const QColor& color);
  [[nodiscard]] int BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int width);
  // The item rectangles as last painted, for hit testing.
  [[nodiscard]] const std::vector<QRect>& ItemRects() const { return FItemRects; }
  // The action's check mark selects item 1, no mark item 0; a click triggers the action.
  void SetAction(QAction* action);

signals:
  void clicked();

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  [[nodiscard]] QSize sizeHint() const override;

private:
  void ActionChanged();

  QStringList FItems;
  int FItemIndex = 0;
  QColor FBorderColor;
  int FBorderWidth = 2;
  std::vector<QRect> FItemRects;
  QPointer<QAction> FAction;
};
