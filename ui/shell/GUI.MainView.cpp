#include "GUI.MainView.h"

#include <algorithm>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>

#include "GUI.Application.h"
#include "GUI.TrayGraph.h"
#include "OSUtil.h"
#include "TrayIcon.h"

TTickPlan PlanTick(uint32_t tickCount, uint32_t graphDataPeriodSecs, bool autoSpeedTestEnabled,
                   int autoSpeedTestMinutes) {
  TTickPlan plan;
  plan.WriteTrafficLog = graphDataPeriodSecs > 0 && tickCount % graphDataPeriodSecs == 0;
  plan.SaveUsage = tickCount % 60 == 0;
  const uint32_t speedTestSecs = static_cast<uint32_t>(std::max(autoSpeedTestMinutes, 1)) * 60;
  plan.TryAutoSpeedTest = autoSpeedTestEnabled && tickCount > 0 && (tickCount - 1) % speedTestSecs == 0;
  return plan;
}

TfmMainView::TfmMainView(QWidget* parent) : QMainWindow(parent), tmRead(new QTimer(this)) {
  setObjectName(QStringLiteral("fmMainView"));
  setWindowTitle(QStringLiteral("Brimlet"));
  tmRead->setObjectName(QStringLiteral("tmRead"));
  tmRead->setInterval(1000);
  connect(tmRead, &QTimer::timeout, this, &TfmMainView::OnReadTimer);
  FormCreate();
}

TfmMainView::~TfmMainView() { FormDestroy(); }

void TfmMainView::FormCreate() {
  CreateTrayIcon();  // hidden until Start
  UpdateActions();
  FLastPrimary = IsPrimary();
  // The exception handler is the application's guard (TApplication, Guarded).
  FTrayGraph = std::make_unique<TTrayGraph>();
  CreateHotKeys();
  BuildLanguageMenu();
  StartOrWelcome();
}

void TfmMainView::StartOrWelcome() { Start(); }

void TfmMainView::Start() {
  FTrayIcon->SetVisible(true);
  ApplySettings();
  RedrawTrayIcon();
  tmRead->start();
  FStarted = true;
}

void TfmMainView::ApplySettings() {
  ApplyHotKeys();
  RebuildAdapterMenu();
  ApplyTraySettings();
  RedrawTrayIcon();
}

void TfmMainView::OnReadTimer() {
  Guarded([this] { tmReadTimer(); });
}

bool TfmMainView::IsMonitoringAllowed() { return true; }

void TfmMainView::tmReadTimer() {
  ++FTickCount;
  if (IsMonitoringAllowed()) {
    Resume();
    UpdateTrayGraphIcon();
  } else {
    Pause();
  }
  UpdateTrayIconState();
}

void TfmMainView::Pause() {
  if (FPaused) return;
  FPaused = true;
  RedrawTrayIcon();
}

void TfmMainView::Resume() {
  if (!FPaused) return;
  FPaused = false;
  RedrawTrayIcon();
}

void TfmMainView::closeEvent(QCloseEvent* event) {
  event->accept();
  QCoreApplication::quit();
}

void TfmMainView::FormDestroy() {
  tmRead->stop();
  FTrayGraph.reset();
  FGraphHotKey.reset();
  FUsageHotKey.reset();
}
