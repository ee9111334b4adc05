#pragma once

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QRect>
#include <QWidget>

#include "Core.Colors.h"

// Which side of its screen a panel stands on.
enum class TPanelEdge { Left, Top, Right, Bottom };

// A panel's band on one screen.
struct TPanelBand {
  QRect Rect;
  TPanelEdge Edge = TPanelEdge::Bottom;
};

class TMultimonTray;

// The edge of screen that band, a strip along one of its sides, stands on.
[[nodiscard]] TPanelEdge PanelEdge(const QRect& band, const QRect& screen);

// The band of the taskbar named taskMonitor in list (else the primary one's) with its edge, where
// screenOf gives each taskbar's screen geometry; none without a taskbar or band. Takes the list's
// shared lock.
[[nodiscard]] std::optional<TPanelBand> ChosenPanelBand(const TMultimonTray& list, const std::string& taskMonitor,
                                                        const std::function<QRect(const std::string&)>& screenOf);

// Top-left corner of a popup of size next to band, centred on the pointer along the band but not past
// its ends; without a band, the pointer itself.
[[nodiscard]] QPoint PlaceTrayPopup(const std::optional<TPanelBand>& band, QSize size, QPoint pointer);

// One row of a popup.
struct TLineInfo {
  static constexpr TColor kDefaultColor = 0x1FFFFFFF;  // painted in the text colour

  std::string Text;
  TColor Color = kDefaultColor;
  bool Separator = false;  // a rule is drawn under this row, unless it is the last

  void Reset() { *this = TLineInfo(); }
};

// Fills one line; context is what OnPrepare returned for this refresh (empty without a hook).
using TGetLineEvent = std::function<void(const std::any& context, TLineInfo& line, int index)>;
using TPrepareEvent = std::function<std::any()>;

// Paints a bold title and coloured rows. The colours come from the settings at each paint.
class TPopupInfo final : public QWidget {
public:
  explicit TPopupInfo(QWidget* parent);

  std::string Title;
  std::vector<TLineInfo> Lines;
  std::string FontName;
  int FontHeight = 0;  // pixels; negative: the character height; 0 keeps the default
  TGetLineEvent OnGetLine;
  TPrepareEvent OnPrepare;

  void SetLineCount(int count);
  // Asks the provider for every line anew. When it throws, the lines stay as they were.
  void Refresh();
  [[nodiscard]] QSize sizeHint() const override;
  // The font of the rows; the title is the same in bold.
  [[nodiscard]] QFont TextFont() const;
  void Paint(QPainter& painter) const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// The small window next to the panel that refreshes its rows once a tick and closes itself after
// ten refreshes or on a click. It never takes the focus and frees itself on close. Main thread only.
class TfmTrayClickPopup final : public QWidget {
  Q_OBJECT

public:
  TfmTrayClickPopup();  // FormCreate

  [[nodiscard]] TPopupInfo& Info() const { return *FInfo; }
  [[nodiscard]] int Ticks() const { return FTicks; }
  // One main-timer tick. A failing refresh is passed on once per popup, so that a broken database
  // does not raise a message every second; the rows keep their last values.
  void Tick();
  // The first refresh, then the place next to the panel.
  void FormShow();

private:
  void RefreshGuarded();

  TPopupInfo* FInfo;
  int FTicks = 0;
  bool FErrorPassed = false;
};
