#include "GUI.ProcessLookup.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include "TestProcess.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& check, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(SearchWebAddressTest, TheTextIsEncodedAsAQueryValue) {
  struct TCase {
    const char* Site;
    const char* Text;
    const char* Address;
  };
  const TCase cases[] = {
      {"https://search.example", "Web Browser", "https://search.example/search?q=Web%20Browser"},
      {"https://search.example/", "a&b=c/d?e#f+g%", "https://search.example/search?q=a%26b%3Dc%2Fd%3Fe%23f%2Bg%25"},
      {"https://search.example", "Grüße ~._-", "https://search.example/search?q=Gr%C3%BC%C3%9Fe%20~._-"},
      {"", "anything", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(SearchWebAddress(c.Site, c.Text), c.Address) << c.Text;
}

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

// A private session bus, and an xdg-open on PATH that writes each argument it gets on a line.
class TProcessLookupTest : public TBrimletTest {
protected:
  TProcessLookupTest()
      : FEnv({{"PATH", (TempPath() / "bin").string() + ":" + std::getenv("PATH")}}) {
    fs::create_directories(TempPath() / "bin");
    const fs::path opener = TempPath() / "bin" / "xdg-open";
    WriteFileText(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + Opened().string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    const fs::path socket = TempPath() / "bus";
    WriteFileText(TempPath() / "bus.conf",
                  "<busconfig><type>session</type><listen>unix:path=" + socket.string() +
                      "</listen><policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/><allow receive_sender=\"*\"/>"
                      "</policy></busconfig>");
    FBus.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + (TempPath() / "bus.conf").string()});
    EXPECT_TRUE(WaitFor([&] { return fs::exists(socket); }));
    FAddress = QString::fromStdString("unix:path=" + socket.string());
  }
  ~TProcessLookupTest() override {
    QDBusConnection::disconnectFromBus(QStringLiteral("lookup-client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("lookup-fm"));
  }

  fs::path Opened() const { return TempPath() / "opened.txt"; }

  TScopedEnv FEnv;
  std::optional<TChildProcess> FBus;
  QString FAddress;
};

TEST_F(TProcessLookupTest, OpenFileLocationAsksTheFileManagerElseOpensTheFolderWithoutAShell) {
  // A folder name a shell would run commands from.
  const fs::path folder = TempPath() / "my apps $(touch pwned); `touch pwned2` 'q\"";
  const fs::path file = folder / "app";
  QDBusConnection client = QDBusConnection::connectToBus(FAddress, QStringLiteral("lookup-client"));
  ASSERT_TRUE(client.isConnected());

  // No file manager on the bus: the folder through xdg-open, as one argument.
  ProcessLookup().OpenFileLocation(file.string(), client);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Opened()) && !ReadFileText(Opened()).empty(); }));
  EXPECT_EQ(ReadFileText(Opened()), folder.string() + "\n");
  EXPECT_FALSE(fs::exists(TempPath() / "pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));
  fs::remove(Opened());

  // No bus at all: the same.
  ProcessLookup().OpenFileLocation(file.string(), QDBusConnection(QStringLiteral("not connected")));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Opened()) && !ReadFileText(Opened()).empty(); }));
  EXPECT_EQ(ReadFileText(Opened()), folder.string() + "\n");
  fs::remove(Opened());

  // A file manager answers: it gets the file's address, and xdg-open is not started.
  QDBusConnection fm = QDBusConnection::connectToBus(FAddress, QStringLiteral("lookup-fm"));
  TFileManager manager;
  ASSERT_TRUE(fm.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(fm.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  ProcessLookup().OpenFileLocation(file.string(), client);
  ASSERT_TRUE(WaitFor([&] { return !manager.Shown.isEmpty(); }));
  ASSERT_EQ(manager.Shown.size(), 1);
  const QUrl shown(manager.Shown[0], QUrl::StrictMode);
  EXPECT_TRUE(shown.isValid() && shown.isLocalFile()) << manager.Shown[0].toStdString();
  EXPECT_EQ(shown.toLocalFile().toStdString(), file.string());
  std::this_thread::sleep_for(300ms);
  QCoreApplication::processEvents();
  EXPECT_FALSE(fs::exists(Opened()));

  // A path that is not absolute opens nothing.
  ProcessLookup().OpenFileLocation("app", QDBusConnection(QStringLiteral("not connected")));
  ProcessLookup().OpenFileLocation("", client);
  std::this_thread::sleep_for(300ms);
  QCoreApplication::processEvents();
  EXPECT_FALSE(fs::exists(Opened()));
}

}  // namespace

#include "GUI.ProcessLookup.test.moc"
