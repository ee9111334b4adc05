#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QWidget>

// One bar position: a label and the received and sent values.
struct TUsageChartPoint {
  std::string Name;
  uint64_t ValueIn = 0;
  uint64_t ValueOut = 0;
};

enum class TUsageChartType : uint8_t {
  ctStacked,     // received at the bottom, sent on top
  ctSideBySide,  // received left, sent right
  ctReceived,    // received only
  ctSent,        // sent only
};

// The value axis of a plot: Count grid lines Step apart, the top one at Maximum.
struct TUsageChartAxis {
  int Rows = 0;       // the grid lines that fit
  uint64_t Step = 0;  // a round number, at least 1 when there are grid lines
  uint64_t Count = 0;
  uint64_t Maximum = 0;
};

// The axis for the largest visible value over plotHeight pixels, rows about 1.5 text heights apart.
[[nodiscard]] TUsageChartAxis ComputeUsageChartAxis(uint64_t maximum, int plotHeight, int textHeight);
// Byte amounts in binary units: bars are drawn at value * (1000/1024)^k and grid labels name
// value * (1024/1000)^k, k the thousands in the value, so a bar at a grid line has its label's value.
[[nodiscard]] uint64_t CorrectBarValue(uint64_t value);
[[nodiscard]] uint64_t CorrectLabelValue(uint64_t value);

// A self-drawn bar chart of named points with a round-numbered value axis, a label under each bar,
// and buttons to switch stacked and side-by-side bars and to page through the points. Colours come
// from the settings. Main thread only.
class TUsageChart final : public QWidget {
  Q_OBJECT

public:
  explicit TUsageChart(QWidget* parent = nullptr);

  void AddPoint(std::string name, uint64_t valueIn, uint64_t valueOut);  // no repaint
  void Clear();                                                          // Offset stays
  void ReversePoints();
  [[nodiscard]] const std::vector<TUsageChartPoint>& Points() const { return FPoints; }
  void SetChartType(TUsageChartType value);
  [[nodiscard]] TUsageChartType ChartType() const { return FChartType; }

  // True: values are drawn and labelled as they are; false: byte amounts with the unit correction.
  bool RawValues = false;
  // Turns an axis value into its label; without it the label is the decimal number.
  std::function<void(std::string& text, uint64_t value)> OnFormatValue;

  [[nodiscard]] int Offset() const { return FOffset; }
  // As of the last paint.
  [[nodiscard]] int LabelWidth() const { return FLabelWidth; }
  [[nodiscard]] QRect ModeButtonRect() const { return FModeButtonRect; }
  [[nodiscard]] QRect LeftArrowRect() const { return FLeftArrowRect; }
  [[nodiscard]] QRect RightArrowRect() const { return FRightArrowRect; }
  [[nodiscard]] bool CanScrollLeft() const { return FCanScrollLeft; }
  [[nodiscard]] bool CanScrollRight() const { return FCanScrollRight; }
  [[nodiscard]] int FirstVisible() const;
  [[nodiscard]] int VisibleCount() const;

signals:
  // A click outside the buttons.
  void clicked();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  [[nodiscard]] int LastVisible() const;
  [[nodiscard]] uint64_t VisibleMaximum() const;
  [[nodiscard]] std::string AxisLabel(uint64_t value) const;
  void Click(QPoint position);
  void PaintButtons(QPainter& painter);
  // A bar's shading of at least height lines, made once per colour and width.
  const QImage& BarShade(uint32_t color, int width, int height);

  std::vector<TUsageChartPoint> FPoints;
  TUsageChartType FChartType = TUsageChartType::ctStacked;
  int FOffset = 0;
  int FLabelWidth = 0;
  QRect FModeButtonRect, FLeftArrowRect, FRightArrowRect;
  bool FCanScrollLeft = false;
  bool FCanScrollRight = false;
  bool FIsPressed = false;
  std::map<std::pair<uint32_t, int>, QImage> FShades;
};
