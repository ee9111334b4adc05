/*
 * Calls TTrayIcon's own methods and checks what reaches the QSystemTrayIcon it holds as a named
 * child. Clicks run the other way: the test emits the system icon's signal and counts the calls of
 * OnClick. The identity test needs no system icon, since it compares the ids directly. Each test
 * builds its own icons, so no tooltip, image or visibility carries over to the next.
 */
#include "TrayIcon.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QSystemTrayIcon>

namespace {

// Finds the child by its object name; the result is null when no child of that type has the name.
QSystemTrayIcon* SystemIcon(TTrayIcon& icon) {
  return icon.findChild<QSystemTrayIcon*>(QStringLiteral("systemTrayIcon"));
}

TEST(TTrayIconTest, IdentityIsTheFirstHalfOfTheTitlesSha1AndTheSameInEveryInstance) {
  QObject owner;
  TTrayIcon first(&owner, QStringLiteral("Brimlet"), QSize(16, 16));
  TTrayIcon second(&owner, QStringLiteral("Brimlet"), QSize(16, 16));
  // sha1("Brimlet") = b1a3a3ca096ce52d15fa64430b85aa15bbfd50b0
  EXPECT_EQ(first.Identity(), QUuid(QStringLiteral("{b1a3a3ca-096c-e52d-15fa-64430b85aa15}")));
  EXPECT_EQ(first.Identity(), second.Identity());
  EXPECT_NE(TrayIconIdentity(QStringLiteral("Other")), first.Identity());
}

TEST(TTrayIconTest, ALeftClickReachesOnClickOncePerClick) {
  QObject owner;
  TTrayIcon icon(&owner, QStringLiteral("Brimlet"), QSize(16, 16));
  int clicks = 0;
  icon.OnClick = [&] { ++clicks; };
  QSystemTrayIcon* system = SystemIcon(icon);
  ASSERT_NE(system, nullptr);
  // Emitting the signal directly stands in for the desktop, so no real tray or mouse is needed.
  emit system->activated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(clicks, 1);
  // A double click arrives as Trigger then DoubleClick: still one click. Other buttons do nothing.
  emit system->activated(QSystemTrayIcon::Trigger);
  emit system->activated(QSystemTrayIcon::DoubleClick);
  emit system->activated(QSystemTrayIcon::Context);
  emit system->activated(QSystemTrayIcon::MiddleClick);
  EXPECT_EQ(clicks, 2);
}

TEST(TTrayIconTest, TooltipIsTheTitleUnlessTheProgramShowsItsOwnHoverText) {
  QObject owner;
  TTrayIcon icon(&owner, QStringLiteral("Brimlet"), QSize(16, 16));
  QSystemTrayIcon* system = SystemIcon(icon);
  EXPECT_EQ(system->toolTip(), QStringLiteral("Brimlet"));
  icon.SetHoverText(QStringLiteral("1.2 MB/s"));
  EXPECT_EQ(system->toolTip(), QStringLiteral("Brimlet"));  // standard tooltip mode
  icon.SetCustomTooltip(true);
  EXPECT_EQ(system->toolTip(), QStringLiteral("1.2 MB/s"));
  // Empty hover text falls back to the title even while the custom tooltip is on.
  icon.SetHoverText(QString());
  EXPECT_EQ(system->toolTip(), QStringLiteral("Brimlet"));
  icon.SetHoverText(QStringLiteral("3 KB/s"));
  // Leaving custom mode hides the hover text but does not forget it: 3 KB/s returns below when the
  // mode is turned on again.
  icon.SetCustomTooltip(false);
  EXPECT_EQ(system->toolTip(), QStringLiteral("Brimlet"));

  // An error stands below whichever text shows, until it is cleared.
  icon.SetErrorText(QStringLiteral("No lock"));
  EXPECT_EQ(system->toolTip(), QStringLiteral("Brimlet\nNo lock"));
  icon.SetCustomTooltip(true);
  EXPECT_EQ(system->toolTip(), QStringLiteral("3 KB/s\nNo lock"));
  icon.SetErrorText(QString());
  EXPECT_EQ(system->toolTip(), QStringLiteral("3 KB/s"));
}

TEST(TTrayIconTest, TheDesktopGetsANewImageOnlyWhenThePixelsChange) {
  QObject owner;
  TTrayIcon icon(&owner, QStringLiteral("Brimlet"), QSize(16, 16));
  EXPECT_EQ(icon.GetIconSize(), QSize(16, 16));
  QSystemTrayIcon* system = SystemIcon(icon);
  QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::red);
  icon.SetIcon(image);
  // The cache key changes when a different QIcon is set, so an equal key after the second SetIcon
  // shows that the identical picture was not handed on.
  const qint64 shown = system->icon().cacheKey();
  QImage same(16, 16, QImage::Format_ARGB32_Premultiplied);
  same.fill(Qt::red);
  icon.SetIcon(same);
  EXPECT_EQ(system->icon().cacheKey(), shown);
  // One differing pixel out of 256 is enough for a new image.
  same.setPixel(3, 3, qRgb(0, 0, 255));
  icon.SetIcon(same);
  EXPECT_NE(system->icon().cacheKey(), shown);
}

TEST(TTrayIconTest, VisibilityAndMenuReachTheSystemIcon) {
  QObject owner;
  QMenu menu;
  TTrayIcon icon(&owner, QStringLiteral("Brimlet"), QSize(16, 16));
  QSystemTrayIcon* system = SystemIcon(icon);
  EXPECT_FALSE(icon.Visible());
  EXPECT_FALSE(system->isVisible());
  icon.SetPopupMenu(&menu);
  EXPECT_EQ(system->contextMenu(), &menu);
  icon.SetVisible(true);
  EXPECT_TRUE(system->isVisible());
  icon.SetVisible(true);
  EXPECT_TRUE(icon.Visible());
}

}  // namespace
