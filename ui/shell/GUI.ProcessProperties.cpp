/*
 * Builds a window around a two-column tree and its model; the owner adds one row per pair and then
 * shows it.
 */
#include "GUI.ProcessProperties.h"

#include <QHeaderView>
#include <QVBoxLayout>

#include "Core.Lang.h"
#include "GUI.CommonTree.h"

TfmProcessProperties::TfmProcessProperties(QWidget* owner)
    : QWidget(owner, Qt::Window), stProperties(new TCommonTree(this)), FModel(new TCommonTreeModel(this)) {
  setObjectName(QStringLiteral("fmProcessProperties"));
  setWindowTitle(QString::fromStdString(Language().Translate("Properties")));
  // The window must be created with new, and a pointer kept to it dangles once it is closed.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(540, 240);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 15, 15, 15);
  stProperties->setObjectName(QStringLiteral("stProperties"));
  // The columns come first, because the header has sections 0 and 1 to size only when its model
  // has them.
  FModel->SetColumns({QString(), QString()});
  stProperties->setModel(FModel);
  stProperties->Setup(TreeFlags::kCopy | TreeFlags::kSave | TreeFlags::kMultiSelect);
  stProperties->header()->resizeSection(0, 150);
  stProperties->header()->resizeSection(1, 320);
  layout->addWidget(stProperties);
}

void TfmProcessProperties::AddProperty(const std::string& name, const std::string& value) {
  FModel->AddNode(nullptr, {QString::fromStdString(name), QString::fromStdString(value)});
}

void TfmProcessProperties::ShowModeless() {
  // Without an owner the window keeps its present geometry.
  if (const QWidget* owner = parentWidget()) {
    QRect bounds = geometry();
    bounds.moveCenter(owner->frameGeometry().center());
    setGeometry(bounds);
  }
  show();
}
