/*
 * Each setter stores the new value before it calls its hook, so that an override reads the current
 * state through the getters. SetPopupMenu has no equality check and notifies again for the same
 * menu.
 */
#include "TrayIcon.h"

#include <QCryptographicHash>

TCustomTrayIcon::TCustomTrayIcon(QObject* owner, QSize iconSize) : QObject(owner), FIconSize(iconSize) {}

void TCustomTrayIcon::SetVisible(bool value) {
  if (value == FVisible) return;
  FVisible = value;
  VisibleChanged();
}

void TCustomTrayIcon::SetPopupMenu(QMenu* menu) {
  FPopupMenu = menu;
  PopupMenuChanged();
}

void TCustomTrayIcon::SetIcon(const QImage& image) {
  if (image == FIcon) return;
  FIcon = image;
  IconChanged();
}

QUuid TrayIconIdentity(const QString& title) {
  const QByteArray digest = QCryptographicHash::hash(title.toUtf8(), QCryptographicHash::Sha1);
  return QUuid::fromRfc4122(digest.first(16));
}
