#include "GUI.ProcessLookup.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QStringList>
#include <QUrl>

#include "TestDesktop.h"
#include "TestSupport.h"
#include "TestUi.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

// A desktop of the test's own, and a client connection to its bus.
class TProcessLookupTest : public TBrimletTest {
protected:
  ~TProcessLookupTest() override { QDBusConnection::disconnectFromBus(QStringLiteral("lookup-client")); }

  TTestDesktop FDesktop{TempPath()};
};

TEST_F(TProcessLookupTest, OpenFileLocationAsksTheFileManagerElseOpensTheFolderWithoutAShell) {
  // A folder name a shell would run commands from.
  const fs::path folder = TempPath() / "my apps $(touch pwned); `touch pwned2` 'q\"";
  const fs::path file = folder / "app";
  QDBusConnection client = QDBusConnection::connectToBus(FDesktop.Address(), QStringLiteral("lookup-client"));
  ASSERT_TRUE(client.isConnected());

  // No file manager on the bus: the folder through xdg-open, as one argument.
  ProcessLookup().OpenFileLocation(file.string(), client);
  EXPECT_EQ(FDesktop.WaitOpened(), folder.string() + "\n");
  EXPECT_FALSE(fs::exists(TempPath() / "pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));
  fs::remove(FDesktop.Opened());

  // No bus at all: the same.
  ProcessLookup().OpenFileLocation(file.string(), QDBusConnection(QStringLiteral("not connected")));
  EXPECT_EQ(FDesktop.WaitOpened(), folder.string() + "\n");
  fs::remove(FDesktop.Opened());

  // A file manager answers: it gets the file's address, and xdg-open is not started.
  ASSERT_TRUE(FDesktop.StartFileManager());
  const QStringList& shownItems = FDesktop.FileManager().Shown;
  ProcessLookup().OpenFileLocation(file.string(), client);
  ASSERT_TRUE(WaitUntil([&] { return !shownItems.isEmpty(); }, 10s));
  ASSERT_EQ(shownItems.size(), 1);
  const QUrl shown(shownItems[0], QUrl::StrictMode);
  EXPECT_TRUE(shown.isValid() && shown.isLocalFile()) << shownItems[0].toStdString();
  EXPECT_EQ(shown.toLocalFile().toStdString(), file.string());
  std::this_thread::sleep_for(300ms);
  QCoreApplication::processEvents();
  EXPECT_FALSE(fs::exists(FDesktop.Opened()));

  // A path that is not absolute opens nothing.
  ProcessLookup().OpenFileLocation("app", QDBusConnection(QStringLiteral("not connected")));
  ProcessLookup().OpenFileLocation("", client);
  std::this_thread::sleep_for(300ms);
  QCoreApplication::processEvents();
  EXPECT_FALSE(fs::exists(FDesktop.Opened()));
}

}  // namespace

