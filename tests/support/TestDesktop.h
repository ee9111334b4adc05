#pragma once

#include <filesystem>
#include <optional>

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "TestSupport.h"

// Collects the addresses the program asks the desktop to open.
class TUrlSink final : public QObject {
  Q_OBJECT

public:
  explicit TUrlSink(const QString& scheme);
  ~TUrlSink() override;
  QList<QUrl> Opened;

public slots:
  void Open(const QUrl& url) { Opened.append(url); }

private:
  QString FScheme;
};

// Records the file manager calls it gets on the bus.
class TFileManager final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
  QStringList Shown;

public slots:
  void ShowItems(const QStringList& uris, const QString& startupId) {
    (void)startupId;
    Shown << uris;
  }
};

// A desktop of the test's own in folder: a private session bus (one for the test process, which
// DBUS_SESSION_BUS_ADDRESS names from the first desktop on), an xdg-open first on PATH that writes
// each argument it gets on a line of Opened(), and an icon theme of its own once an icon is added.
// The process's own session bus goes there only if nothing opened it before.
class TTestDesktop final {
public:
  explicit TTestDesktop(const std::filesystem::path& folder);
  ~TTestDesktop();
  TTestDesktop(const TTestDesktop&) = delete;
  TTestDesktop& operator=(const TTestDesktop&) = delete;

  [[nodiscard]] const QString& Address() const { return FAddress; }
  [[nodiscard]] std::filesystem::path Opened() const { return FFolder / "opened.txt"; }
  // What xdg-open got, once it ran within the time-out; empty otherwise.
  [[nodiscard]] std::string WaitOpened() const;
  // A file manager answers on the bus from now on; false when it could not take its name.
  [[nodiscard]] bool StartFileManager();
  [[nodiscard]] const TFileManager& FileManager() const { return FManager; }
  // Whether the process's session bus is this one (it is opened once per process).
  [[nodiscard]] bool IsSessionBus() const;
  // The local file of the first item the file manager was asked to show within the time-out; empty
  // otherwise.
  [[nodiscard]] std::string WaitShown() const;
  // A one-colour icon by name in the desktop's icon theme, which is the current one from now on.
  void AddThemeIcon(const std::string& name, const QColor& colour);

private:
  std::filesystem::path FFolder;
  QString FAddress;
  std::optional<TScopedEnv> FEnv;
  TFileManager FManager;
  std::optional<std::pair<QStringList, QString>> FSavedTheme;  // search paths and name
};
