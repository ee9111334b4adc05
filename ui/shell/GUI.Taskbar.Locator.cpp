/*
 * Turns the first two and last two buttons of a panel into the free horizontal spans beside them.
 * Buttons are first classified by their automation id, and the range functions then match on those
 * kinds; an arrangement they don't know yields the empty range, which IsRangeValid rejects.
 */
#include "GUI.Taskbar.Locator.h"

#include <QObject>
#include <QString>
#include <QTimer>

TSlotKind ClassifyElement(std::string_view automationId) {
  const QString id = QString::fromUtf8(automationId.data(), static_cast<qsizetype>(automationId.size()));
  if (id.compare(QLatin1String("StartButton"), Qt::CaseInsensitive) == 0) return TSlotKind::Start;
  // Case matters for this id, unlike the others: "startbutton" is Start, but "widgetsbutton" is
  // Other.
  if (id == QLatin1String("WidgetsButton")) return TSlotKind::Widgets;
  if (id.startsWith(QLatin1String("Appid:"), Qt::CaseInsensitive) ||
      id.startsWith(QLatin1String("Window:"), Qt::CaseInsensitive))
    return TSlotKind::Application;
  return TSlotKind::Other;
}

bool IsRangeValid(const TTaskbarRange& range) {
  return range.Start != 0 && range.End != 0 && range.Start < range.End;
}

// Edges in the exclusive form the button rectangles were measured in.
static int RightEdge(const QRect& r) { return r.left() + r.width(); }

TTaskbarRange LeftRange(const TTaskbarSlots& buttons) {
  if (buttons.First.Kind == TSlotKind::Widgets && buttons.Second.Kind == TSlotKind::Start)
    return {RightEdge(buttons.First.Rect), buttons.Second.Rect.left()};
  // With the panel at 0 and Start at 700 this gives {10, 700}. The margin of 10 also keeps the
  // start from being 0, which would count as invalid.
  if (buttons.First.Kind == TSlotKind::Start && buttons.Taskbar.left() < buttons.First.Rect.left())
    return {buttons.Taskbar.left() + 10, buttons.First.Rect.left()};
  return {};
}

TTaskbarRange RightRange(const TTaskbarSlots& buttons) {
  if (buttons.BeforeLast.Kind == TSlotKind::Application && buttons.Last.Kind == TSlotKind::Widgets)
    return {RightEdge(buttons.BeforeLast.Rect), buttons.Last.Rect.left()};
  // A null notification area has left() 0, so the range then ends at 0 and is invalid.
  if (buttons.Last.Kind == TSlotKind::Application) return {RightEdge(buttons.Last.Rect), buttons.NotifyArea.left()};
  return {};
}

bool SlotsDiffer(const TTaskbarSlots& a, const TTaskbarSlots& b) {
  const auto differ = [](const TTaskbarSlot& x, const TTaskbarSlot& y) { return x.Kind != y.Kind || x.Rect != y.Rect; };
  return a.NotifyArea != b.NotifyArea || differ(a.First, b.First) || differ(a.Second, b.Second) ||
         differ(a.BeforeLast, b.BeforeLast) || differ(a.Last, b.Last);
}

// The zero timer runs `onReady` from the event loop, after the constructor has returned;
// destroying FContext first cancels it.
TAutomation::TAutomation(std::function<void()> onReady) : FContext(std::make_unique<QObject>()) {
  QTimer::singleShot(0, FContext.get(), [ready = std::move(onReady)] {
    if (ready) ready();
  });
}

// Defined here because the header only declares QObject, and deleting FContext needs the full
// type.
TAutomation::~TAutomation() = default;
