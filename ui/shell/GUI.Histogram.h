#pragma once

#include <cstdint>

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QWidget>

#include "Core.Colors.h"
#include "GUI.HistogramLayout.h"

struct TSettings;

// A $00BBGGRR colour as Qt's colour.
[[nodiscard]] QColor ToQColor(TColor color, int alpha = 255);

// The one-hour speed graph of the floating graph window, the taskbar graph and the settings preview.
// Samples are held in the display unit (bits are bytes times 8). Main thread only.
class THistogram final : public QWidget {
  Q_OBJECT

public:
  explicit THistogram(QWidget* parent = nullptr);

  // Copies the graph's settings from `settings` (the dialog passes its working copy), then repaints.
  void ApplySettings(const TSettings& settings);
  void SetData(const TSpeedHistory& in, const TSpeedHistory& out);
  void Clear();
  void FillPreviewData();
  void ScrollOlder(int seconds);
  void ScrollNewer(int seconds);

  void SetFontScale(double factor);
  void SetMinuteTicks(int seconds);
  void SetShowBackground(bool on);
  void SetShowLabels(bool on);
  void SetShowFrame(bool on);
  void SetShowRateStrip(bool on);
  void SetHighlight(bool on);
  // The rate texts in the text colour instead of the direction colours.
  void SetSingleColour(bool on);

  [[nodiscard]] QString FormatRate(uint64_t value) const;
  [[nodiscard]] const THistogramOptions& Options() const { return FOptions; }
  [[nodiscard]] const THistogramData& Data() const { return FData; }
  // Samples that fit the current width.
  [[nodiscard]] int VisibleSampleCount() const;
  // The layout the last paint used.
  [[nodiscard]] const THistogramLayout& LastLayout() const { return FLayout; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  template <typename T>
  void Store(T& field, T value) {
    field = value;
    update();
  }
  void UpdateFonts();
  void UpdateRuler(int tickSpacing);
  void LoadBackImage();
  void DrawBackground(QPainter& painter, const QRect& area) const;
  void DrawSamples(QPainter& painter);
  void DrawGrid(QPainter& painter) const;
  void DrawOffsetText(QPainter& painter, const QRect& area) const;
  void DrawFrame(QPainter& painter) const;
  void DrawRates(QPainter& painter, const QRect& area, bool vertical) const;
  [[nodiscard]] int Step() const;
  [[nodiscard]] int TickSpacing() const { return FOptions.TickInterval * Step(); }
  [[nodiscard]] uint64_t DisplayValue(uint64_t value) const;

  THistogramOptions FOptions;
  THistogramData FData;
  THistogramLayout FLayout;
  double FFontScale = 1.0;
  bool FShowBackImage = false;
  bool FHighlight = false;
  bool FSingleColour = false;
  bool FEnableGradient = false;
  QString FBackImageFile;
  QString FFontName;
  int FFontSize = 0;
  TColor FRecvColor = 0x800000, FSendColor = 0x008000, FBackColor = 0xFFFFFF, FTextColor = 0,
         FGradientColor = 0xFFAAAA;
  QFont FBufferFont;
  QFont FRulerFont;
  int FRowHeight = 0;
  int FLabelWidth = 0;
  int FRulerHeight = 0;
  QImage FBuffer;      // the plot, reused between paints
  QImage FRateBuffer;  // the rate strip or the numeric view
  QImage FBackImage;
  QList<QPointF> FRecvLine, FSendLine;  // polyline segment ends, reused between paints
};
