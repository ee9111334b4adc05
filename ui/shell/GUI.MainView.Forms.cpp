// The main form's screen hooks: first-show translation and scaling of every form, and the hot keys
// released while a settings window exists.
#include "GUI.MainView.h"

#include "GUI.Application.h"
#include "GUI.FormTranslation.h"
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
