/*
 * Shows the current receive and send speeds with a graph in a small window and handles its mouse
 * input. Each paint runs RenderFrame, which computes FLayout and draws backdrop, edge highlight,
 * texts and graph into FFrame; paintEvent then copies that to the window. UpdateData feeds the
 * graph and asks for the next paint. A timer drives the hover popup through StepHover, while
 * press, move and release share FDragEdge to tell a resize from a click. The owner takes part
 * through callbacks.
 */
#include "GUI.Taskbar.Form.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QContextMenuEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "Core.AdapterList.h"
#include "Core.Colors.h"
#include "Core.Formatter.h"
#include "Core.Settings.h"
#include "GUI.Application.h"
#include "GUI.Histogram.h"

namespace {

constexpr int kEdge = 10;  // the resize strip
constexpr int kMinSize = 20;

// Rounds up to a multiple of ten, for values from zero: 41 gives 50 and 40 stays 40. Small changes
// in the text's size thus mostly leave the graph where it is.
int CeilTens(int value) { return (value + 9) / 10 * 10; }

}  // namespace

// Gives the text the room it needs and the graph the rest, less the resize strip. For a horizontal
// client 200 wide, anchor 2 and texts up to 63 wide, the text block is 70 + 20 = 90 wide, the
// graph takes x 90 to 199, and the strip cuts the text to x 10 to 89. With anchor 1 the strip
// takes the last ten pixels from the graph instead.
TTaskbarFormLayout LayoutTaskbarForm(const QSize& client, bool vertical, uint8_t anchor, const QSize& upperText,
                                     const QSize& lowerText) {
  TTaskbarFormLayout layout;
  const QRect all(QPoint(0, 0), client);
  QRect text = all;
  layout.Graph = all;
  if (vertical) {
    text.setHeight(CeilTens(upperText.height() + lowerText.height()) + 20);
    layout.Graph.setTop(text.bottom() + 1);
  } else {
    text.setWidth(CeilTens(std::max(upperText.width(), lowerText.width())) + 20);
    layout.Graph.setLeft(text.right() + 1);
  }
  if (vertical) {
    layout.Edge = QRect(0, 0, client.width(), kEdge);
    text.translate(0, kEdge);
  } else if (anchor == 1) {
    layout.Edge = QRect(client.width() - kEdge, 0, kEdge, client.height());
    layout.Graph.setRight(layout.Graph.right() - kEdge);
  } else {
    layout.Edge = QRect(0, 0, kEdge, client.height());
    text.setLeft(text.left() + kEdge);
  }
  // The lower line gets the odd pixel: a height of 41 splits into 20 and 21.
  const int half = text.height() / 2;
  layout.UpperText = QRect(text.left(), text.top(), text.width(), half);
  layout.LowerText = QRect(text.left(), text.top() + half, text.width(), text.height() - half);
  // Also false when the client is smaller than the text block, which leaves the graph a zero or
  // negative extent.
  layout.HasGraphRoom = vertical ? layout.Graph.height() > 20 : layout.Graph.width() > 20;
  return layout;
}

Qt::Edges TaskbarEdgeAt(const QPoint& point, const QSize& client, bool vertical, uint8_t anchor) {
  // Needed because a point left of or above the window has negative coordinates and would pass the
  // tests below.
  if (!QRect(QPoint(0, 0), client).contains(point)) return {};
  if (vertical) return point.y() < kEdge ? Qt::TopEdge : Qt::Edges();
  if (anchor == 1) return point.x() > client.width() - kEdge ? Qt::RightEdge : Qt::Edges();
  return point.x() < kEdge ? Qt::LeftEdge : Qt::Edges();
}

void PremultiplyForOutput(QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) line[x] = PremultiplyPixel(line[x]);
  }
  // Only relabels the image, since the loop has already changed the pixels; a converting call
  // would apply alpha a second time.
  image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
}

// Decides one timer tick and updates state to match, so the caller must carry out the returned
// action. The pointer has to rest: a tick that finds a new position only stores it, and a later
// tick at the same position opens the popup. With ticks 250 ms apart that is about 250 to 500 ms
// after the pointer stops.
THoverAction StepHover(THoverState& state, uint8_t trayHover, bool inside, const QPoint& pos, bool onEdge) {
  if (trayHover == 0) return THoverAction::None;
  if (!inside) {
    state.Clicked = false;
    if (!state.PopupShown) return THoverAction::None;
    state.PopupShown = false;
    return THoverAction::Close;
  }
  // After a click or a context menu the popup stays away until the pointer has left the window,
  // which clears the flag above.
  if (state.Clicked) return THoverAction::None;
  if (pos != state.LastMousePos) {
    state.LastMousePos = pos;
    return THoverAction::None;
  }
  if (state.PopupShown || onEdge) return THoverAction::None;
  state.PopupShown = true;
  return THoverAction::Open;
}

TfmTaskbar::TfmTaskbar(bool vertical, bool translucent, QWidget* parent)
    : QWidget(parent), FIsVertical(vertical), FTranslucent(translucent), FHistogram(new THistogram(this)),
      tmHoverTimer(new QTimer(this)) {
  setObjectName(QStringLiteral("fmTaskbar"));
  if (!parent)
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setMinimumSize(kMinSize, kMinSize);
  // Without tracking, moves arrive only while a button is held, and the edge would neither light
  // up nor change the cursor.
  setMouseTracking(true);
  if (FTranslucent) setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The form paints the graph into its own bitmap; the control itself never shows.
  FHistogram->setObjectName(QStringLiteral("Histogram"));
  FHistogram->hide();
  tmHoverTimer->setInterval(250);
  // The guard covers the whole tick, so HoverTick calls the popup callbacks without one of their
  // own.
  connect(tmHoverTimer, &QTimer::timeout, this, [this] { Guarded([this] { HoverTick(); }); });
  tmHoverTimer->start();
  ApplySettings();
}

TfmTaskbar::~TfmTaskbar() = default;

// Keeps the pointers, not copies: the histories must live until they are replaced here. Null
// stands for the aggregate of all adapters.
void TfmTaskbar::SetSource(const TSpeedHistory* in, const TSpeedHistory* out) {
  FIn = in;
  FOut = out;
}

uint8_t TfmTaskbar::Anchor() const { return Settings().TaskAnchor == 1 ? 1 : 2; }

void TfmTaskbar::ApplySettings() {
  const TSettings& settings = Settings();
  FHistogram->ApplySettings(settings);
  // These calls follow the general settings so that the taskbar's own choices have the last word.
  FHistogram->SetMinuteTicks(0);
  FHistogram->SetShowLabels(false);
  FHistogram->SetShowFrame(false);
  FHistogram->SetShowRateStrip(false);
  FHistogram->SetShowBackground(false);
  QFont font = this->font();
  if (!settings.FontName.empty() && settings.FontName != "default")
    font.setFamily(QString::fromStdString(settings.FontName));
  // Points become pixels at 72 points to the inch: size 9 at 96 dpi gives 12 pixels, and the
  // result is at least 1.
  if (settings.FontSize > 0)
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(settings.FontSize * logicalDpiY() / 72.0))));
  setFont(font);
  update();
}

void TfmTaskbar::UpdateData() {
  // FLayout belongs to the last painted frame, so a graph that has just gained room gets its data
  // at the next update.
  if (FLayout.HasGraphRoom) {
    const TAdapterListEx& adapters = GetAdapterList();
    FHistogram->SetData(FIn ? *FIn : adapters.InAggregate, FOut ? *FOut : adapters.OutAggregate);
  }
  // Puts out a highlight that leaveEvent left on because a drag was under way.
  if (!rect().contains(mapFromGlobal(QCursor::pos()))) SetEdgeHot(false);
  update();
}

void TfmTaskbar::RenderFrame() {
  const TSettings& settings = Settings();
  const QSize client = size();
  if (FFrame.size() != client) FFrame = QImage(client, QImage::Format_ARGB32);
  FFrame.fill(Qt::transparent);

  const TAdapterListEx& adapters = GetAdapterList();
  const TSpeedHistory& in = FIn ? *FIn : adapters.InAggregate;
  const TSpeedHistory& out = FOut ? *FOut : adapters.OutAggregate;
  const QString received =
      QString::fromStdString(Formatter().FormatSpeed("\u25BC", in.GetMean(settings.Hidden.MeanSamples), 0));
  const QString sent =
      QString::fromStdString(Formatter().FormatSpeed("\u25B2", out.GetMean(settings.Hidden.MeanSamples), 0));
  const QFontMetrics metrics(font());
  const QSize receivedSize(metrics.horizontalAdvance(received), metrics.height());
  const QSize sentSize(metrics.horizontalAdvance(sent), metrics.height());
  // DisplayOrder 1 puts the sent speed on top; the sizes go to the layout in the same order as the
  // texts are drawn.
  const bool sentFirst = settings.DisplayOrder == 1;
  FLayout = LayoutTaskbarForm(client, FIsVertical, Anchor(), sentFirst ? sentSize : receivedSize,
                              sentFirst ? receivedSize : sentSize);

  QPainter painter(&FFrame);
  // The backdrop is left out only if the setting asks for it and the window was created
  // translucent.
  if (!(settings.Transparent && FTranslucent)) {
    if (settings.EnableGradient) {
      QLinearGradient gradient(0, 0, 0, client.height());
      gradient.setColorAt(0, ToQColor(settings.GradientColor));
      gradient.setColorAt(1, ToQColor(settings.BackColor));
      painter.fillRect(FFrame.rect(), gradient);
    } else {
      painter.fillRect(FFrame.rect(), ToQColor(settings.BackColor));
    }
  }
  if (FEdgeHot)
    painter.fillRect(FLayout.Edge.adjusted(2, 2, -2, -2),
                     ToQColor(BlendColors(settings.RecvColor, settings.SendColor, 50)));
  painter.setFont(font());
  constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
  painter.setPen(ToQColor(settings.SendColor));
  painter.drawText(sentFirst ? FLayout.UpperText : FLayout.LowerText, kTextFlags, sent);
  painter.setPen(ToQColor(settings.RecvColor));
  painter.drawText(sentFirst ? FLayout.LowerText : FLayout.UpperText, kTextFlags, received);

  if (FLayout.HasGraphRoom && settings.LineType != 2) {
    FHistogram->setGeometry(FLayout.Graph);
    if (FGraphImage.size() != FLayout.Graph.size())
      FGraphImage = QImage(FLayout.Graph.size(), QImage::Format_ARGB32_Premultiplied);
    FGraphImage.fill(Qt::transparent);
    // The empty flags leave out the widget's background and children, so the frame shows through
    // around the graph.
    FHistogram->render(&FGraphImage, QPoint(), QRegion(), QWidget::RenderFlags());
    painter.drawImage(FLayout.Graph.topLeft(), FGraphImage);
  }
}

void TfmTaskbar::paintEvent(QPaintEvent*) {
  RenderFrame();
  QPainter painter(this);
  if (FTranslucent) {
    if (FOutput.size() != FFrame.size()) FOutput = QImage(FFrame.size(), QImage::Format_ARGB32);
    // The last paint left this buffer labelled premultiplied; it takes straight pixels again here.
    // Both images have the same size and 32-bit pixels, so one block copy is enough.
    FOutput.reinterpretAsFormat(QImage::Format_ARGB32);
    std::memcpy(FOutput.bits(), FFrame.constBits(), static_cast<size_t>(FFrame.sizeInBytes()));
    PremultiplyForOutput(FOutput);
    // Replaces the window's pixels, alpha included; blending would let the previous frame show
    // through translucent parts.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, FOutput);
  } else {
    painter.drawImage(0, 0, FFrame);
  }
}

void TfmTaskbar::SetEdgeHot(bool hot) {
  if (hot == FEdgeHot) return;
  FEdgeHot = hot;
  update();
}

void TfmTaskbar::FormClick() {
  FHover.Clicked = true;
  if (OnClick) Guarded(OnClick);
}

void TfmTaskbar::HoverTick() {
  const QPoint pos = mapFromGlobal(QCursor::pos());
  const bool inside = rect().contains(pos);
  const bool onEdge = TaskbarEdgeAt(pos, size(), FIsVertical, Anchor()) != Qt::Edges();
  switch (StepHover(FHover, Settings().TrayHover, inside, pos, onEdge)) {
    case THoverAction::Open:
      if (OnPopupOpen) OnPopupOpen();
      break;
    case THoverAction::Close:
      if (OnPopupClose) OnPopupClose();
      break;
    case THoverAction::None: break;
  }
}

void TfmTaskbar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  FDragEdge = TaskbarEdgeAt(event->position().toPoint(), size(), FIsVertical, Anchor());
  FDragStart = event->globalPosition().toPoint();
  FDragSize = size();
}

void TfmTaskbar::mouseMoveEvent(QMouseEvent* event) {
  if (FDragEdge == Qt::Edges()) {
    const Qt::Edges edge = TaskbarEdgeAt(event->position().toPoint(), size(), FIsVertical, Anchor());
    SetEdgeHot(edge != Qt::Edges());
    setCursor(edge == Qt::Edges() ? Qt::ArrowCursor : FIsVertical ? Qt::SizeVerCursor : Qt::SizeHorCursor);
    return;
  }
  // Measured in screen coordinates, because local ones shift when the window's left or top edge
  // moves. Each size is worked out from the one at the press, so steps do not add up: a left edge
  // pulled 30 pixels outwards turns a width of 200 into 230.
  const QPoint by = event->globalPosition().toPoint() - FDragStart;
  QSize wanted = FDragSize;
  if (FDragEdge & Qt::LeftEdge) wanted.setWidth(FDragSize.width() - by.x());
  if (FDragEdge & Qt::RightEdge) wanted.setWidth(FDragSize.width() + by.x());
  if (FDragEdge & Qt::TopEdge) wanted.setHeight(FDragSize.height() - by.y());
  wanted = wanted.expandedTo(minimumSize());
  if (OnResize)
    Guarded([this, wanted] { OnResize(wanted, false); });
  else
    resize(wanted);
}

void TfmTaskbar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const bool dragged = FDragEdge != Qt::Edges();
  FDragEdge = {};
  if (dragged) {
    // The flag is true once, with the final size, when the button is released; during the drag it
    // is false.
    if (OnResize) Guarded([this] { OnResize(size(), true); });
  } else if (rect().contains(event->position().toPoint())) {
    FormClick();
  }
}

void TfmTaskbar::contextMenuEvent(QContextMenuEvent* event) {
  // Counts as a click, so the hover popup does not open while the pointer stays here.
  FHover.Clicked = true;
  if (OnContextPopup) Guarded([this, pos = event->globalPos()] { OnContextPopup(pos); });
  event->accept();
}

void TfmTaskbar::leaveEvent(QEvent*) {
  if (FDragEdge == Qt::Edges()) SetEdgeHot(false);
}
