/*
 * Drives the speed test window: stored results go from the SPEEDTEST table into the presenter,
 * whose list the tree's nodes point into, while a gauge and an information strip follow the
 * running test. Model and delegate ask the presenter for texts, rates and ratings as they paint,
 * so switching between average and maximum needs only a repaint. The window follows the shared
 * test object through FListened, and that object's notices are queued to the window's thread. The
 * pointer may be null, so it is checked before use.
 */
#include "GUI.SpeedTest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <QAction>
#include <QCloseEvent>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "Core.DB.h"
#include "Core.Format.h"
#include "Core.Lang.h"
#include "GUI.CommonTree.h"
#include "GUI.Histogram.h"
#include "GUI.SVGRenderer.h"
#include "GUI.SchedSpeedTest.h"
#include "GUI.Utils.h"
#include "General.SQLiteDB.h"
#include "Graphics.StateSwitch.h"

namespace {

QString Tr(std::string_view english) { return QString::fromStdString(Language().Translate(english)); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Returns the sign by comparing, since subtracting two 64-bit values could overflow and narrowing
// the difference to int could flip its sign.
int CompareValues(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Megabits are decimal here and rounded to the nearest whole: 12500000 bytes per second give 100,
// and 2437500 give 19.5, which becomes 20.
int64_t Mbit(int64_t bytesPerSecond) { return std::llround(static_cast<double>(bytesPerSecond) * 8 / 1000000); }

}  // namespace

// ---- TSpeedTestPresenter ----

TSpeedTestPresenter::TSpeedTestPresenter(TSQLiteDBEx& db, const TSettings& settings, const TClock& clock)
    : FDB(db), FSettings(settings), FFormatter(FormatterOf(settings)), FOpenedAt(clock.Now()) {}

// Rebuilds the list and all four maxima from zero, so nothing is left from an earlier load.
// Averages and maxima are both kept, which lets ShowMaximum change without another read.
void TSpeedTestPresenter::LoadHistory() {
  FItems.clear();
  FMaxAvgIn = FMaxAvgOut = FMaxMaxIn = FMaxMaxOut = 0;
  // Rows are stepped and read through FDB itself, so the lock has to cover the statement's whole
  // life.
  TSQLiteLock lock(FDB);
  TSQLiteStatement statement(FDB, "SELECT * FROM SPEEDTEST ORDER BY TIMESTAMP DESC");
  while (FDB.Step()) {
    TSpeedTestItem item;
    item.Timestamp = FDB.GetDateTimeByName("TIMESTAMP");
    item.Ping = FDB.GetIntByName("PING");
    item.AvgIn = FDB.GetInt64ByName("AVG_IN");
    item.AvgOut = FDB.GetInt64ByName("AVG_OUT");
    item.MaxIn = FDB.GetInt64ByName("MAX_IN");
    item.MaxOut = FDB.GetInt64ByName("MAX_OUT");
    item.IPAddress = FDB.GetTextByName("IP_ADDRESS");
    item.Location = FDB.GetTextByName("LOCATION");
    FMaxAvgIn = std::max(FMaxAvgIn, item.AvgIn);
    FMaxAvgOut = std::max(FMaxAvgOut, item.AvgOut);
    FMaxMaxIn = std::max(FMaxMaxIn, item.MaxIn);
    FMaxMaxOut = std::max(FMaxMaxOut, item.MaxOut);
    FItems.push_back(std::move(item));
  }
  statement.Close();
}

// Deletes only the stored rows; FItems and the maxima stay as they were until LoadHistory runs,
// which ClearExecute does next.
void TSpeedTestPresenter::ClearHistory() {
  TSQLiteLock lock(FDB);
  FDB.Exec("DELETE FROM SPEEDTEST");
}

// The weakest part decides, so one poor value can't be made up for by the others. Ping 30 scores
// 4, a download of 12500000 bytes per second is 100 Mbit and scores 5, an upload of 1000000 is 8
// Mbit and scores 3: the rating is 3.
int TSpeedTestPresenter::GetRating(int32_t ping, int64_t upload, int64_t download) {
  // A negative ping gets the lowest score instead of passing as a fast one; 150 still scores 2 and
  // 151 scores 1.
  const int pingPart = ping < 0 ? 1 : ping < 20 ? 5 : ping < 50 ? 4 : ping < 100 ? 3 : ping <= 150 ? 2 : 1;
  const int64_t d = Mbit(download), u = Mbit(upload);
  const int downPart = d < 5 ? 1 : d < 20 ? 2 : d < 50 ? 3 : d < 100 ? 4 : 5;
  const int upPart = u < 1 ? 1 : u < 5 ? 2 : u < 10 ? 3 : u < 20 ? 4 : 5;
  return std::min({pingPart, downPart, upPart});
}

std::string TSpeedTestPresenter::CellText(const TSpeedTestItem& item, int column, TTextKind kind) const {
  const auto rate = [&](int64_t value) {
    // Raw rates skip the formatter but still follow the unit setting: with DisplayUnit 1 a stored
    // 1000 comes out as 8000.
    if (kind == TTextKind::tkRaw) return std::to_string(FSettings.DisplayUnit == 1 ? value * 8 : value);
    // Negative rates are raised to 0 first, because the cast to an unsigned type would turn them
    // into huge numbers.
    return FFormatter.FormatSpeed("", static_cast<uint64_t>(std::max<int64_t>(value, 0)), 0);
  };
  switch (column) {
    case scTime:
      if (kind == TTextKind::tkRaw) {
        const TTimeParts time = DecodeTime(item.Timestamp);
        char clock[32];
        std::snprintf(clock, sizeof clock, " %02d:%02d", time.Hour % 24, time.Minute % 60);
        return FormatDateTime("yyyy-mm-dd", item.Timestamp) + clock;
      }
      return FFormatter.FormatDateAndTime(kind == TTextKind::tkDisplay, item.Timestamp);
    case scPing:
      if (kind == TTextKind::tkRaw) return std::to_string(item.Ping);
      return item.Ping > 0 ? std::to_string(item.Ping) + " " + Language().Translate("ms") : std::string();
    case scDownload:
      return rate(ShownDown(item));
    case scUpload:
      return rate(ShownUp(item));
    case scRating:
      // The cell's own text is empty because TSpeedTestDelegate draws the stars there; text would
      // lie beneath them.
      if (kind == TTextKind::tkDisplay) return {};
      if (kind == TTextKind::tkRaw) return std::to_string(Rating(item));
      {
        std::string stars;
        for (int i = 0; i < Rating(item); ++i) stars += "\u2605";
        return stars;
      }
    default:
      return {};
  }
}

// Sorts by the stored numbers and not by the cell texts, so 9 ms comes before 10 ms. Rates and
// rating follow ShowMaximum.
int TSpeedTestPresenter::Compare(const TSpeedTestItem& a, const TSpeedTestItem& b, int column) const {
  switch (column) {
    case scTime:
      return a.Timestamp < b.Timestamp ? -1 : a.Timestamp > b.Timestamp ? 1 : 0;
    case scPing:
      return CompareValues(a.Ping, b.Ping);
    case scDownload:
      return CompareValues(ShownDown(a), ShownDown(b));
    case scUpload:
      return CompareValues(ShownUp(a), ShownUp(b));
    case scRating:
      return CompareValues(Rating(a), Rating(b));
    default:
      return 0;
  }
}

std::string TSpeedTestPresenter::AddressLine(const TSpeedTest& test) {
  std::string line = Language().Translate("Your IP address") + ": " + test.ClientIP();
  if (const std::string isp = test.ISP(); !isp.empty()) line += " " + isp;
  return line;
}

std::string TSpeedTestPresenter::ServerLine(const TSpeedTest& test) {
  std::string line = Language().Translate("Nearest testing server") + ": " + test.GetLocation();
  if (const std::string country = test.CountryCode(); !country.empty()) line += " " + country;
  return line;
}

// Works in whole pixels per second, rounded once, then capped at the width. A width of 300 gives
// 10 per second and 120 after 12 seconds; 320 gives 11, and the cap cuts 330 back to 320 at 30
// seconds. Negative times count as 0.
int TSpeedTestPresenter::BarLength(int64_t elapsedSeconds, int width) {
  const int64_t perSecond = std::lround(width / 30.0);
  return static_cast<int>(std::min<int64_t>(perSecond * std::max<int64_t>(elapsedSeconds, 0), width));
}

// ---- TConnInfo ----

TConnInfo::TConnInfo(QWidget* parent) : QWidget(parent) {}

void TConnInfo::SetLine1(const QString& text) {
  FLine1 = text;
  update();
}

void TConnInfo::SetLine2(const QString& text) {
  FLine2 = text;
  update();
}

void TConnInfo::SetIcons(const QPixmap& icon1, const QPixmap& icon2) {
  FIcon1 = icon1;
  FIcon2 = icon2;
  update();
}

void TConnInfo::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette().color(QPalette::AlternateBase));
  painter.drawRoundedRect(rect(), 5, 5);
  painter.setPen(palette().color(QPalette::WindowText));
  const QRect area = rect().adjusted(0, 2, 0, -2);
  const int half = area.height() / 2;
  const QRect halves[] = {QRect(area.left(), area.top(), area.width(), half),
                          QRect(area.left(), area.top() + half, area.width(), area.height() - half)};
  const QString* lines[] = {&FLine1, &FLine2};
  const QPixmap* icons[] = {&FIcon1, &FIcon2};
  for (int i = 0; i < 2; ++i) {
    if (lines[i]->isEmpty()) continue;
    const QRect& r = halves[i];
    int x = r.left() + 5;
    if (!icons[i]->isNull()) {
      const QSize size = icons[i]->deviceIndependentSize().toSize();
      painter.drawPixmap(x, r.top() + (r.height() - size.height()) / 2, *icons[i]);
      x += size.width();
    }
    x += static_cast<int>(std::lround(1.5 * 5));
    painter.drawText(QRect(x, r.top(), r.right() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter, *lines[i]);
  }
}

// ---- the gauge ----

class TSpeedGauge final : public QWidget {
public:
  explicit TSpeedGauge(TfmSpeedTest& form) : QWidget(&form), FForm(form) { setFixedHeight(40); }

protected:
  // Reads the test's state anew at each paint. With no test, or in a phase other than ping, upload
  // or download, only the frame is drawn.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font());
    const TSettings& settings = FForm.FSettings;
    const int m = 10;
    painter.setPen(ToQColor(settings.TextColor));
    painter.setBrush(ToQColor(settings.BackColor));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m, m);
    const TAutoSpeedTest* test = FForm.FListened;
    if (!test) return;
    const int64_t elapsed = test->GetElapsedSeconds();
    const uint8_t phase = test->Phase();
    const int64_t rate = test->CurrentRate();
    const QRect r = rect().adjusted(m, 0, -m, 0);
    if (phase == TSpeedTest::phPing) {
      painter.setPen(ToQColor(settings.TextColor));
      // The tick picks 0 to 3 dots, so at one tick per 500 ms the pattern repeats every two
      // seconds; a start notice sets the tick back to 0.
      painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                       QStringLiteral("\u231B ") + Tr("Ping") + QString(FForm.Tick() % 4, QLatin1Char('.')));
    } else if (phase == TSpeedTest::phUpload || phase == TSpeedTest::phDownload) {
      const bool upload = phase == TSpeedTest::phUpload;
      const QColor color = ToQColor(upload ? settings.SendColor : settings.RecvColor);
      const QString text = Q(FForm.FPresenter.Formatter().FormatSpeed(upload ? "\u25B2" : "\u25BC", static_cast<uint64_t>(rate), 0));
      painter.setPen(color);
      painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text);
      const int textWidth = painter.fontMetrics().horizontalAdvance(text);
      // The bar's start is rounded up to a multiple of 20 plus 10, so it doesn't jump each time
      // the rate text changes its width slightly. Text ending at 93 gives 100 + 10 = 110, and so
      // does text ending at 100.
      const int x = static_cast<int>(std::ceil(static_cast<double>(r.left() + textWidth) / (2 * m))) * 2 * m + m;
      if (x < r.right()) {
        const int inset = static_cast<int>(std::lround(r.height() / 2.5));
        const int length = TSpeedTestPresenter::BarLength(elapsed, r.right() - x);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRect(x, r.top() + inset, length, r.height() - 2 * inset), 5, 5);
      }
    }
  }

private:
  TfmSpeedTest& FForm;
};

// ---- the result list ----

class TSpeedTestModel final : public TCommonTreeModel {
public:
  TSpeedTestModel(TSpeedTestPresenter& presenter, QObject* parent) : TCommonTreeModel(parent), FPresenter(presenter) {}

  // Needs a node whose Object is set; LoadHistory gives each node the address of its item in the
  // presenter's list.
  [[nodiscard]] static const TSpeedTestItem& Item(const TTreeNode& node) {
    return *static_cast<const TSpeedTestItem*>(node.Object);
  }
  [[nodiscard]] QString Text(const TTreeNode& node, int column, TTextKind kind) const override {
    return Q(FPresenter.CellText(Item(node), column, kind));
  }
  // Display text is built on request instead of being stored in the node, which is why LoadHistory
  // adds nodes without texts. Results newer than the window's opening get a bold font.
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole)
      if (const TTreeNode* node = NodeOf(index)) return Text(*node, index.column(), TTextKind::tkDisplay);
    if (role == Qt::FontRole)
      if (const TTreeNode* node = NodeOf(index); node && FPresenter.IsNew(Item(*node))) {
        QFont font;
        font.setBold(true);
        return font;
      }
    return TCommonTreeModel::data(index, role);
  }

private:
  TSpeedTestPresenter& FPresenter;
};

class TSpeedTestDelegate final : public QStyledItemDelegate {
public:
  TSpeedTestDelegate(TfmSpeedTest& form) : QStyledItemDelegate(&form), FForm(form) {}

  // Order matters: the bar goes down first so the base class can write the rate over it, and the
  // stars come last, on top of their cell's empty text.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const TTreeNode* node = FForm.FModel->NodeOf(index);
    const TSpeedTestPresenter& presenter = FForm.FPresenter;
    const TSettings& settings = FForm.FSettings;
    if (node && (index.column() == scDownload || index.column() == scUpload)) {
      const auto& item = TSpeedTestModel::Item(*node);
      const bool down = index.column() == scDownload;
      DrawCellBar(*painter, option.rect, down ? settings.RecvColor : settings.SendColor,
                  static_cast<uint64_t>(down ? presenter.ShownDown(item) : presenter.ShownUp(item)),
                  static_cast<uint64_t>(down ? presenter.MaxShownDown() : presenter.MaxShownUp()), settings.DarkMode);
    }
    QStyledItemDelegate::paint(painter, option, index);
    if (node && index.column() == scRating) {
      const auto& item = TSpeedTestModel::Item(*node);
      // No stars without a measured ping, since GetRating would put a ping of 0 in its best class.
      if (item.Ping <= 0) return;
      const QRect cell = option.rect.adjusted(3, 3, -3, -3);
      // Five stars must fit side by side. A cell of 100 by 20 shrinks to 94 by 14, so the side is
      // the smaller of 18 and 17, and five stars take 85 pixels.
      const int side = std::min(cell.width() / 5, cell.height() + 3);
      for (int i = 0; i < presenter.Rating(item); ++i)
        FForm.FStar->Render(*painter, "STAR", QRect(cell.left() + i * side, cell.top(), side, std::min(side, cell.height())),
                            painter->device()->devicePixelRatioF(), false, Qt::AlignLeft | Qt::AlignVCenter);
    }
  }

private:
  TfmSpeedTest& FForm;
};

// ---- TfmSpeedTest ----

TfmSpeedTest::TfmSpeedTest(TSQLiteDBEx& db, TSettings& settings, const TClock& clock, QWidget* parent)
    : QWidget(parent, Qt::Window), FDB(db), FSettings(settings), FPresenter(db, settings, clock),
      FStar(std::make_unique<TSVGRenderer>()) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(Tr("Speed Meter"));
  resize(690, 600);
  auto* layout = new QVBoxLayout(this);
  lblSpeedMeterInfo = new QLabel(Tr("This tool lets you measure the speed of your Internet connection."), this);
  layout->addWidget(lblSpeedMeterInfo);

  acStart = new QAction(Tr("Start"), this);
  acSave = new QAction(Tr("Save"), this);
  acSave->setToolTip(Tr("Save to file"));
  acSchedule = new QAction(Tr("Schedule"), this);
  acSchedule->setToolTip(Tr("Run speed tests automatically"));
  acClear = new QAction(Tr("Clear Log"), this);
  acRefresh = new QAction(Tr("Refresh"), this);
  acRefresh->setToolTip(Tr("Refresh server and IP address"));
  ToolBar = new QToolBar(this);
  ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  ToolBar->addActions({acStart, acSchedule, acSave, acRefresh});
  layout->addWidget(ToolBar);

  FConnInfo = new TConnInfo(this);
  FConnInfo->setFixedHeight(4 * 16);
  layout->addWidget(FConnInfo);
  pbGauge = new TSpeedGauge(*this);
  layout->addWidget(pbGauge);
  FSpeedSwitch = new TStateSwitch(this);
  FSpeedSwitch->SetItems({Tr("Average Speed"), Tr("Maximum Speed")});
  FSpeedSwitch->SetItemIndex(1);
  layout->addWidget(FSpeedSwitch);

  stSpeedTest = new TCommonTree(this);
  FModel = new TSpeedTestModel(FPresenter, this);
  FModel->SetColumns({Tr("Time"), Tr("Ping"), Tr("Download"), Tr("Upload"), Tr("Rating")});
  FModel->OnCompareNodes = [this](const TTreeNode& a, const TTreeNode& b, int column) {
    return FPresenter.Compare(TSpeedTestModel::Item(a), TSpeedTestModel::Item(b), column);
  };
  stSpeedTest->setModel(FModel);
  stSpeedTest->setItemDelegate(new TSpeedTestDelegate(*this));
  pmRecords = new QMenu(this);
  pmRecords->addAction(acClear);
  stSpeedTest->SetPopupMenu(pmRecords);
  stSpeedTest->Setup(0x33);
  const int widths[] = {150, 80, 140, 140, 100};
  for (int i = 0; i < 5; ++i) stSpeedTest->setColumnWidth(i, widths[i]);
  // Only the visual position changes. The logical column numbers stay, so the delegate, CellText
  // and Compare need not know about the swap.
  if (settings.DisplayOrder == 1) stSpeedTest->header()->moveSection(scUpload, scDownload);
  layout->addWidget(stSpeedTest, 1);
  setMinimumSize(size());

  tmState = new QTimer(this);
  tmState->setInterval(500);
  connect(tmState, &QTimer::timeout, this, [this] {
    pbGauge->update();
    ++FTick;
  });
  tmState->start();
  tmActions = new QTimer(this);
  tmActions->setInterval(250);
  // Polled because phases change without a listener of their own, yet Refresh must be blocked
  // while a test is busy.
  connect(tmActions, &QTimer::timeout, this, &TfmSpeedTest::UpdateActions);
  tmActions->start();

  connect(acStart, &QAction::triggered, this, &TfmSpeedTest::StartExecute);
  connect(acRefresh, &QAction::triggered, this, &TfmSpeedTest::RefreshExecute);
  connect(acSchedule, &QAction::triggered, this, &TfmSpeedTest::ScheduleExecute);
  connect(acClear, &QAction::triggered, this, &TfmSpeedTest::ClearExecute);
  connect(acSave, &QAction::triggered, stSpeedTest, &TCommonTree::SaveToFile);
  connect(FSpeedSwitch, &TStateSwitch::clicked, this, [this] {
    FPresenter.ShowMaximum = FSpeedSwitch->ItemIndex() == 1;
    stSpeedTest->viewport()->update();
  });

  // Called when the program's test object is replaced. FListened is cleared before AddListeners,
  // whose RemoveListeners would otherwise reach into the old object.
  FReplacedToken = AutoSpeedTestReplaced().Add([this](TAutoSpeedTest*& test) {
    FListened = nullptr;  // the old object and its lists are gone
    if (!test) return;    // shutting down: nothing to follow
    AddListeners();
    UpdateState();
  });
  // Listening starts before the state is read, so a change in between is still reported by a
  // queued notice.
  AddListeners();
  LoadHistory();
  UpdateState();
  UpdateActions();
}

// The listener lists can outlive the window, so its callbacks must be taken out or they would be
// called with a dead pointer.
TfmSpeedTest::~TfmSpeedTest() {
  AutoSpeedTestReplaced().Remove(FReplacedToken);
  RemoveListeners();
}

QWidget* TfmSpeedTest::Gauge() const { return pbGauge; }

// Does nothing when already attached to the current test, so it can be called again after a
// restart without adding listeners twice.
void TfmSpeedTest::AddListeners() {
  TAutoSpeedTest& test = GetAutoSpeedTest();
  if (FListened == &test) return;
  RemoveListeners();
  FListened = &test;
  // Finish, error and ready come on the test's thread: post them here; a closed window drops them.
  const auto post = [this](auto handler) {
    // The handler ignores the test passed in and reads FListened when it runs, as the test may
    // have been replaced while the call waited in the queue.
    return [this, handler](TAutoSpeedTest&) { QMetaObject::invokeMethod(this, handler, Qt::QueuedConnection); };
  };
  FFinishToken = test.FinishListeners.Add(post([this] { TestFinished(); }));
  FStartToken = test.StartListeners.Add(post([this] {
    FTick = 0;
    SetStopButton();
  }));
  FErrorToken = test.ErrorListeners.Add(post([this] {
    // A queued call can arrive after RemoveListeners has cleared the pointer.
    if (!FListened) return;
    FConnInfo->SetLine1(Q(FListened->ErrorText()));
    FConnInfo->SetLine2({});
  }));
  FReadyToken = test.ReadyListeners.Add(post([this] { ShowConnInfo(); }));
}

// The tokens belong to the lists of FListened, so this must run while that object still exists.
// Clearing the pointer makes a second call do nothing.
void TfmSpeedTest::RemoveListeners() {
  if (!FListened) return;
  FListened->FinishListeners.Remove(FFinishToken);
  FListened->StartListeners.Remove(FStartToken);
  FListened->ErrorListeners.Remove(FErrorToken);
  FListened->ReadyListeners.Remove(FReadyToken);
  FListened = nullptr;
}

// Brings the window in line with a test that may have been running before it opened. Failure is
// handled after readiness so that the error text wins if both hold.
void TfmSpeedTest::UpdateState() {
  if (!FListened) return;
  const TAutoSpeedTest& test = *FListened;
  if (test.Ready()) ShowConnInfo();
  if (test.Failed()) {
    FConnInfo->SetLine1(Q(test.ErrorText()));
    FConnInfo->SetLine2({});
  }
  if (test.Phase() != TSpeedTest::phIdle || test.Running())
    SetStopButton();
  else
    SetStartButton();
}

void TfmSpeedTest::UpdateActions() {
  const TAutoSpeedTest* test = FListened;
  // The same action starts and stops, so it depends on Ready alone and not on whether a test is
  // running.
  acStart->setEnabled(test && test->Ready());
  acRefresh->setEnabled(!test || (test->Phase() == TSpeedTest::phIdle && !test->Running()));
  acClear->setEnabled(!FPresenter.Items().empty());
  acSave->setEnabled(!FPresenter.Items().empty());
}

void TfmSpeedTest::ShowConnInfo() {
  if (!FListened || !FListened->Ready()) return;
  FConnInfo->SetLine1(Q(TSpeedTestPresenter::AddressLine(*FListened)));
  FConnInfo->SetLine2(Q(TSpeedTestPresenter::ServerLine(*FListened)));
}

void TfmSpeedTest::SetStartButton() {
  pbGauge->update();
  acStart->setText(Tr("Start"));
  acStart->setToolTip(Tr("Start"));
}

void TfmSpeedTest::SetStopButton() {
  acStart->setText(Tr("Stop"));
  acStart->setToolTip(Tr("Stop"));
  pbGauge->update();
}

// The nodes point into the presenter's list, which each load refills, so they must be rebuilt with
// it; reloading FPresenter alone would leave them pointing at old items.
void TfmSpeedTest::LoadHistory() {
  FPresenter.LoadHistory();
  FModel->BeginUpdate();
  FModel->Clear();
  for (const TSpeedTestItem& item : FPresenter.Items())
    FModel->AddNode(nullptr, {}, const_cast<TSpeedTestItem*>(&item));
  FModel->EndUpdate();
  UpdateActions();
}

// Reloads first so that a stored result is in the list before the question appears. A retry is
// offered only if the test was neither stored nor cancelled.
void TfmSpeedTest::TestFinished() {
  LoadHistory();
  SetStartButton();
  if (!FListened) return;
  const TAutoSpeedTest& test = *FListened;
  if (!test.Stored() && !test.Cancelled() &&
      ConfirmYesNo(Language().Translate("Last speed test was unsuccessful. Do you want to try again?")))
    StartExecute();
}

// Doubles as Stop: a running test is cancelled, a ready one started. The caption is left to the
// start and finish notices, so it changes only when the test reports back.
void TfmSpeedTest::StartExecute() {
  if (!FListened) return;
  TAutoSpeedTest& test = *FListened;
  if (test.Running())
    test.Cancel();
  else if (test.Ready())
    test.Start();
}

// Detaches before the restart, which replaces the test object. If the replacement notice has
// already attached the window, AddListeners returns at once. The dots stay until the new test has
// data or an error to show.
void TfmSpeedTest::RefreshExecute() {
  FConnInfo->SetLine1(QStringLiteral("..."));
  FConnInfo->SetLine2(QStringLiteral("..."));
  RemoveListeners();
  RestartAutoSpeedTest();
  AddListeners();
  UpdateState();
}

void TfmSpeedTest::ScheduleExecute() {
  TfmSchedSpeedTest dialog(this);
  dialog.SetValues(FSettings.EnableAutoSpeedTest, FSettings.AutoSpeedTestMinutes);
  if (dialog.exec() != QDialog::Accepted) return;
  FSettings.EnableAutoSpeedTest = dialog.Enabled();
  FSettings.AutoSpeedTestMinutes = dialog.Minutes();
  FSettings.Save(FDB);
}

void TfmSpeedTest::ClearExecute() {
  QMessageBox box(QMessageBox::Question, windowTitle(), Tr("Clear all records?"), QMessageBox::Ok | QMessageBox::Cancel,
                  this);
  if (box.exec() != QMessageBox::Ok) return;
  // Reloading after the delete empties the list and, through UpdateActions, turns off Clear and
  // Save.
  FPresenter.ClearHistory();
  LoadHistory();
}
