/*
 * Draws a row of columns, one per item, and turns left clicks into selections. Painting stores the
 * column rectangles and a mouse press is tested against them, so clicks hit nothing before the
 * first paint. Callers, clicks and a linked action all change the selection through SetItemIndex,
 * and the action's own changes come back through ActionChanged.
 */
#include "Graphics.StateSwitch.h"

#include <algorithm>
#include <stdexcept>

#include <QAction>
#include <QMouseEvent>
#include <QPainter>

TStateSwitch::TStateSwitch(QWidget* parent)
    : QWidget(parent), FBorderColor(palette().color(QPalette::WindowText)) {}

void TStateSwitch::SetItems(const QStringList& items) {
  FItems = items;
  update();
}

void TStateSwitch::SetItemIndex(int index) {
  if (index == FItemIndex) return;
  if (index < 0 || index >= FItems.size()) throw std::out_of_range("Invalid item index");
  FItemIndex = index;
  update();
}

void TStateSwitch::SetBorderColor(const QColor& color) {
  FBorderColor = color;
  update();
}

void TStateSwitch::SetBorderWidth(int width) {
  FBorderWidth = width;
  update();
}

void TStateSwitch::SetAction(QAction* action) {
  // Without this the previous action would go on driving the selection.
  if (FAction) disconnect(FAction, nullptr, this, nullptr);
  FAction = action;
  if (action == nullptr) return;
  connect(action, &QAction::changed, this, &TStateSwitch::ActionChanged);
  ActionChanged();
}

void TStateSwitch::ActionChanged() {
  const int index = FAction->isChecked() ? 1 : 0;
  // With fewer than two items a checked action leaves the selection as it is instead of making
  // SetItemIndex throw.
  if (index < FItems.size()) SetItemIndex(index);
  setEnabled(FAction->isEnabled());
}

void TStateSwitch::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint point = event->position().toPoint();
  for (size_t i = 0; i < FItemRects.size(); ++i) {
    if (static_cast<int>(i) == FItemIndex || !FItemRects[i].contains(point)) continue;
    // Selecting before the trigger means that when a checkable action reports its new state,
    // ActionChanged finds the index already set.
    SetItemIndex(static_cast<int>(i));
    if (FAction) FAction->trigger();
    emit clicked();
    return;
  }
}

void TStateSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(FBorderColor, FBorderWidth));
  painter.drawRect(QRect(QPoint(1, 1), QPoint(width() - 1, height() - 1)));
  // Emptied before the early returns, so a switch without drawable columns keeps no stale click
  // targets.
  FItemRects.clear();
  if (FItems.isEmpty()) return;
  const QRect area = rect().adjusted(1, 1, 0, 0).adjusted(FBorderWidth, FBorderWidth, -FBorderWidth, -FBorderWidth);
  const int count = static_cast<int>(FItems.size());
  // At width 105 and border 2 the area is 100 wide: three items get 33, 33 and 34 pixels.
  const int columnWidth = area.width() / count;
  if (columnWidth < 1) return;
  for (int i = 0; i < count; ++i) {
    QRect column(area.left() + i * columnWidth, area.top(), columnWidth, area.height());
    if (i == count - 1) column.setRight(area.right());  // the last column takes the remainder
    const bool isSelected = i == FItemIndex;
    painter.fillRect(column, palette().color(isSelected ? QPalette::Highlight : QPalette::Button));
    painter.setPen(palette().color(isSelected ? QPalette::HighlightedText : QPalette::ButtonText));
    painter.drawText(column, Qt::AlignCenter | Qt::TextSingleLine, FItems[i]);
    FItemRects.push_back(column);
  }
}

QSize TStateSwitch::sizeHint() const {
  int widest = 0;
  for (const QString& item : FItems) widest = std::max(widest, fontMetrics().horizontalAdvance(item));
  return {static_cast<int>(FItems.size()) * (widest + 20) + 2 * FBorderWidth + 1, fontMetrics().height() + 12};
}
