/*
 * Draws how much of a traffic quota is used and how far its period has run, with a way to edit the
 * quota and the reminder. The painter builds a quota from the global settings and the database
 * each time, so the drawing keeps no state that could grow stale. Editing therefore writes the
 * settings first, then saves them, renews the description and asks for a repaint. Day counts and
 * usage texts come from free functions that the painter combines with its bar and caption helpers.
 */
#include "GUI.Quota.h"

#include <cmath>

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "Core.AdapterList.h"
#include "Core.Colors.h"
#include "Core.DB.h"
#include "Core.Formatter.h"
#include "Core.Lang.h"
#include "Core.Settings.h"
#include "GUI.Application.h"
#include "GUI.PassPrompt.h"
#include "GUI.QuotaModify.h"

namespace {

QString Tr(std::string_view text) { return QString::fromStdString(Language().Translate(text)); }

// Red is in the lowest byte, then green, then blue: 0xFF8000 gives red 0, green 128 and blue 255.
QColor ToQColor(TColor color) { return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }

// Whole days between two moments, as the period bar counts them.
int64_t WholeDays(TDateTime a, TDateTime b) {
  // The values count in days. Half a millisecond is added before the fraction is cut, so a
  // rounding error cannot cost a day: 6.999999999 counts as 7, while 6.9 stays 6. The order of the
  // two moments does not matter.
  return static_cast<int64_t>(std::abs(a - b) + 0.5 / kMSecsPerDay);
}

// Paints the whole bar in a darkened colour first, then the used share over it in the full colour.
void DrawBar(QPainter& painter, const QRectF& rect, TColor color, uint64_t maximum, uint64_t value) {
  constexpr double kRadius = 20;
  QPainterPath path;
  path.addRoundedRect(rect, kRadius, kRadius);
  painter.setPen(ToQColor(DarkenColor(color, 30)));
  painter.setBrush(ToQColor(DarkenColor(color, 45)));
  painter.drawPath(path);
  // A zero maximum leaves just the empty bar and avoids a division by zero.
  if (maximum == 0) return;
  // Capped, so that 1500 of 1000 fills the bar without running into the text beside it.
  const double share = std::min(1.0, static_cast<double>(value) / static_cast<double>(maximum));
  QPainterPath filled;
  filled.addRoundedRect(QRectF(rect.left(), rect.top(), rect.width() * share, rect.height()), kRadius, kRadius);
  painter.setBrush(ToQColor(color));
  painter.drawPath(filled);
}

// The caption goes in bold into the upper half, the value in the normal font into the lower. The
// value comes first in the parameters, and both are strings, so swapped arguments would still
// compile.
void DrawCaption(QPainter& painter, const QRectF& rect, const QString& value, const QString& caption, QFont font,
                 TColor color) {
  painter.setPen(ToQColor(color));
  QFont bold = font;
  bold.setBold(true);
  painter.setFont(bold);
  painter.drawText(QRectF(rect.left(), rect.top(), rect.width(), rect.height() / 2), Qt::AlignLeft | Qt::AlignTop, caption);
  painter.setFont(font);
  painter.drawText(QRectF(rect.left(), rect.center().y(), rect.width(), rect.height() / 2), Qt::AlignLeft | Qt::AlignTop,
                   value);
}

}  // namespace

// For a period from day 100 to day 130 and a moment of 110.5, Total is 30, Left is 19 + 2 = 21 and
// Elapsed is 9. A period that starts and ends on the same day gives 1 for all three on that day.
TQuotaDays QuotaDays(const TQuotaPeriod& period, TDateTime now) {
  TQuotaDays days;
  days.Total = std::max<int64_t>(1, WholeDays(period.FromDate, period.ToDate));
  // Compared by date, so the last day itself, and any day after it, gives 1 and not 0.
  days.Left = period.ToDate > DateOf(now) ? WholeDays(now, period.ToDate) + 2 : 1;
  // Early in a period Left can exceed Total: at 100.5 in the example it is 31, and the difference
  // is -1. The lower limit keeps the painter's cast to an unsigned number from turning that into a
  // huge value and a full bar.
  days.Elapsed = std::max<int64_t>(1, days.Total - days.Left);
  return days;
}

// The percentage is rounded and not capped: 512 of 2048 reads 25%, and 3000 of 2000 reads 150%
// although the bar stops at full.
std::string QuotaUsageText(uint64_t usage, uint64_t allowance) {
  if (allowance == 0) return {};
  const TFormatter& formatter = Formatter();
  const auto percent = static_cast<int64_t>(std::lround(static_cast<double>(usage) / static_cast<double>(allowance) * 100));
  return Language().TranslateFormat("%s of %s", {formatter.FormatVolume("", usage, 0), formatter.FormatVolume("", allowance, 0)}) +
         " (" + std::to_string(percent) + "%)";
}

TQuotaInfo::TQuotaInfo(TBrimletDB& db, QWidget* parent) : QWidget(parent), FDB(db) {
  setObjectName(QStringLiteral("QuotaInfo"));
  setMinimumSize(200, 120);
}

void TQuotaInfo::paintEvent(QPaintEvent*) {
  const TSettings& settings = Settings();
  const TQuota quota(settings.Quota, FDB, settings);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF all(0, 0, width(), height());
  painter.fillRect(all, ToQColor(settings.BackColor));
  painter.setPen(ToQColor(settings.TextColor));
  painter.setBrush(Qt::NoBrush);
  // Moved in by half a pixel, so the one-pixel outline lies on whole pixels and inside the widget.
  painter.drawRect(all.adjusted(0.5, 0.5, -0.5, -0.5));
  // 10 pixels at 96 dpi, 15 at 144.
  const double margin = 10.0 * logicalDpiX() / 96.0;
  const bool separate = settings.Quota.Hours == 1;
  // Peak and off-peak get a row each when they are counted apart; the period takes the last row in
  // either case.
  const int rows = separate ? 3 : 2;
  const double barWidth = all.width() * 0.6;
  const double rowHeight = all.height() / rows;
  // Bars take the left 60% and texts the rest: at a width of 500 a bar spans 0 to 300 and its text
  // 300 to 500, before the margins come off.
  const auto row = [&](int index, bool text) {
    QRectF rect(text ? barWidth : 0, index * rowHeight, text ? all.width() - barWidth : barWidth, rowHeight);
    // At most a quarter of the row's height, so half of it is left for drawing even in a low
    // window: a row of 24 loses 6 at the top and 6 at the bottom.
    const double vertical = std::min(margin, rect.height() / 4);
    return rect.adjusted(margin, vertical, -margin, -vertical);
  };
  const TQuotaAmounts allowance = quota.GetAllowance();
  const TQuotaAmounts usage = quota.GetUsage();
  const TQuotaDays days = QuotaDays(quota.GetPeriod(), Now());
  const QFont font = this->font();
  DrawBar(painter, row(0, false), settings.RecvColor, allowance.OnPeak, usage.OnPeak);
  DrawCaption(painter, row(0, true), QString::fromStdString(QuotaUsageText(usage.OnPeak, allowance.OnPeak)),
              Tr(separate ? "Used Peak" : "Used"), font, settings.TextColor);
  if (separate) {
    DrawBar(painter, row(1, false), settings.SendColor, allowance.OffPeak, usage.OffPeak);
    DrawCaption(painter, row(1, true), QString::fromStdString(QuotaUsageText(usage.OffPeak, allowance.OffPeak)),
                Tr("Used Off-Peak"), font, settings.TextColor);
  }
  const int period = rows - 1;
  // The casts cannot meet a negative number, as QuotaDays returns at least 1 for each value.
  DrawBar(painter, row(period, false), settings.TextColor, static_cast<uint64_t>(days.Total),
          static_cast<uint64_t>(days.Elapsed));
  // Kinds 1 and 2 are the weekly and monthly entries of the quota dialog. The daily and last-hours
  // kinds show the period's text without a count of days.
  const bool counted = settings.Quota.Kind == 1 || settings.Quota.Kind == 2;
  const std::string periodText =
      counted ? Language().TranslateFormat("%s (%d days left)", {quota.GetPeriodText(), days.Left}) : quota.GetPeriodText();
  DrawCaption(painter, row(period, true), QString::fromStdString(periodText), Tr("Period"), font, settings.TextColor);
}

TfmQuota::TfmQuota(TBrimletDB& db, QWidget* parent)
    : QWidget(parent, Qt::Window),
      FDB(db),
      lbQuotaInfo(new QLabel(this)),
      FInfo(new TQuotaInfo(db, this)),
      cbQuotaNotify(new QCheckBox(Tr("Display a message when the quota is used up by, %"), this)),
      seThreshold(new QSpinBox(this)) {
  setObjectName(QStringLiteral("fmQuota"));
  setWindowTitle(Tr("My Quota"));
  resize(520, 360);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 15, 15, 15);
  auto* summary = new QGroupBox(Tr("Quota summary"), this);
  auto* summaryLayout = new QHBoxLayout(summary);
  lbQuotaInfo->setObjectName(QStringLiteral("lbQuotaInfo"));
  lbQuotaInfo->setWordWrap(true);
  lbQuotaInfo->setTextFormat(Qt::PlainText);
  QFont bold = lbQuotaInfo->font();
  bold.setBold(true);
  lbQuotaInfo->setFont(bold);
  auto* setup = new QPushButton(Tr("Settings..."), summary);
  setup->setObjectName(QStringLiteral("btSetup"));
  summaryLayout->addWidget(lbQuotaInfo, 1);
  summaryLayout->addWidget(setup);
  layout->addWidget(summary);
  layout->addSpacing(15);
  layout->addWidget(FInfo, 1);
  layout->addSpacing(15);
  auto* controls = new QHBoxLayout;
  cbQuotaNotify->setObjectName(QStringLiteral("cbQuotaNotify"));
  seThreshold->setObjectName(QStringLiteral("seThreshold"));
  seThreshold->setRange(10, 100);
  seThreshold->setSingleStep(5);
  controls->addWidget(cbQuotaNotify);
  controls->addWidget(seThreshold);
  controls->addStretch();
  layout->addLayout(controls);

  const TSettings& settings = Settings();
  cbQuotaNotify->setChecked(settings.QuotaNotifyEnabled);
  // The spin box clamps to the range set above, so a stored threshold of 5 appears as 10 and is
  // written back as 10 when the window goes.
  seThreshold->setValue(settings.QuotaNotifyThreshold);
  connect(setup, &QPushButton::clicked, this, [this] { Guarded([this] { Setup(); }); });
  GetAdapterList().Save();  // the bars include the minute not yet saved
  UpdateDescription();
}

// The child controls can still be read here, because the QWidget base class deletes them only
// after this body has run.
TfmQuota::~TfmQuota() {
  Guarded([this] {
    TSettings& settings = Settings();
    settings.QuotaNotifyEnabled = cbQuotaNotify->isChecked();
    settings.QuotaNotifyThreshold = seThreshold->value();
    settings.Save(FDB);
  });
}

// A failed password check or a cancelled dialog returns before the settings are touched.
void TfmQuota::Setup() {
  if (!TfmPassPrompt::CheckPassword()) return;
  TSettings& settings = Settings();
  TfmQuotaModify dialog(settings.SlidingWindowHours, this);
  dialog.SetDefinition(settings.Quota);
  if (dialog.exec() != QDialog::Accepted) return;
  settings.Quota = dialog.Definition();
  settings.Save(FDB);  // a confirmed change is kept even if the program ends before the window
  UpdateDescription();
  // Only schedules a paint; the paint then picks up the new quota from the settings.
  FInfo->update();
}

QString TfmQuota::Description() const { return lbQuotaInfo->text(); }

void TfmQuota::UpdateDescription() {
  const TSettings& settings = Settings();
  lbQuotaInfo->setText(QString::fromStdString(TQuota(settings.Quota, FDB, settings).GetDescription()));
}
