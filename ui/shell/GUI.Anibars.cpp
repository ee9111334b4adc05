#include "GUI.Anibars.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QLinearGradient>
#include <QPainter>

#include "GUI.Application.h"
#include "GUI.Histogram.h"

TAnimatedBar::TAnimatedBar(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);  // presses reach the window, which drags
}

void TAnimatedBar::SetBarColor(TColor color) {
  FBarColor = color;
  update();
}

void TAnimatedBar::SetMax(uint64_t value) {
  FMax = value;
  update();
}

void TAnimatedBar::SetPosition(uint64_t value) {
  const int before = FillHeight(height(), FPosition, FMax);
  FPosition = value;
  const int after = FillHeight(height(), FPosition, FMax);
  // Only the rows between the old and the new top change.
  if (before != after) update(0, height() - std::max(before, after), width(), std::abs(after - before));
}

int TAnimatedBar::FillHeight(int height, uint64_t position, uint64_t max) {
  if (max == 0 || height <= 0) return 0;
  const long double fill = std::round(static_cast<long double>(height) * position / max);
  return fill >= height ? height : static_cast<int>(fill);
}

void TAnimatedBar::paintEvent(QPaintEvent*) {
  const int fill = FillHeight(height(), FPosition, FMax);
  if (fill == 0) return;
  QPainter painter(this);
  painter.fillRect(0, height() - fill, width(), fill, ToQColor(FBarColor));
}

TProgressBarMover::TProgressBarMover(QObject* context, uint32_t periodMs, uint32_t steps)
    : TWaitableThread("BarMover"), FContext(context), FPeriodMs(periodMs), FSteps(steps < 1 ? 1 : steps) {}

TProgressBarMover::~TProgressBarMover() { StopAndJoin(); }

void TProgressBarMover::SetTarget(int64_t value) {
  FStart = FTarget;
  FTarget = value;
  FMoving = FStart != FTarget;
}

void TProgressBarMover::Step() {
  if (FStart == FTarget || !OnChange) return;
  ++FCounter;
  const double fraction = static_cast<double>(FCounter % FSteps) / FSteps;
  int64_t value = FTarget;
  if (std::fabs(fraction) < 1e-12) {
    FStart = FTarget;
    FMoving = false;
  } else {
    value = FStart + std::llround(static_cast<double>(FTarget - FStart) * fraction);
  }
  OnChange(*this, value);
}

void TProgressBarMover::DoExecute() {
  while (!Terminated()) {
    if (WaitForWake(FPeriodMs / FSteps) != TWakeEvent::TWaitResult::wrTimeout) return;
    if (!FMoving) continue;
    // Not awaited: the owner destroys this thread only after joining it, so the context outlives it.
    QMetaObject::invokeMethod(FContext, [this] { Guarded([this] { Step(); }); }, Qt::QueuedConnection);
  }
}

TBarPanel::TBarPanel(QWidget* parent, uint32_t periodMs, uint32_t steps) : QWidget(parent) {
  setObjectName(QStringLiteral("BarPanel"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  FRecvMover = std::make_unique<TProgressBarMover>(this, periodMs, steps);
  FRecvMover->OnChange = [this](TProgressBarMover&, int64_t value) { MoverChange(FRecvBar, value); };
  FRecvMover->Start();
  FSendMover = std::make_unique<TProgressBarMover>(this, periodMs, steps);
  FSendMover->OnChange = [this](TProgressBarMover&, int64_t value) { MoverChange(FSendBar, value); };
  FSendMover->Start();
}

TBarPanel::~TBarPanel() {
  // Steps already queued are dropped with this object; none come after the joins.
  FRecvMover->OnChange = nullptr;
  FSendMover->OnChange = nullptr;
  FSendMover->StopAndJoin();
  FRecvMover->StopAndJoin();
}

void TBarPanel::CreateBars() {
  if (FRecvBar) return;
  FRecvBar = new TAnimatedBar(this);
  FRecvBar->setObjectName(QStringLiteral("RecvBar"));
  FSendBar = new TAnimatedBar(this);
  FSendBar->setObjectName(QStringLiteral("SendBar"));
  FRecvBar->SetBarColor(FRecvColor);
  FSendBar->SetBarColor(FSendColor);
  FRecvBar->SetMax(FLastInMax);
  FSendBar->SetMax(FLastOutMax);
  PlaceBars();
  FRecvBar->show();
  FSendBar->show();
}

void TBarPanel::PlaceBars() {
  if (!FRecvBar) return;
  // Received on the left edge, sent on the right, 2 pixels apart at least.
  const int barWidth = std::max(width() / 2 - 2, 0);
  FRecvBar->setGeometry(0, 0, barWidth, height());
  FSendBar->setGeometry(width() - barWidth, 0, barWidth, height());
}

void TBarPanel::resizeEvent(QResizeEvent*) { PlaceBars(); }

void TBarPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (FGradient) {
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, ToQColor(FGradientColor));
    gradient.setColorAt(1, ToQColor(FBackColor));
    painter.fillRect(rect(), gradient);
  } else {
    painter.fillRect(rect(), ToQColor(FBackColor));
  }
}

void TBarPanel::SetGradient(bool on) {
  FGradient = on;
  update();
}

void TBarPanel::SetBackColor(TColor color) {
  FBackColor = color;
  update();
}

void TBarPanel::SetGradientColor(TColor color) {
  FGradientColor = color;
  update();
}

void TBarPanel::SetRecvColor(TColor color) {
  FRecvColor = color;
  if (FRecvBar) FRecvBar->SetBarColor(color);
}

void TBarPanel::SetSendColor(TColor color) {
  FSendColor = color;
  if (FSendBar) FSendBar->SetBarColor(color);
}

void TBarPanel::SetInMax(uint64_t value) {
  if (value == FLastInMax) return;
  FLastInMax = value;
  if (FRecvBar) FRecvBar->SetMax(value);
}

void TBarPanel::SetOutMax(uint64_t value) {
  if (value == FLastOutMax) return;
  FLastOutMax = value;
  if (FSendBar) FSendBar->SetMax(value);
}

// Rates stay far below 2^63, so the signed movers carry them whole.
void TBarPanel::SetInValue(uint64_t value) { FRecvMover->SetTarget(static_cast<int64_t>(value)); }

void TBarPanel::SetOutValue(uint64_t value) { FSendMover->SetTarget(static_cast<int64_t>(value)); }

void TBarPanel::MoverChange(TAnimatedBar* bar, int64_t value) {
  if (!isVisible() || !bar) return;
  bar->SetPosition(value < 0 ? 0 : static_cast<uint64_t>(value));
}
