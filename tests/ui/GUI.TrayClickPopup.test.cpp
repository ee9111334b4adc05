/*
 * Checks where the tray popup goes and how long it lives. The placement tests are plain geometry:
 * PanelBand finds the strip a panel takes from a screen, PanelEdge names its side, ChosenPanelBand
 * picks the band of a named screen, and PlaceTrayPopup turns band, size and pointer into the
 * popup's top left corner. The popup tests fill the callbacks of Info(), call FormShow for the
 * first refresh and then call Tick by hand, so no test waits for real time to pass.
 */
#include "GUI.TrayClickPopup.h"

#include <stdexcept>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>

#include <gtest/gtest.h>

#include "Core.Settings.h"
#include "GUI.Taskbar.Multimon.h"
#include "TestSupport.h"

namespace {

TEST(TrayPopupPlacementTest, StandsAgainstTheBandCentredOnThePointerButNotPastItsEnds) {
  struct TRow {
    const char* Name;
    TPanelBand Band;
    QPoint Pointer;
    QPoint Expected;
  };
  const QSize size(200, 100);
  const TPanelBand bottom{QRect(0, 760, 1280, 40), TPanelEdge::Bottom};
  const TPanelBand top{QRect(0, 0, 1280, 30), TPanelEdge::Top};
  const TPanelBand left{QRect(0, 0, 50, 800), TPanelEdge::Left};
  const TPanelBand right{QRect(1230, 0, 50, 800), TPanelEdge::Right};
  // For the bottom band x = 640 - 200 / 2 = 540 and y = 760 - 100 = 660. At the right end 1270 -
  // 100 = 1170 would run past the band, so x stops at 1280 - 200 = 1080. Side bands centre
  // vertically instead: 400 - 100 / 2 = 350.
  const TRow rows[] = {
      {"bottom, centred", bottom, {640, 780}, {540, 660}},
      {"bottom, at the left end", bottom, {20, 780}, {0, 660}},
      {"bottom, at the right end", bottom, {1270, 780}, {1080, 660}},
      {"top", top, {640, 10}, {540, 30}},
      {"left", left, {20, 400}, {50, 350}},
      {"left, at the top end", left, {20, 5}, {50, 0}},
      {"right, at the bottom end", right, {1250, 799}, {1030, 700}},
      // The pointer on another screen still centres along the band, clamped to its ends.
      {"bottom of a second screen", {QRect(1280, 1040, 1920, 40), TPanelEdge::Bottom}, {100, 100}, {1280, 940}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(PlaceTrayPopup(row.Band, size, row.Pointer), row.Expected);
  }
  // Without a band the popup's top left corner is the pointer itself.
  EXPECT_EQ(PlaceTrayPopup(std::nullopt, size, {321, 123}), QPoint(321, 123));
}

TEST(TrayPopupPlacementTest, TheEdgeIsTheSideOfTheScreenThePanelsBandStandsOn) {
  struct TRow {
    const char* Name;
    QRect Available;
    TPanelEdge Edge;
  };
  const QRect screen(1280, 0, 1920, 1080);  // a second screen, right of the first
  const TRow rows[] = {
      {"bottom panel", QRect(1280, 0, 1920, 1040), TPanelEdge::Bottom},
      {"top panel", QRect(1280, 30, 1920, 1050), TPanelEdge::Top},
      {"left panel", QRect(1328, 0, 1872, 1080), TPanelEdge::Left},
      {"right panel", QRect(1280, 0, 1870, 1080), TPanelEdge::Right},
      {"no panel: the band of TaskHeight", screen, TPanelEdge::Bottom},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // The band is the strip the available area leaves out, such as x 1280 to 1328 for the left
    // panel. When nothing is left out, the height of 60 makes a band at the bottom.
    EXPECT_EQ(PanelEdge(PanelBand(screen, row.Available, 60), screen), row.Edge);
  }
}

TEST(TrayPopupPlacementTest, TheChosenScreensBandCountsNotThePointers) {
  const std::vector<TScreenInfo> screens = {
      {"eDP-1", QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 770), true},
      {"HDMI-1", QRect(1280, 0, 1920, 1080), QRect(1280, 40, 1920, 1040), false},
  };
  const auto screenOf = [&](const std::string& name) {
    for (const TScreenInfo& screen : screens)
      if (screen.Name == name) return screen.Geometry;
    return QRect();
  };
  TMultimonTray list;
  EXPECT_FALSE(ChosenPanelBand(list, "eDP-1", screenOf));
  list.Assign(screens, 60);
  // HDMI-1's available area starts at y 40, so its band is the 40 rows above. A name that is not
  // in the list falls back to the primary screen, where 800 - 770 leaves 30 rows.
  const std::optional<TPanelBand> chosen = ChosenPanelBand(list, "HDMI-1", screenOf);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->Rect, QRect(1280, 0, 1920, 40));
  EXPECT_EQ(chosen->Edge, TPanelEdge::Top);
  EXPECT_EQ(ChosenPanelBand(list, "gone", screenOf)->Rect, QRect(0, 770, 1280, 30));  // the primary
  // A popup clicked open on the first screen goes to the chosen one's panel.
  EXPECT_EQ(PlaceTrayPopup(chosen, QSize(200, 100), {600, 790}), QPoint(1280, 40));
  list.Assign({{"eDP-1", QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800), true}}, 0);
  EXPECT_FALSE(ChosenPanelBand(list, "", screenOf));  // no panel, no height: at the pointer
}

class TTrayClickPopupTest : public TBrimletTest {
protected:
  // Settings() is shared by the whole process, so each test starts from the defaults.
  TTrayClickPopupTest() { Settings() = TSettings(); }
  // A test that stops early can leave its popup open. Closing leads to a deferred deletion, which
  // is sent by hand here because no event loop is running to deliver it.
  ~TTrayClickPopupTest() override {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (qobject_cast<TfmTrayClickPopup*>(widget)) widget->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

TEST_F(TTrayClickPopupTest, ShowsTenRefreshesAndClosesOnTheEleventhTick) {
  QPointer<TfmTrayClickPopup> popup = new TfmTrayClickPopup();
  int refreshes = 0;
  popup->Info().Title = "Title";
  // OnPrepare runs once per refresh and its result is handed to OnGetLine for each line, so the
  // counter counts refreshes, not lines.
  popup->Info().OnPrepare = [&] { return std::any(++refreshes); };
  popup->Info().OnGetLine = [](const std::any& context, TLineInfo& line, int index) {
    if (index == 0) line.Text = std::to_string(std::any_cast<int>(context));
    if (index == 1) line.Separator = true;
  };
  popup->Info().SetLineCount(3);
  popup->FormShow();
  EXPECT_TRUE(popup->isVisible());
  EXPECT_TRUE(popup->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(popup->windowFlags() & Qt::WindowStaysOnTopHint);
  // FormShow made the first refresh, so nine ticks bring the count to ten.
  for (int tick = 1; tick <= 9; ++tick) popup->Tick();
  EXPECT_EQ(refreshes, 10);
  EXPECT_EQ(popup->Info().Lines[0].Text, "10");
  EXPECT_EQ(popup->Info().Lines[2].Text, "");  // an empty line stays a blank row
  popup->Tick();
  EXPECT_TRUE(popup->isVisible());
  popup->Tick();
  EXPECT_EQ(refreshes, 11);  // the tenth tick's refresh, none on the eleventh
  EXPECT_FALSE(popup->isVisible());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(popup.isNull());
}

TEST_F(TTrayClickPopupTest, AFailingRefreshIsPassedOnOnceAndKeepsTheLastLines) {
  auto* popup = new TfmTrayClickPopup();
  bool failing = false;
  popup->Info().OnGetLine = [&](const std::any&, TLineInfo& line, int) {
    if (failing) throw std::runtime_error("database is locked");
    line.Text = "kept";
    line.Color = 0x0000FF;
  };
  popup->Info().SetLineCount(1);
  popup->FormShow();
  failing = true;
  // The first failing tick throws; the next two meet the same error but stay silent, so a lasting
  // fault is reported once.
  EXPECT_THROW(popup->Tick(), std::runtime_error);
  EXPECT_NO_THROW(popup->Tick());
  EXPECT_NO_THROW(popup->Tick());
  EXPECT_EQ(popup->Info().Lines[0].Text, "kept");
  EXPECT_EQ(popup->Info().Lines[0].Color, 0x0000FFu);
  failing = false;
  popup->Tick();
  EXPECT_EQ(popup->Info().Lines[0].Text, "kept");
}

TEST_F(TTrayClickPopupTest, PaintsTheTitleAndRowsInTheirColoursAndSizesToTheTitle) {
  TSettings& settings = Settings();
  // Plain black and white without a gradient allow exact pixel comparisons.
  settings.BackColor = 0xFFFFFF;
  settings.TextColor = 0x000000;
  settings.EnableGradient = false;
  auto* popup = new TfmTrayClickPopup();
  TPopupInfo& info = popup->Info();
  info.Title = "T";
  info.OnGetLine = [](const std::any&, TLineInfo& line, int index) {
    line.Text = "\u2588\u2588\u2588\u2588\u2588\u2588";  // full blocks: mostly ink
    if (index == 0) line.Color = 0x0000FF;  // red as BGR
  };
  info.SetLineCount(2);
  popup->FormShow();
  const QSize hint = info.sizeHint();
  EXPECT_GE(hint.width(), 200);
  EXPECT_EQ(popup->size(), hint);
  const QFontMetrics metrics(info.TextFont());
  // Three rows, the title and two lines, plus 20 pixels of room.
  EXPECT_GE(hint.height(), 3 * metrics.height() + 20);
  QImage image(hint, QImage::Format_ARGB32);
  QPainter painter(&image);
  info.Paint(painter);
  painter.end();
  EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::black));  // the frame
  EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::white));
  // Text edges can be blended with the background, so the count takes pure red alone, which the
  // insides of the full blocks supply.
  int red = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) == QColor(Qt::red)) ++red;
  EXPECT_GT(red, 10);
}

}  // namespace
