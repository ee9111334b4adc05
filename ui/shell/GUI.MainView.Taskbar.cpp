// The main form's taskbar graph: the element that hosts it and the display menu.
#include "GUI.MainView.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMetaObject>

#include "Core.DB.h"
#include "Core.Lang.h"
#include "Core.Settings.h"
#include "GUI.Application.h"
#include "GUI.Taskbar.h"

// Queues the update to run after the current event, so the element is not created or destroyed
// inside the click that asked for it. Each queued run reads the settings afresh.
void TfmMainView::QueueUpdateTaskbarElement() {
  QMetaObject::invokeMethod(this, [this] { Guarded([this] { UpdateTaskbarElement(); }); }, Qt::QueuedConnection);
}

// Brings the element in line with Settings().TaskBar. An existing element that is still wanted is
// kept and only gets the new settings and position.
void TfmMainView::UpdateTaskbarElement() {
  const bool wanted = Settings().TaskBar;
  if (wanted && !FTaskbarElement) {
    FTaskbarElement = std::make_unique<TTaskbarElement>([this] { Guarded([this] { TaskbarDisplaysChanged(); }); });
    FTaskbarElement->OnClick = [this] { Guarded([this] { TrayIconClick(); }); };
    FTaskbarElement->OnContextPopup = [this](const QPoint& pos) { pmMain->popup(pos); };
    FTaskbarElement->OnPopupOpen = [this] { Guarded([this] { TrayIconPopupOpen(); }); };
    FTaskbarElement->OnPopupClose = [this] { Guarded([this] { TrayIconPopupClose(); }); };
  } else if (!wanted && FTaskbarElement) {
    FTaskbarElement.reset();
    pmiSpeedWidgetPosition->menuAction()->setVisible(false);
  }
  if (FTaskbarElement) {
    FTaskbarElement->ApplySettings();
    FTaskbarElement->UpdatePosition();
  }
  UpdateActions();
}

// The element calls this, possibly many times; FDisplayMenuBuilt keeps the display items from
// being added twice.
void TfmMainView::TaskbarDisplaysChanged() {
  const bool ready = FTaskbarElement && FTaskbarElement->IsLocatorReady();
  pmiSpeedWidgetPosition->menuAction()->setVisible(ready);
  UpdateActions();
  if (!ready || FDisplayMenuBuilt) return;
  const TMultimonTray& tray = MultimonTray();
  tray.AcquireShared();
  try {
    // With one display the flag stays false, so a later call that finds a second one still builds
    // the items.
    if (tray.Count() > 1) {
      FDisplayMenuBuilt = true;
      auto* group = new QActionGroup(pmiSpeedWidgetPosition);
      const TTaskbarLayoutItem* chosen = tray.FindByName(Settings().TaskMonitor);
      for (int i = 0; i < tray.Count(); ++i) {
        QAction* item = pmiSpeedWidgetPosition->addAction(
            QString::fromStdString(Language().TranslateFormat("Display %u", {static_cast<unsigned>(i + 1)})));
        item->setObjectName(QStringLiteral("pmiDisplay%1").arg(i + 1));
        item->setCheckable(true);
        // Compared by address, which is why the lock is held from FindByName to the end of the
        // loop.
        item->setChecked(&tray.Items(i) == chosen);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [this, i] { Guarded([this, i] { DisplayMenuClick(i); }); });
      }
    }
  } catch (...) {
    tray.ReleaseShared();
    throw;
  }
  tray.ReleaseShared();
}

void TfmMainView::DisplayMenuClick(int index) {
  const TMultimonTray& tray = MultimonTray();
  tray.AcquireShared();
  // The index dates from when the menu was built, so it is checked against the present count. The
  // name is stored, not the index.
  if (index < tray.Count()) Settings().TaskMonitor = tray.Items(index).Name;
  tray.ReleaseShared();
  if (FTaskbarElement) FTaskbarElement->RequestRecreate();
  Settings().Save(DB());
}
