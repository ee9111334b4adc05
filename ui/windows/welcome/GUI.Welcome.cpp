/*
 * Guesses the interface language from the environment's locale and runs the window where the user
 * confirms it and picks a monitoring mode. Showing the window and changing the combo box both lead
 * to cmbLangChange, which switches the shared language object first and then calls
 * OnLanguageChanged. Closing leads to closeEvent, which passes the window to OnClose while its
 * selections can still be read. Both callbacks are assigned after construction, and an unset one
 * is skipped.
 */
#include "GUI.Welcome.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "Core.Lang.h"
#include "GUI.FormTranslation.h"
#include "GUI.SVGRenderer.h"
#include "GUI.Application.h"

std::string GuessLanguageName(std::string_view localeName) {
  // "ll[_CC][.codeset][@modifier]"
  const std::string_view language = localeName.substr(0, localeName.find_first_of("_.@"));
  // Chinese needs the whole locale name, as the language code alone does not settle the script:
  // "zh_TW.UTF-8" gives Traditional, while "zh_CN" and a bare "zh" give Simplified.
  if (language == "zh") {
    const bool traditional = localeName.find("_TW") != std::string_view::npos ||
                             localeName.find("_HK") != std::string_view::npos ||
                             localeName.find("_MO") != std::string_view::npos ||
                             localeName.find("Hant") != std::string_view::npos;
    return traditional ? "Chinese (Traditional)" : "Chinese (Simplified)";
  }
  struct TEntry {
    std::string_view Code, Name;
  };
  // Three codes share the Norwegian catalogue, since a locale may name the language as a whole or
  // either written form.
  static constexpr TEntry kNames[] = {
      {"cs", "Czech"},   {"da", "Danish"},    {"de", "German"},    {"es", "Spanish"},    {"fi", "Finnish"},
      {"fr", "French"},  {"it", "Italian"},   {"ja", "Japanese"},  {"ko", "Korean"},     {"nl", "Dutch"},
      {"no", "Norwegian"}, {"nb", "Norwegian"}, {"nn", "Norwegian"}, {"pl", "Polish"},   {"pt", "Portuguese"},
      {"ru", "Russian"}, {"sv", "Swedish"},
  };
  // The match is exact and case-sensitive: "pt_BR.UTF-8" was cut to "pt" and gives Portuguese,
  // while "C" matches nothing and falls through to English.
  for (const TEntry& entry : kNames)
    if (entry.Code == language) return std::string(entry.Name);
  return "English";
}

std::string SystemLocaleName() {
  // The first variable that is set and not empty wins, so an empty LC_ALL does not hide a usable
  // LANG.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return "";
}

TfmWelcome::TfmWelcome(const std::string& guessedLanguage, bool applicationsAvailable, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      cmbLang(new QComboBox(this)),
      rgMode(new QGroupBox(QStringLiteral("Mode"), this)),
      FModes(new QButtonGroup(this)),
      btFinish(new QPushButton(QStringLiteral("Continue"), this)),
      lblLang(new QLabel(QStringLiteral("Language"), this)),
      lblFinish(new QLabel(QStringLiteral("Once you close this window, Brimlet will start and will be available "
                                          "through the icon in the notification area."),
                           this)) {
  setObjectName(QStringLiteral("fmWelcome"));
  // The window must be created with new, and pointers to it must not be used once it has closed.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Brimlet"));
  resize(600, 400);
  cmbLang->setObjectName(QStringLiteral("cmbLang"));
  rgMode->setObjectName(QStringLiteral("rgMode"));
  btFinish->setObjectName(QStringLiteral("btFinish"));
  lblLang->setObjectName(QStringLiteral("lblLang"));
  lblFinish->setObjectName(QStringLiteral("lblFinish"));
  lblFinish->setWordWrap(true);

  // The names stay as item data: the visible texts are translated with the window.
  std::vector<std::string> names;
  Language().FillLanguageList(names);
  cmbLang->setMaxVisibleItems(20);
  for (const std::string& name : names) cmbLang->addItem(QString::fromStdString(name), QString::fromStdString(name));
  // Without a match findData returns -1, which clears the selection. The signal is connected only
  // afterwards, so filling the list and preselecting do not switch the language.
  cmbLang->setCurrentIndex(cmbLang->findData(QString::fromStdString(guessedLanguage)));
  connect(cmbLang, &QComboBox::currentIndexChanged, this, [this] { Guarded([this] { cmbLangChange(); }); });

  auto* modeLayout = new QVBoxLayout(rgMode);
  const QString modes[] = {
      QStringLiteral("Monitor a network adapter on this computer or a remote router."),
      QStringLiteral("Monitor application Internet usage while excluding local network traffic."),
  };
  for (int i = 0; i < 2; ++i) {
    auto* button = new QRadioButton(modes[i], rgMode);
    button->setObjectName(QStringLiteral("rbMode%1").arg(i));
    // The button's id is its index in modes, and SelectedMode returns that id; reordering the
    // texts would change what callers receive.
    FModes->addButton(button, i);
    modeLayout->addWidget(button);
  }
  FModes->button(0)->setChecked(true);
  FModes->button(1)->setEnabled(applicationsAvailable);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 15, 15, 15);
  layout->addWidget(lblLang);
  layout->addWidget(cmbLang);
  layout->addWidget(rgMode);
  layout->addWidget(lblFinish);
  auto* picture = new TSVGPaintBox("WELCOME_WINDOWS", Qt::AlignLeft | Qt::AlignBottom, this);
  picture->setObjectName(QStringLiteral("pbTray"));
  layout->addWidget(picture, 1);
  layout->addWidget(btFinish, 0, Qt::AlignRight);
  connect(btFinish, &QPushButton::clicked, this, &QWidget::close);
}

std::string TfmWelcome::SelectedLanguage() const { return cmbLang->currentData().toString().toStdString(); }

int TfmWelcome::SelectedMode() const { return FModes->checkedId(); }

void TfmWelcome::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for example on restoring a minimised
  // window, and need no new translation. The constructor could not do this, as OnLanguageChanged
  // is not yet set there.
  if (!event->spontaneous()) Guarded([this] { cmbLangChange(); });
}

void TfmWelcome::cmbLangChange() {
  // With nothing selected the current language stays in force.
  if (cmbLang->currentIndex() < 0) return;
  SetFirstShowState(*this, TFirstShow::fsTranslateAgain);  // translated again, not widened again
  Language().Select(SelectedLanguage());
  if (OnLanguageChanged) OnLanguageChanged(*this);
}

void TfmWelcome::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // Any way of closing starts the program, and only once.
  if (std::exchange(FClosed, true) || !OnClose) return;
  // FClosed is already true here, so a handler that closes the window again does not re-enter. Qt
  // defers the deletion, so sender remains valid during the call.
  Guarded([this] { OnClose(*this); });
}
