#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QRect>
#include <QWidget>

#include "Core.Utils.h"

class QAction;
class QHBoxLayout;
class QMenu;
class QTimer;
class QToolBar;
class TAdapterGraph;
class TAdapterItemEx;
class TAdapterList;
class TBarPanel;
struct TSettings;
class THistogram;
class TProcessActions;
struct TLookupTarget;
class TProcesses;

inline constexpr double kMinGraphFontScale = 0.4;
inline constexpr double kMaxGraphFontScale = 5.4;

// The floating window's geometry from what its ADAPTER row holds: a stored rectangle that lies
// within the virtual desktop enlarged by 50 pixels on every side, else half the primary monitor's
// width and a quarter of its height, centred on it.
[[nodiscard]] QRect ValidGraphGeometry(const std::optional<QRect>& stored, const QRect& virtualDesktop,
                                       const QRect& primaryMonitor);
// The scale after one step of the font buttons (delta 0 resets to 1.0), kept between the bounds.
[[nodiscard]] double StepGraphFontScale(double scale, double delta);
// Which edges a press at `point` grabs for resizing: only a borderless, unlocked window is resized
// from within, by a 10-pixel band along its edges.
[[nodiscard]] Qt::Edges GraphResizeEdges(const QPoint& point, const QSize& size, bool borderless, bool locked);
// The strip a window `height` pixels high takes when docked at the top (1) or bottom (2) of `workArea`.
[[nodiscard]] QRect DockRect(uint8_t dockState, const QRect& workArea, int height);
// The work area a docked window is placed in: the monitor's available area, given back the strip
// `ownStrip` that the window itself reserves at the top (1) or bottom (2) once the desktop counts it.
[[nodiscard]] QRect DockWorkArea(const QRect& available, uint8_t ownState, const QRect& ownStrip);

// Main-form actions the popup menu shows; a null entry is left out. Set once by the main form.
struct TGraphMenuActions {
  QAction* SpeedTest = nullptr;
  QAction* UsageReport = nullptr;
  QAction* Quota = nullptr;
  QAction* Settings = nullptr;
  QAction* ConnectionMonitor = nullptr;
  QAction* Netstat = nullptr;
  QAction* Exit = nullptr;
};
void SetGraphMenuActions(const TGraphMenuActions& actions);

// The small always-on-top window with the live graph of one adapter. It keeps position, size, text
// scale, docking, lock and open-at-startup in the adapter's ADAPTER row (NAME = AdapterName).
// Main thread only.
class TfmGraph final : public QWidget {
  Q_OBJECT

public:
  explicit TfmGraph(std::string adapterName);  // CreateForAdapter
  ~TfmGraph() override;
  TfmGraph(const TfmGraph&) = delete;
  TfmGraph& operator=(const TfmGraph&) = delete;

  // Copies of the received and sent histories of the adapter; set before the window is shown.
  std::function<void(TSpeedHistory& in, TSpeedHistory& out)> OnGetData;
  // Runs (queued) after the window has closed and saved its state.
  std::function<void()> OnClosed;

  void UpdateData();
  void ApplySettings();
  // 0 floating, 1 docked at the top, 2 at the bottom of the window's monitor; refused while locked.
  void SetDock(uint8_t state);

  [[nodiscard]] const std::string& AdapterName() const { return FAdapterName; }
  [[nodiscard]] double FontScale() const { return FFontScale; }
  [[nodiscard]] uint8_t DockState() const { return FDockState; }
  [[nodiscard]] bool Locked() const;
  [[nodiscard]] bool Pinned() const;
  [[nodiscard]] bool ClickThrough() const { return FClickThrough; }
  [[nodiscard]] int Alpha() const { return FAlpha; }
  [[nodiscard]] THistogram& Histogram() const { return *FHistogram; }
  // The speed bars while DisplayAnibars is on, else null.
  [[nodiscard]] TBarPanel* BarPanel() const { return FBarPanel; }
  [[nodiscard]] QAction* Action(const char* name) const;
  [[nodiscard]] QMenu& PopupMenu() const { return *pmMain; }
  // The application list; null unless applications are tracked.
  [[nodiscard]] TProcesses* Processes() const { return FProcesses; }

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void CreateActions();
  void BuildToolbar();
  void BuildMenu();
  void ApplyMode();
  void CreateProcessList();
  [[nodiscard]] std::optional<TLookupTarget> SelectedProcess() const;
  void ApplyBarPanel(const TSettings& settings);
  void ApplyFontScale();
  void ApplyLockMode();
  void ChangeFontScale(double delta);
  void ChangeAlpha(int delta);
  void SetClickThrough(bool on);
  void Clear();
  void LoadGeometry();
  void SaveGeometry();
  void LoadOptions();
  void SaveOptions();
  void DelaySaveTimer();
  void UpdateActions();
  // SetDock without the lock's refusal.
  void ApplyDock(uint8_t state);
  void UpdateStrut();
  // Reserves FDockRect for the current docking and notes it.
  void ApplyStrut();
  // Input shape, strut and move permission of the native window, which may be made again.
  void ApplyNativeState();
  [[nodiscard]] QRect CurrentBounds() const;
  [[nodiscard]] QRect WorkArea() const;
  // Starts moving or resizing the window for a left press; false when the press is not taken.
  bool MousePress(QWidget* source, QMouseEvent* event);
  void UpdateEdgeCursor(const QPoint& globalPoint);

  std::string FAdapterName;
  double FFontScale = 1.0;
  bool FShown = false;
  uint8_t FDockState = 0;
  uint8_t FTrackMode = 0;
  int FAlpha = 255;
  bool FOpacity = false;
  bool FClickThrough = false;
  bool FExposePending = false;
  QRect FSavedBounds;
  QRect FDockRect;
  uint8_t FStrutState = 0;  // the strip the desktop was last told about: FStrutRect at the top or bottom
  QRect FStrutRect;
  THistogram* FHistogram;
  TProcesses* FProcesses = nullptr;  // only when applications are tracked
  QMenu* pmProcessLookup = nullptr;
  TProcessActions* FLookup = nullptr;
  TBarPanel* FBarPanel = nullptr;
  QHBoxLayout* FGraphRow;  // the graph or the application list, and the bars at its right
  QToolBar* tbGraph;
  QMenu* pmMain;
  QTimer* tmDelaySave;
};

// The graph window of `item`, captioned with its description and fed from its histories; shown.
// This is the adapter registry's graph factory.
[[nodiscard]] std::unique_ptr<TAdapterGraph> CreateGraphWindow(TAdapterItemEx& item);

// Opens the graph window of every active adapter whose ADAPTER row is pinned (GRAPH_PINNED) and
// that has none open. The rows are read under the database lock, the windows made after it.
void ShowPinnedGraphs(TAdapterList& adapters);
// The once-a-second refresh of every open graph window.
void UpdateGraphWindows();
// Every open graph window takes the current settings again (after the settings or click-through change).
void ApplyGraphWindowSettings();

// Window-system half (X11; nothing elsewhere). Input pass-through empties the window's input shape.
void SetInputPassThrough(QWidget& window, bool on);
// Reserves `strip` (global coordinates) at the top (1) or bottom (2) of the desktop for the window,
// or releases the reservation (0). `desktop` is the bounding rectangle of all monitors.
void SetDockStrut(QWidget& window, uint8_t dockState, const QRect& strip, const QRect& desktop);
// Asks the window manager to offer moving the window, or not (Motif window-manager hints; the
// other functions stay as they were).
void SetMoveAllowed(QWidget& window, bool allowed);
