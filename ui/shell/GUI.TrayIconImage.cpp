/*
 * Renders SVG resources into transparent images for the tray icon and for menu and tool bar icons.
 * Both builders go through RenderSvgResource, which registers the resources on first use, so
 * callers need no set-up call.
 */
#include "GUI.TrayIconImage.h"

#include <stdexcept>
#include <string>

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// Resources compiled into a static library register only when asked; Q_INIT_RESOURCE must be used
// outside any namespace.
static void InitImageResources() {
  // The static initialiser runs the registration only once, at the first call.
  static const bool registered = [] {
    Q_INIT_RESOURCE(brimlet);
    return true;
  }();
  (void)registered;
}

namespace {

// Indexed by graphIconKind, so the order must follow kinds 0 to 2; RenderTrayIconImage rejects
// others before indexing.
const char* const kIconResources[] = {"MAIN_ICON", "MAIN_ICON_MONO_DARK", "MAIN_ICON_MONO_LIGHT"};

// Rewrites pixels in place as 32-bit values, so the image must have a 32-bit format. Alpha is
// kept, which preserves the soft edges.
void MakeGrey(QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // Premultiplied channels stay premultiplied when all three take the same weighted level.
      const int level = qGray(line[x]);
      line[x] = qRgba(level, level, level, qAlpha(line[x]));
    }
  }
}

}  // namespace

void RenderSvgResource(QImage& image, const char* name, const QRect& target) {
  InitImageResources();
  QSvgRenderer renderer(QStringLiteral(":/") + QLatin1String(name));
  if (!renderer.isValid()) throw std::runtime_error(std::string("Cannot read the image resource ") + name);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(target));
}

QImage RenderTrayIconImage(int graphIconKind, QSize size, const TTrayIconState& state) {
  if (graphIconKind < 0 || graphIconKind > 2) return {};
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  RenderSvgResource(image, kIconResources[graphIconKind], QRect(QPoint(0, 0), size));
  if ((graphIconKind == 0 && state.IsPaused) || state.HasError || !state.IsPrimary) MakeGrey(image);
  // The cross is drawn after greying, so it keeps its own colours. At 16 pixels it covers columns
  // and rows 8 to 15.
  if (state.HasError) {
    const int halfWidth = size.width() / 2, halfHeight = size.height() / 2;
    RenderSvgResource(image, "CLOSE", QRect(halfWidth, halfHeight, halfWidth, halfHeight));
  }
  return image;
}

QIcon SvgResourceIcon(const char* name) {
  QIcon icon;
  // With both sizes in the icon, Qt can pick the one that suits the screen.
  for (const int size : {16, 32}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    RenderSvgResource(image, name, QRect(0, 0, size, size));
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}
