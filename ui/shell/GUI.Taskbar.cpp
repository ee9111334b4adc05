/*
 * Keeps one small window inside the band of the chosen taskbar and makes it anew when the desktop
 * changes under it. Init does the first placement and starts the watch, whose calls pass through a
 * settling timer and end in either a mere move or a full Rebuild. Rebuild finds the band, creates
 * the form and positions it, in that order, because each step reads what the one before stored.
 * When a step throws, a timer tries again, and a locked session holds rebuilds back until the
 * unlock.
 */
#include "GUI.Taskbar.h"

#include <algorithm>
#include <exception>

#include <QObject>
#include <QTimer>

#include "Core.DB.h"
#include "Core.Lang.h"
#include "Core.Settings.h"
#include "GUI.Application.h"
#include "GUI.Taskbar.Form.h"
#include "GUI.Taskbar.Locator.h"
#include "GUI.TimedMessage.h"

namespace {

constexpr int kMargin = 2;
constexpr int kMinThickness = 20;

// The widget's extent across the band: the band less its margins, but never below the widget's minimum.
std::pair<int, int> Across(int start, int thickness) {
  // A 24-pixel band leaves exactly 20 between its margins. A 23-pixel band would leave 19, so
  // there the widget drops the margins and takes all 23.
  if (thickness - 2 * kMargin >= kMinThickness) return {start + kMargin, thickness - 2 * kMargin};
  return {start, thickness};
}

}  // namespace

uint8_t ResolveAnchor(uint8_t anchor, bool canAnchorLeft) { return anchor == 1 && canAnchorLeft ? 1 : 2; }

QRect ElementRect(const QRect& band, uint8_t anchor, int width, int height) {
  if (IsBandVertical(band)) {
    const auto [left, thickness] = Across(band.left(), band.width());
    // std::clamp needs an upper bound no lower than the lower one, hence the inner max: a band 22
    // pixels high would otherwise give 18 against a minimum of 20.
    const int length = std::clamp(height, kMinThickness, std::max(kMinThickness, band.height() - 2 * kMargin));
    const int top = anchor == 1 ? band.top() + kMargin : band.top() + band.height() - kMargin - length;
    return {left, top, thickness, length};
  }
  const auto [top, thickness] = Across(band.top(), band.height());
  const int length = std::clamp(width, kMinThickness, std::max(kMinThickness, band.width() - 2 * kMargin));
  // Counted from the width because QRect::right() is one pixel short of it. A band from 0, 1920
  // wide, with length 100 gives 1920 - 2 - 100 = 1818.
  const int left = anchor == 1 ? band.left() + kMargin : band.left() + band.width() - kMargin - length;
  return {left, top, length, thickness};
}

bool TRebuildGate::Request() {
  if (!FLocked) return true;
  ++FPending;
  return false;
}

void TRebuildGate::Lock() {
  FLocked = true;
  FPending = 0;
}

// However many requests were counted, the caller gets one true and rebuilds once. Without a
// request during the lock the answer is false.
bool TRebuildGate::Unlock() {
  FLocked = false;
  const bool pending = FPending > 0;
  FPending = 0;
  return pending;
}

TTaskbarElement::TTaskbarElement(std::function<void()> onDisplaysChanged, std::unique_ptr<ITaskbarShell> shell)
    : FOnDisplaysChanged(std::move(onDisplaysChanged)), FShell(std::move(shell)),
      FContext(std::make_unique<QObject>()), FRetry(new QTimer(FContext.get())) {
  FRetry->setSingleShot(true);
  FRetry->setInterval(1000);
  QObject::connect(FRetry, &QTimer::timeout, FContext.get(), [this] { Guarded([this] { Rebuild(); }); });
  FLocator = std::make_unique<TAutomation>([this] { Guarded([this] { Init(); }); });
  FLocator->OnChange = [this] { UpdatePosition(); };
}

TTaskbarElement::~TTaskbarElement() {
  // FRetry is a child of the context and is deleted here too, so nothing below may use it.
  FContext.reset();  // no timer or watch calls back from here on
  DestroyForm();
  FLocator.reset();
}

void TTaskbarElement::SetRetryInterval(int milliseconds) { FRetry->setInterval(milliseconds); }

void TTaskbarElement::Init() {
  // Set before Rebuild because CanAnchorLeft depends on it: otherwise the first placement would
  // fall back to the right end and UpdatePosition would overwrite a TaskAnchor of 1.
  FInitialised = true;
  Rebuild();
  // Bursts of screen and panel changes settle into one placement.
  auto* settle = new QTimer(FContext.get());
  settle->setSingleShot(true);
  settle->setInterval(50);
  QObject::connect(settle, &QTimer::timeout, FContext.get(), [this] {
    Guarded([this] {
      // Kept before LocateTaskbar overwrites it. The form takes its orientation when constructed,
      // so a turned band needs a new form, while any other change only needs a move.
      const bool wasVertical = FIsVertical;
      try {
        LocateTaskbar();
      } catch (const std::exception&) {
        Rebuild();  // reports and retries as a first placement does
        return;
      }
      if (!FForm || FIsVertical != wasVertical)
        Rebuild();
      else
        UpdatePosition();
    });
  });
  // Starting a running timer begins its 50 ms again: changes at 0 and 30 ms lead to one placement
  // at about 80 ms.
  FShell->Watch(*FContext, [settle] { settle->start(); });
  if (FOnDisplaysChanged) FOnDisplaysChanged();
}

void TTaskbarElement::Rebuild() {
  if (!FGate.Request()) return;
  ++FRebuilds;
  try {
    LocateTaskbar();
    CreateForm();
    UpdatePosition();
    FAttempts = 0;
    FRetry->stop();
  } catch (const std::exception& error) {
    // Removes a form that was created before a later step failed, so no half-prepared widget stays
    // on screen.
    DestroyForm();
    // The desktop may still be starting: try again later, and tell the user once when it stays so.
    if (++FAttempts < kMaxCreateAttempts) {
      FRetry->start();
      return;
    }
    // Failures one to nine start the timer; the tenth ends the series. A later rebuild gets ten
    // new attempts, but FFailureShown stays set, so the element shows its notice once at most.
    FAttempts = 0;
    if (!FFailureShown) {
      FFailureShown = true;
      ShowTimedMessage(Language().Translate("The speed widget cannot be shown in the taskbar") + ": " + error.what());
    }
  }
}

void TTaskbarElement::LocateTaskbar() {
  // Cleared first, so that a throw further down leaves IsLocatorReady false.
  FLocated = false;
  TMultimonTray& tray = MultimonTray();
  tray.Assign(FShell->Screens(), Settings().TaskHeight);
  tray.AcquireShared();
  const TTaskbarLayoutItem* found = tray.FindByName(Settings().TaskMonitor);
  // Copied while the lock is held, since found points into the shared list. After the release only
  // its being null is tested.
  if (found) FTaskbar = *found;
  tray.ReleaseShared();
  if (!found) throw ETaskbarException("Taskbar not found");
  FIsVertical = IsBandVertical(FTaskbar.Rect);
  FLocated = true;
}

void TTaskbarElement::CreateForm() {
  DestroyForm();
  FWidth = Settings().TaskWidth;
  FHeight = Settings().TaskHeight;
  auto* form = new TfmTaskbar(FIsVertical, FShell->IsCompositing());
  form->setWindowTitle(QStringLiteral("Brimlet"));
  form->OnResize = [this](const QSize& size, bool ended) { FormResized(size, ended); };
  form->OnClick = [this] {
    if (OnClick) OnClick();
  };
  form->OnContextPopup = [this](const QPoint& pos) {
    if (OnContextPopup) OnContextPopup(pos);
  };
  form->OnPopupOpen = [this] {
    if (OnPopupOpen) OnPopupOpen();
  };
  form->OnPopupClose = [this] {
    if (OnPopupClose) OnPopupClose();
  };
  // Stored before the form is prepared, so that DestroyForm can delete it if a call below throws.
  FForm = form;
  FShell->PrepareForm(*form, FTaskbar);
  form->setGeometry(ElementRect(FTaskbar.Rect, ResolveAnchor(Settings().TaskAnchor, CanAnchorLeft()), FWidth, FHeight));
  form->show();
}

// Deleting null does nothing, and the QPointer clears itself when the form goes, so repeated calls
// are harmless.
void TTaskbarElement::DestroyForm() { delete FForm.data(); }

void TTaskbarElement::UpdatePosition() {
  if (!FForm) return;
  TSettings& settings = Settings();
  const uint8_t anchor = ResolveAnchor(settings.TaskAnchor, CanAnchorLeft());
  if (settings.TaskAnchor == 1 && anchor != 1) settings.TaskAnchor = 2;  // for this run only
  FForm->setGeometry(ElementRect(FTaskbar.Rect, anchor, FWidth, FHeight));
  FShell->Raise(*FForm);
  FForm->update();
}

void TTaskbarElement::RequestRecreate() {
  // Runs from the event loop, after the caller has returned, so the form is not deleted beneath a
  // handler still running on it.
  QTimer::singleShot(0, FContext.get(), [this] { Guarded([this] { Rebuild(); }); });
}

void TTaskbarElement::ApplySettings() {
  if (FForm) FForm->ApplySettings();
}

void TTaskbarElement::SetSessionLocked(bool locked) {
  if (locked)
    FGate.Lock();
  else if (FGate.Unlock())
    Rebuild();
}

bool TTaskbarElement::IsLocatorReady() const { return FInitialised && FLocated; }

void TTaskbarElement::FormResized(const QSize& size, bool ended) {
  if (!FForm) return;
  // Only the length along the band follows the drag; the thickness comes from the band.
  if (FIsVertical)
    FHeight = size.height();
  else
    FWidth = size.width();
  // Each step of a drag places the form again so that its anchored end stays put. The last step
  // only saves the length.
  if (ended)
    StoreSize();
  else
    UpdatePosition();
}

void TTaskbarElement::StoreSize() {
  TSettings& settings = Settings();
  if (FIsVertical)
    settings.TaskHeight = FHeight;
  else
    settings.TaskWidth = FWidth;
  settings.Save(DB());
}
