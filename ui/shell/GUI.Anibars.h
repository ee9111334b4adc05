#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <QWidget>

#include "Core.Colors.h"
#include "Core.Common.h"

// One vertical bar growing from the bottom: Position of Max, at most the full height. It paints its
// own background (plain, or a gradient over its height), so a step repaints only the rows that
// changed and nothing underneath.
class TAnimatedBar final : public QWidget {
public:
  explicit TAnimatedBar(QWidget* parent);

  void SetBackground(TColor back, TColor gradientTop, bool gradient);
  void SetBarColor(TColor color);
  void SetMax(uint64_t value);
  void SetPosition(uint64_t value);
  [[nodiscard]] TColor BarColor() const { return FBarColor; }
  [[nodiscard]] uint64_t Max() const { return FMax; }
  [[nodiscard]] uint64_t Position() const { return FPosition; }
  // The filled height for a client height: nearest(height x position / max), within 0..height.
  [[nodiscard]] static int FillHeight(int height, uint64_t position, uint64_t max);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  TColor FBackColor = 0;
  TColor FGradientColor = 0;
  bool FGradient = false;
  TColor FBarColor = 0;
  uint64_t FMax = 0;
  uint64_t FPosition = 0;
};

// Glides a value to each new target in steps: while the value moves, its thread wakes every
// period / steps milliseconds and has the step run on the thread of `context`. Start, target and the
// step counter belong to that thread. At rest the thread sleeps until the next target.
class TProgressBarMover final : public TWaitableThread {
public:
  using TChangeHandler = std::function<void(TProgressBarMover& mover, int64_t value)>;

  // Not started; the caller starts it.
  explicit TProgressBarMover(QObject* context, uint32_t periodMs = 1000, uint32_t steps = 5);
  ~TProgressBarMover() override;  // stops and joins the thread

  TChangeHandler OnChange;

  void SetTarget(int64_t value);
  // One step: 1/steps further each time, the target itself every steps-th step; nothing once there.
  void Step();
  // Off: the thread still counts its steps but queues none; they are taken at the next SetTarget,
  // TakeSteps or when queueing is turned on again. A hidden panel's bars need no step delivered.
  void SetQueueing(bool on);
  // Takes the steps the thread has counted since the last ones were taken.
  void TakeSteps();
  [[nodiscard]] int64_t StartValue() const { return FStart; }
  [[nodiscard]] int64_t Target() const { return FTarget; }

protected:
  void DoExecute() override;
  void TerminatedSet() override;

private:
  void Tick();

  const uint32_t FPeriodMs;
  const uint32_t FSteps;
  int64_t FStart = 0;
  int64_t FTarget = 0;
  uint64_t FCounter = 0;  // never reset, so the steps keep their phase
  std::unique_ptr<QObject> FReceiver;  // takes the queued steps on the context's thread
  std::mutex FLock;                    // with FWake: the thread's sleep
  std::condition_variable FWake;
  // start != target, for the thread: at rest it neither wakes nor queues.
  std::atomic<bool> FMoving = false;
  std::atomic<bool> FQueueing = true;
  std::atomic<bool> FQueued = false;  // one step event at most is waiting
  std::atomic<uint32_t> FDue = 0;     // steps counted, not yet taken
};

// The received (left) and sent (right) bars at the edge of a graph window, on a plain or gradient
// background. Each tick gives full scales and values; the bars glide to them.
class TBarPanel final : public QWidget {
public:
  explicit TBarPanel(QWidget* parent, uint32_t periodMs = 1000, uint32_t steps = 5);
  ~TBarPanel() override;
  TBarPanel(const TBarPanel&) = delete;
  TBarPanel& operator=(const TBarPanel&) = delete;

  void CreateBars();

  void SetGradient(bool on);
  void SetBackColor(TColor color);
  void SetGradientColor(TColor color);
  void SetRecvColor(TColor color);
  void SetSendColor(TColor color);
  void SetInMax(uint64_t value);
  void SetOutMax(uint64_t value);
  void SetInValue(uint64_t value);
  void SetOutValue(uint64_t value);

  [[nodiscard]] TAnimatedBar* RecvBar() const { return FRecvBar; }
  [[nodiscard]] TAnimatedBar* SendBar() const { return FSendBar; }
  [[nodiscard]] TProgressBarMover& RecvMover() const { return *FRecvMover; }
  [[nodiscard]] TProgressBarMover& SendMover() const { return *FSendMover; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  void PlaceBars();
  void BackgroundChanged();
  void MoverChange(TAnimatedBar* bar, int64_t value);

  std::unique_ptr<TProgressBarMover> FSendMover;
  std::unique_ptr<TProgressBarMover> FRecvMover;
  TAnimatedBar* FSendBar = nullptr;
  TAnimatedBar* FRecvBar = nullptr;
  TColor FBackColor = 0;
  TColor FGradientColor = 0;
  bool FGradient = false;
  uint64_t FLastInMax = 0;
  uint64_t FLastOutMax = 0;
  TColor FSendColor = 0;
  TColor FRecvColor = 0;
};
