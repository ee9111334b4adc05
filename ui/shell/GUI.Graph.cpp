/*
 * Shows one adapter's traffic in its own window as a graph, a process list and level bars, and
 * keeps that window's place, docking and options in the adapter's database row. CreateGraphWindow
 * wires a window to its adapter item by two callbacks, one that supplies the histories and one
 * that reports the closing, and returns a handle that closes the window when destroyed. Named
 * actions hold the switches (lock, pin, mode, docking), so menu, toolbar and code read the same
 * check marks. The first show loads geometry before options and applies the lock last, since
 * locking freezes the current size. Docking and other window-system properties are lost with the
 * native window, so the wanted state is kept in fields and written again whenever a native window
 * appears.
 */
#include "GUI.Graph.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWindow>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.Lang.h"
#include "Core.ProcessTrack.h"
#include "Core.Settings.h"
#include "GUI.Anibars.h"
#include "GUI.Application.h"
#include "GUI.GraphProcesses.h"
#include "GUI.Histogram.h"
#include "GUI.ProcessActions.h"

namespace {

// Width in pixels of the strip along a borderless window's edge where a press resizes instead of
// moving.
constexpr int kEdgeBand = 10;
// One key press of opacity on the 0 to 255 scale, and also the lowest value the keys can reach.
constexpr int kAlphaStep = 25;

// Shared by all graph windows. BuildMenu reads it in the constructor, so it has to be set before a
// window is created; null entries are left out of the menu.
TGraphMenuActions gMenuActions;

// Toolbar pictures: open at startup off/on, font larger, smaller, back, forward, graph,
// applications, unlocked, locked.
QIcon ToolbarIcon(int index) {
  // Painted at 32 pixels with a scale of 2, so the coordinates below are on a 16 by 16 grid, the
  // toolbar's icon size.
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(2, 2);
  const QColor ink(60, 60, 60), accent(30, 120, 220);
  p.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  switch (index) {
    case 0:
    case 1: {  // a pin, filled while on
      p.setBrush(index == 1 ? accent : Qt::transparent);
      p.drawEllipse(QRectF(4.5, 1.5, 7, 7));
      p.drawLine(QPointF(8, 8.5), QPointF(8, 14.5));
      break;
    }
    case 2:
    case 3: {  // "A" with plus or minus
      QFont font = p.font();
      font.setPixelSize(11);
      font.setBold(true);
      p.setFont(font);
      p.drawText(QRectF(0, 2, 10, 13), Qt::AlignCenter, QStringLiteral("A"));
      p.setPen(QPen(accent, 1.5));
      p.drawLine(QPointF(10, 5), QPointF(15, 5));
      if (index == 2) p.drawLine(QPointF(12.5, 2.5), QPointF(12.5, 7.5));
      break;
    }
    case 4:
    case 5: {  // an arrow head
      // The sign mirrors the arrow: for 4 the x values are 11, 5, 11 with the tip on the left, for
      // 5 they are 5, 11, 5.
      const double dir = index == 4 ? -1 : 1;
      const QPointF points[] = {{8 - 3 * dir, 3}, {8 + 3 * dir, 8}, {8 - 3 * dir, 13}};
      p.drawPolyline(points, 3);
      break;
    }
    case 6: {  // bars
      p.setPen(Qt::NoPen);
      p.setBrush(accent);
      p.drawRect(QRectF(2, 9, 3, 5));
      p.drawRect(QRectF(6.5, 4, 3, 10));
      p.drawRect(QRectF(11, 7, 3, 7));
      break;
    }
    case 7: {  // a list
      for (int row = 0; row < 3; ++row) {
        const double y = 4 + row * 4;
        p.drawPoint(QPointF(3, y));
        p.drawLine(QPointF(6, y), QPointF(14, y));
      }
      break;
    }
    default: {  // a padlock, the shackle open while unlocked
      p.setBrush(index == 9 ? accent : Qt::transparent);
      p.drawRoundedRect(QRectF(3.5, 7.5, 9, 7), 1, 1);
      p.setBrush(Qt::NoBrush);
      QPainterPath shackle;
      shackle.moveTo(5.5, 7.5);
      shackle.lineTo(5.5, 5);
      // A negative sweep runs clockwise: from the left end over the top to (10.5, 4.5). The right
      // leg down to the body at y = 7.5 is added just for the locked picture.
      shackle.arcTo(QRectF(5.5, 1.5, 5, 6), 180, -180);
      if (index == 9) shackle.lineTo(10.5, 7.5);
      p.drawPath(shackle);
      break;
    }
  }
  p.end();
  return QIcon(pixmap);
}

// The engine's handle on a window. The window is deleted later, so that closing may start from
// within one of its own events.
class TGraphWindowHandle final : public TAdapterGraph {
public:
  explicit TGraphWindowHandle(TfmGraph* window) : FWindow(window) {}
  // OnClosed is cleared first, so a close started from here does not report back to the adapter
  // item. Closing a visible window still runs closeEvent, which saves its geometry and options.
  ~TGraphWindowHandle() override {
    if (!FWindow) return;
    FWindow->OnClosed = nullptr;
    if (FWindow->isVisible()) FWindow->close();
    FWindow->deleteLater();
  }
  void BringToFront() override {
    if (!FWindow) return;
    FWindow->show();
    FWindow->raise();
    FWindow->activateWindow();
  }

private:
  // Becomes null by itself when the window is deleted elsewhere, which is why both methods test it
  // first.
  QPointer<TfmGraph> FWindow;
};

}  // namespace

// Returns the stored rectangle if it fits the desktop enlarged by 50 pixels on each side, else a
// default. On a 1920 by 1080 desktop at (0, 0) the allowed area starts at (-50, -50) and measures
// 2020 by 1180: a left of -50 passes, -51 does not. This catches windows stored on a monitor that
// has since been removed.
QRect ValidGraphGeometry(const std::optional<QRect>& stored, const QRect& virtualDesktop, const QRect& primaryMonitor) {
  const QRect allowed = virtualDesktop.adjusted(-50, -50, 50, 50);
  if (stored) {
    const QRect& r = *stored;
    const bool sizeValid = r.width() >= 1 && r.height() >= 1 && r.width() <= allowed.width() &&
                           r.height() <= allowed.height();
    // QRect's right and bottom are inclusive: the rectangle must not reach past the allowed area.
    const bool positionValid = r.left() >= allowed.left() && r.top() >= allowed.top() &&
                               r.left() + r.width() <= allowed.left() + allowed.width() &&
                               r.top() + r.height() <= allowed.top() + allowed.height();
    if (sizeValid && positionValid) return r;
  }
  // The default is half the monitor's width and a quarter of its height, centred: 960 by 270 at
  // (480, 405) on a 1920 by 1080 monitor.
  const int width = primaryMonitor.width() / 2, height = primaryMonitor.height() / 4;
  return QRect(primaryMonitor.left() + (primaryMonitor.width() - width) / 2,
               primaryMonitor.top() + (primaryMonitor.height() - height) / 2, width, height);
}

double StepGraphFontScale(double scale, double delta) {
  if (delta == 0) return 1.0;
  // Whole tenths, so that repeated steps do not drift away from the bounds.
  const double next = std::round((scale + delta) * 10) / 10;
  return std::clamp(next, kMinGraphFontScale, kMaxGraphFontScale);
}

// No edges for a window with a title bar, as its frame does the resizing. In a window 400 wide, x
// up to 9 is the left edge and x from 391 the right; near a corner two edges are set together.
Qt::Edges GraphResizeEdges(const QPoint& point, const QSize& size, bool borderless, bool locked) {
  Qt::Edges edges;
  if (locked || !borderless) return edges;
  if (point.x() < kEdgeBand) edges |= Qt::LeftEdge;
  if (point.x() > size.width() - kEdgeBand) edges |= Qt::RightEdge;
  if (point.y() < kEdgeBand) edges |= Qt::TopEdge;
  if (point.y() > size.height() - kEdgeBand) edges |= Qt::BottomEdge;
  return edges;
}

// State 1 is the top and any other value the bottom, so callers rule out 0 (floating) beforehand.
// A height of 200 in a work area from 0 to 1080 gives a strip starting at 880.
QRect DockRect(uint8_t dockState, const QRect& workArea, int height) {
  if (dockState == 1) return QRect(workArea.left(), workArea.top(), workArea.width(), height);
  return QRect(workArea.left(), workArea.top() + workArea.height() - height, workArea.width(), height);
}

// Gives back the space this window itself reserved; otherwise each recalculation would place it
// beside its own strip and it would creep inwards. With a strip at top 30 and height 200, an
// available top of 230 returns to 30. If the edges do not meet, the reservation is not counted yet
// and the area stays as it is.
QRect DockWorkArea(const QRect& available, uint8_t ownState, const QRect& ownStrip) {
  QRect area = available;
  // The desktop takes the reservation in its own time, so it may or may not be counted yet.
  if (ownState == 1 && area.top() == ownStrip.top() + ownStrip.height()) area.setTop(ownStrip.top());
  // The same for the bottom: an area ending at 880, where the strip begins, grows by the strip's
  // height.
  if (ownState == 2 && area.top() + area.height() == ownStrip.top()) area.setHeight(area.height() + ownStrip.height());
  return area;
}

void SetGraphMenuActions(const TGraphMenuActions& actions) { gMenuActions = actions; }

// The order of the steps matters: CreateActions comes first because the process list, toolbar and
// menu all use its actions, and CreateProcessList also needs FLookup and the graph row. The
// settings follow once every widget exists. Child widgets belong to the window, so the destructor
// does not delete them.
TfmGraph::TfmGraph(std::string adapterName)
    : QWidget(nullptr, Qt::Tool),
      FAdapterName(std::move(adapterName)),
      FHistogram(new THistogram(this)),
      tbGraph(new QToolBar(this)),
      pmMain(new QMenu(this)),
      tmDelaySave(new QTimer(this)) {
  setObjectName(QStringLiteral("fmGraph"));
  setWindowTitle(QStringLiteral("%s"));
  // FormCreate
  FTrackMode = Settings().TrackMode;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tbGraph->setObjectName(QStringLiteral("tbGraph"));
  tbGraph->setIconSize(QSize(16, 16));
  tbGraph->setMovable(false);
  layout->addWidget(tbGraph);
  FHistogram->setObjectName(QStringLiteral("Histogram"));
  FGraphRow = new QHBoxLayout;
  FGraphRow->setContentsMargins(0, 0, 0, 0);
  FGraphRow->setSpacing(0);
  FGraphRow->addWidget(FHistogram, 1);
  layout->addLayout(FGraphRow, 1);
  // Presses on the graph and the toolbar drag the window.
  FHistogram->installEventFilter(this);
  tbGraph->installEventFilter(this);
  for (QWidget* widget : {static_cast<QWidget*>(this), static_cast<QWidget*>(FHistogram), static_cast<QWidget*>(tbGraph)})
    widget->setMouseTracking(true);  // the resize cursor at the edges
  CreateActions();
  if (FTrackMode == 1) CreateProcessList();
  BuildToolbar();
  BuildMenu();
  // Moves and resizes are noticed by comparing bounds once a second, so dragging causes at most
  // one database write a second.
  tmDelaySave->setInterval(1000);
  connect(tmDelaySave, &QTimer::timeout, this, [this] { Guarded([this] { DelaySaveTimer(); }); });
  tmDelaySave->start();
  ApplyFontScale();
  ApplySettings();
  UpdateActions();
}

// FStrutState is what the desktop was last told, so a window that reserved nothing has nothing to
// withdraw.
TfmGraph::~TfmGraph() {
  if (FStrutState != 0) SetDockStrut(*this, 0, {}, {});
}

// The name has to be one given in CreateActions, because most callers use the result without a
// null test.
QAction* TfmGraph::Action(const char* name) const { return findChild<QAction*>(QString::fromLatin1(name)); }

// The action's check mark is the only place these two states are kept. setChecked does not emit
// triggered, so code can restore them without running the handlers.
bool TfmGraph::Locked() const { return Action("acLockMode")->isChecked(); }
bool TfmGraph::Pinned() const { return Action("acAutoOpen")->isChecked(); }

void TfmGraph::CreateActions() {
  // Makes an action owned by the window, with its handler run inside Guarded. Qt changes the check
  // mark of a checkable action before it emits triggered, so handlers read the new state.
  const auto make = [this](const char* name, const char* text, auto handler, QKeySequence shortcut = {}) {
    auto* action = new QAction(QString::fromUtf8(text), this);  // English: translated when first shown
    action->setObjectName(QString::fromLatin1(name));
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    connect(action, &QAction::triggered, this, [handler] { Guarded(handler); });
    addAction(action);  // shortcuts work while the window has the focus
    return action;
  };
  make("acAutoOpen", "Open at Startup", [this] { SaveOptions(); })->setCheckable(true);
  // The keypad's keys under xcb match only the plain key: Qt tries a press without the keypad
  // modifier when nothing matches with it, while the keypad form alone is never matched there.
  const auto keypad = [](Qt::Key key) { return QList<QKeySequence>{QKeySequence(Qt::KeypadModifier | key), QKeySequence(key)}; };
  make("acFontPlus", "Increase font size", [this] { ChangeFontScale(0.2); })->setShortcuts(keypad(Qt::Key_Plus));
  make("acFontMinus", "Decrease font size", [this] { ChangeFontScale(-0.2); })->setShortcuts(keypad(Qt::Key_Minus));
  make("acFontReset", "Reset font size", [this] { ChangeFontScale(0); })->setShortcuts(keypad(Qt::Key_Asterisk));
  make("acBackward", "Go back", [this] { FHistogram->ScrollOlder(60); }, QKeySequence(Qt::Key_Left));
  make("acForward", "Go forward", [this] { FHistogram->ScrollNewer(60); }, QKeySequence(Qt::Key_Right));
  make("acAlphaPlus", "More opaque", [this] { ChangeAlpha(kAlphaStep); }, QKeySequence(Qt::Key_Up));
  make("acAlphaMinus", "More transparent", [this] { ChangeAlpha(-kAlphaStep); }, QKeySequence(Qt::Key_Down));
  // The group is exclusive: checking one mode unchecks the other. Both share one handler, which
  // looks at the marks.
  auto* modes = new QActionGroup(this);
  QAction* graph = make("acModeGraph", "Graph", [this] { ApplyMode(); }, QKeySequence(Qt::Key_G));
  QAction* process = make("acModeProcess", "Applications", [this] { ApplyMode(); }, QKeySequence(Qt::Key_A));
  for (QAction* action : {graph, process}) {
    action->setCheckable(true);
    modes->addAction(action);
  }
  graph->setChecked(true);
  make("acLockMode", "Lock window position", [this] {
    SaveOptions();
    ApplyLockMode();
  })->setCheckable(true);
  make("acClose", "Close", [this] { close(); });
  make("acClear", "Clear", [this] { Clear(); });
  // Flips the stored setting rather than reading the action's mark; ApplySettings then sets the
  // mark from the setting, so the two agree.
  make("acToolbar", "Toolbar", [this] {
    TSettings& settings = Settings();
    settings.GraphToolbar = !settings.GraphToolbar;
    settings.Save(DB());
    ApplySettings();
  })->setCheckable(true);
  auto* docking = new QActionGroup(this);
  const std::pair<const char*, const char*> docks[] = {{"acDockAbove", "Dock at Top of Screen"},
                                                       {"acDockBelow", "Dock at Bottom of Screen"},
                                                       {"acDockFloat", "Floating On Desktop"}};
  // Matches the order of the docks above: 1 top, 2 bottom, 0 floating. The same numbers are stored
  // in GRAPH_DOCK.
  const uint8_t states[] = {1, 2, 0};
  for (int i = 0; i < 3; ++i) {
    const uint8_t state = states[i];
    QAction* action = make(docks[i].first, docks[i].second, [this, state] { SetDock(state); });
    action->setCheckable(true);
    docking->addAction(action);
  }
  Action("acDockFloat")->setChecked(true);
  // Has to exist before CreateProcessList and UpdateActions run, as both use it. It asks for the
  // selected process through the callback, so it holds no item of its own.
  FLookup = new TProcessActions(*this, [this] { return SelectedProcess(); });
}

void TfmGraph::CreateProcessList() {
  FProcesses = new TProcesses(this);
  FGraphRow->insertWidget(1, FProcesses, 1);  // after the graph, before the bars
  FProcesses->setVisible(false);  // each window opens in graph mode
  pmProcessLookup = new QMenu(this);
  pmProcessLookup->setObjectName(QStringLiteral("pmProcessLookup"));
  FLookup->AddTo(*pmProcessLookup);
  FProcesses->SetPopupMenu(pmProcessLookup);
  // The lookup actions depend on the selected row, so their state follows each change of
  // selection.
  connect(FProcesses->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateActions(); });
}

// Nothing is selected in graph mode, even if the hidden list still has a marked row, so the lookup
// actions cannot work on a row the user does not see.
std::optional<TLookupTarget> TfmGraph::SelectedProcess() const {
  const TProcessRateItem* item =
      FProcesses && Action("acModeProcess")->isChecked() ? FProcesses->SelectedItem() : nullptr;
  if (!item) return std::nullopt;
  // The values are captured as copies, so the rows can still be built after a refresh has replaced
  // the item. The labels are translated when the rows are asked for, in the language of that
  // moment.
  const auto properties = [pid = item->PID, path = item->Path, description = item->Description] {
    const auto tr = [](const char* text) { return Language().Translate(text); };
    return TPropertyRows{{tr("Process ID"), std::to_string(pid)}, {tr("Application"), path}, {tr("Description"), description}};
  };
  return TLookupTarget{item->Path, item->Description, properties};
}

void TfmGraph::BuildToolbar() {
  const std::pair<const char*, int> buttons[] = {{"acAutoOpen", 0},  {"acFontPlus", 2},  {"acFontMinus", 3},
                                                 {"acBackward", 4},  {"acForward", 5},   {"acModeGraph", 6},
                                                 {"acModeProcess", 7}, {"acLockMode", 8}};
  for (const auto& [name, image] : buttons) {
    QAction* action = Action(name);
    // Just the pin and the padlock have a second picture, at the next index, for the checked
    // state: the lock uses 8 while off and 9 while on. The mode buttons are checkable too but keep
    // one picture.
    if (action->isCheckable() && (image == 0 || image == 8)) {
      QIcon icon = ToolbarIcon(image);
      icon.addPixmap(ToolbarIcon(image + 1).pixmap(32, 32), QIcon::Normal, QIcon::On);
      action->setIcon(icon);
    } else {
      action->setIcon(ToolbarIcon(image));
    }
    action->setToolTip(action->text());
    tbGraph->addAction(action);
  }
}

void TfmGraph::BuildMenu() {
  // Clearing does not delete the actions added below, since the menu does not own them.
  pmMain->clear();
  pmMain->addAction(Action("acClose"));
  pmMain->addAction(Action("acClear"));
  pmMain->addAction(Action("acToolbar"));
  // Adds a separator and then the actions that exist. A group whose actions are all null leaves
  // two separators in a row, which QMenu shows as one.
  const auto addMain = [this](std::initializer_list<QAction*> actions) {
    pmMain->addSeparator();
    for (QAction* action : actions)
      if (action) pmMain->addAction(action);
  };
  addMain({gMenuActions.SpeedTest, gMenuActions.UsageReport, gMenuActions.Quota, gMenuActions.Settings});
  addMain({Action("acDockAbove"), Action("acDockBelow"), Action("acDockFloat")});
  addMain({gMenuActions.ConnectionMonitor, gMenuActions.Netstat});
  addMain({gMenuActions.Exit});
}

void TfmGraph::UpdateActions() {
  // isVisibleTo rather than isVisible: it also answers correctly while the window itself is still
  // hidden, as in the constructor.
  const bool graph = FHistogram->isVisibleTo(this);
  const bool locked = Locked();
  for (const char* name : {"acBackward", "acForward"}) Action(name)->setEnabled(graph);
  for (const char* name : {"acFontPlus", "acFontMinus", "acFontReset"}) Action(name)->setEnabled(graph && !locked);
  // The keys change nothing while opacity is off, so they are disabled then.
  for (const char* name : {"acAlphaPlus", "acAlphaMinus"}) Action(name)->setEnabled(FOpacity);
  for (const char* name : {"acModeGraph", "acModeProcess"}) {
    Action(name)->setEnabled(FTrackMode == 1);
    Action(name)->setVisible(FTrackMode == 1);
  }
  for (const char* name : {"acDockAbove", "acDockBelow", "acDockFloat"}) Action(name)->setEnabled(!locked);
  // With a title bar the window has a close button already, so the menu entry appears just for a
  // borderless window.
  Action("acClose")->setVisible(windowFlags().testFlag(Qt::FramelessWindowHint));
  Action("acClear")->setEnabled(Action("acModeGraph")->isChecked());
  FLookup->Update();
}

// Without process tracking the graph stays shown and the marks are not consulted. UpdateActions
// has to follow, as the scroll and font actions depend on whether the graph is visible.
void TfmGraph::ApplyMode() {
  if (FTrackMode == 1) {
    FHistogram->setVisible(Action("acModeGraph")->isChecked());
    if (FProcesses) FProcesses->setVisible(Action("acModeProcess")->isChecked());
  }
  UpdateActions();
}

// Brings the whole window in line with the settings and the docking state. It can run any number
// of times: at creation, after a settings change and on docking or undocking. FDockState must be
// set before the call, since the window flags are worked out from it.
void TfmGraph::ApplySettings() {
  const TSettings& settings = Settings();
  ApplyMode();
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ToQColor(settings.EnableGradient ? settings.GradientColor : settings.BackColor));
  setPalette(palette);
  setAutoFillBackground(true);
  FHistogram->ApplySettings(settings);
  if (FProcesses) FProcesses->ApplySettings(settings);
  // Docked windows stay borderless whatever the title-bar setting says.
  Qt::WindowFlags flags = Qt::Tool;
  if (!settings.GraphTitleBar || FDockState != 0) flags |= Qt::FramelessWindowHint;
  if (settings.AlwaysOnTop || FDockState != 0) flags |= Qt::WindowStaysOnTopHint;
  // Compared on these bits alone, as Qt may add others. Equal flags leave the native window
  // untouched, which avoids needless changes on each settings update.
  if (flags != (windowFlags() & (Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint))) {
    if (QWindow* native = windowHandle()) {
      // In place: setWindowFlags would hide the window, and the window manager may miss the new map.
      overrideWindowFlags(flags);
      native->setFlags(flags);
    } else {
      setWindowFlags(flags);
    }
  }
  FOpacity = settings.EnableOpacity;
  // Percent to 0..255, clamped first: 50 becomes 127.5 and rounds to 128. This replaces whatever
  // the opacity keys had set, as their steps are not saved.
  FAlpha = static_cast<int>(std::lround(std::clamp(settings.GraphOpacity, 0, 100) * 255 / 100.0));
  setWindowOpacity(FOpacity ? FAlpha / 255.0 : 1.0);
  ApplyBarPanel(settings);
  tbGraph->setVisible(settings.GraphToolbar);
  Action("acToolbar")->setChecked(settings.GraphToolbar);
  // Clicks pass through only while opacity is enabled as well.
  SetClickThrough(settings.ClickThrough && settings.EnableOpacity);
  ApplyNativeState();  // new flags make Qt write its own window-manager hints again
  UpdateActions();
}

void TfmGraph::SetClickThrough(bool on) {
  // Remembered so that ApplyNativeState can write it again to a new native window.
  FClickThrough = on;
  SetInputPassThrough(*this, on);
}

void TfmGraph::ApplyFontScale() { FHistogram->SetFontScale(FFontScale); }

void TfmGraph::ChangeFontScale(double delta) {
  // The actions are disabled while locked; the test here keeps the rule for other callers too.
  if (Locked()) return;
  FFontScale = StepGraphFontScale(FFontScale, delta);
  ApplyFontScale();
  SaveOptions();
}

void TfmGraph::ChangeAlpha(int delta) {
  if (!FOpacity) return;
  // The lower bound keeps the window visible: from 128 the steps down are 103, 78, 53, 28 and then
  // 25. The setting itself may go lower, down to 0.
  FAlpha = std::clamp(FAlpha + delta, kAlphaStep, 255);
  setWindowOpacity(FAlpha / 255.0);
}

void TfmGraph::ApplyLockMode() {
  // A locked window keeps its size: the window manager is told it cannot be resized.
  if (Locked()) {
    // Fixes the size the window has now, so the stored geometry must be in place before this runs.
    // Unlocking has to lift both limits, as setFixedSize sets the minimum and the maximum.
    setFixedSize(size());
  } else {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  SetMoveAllowed(*this, !Locked());  // else its title bar would still drag it
  UpdateActions();
}

void TfmGraph::UpdateData() {
  // Zeroed, so a window without a data source shows no traffic rather than stray values.
  TSpeedHistory in{}, out{};
  if (OnGetData) OnGetData(in, out);
  // Only the view in use is fed; the other one catches up at the first update after the mode
  // changes. The bars below are fed in both modes.
  if (Action("acModeGraph")->isChecked()) {
    FHistogram->SetData(in, out);
  } else if (FProcesses && Action("acModeProcess")->isChecked()) {
    FProcesses->RefreshProcesses(ProcessTracker());
  }
  if (FBarPanel) {
    const TSettings& settings = Settings();
    // With a fixed scale both bars share one maximum; otherwise each direction is measured against
    // its own peak, so equal bar heights can then mean different speeds.
    const bool fixed = settings.FixedScale;
    FBarPanel->SetInMax(fixed ? settings.GetFixedScaleBytes() : in.GetPeak(settings.Hidden.MeanSamples));
    FBarPanel->SetOutMax(fixed ? settings.GetFixedScaleBytes() : out.GetPeak(settings.Hidden.MeanSamples));
    FBarPanel->SetInValue(in.GetSample(0));
    FBarPanel->SetOutValue(out.GetSample(0));
  }
}

void TfmGraph::ApplyBarPanel(const TSettings& settings) {
  if (!settings.DisplayAnibars) {
    // Deleting the child also takes it out of the layout. The null pointer tells UpdateData to
    // skip the bars and lets a later call create them again.
    delete FBarPanel;
    FBarPanel = nullptr;
    return;
  }
  if (!FBarPanel) {
    FBarPanel = new TBarPanel(this);
    FBarPanel->setFixedWidth(30);
    // Appended at the end of the row, so the bars stay to the right of the graph and the process
    // list even when created later.
    FGraphRow->addWidget(FBarPanel);
    FBarPanel->CreateBars();
  }
  FBarPanel->SetGradient(settings.EnableGradient);
  FBarPanel->SetRecvColor(settings.RecvColor);
  FBarPanel->SetSendColor(settings.SendColor);
  FBarPanel->SetBackColor(settings.BackColor);
  FBarPanel->SetGradientColor(settings.GradientColor);
}

void TfmGraph::Clear() {
  TAdapterListEx& adapters = GetAdapterList();
  adapters.Update();
  adapters.Save();
  // The window knows its adapter by name, so the item is searched in the refreshed list. If it is
  // no longer there, neither the item nor the graph is cleared.
  for (const auto& item : adapters) {
    if (item->Name != FAdapterName) continue;
    item->Reset();
    FHistogram->Clear();
    break;
  }
}

// The client area, stored as it is restored: the frame's size is not known before the window is
// shown, so a frame position would come back as the client's, one title bar higher each time.
QRect TfmGraph::CurrentBounds() const { return geometry(); }

QRect TfmGraph::WorkArea() const {
  // The monitor is the one under the window's centre. A centre outside every monitor finds none,
  // and Qt's own choice of screen is used instead.
  QScreen* monitor = QGuiApplication::screenAt(frameGeometry().center());
  if (!monitor) monitor = screen();
  // Takes the strip last written to the desktop, not the one wanted now, since that is what the
  // available area may already leave out.
  return DockWorkArea(monitor->availableGeometry(), FStrutState, FStrutRect);
}

void TfmGraph::LoadGeometry() {
  std::optional<QRect> stored;
  {
    TBrimletDB& db = DB();
    TSQLiteLock lock(db);
    TSQLiteStatement statement(db, "SELECT * FROM ADAPTER WHERE NAME = :NAME");
    db.BindTextByName("NAME", FAdapterName);
    if (db.Step()) {
      // INT_MAX marks a column that is null. All four values are needed; a partly filled row
      // counts as no stored geometry.
      int values[4] = {INT_MAX, INT_MAX, INT_MAX, INT_MAX};
      const char* columns[4] = {"GRAPH_LEFT", "GRAPH_TOP", "GRAPH_WIDTH", "GRAPH_HEIGHT"};
      for (int i = 0; i < 4; ++i)
        if (!db.IsNullByName(columns[i])) values[i] = db.GetIntByName(columns[i]);
      if (values[0] != INT_MAX && values[1] != INT_MAX && values[2] != INT_MAX && values[3] != INT_MAX)
        stored = QRect(values[0], values[1], values[2], values[3]);
    }
    statement.Close();
  }
  QScreen* primary = QGuiApplication::primaryScreen();
  const QRect bounds = ValidGraphGeometry(stored, primary->virtualGeometry(), primary->geometry());
  setGeometry(bounds);
  // Keeps the next timer tick from writing back what was just read, unless the window has really
  // moved by then.
  FSavedBounds = bounds;
}

void TfmGraph::SaveGeometry() {
  // A docked strip is not stored, so the row keeps the floating geometry for ApplyDock to restore.
  if (FDockState != 0) return;
  const QRect bounds = CurrentBounds();
  TBrimletDB& db = DB();
  TSQLiteLock lock(db);
  TSQLiteStatement statement(db,
                             "UPDATE ADAPTER SET GRAPH_WIDTH = :GRAPH_WIDTH, GRAPH_HEIGHT = :GRAPH_HEIGHT, "
                             "GRAPH_LEFT = :GRAPH_LEFT, GRAPH_TOP = :GRAPH_TOP WHERE NAME = :NAME");
  db.BindIntByName("GRAPH_WIDTH", bounds.width());
  db.BindIntByName("GRAPH_HEIGHT", bounds.height());
  db.BindIntByName("GRAPH_LEFT", bounds.left());
  db.BindIntByName("GRAPH_TOP", bounds.top());
  db.BindTextByName("NAME", FAdapterName);
  db.ExecPrepared();
  statement.Close();
}

// Restores the marks without triggering their handlers, so loading does not save again. Without a
// row for the adapter the window keeps its defaults and floats.
void TfmGraph::LoadOptions() {
  uint8_t dock = 0;
  {
    TBrimletDB& db = DB();
    TSQLiteLock lock(db);
    TSQLiteStatement statement(db, "SELECT * FROM ADAPTER WHERE NAME = :NAME");
    db.BindTextByName("NAME", FAdapterName);
    if (db.Step()) {
      FFontScale = std::clamp(db.GetDoubleByName("GRAPH_FONT"), kMinGraphFontScale, kMaxGraphFontScale);
      Action("acAutoOpen")->setChecked(db.GetBoolByName("GRAPH_PINNED"));
      Action("acLockMode")->setChecked(db.GetBoolByName("GRAPH_LOCKED"));
      // Clamped before the cast: -1 becomes 0 here, whereas the cast alone would make it 255.
      dock = static_cast<uint8_t>(std::clamp(db.GetIntByName("GRAPH_DOCK"), 0, 2));
    }
    statement.Close();
  }
  // The stored docking comes back also on a locked window: the lock only stops the user.
  QTimer::singleShot(0, this, [this, dock] { Guarded([this, dock] { ApplyDock(dock); }); });
}

// Writes all four options together from the current state, so each caller may have changed just
// one. It is an UPDATE: an adapter without a row saves nothing.
void TfmGraph::SaveOptions() {
  TBrimletDB& db = DB();
  TSQLiteLock lock(db);
  TSQLiteStatement statement(db,
                             "UPDATE ADAPTER SET GRAPH_PINNED = :GRAPH_PINNED, GRAPH_FONT = :GRAPH_FONT, "
                             "GRAPH_DOCK = :GRAPH_DOCK, GRAPH_LOCKED = :GRAPH_LOCKED WHERE NAME = :NAME");
  db.BindBoolByName("GRAPH_PINNED", Pinned());
  db.BindDoubleByName("GRAPH_FONT", FFontScale);
  db.BindIntByName("GRAPH_DOCK", FDockState);
  db.BindBoolByName("GRAPH_LOCKED", Locked());
  db.BindTextByName("NAME", FAdapterName);
  db.ExecPrepared();
  statement.Close();
}

void TfmGraph::DelaySaveTimer() {
  const QRect bounds = CurrentBounds();
  if (bounds == FSavedBounds) return;
  // Noted even when SaveGeometry declines because the window is docked, so the same bounds are not
  // tried again every second.
  FSavedBounds = bounds;
  SaveGeometry();
}

// The way in for the user's choice, which a lock refuses. ApplyDock does not ask about the lock,
// so the stored docking can use it directly.
void TfmGraph::SetDock(uint8_t state) {
  if (Locked()) {
    // The menu's radio mark follows the state that stays.
    Action(FDockState == 1 ? "acDockAbove" : FDockState == 2 ? "acDockBelow" : "acDockFloat")->setChecked(true);
    return;
  }
  ApplyDock(state);
}

void TfmGraph::ApplyDock(uint8_t state) {
  // Floating again while already floating is skipped, but docking to the same edge again goes
  // through and recalculates the strip.
  if (state > 2 || (FDockState == 0 && state == 0)) return;
  const uint8_t old = FDockState;
  FDockState = state;
  if (state == 0) {
    // The reservation goes first, while the window still has its strip. FDockState is 0 by now, so
    // ApplySettings works out the flags of a floating window, and the geometry is loaded after
    // those flags are set.
    SetDockStrut(*this, 0, {}, {});
    FStrutState = 0;
    FDockRect = {};  // the next docking works out its own strip
    ApplySettings();  // the title bar comes back when it is on
    LoadGeometry();   // the floating geometry, which is not saved while docked
  } else {
    // From one edge to the other the window is borderless and on top already, so the flags need no
    // change.
    if (old == 0) ApplySettings();  // borderless while docked
    UpdateStrut();
    // Docking can happen many times on one screen; the unique connection keeps this from piling
    // up. It works with a member function pointer, not with a lambda.
    QObject::connect(screen(), &QScreen::geometryChanged, this, &TfmGraph::UpdateStrut, Qt::UniqueConnection);
  }
  // The docking may come from the database rather than a click, so the menu's mark is set here.
  Action(state == 1 ? "acDockAbove" : state == 2 ? "acDockBelow" : "acDockFloat")->setChecked(true);
  SaveOptions();
}

void TfmGraph::UpdateStrut() {
  // The screen connection outlives the docking, so a floating window can get here too and has
  // nothing to do.
  if (FDockState == 0) return;
  FDockRect = DockRect(FDockState, WorkArea(), height());
  // After the event loop ran, so that a window shown again with new flags has its native window.
  QTimer::singleShot(0, this, [this] {
    // The user may have undocked the window while this call was waiting.
    if (FDockState == 0) return;
    ApplyStrut();
    // A locked window has equal minimum and maximum sizes, which would hold back the new width;
    // the fixed size has to move along with the strip.
    if (Locked()) setFixedSize(FDockRect.size());
    // The client's geometry: a frame position would still count the title bar just taken away.
    setGeometry(FDockRect);
  });
}

void TfmGraph::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Loading belongs to the first show; later shows keep the state the window already has. The font
  // scale is applied last because LoadOptions may have changed it.
  if (FShown) return;
  FShown = true;
  Guarded([this] {
    LoadGeometry();
    LoadOptions();
    ApplyLockMode();
    UpdateData();
    ApplyFontScale();
  });
}

void TfmGraph::closeEvent(QCloseEvent* event) {
  // Saved at once, as the timer may not yet have seen a move made within the last second.
  Guarded([this] {
    SaveGeometry();
    SaveOptions();
  });
  QWidget::closeEvent(event);
  if (OnClosed) {
    // Runs after the close event has finished, since the callback may lead to the window's handle
    // being destroyed. The second test is needed because the handle clears OnClosed, which can
    // happen while this waits.
    QTimer::singleShot(0, this, [this] {
      if (OnClosed) Guarded(OnClosed);
    });
  }
}

bool TfmGraph::event(QEvent* event) {
  // The base class goes first, so on a first show showEvent has loaded the options before the
  // properties are written.
  const bool result = QWidget::event(event);
  // New window flags can give the window a new native window, which starts without our properties.
  if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show) {
    ApplyNativeState();
    // Once more when first exposed: a window manager that framed the window meanwhile copies the
    // input shape to its frame only when told of a change.
    FExposePending = true;
    if (QWindow* native = windowHandle()) native->installEventFilter(this);  // again only moves it first
  }
  return result;
}

void TfmGraph::ApplyNativeState() {
  // Asking for winId would create a native window too early, so nothing is written until one
  // exists.
  if (!testAttribute(Qt::WA_WState_Created)) return;
  SetInputPassThrough(*this, FClickThrough);
  SetMoveAllowed(*this, !Locked());
  // The rectangle is invalid between setting FDockState and the first UpdateStrut; no strip is
  // reserved until it is known.
  if (FDockState != 0 && FDockRect.isValid()) ApplyStrut();
}

void TfmGraph::ApplyStrut() {
  SetDockStrut(*this, FDockState, FDockRect, screen()->virtualGeometry());
  // Records what the desktop was told, separately from what is wanted. DockWorkArea needs the
  // former to recognise the window's own strip, and the destructor to know whether one is left.
  FStrutState = FDockState;
  FStrutRect = FDockRect;
}

void TfmGraph::mousePressEvent(QMouseEvent* event) {
  if (!MousePress(this, event)) QWidget::mousePressEvent(event);
}

void TfmGraph::contextMenuEvent(QContextMenuEvent* event) {
  // Brings the entries up to date just before they are seen.
  UpdateActions();
  pmMain->popup(event->globalPos());
}

bool TfmGraph::eventFilter(QObject* watched, QEvent* event) {
  // The native window is handled first and always returns: it is a QWindow, so the casts to
  // QWidget below would be wrong for it.
  if (watched == windowHandle()) {
    if (event->type() == QEvent::Expose && FExposePending && windowHandle()->isExposed()) {
      FExposePending = false;
      ApplyNativeState();
    }
    return false;
  }
  // A press that starts a move or resize is swallowed, so the graph or toolbar does not act on it
  // as well.
  if (event->type() == QEvent::MouseButtonPress && MousePress(static_cast<QWidget*>(watched), static_cast<QMouseEvent*>(event)))
    return true;
  if (event->type() == QEvent::MouseMove) UpdateEdgeCursor(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
  return QWidget::eventFilter(watched, event);
}

void TfmGraph::mouseMoveEvent(QMouseEvent* event) {
  UpdateEdgeCursor(event->globalPosition().toPoint());
  QWidget::mouseMoveEvent(event);
}

// A docked window counts as locked here, so its edges show no resize cursor, in step with
// MousePress, which refuses the press.
void TfmGraph::UpdateEdgeCursor(const QPoint& globalPoint) {
  const Qt::Edges edges = GraphResizeEdges(mapFromGlobal(globalPoint), size(),
                                           windowFlags().testFlag(Qt::FramelessWindowHint), Locked() || FDockState != 0);
  const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge), vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
  if (!horizontal && !vertical) {
    unsetCursor();
  } else if (horizontal && vertical) {
    // Top left and bottom right lie on the falling diagonal, the other two corners on the rising
    // one.
    const bool falling = edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
    setCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
  } else {
    setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
  }
}

// Returns true once the window manager has taken over the drag. False leaves the press to the
// normal handling, also when the platform cannot start such a drag.
bool TfmGraph::MousePress(QWidget* source, QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || Locked() || FDockState != 0 || !windowHandle()) return false;
  // A toolbar button takes its own press.
  if (source == tbGraph && tbGraph->actionAt(event->position().toPoint())) return false;
  // The press may come from a child widget, so its point is converted to the window's coordinates
  // before it is compared with the window's size.
  const QPoint point = mapFromGlobal(event->globalPosition().toPoint());
  const Qt::Edges edges = GraphResizeEdges(point, size(), windowFlags().testFlag(Qt::FramelessWindowHint), false);
  return edges ? windowHandle()->startSystemResize(edges) : windowHandle()->startSystemMove();
}

std::unique_ptr<TAdapterGraph> CreateGraphWindow(TAdapterItemEx& item) {
  auto* window = new TfmGraph(item.Name);
  window->setWindowTitle(QString::fromStdString(item.GetCaption()));
  // Both callbacks hold a reference to the item, so it has to live as long as the window can call
  // them.
  window->OnGetData = [&item](TSpeedHistory& in, TSpeedHistory& out) { item.GetHistories(in, out); };
  window->OnClosed = [&item] { item.GraphClosed(); };
  auto handle = std::make_unique<TGraphWindowHandle>(window);
  // Shown last: the first show already calls UpdateData, which needs OnGetData in place.
  window->show();
  return handle;
}

void ShowPinnedGraphs(TAdapterList& adapters) {
  // Collected first and opened after the block, because a window's first show runs its own
  // statements on the same database.
  std::vector<TAdapterItemEx*> pinned;
  {
    TBrimletDB& db = DB();
    TSQLiteLock lock(db);
    TSQLiteStatement statement(db, "SELECT GRAPH_PINNED FROM ADAPTER WHERE NAME = :NAME");
    for (const auto& item : adapters) {
      db.BindTextByName("NAME", item->Name);
      if (db.Step() && db.GetBool(0)) pinned.push_back(item.get());
      // The statement is prepared once; the reset makes it ready for the next adapter's name.
      db.Reset();
    }
    statement.Close();
  }
  // A pinned graph opens just for an adapter that is active and does not show one yet, so a
  // repeated call opens no second window.
  for (TAdapterItemEx* item : pinned)
    if (item->Active() && !item->IsGraphVisible()) item->ShowGraph();
}

namespace {

// Hidden windows are skipped, among them closed ones still waiting to be deleted, whose callbacks
// should no longer be used.
void ForEachGraphWindow(void (TfmGraph::*operation)()) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* graph = qobject_cast<TfmGraph*>(widget); graph && graph->isVisible()) (graph->*operation)();
}

}  // namespace

void UpdateGraphWindows() { ForEachGraphWindow(&TfmGraph::UpdateData); }

void ApplyGraphWindowSettings() { ForEachGraphWindow(&TfmGraph::ApplySettings); }
