/*
 * Shows the connection monitor: a status panel repainted each second, and a list with one row per
 * recorded day. RefreshList copies the days from the log into FItems, whose elements the rows
 * point to, and writes their texts into the model; a delegate paints the rating column. The
 * monitor reports from its own thread, so its notices are queued to the window before the list is
 * touched. Rows and FItems must change together.
 */
#include "GUI.Uptime.h"

#include <algorithm>

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include "Core.DB.h"
#include "Core.Formatter.h"
#include "Core.Lang.h"
#include "Core.Settings.h"
#include "Core.Uptime.h"
#include "GUI.Application.h"
#include "GUI.CommonTree.h"
#include "GUI.Downtime.h"
#include "GUI.SVGRenderer.h"
#include "GUI.Utils.h"
#include "Reporting.Base.h"
#include "Reporting.Export.h"

namespace {

QString Tr(std::string_view text) { return QString::fromStdString(Language().Translate(text)); }

// Red sits in the lowest byte and blue in the third, so 0x0000FF gives pure red; passing the
// number straight to QColor would swap red and blue.
QColor ToQColor(TColor color) { return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }

// Paints the rating column's stars.
class TStarDelegate final : public QStyledItemDelegate {
public:
  TStarDelegate(const std::vector<TUptimeItem>& items, TCommonTreeModel& model, QObject* parent)
      : QStyledItemDelegate(parent), FItems(items), FModel(model) {}

  // The base class paints the cell first, so the stars lie on top. The rating is worked out from
  // mean ping and downtime at each paint, so values changed in place show after a repaint.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    const TTreeNode* node = FModel.NodeOf(index);
    if (!node || !node->Object) return;
    const auto& item = *static_cast<const TUptimeItem*>(node->Object);
    const int margin = 3;
    const QRect cell = option.rect.adjusted(margin, margin, -margin, -margin);
    if (cell.width() <= 0 || cell.height() <= 0) return;
    const int rating = UptimeRating(item.MeanPing, item.Downtime);
    // A cell of 100 by 22 leaves 94 by 16, so the step is the smaller of 18 and 19: five stars 16
    // wide and 18 apart end within the cell.
    const int step = std::min(cell.width() / 5, cell.height() + margin);
    for (int k = 0; k < rating; ++k)
      SVGRenderer().Render(*painter, "STAR", QRect(cell.left() + k * step, cell.top(), cell.height(), cell.height()),
                           painter->device()->devicePixelRatioF(), false, Qt::AlignLeft | Qt::AlignVCenter);
  }

private:
  const std::vector<TUptimeItem>& FItems;
  TCommonTreeModel& FModel;
};

// The status panel: painted by its window.
class TStatusPanel final : public QWidget {
public:
  explicit TStatusPanel(std::function<void(QWidget&)> paint, QWidget* parent) : QWidget(parent), FPaint(std::move(paint)) {
    setObjectName(QStringLiteral("pbStatus"));
    setMinimumHeight(64);
  }

protected:
  void paintEvent(QPaintEvent*) override { FPaint(*this); }

private:
  std::function<void(QWidget&)> FPaint;
};

}  // namespace

TfmUptime::TfmUptime(TUptime& uptime, TSQLiteDBEx& db, QWidget* parent)
    : QWidget(parent, Qt::Window),
      FUptime(uptime),
      FDB(db),
      FLog(db),
      cbEnableUptime(new QCheckBox(this)),
      pbStatus(new TStatusPanel([this](QWidget& panel) { PaintStatus(panel); }, this)),
      stUptime(new TCommonTree(this)),
      FModel(new TCommonTreeModel(this)),
      tmTimer(new QTimer(this)),
      pmUptime(new QMenu(this)),
      acDetails(new QAction(Tr("Details"), this)),
      acClearLog(new QAction(Tr("Clear Log"), this)),
      acExportPingData(new QAction(Tr("Export Ping Data"), this)),
      acExportDowntimeData(new QAction(Tr("Export Downtime Data"), this)) {
  setObjectName(QStringLiteral("fmUptime"));
  setWindowTitle(Tr("Connection Monitor"));
  resize(720, 480);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 15, 15, 15);
  cbEnableUptime->setObjectName(QStringLiteral("cbEnableUptime"));
  cbEnableUptime->setText(Tr("Internet connection status monitoring"));
  // Set before toggled is connected, so showing the current state doesn't write the settings back.
  cbEnableUptime->setChecked(FUptime.Enabled());
  layout->addWidget(cbEnableUptime);
  layout->addSpacing(10);
  pbStatus->setFixedHeight(72);
  layout->addWidget(pbStatus);
  layout->addSpacing(15);
  stUptime->setObjectName(QStringLiteral("stUptime"));
  FModel->SetColumns({Tr("Date"), Tr("Downtime"), Tr("Best ping"), Tr("Average ping"), Tr("Rating")});
  FModel->OnCompareNodes = [](const TTreeNode& a, const TTreeNode& b, int column) {
    return TUptimeLog::CompareDays(*static_cast<const TUptimeItem*>(a.Object), *static_cast<const TUptimeItem*>(b.Object),
                                   column);
  };
  stUptime->setModel(FModel);
  stUptime->setItemDelegateForColumn(4, new TStarDelegate(FItems, *FModel, stUptime));
  for (QAction* action : {acDetails, acClearLog}) pmUptime->addAction(action);
  pmUptime->addSeparator();
  pmUptime->addActions({acExportPingData, acExportDowntimeData});
  stUptime->SetPopupMenu(pmUptime);
  stUptime->Setup(0x37);
  layout->addWidget(stUptime, 1);

  acDetails->setObjectName(QStringLiteral("acDetails"));
  acClearLog->setObjectName(QStringLiteral("acClearLog"));
  acExportPingData->setObjectName(QStringLiteral("acExportPingData"));
  acExportDowntimeData->setObjectName(QStringLiteral("acExportDowntimeData"));
  connect(cbEnableUptime, &QCheckBox::toggled, this, [this](bool checked) {
    Guarded([this, checked] {
      Settings().EnableUptime = checked;
      FUptime.SetEnabled(checked);
      Settings().Save(FDB);
      pbStatus->update();
    });
  });
  connect(acDetails, &QAction::triggered, this, [this] {
    Guarded([this] {
      if (const TTreeNode* node = FModel->NodeOf(stUptime->currentIndex()); node && node->Object)
        ShowDetails(*static_cast<const TUptimeItem*>(node->Object));
    });
  });
  connect(stUptime, &TCommonTree::nodeDoubleClicked, this, [this](TTreeNode* node) {
    Guarded([this, node] {
      if (node && node->Object) ShowDetails(*static_cast<const TUptimeItem*>(node->Object));
    });
  });
  connect(acClearLog, &QAction::triggered, this, [this] {
    Guarded([this] {
      if (!ConfirmOkCancel(Language().Translate("Clear the connection uptime log?"))) return;
      FLog.Clear();
      RefreshList();
    });
  });
  connect(acExportPingData, &QAction::triggered, this, [this] { Guarded([this] { ExportData(true); }); });
  connect(acExportDowntimeData, &QAction::triggered, this, [this] { Guarded([this] { ExportData(false); }); });
  // Whether a row is current can change without a refresh, so Details is checked again just before
  // the menu opens.
  connect(pmUptime, &QMenu::aboutToShow, this, [this] { UpdateActions(); });
  // The status depends on the current time as well as on the monitor, so it is repainted each
  // second even without news.
  connect(tmTimer, &QTimer::timeout, pbStatus, qOverload<>(&QWidget::update));
  tmTimer->start(1000);

  // The monitor writes on its own thread; the refresh belongs to this one.
  FListener = FUptime.Listeners.Add([this](TUptimeMonitor&) {
    QMetaObject::invokeMethod(this, [this] { Guarded([this] { RefreshList(); }); }, Qt::QueuedConnection);
  });
  RefreshList();
}

// Without this the monitor's list would keep a lambda that holds a dead window.
TfmUptime::~TfmUptime() { FUptime.Listeners.Remove(FListener); }

// Has two ways: with the same number of days the values are overwritten in place, else the rows
// are rebuilt. Both set all three text kinds, or the copied and raw texts would lag behind the
// shown ones.
void TfmUptime::RefreshList() {
  std::vector<TUptimeItem> items = FLog.ReadDays();
  const TFormatter& formatter = Formatter();
  const auto texts = [&formatter](const TUptimeItem& item, TTextKind kind) {
    std::vector<QString> row;
    for (int column = 0; column < 5; ++column)
      row.push_back(QString::fromStdString(TUptimeLog::DayText(item, column, kind, formatter)));
    return row;
  };
  if (items.size() == FItems.size()) {
    // Same days: the values change in place, so order and selection stay.
    std::copy(items.begin(), items.end(), FItems.begin());
    // The copy assigned into the existing elements, so each node's pointer is still valid and now
    // leads to the new values.
    FModel->ForEachNode([&](TTreeNode& node) {
      if (!node.Object) return;
      const auto& item = *static_cast<const TUptimeItem*>(node.Object);
      FModel->SetTexts(node, TTextKind::tkDisplay, texts(item, TTextKind::tkDisplay));
      FModel->SetTexts(node, TTextKind::tkCopy, texts(item, TTextKind::tkCopy));
      FModel->SetTexts(node, TTextKind::tkRaw, texts(item, TTextKind::tkRaw));
    });
    stUptime->viewport()->update();
  } else {
    FModel->BeginUpdate();
    FModel->Clear();
    // The old rows must be cleared before this move, since they point into the buffer it releases.
    // Item addresses are taken only afterwards, when FItems no longer grows.
    FItems = std::move(items);
    for (TUptimeItem& item : FItems) {
      TTreeNode* node = FModel->AddNode(nullptr, texts(item, TTextKind::tkDisplay), &item);
      FModel->SetTexts(*node, TTextKind::tkCopy, texts(item, TTextKind::tkCopy));
      FModel->SetTexts(*node, TTextKind::tkRaw, texts(item, TTextKind::tkRaw));
    }
    FModel->EndUpdate();
  }
  UpdateActions();
}

void TfmUptime::UpdateActions() {
  const bool hasRows = !FItems.empty();
  // Details needs a current row, the other actions only a non-empty list.
  acDetails->setEnabled(FModel->NodeOf(stUptime->currentIndex()) != nullptr);
  for (QAction* action : {acClearLog, acExportPingData, acExportDowntimeData}) action->setEnabled(hasRows);
  stUptime->UpdateActions();
}

void TfmUptime::ShowDetails(const TUptimeItem& item) {
  // The day is handed over by value, so a refresh of the list while the dialog is open does not
  // disturb it.
  TfmDowntime details(FDB, item.Day, this);
  details.exec();
}

void TfmUptime::ExportData(bool pingTable) {
  std::string fileName;
  const TLanguage& language = Language();
  const std::string filter = language.Translate("Plain text") + "|*.txt|CSV|*.csv|HTML|*.htm|XML|*.xml|JSON|*.json";
  if (!ExecuteFileDialog(fileName, filter, "txt", "", "", true)) return;
  ExportTo(fileName, pingTable);
}

// Takes the name as given, without a dialog, and derives the format from it. BeginTable and
// EndTable frame whichever log table is chosen, so the log's own methods only write its content.
void TfmUptime::ExportTo(const std::string& fileName, bool pingTable) const {
  const std::string caption = windowTitle().toStdString();
  WriteReportFile(fileName, ReportFormatForFile(fileName), caption, [&](TReportWriter& writer) {
    writer.BeginTable("export", caption);
    if (pingTable)
      FLog.WritePingTable(writer);
    else
      FLog.WriteDowntimeTable(writer);
    writer.EndTable();
  });
}

void TfmUptime::PaintStatus(QWidget& panel) {
  const TSettings& settings = Settings();
  QPainter painter(&panel);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(panel.rect(), ToQColor(settings.BackColor));
  const TUptimeMonitor* monitor = FUptime.Monitor();
  // With no monitor there is no status to work out, so the panel stays a plain background.
  if (!monitor) return;
  const int padding = 10;
  const TUptimeStatus status = UptimeStatus(*monitor, Now());
  // The image square comes from the smaller side. At a height of 72 the image is 52 by 52 at 10,
  // 10, and the text starts at 10 + 72 = 82, clear of it.
  const int side = std::min(panel.width(), panel.height());
  SVGRenderer().Render(painter, status.Image, QRect(padding, padding, side - 2 * padding, side - 2 * padding),
                       panel.devicePixelRatioF(), false, Qt::AlignCenter);
  QRect text = panel.rect().adjusted(padding, padding, -padding, -padding);
  text.setLeft(text.left() + side);
  painter.setPen(ToQColor(settings.TextColor));
  const QRect upper(text.left(), text.top(), text.width(), text.height() / 2);
  // Taking the rest of the height instead of half gives the lower line the odd pixel, so 53 splits
  // into 26 and 27.
  const QRect lower(text.left(), text.top() + text.height() / 2, text.width(), text.height() - text.height() / 2);
  painter.drawText(upper, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(status.Upper));
  painter.drawText(lower, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(status.Lower));
}
