#include "GUI.Anibars.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include <QCoreApplication>
#include <QEvent>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

#include "GUI.Application.h"
#include "GUI.Histogram.h"

namespace {

const QEvent::Type kStepEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Lives on the context's thread and takes the steps the mover's thread queued there.
class TStepReceiver final : public QObject {
public:
  explicit TStepReceiver(std::function<void()> onStep) : FOnStep(std::move(onStep)) {}

  bool event(QEvent* event) override {
    if (event->type() != kStepEvent) return QObject::event(event);
    Guarded(FOnStep);
    return true;
  }

private:
  std::function<void()> FOnStep;
};

void PaintBackground(QPainter& painter, const QRect& area, int height, TColor back, TColor top, bool gradient) {
  if (gradient) {
    QLinearGradient fill(0, 0, 0, height);
    fill.setColorAt(0, ToQColor(top));
    fill.setColorAt(1, ToQColor(back));
    painter.fillRect(area, fill);
  } else {
    painter.fillRect(area, ToQColor(back));
  }
}

}  // namespace

TAnimatedBar::TAnimatedBar(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);  // presses reach the window, which drags
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TAnimatedBar::SetBackground(TColor back, TColor gradientTop, bool gradient) {
  FBackColor = back;
  FGradientColor = gradientTop;
  FGradient = gradient;
  update();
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

void TAnimatedBar::paintEvent(QPaintEvent* event) {
  const int fill = FillHeight(height(), FPosition, FMax);
  const QRect area = event->rect();
  const QRect bar(0, height() - fill, width(), fill);
  QPainter painter(this);
  // Only the exposed rows: a step exposes the band between the old and the new top.
  const QRect back = area.intersected(QRect(0, 0, width(), height() - fill));
  if (!back.isEmpty()) PaintBackground(painter, back, height(), FBackColor, FGradientColor, FGradient);
  const QRect filled = area.intersected(bar);
  if (!filled.isEmpty()) painter.fillRect(filled, ToQColor(FBarColor));
}

TProgressBarMover::TProgressBarMover(QObject* context, uint32_t periodMs, uint32_t steps)
    : TWaitableThread("BarMover"),
      FPeriodMs(periodMs),
      FSteps(steps < 1 ? 1 : steps),
      FReceiver(std::make_unique<TStepReceiver>([this] {
        FQueued = false;  // before taking: a step counted from now on queues a new event
        TakeSteps();
      })) {
  if (context) FReceiver->moveToThread(context->thread());
}

TProgressBarMover::~TProgressBarMover() { StopAndJoin(); }

void TProgressBarMover::SetTarget(int64_t value) {
  TakeSteps();  // steps counted before the new target belong to the old one
  FStart = FTarget;
  FTarget = value;
  if (FStart == FTarget) {
    FMoving = false;
    return;
  }
  {
    std::lock_guard lock(FLock);
    FMoving = true;
  }
  FWake.notify_one();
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

void TProgressBarMover::SetQueueing(bool on) {
  if (on) TakeSteps();
  FQueueing = on;
  if (on && FDue.load() != 0 && !FQueued.exchange(true))
    QCoreApplication::postEvent(FReceiver.get(), new QEvent(kStepEvent));
}

void TProgressBarMover::TakeSteps() {
  for (uint32_t due = FDue.exchange(0); due != 0 && FStart != FTarget; --due) Step();
}

void TProgressBarMover::Tick() {
  if (!FMoving) return;
  FDue.fetch_add(1);
  // One event carries all steps counted until it is taken, so a busy main thread gets no pile.
  if (FQueueing && !FQueued.exchange(true)) QCoreApplication::postEvent(FReceiver.get(), new QEvent(kStepEvent));
}

void TProgressBarMover::TerminatedSet() {
  { std::lock_guard lock(FLock); }  // the thread is either waiting or sees the flag before it waits
  FWake.notify_all();
}

void TProgressBarMover::DoExecute() {
  using std::chrono::steady_clock;
  const steady_clock::duration interval = std::chrono::milliseconds(std::max<uint32_t>(FPeriodMs / FSteps, 1));
  std::unique_lock lock(FLock);
  while (!Terminated()) {
    if (!FMoving) {
      FWake.wait(lock, [this] { return Terminated() || FMoving.load(); });
      continue;
    }
    // Steps fall on whole multiples of the interval, so both bars' threads wake together and the
    // main thread takes their steps in one pass and one paint.
    const steady_clock::time_point next((steady_clock::now().time_since_epoch() / interval + 1) * interval);
    if (FWake.wait_until(lock, next, [this] { return Terminated(); })) return;
    lock.unlock();
    Tick();
    lock.lock();
  }
}

TBarPanel::TBarPanel(QWidget* parent, uint32_t periodMs, uint32_t steps) : QWidget(parent) {
  setObjectName(QStringLiteral("BarPanel"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  FRecvMover = std::make_unique<TProgressBarMover>(this, periodMs, steps);
  FRecvMover->OnChange = [this](TProgressBarMover&, int64_t value) { MoverChange(FRecvBar, value); };
  FRecvMover->SetQueueing(false);  // until the panel shows
  FRecvMover->Start();
  FSendMover = std::make_unique<TProgressBarMover>(this, periodMs, steps);
  FSendMover->OnChange = [this](TProgressBarMover&, int64_t value) { MoverChange(FSendBar, value); };
  FSendMover->SetQueueing(false);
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
  BackgroundChanged();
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

void TBarPanel::showEvent(QShowEvent*) {
  FRecvMover->SetQueueing(true);
  FSendMover->SetQueueing(true);
}

void TBarPanel::hideEvent(QHideEvent*) {
  FRecvMover->SetQueueing(false);
  FSendMover->SetQueueing(false);
}

void TBarPanel::BackgroundChanged() {
  update();
  if (!FRecvBar) return;
  FRecvBar->SetBackground(FBackColor, FGradientColor, FGradient);
  FSendBar->SetBackground(FBackColor, FGradientColor, FGradient);
}

void TBarPanel::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  PaintBackground(painter, event->rect(), height(), FBackColor, FGradientColor, FGradient);
}

void TBarPanel::SetGradient(bool on) {
  FGradient = on;
  BackgroundChanged();
}

void TBarPanel::SetBackColor(TColor color) {
  FBackColor = color;
  BackgroundChanged();
}

void TBarPanel::SetGradientColor(TColor color) {
  FGradientColor = color;
  BackgroundChanged();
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
