#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <QImage>
#include <QPixmap>
#include <QSize>

class QWidget;

// An image list filled on demand: the first request for a key draws its image, later ones answer the
// recorded index. Keys are exact (case-sensitive); a key without an image is recorded with the
// default index and not tried again. Main thread only.
class TDynamicImageList {
public:
  // owner: the control whose scale the images are drawn at (null: 1.0). Images are of the system's
  // small-icon size.
  explicit TDynamicImageList(const QWidget* owner = nullptr);
  virtual ~TDynamicImageList() = default;
  TDynamicImageList(const TDynamicImageList&) = delete;
  TDynamicImageList& operator=(const TDynamicImageList&) = delete;

  // The index for key; an exception from LoadImage passes through and records nothing.
  [[nodiscard]] virtual int GetImageIndex(const std::string& key);
  // The index used when no image can be made.
  [[nodiscard]] virtual int GetDefaultIndex() const { return -1; }

  [[nodiscard]] int Count() const { return static_cast<int>(FImages.size()); }
  // The image at index; a null pixmap for an index outside the list (such as -1).
  [[nodiscard]] QPixmap Image(int index) const;
  [[nodiscard]] QSize ImageSize() const { return FSize; }
  // The owner's device pixel ratio, else 1.0.
  [[nodiscard]] double GetOwnerScaleFactor() const;

protected:
  // Draws key's image into image (allocated by the callee) and answers true, or false when there is none.
  [[nodiscard]] virtual bool LoadImage(const std::string& key, QImage& image) = 0;
  // Appends an image and returns its index (for built-in images of descendants).
  int AddImage(const QImage& image);

private:
  const QWidget* FOwner;
  QSize FSize;
  std::vector<QPixmap> FImages;
  std::unordered_map<std::string, int> FIndexes;  // every key ever asked for
};
