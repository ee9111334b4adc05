#include "GUI.GeoLocationCache.h"

#include <cmath>

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

// Outside any namespace: the macro declares the resource's registration function where it stands.
static void InitFlagResources() {
  // Resources compiled into a static library register only when asked.
  static const bool done = [] {
    Q_INIT_RESOURCE(flags);
    return true;
  }();
  (void)done;
}

TGeoLocationCache::TGeoLocationCache(const QWidget* owner, const std::vector<std::filesystem::path>& folders)
    : TDynamicImageList(owner), FLocator(folders) {
  InitFlagResources();
}

int TGeoLocationCache::GetImageIndex(const std::string& address) { return FlagIndex(FLocator.CountryOf(address)); }

int TGeoLocationCache::GetImageIndex(const TIPAddr& address) { return FlagIndex(FLocator.CountryOf(address)); }

int TGeoLocationCache::FlagIndex(const std::optional<std::string>& code) {
  if (!code) return GetDefaultIndex();
  try {
    return TDynamicImageList::GetImageIndex(*code);
  } catch (const std::exception&) {
    return GetDefaultIndex();
  }
}

bool TGeoLocationCache::LoadImage(const std::string& code, QImage& image) {
  // The code is two lower-case ASCII letters (the locator checks), so it names a resource only.
  QSvgRenderer renderer(QStringLiteral(":/flag_") + QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size())));
  if (!renderer.isValid()) return false;
  const double scale = GetOwnerScaleFactor();
  const QSize size(static_cast<int>(std::lround(ImageSize().width() * scale)),
                   static_cast<int>(std::lround(ImageSize().height() * scale)));
  image = QImage(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  return true;
}
