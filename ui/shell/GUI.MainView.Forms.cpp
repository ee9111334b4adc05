// The main form's screen hooks: first-show translation and scaling of every form, and the hot keys
// released while a settings window exists.
#include "GUI.MainView.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.LegacyData.h"
#include "Core.ProcessTrack.Collector.h"
#include "Core.Settings.h"
#include "GUI.Application.h"
#include "GUI.FormTranslation.h"
#include "GUI.Utils.h"
#include "GUI.Welcome.h"
#include "OSUtil.HotKey.h"

namespace {

constexpr const char* kSettingsClass = "TfmSettings";

}  // namespace

void TfmMainView::CreateScreenHook() {
  FScreenHook = std::make_unique<TScreenHook>();
  FScreenHook->OnFormAdded = [this](QWidget& form) { Guarded([this, &form] { ScreenFormAdded(form); }); };
  FScreenHook->OnFormRemoved = [this](const QMetaObject* formClass) {
    Guarded([this, formClass] { ScreenFormRemoved(formClass); });
  };
  FScreenHook->OnFormShow = [this](QWidget& form) { Guarded([this, &form] { FormShowHandler(form); }); };
}

void TfmMainView::ScreenFormAdded(QWidget& form) {
  if (!IsFormOfClass(form.metaObject(), kSettingsClass) || !THotKeyGrabber::IsSupported()) return;
  if (FSettingsForms++ > 0) return;
  FGraphHotKey->SetShortCut(0);
  FUsageHotKey->SetShortCut(0);
}

void TfmMainView::ScreenFormRemoved(const QMetaObject* formClass) {
  if (!IsFormOfClass(formClass, kSettingsClass) || !THotKeyGrabber::IsSupported()) return;
  if (FSettingsForms == 0 || --FSettingsForms > 0) return;
  ApplyHotKeys();
}

void TfmMainView::FormShowHandler(QWidget& form) { HandleFormShow(form); }

void TfmMainView::TranslateForm(QObject& root) {
  // The update checker holds no texts of its own: its boxes and window are translated when shown.
  ::TranslateForm(root);
}

void TfmMainView::ShowWelcome() {
  auto* welcome = new TfmWelcome(GuessLanguageName(SystemLocaleName()), TPlatformProcessCollector::IsAvailable());
  welcome->OnLanguageChanged = [this](QWidget& form) { FormShowHandler(form); };
  welcome->OnClose = [view = QPointer<TfmMainView>(this)](TfmWelcome& sender) {
    if (view) view->WelcomeClose(sender);
  };
  // It has no owner: it goes with the form when the program ends before it was closed.
  connect(this, &QObject::destroyed, welcome, &QObject::deleteLater);
  welcome->show();
}

void TfmMainView::WelcomeClose(TfmWelcome& welcome) {
  const std::string language = welcome.SelectedLanguage();
  for (QAction* item : pmiLanguage->actions())
    if (!language.empty() && item->text().toStdString() == language) LanguageMenuClick(item);
  TSettings& settings = Settings();
  if (const int mode = welcome.SelectedMode(); mode >= 0) settings.TrackMode = static_cast<uint8_t>(mode);
  if (settings.TrackMode == 1) settings.TrayHover = 6;  // hovering shows the applications
  settings.Save(DB());  // also the language, as CurrLang
  if (settings.TrackMode == 1) {
    GetAdapterList().ActivateApplicationsOnly();
    GetAdapterList().Save();
  }
  // A failed import is reported; monitoring starts all the same, as there is no other way out.
  Guarded([this] { ImportLegacyData(); });
  Start();
}

void TfmMainView::ImportLegacyData() {
  TLegacyData legacy(DB());
  if (legacy.ImportOldDatabase()) Settings().Load(DB(), ScreenSystemTraits());  // it may bring settings
}
