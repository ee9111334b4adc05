/*
 * Gives desktop-facing tests a substitute for the session bus, the opener program, the file
 * manager and the icon theme, and lets them read back what the program asked for. The bus daemon
 * starts with the first desktop and serves the whole process, while the PATH entry, file manager
 * connection and theme belong to one TTestDesktop. The first desktop has to exist before anything
 * opens the session bus, or that connection goes elsewhere. Requests arrive from outside the test,
 * so the Wait methods poll for them.
 */
#include "TestDesktop.h"

#include <chrono>
#include <cstdlib>
#include <optional>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QIcon>
#include <QImage>

#include "TestProcess.h"
#include "TestUi.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Names a Qt connection separate from the session bus one, so it can be closed without touching
// the connection the program uses.
const QString kFileManagerConnection = QStringLiteral("test-desktop-fm");
const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString kThemeName = QStringLiteral("test-desktop");

// One bus for the whole test process, named by DBUS_SESSION_BUS_ADDRESS from its start on: a process
// opens its session bus only once.
struct TPrivateBus {
  // Declared before the daemon, so the folder with the socket is destroyed after it.
  TTempDir Folder;
  std::optional<TChildProcess> Daemon;
  QString Address;

  TPrivateBus() {
    const fs::path socket = Folder / "bus";
    WriteFileText(Folder / "bus.conf",
                  "<busconfig><type>session</type><listen>unix:path=" + socket.string() +
                      "</listen><policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
                      "<allow receive_sender=\"*\"/></policy></busconfig>");
    // With --nofork the daemon stays in the process started here, so Daemon holds the real one and
    // not a parent that has already exited.
    Daemon.emplace(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + (Folder / "bus.conf").string()});
    // The socket file appears once the daemon listens; a client that connected earlier would fail.
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(socket); }, 10s)) << "dbus-daemon did not start";
    Address = QString::fromStdString("unix:path=" + socket.string());
    setenv("DBUS_SESSION_BUS_ADDRESS", Address.toStdString().c_str(), 1);
  }
};

// Built on first use and kept until the process ends, so each desktop gets the same address.
const TPrivateBus& PrivateBus() {
  static const TPrivateBus bus;
  return bus;
}

}  // namespace

// Qt finds the slot by its name in the string, so renaming Open would still compile but no address
// would arrive.
TUrlSink::TUrlSink(const QString& scheme) : FScheme(scheme) { QDesktopServices::setUrlHandler(scheme, this, "Open"); }

TUrlSink::~TUrlSink() { QDesktopServices::unsetUrlHandler(FScheme); }

TTestDesktop::TTestDesktop(const fs::path& folder) : FFolder(folder), FAddress(PrivateBus().Address) {
  const fs::path bin = folder / "bin";
  fs::create_directories(bin);
  const fs::path opener = bin / "xdg-open";
  // Each run overwrites the file, so it holds the arguments of the latest call only.
  WriteFileText(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + Opened().string() + "'\n");
  // Without the execute permission the script would be passed over in the PATH search.
  fs::permissions(opener, fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  FEnv.emplace(std::map<std::string, std::string>{{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}});
}

TTestDesktop::~TTestDesktop() {
  // Done in the body, while FManager still exists, so the bus cannot call an object that is
  // already destroyed.
  QDBusConnection::disconnectFromBus(kFileManagerConnection);
  if (FSavedTheme) {
    QIcon::setThemeSearchPaths(FSavedTheme->first);
    QIcon::setThemeName(FSavedTheme->second);
  }
}

std::string TTestDesktop::WaitOpened() const {
  std::string text;
  // The shell creates the file before printf writes to it, so existence alone is not enough and
  // the text must be non-empty.
  WaitUntil([&] { return fs::exists(Opened()) && !(text = ReadFileText(Opened())).empty(); }, 10s);
  return text;
}

bool TTestDesktop::StartFileManager() {
  QDBusConnection bus = QDBusConnection::connectToBus(FAddress, kFileManagerConnection);
  const QString path = QStringLiteral("/org/freedesktop/FileManager1");
  // The object is registered before the name, so whoever sees the service on the bus also finds
  // its object.
  return bus.registerObject(path, &FManager, QDBusConnection::ExportAllSlots) && bus.registerService(kFileManagerService);
}

// Asks the session bus whether it knows the unique name of the file manager's connection. That
// connection exists only after StartFileManager, so the answer is false before.
bool TTestDesktop::IsSessionBus() const {
  const QDBusConnection session = QDBusConnection::sessionBus();
  const QDBusConnection own = QDBusConnection(kFileManagerConnection);
  return session.isConnected() && own.isConnected() && session.interface() != nullptr &&
         session.interface()->isServiceRegistered(own.baseService()).value();
}

std::string TTestDesktop::WaitShown() const {
  if (!WaitUntil([&] { return !FManager.Shown.isEmpty(); }, 10s)) return {};
  // Strict parsing turns a wrongly encoded address into an invalid one, which gives an empty path
  // instead of a silently repaired one.
  return QUrl(FManager.Shown.front(), QUrl::StrictMode).toLocalFile().toStdString();
}

void TTestDesktop::AddThemeIcon(const std::string& name, const QColor& colour) {
  const fs::path icons = FFolder / "icons";
  const fs::path theme = icons / kThemeName.toStdString();
  // Only the first icon saves the previous theme and installs this one. A second save would store
  // the test theme as the one to restore.
  if (!FSavedTheme) {
    FSavedTheme.emplace(QIcon::themeSearchPaths(), QIcon::themeName());
    fs::create_directories(theme / "32x32" / "apps");
    WriteFileText(theme / "index.theme",
                  "[Icon Theme]\nName=Test\nDirectories=32x32/apps\n\n[32x32/apps]\nSize=32\nType=Fixed\n");
    QIcon::setThemeSearchPaths({QString::fromStdString(icons.string())});
    QIcon::setThemeName(kThemeName);
  }
  // The size and the folder below must match the index file, which declares a fixed size of 32 in
  // 32x32/apps.
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(colour);
  EXPECT_TRUE(image.save(QString::fromStdString((theme / "32x32" / "apps" / (name + ".png")).string()), "PNG"));
}
