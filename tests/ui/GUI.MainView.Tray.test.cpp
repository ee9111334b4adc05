/*
 * Exercises the main form's tray side: menu, action states, icon, tooltip, click and hover popups,
 * single windows, the exit password and the global hotkeys. A test builds a TTrayMainView, changes
 * its answers or the global Settings, then calls ApplySettings, triggers an action or runs
 * OnReadTimer by hand as one tick, and looks at the result. Windows that free themselves do so
 * through deferred deletes, which the tests deliver explicitly. The hotkey tests run on an X
 * server of their own, where a second client connection shows who holds the key.
 */
#include "GUI.MainView.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QRadioButton>
#include <QMessageBox>
#include <QTest>

#include <algorithm>
#include <memory>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.Settings.h"
#include "GUI.PassPrompt.h"
#include "GUI.Settings.h"
#include "GUI.Taskbar.h"
#include "GUI.TimedMessage.h"
#include "GUI.TrayClickPopup.h"
#include "GUI.TrayGraph.h"
#include "GUI.TrayIconImage.h"
#include "GUI.UsageReport.h"
#include "OSUtil.HotKey.h"
#include "TestProcess.h"
#include "TestSupport.h"
#include "TestUi.h"
#include "TrayIcon.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

// The public fields answer the questions the form asks about permission, primary role and
// election, so a test can change them between ticks. Closes counts close events, which still go on
// to the base class so that its real handling runs.
class TTrayMainView final : public TfmMainView {
public:
  bool Allowed = true;
  bool Primary = true;
  std::string Election;
  int Closes = 0;

protected:
  bool IsMonitoringAllowed() override { return Allowed; }
  bool IsPrimary() override { return Primary; }
  std::string ElectionError() override { return Election; }
  void closeEvent(QCloseEvent* event) override {
    ++Closes;
    TfmMainView::closeEvent(event);
  }
};

// Every test starts with a database in its own folder, so the form loads default settings, and
// leaves the settings as it found them.
class TMainViewTrayTest : public TBrimletTest {
protected:
  // The copy is taken before a form can load other values over the global settings. It is put back
  // once the test body, and with it the view, has ended.
  TMainViewTrayTest() : FSaved(Settings()) { FreeDB(); }
  ~TMainViewTrayTest() override {
    Settings() = FSaved;
    FreeDB();
  }

  // The check is not fatal: an unknown name is reported and null is still returned, so callers
  // must pass names that exist.
  static QAction* Action(const TfmMainView& view, const char* name) {
    auto* action = view.findChild<QAction*>(QLatin1String(name));
    EXPECT_NE(action, nullptr) << name;
    return action;
  }

  static QStringList Names(std::initializer_list<const char*> names) {
    QStringList list;
    for (const char* name : names) list << QLatin1String(name);
    return list;
  }

  // The menu's entries as object names ("-" for unnamed separators), hidden ones in brackets.
  static QStringList Entries(const QMenu& menu) {
    QStringList entries;
    for (const QAction* action : menu.actions()) {
      // An unnamed entry that is no separator is listed by its text; adapters and languages are
      // compared that way.
      QString name = action->objectName().isEmpty() ? (action->isSeparator() ? QStringLiteral("-") : action->text())
                                                    : action->objectName();
      entries << (action->isVisible() ? name : QLatin1Char('[') + name + QLatin1Char(']'));
    }
    return entries;
  }

private:
  TSettings FSaved;
};

TEST_F(TMainViewTrayTest, TheTrayMenuHasItsItemsInOrder) {
  TTrayMainView view;
  const QMenu& menu = view.PopupMenu();
  // The active adapters first, each put on top of the last, so in reverse registry order.
  QStringList adapters;
  for (const auto& item : GetAdapterList())
    if (item->Active()) adapters.prepend(QString::fromStdString(item->GetCaption()));
  // Which adapters are active depends on the machine running the test, so the placeholder is
  // expected when there are none.
  if (adapters.isEmpty()) adapters << QStringLiteral("pmiNotConfigured");
  EXPECT_EQ(Entries(menu), adapters + Names({"pmiGraphSeparator", "acSpeedTest", "acUsageReport",
                                        "acQuota", "acSettings", "pmiSeparator2", "acClickThroughMode",
                                        "[acDisplayMenuBar]", "acDisplayTaskBar", "[pmiSpeedWidgetPosition]",
                                        "pmiSeparator4", "acConnectionMonitor", "acNetstat", "pmiSeparator", "acHelp",
                                        "pmiBrimlet", "acExit"}));
  const auto* brimlet = view.findChild<QMenu*>(QStringLiteral("pmiBrimlet"));
  ASSERT_NE(brimlet, nullptr);
  EXPECT_EQ(brimlet->title(), QStringLiteral("Brimlet"));
  EXPECT_EQ(Entries(*brimlet), Names({"acAbout", "acCheckUpdates", "pmiSeparator1", "pmiLanguage"}));
  const auto* language = view.findChild<QMenu*>(QStringLiteral("pmiLanguage"));
  ASSERT_NE(language, nullptr);
  const QStringList languages = Entries(*language);
  EXPECT_EQ(languages.constFirst(), QStringLiteral("English"));
  // The languages in between are left open; only the first entry and the last two are fixed.
  EXPECT_EQ(languages.mid(languages.size() - 2), Names({"-", "pmiOpenLanguageFile"}));
  EXPECT_TRUE(language->actions().constFirst()->isChecked());
  EXPECT_EQ(Action(view, "pmiOpenLanguageFile")->text(), QStringLiteral("Open File..."));
  EXPECT_EQ(view.TrayIcon().PopupMenu(), &menu);
}

TEST_F(TMainViewTrayTest, WithoutAnActiveAdapterTheMenuSaysNotConfigured) {
  TTrayMainView view;
  for (const auto& item : GetAdapterList()) item->SetActive(false);
  view.RebuildAdapterMenu();
  const QList<QAction*> actions = view.PopupMenu().actions();
  ASSERT_GE(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), QStringLiteral("Not Configured"));
  EXPECT_FALSE(actions[0]->isEnabled());
  EXPECT_EQ(actions[1]->objectName(), QStringLiteral("pmiGraphSeparator"));
}

TEST_F(TMainViewTrayTest, AdapterItemsAreCheckedWhileTheirGraphWindowIsOpenWhateverOpenedOrClosedIt) {
  {
    // The row goes in before the form exists, because the form fills the registry from the
    // database while it is made. The inner scope releases the lock before that.
    TBrimletDB& db = DB();
    const TSQLiteLock lock(db);
    db.Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('test0', 0, 'Test', 1)");
  }
  TTrayMainView view;
  TAdapterItemEx& item = GetAdapterList()[0];
  ASSERT_EQ(item.Name, "test0");
  // Adapter items sit on top of the menu, so the only adapter's item is the first action.
  QAction* menuItem = view.PopupMenu().actions().constFirst();
  ASSERT_EQ(menuItem->text(), QString::fromStdString(item.GetCaption()));
  EXPECT_FALSE(menuItem->isChecked());
  menuItem->trigger();
  EXPECT_TRUE(item.IsGraphVisible());
  EXPECT_TRUE(menuItem->isChecked());
  item.HideGraph();  // closed without the menu, as the window's own close does
  EXPECT_FALSE(menuItem->isChecked());
  menuItem->trigger();
  EXPECT_TRUE(item.IsGraphVisible());
  EXPECT_TRUE(menuItem->isChecked());
  item.HideGraph();
  // No event loop runs in the test, so deferred deletes wait until they are sent by hand.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The search goes on after the first match, so that a second visible window is reported instead of
// overlooked. Null means that none is open.
TfmSettings* OpenSettingsWindow() {
  TfmSettings* found = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* settings = qobject_cast<TfmSettings*>(widget); settings && settings->isVisible()) {
      EXPECT_EQ(found, nullptr) << "a second settings window";
      found = settings;
    }
  return found;
}

TEST_F(TMainViewTrayTest, TheSettingsActionOpensOneWindowThatAppliesAndFreesItself) {
  TTrayMainView view;
  Action(view, "acSettings")->trigger();
  QPointer<TfmSettings> window = OpenSettingsWindow();
  ASSERT_NE(window, nullptr);
  Action(view, "acSettings")->trigger();
  EXPECT_EQ(OpenSettingsWindow(), window.data()) << "the open one comes to the front";

  // Apply goes through the main form: the tray menu lists what the window left active.
  const TSettings saved = Settings();
  window->rbModeProcess->setEnabled(true);
  window->rbModeProcess->setChecked(true);
  window->btApply->click();
  EXPECT_EQ(Settings().TrackMode, 1);
  const QList<QAction*> entries = view.PopupMenu().actions();
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const QAction* entry) {
    return entry->text() == QStringLiteral("Applications");
  }));
  window->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // QPointer becomes null only when the object is destroyed, so this shows that closing freed the
  // window rather than hid it.
  EXPECT_TRUE(window.isNull());
  Settings() = saved;
}

TEST_F(TMainViewTrayTest, ActionsFollowTheirUpdateRules) {
  TTrayMainView view;
  EXPECT_FALSE(Action(view, "acClickThroughMode")->isEnabled()) << "no graph window is open";
  EXPECT_TRUE(Action(view, "acSettings")->isEnabled());
  EXPECT_TRUE(Action(view, "acHelp")->isEnabled());
  EXPECT_TRUE(Action(view, "acAbout")->isEnabled());
  EXPECT_TRUE(Action(view, "acConnectionMonitor")->isEnabled());
  EXPECT_TRUE(Action(view, "acQuota")->isEnabled());
  EXPECT_TRUE(Action(view, "acUsageReport")->isEnabled());
  EXPECT_TRUE(Action(view, "acSpeedTest")->isEnabled());
  EXPECT_TRUE(Action(view, "acNetstat")->isEnabled());
  EXPECT_TRUE(Action(view, "acCheckUpdates")->isEnabled());
  EXPECT_TRUE(Action(view, "acExit")->isEnabled());
  EXPECT_TRUE(Action(view, "acDisplayTaskBar")->isEnabled());
  EXPECT_TRUE(Action(view, "acDisplayTaskBar")->isChecked());
  EXPECT_FALSE(Action(view, "acDisplayMenuBar")->isVisible());
  EXPECT_FALSE(Action(view, "acTaskbarAnchorLeft")->isVisible());

  // The settings carry the check marks; executing the taskbar action toggles the setting.
  Settings().ClickThrough = true;
  // 1 anchors the graph left and 2 right; the two anchor items act as a pair, with one checked.
  Settings().TaskAnchor = 1;
  view.ApplySettings();
  EXPECT_TRUE(Action(view, "acClickThroughMode")->isChecked());
  EXPECT_TRUE(Action(view, "acTaskbarAnchorLeft")->isChecked());
  EXPECT_FALSE(Action(view, "acTaskbarAnchorRight")->isChecked());
  Action(view, "acDisplayTaskBar")->trigger();
  EXPECT_FALSE(Settings().TaskBar);
  EXPECT_FALSE(Action(view, "acDisplayTaskBar")->isChecked());
  // A separate object loaded from the database shows what was stored. ClickThrough was set only in
  // memory above, so finding it here means more than the toggled value was saved.
  TSettings stored;
  stored.Load(DB(), TSystemTraits::FromSystem());
  EXPECT_FALSE(stored.TaskBar);
  EXPECT_TRUE(stored.ClickThrough);
}

TEST_F(TMainViewTrayTest, TheTaskbarActionMakesAndFreesTheTaskbarGraphAndTheAnchorsPlaceIt) {
  // The taskbar element is made from the event loop, not inside ApplySettings, so the queue must
  // run before it is looked at.
  const auto settle = [] {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  };
  Settings().TaskBar = true;
  Settings().TaskAnchor = 2;
  TTrayMainView view;
  view.ApplySettings();
  settle();
  ASSERT_NE(view.TaskbarElement(), nullptr);
  TfmTaskbar* form = view.TaskbarElement()->Form();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->isVisible());
  // Comparing with the middle of the band tells left from right without fixing exact positions,
  // which depend on the band's size.
  const QRect band = view.TaskbarElement()->Taskbar().Rect;
  EXPECT_TRUE(band.contains(form->geometry()));
  EXPECT_GT(form->geometry().left(), band.center().x());
  const auto* position = view.findChild<QMenu*>(QStringLiteral("pmiSpeedWidgetPosition"));
  ASSERT_NE(position, nullptr);
  EXPECT_TRUE(position->menuAction()->isVisible());
  for (const char* name : {"acTaskbarAnchorLeft", "acTaskbarAnchorRight"}) {
    EXPECT_TRUE(Action(view, name)->isVisible()) << name;
    EXPECT_TRUE(Action(view, name)->isEnabled()) << name;
  }

  Action(view, "acTaskbarAnchorLeft")->trigger();
  settle();
  EXPECT_EQ(Settings().TaskAnchor, 1);
  EXPECT_LT(form->geometry().right(), band.center().x());

  // The tick feeds the widget.
  view.OnReadTimer();
  // The same pointer as before the anchor changed: the graph was moved and fed, not made anew.
  EXPECT_EQ(view.TaskbarElement()->Form(), form);

  Action(view, "acDisplayTaskBar")->trigger();
  settle();
  // The element is gone together with its graph, so the form pointer taken above must not be used
  // from here on.
  EXPECT_EQ(view.TaskbarElement(), nullptr);
  EXPECT_FALSE(position->menuAction()->isVisible());
  EXPECT_FALSE(Action(view, "acTaskbarAnchorLeft")->isVisible());
}

TEST_F(TMainViewTrayTest, TheIconGreysWhilePausedNotPrimaryOrFailingAndMonochromeStaysWhilePaused) {
  TTrayMainView view;
  const QSize size = view.TrayIcon().GetIconSize();
  // Draws the wanted image with the form's own renderer at the tray's size, so the comparison
  // covers the chosen kind and state, not the drawing. A default state means running, primary and
  // without error.
  const auto expected = [&](int kind, TTrayIconState state) { return RenderTrayIconImage(kind, size, state); };
  EXPECT_TRUE(view.TrayIcon().Visible());
  view.OnReadTimer();
  EXPECT_EQ(view.TrayIcon().Icon(), expected(0, {}));
  // Changing the field does nothing by itself; the form asks again on the next tick and redraws
  // then.
  view.Allowed = false;
  view.OnReadTimer();
  EXPECT_EQ(view.TrayIcon().Icon(), expected(0, {.IsPaused = true}));
  view.Allowed = true;
  view.OnReadTimer();
  EXPECT_EQ(view.TrayIcon().Icon(), expected(0, {}));
  view.Primary = false;  // another instance took over: redrawn on the next tick
  view.OnReadTimer();
  EXPECT_EQ(view.TrayIcon().Icon(), expected(0, {.IsPrimary = false}));

  // A device error greys the icon and crosses it on the next tick, until it clears. Paused, so
  // that no Update recomputes the flag set here.
  view.Primary = true;
  view.Allowed = false;
  GetAdapterList().HasError = true;
  view.OnReadTimer();
  EXPECT_EQ(view.TrayIcon().Icon(), expected(0, {.IsPaused = true, .HasError = true}));
  GetAdapterList().HasError = false;
  view.OnReadTimer();
  EXPECT_EQ(view.TrayIcon().Icon(), expected(0, {.IsPaused = true}));

  view.Allowed = true;
  // Kind 1 is applied while monitoring still runs. After the pause the expected state is still the
  // default one, unlike kind 0, which greys.
  Settings().GraphIconKind = 1;
  view.ApplySettings();
  view.Allowed = false;
  view.OnReadTimer();
  EXPECT_EQ(view.TrayIcon().Icon(), expected(1, {}));
}

TEST_F(TMainViewTrayTest, AFailedElectionCrossesTheIconAndNamesTheReasonInTheTooltip) {
  TTrayMainView view;
  const QSize size = view.TrayIcon().GetIconSize();
  // Not being primary is no error in itself: with an empty election text the tooltip stays plain.
  // The text set below adds the cross to the icon and the reason on a second tooltip line.
  view.Primary = false;
  view.Allowed = false;
  view.OnReadTimer();
  EXPECT_EQ(view.TrayIcon().ToolTip(), QStringLiteral("Brimlet"));
  view.Election = "Creating an event for the named lock 'L' failed: Too many open files";
  view.OnReadTimer();
  EXPECT_EQ(view.TrayIcon().Icon(), RenderTrayIconImage(0, size, {.IsPaused = true, .HasError = true, .IsPrimary = false}));
  EXPECT_EQ(view.TrayIcon().ToolTip(),
            QStringLiteral("Brimlet\nMonitoring is off: the instance election failed. Creating an event for the named "
                           "lock 'L' failed: Too many open files"));
}

TEST_F(TMainViewTrayTest, GraphKindsDrawTheTrayGraphEveryTick) {
  TTrayMainView view;
  Settings().GraphIconKind = 4;
  Settings().BackColor = 0x00102030;
  Settings().TextColor = 0x00FFFFFF;
  view.OnReadTimer();
  const QImage& icon = view.TrayIcon().Icon();
  // Fatal on a mismatch, since the pixel positions read next rely on the size.
  ASSERT_EQ(icon.size(), view.TrayIcon().GetIconSize());
  // The corner belongs to the frame, drawn in TextColor, and the centre shows BackColor.
  // QImage::pixel returns alpha too, so full opacity is set in the expected value.
  EXPECT_EQ(icon.pixel(0, 0), ColorToRgb(0x00FFFFFF) | 0xFF000000u);
  EXPECT_EQ(icon.pixel(icon.width() / 2, icon.height() / 2), ColorToRgb(0x00102030) | 0xFF000000u);
}

TEST_F(TMainViewTrayTest, AClickRunsTheTrayClickAction) {
  TTrayMainView view;
  QAction* netstat = Action(view, "acNetstat");
  int runs = 0;
  // Counts runs through a second slot, beside whatever the form itself connected to the action.
  QObject::connect(netstat, &QAction::triggered, &view, [&] { ++runs; });
  Settings().TrayClick = 8;
  view.TrayIconClick();
  EXPECT_EQ(runs, 1);
  Settings().TrayClick = 10;  // applications popup, only with per-application monitoring
  view.TrayIconClick();
  Settings().TrayClick = 99;
  view.TrayIconClick();
  // Still 1: neither the popup value 10 nor the unknown 99 ends up running acNetstat.
  EXPECT_EQ(runs, 1);
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->inherits("TfmNetStat")) widget->close();  // the window the click opened
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The open tray popups, as the main form sees them.
std::vector<TfmTrayClickPopup*> OpenPopups() {
  std::vector<TfmTrayClickPopup*> popups;
  // A closed popup remains a top-level widget until its deferred delete is delivered, so
  // visibility decides whether it counts as open.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* popup = qobject_cast<TfmTrayClickPopup*>(widget); popup && popup->isVisible()) popups.push_back(popup);
  return popups;
}

TEST_F(TMainViewTrayTest, AClickOpensThePopupOfTrayClickAndTheNextOnlyClosesIt) {
  TTrayMainView view;
  Settings().TrackMode = 0;
  Settings().TrayClick = 10;  // applications, but nothing is tracked per application
  view.TrayIconClick();
  EXPECT_TRUE(OpenPopups().empty());
  Settings().TrayClick = 1;
  view.TrayIconClick();
  std::vector<TfmTrayClickPopup*> popups = OpenPopups();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0]->Info().Title, "Session traffic");
  EXPECT_EQ(popups[0]->Info().Lines.size(), 4u);
  EXPECT_FALSE(popups[0]->Info().Lines[3].Text.empty());  // the session's duration
  view.OnReadTimer();
  EXPECT_EQ(popups[0]->Ticks(), 1);  // the main form's tick reaches the popup
  // The setting now names another popup, yet this click only closes the open one; it takes the
  // click after it to open the new kind.
  Settings().TrayClick = 4;
  view.TrayIconClick();
  EXPECT_TRUE(OpenPopups().empty());
  view.TrayIconClick();
  popups = OpenPopups();
  ASSERT_EQ(popups.size(), 1u);
  // TrayClick 4 belongs to the period with index 3, and the caption is taken from the settings
  // rather than written out.
  EXPECT_EQ(popups[0]->Info().Title, Settings().GetPeriodRange(3).Caption);
  popups[0]->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The taskbar graph reports hovering as the tray icon cannot: its popup follows TrayHover.
TEST_F(TMainViewTrayTest, HoveringTheTaskbarGraphOpensTheHoverPopupAndLeavingClosesIt) {
  Settings().TaskBar = true;
  Settings().TrackMode = 0;
  TTrayMainView view;
  view.ApplySettings();
  for (int i = 0; i < 10; ++i) QApplication::processEvents();  // the element is made from the event loop
  ASSERT_NE(view.TaskbarElement(), nullptr);
  TfmTaskbar* form = view.TaskbarElement()->Form();
  ASSERT_NE(form, nullptr);
  // Hovering follows the same track mode as clicking: with TrackMode 0, value 6 opens nothing,
  // just as 0 does, while 2 opens the session popup.
  struct TCase {
    uint8_t trayHover;
    const char* title;  // nullptr: no popup
  } cases[] = {{0, nullptr}, {2, "Session traffic"}, {6, nullptr}};
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.trayHover);
    Settings().TrayHover = row.trayHover;
    // The hover handlers are called directly, so the test depends on neither mouse events nor a
    // hover delay.
    form->OnPopupOpen();
    const std::vector<TfmTrayClickPopup*> popups = OpenPopups();
    if (row.title == nullptr) {
      EXPECT_TRUE(popups.empty());
      continue;
    }
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0]->Info().Title, row.title);
    form->OnPopupClose();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(OpenPopups().empty());
  }
  // Switching the graph off and running the queue lets the element go while the view still exists.
  Settings().TaskBar = false;
  view.ApplySettings();
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
}

TEST_F(TMainViewTrayTest, TheTooltipCarriesTheHoverPopupsLinesFromTheNextTick) {
  TTrayMainView view;
  Settings().TrayHover = 1;
  Settings().DisplayOrder = 0;
  view.ApplySettings();
  view.OnReadTimer();
  const QStringList lines = view.TrayIcon().ToolTip().split(QLatin1Char('\n'));
  // A title and two rate lines; with DisplayOrder 0 the one marked with the down arrow comes
  // first.
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], QStringLiteral("Current transfer rate"));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("\u25BC"))) << lines[1].toStdString();
  Settings().TrayHover = 0;
  view.ApplySettings();
  // No tick in between: ApplySettings alone takes the hover lines away, while they were read above
  // after a tick.
  EXPECT_EQ(view.TrayIcon().ToolTip(), QStringLiteral("Brimlet"));
}

TEST_F(TMainViewTrayTest, ShowSingleFormKeepsOneWindowPerClass) {
  TTrayMainView view;
  int made = 0;
  // Must be called only when no window of the class is open, which the counter shows: two
  // requests, one label.
  const auto make = [&] {
    ++made;
    return new QLabel(QStringLiteral("usage"));
  };
  QWidget* first = view.ShowSingleForm(QLabel::staticMetaObject, false, make);
  QWidget* second = view.ShowSingleForm(QLabel::staticMetaObject, false, make);
  EXPECT_EQ(first, second);
  EXPECT_EQ(made, 1);
  // The maker sets no attribute, so ShowSingleForm did. The close below then frees the label,
  // which has no other owner.
  EXPECT_TRUE(first->testAttribute(Qt::WA_DeleteOnClose));
  first->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(TMainViewTrayTest, ExitAsksForThePasswordAndACancelOrAWrongOneKeepsTheProgram) {
  TTrayMainView view;
  Settings().SetUserPassword("secret");
  // Each row holds the typed text, the closes expected so far and the boxes expected in this
  // attempt. Closes adds up over the rows and stays 0 until the right password; shownBoxes starts
  // again in each row.
  for (const auto& [typed, closes, boxes] :
       {std::tuple{"", 0, 0}, std::tuple{"wrong", 0, 1}, std::tuple{"secret", 1, 0}}) {
    SCOPED_TRACE(typed);
    const std::string answer = typed;
    int shownBoxes = 0;
    // Triggering acExit blocks while a dialog is open, so the answer must be in place first. It
    // serves both dialogs: the prompt is cancelled or filled in, and the message box a wrong
    // password brings is counted and accepted.
    TModalAnswer prompt([&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        ++shownBoxes;
        box->accept();
        return;
      }
      auto* dialog = qobject_cast<TfmPassPrompt*>(modal);
      // A fatal failure leaves only this callback, not the test around it.
      ASSERT_NE(dialog, nullptr);
      if (answer.empty()) {
        dialog->reject();
        return;
      }
      dialog->lePassword->setText(QString::fromStdString(answer));
      dialog->fmModalControls->btOK->click();
    });
    Action(view, "acExit")->trigger();
    EXPECT_EQ(view.Closes, closes);
    EXPECT_EQ(shownBoxes, boxes);
  }
}

TEST_F(TMainViewTrayTest, ExitWithoutAPasswordClosesAtOnce) {
  TTrayMainView view;
  // Nothing should be asked, but a dialog that did appear would be closed instead of blocking the
  // run, and Answered would then no longer be 0.
  TModalAnswer prompt([](QWidget* modal) { modal->close(); });
  Action(view, "acExit")->trigger();
  EXPECT_EQ(view.Closes, 1);
  EXPECT_EQ(prompt.Answered(), 0);
}

}  // namespace

TEST_F(TMainViewTrayTest, AHotKeyHeldByAnotherProgramGivesANoticeNamingIt) {
  TXvfb xvfb;
  // Set before the form is made, so that its hotkey grabber connects to the private server rather
  // than to the user's desktop.
  const TScopedEnv display({{"DISPLAY", xvfb.Display()}});
  // Another program holds Ctrl+Alt+G.
  Display* other = XOpenDisplay(xvfb.Display().c_str());
  ASSERT_NE(other, nullptr);
  // The X server lets one client hold a key and modifier combination on a window; a later request
  // by another client fails with BadAccess. Mod1Mask stands for Alt here.
  XGrabKey(other, XKeysymToKeycode(other, XK_g), ControlMask | Mod1Mask, DefaultRootWindow(other), True,
           GrabModeAsync, GrabModeAsync);
  // XGrabKey is merely queued. Waiting for the server makes sure this client has the key before
  // the form asks for it.
  XSync(other, False);

  TTrayMainView view;
  // A hotkey is one number: the key's character combined with a flag for each modifier.
  Settings().GraphHotkey = 'G' | THotKeyGrabber::kCtrlFlag | THotKeyGrabber::kAltFlag;
  view.ApplySettings();
  QStringList notices;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* notice = qobject_cast<TfmTimedMessage*>(widget); notice && notice->isVisible()) {
      notices << notice->Text();
      notice->close();
    }
  EXPECT_EQ(notices, QStringList{QStringLiteral("This hotkey is already in use: [Ctrl+Alt+G]")});
  XCloseDisplay(other);
}

TEST_F(TMainViewTrayTest, UsageReportOpensOnceAndComesToTheFrontAgain) {
  TTrayMainView view;
  // Collects every visible report rather than stopping at the first, so a second window would show
  // in the size check.
  const auto reports = [] {
    std::vector<QWidget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (qobject_cast<TfmUsageReport*>(widget) != nullptr && widget->isVisible()) found.push_back(widget);
    return found;
  };
  Action(view, "acUsageReport")->trigger();
  Action(view, "acUsageReport")->trigger();
  const std::vector<QWidget*> open = reports();
  ASSERT_EQ(open.size(), 1u);
  open[0]->close();  // frees itself
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(reports().empty());
}

namespace {

// An Xlib error handler gets no user data, so the result has to travel through a global.
// OthersCanGrab clears it before each attempt.
bool gBadAccess = false;

// Returning lets the program go on, where Xlib's default handler would end it. Errors other than
// BadAccess are passed over without setting the flag.
int NoteBadAccess(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess) gBadAccess = true;
  return 0;
}

// True when another client can grab Ctrl+Alt+G, i.e. no one holds it; the grab is given back.
bool OthersCanGrab(Display* other) {
  gBadAccess = false;
  // The handler applies to the whole process, not to one connection, so the previous one is
  // restored before returning.
  const auto previous = XSetErrorHandler(NoteBadAccess);
  const KeyCode key = XKeysymToKeycode(other, XK_g);
  XGrabKey(other, key, ControlMask | Mod1Mask, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
  // The grab's error arrives only once the server has handled the request; without this wait the
  // flag would be read too early and a held key would look free.
  XSync(other, False);
  // Undone only if the grab succeeded, so that the probe does not itself keep the key from the
  // form.
  if (!gBadAccess) XUngrabKey(other, key, ControlMask | Mod1Mask, DefaultRootWindow(other));
  // The release must reach the server while this handler is still set and before the form tries to
  // take the key again.
  XSync(other, False);
  XSetErrorHandler(previous);
  return !gBadAccess;
}

// The grabber flushes without waiting for the server, so its change may take a moment to count.
bool GrabbableSoon(Display* other, bool expected) {
  // Up to 50 tries 20 ms apart, roughly a second at least before giving up. qWait keeps handling
  // events meanwhile, so work the form has queued can run.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (OthersCanGrab(other) == expected) return true;
    QTest::qWait(20);
  }
  return false;
}

}  // namespace

TEST_F(TMainViewTrayTest, TheHotKeysAreFreeWhileASettingsWindowExists) {
  TXvfb xvfb;
  const TScopedEnv display({{"DISPLAY", xvfb.Display()}});
  Display* other = XOpenDisplay(xvfb.Display().c_str());
  ASSERT_NE(other, nullptr);
  {
    TTrayMainView view;
    Settings().GraphHotkey = 'G' | THotKeyGrabber::kCtrlFlag | THotKeyGrabber::kAltFlag;
    view.ApplySettings();
    EXPECT_TRUE(GrabbableSoon(other, false));

    // Made directly rather than through acSettings: the form has to notice a settings window that
    // it did not open itself.
    auto settings = std::make_unique<TfmSettings>(DB(), Settings(), Clock());
    settings->show();
    EXPECT_TRUE(GrabbableSoon(other, true)) << "released for the settings window's editors";
    // The same call took the key above; with a settings window alive it must leave it free.
    view.ApplySettings();
    EXPECT_TRUE(OthersCanGrab(other)) << "not taken back while the window is open";
    // Destroys the window without closing it first, so the hotkeys must come back on destruction
    // and not on a close event alone.
    settings.reset();
    EXPECT_TRUE(GrabbableSoon(other, false)) << "registered again when it goes";
  }
  XCloseDisplay(other);
}

