/*
 * Paints real widgets into images and compares single pixels, or the brightest and darkest grey of
 * an area, with the dark palette and with fixed greys. The first test records the light look,
 * applies dark mode and checks that a repeat changes nothing. The widget tests after it call
 * ApplyDarkMode themselves, so they also work when run alone. The last two store the setting in
 * the database before they build the main form, because the form takes it up while it is
 * constructed.
 */
#include "Windows.DarkMode.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QRadioButton>
#include <QSizeGrip>
#include <QSpinBox>
#include <QStyleOption>
#include <QTabBar>
#include <QTableView>
#include <QToolTip>
#include <QTreeWidget>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.Settings.h"
#include "GUI.MainView.h"
#include "TestSupport.h"
#include "Windows.DarkMode.Style.h"

// Dark mode is set on the whole application for good, so these tests have an executable of their
// own. The first one needs the application as it was before: keep it first.

namespace {

// Colours are compared as text, so a failed check prints its channels, such as 45,45,45 for
// Grey(45). Alpha is left out.
std::string Rgb(const QColor& colour) {
  return std::to_string(colour.red()) + "," + std::to_string(colour.green()) + "," + std::to_string(colour.blue());
}
std::string Dark(int index) { return Rgb(DarkPaletteColor(index)); }
std::string Grey(int level) { return Rgb(QColor(level, level, level)); }
std::string At(const QImage& image, int x, int y) { return Rgb(image.pixelColor(x, y)); }

// grab paints the widget without its having to be on screen. The tests use widget coordinates as
// pixel positions in the result, which holds at a device pixel ratio of 1.
QImage Render(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The brightest grey level inside rect.
int Brightest(const QImage& image, const QRect& rect) {
  // QRect's bottom and right are the last row and column inside it, hence <= in the loops. An
  // empty rectangle gives 0.
  int level = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) level = std::max(level, qGray(image.pixel(x, y)));
  return level;
}

// The counterpart of Brightest, starting from 255 so that any darker pixel lowers it.
int Darkest(const QImage& image, const QRect& rect) {
  int level = 255;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) level = std::min(level, qGray(image.pixel(x, y)));
  return level;
}

// The TDarkMode object is gone on return, but the application stays dark. A failed ASSERT leaves
// only this helper; the calling test runs on.
void ApplyDarkMode() {
  TDarkMode mode;
  mode.Apply();
  ASSERT_TRUE(mode.Active());
}

}  // namespace

TEST(TDarkModeTest, ApplyTurnsExistingAndNewWindowsDarkOnceAndForAll) {
  ASSERT_TRUE(TDarkMode::IsSupported());
  QWidget before;
  before.resize(200, 100);
  auto* list = new QListWidget(&before);
  list->setGeometry(10, 10, 80, 80);
  // The list covers x and y from 10 to 89, so (195, 95) shows the bare form and (50, 50) the
  // middle of the empty list.
  const QImage light = Render(before);
  ASSERT_NE(At(light, 195, 95), Dark(15)) << "dark already: this test must run first in its process";

  TDarkMode mode;
  EXPECT_FALSE(mode.Active());
  mode.Apply();
  EXPECT_TRUE(mode.Active());
  const QImage dark = Render(before);  // made before Apply, dark now
  EXPECT_EQ(At(dark, 195, 95), Dark(15));  // form background
  EXPECT_EQ(At(dark, 50, 50), Dark(5));    // list base

  // A window made afterwards is dark too; its disabled text is grey.
  QWidget after;
  after.resize(200, 60);
  auto* label = new QLabel(QStringLiteral("MMMM"), &after);
  QFont big = label->font();
  // Large bold letters have strokes wide enough to contain pixels in the pure text colour. In
  // small text, smoothing could mix them all with the background, and the brightest grey would
  // fall short of 160.
  big.setPixelSize(30);
  big.setBold(true);
  label->setFont(big);
  label->setGeometry(0, 0, 200, 60);
  label->setEnabled(false);
  const QImage disabled = Render(after);
  EXPECT_EQ(At(disabled, 199, 59), Dark(15));
  EXPECT_EQ(Brightest(disabled, disabled.rect()), 160);

  // Again, also from another object: nothing changes.
  const QStyle* style = QApplication::style();
  const QPalette palette = QApplication::palette();
  mode.Apply();
  TDarkMode second;
  second.Apply();
  EXPECT_TRUE(second.Active());
  // Comparing the pointer shows that no second style was installed. isCopyOf is equally strict: it
  // asks for the same unmodified palette, not just for equal colours.
  EXPECT_EQ(QApplication::style(), style);
  EXPECT_TRUE(QApplication::palette().isCopyOf(palette));
}

namespace {

// Style options the widgets keep to themselves.
struct TCheckBox : QCheckBox {
  using QCheckBox::initStyleOption;
};
// initStyleOption is protected in Qt's widgets; the using declaration makes it public, so a test
// can ask the style for the same rectangles the widget paints with.
struct TRadioButton : QRadioButton {
  using QRadioButton::initStyleOption;
};
struct TSpinBox : QSpinBox {
  using QSpinBox::initStyleOption;
};

// How far the indicator drawn at rect differs from the resource image laid over the face colour:
// the largest channel difference.
int DifferenceFromImage(const QImage& rendered, const QRect& rect, const QString& resource, bool isGrey) {
  // ARGB32 keeps the colours unmultiplied by alpha, as the blending below expects.
  const QImage image = QImage(QLatin1Char(':') + resource).convertToFormat(QImage::Format_ARGB32);
  // Centres the image on the indicator: with a left edge of 5 and both 16 wide, it starts at 5 + 8
  // - 8 = 5.
  const QPoint at(rect.left() + rect.width() / 2 - image.width() / 2, rect.top() + rect.height() / 2 - image.height() / 2);
  const QColor face = DarkPaletteColor(15);
  int worst = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      int red = qRed(pixel), green = qGreen(pixel), blue = qBlue(pixel);
      // The weights add up to 1, so white stays 255 while pure red becomes 54.
      if (isGrey) red = green = blue = qRound(0.2125 * red + 0.7154 * green + 0.0721 * blue);
      const double alpha = qAlpha(pixel) / 255.0;
      const QColor shown = rendered.pixelColor(at + QPoint(x, y));
      // Alpha 0 leaves the face colour and alpha 1 the image. White at alpha 128 of 255 over a
      // face grey of 53 gives 154.
      const auto blend = [alpha](int over, int under) { return qRound(over * alpha + under * (1 - alpha)); };
      // Keeps the worst channel of the worst pixel, so one misplaced spot is not averaged away.
      worst = std::max({worst, std::abs(shown.red() - blend(red, face.red())),
                        std::abs(shown.green() - blend(green, face.green())),
                        std::abs(shown.blue() - blend(blue, face.blue()))});
    }
  return worst;
}

}  // namespace

TEST(TDarkModeTest, CheckBoxesAndRadioButtonsShowTheDarkImages) {
  ApplyDarkMode();
  struct {
    const char* name;
    bool radio, checked, pressed, enabled;
    const char* image;
  } const cases[] = {
      {"unticked", false, false, false, true, "CHECK_OFF_16"},
      {"ticked", false, true, false, true, "CHECK_ON_16"},
      {"pressed while unticked shows the tick to come", false, false, true, true, "CHECK_ON_16"},
      {"disabled ticked, in greys", false, true, false, false, "CHECK_ON_16"},
      {"radio off", true, false, false, true, "RADIO_OFF_16"},
      {"radio on", true, true, false, true, "RADIO_ON_16"},
      {"radio on, pressed", true, true, true, true, "RADIO_ON_16"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<QAbstractButton> button;
    QStyleOptionButton option;
    // A generic lambda, because the public initStyleOption belongs to the derived types and not to
    // QAbstractButton. The option is filled last, so it carries the state and size set before it.
    const auto make = [&](auto* made) {
      button.reset(made);
      made->setText(QStringLiteral("Choice"));
      made->setChecked(row.checked);
      made->setDown(row.pressed);
      made->setEnabled(row.enabled);
      made->resize(120, 30);
      made->initStyleOption(&option);
    };
    if (row.radio)
      make(new TRadioButton);
    else
      make(new TCheckBox);
    const QRect indicator = button->style()->subElementRect(
        row.radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, button.get());
    EXPECT_EQ(indicator.size(), QSize(16, 16));
    // Two levels of tolerance leave room for rounding in the blending. Disabled rows are compared
    // with the image turned grey.
    EXPECT_LE(DifferenceFromImage(Render(*button), indicator, QString::fromLatin1(row.image), !row.enabled), 2);
  }
}

TEST(TDarkModeTest, MenusPaintTheirHotItemSeparatorCheckMarkAndArrowInTheirOwnGreys) {
  ApplyDarkMode();
  QMenu menu;
  QAction* hot = menu.addAction(QStringLiteral("Hot"));
  QAction* separator = menu.addSeparator();
  QAction* ticked = menu.addAction(QStringLiteral("Ticked"));
  ticked->setCheckable(true);
  ticked->setChecked(true);
  QMenu* more = menu.addMenu(QStringLiteral("More"));
  more->addAction(QStringLiteral("Inside"));
  // popup lays the items out and returns at once, where exec would wait for a choice. The picture
  // is taken before the menu closes, while the hot item is active.
  menu.popup(QPoint(0, 0));
  menu.setActiveAction(hot);
  const QImage image = Render(menu);
  menu.close();

  const QRect hotRect = menu.actionGeometry(hot);
  // Sampled near the right edge, away from the item's text at the left.
  EXPECT_EQ(At(image, hotRect.right() - 2, hotRect.center().y()), Dark(29));
  const QRect line = menu.actionGeometry(separator);
  // The separator is a line through the middle of its item; the item's top row still shows the
  // menu's background, 45.
  EXPECT_EQ(At(image, line.center().x(), line.top() + line.height() / 2), Grey(112));
  EXPECT_EQ(At(image, line.center().x(), line.top()), Grey(45));

  // The tick: a light glyph on its grey square at the left.
  const QRect tickedRect = menu.actionGeometry(ticked);
  EXPECT_EQ(At(image, tickedRect.right() - 2, tickedRect.center().y()), Grey(45));
  EXPECT_EQ(At(image, tickedRect.left() + 6, tickedRect.top() + 4), Grey(81));
  // Only the leftmost 20 pixels are searched, to find the tick's own brightness and not that of
  // the label.
  EXPECT_EQ(Brightest(image, QRect(tickedRect.left(), tickedRect.top(), 20, tickedRect.height())), 212);

  // The submenu's arrow at the right.
  const QRect moreRect = menu.actionGeometry(more->menuAction());
  // The area ends exactly at the item's right edge: with right at 99 it spans 80 to 99.
  EXPECT_EQ(Brightest(image, QRect(moreRect.right() - 19, moreRect.top(), 20, moreRect.height())), 111);
}

TEST(TDarkModeTest, SpinButtonsTabsHeadersAndGroupBoxesGetTheirDarkFrames) {
  ApplyDarkMode();
  TSpinBox spin;
  spin.setRange(0, 10);
  spin.setValue(10);  // at the top: the up arrow greys
  spin.resize(80, 26);
  QStyleOptionSpinBox spinOption;
  spin.initStyleOption(&spinOption);
  const QImage spinImage = Render(spin);
  for (const auto sub : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
    SCOPED_TRACE(sub == QStyle::SC_SpinBoxUp ? "up" : "down");
    const QRect half = spin.style()->subControlRect(QStyle::CC_SpinBox, &spinOption, sub, &spin);
    const int x = half.center().x();
    // From the top, a button starts with a dark row and then a lighter one. Taking 2 pixels off
    // each side leaves the frame out, so the brightest grey is the arrow's: 160 when disabled, 255
    // otherwise.
    EXPECT_EQ(At(spinImage, x, half.top()), Grey(38));
    EXPECT_EQ(At(spinImage, x, half.top() + 1), Grey(92));
    EXPECT_EQ(Brightest(spinImage, half.adjusted(2, 2, -2, -2)), sub == QStyle::SC_SpinBoxUp ? 160 : 255);
  }

  QTabBar tabs;
  tabs.addTab(QStringLiteral("One"));
  tabs.addTab(QStringLiteral("Two"));
  tabs.resize(tabs.sizeHint());
  const QImage tabImage = Render(tabs);
  // The first tab added becomes the current one, so tab 0 is selected and tab 1 is not.
  const QRect selected = tabs.tabRect(0), other = tabs.tabRect(1);
  EXPECT_EQ(At(tabImage, selected.left() + 3, selected.bottom() - 4), Grey(93));
  EXPECT_EQ(At(tabImage, other.right() - 3, other.bottom() - 1), Grey(62));
  EXPECT_EQ(At(tabImage, other.center().x(), other.top()), Grey(85));

  QTreeWidget tree;
  tree.setColumnCount(2);
  tree.setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size")});
  tree.resize(300, 100);
  // A fixed width puts the border between the sections at a known place: 120 pixels from the
  // header's left, the first section's last column is 119 and the lighter one beside it 118.
  tree.header()->resizeSection(0, 120);
  const QImage treeImage = Render(tree);
  const QRect header = tree.header()->geometry();
  const int sectionEnd = header.left() + 120;
  EXPECT_EQ(At(treeImage, header.left() + 2, header.top()), Grey(87));
  EXPECT_EQ(At(treeImage, header.left() + 2, header.bottom()), Grey(38));
  EXPECT_EQ(At(treeImage, sectionEnd - 1, header.center().y()), Grey(55));
  EXPECT_EQ(At(treeImage, sectionEnd - 2, header.center().y()), Grey(84));
  const int shade = qGray(treeImage.pixel(header.left() + 2, header.center().y()));
  EXPECT_GE(shade, 61);
  EXPECT_LE(shade, 66);

  QGroupBox group(QStringLiteral("Group"));
  group.resize(150, 80);
  const QImage groupImage = Render(group);
  // Columns 0 and 149 are the outermost of a box 150 wide, and row 50 lies well below the title.
  EXPECT_EQ(At(groupImage, 0, 50), Dark(20));
  EXPECT_EQ(At(groupImage, 149, 50), Dark(20));
}

TEST(TDarkModeTest, TheSizeGripIsATriangleOfGreySquaresInTheCorner) {
  ApplyDarkMode();
  QWidget window;
  window.resize(100, 100);
  auto* grip = new QSizeGrip(&window);
  grip->resize(grip->sizeHint());
  grip->move(100 - grip->width(), 100 - grip->height());  // the grip faces the nearest corner
  const QImage image = Render(*grip);
  const int width = image.width(), bottom = image.height();
  std::string squares;
  for (int column = 1; column <= 3; ++column)
    for (int row = 1; row <= 3; ++row) {
      // Cells are 6 pixels apart, counted from the bottom right corner: column 1 starts at width -
      // 18, column 3 at width - 6, and row 1 at bottom - 6.
      const int left = width + 6 * column - 24, top = bottom - 6 * row;
      // Offsets 0 and 3 must have the grey and offset 4 must not, which pins the square to 4
      // pixels along its diagonal.
      const bool isSquare = At(image, left, top) == Dark(17) && At(image, left + 3, top + 3) == Dark(17) &&
                            At(image, left + 4, top + 4) != Dark(17);
      squares += isSquare ? 'x' : '.';
    }
  // The string runs column by column, bottom row first: x.. then xx. then xxx.
  EXPECT_EQ(squares, "x..xx.xxx");  // one, two and three squares up from the bottom
}

TEST(TDarkModeTest, ToolTipsCalendarsAndOwnPalettesStayLight) {
  ApplyDarkMode();
  EXPECT_EQ(Rgb(QToolTip::palette().color(QPalette::ToolTipBase)), Dark(24));
  EXPECT_EQ(Rgb(QToolTip::palette().color(QPalette::ToolTipText)), Dark(23));
  QWidget anchor;
  anchor.resize(50, 50);
  anchor.show();
  QToolTip::showText(anchor.mapToGlobal(QPoint(10, 10)), QStringLiteral("Tip text"), &anchor);
  QWidget* tip = nullptr;
  // Qt's tooltip label is a private class, so it can only be recognised by its class name among
  // the top-level windows.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->inherits("QTipLabel") && widget->isVisible()) tip = widget;
  ASSERT_NE(tip, nullptr);
  const QImage tipImage = Render(*tip);
  EXPECT_EQ(At(tipImage, tipImage.width() - 3, tipImage.height() / 2), Dark(24));
  // The 2 pixel margin keeps the frame out, so a dark pixel found here belongs to the text.
  EXPECT_LT(Darkest(tipImage, tipImage.rect().adjusted(2, 2, -2, -2)), 100);  // its text
  QToolTip::hideText();

  // A calendar inside a dark window keeps the light look it had before dark mode.
  QWidget form;
  auto* calendar = new QCalendarWidget(&form);
  form.resize(320, 240);
  calendar->setGeometry(0, 0, 320, 240);
  form.show();
  // The days are drawn by a table view inside the calendar, so that child is painted and sampled
  // near its lower left corner.
  auto* days = calendar->findChild<QTableView*>();
  ASSERT_NE(days, nullptr);
  const QImage dayImage = Render(*days);
  EXPECT_GT(qGray(dayImage.pixel(2, dayImage.height() - 3)), 200);

  // A widget that sets a palette of its own keeps it.
  QLineEdit edit;
  QPalette yellow = edit.palette();
  yellow.setColor(QPalette::Base, Qt::yellow);
  edit.setPalette(yellow);
  edit.resize(100, 24);
  // The field is empty, so its centre shows the Base colour alone.
  EXPECT_EQ(At(Render(edit), 50, 12), Rgb(Qt::yellow));
}

namespace {

// The main form, kept from monitoring.
class TQuietMainView final : public TfmMainView {
protected:
  bool IsMonitoringAllowed() override { return false; }
  bool IsPrimary() override { return true; }
  std::string ElectionError() override { return {}; }
};

class TMainViewDarkModeTest : public TBrimletTest {
protected:
  // The form is a local of the test body and is already destroyed here. The adapter list is shared
  // by the whole process and would otherwise carry over to the next test.
  ~TMainViewDarkModeTest() override {
    GetAdapterList().Clear();
    FreeDB();
  }

  // Call it before building the form. Loading first means that the other settings are saved back
  // as they were.
  static void StoreDarkMode(bool on) {
    TSettings stored;
    stored.Load(DB(), TSystemTraits::FromSystem());
    stored.DarkMode = on;
    stored.Save(DB());
  }
};

}  // namespace

// Kept after the tests above: with DarkMode on, the form turns the application dark for good.
TEST_F(TMainViewDarkModeTest, TheSettingOffLeavesTheStyleAlone) {
  // In a full run the application is dark by now, so the test compares with the state just before
  // the form and not with a light look. Active speaks for the form's own TDarkMode object.
  StoreDarkMode(false);
  const QStyle* style = QApplication::style();
  const QPalette palette = QApplication::palette();
  TQuietMainView view;
  EXPECT_FALSE(view.DarkMode().Active());
  EXPECT_EQ(QApplication::style(), style);
  EXPECT_TRUE(QApplication::palette().isCopyOf(palette));
}

TEST_F(TMainViewDarkModeTest, TheSettingOnMakesTheFormAndItsTrayMenuDarkAtStartUp) {
  StoreDarkMode(true);
  TQuietMainView view;
  EXPECT_TRUE(view.DarkMode().Active());
  EXPECT_NE(qobject_cast<const TDarkStyle*>(QApplication::style()), nullptr);
  // The tray menu exists before the settings are read; it turns dark with the rest.
  EXPECT_EQ(Rgb(view.PopupMenu().palette().color(QPalette::Window)), Dark(15));
  const QStyle* style = QApplication::style();
  // Applying the same settings again must keep the installed style object.
  view.ApplySettings();
  EXPECT_EQ(QApplication::style(), style);
}
