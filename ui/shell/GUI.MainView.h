#pragma once

#include <cstdint>

#include <QMainWindow>

class QTimer;

// What a tick does on top of sampling, decided by the tick count alone (ticks count from 1).
struct TTickPlan {
  bool WriteTrafficLog = false;   // GraphDataPeriod > 0 and the count is a multiple of it
  bool SaveUsage = false;         // every 60 ticks: save, quota notice, automatic reports
  bool TryAutoSpeedTest = false;  // (count - 1) is a multiple of the interval, so also tick 1
};

// minutes below 1 count as 1, so the tick never divides by zero.
[[nodiscard]] TTickPlan PlanTick(uint32_t tickCount, uint32_t graphDataPeriodSecs, bool autoSpeedTestEnabled,
                                 int autoSpeedTestMinutes);

// The hidden main form: its creation is the program's start-up, its timer the one-second
// monitoring tick, its destruction the orderly shutdown. Main thread only.
class TfmMainView : public QMainWindow {
  Q_OBJECT

public:
  explicit TfmMainView(QWidget* parent = nullptr);  // FormCreate
  ~TfmMainView() override;                          // FormDestroy
  TfmMainView(const TfmMainView&) = delete;
  TfmMainView& operator=(const TfmMainView&) = delete;

  // Re-applies every setting the shell owns.
  void ApplySettings();
  // The timer's handler: one tick inside the exception guard.
  void OnReadTimer();

  [[nodiscard]] bool Paused() const { return FPaused; }
  [[nodiscard]] bool Started() const { return FStarted; }
  [[nodiscard]] uint32_t TickCount() const { return FTickCount; }

protected:
  // Network selection permits counting and this instance is the primary one.
  virtual bool IsMonitoringAllowed();
  void tmReadTimer();
  void closeEvent(QCloseEvent* event) override;

private:
  void FormCreate();
  void FormDestroy();
  void StartOrWelcome();
  // Tells the user once when the database runs in memory.
  void ShowDatabaseNotice();
  void Start();
  void Pause();
  void Resume();

  QTimer* tmRead;
  bool FPaused = false;
  bool FStarted = false;
  uint32_t FTickCount = 0;
};
