/*
 * Provides the lookup commands for the process selected in a list. The selection is never stored:
 * FSelected is asked again on each update and each command, so a command acts on what is selected
 * at that moment.
 */
#include "GUI.ProcessActions.h"

#include <filesystem>

#include <QAction>
#include <QMenu>
#include <QWidget>

#include "Core.Lang.h"
#include "Core.Settings.h"
#include "GUI.Application.h"
#include "GUI.ProcessLookup.h"
#include "GUI.ProcessProperties.h"

namespace {

QAction* NewAction(QObject* owner, const char* name, const char* text) {
  auto* action = new QAction(QString::fromStdString(Language().Translate(text)), owner);
  action->setObjectName(QString::fromLatin1(name));
  return action;
}

}  // namespace

// selected must already be callable here, since the closing Update() calls it. The actions are
// created from the parameter owner, not FOwner, because they are declared before that member and
// so initialised earlier.
TProcessActions::TProcessActions(QWidget& owner, std::function<std::optional<TLookupTarget>()> selected)
    : QObject(&owner),
      acProperties(NewAction(&owner, "acProperties", "Properties")),
      acOpenLocation(NewAction(&owner, "acOpenLocation", "Open File Location")),
      acSearchWeb(NewAction(&owner, "acSearchWeb", "Search Web")),
      FOwner(owner),
      FSelected(std::move(selected)) {
  connect(acProperties, &QAction::triggered, this, [this] { Guarded([this] { ShowProperties(); }); });
  connect(acOpenLocation, &QAction::triggered, this, [this] {
    Guarded([this] {
      if (const auto target = FSelected()) ProcessLookup().OpenFileLocation(target->Path);
    });
  });
  connect(acSearchWeb, &QAction::triggered, this, [this] {
    Guarded([this] {
      if (const auto target = FSelected()) ProcessLookup().SearchWeb(target->SearchText);
    });
  });
  Update();
}

void TProcessActions::AddTo(QMenu& menu) {
  menu.addActions({acProperties, acOpenLocation, acSearchWeb});
  // Refreshes the enabled states just before the menu appears, as the selection or the settings
  // may have changed since the last update.
  connect(&menu, &QMenu::aboutToShow, this, [this] { Update(); });
}

void TProcessActions::Update() {
  const std::optional<TLookupTarget> target = FSelected();
  acProperties->setEnabled(target.has_value());
  // A bare name such as "foo" leaves the command disabled, while "/usr/bin/foo" enables it.
  acOpenLocation->setEnabled(target && std::filesystem::path(target->Path).is_absolute());
  acSearchWeb->setEnabled(target && !Settings().SearchWebURL.empty());
}

void TProcessActions::ShowProperties() {
  const std::optional<TLookupTarget> target = FSelected();
  if (!target) return;
  auto* properties = new TfmProcessProperties(FOwner.window());
  // Properties may be an empty function, and calling that would throw; the window then opens
  // without added rows.
  if (target->Properties)
    for (const auto& [name, value] : target->Properties()) properties->AddProperty(name, value);
  properties->ShowModeless();
}
