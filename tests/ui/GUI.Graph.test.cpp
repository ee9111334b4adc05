/*
 * Tests the graph window in two layers: plain functions for geometry, font scale, resize edges and
 * dock areas get tables of numbers, then real windows run over a real database. The window tests
 * share one adapter row and the global settings, which the fixture sets up and puts back. A test
 * changes settings or triggers an action, lets the event loop run where needed, and compares the
 * window with the stored row. Reopening the window shows that its state comes back from the
 * database.
 */
#include "GUI.Graph.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScreen>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.Settings.h"
#include "GUI.Anibars.h"
#include "GUI.Histogram.h"
#include "TestSupport.h"

namespace {

const QRect kDesktop(0, 0, 1920, 1080);
const QRect kPrimary(0, 0, 1920, 1080);
// Half the monitor's width and a quarter of its height, centred: 1920 / 2 = 960 and 1080 / 4 =
// 270, at (1920 - 960) / 2 = 480 and (1080 - 270) / 2 = 405.
const QRect kFallback(480, 405, 960, 270);

// Runs the event loop for a moment, so that queued calls and zero timers have happened.
void Settle() {
  for (int i = 0; i < 10; ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(TGraphGeometryTest, StoredGeometryOutsideTheEnlargedDesktopFallsBackToTheCentre) {
  struct TRow {
    std::optional<QRect> Stored;
    QRect Expected;
  };
  // The desktop is enlarged by 50 pixels on each side, so a rectangle may end at 1970 across and
  // 1130 down. The third row ends exactly there: 1570 + 400 and 980 + 150. The row at left 1700
  // would end at 2100, so it falls back.
  const TRow rows[] = {
      {QRect(100, 100, 400, 150), QRect(100, 100, 400, 150)},
      {QRect(-50, -50, 400, 150), QRect(-50, -50, 400, 150)},      // on the enlarged edge
      {QRect(1920 + 50 - 400, 1080 + 50 - 150, 400, 150), QRect(1570, 980, 400, 150)},
      {std::nullopt, kFallback},                                   // never saved
      {QRect(0, 0, 1920 + 101, 150), kFallback},                   // wider than the desktop plus 100
      {QRect(100, 100, 0, 150), kFallback},                        // zero width
      {QRect(100, 100, 400, -5), kFallback},
      {QRect(-51, 100, 400, 150), kFallback},                      // partly outside
      {QRect(1700, 100, 400, 150), kFallback},
      {QRect(100, 1000, 400, 150), kFallback},
  };
  for (const auto& row : rows)
    EXPECT_EQ(ValidGraphGeometry(row.Stored, kDesktop, kPrimary), row.Expected)
        << (row.Stored ? row.Stored->x() : -1) << "," << (row.Stored ? row.Stored->width() : -1);
  // Centred on the primary monitor, also when it is not the first.
  EXPECT_EQ(ValidGraphGeometry(std::nullopt, QRect(-1280, 0, 3200, 1080), kPrimary), kFallback);
  // The monitor's own offset is added to the centring: a width of 1280 / 2 = 640 leaves 320 on the
  // left, and a height of 1024 / 4 = 256 leaves 384 above.
  EXPECT_EQ(ValidGraphGeometry(std::nullopt, QRect(0, 0, 3200, 1080), QRect(1920, 0, 1280, 1024)),
            QRect(1920 + 320, 384, 640, 256));
}

TEST(TGraphGeometryTest, FontScaleStaysWithinItsBoundsAndResetsToOne) {
  EXPECT_DOUBLE_EQ(StepGraphFontScale(5.4, 0.2), 5.4);
  EXPECT_DOUBLE_EQ(StepGraphFontScale(0.4, -0.2), 0.4);
  EXPECT_DOUBLE_EQ(StepGraphFontScale(3.7, 0), 1.0);
  double scale = 1.0;
  // From 1.0 up to 5.4 takes 22 steps of 0.2, and down to 0.4 takes 25, so the rest of the 30
  // steps push against the bound and must change nothing.
  for (int i = 0; i < 30; ++i) scale = StepGraphFontScale(scale, 0.2);
  EXPECT_DOUBLE_EQ(scale, 5.4);
  for (int i = 0; i < 30; ++i) scale = StepGraphFontScale(scale, -0.2);
  EXPECT_DOUBLE_EQ(scale, 0.4);
  for (int i = 0; i < 3; ++i) scale = StepGraphFontScale(scale, 0.2);
  EXPECT_DOUBLE_EQ(scale, 1.0);  // whole tenths, no drift
}

TEST(TGraphGeometryTest, OnlyABorderlessUnlockedWindowIsResizedFromItsEdges) {
  const QSize size(400, 150);
  struct TRow {
    QPoint Point;
    Qt::Edges Edges;
  };
  // A point 5 pixels from an edge grips that edge, and near two edges it grips the corner. The
  // point (10, 10) already grips nothing, so the border is at most 10 pixels wide.
  const TRow rows[] = {
      {{5, 5}, Qt::LeftEdge | Qt::TopEdge},       {{395, 5}, Qt::RightEdge | Qt::TopEdge},
      {{5, 145}, Qt::LeftEdge | Qt::BottomEdge},  {{395, 145}, Qt::RightEdge | Qt::BottomEdge},
      {{5, 75}, Qt::LeftEdge},                     {{395, 75}, Qt::RightEdge},
      {{200, 5}, Qt::TopEdge},                     {{200, 145}, Qt::BottomEdge},
      {{200, 75}, {}},                             {{10, 10}, {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(GraphResizeEdges(row.Point, size, true, false), row.Edges) << row.Point.x() << "," << row.Point.y();
    EXPECT_EQ(GraphResizeEdges(row.Point, size, true, true), Qt::Edges{});   // locked
    EXPECT_EQ(GraphResizeEdges(row.Point, size, false, false), Qt::Edges{});  // the title bar's frame resizes
  }
  EXPECT_EQ(DockRect(1, QRect(1920, 0, 1280, 1024), 100), QRect(1920, 0, 1280, 100));
  EXPECT_EQ(DockRect(2, QRect(1920, 0, 1280, 1024), 100), QRect(1920, 924, 1280, 100));
  // The window's own strip, once the desktop counts it, goes back to the work area it docks in.
  const QRect screen(0, 0, 1280, 800), belowPanel(0, 30, 1280, 770);
  EXPECT_EQ(DockWorkArea(belowPanel, 0, {}), belowPanel);
  // The strip covers rows 30 to 129 and the area starts at 130, so the two are joined again: top
  // 130 - 100 = 30, height 670 + 100 = 770.
  EXPECT_EQ(DockWorkArea(QRect(0, 130, 1280, 670), 1, QRect(0, 30, 1280, 100)), belowPanel);
  EXPECT_EQ(DockWorkArea(belowPanel, 1, QRect(0, 30, 1280, 100)), belowPanel);  // not counted yet
  EXPECT_EQ(DockWorkArea(QRect(0, 0, 1280, 700), 2, QRect(0, 700, 1280, 100)), screen);
  // Dock state 1 looks for the strip above the area, so one that adjoins it below is not added
  // back.
  EXPECT_EQ(DockWorkArea(QRect(0, 30, 1280, 670), 1, QRect(0, 700, 1280, 100)), QRect(0, 30, 1280, 670));
}

// A graph window over a real usage database in a temp data folder.
class TfmGraphTest : public TBrimletTest {
protected:
  // The settings are copied before the body changes the global object. The tests start from a
  // borderless window with a toolbar, and the row leaves the graph columns unset, which the
  // geometry test relies on.
  TfmGraphTest() : FSavedSettings(Settings()) {
    Settings().GraphToolbar = true;
    Settings().GraphTitleBar = false;
    TBrimletDB& db = DB();
    const TSQLiteLock lock(db);
    db.Exec("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE) VALUES ('eth-test', 'Test adapter', 0, 1)");
  }
  // The window goes first, while the settings and the database it works with are still in place.
  ~TfmGraphTest() override {
    FWindow.reset();
    Settings() = FSavedSettings;
    FreeDB();
  }

  // The reference is valid until CloseWindow() or another Open(). Settling here also lets a stored
  // docking take effect, which waits for the event loop.
  TfmGraph& Open() {
    FWindow = std::make_unique<TfmGraph>("eth-test");
    FWindow->show();
    Settle();
    return *FWindow;
  }
  // close() comes before the reset, so the window handles its close event while it is still a
  // whole object. The saved geometry is read after this.
  void CloseWindow() {
    FWindow->close();
    FWindow.reset();
  }

  // Tells a NULL column from a missing row, so a failed insert cannot pass for an unset option.
  // The column name goes into the SQL unquoted, so pass a plain name.
  static std::string Column(const char* column) {
    TBrimletDB& db = DB();
    const TSQLiteLock lock(db);
    TSQLiteStatement statement(db, std::string("SELECT ") + column + " FROM ADAPTER WHERE NAME = 'eth-test'");
    std::string value = db.Step() ? (db.IsNull(0) ? "NULL" : db.GetText(0)) : "no row";
    statement.Close();
    return value;
  }

  TSettings FSavedSettings;
  std::unique_ptr<TfmGraph> FWindow;
};

TEST_F(TfmGraphTest, GeometryIsSavedToTheAdapterRowAndRestoredFromIt) {
  TfmGraph& window = Open();
  const QRect primary = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(window.size(), QSize(primary.width() / 2, primary.height() / 4));  // NULL columns: centred default
  EXPECT_EQ(Column("GRAPH_LEFT"), "NULL");
  window.resize(310, 120);
  window.move(40, 30);
  CloseWindow();
  EXPECT_EQ(Column("GRAPH_LEFT") + " " + Column("GRAPH_TOP") + " " + Column("GRAPH_WIDTH") + " " +
                Column("GRAPH_HEIGHT"),
            "40 30 310 120");

  TfmGraph& again = Open();
  EXPECT_EQ(again.size(), QSize(310, 120));
  EXPECT_EQ(again.frameGeometry().topLeft(), QPoint(40, 30));
  // Docked, moves are not stored; floating again brings back the stored place.
  again.SetDock(2);
  Settle();
  EXPECT_EQ(again.DockState(), 2);
  EXPECT_EQ(Column("GRAPH_DOCK"), "2");
  EXPECT_EQ(again.frameGeometry().bottom(), primary.bottom());
  EXPECT_EQ(again.width(), primary.width());
  again.SetDock(1);
  Settle();
  EXPECT_EQ(again.frameGeometry().top(), primary.top());
  // Nothing is settled here, so floating must take effect before SetDock() returns. Left 40 and
  // width 310 survive although the docked window was as wide as the monitor.
  again.SetDock(0);
  EXPECT_EQ(again.DockState(), 0);
  EXPECT_EQ(again.size(), QSize(310, 120));
  EXPECT_EQ(Column("GRAPH_LEFT") + " " + Column("GRAPH_WIDTH") + " " + Column("GRAPH_DOCK"), "40 310 0");
}

TEST_F(TfmGraphTest, OptionsAreStoredAtOnceAndReadAtTheFirstShow) {
  TfmGraph& window = Open();
  // One step up from the default 1.0 gives 1.2. The row is read while the window is open, so the
  // save cannot wait for the close.
  window.Action("acFontPlus")->trigger();
  EXPECT_DOUBLE_EQ(window.FontScale(), 1.2);
  EXPECT_EQ(Column("GRAPH_FONT"), "1.2");
  window.Action("acAutoOpen")->trigger();
  EXPECT_EQ(Column("GRAPH_PINNED"), "1");
  window.Action("acLockMode")->trigger();
  EXPECT_EQ(Column("GRAPH_LOCKED"), "1");
  // Locked: no font change, no docking.
  EXPECT_FALSE(window.Action("acFontPlus")->isEnabled());
  // A disabled QAction ignores trigger(), but SetDock() is called directly, so it has to respect
  // the lock by itself.
  window.Action("acFontPlus")->trigger();
  window.SetDock(1);
  EXPECT_DOUBLE_EQ(window.FontScale(), 1.2);
  EXPECT_EQ(window.DockState(), 0);
  CloseWindow();

  {
    // The row is edited while no window is open, so the next one can know of the change through
    // the database alone.
    TBrimletDB& db = DB();
    const TSQLiteLock lock(db);
    db.Exec("UPDATE ADAPTER SET GRAPH_DOCK = 1, GRAPH_LOCKED = 0 WHERE NAME = 'eth-test'");
  }
  TfmGraph& again = Open();  // the stored docking is applied once the event loop runs
  EXPECT_DOUBLE_EQ(again.FontScale(), 1.2);
  EXPECT_TRUE(again.Pinned());
  EXPECT_FALSE(again.Locked());
  EXPECT_EQ(again.DockState(), 1);
  EXPECT_TRUE(again.Action("acDockAbove")->isChecked());
  CloseWindow();

  // A window locked while docked opens docked and locked, at the monitor's width.
  {
    TBrimletDB& db = DB();
    const TSQLiteLock lock(db);
    db.Exec("UPDATE ADAPTER SET GRAPH_DOCK = 2, GRAPH_LOCKED = 1 WHERE NAME = 'eth-test'");
  }
  TfmGraph& locked = Open();
  Settle();
  EXPECT_TRUE(locked.Locked());
  EXPECT_EQ(locked.DockState(), 2);
  EXPECT_EQ(locked.width(), QGuiApplication::primaryScreen()->geometry().width());
  EXPECT_EQ(Column("GRAPH_DOCK"), "2");
}

TEST_F(TfmGraphTest, OpacityStepsAndClickThroughNeedOpacity) {
  Settings().EnableOpacity = true;
  // The setting is a percentage and Alpha() counts to 255: 94 * 255 / 100 = 239.7, rounded to 240.
  Settings().GraphOpacity = 94;  // 240 of 255
  Settings().ClickThrough = true;
  TfmGraph& window = Open();
  EXPECT_EQ(window.Alpha(), 240);
  EXPECT_TRUE(window.ClickThrough());
  // A step is 16, as the later change from 41 to 25 shows. From 240 it would reach 256, so the
  // result is held at 255.
  window.Action("acAlphaPlus")->trigger();
  EXPECT_EQ(window.Alpha(), 255);
  Settings().GraphOpacity = 16;  // 41
  window.ApplySettings();
  window.Action("acAlphaMinus")->trigger();
  EXPECT_EQ(window.Alpha(), 25);
  EXPECT_NEAR(window.windowOpacity(), 25 / 255.0, 0.01);

  // ClickThrough is still true in the settings, but the window must not act on it once opacity is
  // off.
  Settings().EnableOpacity = false;
  window.ApplySettings();
  EXPECT_FALSE(window.ClickThrough());
  EXPECT_FALSE(window.Action("acAlphaPlus")->isEnabled());
  EXPECT_DOUBLE_EQ(window.windowOpacity(), 1.0);
}

TEST_F(TfmGraphTest, MenuToolbarAndModesFollowTheSettings) {
  QAction settings, exit;
  settings.setObjectName(QStringLiteral("acSettings"));
  exit.setObjectName(QStringLiteral("acExit"));
  // The actions are locals of this test, so the global set is emptied again once the window is
  // open. They are destroyed before the fixture's window, which is allowed because a QAction
  // removes itself from its menus.
  SetGraphMenuActions({.Settings = &settings, .Exit = &exit});
  TfmGraph& window = Open();
  SetGraphMenuActions({});
  QStringList names;
  for (QAction* action : window.PopupMenu().actions())
    names << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
  EXPECT_EQ(names.join(QLatin1Char(' ')).toStdString(),
            "acClose acClear acToolbar - acSettings - acDockAbove acDockBelow acDockFloat - - acExit");
  EXPECT_TRUE(window.Action("acClose")->isVisible());  // borderless
  EXPECT_FALSE(window.Action("acModeProcess")->isVisible());  // adapters are tracked, not applications
  window.Action("acToolbar")->trigger();
  EXPECT_FALSE(Settings().GraphToolbar);
  EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("tbGraph"))->isVisible());
  Settings().GraphTitleBar = true;
  window.ApplySettings();
  EXPECT_FALSE(window.Action("acClose")->isVisible());
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST_F(TfmGraphTest, PinnedAdaptersOpenTheirWindowsWhichFollowTheirHistories) {
  {
    // Together with the fixture's row this gives three cases: active but not pinned, pinned and
    // active, and pinned but inactive.
    TBrimletDB& db = DB();
    const TSQLiteLock lock(db);
    db.Exec("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE, GRAPH_PINNED) VALUES ('eth-pinned', 'Pinned', 0, 1, 1)");
    db.Exec("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE, GRAPH_PINNED) VALUES ('eth-off', 'Off', 0, 0, 1)");
  }
  TAdapterList adapters;
  for (const char* name : {"eth-test", "eth-pinned", "eth-off"}) {
    auto item = std::make_unique<TAdapterItemEx>();
    item->Name = name;
    item->Description = name;
    item->GraphFactory = CreateGraphWindow;
    TAdapterItemEx& added = adapters.Add(std::move(item));
    if (std::string(name) != "eth-off") added.SetActive(true);
  }
  ShowPinnedGraphs(adapters);
  EXPECT_FALSE(adapters[0].IsGraphVisible());
  EXPECT_TRUE(adapters[1].IsGraphVisible());
  EXPECT_FALSE(adapters[2].IsGraphVisible());  // pinned but inactive

  TfmGraph* window = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* graph = qobject_cast<TfmGraph*>(widget); graph && graph->isVisible()) window = graph;
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->AdapterName(), "eth-pinned");
  EXPECT_EQ(window->windowTitle(), QStringLiteral("eth-pinned"));
  // Update() takes running totals and the history holds their differences: 1500 - 1000 = 500 in
  // and 2100 - 2000 = 100 out.
  adapters[1].Update(1000, 2000, 1, 1);
  adapters[1].Update(1500, 2100, 2, 2);
  UpdateGraphWindows();
  EXPECT_EQ(window->Histogram().Data().In().GetSample(0), 500u);
  EXPECT_EQ(window->Histogram().Data().Out().GetSample(0), 100u);

  // Closing the window tells its adapter once the event loop runs.
  window->close();
  Settle();
  EXPECT_FALSE(adapters[1].IsGraphVisible());
  // Carries out pending deferred deletions now, while the local adapter list and the database
  // still exist.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(TfmGraphTest, ClearSavesThePendingUsageThenEmptiesTheAdapterAndTheGraph) {
  // This is the global list, so the test empties it again at the end. The item's name matches the
  // fixture's row, under which its usage is booked.
  TAdapterListEx& adapters = GetAdapterList();
  auto added = std::make_unique<TAdapterItemEx>();
  added->Name = "eth-test";
  added->Description = "Test adapter";
  TAdapterItemEx& item = adapters.Add(std::move(added));
  item.SetActive(true);
  item.Update(1000, 2000, 1, 1);
  // This leaves 5000 in and 500 out pending. The test does not save them itself, so the sums found
  // below must come from the clear action.
  item.Update(6000, 2500, 2, 2);
  TfmGraph& window = Open();
  // The callback keeps a reference to the item, so the window is closed before the list is
  // cleared.
  window.OnGetData = [&item](TSpeedHistory& in, TSpeedHistory& out) { item.GetHistories(in, out); };
  window.UpdateData();
  ASSERT_EQ(window.Histogram().Data().In().GetSample(0), 5000u);

  window.Action("acClear")->trigger();
  EXPECT_EQ(window.Histogram().Data().In().Count, 0);
  TSpeedHistory in{}, out{};
  item.GetHistories(in, out);
  EXPECT_EQ(in.Count, 0);
  {
    TBrimletDB& db = DB();
    const TSQLiteLock lock(db);
    TSQLiteStatement statement(db,
                               "SELECT SUM(DATA_IN), SUM(DATA_OUT) FROM USAGE JOIN ADAPTER ON ADAPTER.ID = "
                               "USAGE.ADAPTER_ID WHERE ADAPTER.NAME = 'eth-test'");
    // SUM without GROUP BY gives one row even when nothing matches, so this step proves little.
    // The two sums carry the test.
    ASSERT_TRUE(db.Step());
    EXPECT_EQ(db.GetInt64(0), 5000);
    EXPECT_EQ(db.GetInt64(1), 500);
    statement.Close();
  }
  CloseWindow();
  adapters.Clear();
}

TEST_F(TfmGraphTest, SpeedBarsStandAtTheRightEdgeWhileTheSettingIsOnAndFollowTheNewestSample) {
  Settings().DisplayAnibars = true;
  Settings().RecvColor = RGB(0, 200, 0);
  Settings().Hidden.MeanSamples = 3;
  TfmGraph& window = Open();
  // Samples are pushed oldest first, so 300 is the newest. The peak is 900 and the mean about 533,
  // so the checks can tell which value is used.
  window.OnGetData = [](TSpeedHistory& in, TSpeedHistory& out) {
    for (const uint64_t sample : {400u, 900u, 300u}) in.Push(sample);
    out.Push(50);
  };
  TBarPanel* panel = window.BarPanel();
  ASSERT_NE(panel, nullptr);
  Settle();
  EXPECT_EQ(panel->width(), 30);
  EXPECT_EQ(panel->geometry().right(), window.width() - 1);
  EXPECT_EQ(panel->RecvBar()->BarColor(), RGB(0, 200, 0));

  window.UpdateData();
  EXPECT_EQ(panel->RecvBar()->Max(), 900u) << "the peak of the received history";
  EXPECT_EQ(panel->RecvMover().Target(), 300);
  EXPECT_EQ(panel->SendMover().Target(), 50);
  // A fixed scale replaces the peaks, so both bars get the same maximum although the histories
  // peak at 900 and 50.
  Settings().FixedScale = true;
  Settings().FixedScaleUnit = 0;
  Settings().FixedScaleValue = 2;
  window.UpdateData();
  EXPECT_EQ(panel->RecvBar()->Max(), Settings().GetFixedScaleBytes());
  EXPECT_EQ(panel->SendBar()->Max(), Settings().GetFixedScaleBytes());

  Settings().DisplayAnibars = false;
  window.ApplySettings();
  EXPECT_EQ(window.BarPanel(), nullptr);
  window.UpdateData();  // without bars
}

}  // namespace
