/*
 * Shows a short-lived window of text rows beside the taskbar. FormShow fetches the rows, sizes the
 * window from them, finds the band and places the window against it. Each Tick then fetches the
 * rows again until the limit closes the window. TPopupInfo does the fetching and painting through
 * callbacks its owner sets, and the placement functions work on plain rectangles, apart from the
 * locked taskbar list.
 */
#include "GUI.TrayClickPopup.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "Core.Settings.h"
#include "GUI.Histogram.h"
#include "GUI.Taskbar.Multimon.h"

namespace {

constexpr int kMargin = 10;
constexpr int kRefreshes = 10;

}  // namespace

TPanelEdge PanelEdge(const QRect& band, const QRect& screen) {
  // A square band counts as horizontal. On a screen 1080 high, a band from 0 to 39 touches the top
  // but not the bottom and gives Top; one touching both or neither gives Bottom.
  if (band.width() >= band.height())
    return band.top() == screen.top() && band.bottom() != screen.bottom() ? TPanelEdge::Top : TPanelEdge::Bottom;
  return band.left() == screen.left() && band.right() != screen.right() ? TPanelEdge::Left : TPanelEdge::Right;
}

std::optional<TPanelBand> ChosenPanelBand(const TMultimonTray& list, const std::string& taskMonitor,
                                          const std::function<QRect(const std::string&)>& screenOf) {
  QRect band;
  std::string name;
  // The item points into the list, so its values are copied under the lock. The callback screenOf
  // runs after the release and may therefore use the list itself.
  list.AcquireShared();
  if (const TTaskbarLayoutItem* item = list.FindByName(taskMonitor)) {
    band = item->Rect;
    name = item->Name;
  }
  list.ReleaseShared();
  // Also catches a name that was not found, as band is then still the empty default.
  if (band.isEmpty()) return std::nullopt;
  return TPanelBand{band, PanelEdge(band, screenOf(name))};
}

QPoint PlaceTrayPopup(const std::optional<TPanelBand>& band, QSize size, QPoint pointer) {
  if (!band) return pointer;
  // Right and bottom as exclusive ends, so that a popup as wide as the band fills it exactly.
  const QRect& r = band->Rect;
  const int right = r.left() + r.width(), bottom = r.top() + r.height();
  const int w = size.width(), h = size.height();
  // With a band from 0 to 1920, a popup 200 wide and the pointer at 1900, centring gives 1800 and
  // the end limits it to 1720. The outer max wins for a popup wider than the band, which then
  // starts at the band's left.
  const int left = std::max(r.left(), std::min(right - w, pointer.x() - w / 2));
  const int top = std::max(r.top(), std::min(bottom - h, pointer.y() - h / 2));
  switch (band->Edge) {
    case TPanelEdge::Top: return {left, bottom};
    case TPanelEdge::Bottom: return {left, r.top() - h};
    case TPanelEdge::Left: return {right, top};
    case TPanelEdge::Right: return {r.left() - w, top};
  }
  return pointer;
}

TPopupInfo::TPopupInfo(QWidget* parent) : QWidget(parent) {}

// Adds blank rows to those already there: calling it with 3 twice gives 6 rows. A negative count
// adds none.
void TPopupInfo::SetLineCount(int count) { Lines.resize(Lines.size() + static_cast<size_t>(std::max(count, 0))); }

void TPopupInfo::Refresh() {
  if (!OnGetLine) return;
  const std::any context = OnPrepare ? OnPrepare() : std::any();
  // Each row starts from its defaults, so a colour or separator from the previous refresh does not
  // linger. The finished set replaces Lines in one move.
  std::vector<TLineInfo> lines(Lines.size());
  for (size_t i = 0; i < lines.size(); ++i) OnGetLine(context, lines[i], static_cast<int>(i));
  Lines = std::move(lines);
  update();
}

QFont TPopupInfo::TextFont() const {
  QFont result = font();
  if (!FontName.empty()) result.setFamily(QString::fromStdString(FontName));
  if (FontHeight != 0) result.setPixelSize(std::abs(FontHeight));
  return result;
}

QSize TPopupInfo::sizeHint() const {
  QFont bold = TextFont();
  bold.setBold(true);
  const QFontMetrics boldMetrics(bold);
  const QFontMetrics metrics(TextFont());
  const double scale = logicalDpiX() / 96.0;
  // Only the title is measured, not the rows. At 96 dpi a title of 190 pixels gives 190 + 20 + 20
  // = 230, and one of 150 gives 190, which is raised to 200.
  const int width = std::max(boldMetrics.horizontalAdvance(QString::fromStdString(Title)) +
                                 static_cast<int>(std::lround(20 * scale)) + 20,
                             static_cast<int>(std::lround(200 * scale)));
  // Has to match the steps in Paint: a title of 16 and four rows of 15 make 76, plus 20 for the
  // margins, 96.
  const int height = boldMetrics.height() + metrics.height() * static_cast<int>(Lines.size()) + 2 * kMargin;
  return {width, height};
}

void TPopupInfo::Paint(QPainter& painter) const {
  const TSettings& settings = Settings();
  const QRect area = rect();
  const QColor back = ToQColor(settings.BackColor), text = ToQColor(settings.TextColor);
  if (settings.EnableGradient) {
    QLinearGradient gradient(area.topLeft(), area.bottomLeft());
    gradient.setColorAt(0, ToQColor(settings.GradientColor));
    gradient.setColorAt(1, back);
    painter.fillRect(area, gradient);
  } else {
    painter.fillRect(area, back);
  }
  painter.setPen(text);
  // drawRect with a one-pixel pen covers one pixel more each way than the rectangle's size, so the
  // frame would lose its right and bottom lines without this.
  painter.drawRect(area.adjusted(0, 0, -1, -1));

  const QRect textArea = area.adjusted(kMargin, kMargin, -kMargin, -kMargin);
  QFont font = TextFont();
  font.setBold(true);
  painter.setFont(font);
  const int titleHeight = QFontMetrics(font).height();
  painter.drawText(QRect(textArea.left(), textArea.top(), textArea.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(Title));
  font.setBold(false);
  painter.setFont(font);
  const int rowHeight = QFontMetrics(font).height();
  int y = textArea.top() + titleHeight;
  for (size_t i = 0; i < Lines.size(); ++i) {
    const TLineInfo& line = Lines[i];
    // The default is resolved at paint time, so such rows follow a changed text colour without a
    // refresh.
    painter.setPen(line.Color == TLineInfo::kDefaultColor ? text : ToQColor(line.Color));
    painter.drawText(QRect(textArea.left(), y, textArea.width(), rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(line.Text));
    y += rowHeight;
    // The rule takes no space of its own: it lies on the first pixel line of the next row.
    if (line.Separator && i + 1 < Lines.size()) {
      painter.setPen(text);
      painter.drawLine(textArea.left(), y, textArea.right(), y);
    }
  }
}

void TPopupInfo::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Paint(painter);
}

void TPopupInfo::mouseReleaseEvent(QMouseEvent* event) {
  // Closes the top-level window that holds this widget, not just the widget.
  if (event->button() == Qt::LeftButton) window()->close();
}

TfmTrayClickPopup::TfmTrayClickPopup()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      FInfo(new TPopupInfo(this)) {
  setObjectName(QStringLiteral("fmTrayClickPopup"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_DeleteOnClose);
  setFocusPolicy(Qt::NoFocus);
  const TSettings& settings = Settings();
  FInfo->FontName = settings.FontName;
  if (settings.FontSize != 0)
    FInfo->FontHeight = -static_cast<int>(std::lround(settings.FontSize * logicalDpiY() / 72.0));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FInfo);
}

void TfmTrayClickPopup::RefreshGuarded() {
  try {
    FInfo->Refresh();
  } catch (...) {
    // The flag is never reset, so even after a good refresh a later failure in this popup stays
    // silent.
    if (FErrorPassed) return;
    FErrorPassed = true;
    throw;
  }
}

void TfmTrayClickPopup::Tick() {
  ++FTicks;
  // Ticks 1 to 10 refresh and the 11th closes. The refresh in FormShow is not counted.
  if (FTicks <= kRefreshes)
    RefreshGuarded();
  else
    close();
}

void TfmTrayClickPopup::FormShow() {
  // Placed and shown even when the first refresh fails, so that the error has its window.
  std::exception_ptr failure;
  try {
    RefreshGuarded();
  } catch (...) {
    failure = std::current_exception();
  }
  const TSettings& settings = Settings();
  // Must precede the placement, which reads size().
  resize(FInfo->sizeHint());
  // The list follows screens and panels that changed since the taskbar graph last read them.
  TMultimonTray& taskbars = MultimonTray();
  // Done before ChosenPanelBand takes the shared lock to read the list.
  taskbars.Refresh(settings.TaskHeight);
  const auto screenOf = [](const std::string& name) {
    const QScreen* screen = ScreenByName(name);
    return screen ? screen->geometry() : QRect();
  };
  move(PlaceTrayPopup(ChosenPanelBand(taskbars, settings.TaskMonitor, screenOf), size(), QCursor::pos()));
  show();
  // Thrown last, when the window is already up. RefreshGuarded has noted this failure, so later
  // ticks do not report another.
  if (failure) std::rethrow_exception(failure);
}
