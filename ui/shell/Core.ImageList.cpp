/*
 * Loads images on first request and keeps them as pixmaps in a growing list, with a map from key
 * to index so that later requests skip the loading.
 */
#include "Core.ImageList.h"

#include <QWidget>

#include "OSUtil.h"

TDynamicImageList::TDynamicImageList(const QWidget* owner) : FOwner(owner) {
  const TIconSize size = OSUtilInstance().GetSmallIconSize();
  FSize = QSize(size.Width, size.Height);
}

int TDynamicImageList::GetImageIndex(const std::string& key) {
  if (const auto it = FIndexes.find(key); it != FIndexes.end()) return it->second;
  QImage image;
  const int index = LoadImage(key, image) ? AddImage(image) : GetDefaultIndex();
  // A failed load is remembered too, under the default index, so LoadImage is not tried again for
  // that key.
  FIndexes.emplace(key, index);
  return index;
}

QPixmap TDynamicImageList::Image(int index) const {
  if (index < 0 || index >= Count()) return {};
  return FImages[static_cast<size_t>(index)];
}

double TDynamicImageList::GetOwnerScaleFactor() const { return FOwner ? FOwner->devicePixelRatioF() : 1.0; }

int TDynamicImageList::AddImage(const QImage& image) {
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setDevicePixelRatio(GetOwnerScaleFactor());
  FImages.push_back(std::move(pixmap));
  return Count() - 1;
}
