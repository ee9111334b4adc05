/*
 * Turns SVG resources into bitmaps and paints them, through one shared renderer with two caches. A
 * control's paint goes from DrawResource to Render, which looks for a bitmap of the same picture,
 * pixel size, greyness and alignment. On a miss RenderImage draws one from the parsed document,
 * which Document loads at first use and then keeps.
 */
#include "GUI.SVGRenderer.h"

#include <cmath>
#include <stdexcept>

#include <QPainter>
#include <QSvgRenderer>

// Resources compiled into a static library register only when asked; Q_INIT_RESOURCE must be used
// outside any namespace.
static void InitSvgResources() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(brimlet);
    return true;
  }();
  (void)registered;
}

namespace {

// The largest rectangle of the document's proportions inside area, placed by alignment.
QRectF FitRect(QSizeF document, const QRectF& area, Qt::Alignment alignment) {
  if (document.isEmpty()) return area;
  // A 100 by 50 document in a 40 by 40 area becomes 40 by 20 and, when centred, starts at y = 10.
  const QSizeF size = document.scaled(area.size(), Qt::KeepAspectRatio);
  qreal x = area.left() + (area.width() - size.width()) / 2;
  qreal y = area.top() + (area.height() - size.height()) / 2;
  if (alignment & Qt::AlignLeft) x = area.left();
  // The right and bottom of a QRectF are its true edges, so no pixel has to be added as with
  // QRect.
  if (alignment & Qt::AlignRight) x = area.right() - size.width();
  if (alignment & Qt::AlignTop) y = area.top();
  if (alignment & Qt::AlignBottom) y = area.bottom() - size.height();
  return {QPointF(x, y), size};
}

}  // namespace

void MakeGrey(QImage& image) {
  if (image.format() != QImage::Format_ARGB32_Premultiplied)
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // Premultiplied channels stay premultiplied when all three take the same weighted level.
      const int level = qGray(line[x]);
      // The weights of qGray add up to one, so the level cannot exceed the alpha that bounds each
      // premultiplied channel.
      line[x] = qRgba(level, level, level, qAlpha(line[x]));
    }
  }
}

TSVGRenderer::TSVGRenderer() = default;
TSVGRenderer::~TSVGRenderer() = default;

QSvgRenderer& TSVGRenderer::Document(const char* name) {
  if (const auto found = FDocuments.find(name); found != FDocuments.end()) return *found->second;
  InitSvgResources();
  auto document = std::make_unique<QSvgRenderer>(QStringLiteral(":/") + QLatin1String(name));
  // Thrown before anything is stored, so a failed name is tried afresh at the next call.
  if (!document->isValid()) throw std::runtime_error(std::string("Cannot read the image resource ") + name);
  return *FDocuments.emplace(name, std::move(document)).first->second;
}

QImage TSVGRenderer::RenderImage(const char* name, QSize size, bool grey, Qt::Alignment alignment) {
  QSvgRenderer& document = Document(name);
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  if (size.isEmpty()) return image;
  {
    // The block ends the painter before the pixels are made grey or the image is returned.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    document.render(&painter, FitRect(document.defaultSize(), QRectF(QPointF(0, 0), QSizeF(size)), alignment));
  }
  if (grey) MakeGrey(image);
  return image;
}

void TSVGRenderer::Render(QPainter& painter, const char* name, const QRect& rect, qreal scale, bool grey,
                          Qt::Alignment alignment) {
  // Rounded to whole device pixels: a width of 33 at scale 1.5 is 49.5 and becomes 50.
  const QSize pixels(static_cast<int>(std::lround(rect.width() * scale)),
                     static_cast<int>(std::lround(rect.height() * scale)));
  if (pixels.isEmpty()) return;
  auto key = std::make_tuple(std::string(name), pixels.width(), pixels.height(), grey, static_cast<int>(alignment));
  auto found = FImages.find(key);
  if (found == FImages.end()) {
    if (FImages.size() >= 64) FImages.clear();  // a bound for windows resized many times
    found = FImages.emplace(std::move(key), RenderImage(name, pixels, grey, alignment)).first;
  }
  QImage& image = found->second;
  // Set at every paint, since the key holds pixels and not the scale: 20 at scale 2 and 40 at
  // scale 1 share a bitmap.
  image.setDevicePixelRatio(scale);
  painter.drawImage(rect, image);
}

void TSVGRenderer::DrawResource(QWidget& control, const char* name, bool grey, Qt::Alignment alignment) {
  QPainter painter(&control);
  Render(painter, name, control.rect(), control.devicePixelRatioF(), grey, alignment);
}

TSVGRenderer& SVGRenderer() {
  static TSVGRenderer renderer;
  return renderer;
}

// Only the pointer to name is kept, so the text must outlive the widget, as a string literal does.
TSVGPaintBox::TSVGPaintBox(const char* name, Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), FName(name), FAlignment(alignment) {}

void TSVGPaintBox::paintEvent(QPaintEvent*) { SVGRenderer().DrawResource(*this, FName, false, FAlignment); }
