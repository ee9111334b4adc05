#pragma once

#include <functional>

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUuid>

class QMenu;
class QSystemTrayIcon;

// The program's notification-area icon: its image, visibility and context menu. The owning QObject
// frees it; the icon leaves the notification area then. Main thread only.
class TCustomTrayIcon : public QObject {
public:
  // iconSize: the system's small-icon size, read once by the caller.
  TCustomTrayIcon(QObject* owner, QSize iconSize);
  TCustomTrayIcon(const TCustomTrayIcon&) = delete;
  TCustomTrayIcon& operator=(const TCustomTrayIcon&) = delete;

  [[nodiscard]] bool Visible() const { return FVisible; }
  // Nothing happens when the value is unchanged.
  void SetVisible(bool value);
  [[nodiscard]] QMenu* PopupMenu() const { return FPopupMenu; }
  // The menu shown on the context-menu gesture; not owned.
  void SetPopupMenu(QMenu* menu);
  [[nodiscard]] const QImage& Icon() const { return FIcon; }
  // Replaces the image; the desktop is told only when the pixels differ from the current ones.
  void SetIcon(const QImage& image);
  [[nodiscard]] QSize GetIconSize() const { return FIconSize; }
  [[nodiscard]] static bool IsSupported() { return true; }

protected:
  virtual void IconChanged() = 0;
  virtual void VisibleChanged() = 0;
  virtual void PopupMenuChanged() = 0;

private:
  QSize FIconSize;
  QImage FIcon;
  QMenu* FPopupMenu = nullptr;
  bool FVisible = false;
};

// The icon's identity: the first 16 bytes of the SHA-1 digest of the title's UTF-8 bytes. The same
// title gives the same identity in every instance and run.
[[nodiscard]] QUuid TrayIconIdentity(const QString& title);

// The desktop's tray icon through QSystemTrayIcon. The tooltip is the title; with CustomTooltip on,
// it shows the hover text instead, since the desktop reports no hovering over the icon.
class TTrayIcon final : public TCustomTrayIcon {
public:
  TTrayIcon(QObject* owner, const QString& title, QSize iconSize);
  ~TTrayIcon() override;

  // Kept for the icon's placement; Qt offers no way to hand it to the desktop.
  [[nodiscard]] QUuid Identity() const { return FIdentity; }
  [[nodiscard]] bool CustomTooltip() const { return FCustomTooltip; }
  void SetCustomTooltip(bool value);
  // The text of the program's own hover popup; an empty text shows the title.
  void SetHoverText(const QString& text);
  // A fault the user must know about, shown on a line of its own below the tooltip; empty for none.
  void SetErrorText(const QString& text);
  [[nodiscard]] QString ToolTip() const;

  // A left click on the icon, once per click (a double click counts once).
  std::function<void()> OnClick;

private:
  void IconChanged() override;
  void VisibleChanged() override;
  void PopupMenuChanged() override;
  void UpdateToolTip();

  QString FTitle;
  QUuid FIdentity;
  QString FHoverText;
  QString FErrorText;
  bool FCustomTooltip = false;
  bool FToldNoTray = false;
  QSystemTrayIcon* FTray;  // child of this object
};
