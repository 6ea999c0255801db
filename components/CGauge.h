#pragma once
// TCGauge: the class library's sample gauge control, as the system's forms use it: a bar, pie,
// needle or text gauge that shows where Progress stands between MinValue and MaxValue, with its
// percentage as text.

#include <QWidget>
#include <functional>

namespace components {

enum class TCGaugeKind { gkText, gkHorizontalBar, gkVerticalBar, gkPie, gkNeedle };

class TCGauge : public QWidget {
 public:
  explicit TCGauge(QWidget* Parent = nullptr);

  int MinValue() const { return min_value_; }
  // Keeps Progress within the new range. A minimum above MaxValue throws std::out_of_range.
  void setMinValue(int Value);
  int MaxValue() const { return max_value_; }
  // Keeps Progress within the new range. A maximum below MinValue throws std::out_of_range.
  void setMaxValue(int Value);
  int Progress() const { return progress_; }
  // Clamps Value to MinValue..MaxValue; repaints at once when the percentage shown changes.
  void setProgress(int Value);
  // 0 to 100; 0 when MinValue equals MaxValue.
  int PercentDone() const;

  TCGaugeKind Kind() const { return kind_; }
  void setKind(TCGaugeKind Value);
  bool ShowText() const { return show_text_; }
  void setShowText(bool Value);

  // Runs after every assignment of Progress, with the value the gauge kept.
  std::function<void(int Progress)> OnProgressChange;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  int min_value_ = 0;
  int max_value_ = 100;
  int progress_ = 0;
  TCGaugeKind kind_ = TCGaugeKind::gkHorizontalBar;
  bool show_text_ = true;
};

}  // namespace components
