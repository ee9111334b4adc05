#pragma once

#include <cstdint>
#include <string>

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "Core.Common.h"
#include "Core.Formatter.h"
#include "Core.Settings.h"
#include "Core.SpeedTest.h"
#include "GUI.CommonTreeModel.h"

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QToolBar;
class TClock;
class TCommonTree;
class TSQLiteDBEx;
class TStateSwitch;
class TSVGRenderer;

// The result list's columns.
enum TSpeedColumn : int { scTime = 0, scPing = 1, scDownload = 2, scUpload = 3, scRating = 4 };

// The rules of the speed test window: stored results, the rates shown, texts, order and rating.
class TSpeedTestPresenter final {
public:
  TSpeedTestPresenter(TSQLiteDBEx& db, const TSettings& settings, const TClock& clock);

  // Newest first; the maxima follow.
  void LoadHistory();
  void ClearHistory();  // every stored result
  [[nodiscard]] const TSpeedTestList& Items() const { return FItems; }

  bool ShowMaximum = true;  // the maxima of each test, else its averages
  [[nodiscard]] int64_t ShownDown(const TSpeedTestItem& item) const { return ShowMaximum ? item.MaxIn : item.AvgIn; }
  [[nodiscard]] int64_t ShownUp(const TSpeedTestItem& item) const { return ShowMaximum ? item.MaxOut : item.AvgOut; }
  [[nodiscard]] int64_t MaxShownDown() const { return ShowMaximum ? FMaxMaxIn : FMaxAvgIn; }
  [[nodiscard]] int64_t MaxShownUp() const { return ShowMaximum ? FMaxMaxOut : FMaxAvgOut; }

  // 1 to 5 stars: the weakest of ping, download and upload; rates in bytes per second.
  [[nodiscard]] static int GetRating(int32_t ping, int64_t upload, int64_t download);
  [[nodiscard]] int Rating(const TSpeedTestItem& item) const {
    return GetRating(item.Ping, ShownUp(item), ShownDown(item));
  }
  [[nodiscard]] std::string CellText(const TSpeedTestItem& item, int column, TTextKind kind) const;
  [[nodiscard]] int Compare(const TSpeedTestItem& a, const TSpeedTestItem& b, int column) const;
  // Results of tests run since the window opened.
  [[nodiscard]] bool IsNew(const TSpeedTestItem& item) const { return item.Timestamp > FOpenedAt; }

  // The information strip's lines for a test that knows its service data.
  [[nodiscard]] static std::string AddressLine(const TSpeedTest& test);
  [[nodiscard]] static std::string ServerLine(const TSpeedTest& test);
  [[nodiscard]] const TFormatter& Formatter() const { return FFormatter; }
  // The gauge bar's length: the whole width takes 30 seconds.
  [[nodiscard]] static int BarLength(int64_t elapsedSeconds, int width);

private:
  TSQLiteDBEx& FDB;
  const TSettings& FSettings;
  TFormatter FFormatter;
  TDateTime FOpenedAt;
  TSpeedTestList FItems;
  int64_t FMaxAvgIn = 0, FMaxAvgOut = 0, FMaxMaxIn = 0, FMaxMaxOut = 0;
};

// Two lines of text with an icon each: the public address and the testing server.
class TConnInfo final : public QWidget {
  Q_OBJECT

public:
  explicit TConnInfo(QWidget* parent = nullptr);
  void SetLine1(const QString& text);
  void SetLine2(const QString& text);
  [[nodiscard]] const QString& Line1() const { return FLine1; }
  [[nodiscard]] const QString& Line2() const { return FLine2; }
  void SetIcons(const QPixmap& icon1, const QPixmap& icon2);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString FLine1, FLine2;
  QPixmap FIcon1, FIcon2;
};

class TSpeedGauge;

// The "Speed Meter" window: runs the program's speed test, shows its progress and the stored results.
// Frees itself when closed.
class TfmSpeedTest final : public QWidget {
  Q_OBJECT

public:
  TfmSpeedTest(TSQLiteDBEx& db, TSettings& settings, const TClock& clock, QWidget* parent = nullptr);
  ~TfmSpeedTest() override;

  [[nodiscard]] TSpeedTestPresenter& Presenter() { return FPresenter; }
  [[nodiscard]] TCommonTree* List() const { return stSpeedTest; }
  [[nodiscard]] QWidget* Gauge() const;
  [[nodiscard]] TConnInfo* ConnInfo() const { return FConnInfo; }
  [[nodiscard]] TStateSwitch* SpeedSwitch() const { return FSpeedSwitch; }
  [[nodiscard]] QAction* StartAction() const { return acStart; }
  [[nodiscard]] QAction* RefreshAction() const { return acRefresh; }
  [[nodiscard]] QAction* ClearAction() const { return acClear; }
  [[nodiscard]] int Tick() const { return FTick; }

  void LoadHistory();
  void UpdateActions();

private:
  void AddListeners();
  void RemoveListeners();
  void UpdateState();
  void ShowConnInfo();
  void SetStartButton();
  void SetStopButton();
  void TestFinished();
  void StartExecute();
  void RefreshExecute();
  void ScheduleExecute();
  void ClearExecute();
  void PaintCell(QPainter& painter, const QRect& rect, const QModelIndex& index) const;

  friend class TSpeedGauge;
  friend class TSpeedTestDelegate;

  TSQLiteDBEx& FDB;
  TSettings& FSettings;
  TSpeedTestPresenter FPresenter;
  QLabel* lblSpeedMeterInfo;
  QToolBar* ToolBar;
  TSpeedGauge* pbGauge;
  TConnInfo* FConnInfo;
  TStateSwitch* FSpeedSwitch;
  TCommonTree* stSpeedTest;
  TCommonTreeModel* FModel;
  QMenu* pmRecords;
  QAction *acStart, *acSave, *acSchedule, *acClear, *acRefresh;
  QTimer* tmState;
  QTimer* tmActions;
  int FTick = 0;
  // The object the listeners are on, and their tokens; a restart replaces the object.
  TAutoSpeedTest* FListened = nullptr;
  TNotifyList<TAutoSpeedTest>::TToken FFinishToken = 0, FStartToken = 0, FErrorToken = 0, FReadyToken = 0;
  TNotifyList<TAutoSpeedTest*>::TToken FReplacedToken = 0;
  std::unique_ptr<TSVGRenderer> FStar;
};
