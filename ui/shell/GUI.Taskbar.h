#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QPointer>
#include <QRect>

#include "GUI.Taskbar.Form.h"
#include "GUI.Taskbar.Multimon.h"

class QObject;
class QTimer;
class QWidget;
class TAutomation;

// The anchor the widget takes: left (1) only when asked for and possible, else right (2).
[[nodiscard]] uint8_t ResolveAnchor(uint8_t anchor, bool canAnchorLeft);
// Where the widget stands in a panel band: at the anchored end (left or top for 1, right or bottom
// for 2), `length` pixels along the band (width across a wide band, height down a tall one) and as
// thick as the band less a 2-pixel margin on each side.
[[nodiscard]] QRect ElementRect(const QRect& band, uint8_t anchor, int width, int height);
// A band taller than wide: the panel stands along the left or right edge.
[[nodiscard]] inline bool IsBandVertical(const QRect& band) { return band.height() > band.width(); }

// Rebuilds asked for while the session is locked wait for the unlock and then run once.
class TRebuildGate final {
public:
  // True when the rebuild may run now.
  bool Request();
  void Lock();
  // True when rebuilds were asked for while locked.
  bool Unlock();

private:
  bool FLocked = false;
  int FPending = 0;
};

// What the element needs of the desktop.
class ITaskbarShell {
public:
  virtual ~ITaskbarShell() = default;
  [[nodiscard]] virtual std::vector<TScreenInfo> Screens() = 0;
  // A compositor blends windows, so clear pixels let the panel show through.
  [[nodiscard]] virtual bool IsCompositing() = 0;
  // Before the widget first shows: a panel-type window above the others that takes no focus and
  // is left out of task lists.
  virtual void PrepareForm(QWidget& form, const TTaskbarLayoutItem& taskbar) = 0;
  // Puts the widget back above the panels.
  virtual void Raise(QWidget& form) = 0;
  // `changed` runs on the main thread whenever screens or panels may have changed; `context` ends it.
  virtual void Watch(QObject& context, std::function<void()> changed) = 0;
};
// The desktop the application runs on.
[[nodiscard]] std::unique_ptr<ITaskbarShell> CreateTaskbarShell();

// Keeps the speed widget in the panel band of the screen that TaskMonitor names, at the TaskAnchor
// end, and rebuilds it when screens or panels change. Main thread only.
class TTaskbarElement final {
public:
  static constexpr int kMaxCreateAttempts = 10;

  explicit TTaskbarElement(std::function<void()> onDisplaysChanged,
                           std::unique_ptr<ITaskbarShell> shell = CreateTaskbarShell());
  ~TTaskbarElement();
  TTaskbarElement(const TTaskbarElement&) = delete;
  TTaskbarElement& operator=(const TTaskbarElement&) = delete;

  void UpdatePosition();
  // The rebuild runs later on the main thread (after another display was chosen).
  void RequestRecreate();
  void ApplySettings();
  void SetSessionLocked(bool locked);
  [[nodiscard]] bool IsLocatorReady() const;
  [[nodiscard]] bool CanAnchorLeft() const { return IsLocatorReady(); }
  [[nodiscard]] bool CanAnchorRight() const { return IsLocatorReady(); }

  [[nodiscard]] TfmTaskbar* Form() const { return FForm; }
  [[nodiscard]] bool IsVertical() const { return FIsVertical; }
  [[nodiscard]] bool IsPrimary() const { return FTaskbar.IsPrimary; }
  [[nodiscard]] const TTaskbarLayoutItem& Taskbar() const { return FTaskbar; }
  [[nodiscard]] int Rebuilds() const { return FRebuilds; }
  // Between two attempts to make a widget that could not be made.
  void SetRetryInterval(int milliseconds);

  // The main form's reactions to the widget.
  std::function<void()> OnClick;
  std::function<void(const QPoint& globalPos)> OnContextPopup;
  std::function<void()> OnPopupOpen, OnPopupClose;

private:
  void Init();
  void Rebuild();
  void LocateTaskbar();
  void CreateForm();
  void DestroyForm();
  void FormResized(const QSize& size, bool ended);
  void StoreSize();

  std::function<void()> FOnDisplaysChanged;
  std::unique_ptr<ITaskbarShell> FShell;
  std::unique_ptr<QObject> FContext;  // queued calls and watches end with the element
  std::unique_ptr<TAutomation> FLocator;
  QPointer<TfmTaskbar> FForm;
  TTaskbarLayoutItem FTaskbar;
  bool FIsVertical = false;
  bool FInitialised = false;
  bool FLocated = false;
  int FWidth = 0, FHeight = 0;
  TRebuildGate FGate;
  QTimer* FRetry = nullptr;  // owned by FContext
  int FAttempts = 0;
  bool FFailureShown = false;
  int FRebuilds = 0;
};
