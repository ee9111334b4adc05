#pragma once

#include <cstdint>
#include <functional>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include "Core.Utils.h"

class QTimer;
class THistogram;
struct TSettings;

// Where the widget draws what, in client coordinates.
struct TTaskbarFormLayout {
  QRect UpperText, LowerText;  // halves of the text area, after the resize strip
  QRect Graph;
  QRect Edge;  // the resize strip
  bool HasGraphRoom = false;
};

// anchor 1 puts the widget left of the free room, so its inner edge is on the right; anything else
// counts as right (2).
[[nodiscard]] TTaskbarFormLayout LayoutTaskbarForm(const QSize& client, bool vertical, uint8_t anchor,
                                                   const QSize& upperText, const QSize& lowerText);
// The edge a press at `point` resizes from, or none.
[[nodiscard]] Qt::Edges TaskbarEdgeAt(const QPoint& point, const QSize& client, bool vertical, uint8_t anchor);

// A straight-alpha pixel (0xAARRGGBB) as the translucent window takes it: colours premultiplied by
// (alpha + 1) / 256, and a clear pixel black with alpha 1 so the whole widget keeps taking the pointer.
[[nodiscard]] constexpr uint32_t PremultiplyPixel(uint32_t argb) {
  const uint32_t alpha = argb >> 24;
  if (alpha == 0) return 0x01000000u;
  const auto scale = [alpha](uint32_t value) { return (alpha + 1) * value >> 8; };
  return alpha << 24 | scale(argb >> 16 & 0xFF) << 16 | scale(argb >> 8 & 0xFF) << 8 | scale(argb & 0xFF);
}
// Every pixel of a Format_ARGB32 image, which then is Format_ARGB32_Premultiplied.
void PremultiplyForOutput(QImage& image);

// The hover popup's state between two timer ticks.
struct THoverState {
  bool Clicked = false;  // a click or the menu keeps the popup away until the pointer leaves
  bool PopupShown = false;
  QPoint LastMousePos{-1, -1};
};
enum class THoverAction : uint8_t { None, Open, Close };
// One tick: a pointer resting inside for a whole interval opens the popup, leaving closes it.
[[nodiscard]] THoverAction StepHover(THoverState& state, uint8_t trayHover, bool inside, const QPoint& pos,
                                     bool onEdge);

// The small speed widget in the desktop panel: the two current rates of all adapters as texts and,
// when there is room, the last hour as a graph. The user resizes it from its inner edge. Main thread only.
class TfmTaskbar final : public QWidget {
  Q_OBJECT

public:
  // translucent: a compositor blends the window, so its clear pixels show the panel.
  explicit TfmTaskbar(bool vertical, bool translucent = false, QWidget* parent = nullptr);  // CreateForTaskbar
  ~TfmTaskbar() override;
  TfmTaskbar(const TfmTaskbar&) = delete;
  TfmTaskbar& operator=(const TfmTaskbar&) = delete;

  // The aggregate histories; both outlive the widget. Unset, the adapter registry's are used.
  void SetSource(const TSpeedHistory* in, const TSpeedHistory* out);
  void UpdateData();
  void ApplySettings();
  // Draws the widget into Frame() (what paintEvent puts on the screen).
  void RenderFrame();
  // tmHoverTimer's tick.
  void HoverTick();

  std::function<void()> OnClick;
  std::function<void(const QPoint& globalPos)> OnContextPopup;
  std::function<void()> OnPopupOpen, OnPopupClose;
  // While the user drags the inner edge (ended false) and once when the drag ends (ended true).
  std::function<void(const QSize& size, bool ended)> OnResize;

  [[nodiscard]] bool IsVertical() const { return FIsVertical; }
  [[nodiscard]] bool IsTranslucent() const { return FTranslucent; }
  [[nodiscard]] bool EdgeHot() const { return FEdgeHot; }
  [[nodiscard]] bool HasGraphRoom() const { return FLayout.HasGraphRoom; }
  [[nodiscard]] const TTaskbarFormLayout& Layout() const { return FLayout; }
  [[nodiscard]] const QImage& Frame() const { return FFrame; }
  [[nodiscard]] THistogram& Histogram() const { return *FHistogram; }
  [[nodiscard]] const THoverState& Hover() const { return FHover; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  void FormClick();
  void SetEdgeHot(bool hot);
  [[nodiscard]] uint8_t Anchor() const;

  bool FIsVertical;
  bool FTranslucent;
  bool FEdgeHot = false;
  THistogram* FHistogram;
  TTaskbarFormLayout FLayout;
  THoverState FHover;
  QTimer* tmHoverTimer;
  const TSpeedHistory* FIn = nullptr;
  const TSpeedHistory* FOut = nullptr;
  QImage FFrame;
  QImage FGraphImage;
  QImage FOutput;  // the frame premultiplied, for a translucent window
  // A drag of the inner edge: where it started and the size then.
  Qt::Edges FDragEdge;
  QPoint FDragStart;
  QSize FDragSize;
};
