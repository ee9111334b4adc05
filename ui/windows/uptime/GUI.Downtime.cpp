/*
 * Shows one recorded day as a chart of mean pings per hour above a list of its outages. The
 * constructor does the work: it reads hours and outages from the log once, fills the chart and
 * then the model, and nothing is reread later. The rows point into FItems, so that list must stay
 * unchanged while the dialog lives.
 */
#include "GUI.Downtime.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Core.Formatter.h"
#include "Core.Lang.h"
#include "Core.Settings.h"
#include "GUI.CommonTree.h"
#include "GUI.UsageChart.h"

namespace {

QLabel* Divider(const QString& caption, QWidget* parent) {
  auto* label = new QLabel(caption, parent);
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  return label;
}

}  // namespace

TfmDowntime::TfmDowntime(TSQLiteDBEx& db, TDateTime day, QWidget* parent)
    : QDialog(parent), FDay(day), FChart(new TUsageChart(this)), stDowntime(new TCommonTree(this)),
      FModel(new TCommonTreeModel(this)) {
  setObjectName(QStringLiteral("fmDowntime"));
  setWindowTitle(QString::fromStdString(Language().Translate("Downtime")));
  resize(560, 480);
  const TUptimeLog log(db);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 15, 15, 15);
  layout->addWidget(Divider(QString::fromStdString(Language().Translate("Average ping")), this));
  layout->addSpacing(10);

  FChart->SetChartType(TUsageChartType::ctReceived);
  FChart->RawValues = true;
  FChart->OnFormatValue = [](std::string& text, uint64_t value) {
    text = std::to_string(value) + " " + Language().Translate("ms");
  };
  // A negative mean is drawn as 0, since the cast to unsigned would make it huge. Hour is a plain
  // number, so 9 times kOneHour gives the time of day for the label.
  for (const THourPing& hour : log.ReadHours(day))
    FChart->AddPoint(FormatShortTime(hour.Hour * kOneHour), static_cast<uint64_t>(std::max<int64_t>(hour.MeanPing, 0)), 0);
  layout->addWidget(FChart, 1);
  layout->addSpacing(10);
  layout->addWidget(Divider(QString::fromStdString(Language().Translate("Downtime")), this));
  layout->addSpacing(10);

  FItems = log.ReadOutages(day);
  FModel->SetColumns({QString::fromStdString(Language().Translate("Time")),
                      QString::fromStdString(Language().Translate("Duration"))});
  const TFormatter& formatter = Formatter();
  FModel->BeginUpdate();
  // Taken by reference because each node keeps the item's address; a copy would be gone after its
  // pass through the loop.
  for (TDowntimeItem& item : FItems) {
    std::vector<QString> shown, raw;
    for (int column = 0; column < 2; ++column) {
      shown.push_back(QString::fromStdString(TUptimeLog::OutageText(item, day, column, TTextKind::tkDisplay, formatter)));
      raw.push_back(QString::fromStdString(TUptimeLog::OutageText(item, day, column, TTextKind::tkRaw, formatter)));
    }
    TTreeNode* node = FModel->AddNode(nullptr, std::move(shown), &item);
    FModel->SetTexts(*node, TTextKind::tkRaw, std::move(raw));
  }
  FModel->EndUpdate();
  stDowntime->setModel(FModel);
  stDowntime->Setup(0x37);
  layout->addWidget(stDowntime, 1);
}
