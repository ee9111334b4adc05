#pragma once

#include <cstdint>
#include <utility>

#include <QImage>
#include <QSize>

#include "Core.Utils.h"

// The settings the tray graph draws with. Colours are $00BBGGRR.
struct TTrayGraphStyle {
  int Kind = 0;  // GraphIconKind: 3 histogram, 4 thick bars, 5 thin bars; others draw nothing
  uint32_t BackColor = 0;
  uint32_t TextColor = 0;
  uint32_t RecvColor = 0;
  uint32_t SendColor = 0;
  int DisplayOrder = 1;          // 0: received left, 1: sent left
  uint64_t FixedScaleBytes = 0;  // bytes per second at full height; 0 lets the scale follow the rate
  int DisplayUnit = 1;           // 0 bytes, 1 bits per second
  int DisplayFormat = 2;         // 0 automatic, 1..3 kilo, mega, giga
  uint32_t MeanSamples = 5;      // seconds the bars average and the scale's peak looks at
};

// The live rates drawn into an image of the tray icon's size. Main thread only.
class TTrayGraph final {
public:
  TTrayGraph() = default;
  TTrayGraph(const TTrayGraph&) = delete;
  TTrayGraph& operator=(const TTrayGraph&) = delete;

  // Resizing clears the image.
  void SetSize(QSize size);
  void SetStyle(const TTrayGraphStyle& style) { FStyle = style; }
  // Copies both histories (bytes per second, newest first) and draws by style kind: 3 DrawHistogram,
  // 4 DrawBars with 2-pixel segments, 5 with 1-pixel segments; other kinds leave the image as it is.
  void SetData(const TSpeedHistory& in, const TSpeedHistory& out);
  [[nodiscard]] const QImage& Image() const { return FImage; }

  // Full-scale bytes per second of a direction whose recent peak is peak; never 0.
  [[nodiscard]] uint64_t GetScale(uint64_t peak) const;
  // Pixel heights of received and sent, each against its own full scale, at most available.
  [[nodiscard]] static std::pair<int, int> ScaleValues(int available, uint64_t recv, uint64_t recvScale,
                                                       uint64_t sent, uint64_t sentScale);

private:
  void DrawFrame();
  void DrawHistogram();
  void DrawBars(int segmentHeight);

  TTrayGraphStyle FStyle;
  TSpeedHistory FInHistory;
  TSpeedHistory FOutHistory;
  QImage FImage;
};

// $00BBGGRR as an opaque Qt colour value.
[[nodiscard]] uint32_t ColorToRgb(uint32_t color);
