#pragma once

#include <map>
#include <memory>
#include <string>
#include <tuple>

#include <QImage>
#include <QWidget>

class QPainter;
class QSvgRenderer;

// Draws the SVG documents among the program's resources ("MAIN_ICON", "LEFT", ...) at the screen's
// pixel density, so they stay sharp on scaled screens. Main thread only.
class TSVGRenderer final {
public:
  TSVGRenderer();
  ~TSVGRenderer();
  TSVGRenderer(const TSVGRenderer&) = delete;
  TSVGRenderer& operator=(const TSVGRenderer&) = delete;

  // Render over the control's whole client area at its device pixel ratio; call from its paintEvent.
  void DrawResource(QWidget& control, const char* name, bool grey, Qt::Alignment alignment);
  // The document fitted into rect with its proportions kept and placed by alignment (one horizontal
  // and one vertical flag), drawn from a bitmap of rect's size times scale, blended over what is there.
  void Render(QPainter& painter, const char* name, const QRect& rect, qreal scale, bool grey,
              Qt::Alignment alignment);
  // The bitmap Render draws: size device pixels, transparent where the document leaves it.
  [[nodiscard]] QImage RenderImage(const char* name, QSize size, bool grey, Qt::Alignment alignment);

private:
  QSvgRenderer& Document(const char* name);

  std::map<std::string, std::unique_ptr<QSvgRenderer>, std::less<>> FDocuments;  // parsed once
  // Bitmaps of the last paints: controls repaint the same few pictures at the same sizes.
  std::map<std::tuple<std::string, int, int, bool, int>, QImage> FImages;
};

// The program's renderer; throws std::runtime_error when a resource is not a readable SVG document.
[[nodiscard]] TSVGRenderer& SVGRenderer();

// Turns every pixel into its grey level, keeping its transparency.
void MakeGrey(QImage& image);

// A picture box for a resource: the paint box of the dialogs that show the program's icon.
class TSVGPaintBox final : public QWidget {
public:
  TSVGPaintBox(const char* name, Qt::Alignment alignment, QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  const char* FName;
  Qt::Alignment FAlignment;
};
