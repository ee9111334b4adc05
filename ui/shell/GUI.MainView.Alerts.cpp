// The main form's side of the traffic alerts and the automatic reports.
#include "GUI.MainView.h"

#include <QMetaObject>

#include "Core.AdapterList.h"
#include "Core.AutoReports.h"
#include "Core.Lang.h"
#include "Core.Notify.h"
#include "GUI.Application.h"
#include "GUI.TimedMessage.h"

void TfmMainView::HookAlerts() {
  // Worker threads hand their completions to this form's thread.
  const auto poster = [this](std::function<void()> fn) {
    // Queued delivery returns to the worker at once and runs fn later from this form's event loop,
    // inside Guarded.
    QMetaObject::invokeMethod(this, [fn = std::move(fn)] { Guarded(fn); }, Qt::QueuedConnection);
  };
  TNotifyHandler& handler = GetNotifyHandler();
  handler.Mailer().SetPoster(poster);
  // The handlers capture this form, so UnhookAlerts has to run before it is destroyed.
  handler.OnShowGraphs = [this](TNotifyHandler&) { AlertShowGraphs(); };
  handler.OnMessage = [this](TNotifyHandler&) { AlertShowMessage(); };
  handler.OnMailError = [this](TNotifyHandler&, const std::string& errorText) { AlertMailFailed(errorText); };
  GetAutoReports().Workers().SetPoster(poster);
}

void TfmMainView::UnhookAlerts() {
  TNotifyHandler& handler = GetNotifyHandler();
  handler.OnShowGraphs = nullptr;
  handler.OnMessage = nullptr;
  handler.OnMailError = nullptr;
  // The waits come after the handlers are cleared but before the posters are, so work that
  // finishes meanwhile still has a poster to call.
  handler.Mailer().WaitAll();
  GetAutoReports().WaitForRuns();
  handler.Mailer().SetPoster(nullptr);
  GetAutoReports().Workers().SetPoster(nullptr);
}

void TfmMainView::AlertShowGraphs() {
  // Graphs already visible are left alone, so a repeated alert does not show them again.
  for (const auto& item : GetAdapterList())
    if (item->Active() && !item->IsGraphVisible()) item->ShowGraph();
}

void TfmMainView::AlertShowMessage() { ShowTimedMessage(GetNotifyHandler().GetAmountText()); }

void TfmMainView::AlertMailFailed(const std::string& errorText) {
  ShowTimedMessage(Language().Translate("E-mail sending failed") + "\r\n\r\n" + errorText);
}
