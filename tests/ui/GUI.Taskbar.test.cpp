/*
 * Checks the taskbar widget from plain geometry up to a live element. The functions that turn
 * screens, bands, pixels and hover steps into results are tested with tables of values and need no
 * window. The form tests render a TfmTaskbar from two filled speed histories and count pixels in
 * the areas its layout reports. The element tests drive a TTaskbarElement through a fake shell
 * whose screen list and change callback live in the fixture: a test edits the list, fires the
 * callback and lets Settle run the queued work before it looks. The form fixture puts known values
 * in the global Settings() and restores the old ones afterwards.
 */
#include "GUI.Taskbar.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "Core.DB.h"
#include "Core.Settings.h"
#include "GUI.Histogram.h"
#include "GUI.Taskbar.Form.h"
#include "GUI.Taskbar.Locator.h"
#include "GUI.TimedMessage.h"
#include "TestSupport.h"

namespace {

// Gives queued events and short timers time to run. It waits for a fixed number of rounds and not
// for a condition, so the default takes at least 50 ms, and a test that needs several timer ticks
// must ask for more rounds or call it in a loop.
void Settle(int rounds = 10) {
  for (int i = 0; i < rounds; ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// PanelBand compares the strips that the available area leaves free along the screen's edges and
// returns the largest. In the row with two panels the top strip is 24 high and the bottom one 800
// - 24 - 746 = 30, so the bottom one wins. The third argument is used as the height only when no
// strip is left: 800 - 60 puts that band at y 740.
TEST(TPanelBandTest, BandIsTheScreenLessItsAvailableArea) {
  const QRect screen(0, 0, 1280, 800);
  struct TRow {
    QRect Available, Band;
  };
  const TRow rows[] = {
      {QRect(0, 0, 1280, 770), QRect(0, 770, 1280, 30)},    // bottom panel
      {QRect(0, 28, 1280, 772), QRect(0, 0, 1280, 28)},     // top panel
      {QRect(48, 0, 1232, 800), QRect(0, 0, 48, 800)},      // left panel
      {QRect(0, 0, 1220, 800), QRect(1220, 0, 60, 800)},    // right panel
      {QRect(0, 24, 1280, 746), QRect(0, 770, 1280, 30)},   // top bar and bottom panel: the larger
      {screen, QRect(0, 740, 1280, 60)},                    // no panel: TaskHeight at the bottom
      {QRect(0, 30, 1280, 770), QRect(0, 0, 1280, 30)},
  };
  for (const auto& row : rows) EXPECT_EQ(PanelBand(screen, row.Available, 60), row.Band) << row.Available.y();
  // A work area that spans more than this screen counts only where it covers it.
  EXPECT_EQ(PanelBand(QRect(1280, 0, 1024, 768), QRect(0, 0, 2304, 738), 60), QRect(1280, 738, 1024, 30));
}

// The list order comes from the names and not from the order the screens are given in, so the
// input here is deliberately unsorted. A lookup tries the exact name first, then the primary
// screen, and gives nullptr when neither exists.
TEST(TPanelBandTest, OneItemPerScreenSortedByNameAndTheChosenOneFallsBackToThePrimary) {
  const std::vector<TScreenInfo> screens = {
      {"HDMI-1", QRect(1280, 0, 1024, 768), QRect(1280, 0, 1024, 768), false},
      {"DP-1", QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 770), true},
      {"DP", QRect(2304, 0, 800, 600), QRect(2304, 20, 800, 580), false},
  };
  // The 40 matters only for HDMI-1, whose available area equals its screen: its band starts at 768
  // - 40 = 728. The other two keep the size of their real panels, 20 and 30.
  const auto items = BuildTaskbarList(screens, 40);
  // The checks below index the list directly, so a wrong size has to stop the test here.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Name, "DP");  // a prefix sorts first
  EXPECT_EQ(items[1].Name, "DP-1");
  EXPECT_EQ(items[2].Name, "HDMI-1");
  EXPECT_EQ(items[0].Rect, QRect(2304, 0, 800, 20));
  EXPECT_EQ(items[1].Rect, QRect(0, 770, 1280, 30));
  EXPECT_EQ(items[2].Rect, QRect(1280, 728, 1024, 40));
  EXPECT_TRUE(items[1].IsPrimary);

  // The result points into the list passed in, so it stays valid only as long as that list does.
  // Comparing addresses proves which item was found, not just that an equal one was.
  EXPECT_EQ(FindTaskbarByName(items, "HDMI-1"), &items[2]);
  EXPECT_EQ(FindTaskbarByName(items, "DP"), &items[0]);
  EXPECT_EQ(FindTaskbarByName(items, "VGA-7"), &items[1]);  // unplugged since
  EXPECT_EQ(FindTaskbarByName(items, ""), &items[1]);
  EXPECT_EQ(FindTaskbarByName(items, "hdmi-1"), &items[1]);  // names match exactly
  // With the primary flag cleared there is nothing left to fall back on, so callers must be ready
  // for nullptr even when the list has items.
  auto noPrimary = items;
  for (auto& item : noPrimary) item.IsPrimary = false;
  EXPECT_EQ(FindTaskbarByName(noPrimary, "VGA-7"), nullptr);
  EXPECT_EQ(FindTaskbarByName({}, ""), nullptr);
}

TEST(TElementRectTest, WidgetSitsAtTheAnchoredEndOfTheBand) {
  // Anchor 1, the left or top end, is honoured only when the second argument is true. The other
  // inputs here, including the out-of-range values 0 and 7, give 2, the right or bottom end.
  EXPECT_EQ(ResolveAnchor(1, true), 1);
  EXPECT_EQ(ResolveAnchor(1, false), 2);
  EXPECT_EQ(ResolveAnchor(2, true), 2);
  EXPECT_EQ(ResolveAnchor(0, true), 2);
  EXPECT_EQ(ResolveAnchor(7, true), 2);

  struct TRow {
    QRect Band;
    uint8_t Anchor;
    QRect Expected;
  };
  // Both lengths, 120 and 60, are passed for each row, and the band's orientation picks one: the
  // width on a horizontal band, the height on an upright one. The other dimension follows the band
  // less a margin of 2 on both sides. The left panel shows it: width 48 - 4 = 44, height 60, and y
  // = 800 - 2 - 60 = 738. A band 20 thick gives up the margins across it but keeps the one at its
  // end.
  const TRow rows[] = {
      {QRect(0, 770, 1280, 30), 2, QRect(1278 - 120, 772, 120, 26)},  // bottom panel, right end
      {QRect(0, 770, 1280, 30), 1, QRect(2, 772, 120, 26)},
      {QRect(0, 0, 1280, 30), 2, QRect(1158, 2, 120, 26)},              // top panel
      {QRect(0, 0, 48, 800), 2, QRect(2, 798 - 60, 44, 60)},            // left panel: bottom end
      {QRect(1220, 0, 60, 800), 1, QRect(1222, 2, 56, 60)},             // right panel: top end
      {QRect(0, 780, 1280, 20), 2, QRect(1158, 780, 120, 20)},          // too thin for margins
      {QRect(0, 770, 100, 30), 2, QRect(2, 772, 96, 26)},               // shorter than the widget
      {QRect(1280, 770, 1024, 30), 2, QRect(2302 - 120, 772, 120, 26)}, // second screen
  };
  for (const auto& row : rows)
    EXPECT_EQ(ElementRect(row.Band, row.Anchor, 120, 60), row.Expected) << row.Band.x() << "," << row.Band.y();
}

// Request answers whether the caller may rebuild now. While locked it refuses but remembers that
// it was asked, and Unlock then returns true once, however many requests were refused. The caller
// has to act on that result, or the postponed rebuild is lost.
TEST(TRebuildGateTest, RebuildsAskedForWhileLockedCollapseIntoOne) {
  TRebuildGate gate;
  EXPECT_TRUE(gate.Request());
  gate.Lock();
  EXPECT_FALSE(gate.Request());
  EXPECT_FALSE(gate.Request());
  EXPECT_FALSE(gate.Request());
  EXPECT_TRUE(gate.Unlock());
  EXPECT_TRUE(gate.Request());
  gate.Lock();
  EXPECT_FALSE(gate.Unlock());  // none asked for
  gate.Lock();
  EXPECT_FALSE(gate.Request());
  // The request refused just above is dropped by this Lock, so the Unlock that follows reports
  // nothing to do.
  gate.Lock();  // a second lock starts counting again
  EXPECT_FALSE(gate.Unlock());
}

// A colour channel becomes channel * (alpha + 1) / 256, rounded down. For 0x80FFFFFF that is 255 *
// 129 / 256 = 128, or 0x80; for alpha 0xFF the factor is 256 / 256, so opaque pixels come through
// unchanged. An alpha of 0 is the special case: the pixel becomes 0x01000000 whatever its colour
// was.
TEST(TPremultiplyTest, ClearPixelsKeepAlphaOneAndColoursScaleByAlphaPlusOne) {
  struct TRow {
    uint32_t In, Out;
  };
  const TRow rows[] = {
      {0x00000000, 0x01000000}, {0x00FFFFFF, 0x01000000}, {0xFFFFFFFF, 0xFFFFFFFF}, {0xFF102030, 0xFF102030},
      {0x80FFFFFF, 0x80808080}, {0x01FFFFFF, 0x01010101}, {0x7F804020, 0x7F402010}, {0x01000000, 0x01000000},
  };
  for (const auto& row : rows) EXPECT_EQ(PremultiplyPixel(row.In), row.Out) << std::hex << row.In;
  // A QImage created from a size alone has undefined contents, so both pixels are set before the
  // conversion.
  QImage image(2, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, 0x00123456);
  image.setPixel(1, 0, 0x80FFFFFF);
  PremultiplyForOutput(image);
  // PremultiplyForOutput works in place and also changes the format tag, because Qt would
  // otherwise treat the scaled values as plain ARGB and scale them again when drawing.
  EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(image.constScanLine(0))[0], 0x01000000u);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(image.constScanLine(0))[1], 0x80808080u);
}

// The steps form one sequence over a single state, so a row's expected action depends on the rows
// before it. Inserting or reordering rows changes what the later ones mean.
TEST(THoverTest, RestingOpensOnceLeavingClosesAndAClickKeepsItAwayUntilThePointerLeaves) {
  using A = THoverAction;
  struct TStep {
    uint8_t TrayHover;
    bool Inside;
    QPoint Pos;
    // Stands for the pointer being on the resize edge, where resting must not open the popup: two
    // ticks at the same spot there still give None.
    bool OnEdge;
    bool Click;  // before the tick
    A Expected;
  };
  const QPoint p(30, 10), q(31, 10), out(-5, 10);
  const TStep steps[] = {
      {1, true, p, false, false, A::None},    // arrived
      {1, true, p, false, false, A::Open},    // rested one interval
      {1, true, p, false, false, A::None},    // already open
      {1, false, out, false, false, A::Close},
      {1, false, out, false, false, A::None},
      {1, true, q, false, false, A::None},
      {1, true, q, false, true, A::None},     // clicked: no popup while inside
      {1, true, q, false, false, A::None},
      {1, false, out, false, false, A::None}, // left: the click is forgotten
      {1, true, p, false, false, A::None},
      {1, true, p, false, false, A::Open},
      {1, false, out, false, false, A::Close},
      {1, true, QPoint(3, 10), true, false, A::None},  // on the resize edge
      {1, true, QPoint(3, 10), true, false, A::None},
      {0, true, p, false, false, A::None},    // TrayHover 0 opens nothing
      {0, true, p, false, false, A::None},
  };
  THoverState state;
  int index = 0;
  for (const auto& step : steps) {
    // The click is set from outside, as an event would do between two ticks. It lands on the
    // second tick at q, the very one that would have given Open, and it keeps working on the next
    // tick as well.
    if (step.Click) state.Clicked = true;
    EXPECT_EQ(StepHover(state, step.TrayHover, step.Inside, step.Pos, step.OnEdge), step.Expected) << "step " << index;
    ++index;
  }
}

// The name checks differ in strictness: the start button matches in either case, the widgets
// button only as written, and an application needs the colon after its prefix, so "Appid" alone is
// Other.
TEST(TLocatorTest, ButtonKindsAndFreeRanges) {
  EXPECT_EQ(ClassifyElement("StartButton"), TSlotKind::Start);
  EXPECT_EQ(ClassifyElement("startbutton"), TSlotKind::Start);
  EXPECT_EQ(ClassifyElement("WidgetsButton"), TSlotKind::Widgets);
  EXPECT_EQ(ClassifyElement("widgetsbutton"), TSlotKind::Other);
  EXPECT_EQ(ClassifyElement("Appid:editor"), TSlotKind::Application);
  EXPECT_EQ(ClassifyElement("window:42"), TSlotKind::Application);
  EXPECT_EQ(ClassifyElement("Appid"), TSlotKind::Other);
  EXPECT_EQ(ClassifyElement(""), TSlotKind::Other);

  // A range needs a start above 0 and an end beyond its start. The empty range that stands for no
  // room therefore counts as invalid too.
  EXPECT_FALSE(IsRangeValid({0, 10}));
  EXPECT_FALSE(IsRangeValid({10, 0}));
  EXPECT_FALSE(IsRangeValid({10, 10}));
  EXPECT_TRUE(IsRangeValid({10, 11}));

  // The left room runs from the end of the widgets button, 0 + 160, to the start button at 500.
  // The right room runs from the end of the last application, 740 + 40 = 780, to the notification
  // area at 1100.
  TTaskbarSlots centred;
  centred.Taskbar = QRect(0, 760, 1280, 40);
  centred.NotifyArea = QRect(1100, 760, 180, 40);
  centred.First = {TSlotKind::Widgets, QRect(0, 760, 160, 40)};
  centred.Second = {TSlotKind::Start, QRect(500, 760, 40, 40)};
  centred.BeforeLast = {TSlotKind::Application, QRect(700, 760, 40, 40)};
  centred.Last = {TSlotKind::Application, QRect(740, 760, 40, 40)};
  EXPECT_EQ(LeftRange(centred), (TTaskbarRange{160, 500}));
  EXPECT_EQ(RightRange(centred), (TTaskbarRange{780, 1100}));

  // With the start button first, the left room begins 10 pixels inside the taskbar, at 100 + 10,
  // and ends at that button. With the widgets button last, the right room lies between the end of
  // BeforeLast, 700 + 40, and the widgets button at 900, so the notification area plays no part.
  TTaskbarSlots leftButtons = centred;  // buttons on the left, the widgets button last
  leftButtons.Taskbar = QRect(100, 760, 1280, 40);
  leftButtons.First = {TSlotKind::Start, QRect(140, 760, 40, 40)};
  leftButtons.Last = {TSlotKind::Widgets, QRect(900, 760, 160, 40)};
  EXPECT_EQ(LeftRange(leftButtons), (TTaskbarRange{110, 140}));
  EXPECT_EQ(RightRange(leftButtons), (TTaskbarRange{740, 900}));
  // A last element of unknown kind gives no right range at all, rather than one that might cover
  // it.
  leftButtons.Last.Kind = TSlotKind::Other;
  EXPECT_EQ(RightRange(leftButtons), TTaskbarRange{});

  EXPECT_FALSE(SlotsDiffer(centred, centred));
  TTaskbarSlots moved = centred;
  // One pixel is enough to count as a change; there is no tolerance.
  moved.Last.Rect.translate(1, 0);
  EXPECT_TRUE(SlotsDiffer(centred, moved));
}

TEST(TLocatorTest, ReadyAtOnceOnTheMainThreadWithoutResults) {
  int ready = 0;
  // The callback holds a reference to ready, which must therefore outlive both locators.
  TAutomation locator([&ready] { ++ready; });
  EXPECT_EQ(ready, 0);  // queued, not called from the constructor
  Settle();
  EXPECT_EQ(ready, 1);
  EXPECT_FALSE(locator.Ready());
  EXPECT_EQ(locator.GetLeftRange(), TTaskbarRange{});
  EXPECT_FALSE(locator.HasRightRoom());
  {
    // The locator dies before the event loop runs, so its queued notification has to be cancelled
    // by the destructor. Otherwise it would call into a freed object during the Settle below.
    TAutomation gone([&ready] { ++ready; });
  }
  Settle();
  EXPECT_EQ(ready, 1);  // a locator freed before it was ready calls nothing
}

// Gives the form tests known settings and an hour's worth of samples at one per second. FSaved is
// filled before the constructor body overwrites the global settings. The forms keep pointers to
// FIn and FOut, so a form must not outlive the fixture; here they are locals of the test body.
class TTaskbarFormTest : public TBrimletTest {
protected:
  TTaskbarFormTest() : FSaved(Settings()) {
    TSettings& settings = Settings();
    settings = TSettings();  // not what an earlier test loaded
    settings.LineType = 0;
    settings.DisplayOrder = 0;
    settings.TaskAnchor = 2;
    settings.TrayHover = 0;
    // Plain black without gradient or transparency is what lets Drawn treat a non-zero colour as
    // something drawn.
    settings.BackColor = 0x000000;
    settings.EnableGradient = false;
    settings.Transparent = false;
    // Colours are stored with red in the lowest byte, the reverse of QRgb, which is why 0x0000FF
    // is compared with qRgb(255, 0, 0) further down.
    settings.RecvColor = 0x0000FF;  // red
    settings.SendColor = 0x00FF00;  // green
    settings.FontSize = 9;
    for (uint64_t i = 0; i < 3600; ++i) {
      // The values run from 1000 to 1499 in and from 400 to 699 out. They never reach 0, so there
      // is something to plot throughout the history.
      FIn.Push(1000 + i % 500);
      FOut.Push(400 + i % 300);
    }
  }
  ~TTaskbarFormTest() override {
    Settings() = FSaved;
    FreeDB();
  }

  // Returns a form whose frame was rendered once before UpdateData and once after it. The first
  // render brings the layout up to date for the new size, which decides whether the graph gets
  // data; the second draws that data.
  std::unique_ptr<TfmTaskbar> Make(bool vertical, const QSize& size) {
    auto form = std::make_unique<TfmTaskbar>(vertical);
    form->SetSource(&FIn, &FOut);
    form->resize(size);
    form->ApplySettings();
    form->RenderFrame();
    form->UpdateData();
    form->RenderFrame();
    return form;
  }
  // Pixels of the frame inside `area` that are not the background.
  static int Drawn(const QImage& frame, const QRect& area) {
    // The mask drops the alpha byte, so only colour counts. The area must lie inside the frame.
    // QRect::bottom() and right() name the last row and column inside it, hence the <= in the
    // loops.
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        if ((frame.pixel(x, y) & 0xFFFFFF) != 0) ++count;
    return count;
  }
  // Counts exact matches only, so blended pixels at the edges of smoothed text are left out.
  static int Coloured(const QImage& frame, const QRect& area, QRgb rgb) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        if ((frame.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF)) ++count;
    return count;
  }

  TSettings FSaved;
  TSpeedHistory FIn, FOut;
};

TEST_F(TTaskbarFormTest, GraphShowsBesideOrBelowTheTextsAndLineType2DrawsOnlyTexts) {
  for (const bool vertical : {false, true}) {
    const auto form = Make(vertical, vertical ? QSize(60, 120) : QSize(160, 40));
    const TTaskbarFormLayout& layout = form->Layout();
    ASSERT_TRUE(form->HasGraphRoom()) << vertical;
    EXPECT_GT(Drawn(form->Frame(), layout.Graph), 20) << vertical;
    EXPECT_GT(form->Histogram().Data().In().Count, 0) << vertical;
    EXPECT_GT(Drawn(form->Frame(), layout.UpperText), 0);
    EXPECT_GT(Drawn(form->Frame(), layout.LowerText), 0);
    if (vertical)
      EXPECT_GE(layout.Graph.top(), layout.LowerText.top());
    else
      EXPECT_GT(layout.Graph.left(), layout.UpperText.left());
  }
  // The layout still reserves a graph area with LineType 2, so the test can check that this area
  // stays black while the texts are drawn.
  Settings().LineType = 2;
  const auto numeric = Make(false, QSize(160, 40));
  EXPECT_EQ(Drawn(numeric->Frame(), numeric->Layout().Graph), 0);
  EXPECT_GT(Drawn(numeric->Frame(), numeric->Layout().UpperText), 0);
}

TEST_F(TTaskbarFormTest, AGraphAreaOfTwentyPixelsOrLessShowsNoGraphAndGetsNoData) {
  // The text area of a horizontal widget is at least 30 pixels wide, so 50 leaves exactly 20.
  auto form = std::make_unique<TfmTaskbar>(false);
  form->SetSource(&FIn, &FOut);
  form->resize(400, 40);
  form->RenderFrame();
  // With anchor 2 the graph reaches the right end of the form, so its left edge is the width taken
  // by everything else. Adding 20 or 21 to it hits both sides of the limit whatever the font
  // measures.
  const int textWidth = form->Layout().Graph.left();
  form->resize(textWidth + 20, 40);
  form->RenderFrame();
  EXPECT_EQ(form->Layout().Graph.width(), 20);
  EXPECT_FALSE(form->HasGraphRoom());
  form->UpdateData();
  form->RenderFrame();
  EXPECT_EQ(form->Histogram().Data().In().Count, 0);
  EXPECT_EQ(Drawn(form->Frame(), form->Layout().Graph), 0);
  form->resize(textWidth + 21, 40);
  form->RenderFrame();
  EXPECT_TRUE(form->HasGraphRoom());
}

TEST_F(TTaskbarFormTest, DisplayOrderAndTheResizeEdgeFollowTheSettings) {
  // DisplayOrder 0: received (red) on top; 1: sent (green) on top.
  for (const uint8_t order : {0, 1}) {
    Settings().DisplayOrder = order;
    const auto form = Make(false, QSize(160, 40));
    const QRgb top = order == 0 ? qRgb(255, 0, 0) : qRgb(0, 255, 0);
    const QRgb bottom = order == 0 ? qRgb(0, 255, 0) : qRgb(255, 0, 0);
    EXPECT_GT(Coloured(form->Frame(), form->Layout().UpperText, top), 0) << int(order);
    EXPECT_EQ(Coloured(form->Frame(), form->Layout().UpperText, bottom), 0) << int(order);
    EXPECT_GT(Coloured(form->Frame(), form->Layout().LowerText, bottom), 0) << int(order);
  }
  const QSize size(160, 40);
  // The resize edge is at the end away from the anchor, since the anchored end stays put. With
  // anchor 2 it covers the first 10 pixels, with anchor 1 the last 10, so x = 155 of 160 hits it
  // only with anchor 1. A point outside the form hits nothing.
  EXPECT_EQ(TaskbarEdgeAt(QPoint(3, 20), size, false, 2), Qt::LeftEdge);
  EXPECT_EQ(TaskbarEdgeAt(QPoint(155, 20), size, false, 2), Qt::Edges());
  EXPECT_EQ(TaskbarEdgeAt(QPoint(155, 20), size, false, 1), Qt::RightEdge);
  EXPECT_EQ(TaskbarEdgeAt(QPoint(3, 20), size, false, 1), Qt::Edges());
  EXPECT_EQ(TaskbarEdgeAt(QPoint(30, 4), QSize(60, 120), true, 2), Qt::TopEdge);
  EXPECT_EQ(TaskbarEdgeAt(QPoint(-1, 4), size, false, 2), Qt::Edges());
  // Fixed text sizes replace font metrics here, so the numbers hold on any machine. The graph
  // starts at x 70 with both anchors, but with anchor 1 it must stop before the edge strip: 160 -
  // 10 - 70 = 80 instead of 90.
  const TTaskbarFormLayout right = LayoutTaskbarForm(size, false, 2, QSize(50, 12), QSize(40, 12));
  EXPECT_EQ(right.Edge, QRect(0, 0, 10, 40));
  EXPECT_EQ(right.UpperText.left(), 10);
  EXPECT_EQ(right.Graph, QRect(70, 0, 90, 40));
  const TTaskbarFormLayout left = LayoutTaskbarForm(size, false, 1, QSize(50, 12), QSize(40, 12));
  EXPECT_EQ(left.Edge, QRect(150, 0, 10, 40));
  EXPECT_EQ(left.Graph, QRect(70, 0, 80, 40));
  const TTaskbarFormLayout vertical = LayoutTaskbarForm(QSize(60, 120), true, 2, QSize(50, 12), QSize(40, 12));
  EXPECT_EQ(vertical.Edge, QRect(0, 0, 60, 10));
  EXPECT_EQ(vertical.UpperText.top(), 10);
  EXPECT_EQ(vertical.Graph, QRect(0, 50, 60, 70));
}

// A desktop with the screens a test gives, and a count of what the element asked of it.
class TFakeShell final : public ITaskbarShell {
public:
  std::vector<TScreenInfo>* ScreensNow = nullptr;
  std::function<void()>* Changed = nullptr;
  std::vector<TScreenInfo> Screens() override { return *ScreensNow; }
  bool IsCompositing() override { return false; }
  void PrepareForm(QWidget&, const TTaskbarLayoutItem&) override {}
  void Raise(QWidget&) override {}
  void Watch(QObject&, std::function<void()> changed) override { *Changed = std::move(changed); }
};

class TTaskbarElementTest : public TTaskbarFormTest {
protected:
  // The counter is incremented through the pointer, so the tests declare it before the element,
  // which is then destroyed first.
  std::unique_ptr<TTaskbarElement> Make(int* displaysChanged) {
    auto shell = std::make_unique<TFakeShell>();
    shell->ScreensNow = &FScreens;
    shell->Changed = &FChanged;
    auto element = std::make_unique<TTaskbarElement>([displaysChanged] { ++*displaysChanged; }, std::move(shell));
    element->SetRetryInterval(10);
    return element;
  }
  static void CloseNotices() {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (qobject_cast<TfmTimedMessage*>(widget)) widget->close();
    Settle();
  }

  std::vector<TScreenInfo> FScreens;
  std::function<void()> FChanged;
};

// Follows one element through a changed anchor, a moved panel and an unplugged screen. Form() is
// fetched again after each change and checked for null, since a rebuild may replace the form.
TEST_F(TTaskbarElementTest, PlacesTheWidgetOnTheChosenScreenAndFollowsChanges) {
  Settings().TaskWidth = 120;
  Settings().TaskHeight = 60;
  Settings().TaskMonitor = "B";
  FScreens = {{"A", QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 770), true},
              {"B", QRect(1280, 0, 1024, 768), QRect(1280, 30, 1024, 738), false}};
  int changed = 0;
  auto element = Make(&changed);
  // Creation is finished by queued work, so nothing is ready until the event loop has run.
  EXPECT_FALSE(element->IsLocatorReady());
  Settle();
  ASSERT_EQ(changed, 1);
  ASSERT_NE(element->Form(), nullptr);
  EXPECT_TRUE(element->IsLocatorReady());
  // B's panel is the 30 rows at its top, so the widget ends 2 pixels before x 2304 and is 30 - 4 =
  // 26 high.
  EXPECT_EQ(element->Form()->geometry(), QRect(2302 - 120, 2, 120, 26));
  Settings().TaskAnchor = 1;
  element->UpdatePosition();
  EXPECT_EQ(element->Form()->geometry(), QRect(1282, 2, 120, 26));

  // The panel of B moves to the left edge: the widget turns upright.
  FScreens[1].Available = QRect(1330, 0, 974, 768);
  FChanged();
  Settle(20);
  ASSERT_NE(element->Form(), nullptr);
  EXPECT_TRUE(element->Form()->IsVertical());
  EXPECT_EQ(element->Form()->geometry(), QRect(1282, 2, 46, 60));

  // B is unplugged: the primary screen's panel takes the widget.
  FScreens.pop_back();
  FChanged();
  Settle(20);
  ASSERT_NE(element->Form(), nullptr);
  EXPECT_EQ(element->Form()->geometry(), QRect(2, 772, 120, 26));
}

TEST_F(TTaskbarElementTest, AWidgetThatCannotBePlacedIsRetriedByATimerThenReportedOnceAndLaterChangesStillCount) {
  // A notice left open by an earlier test would swallow the one counted below.
  CloseNotices();
  FScreens = {};  // no screen carries a panel yet
  int changed = 0;
  auto element = Make(&changed);
  // Polls until the attempts are used up, with a limit of 100 turns so that a broken retry fails
  // the test instead of hanging it. The longer Settle after it gives a surplus attempt time to
  // show up in the count.
  for (int i = 0; i < 100 && element->Rebuilds() < TTaskbarElement::kMaxCreateAttempts; ++i) Settle(2);
  Settle(20);
  EXPECT_EQ(element->Rebuilds(), TTaskbarElement::kMaxCreateAttempts);  // bounded
  EXPECT_EQ(element->Form(), nullptr);
  int notices = 0;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (qobject_cast<TfmTimedMessage*>(widget) && widget->isVisible()) ++notices;
  EXPECT_EQ(notices, 1);
  CloseNotices();

  // A later change places it.
  FScreens = {{"A", QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 770), true}};
  // Calling an empty std::function throws, so this checks first that the element did register with
  // Watch.
  ASSERT_TRUE(FChanged);
  FChanged();
  Settle(20);
  EXPECT_NE(element->Form(), nullptr);
  EXPECT_TRUE(element->IsLocatorReady());
}

// While dragging, OnResize moves the form but leaves the settings alone; the final call stores the
// result. Only the length along the panel is kept: the 26 across it comes from the band, so
// TaskHeight stays 60.
TEST_F(TTaskbarElementTest, EndingAResizeStoresTheLengthAlongThePanel) {
  Settings().TaskWidth = 120;
  Settings().TaskHeight = 60;
  Settings().TaskMonitor.clear();
  FScreens = {{"A", QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 770), true}};
  int changed = 0;
  auto element = Make(&changed);
  Settle();
  ASSERT_NE(element->Form(), nullptr);
  element->Form()->OnResize(QSize(150, 26), false);
  EXPECT_EQ(element->Form()->geometry(), QRect(1278 - 150, 772, 150, 26));  // still at the right end
  EXPECT_EQ(Settings().TaskWidth, 120);
  element->Form()->OnResize(QSize(150, 26), true);
  EXPECT_EQ(Settings().TaskWidth, 150);
  EXPECT_EQ(Settings().TaskHeight, 60);
}

// Leaves one picture per orientation in the artefacts folder for a person to look at; the checks
// only prove that the form could be grabbed and saved. The names are fixed, so a new run replaces
// the old pictures.
TEST_F(TTaskbarFormTest, ScreenshotsOfBothOrientations) {
  Settings().BackColor = 0x402020;
  Settings().EnableGradient = true;
  Settings().GradientColor = 0x806060;
  const std::filesystem::path folder = BRIMLET_ARTEFACTS_DIR;
  std::filesystem::create_directories(folder);
  for (const bool vertical : {false, true}) {
    const auto form = Make(vertical, vertical ? QSize(64, 140) : QSize(180, 40));
    form->show();
    Settle();
    const QImage shot = form->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    const auto file = folder / (vertical ? "taskbar-vertical.png" : "taskbar-horizontal.png");
    EXPECT_TRUE(shot.save(QString::fromStdString(file.string())));
    form->close();
  }
}

}  // namespace
