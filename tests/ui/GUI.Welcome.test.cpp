/*
 * Checks which catalogue a locale leads to, how the welcome window selects and switches languages,
 * and how the main view's start depends on that window. The tests work on program-wide state
 * (languages, settings, adapters, database), so the fixture adds a German catalogue beforehand and
 * resets that state afterwards. The last test makes two starts over the same data: the first waits
 * for the window to close before monitoring, and the second finds its adapters and starts at once.
 */
#include "GUI.Welcome.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QPointer>
#include <QPushButton>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.Lang.h"
#include "Core.LegacyData.h"
#include "Core.Settings.h"
#include "GUI.FormTranslation.h"
#include "GUI.MainView.h"
#include "TestSupport.h"

namespace {

TEST(GuessLanguageNameTest, TheLocaleNamesItsCatalogue) {
  // The language part decides, except that for Chinese the region matters: TW and HK give
  // Traditional, CN or no region gives Simplified. Encodings and "@" suffixes have no influence,
  // and an empty locale falls back to English like one without a catalogue.
  const std::pair<const char*, const char*> cases[] = {
      {"de_DE.UTF-8", "German"},
      {"el_GR.UTF-8", "English"},  // no catalogue
      {"zh_TW.UTF-8", "Chinese (Traditional)"},
      {"zh_HK", "Chinese (Traditional)"},
      {"zh_CN.UTF-8", "Chinese (Simplified)"},
      {"zh", "Chinese (Simplified)"},
      {"nb_NO.UTF-8", "Norwegian"},
      {"pt_BR.UTF-8", "Portuguese"},
      {"sv_SE@euro", "Swedish"},
      {"C.UTF-8", "English"},
      {"", "English"},
  };
  for (const auto& [locale, name] : cases) EXPECT_EQ(GuessLanguageName(locale), name) << locale;
}

class TWelcomeTest : public TBrimletTest {
protected:
  TWelcomeTest() : FSaved(Settings()) {
    // A second catalogue, wider than English, to switch to.
    const auto file = TempPath() / "de.ini";
    // The stream is a temporary that is destroyed at the end of the statement, so the file is
    // flushed and closed before LoadFromFile reads it.
    std::ofstream(file, std::ios::binary) << "[German]\nWindowScale=150\nContinue=Weiter\nMode=Modus\n";
    Language().LoadFromFile(file);
  }
  // Runs after the test body has destroyed its local windows and views, so none of them still uses
  // the adapters or the database released here.
  ~TWelcomeTest() override {
    const auto file = TempPath() / "en.ini";
    std::ofstream(file, std::ios::binary) << "[English]\nWindowScale=100\n";
    Language().LoadFromFile(file);
    GetAdapterList().Clear();
    FreeDB();
    Settings() = FSaved;
  }

private:
  TSettings FSaved;  // the welcome window's choices change the program's settings
};

TEST_F(TWelcomeTest, OpensInTheGuessedLanguageAndSwitchingRetranslatesWithoutWideningAgain) {
  int changes = 0;
  // Shared by both windows below, so changes adds up over the whole test: 1 after the first
  // window, 2 after the second.
  const auto translate = [&changes](QWidget& form) {
    ++changes;
    HandleFormShow(form);
  };
  // No catalogue for the guess: nothing selected, the window stays English until one is chosen.
  TfmWelcome unknown("Klingon", true);
  unknown.OnLanguageChanged = translate;
  EXPECT_EQ(unknown.SelectedLanguage(), "");
  EXPECT_TRUE(unknown.FModes->button(1)->isEnabled());
  unknown.show();
  QApplication::processEvents();
  EXPECT_EQ(unknown.btFinish->text(), QStringLiteral("Continue"));
  // Measured while the text is still English, yet it must already have room for the German scale
  // of 150; the later width checks compare against it.
  const int width = unknown.width();
  unknown.cmbLang->setCurrentIndex(unknown.cmbLang->findData(QStringLiteral("German")));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(Language().CurrentName(), "German");
  EXPECT_EQ(unknown.btFinish->text(), QStringLiteral("Weiter"));
  EXPECT_EQ(unknown.rgMode->title(), QStringLiteral("Modus"));
  EXPECT_EQ(unknown.width(), width);  // widened once, for the widest catalogue
  unknown.hide();

  // Back to English, so that the second window has to bring in German by itself. Its handler is
  // attached after construction, so the change counted below must be announced later than the
  // constructor.
  Language().Select("English");
  QPointer<TfmWelcome> window = new TfmWelcome("German", false);
  window->OnLanguageChanged = translate;
  EXPECT_EQ(window->SelectedLanguage(), "German");
  EXPECT_EQ(window->SelectedMode(), 0);
  EXPECT_FALSE(window->FModes->button(1)->isEnabled());  // no packet filter here
  window->show();
  QApplication::processEvents();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(Language().CurrentName(), "German");
  EXPECT_EQ(window->btFinish->text(), QStringLiteral("Weiter"));
  EXPECT_EQ(window->width(), width);

  const std::filesystem::path folder = std::filesystem::path(BRIMLET_BINARY_DIR) / "test-artefacts";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(window->grab().toImage().save(QString::fromStdString((folder / "welcome.png").string())));

  int closes = 0;
  window->OnClose = [&closes](TfmWelcome&) { ++closes; };
  window->btFinish->click();
  // The window's deletion waits as a posted DeferredDelete event. Delivering it here makes the
  // null check independent of a running event loop.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(window.isNull());  // frees itself
}

// Hidden windows are passed over, so a null result means that no welcome window is on screen.
TfmWelcome* OpenWelcome() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* welcome = qobject_cast<TfmWelcome*>(widget); welcome && welcome->isVisible()) return welcome;
  return nullptr;
}

TEST_F(TWelcomeTest, OnlyAFirstRunWaitsForItsChoicesAndTheOlderDataBeforeMonitoring) {
  // The older version's file beside the current database.
  std::filesystem::create_directories(DataHome() / "Marlinstock" / "Brimlet");
  sqlite3* old = nullptr;
  ASSERT_EQ(sqlite3_open(LegacyDBFileName().c_str(), &old), SQLITE_OK);
  // Rounded to a whole number, because it is pasted into the SQL as the integer DAY.
  const std::string day = std::to_string(std::lround(EncodeDate(2024, 3, 5)));
  ASSERT_EQ(sqlite3_exec(old,
                         ("CREATE TABLE USAGE (USER_NAME TEXT, DAY INTEGER, HOUR INTEGER, DATA_IN BIGINT, DATA_OUT BIGINT);"
                          "INSERT INTO USAGE VALUES ('alice', " + day + ", 9, 100, 200), ('alice', " + day + ", 10, 1, 2);")
                             .c_str(),
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Closes the connection before the main view starts, so this test holds no handle on the older
  // file while it is imported.
  sqlite3_close(old);
  {
    // The block destroys the first view before the results are read and the database is released
    // for the second start.
    TfmMainView view(nullptr, true);
    EXPECT_FALSE(view.Started());
    QApplication::processEvents();
    TfmWelcome* welcome = OpenWelcome();
    ASSERT_NE(welcome, nullptr);
    EXPECT_FALSE(view.Started());
    welcome->cmbLang->setCurrentIndex(welcome->cmbLang->findData(QStringLiteral("German")));
    // setChecked() also works on a disabled button, where click() would do nothing.
    welcome->FModes->button(1)->setChecked(true);  // chosen as if the packet filter were there
    // Closing is enough to finish the first run: Started() must be true when close() returns, with
    // no further event pass.
    welcome->close();
    EXPECT_TRUE(view.Started());
  }
  // The stored value is the id of the mode button checked above.
  EXPECT_EQ(QueryInt64("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'TrackMode'"), 1);
  EXPECT_EQ(QueryInt64("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'TrayHover'"), 6);
  EXPECT_EQ(QueryInt64("SELECT COUNT(*) FROM CONFIG WHERE PARAM_NAME = 'CurrLang' AND PARAM_VALUE = 'German'"), 1);
  EXPECT_EQ(QueryInt64("SELECT COUNT(*) FROM ADAPTER WHERE ACTIVE = 1"), 1);
  EXPECT_EQ(QueryInt64("SELECT COUNT(*) FROM ADAPTER WHERE ACTIVE = 1 AND KIND = 3"), 1);
  // The two old rows for alice, hours 9 and 10, bring in 100 + 1 = 101, booked on the adapter of
  // kind 3.
  EXPECT_EQ(QueryInt64("SELECT SUM(DATA_IN) FROM USAGE U JOIN USER N ON N.ID = U.USER_ID WHERE N.NAME = 'alice' "
                       "AND U.ADAPTER_ID = (SELECT ID FROM ADAPTER WHERE KIND = 3)"),
            101);

  // The next start knows its adapters: no welcome, monitoring at once, nothing imported again.
  GetAdapterList().Clear();
  // With the list emptied and the database released, the second view has to load both again, as a
  // new process would.
  FreeDB();
  TfmMainView view(nullptr, true);
  EXPECT_TRUE(view.Started());
  QApplication::processEvents();
  EXPECT_EQ(OpenWelcome(), nullptr);
  // The sum covers all users and adapters; adding the old rows a second time would make it 202.
  EXPECT_EQ(QueryInt64("SELECT SUM(DATA_IN) FROM USAGE"), 101);
}

}  // namespace
