#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <QRect>

class QObject;

// What a button of the panel's button frame is.
enum class TSlotKind : uint8_t { Other = 0, Start = 1, Widgets = 2, Application = 3 };

struct TTaskbarSlot {
  TSlotKind Kind = TSlotKind::Other;
  QRect Rect;
};

// A span of screen x coordinates; valid when both ends are non-zero and start < end.
struct TTaskbarRange {
  int Start = 0, End = 0;
  bool operator==(const TTaskbarRange&) const = default;
};

[[nodiscard]] TSlotKind ClassifyElement(std::string_view automationId);
[[nodiscard]] bool IsRangeValid(const TTaskbarRange& range);

// Where the panel's buttons lie: its first, second, last-but-one and last button.
struct TTaskbarSlots {
  QRect Taskbar;
  QRect NotifyArea;
  TTaskbarSlot First, Second, BeforeLast, Last;
};
// Free room left of the centred buttons.
[[nodiscard]] TTaskbarRange LeftRange(const TTaskbarSlots& buttons);
// Free room right of the buttons.
[[nodiscard]] TTaskbarRange RightRange(const TTaskbarSlots& buttons);
// Whether two polls found different results (the notification area or a slot).
[[nodiscard]] bool SlotsDiffer(const TTaskbarSlots& a, const TTaskbarSlots& b);

// Tells where free room lies on the panel between its buttons. No desktop here publishes its panel's
// buttons, so the locator is ready at once and never has results: the element then places itself at
// an end of the panel band.
class TAutomation final {
public:
  // `onReady` runs once, queued to the main thread.
  explicit TAutomation(std::function<void()> onReady);
  ~TAutomation();
  TAutomation(const TAutomation&) = delete;
  TAutomation& operator=(const TAutomation&) = delete;

  std::function<void()> OnChange;

  [[nodiscard]] bool Ready() const { return FReady; }
  [[nodiscard]] TTaskbarRange GetLeftRange() const { return FReady ? LeftRange(FSlots) : TTaskbarRange{}; }
  [[nodiscard]] TTaskbarRange GetRightRange() const { return FReady ? RightRange(FSlots) : TTaskbarRange{}; }
  [[nodiscard]] bool HasLeftRoom() const { return IsRangeValid(GetLeftRange()); }
  [[nodiscard]] bool HasRightRoom() const { return IsRangeValid(GetRightRange()); }
  [[nodiscard]] QRect NotifyArea() const { return FSlots.NotifyArea; }

private:
  bool FReady = false;
  TTaskbarSlots FSlots;
  std::unique_ptr<QObject> FContext;  // queued calls die with it
};
