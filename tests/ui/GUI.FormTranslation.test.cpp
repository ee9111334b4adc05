/*
 * Builds small Qt forms with English texts, loads a German or French catalogue and checks what
 * translation and widening make of them. Some tests call TranslateForm or ScaleControl directly.
 * Others install HandleFormShow in a TScreenHook, so that a plain show() triggers the work, and
 * then steer repeats through the form's first-show state. The catalogue is shared by the whole
 * program, so a test loads the one it needs before the call or show that should use it. The
 * fixture owns the forms handed to Own.
 */
#include "GUI.FormTranslation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "Core.DB.h"
#include "Core.Lang.h"
#include "GUI.CommonTree.h"
#include "GUI.OnlineUpdate.h"
#include "GUI.Taskbar.Form.h"
#include "GUI.TimedMessage.h"
#include "TestSupport.h"
#include "TestUi.h"

namespace {

// Begins with a UTF-8 byte order mark and ends its lines with CR LF, while the French text has
// neither, so the loader meets both forms. A literal is split after an escape because a hex escape
// swallows following hex digits: the "e" of "en" would otherwise join \x9F.
constexpr const char* kGerman = "\xEF\xBB\xBF[Deutsch]\r\n"
                                "WindowScale=130\r\n"
                                "Settings=Einstellungen\r\n"
                                "Options=Optionen\r\n"
                                "Close=Schlie\xC3\x9F" "en\r\n"
                                "Exit=Beenden\r\n"
                                "Quit the program=Programm beenden\r\n"
                                "Daily=T\xC3\xA4glich\r\n"
                                "Weekly=W\xC3\xB6" "chentlich\r\n"
                                "Monthly=Monatlich\r\n"
                                "Search=Suchen\r\n"
                                "Application=Anwendung\r\n"
                                "Download=Herunterladen\r\n"
                                "General=Allgemein\r\n"
                                "Language=Sprache\r\n"
                                "Show graph=Graph zeigen\r\n"
                                "Open File=Datei \xC3\xB6" "ffnen\r\n"
                                "Notification=Benachrichtigung\r\n"
                                "New version=Neue Version\r\n"
                                "New version of %s is available!=%s: neue Version verf\xC3\xBC" "gbar!\r\n";

// Deliberately short: a text without an entry here, such as "Your version", has to stay English.
// Its scale of 150 differs from the German 130, so a second widening would show in the width.
constexpr const char* kFrench = "[Fran\xC3\xA7" "ais]\n"
                                "WindowScale=150\n"
                                "Settings=Param\xC3\xA8tres\n"
                                "Close=Fermer\n"
                                "Options=Options\n"
                                "Daily=Quotidien\n"
                                "New version=Nouvelle version\n";

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Every test leaves the program's catalogues English again and no window open.
class TFormTranslationTest : public TBrimletTest {
protected:
  // The forms go first, so none is alive when the catalogue changes under them. TempPath() still
  // works here because the base class is destroyed after this body.
  ~TFormTranslationTest() override {
    FForms.clear();
    Load("[English]\nWindowScale=100\n", "en.ini");
    FreeDB();  // the taskbar graph's form reads the settings
  }

  // Binary mode keeps the line ends exactly as written in the literal. The stream is a temporary,
  // so the file is flushed and closed before LoadFromFile opens it.
  void Load(const char* text, const char* name) {
    const std::filesystem::path file = TempPath() / name;
    std::ofstream(file, std::ios::binary) << text;
    Language().LoadFromFile(file);
  }

  // Takes ownership and returns the same pointer for use in the test. Pass only forms without a
  // parent, since a parent would delete them a second time.
  template <class T>
  T* Own(T* form) {
    FForms.emplace_back(form);
    return form;
  }

  std::vector<std::unique_ptr<QWidget>> FForms;
};

// A settings-like dialog with one control of each rule's class.
struct TSample {
  QDialog* Form;
  QLabel* Label;
  QPushButton* Button;
  QGroupBox* Group;
  QCheckBox* Check;
  QRadioButton* Radio;
  QLineEdit* Edit;
  QComboBox* Combo;
  QTabWidget* Tabs;
  TCommonTree* Tree;
  QMenu* Menu;
  QAction* Action;
  QAction* Separator;
  QToolButton* Tool;
};

TSample MakeSample() {
  TSample s{};
  s.Form = new QDialog;
  s.Form->setWindowTitle(QStringLiteral("Settings"));
  auto* layout = new QVBoxLayout(s.Form);
  s.Label = new QLabel(QStringLiteral("Options"), s.Form);
  s.Button = new QPushButton(QStringLiteral("Close"), s.Form);
  s.Group = new QGroupBox(QStringLiteral("Options"), s.Form);
  auto* groupLayout = new QVBoxLayout(s.Group);
  s.Check = new QCheckBox(QStringLiteral("Daily"), s.Group);
  s.Radio = new QRadioButton(QStringLiteral("Weekly"), s.Group);
  groupLayout->addWidget(s.Check);
  groupLayout->addWidget(s.Radio);
  // "Close" is also a catalogue key, so translating the typed text by mistake would turn it into
  // "Schließen" and be noticed.
  s.Edit = new QLineEdit(QStringLiteral("Close"), s.Form);  // what the user typed
  s.Edit->setPlaceholderText(QStringLiteral("Search"));
  s.Combo = new QComboBox(s.Form);
  s.Combo->addItems({QStringLiteral("Daily"), QStringLiteral("Weekly"), QStringLiteral("Monthly")});
  // An index other than 0 matters: emptying and refilling the list would lose it, whereas
  // replacing the item texts in place keeps it.
  s.Combo->setCurrentIndex(2);
  s.Tabs = new QTabWidget(s.Form);
  s.Tabs->addTab(new QWidget, QStringLiteral("General"));
  s.Tree = new TCommonTree(s.Form);
  // The tree is made the model's parent because setModel does not take ownership.
  auto* model = new TCommonTreeModel(s.Tree);
  model->SetColumns({QStringLiteral("Application"), QStringLiteral("Download")});
  s.Tree->setModel(model);
  s.Menu = new QMenu(s.Form);
  s.Menu->setTitle(QStringLiteral("Language"));
  s.Action = new QAction(QStringLiteral("Exit"), s.Form);
  // Differs from the action's text, which makes it a tooltip of its own with its own catalogue
  // entry.
  s.Action->setToolTip(QStringLiteral("Quit the program"));
  s.Menu->addAction(s.Action);
  s.Separator = s.Menu->addSection(QStringLiteral("Close"));  // a separator with a text
  s.Tool = new QToolButton(s.Form);
  auto* shown = new QAction(QStringLiteral("Show graph"), s.Form);
  // The button takes its text from this action, so the test expects the translated action text to
  // arrive on the button.
  s.Tool->setDefaultAction(shown);
  // The check box and radio button are left out because the group's layout holds them. The menu
  // and the actions are not laid out at all.
  for (QWidget* widget : std::initializer_list<QWidget*>{s.Label, s.Button, s.Group, s.Edit, s.Combo, s.Tabs, s.Tree, s.Tool})
    layout->addWidget(widget);
  return s;
}

TEST_F(TFormTranslationTest, EveryRuleReplacesItsClassTextsAndLeavesTheRest) {
  const TSample s = MakeSample();
  Own(s.Form);
  int indexChanges = 0;
  // Connected after MakeSample has chosen index 2, so the count covers only what translation
  // causes.
  QObject::connect(s.Combo, &QComboBox::currentIndexChanged, [&indexChanges] { ++indexChanges; });
  Load(kGerman, "de.ini");
  TranslateForm(*s.Form);

  const std::pair<QString, QString> texts[] = {
      {s.Form->windowTitle(), QStringLiteral("Einstellungen")},
      {s.Label->text(), QStringLiteral("Optionen")},
      {s.Button->text(), U("Schließen")},
      {s.Group->title(), QStringLiteral("Optionen")},
      {s.Check->text(), U("Täglich")},
      {s.Radio->text(), U("Wöchentlich")},
      {s.Edit->placeholderText(), QStringLiteral("Suchen")},
      {s.Edit->text(), QStringLiteral("Close")},  // the user's text is not the program's
      {s.Combo->itemText(0), U("Täglich")},
      {s.Combo->itemText(2), QStringLiteral("Monatlich")},
      {s.Tabs->tabText(0), QStringLiteral("Allgemein")},
      {s.Tree->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Anwendung")},
      {s.Tree->model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Herunterladen")},
      {s.Menu->title(), QStringLiteral("Sprache")},
      {s.Menu->actions().at(0)->text(), QStringLiteral("Beenden")},  // the item is its action
      {s.Action->toolTip(), QStringLiteral("Programm beenden")},
      {s.Separator->text(), QStringLiteral("Close")},
      {s.Tool->text(), QStringLiteral("Graph zeigen")},
  };
  // The number names the row of the table, counted from 0: "entry 7" is the typed text of the line
  // edit.
  for (size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(texts[i].first, texts[i].second) << "entry " << i;
  EXPECT_EQ(s.Combo->currentIndex(), 2);
  EXPECT_EQ(indexChanges, 0);
}

// QAction returns its text as the tooltip while none is set. Storing the translated tooltip would
// freeze it at "Schließen", and the later change to "Exit" would reveal that.
TEST_F(TFormTranslationTest, AnActionWithoutItsOwnToolTipKeepsFollowingItsText) {
  auto* form = Own(new QWidget);
  auto* action = new QAction(QStringLiteral("Close"), form);
  Load(kGerman, "de.ini");
  TranslateForm(*form);
  EXPECT_EQ(action->toolTip(), U("Schließen"));
  action->setText(QStringLiteral("Exit"));
  EXPECT_EQ(action->toolTip(), QStringLiteral("Exit"));
}

TEST_F(TFormTranslationTest, ScalingWidensTheFormAboutItsCentreAndGrowsExplicitWidths) {
  auto* form = Own(new QWidget);
  auto* layout = new QHBoxLayout(form);
  auto* fixed = new QPushButton(QStringLiteral("Close"), form);
  // A fixed width is a minimum and a maximum of equal size. Both must grow from 80 to 120, or the
  // button would stop being fixed.
  fixed->setFixedWidth(80);
  auto* minimum = new QLineEdit(form);
  minimum->setMinimumWidth(100);
  auto* free = new QLineEdit(form);  // the layout gives it what is left
  auto* panel = new QWidget(form);    // children placed by hand
  panel->setMinimumHeight(40);
  auto* placed = new QPushButton(QStringLiteral("Options"), panel);
  placed->setGeometry(100, 5, 50, 24);
  for (QWidget* widget : {static_cast<QWidget*>(fixed), static_cast<QWidget*>(minimum), static_cast<QWidget*>(free),
                          panel})
    layout->addWidget(widget);
  form->setGeometry(500, 300, 400, 120);
  // Showing the form makes the layout hand out real widths. Read earlier, free->width() would be
  // only a default size.
  form->show();
  const int freeWidth = free->width();
  form->hide();

  ScaleControl(1.5, *form);
  // 400 * 1.5 = 600, so 200 pixels are added and half of them move the left edge from 500 to 400.
  // Top and height stay.
  EXPECT_EQ(form->geometry(), QRect(400, 300, 600, 120));
  EXPECT_EQ(fixed->minimumWidth(), 120);
  EXPECT_EQ(fixed->maximumWidth(), 120);
  EXPECT_EQ(minimum->minimumWidth(), 150);
  EXPECT_EQ(free->minimumWidth(), 0);
  // No layout places this button, so its left edge and width are scaled themselves: 100 becomes
  // 150 and 50 becomes 75.
  EXPECT_EQ(placed->geometry(), QRect(150, 5, 75, 24));
  form->show();
  EXPECT_EQ(fixed->width(), 120);
  EXPECT_GT(free->width(), freeWidth) << "the layout hands the new room on";
  EXPECT_EQ(form->height(), 120);
}

TEST_F(TFormTranslationTest, TheFirstShowWidensByTheCatalogueAndTranslatesOnce) {
  // Local to the test, so the hook is gone before the fixture's destructor deletes the forms.
  TScreenHook hook;
  hook.OnFormShow = HandleFormShow;
  Load(kGerman, "de.ini");  // WindowScale 130
  const TSample s = MakeSample();
  Own(s.Form);
  s.Form->setGeometry(500, 300, 600, 400);
  s.Form->show();
  // 600 * 1.3 = 780; half of the added 180 moves the left edge from 500 to 410.
  EXPECT_EQ(s.Form->geometry(), QRect(410, 300, 780, 400));
  EXPECT_EQ(s.Button->text(), U("Schließen"));
  EXPECT_EQ(FirstShowState(*s.Form), TFirstShow::fsDone);
  EXPECT_EQ(s.Menu->title(), QStringLiteral("Sprache")) << "popups go with their form";

  // Another catalogue: the open window keeps its texts until it asks again, and is widened only once.
  Load(kFrench, "fr.ini");
  s.Form->hide();
  s.Form->show();
  EXPECT_EQ(s.Button->text(), U("Schließen"));
  // Asks for the texts alone to be done at the next show. The handler acts on showing, hence the
  // hide and show that follow.
  SetFirstShowState(*s.Form, TFirstShow::fsTranslateAgain);
  s.Form->hide();
  s.Form->show();
  // The button read "Schließen" until now, which is no key of the French catalogue, so the lookup
  // must still start from the English "Close".
  EXPECT_EQ(s.Button->text(), QStringLiteral("Fermer"));
  EXPECT_EQ(s.Combo->itemText(0), QStringLiteral("Quotidien"));
  EXPECT_EQ(s.Combo->currentIndex(), 2);
  // Another widening by 150 would have given 1170.
  EXPECT_EQ(s.Form->width(), 780);
}

TEST_F(TFormTranslationTest, OnlyAWideningCatalogueWidensAndTheTaskbarGraphIsLeftAlone) {
  TScreenHook hook;
  hook.OnFormShow = HandleFormShow;
  // No catalogue is loaded before this form, so the test relies on starting with one that does not
  // widen.
  auto* english = Own(new QWidget);
  english->setWindowTitle(QStringLiteral("Settings"));
  english->setGeometry(500, 300, 400, 100);
  english->show();
  EXPECT_EQ(english->geometry(), QRect(500, 300, 400, 100));

  Load(kGerman, "de.ini");
  auto* german = Own(new QWidget);
  german->setGeometry(500, 300, 400, 100);
  german->show();
  // 400 * 1.3 = 520, and half of the added 120 moves the left edge to 440.
  EXPECT_EQ(german->geometry(), QRect(440, 300, 520, 100));

  auto* taskbar = Own(new TfmTaskbar(false));
  // The title has a German entry, so it would change if this form were translated like the others.
  taskbar->setWindowTitle(QStringLiteral("Settings"));
  taskbar->setGeometry(500, 300, 400, 100);
  taskbar->show();
  EXPECT_EQ(taskbar->geometry(), QRect(500, 300, 400, 100));
  EXPECT_EQ(taskbar->windowTitle(), QStringLiteral("Settings"));
}

TEST_F(TFormTranslationTest, TheHookSeesEachFormOnceAndItsEndWithItsClass) {
  TScreenHook hook;
  QStringList added;
  QStringList removed;
  hook.OnFormAdded = [&added](QWidget& form) { added << QLatin1String(form.metaObject()->className()); };
  // Receives the class instead of the form, because an object under destruction no longer reports
  // its derived class through metaObject().
  hook.OnFormRemoved = [&removed](const QMetaObject* formClass) { removed << QLatin1String(formClass->className()); };
  // Held here and not by Own, so that the form can end while the hook is still listening.
  auto taskbar = std::make_unique<TfmTaskbar>(false);
  taskbar->show();
  taskbar->hide();
  taskbar->show();
  auto menu = std::make_unique<QMenu>();
  menu->popup(QPoint(10, 10));  // a popup is not a form
  menu->close();
  taskbar.reset();
  EXPECT_EQ(added, QStringList{QStringLiteral("TfmTaskbar")});
  EXPECT_EQ(removed, QStringList{QStringLiteral("TfmTaskbar")});
}

// Texts composed around a translated word follow the language of the show, not of the construction,
// and each time the window is translated again.
TEST_F(TFormTranslationTest, ComposedTextsAreComposedInTheLanguageOfTheShow) {
  TScreenHook hook;
  hook.OnFormShow = HandleFormShow;
  auto* notice = Own(new TfmTimedMessage);
  notice->SetRemaining(60);
  TUpdateCheck check;
  check.LocalVersion = "1.0";
  check.RemoteVersion = "2.0";
  auto* update = Own(new TfmUpdateFound(check, "https://downloads.test/"));
  auto* newVersion = update->findChild<QLabel*>(QStringLiteral("lbNewVersion"));
  auto* headline = update->findChild<QLabel*>(QStringLiteral("lbHeadline"));
  // Checked before any show, which proves that the constructors already composed these texts in
  // English.
  EXPECT_EQ(notice->windowTitle(), QStringLiteral("Brimlet Notification"));
  EXPECT_EQ(newVersion->text(), QStringLiteral("New version: 2.0"));

  Load(kGerman, "de.ini");
  notice->show();
  update->show();
  EXPECT_EQ(notice->windowTitle(), QStringLiteral("Brimlet Benachrichtigung"));
  EXPECT_EQ(newVersion->text(), QStringLiteral("Neue Version: 2.0"));
  // Only the end is compared, as the German pattern starts with %s and the test does not fix what
  // fills it.
  EXPECT_TRUE(headline->text().endsWith(U(": neue Version verfügbar!"))) << headline->text().toStdString();

  Load(kFrench, "fr.ini");
  SetFirstShowState(*update, TFirstShow::fsTranslateAgain);
  update->hide();
  update->show();
  EXPECT_EQ(newVersion->text(), QStringLiteral("Nouvelle version: 2.0"));
  // The French catalogue has no "Your version", so the English words remain around LocalVersion.
  EXPECT_EQ(update->findChild<QLabel*>(QStringLiteral("lbYourVersion"))->text(), QStringLiteral("Your version: 1.0"));
}

}  // namespace
