#include "TrayIcon.h"

#include <iostream>

#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

TTrayIcon::TTrayIcon(QObject* owner, const QString& title, QSize iconSize)
    : TCustomTrayIcon(owner, iconSize),
      FTitle(title),
      FIdentity(TrayIconIdentity(title)),
      FTray(new QSystemTrayIcon(this)) {
  FTray->setObjectName(QStringLiteral("systemTrayIcon"));
  UpdateToolTip();
  connect(FTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // The desktop reports a press as Trigger and a second quick press as DoubleClick, so counting
    // Trigger alone clicks once per click. The context menu opens by itself.
    if (reason == QSystemTrayIcon::Trigger && OnClick) OnClick();
  });
}

TTrayIcon::~TTrayIcon() { FTray->hide(); }

void TTrayIcon::SetCustomTooltip(bool value) {
  if (value == FCustomTooltip) return;
  FCustomTooltip = value;
  UpdateToolTip();
}

void TTrayIcon::SetHoverText(const QString& text) {
  FHoverText = text;
  UpdateToolTip();
}

void TTrayIcon::SetErrorText(const QString& text) {
  FErrorText = text;
  UpdateToolTip();
}

QString TTrayIcon::ToolTip() const {
  const QString text = FCustomTooltip && !FHoverText.isEmpty() ? FHoverText : FTitle;
  return FErrorText.isEmpty() ? text : text + QLatin1Char('\n') + FErrorText;
}

void TTrayIcon::UpdateToolTip() {
  const QString text = ToolTip();
  if (FTray->toolTip() != text) FTray->setToolTip(text);
}

void TTrayIcon::IconChanged() { FTray->setIcon(QIcon(QPixmap::fromImage(Icon()))); }

void TTrayIcon::VisibleChanged() {
  // Qt refuses to show an icon without an image; the graph kinds draw theirs on the first tick.
  if (Visible() && FTray->icon().isNull()) {
    QPixmap blank(GetIconSize());
    blank.fill(Qt::transparent);
    FTray->setIcon(QIcon(blank));
  }
  FTray->setVisible(Visible());
  // Qt docks the icon by itself once a tray host appears; until then the user sees nothing at all.
  if (Visible() && !FToldNoTray && !QSystemTrayIcon::isSystemTrayAvailable()) {
    FToldNoTray = true;
    std::cerr << "Brimlet: no notification area (system tray) is running; the icon will appear when one starts.\n";
  }
}

void TTrayIcon::PopupMenuChanged() { FTray->setContextMenu(PopupMenu()); }
