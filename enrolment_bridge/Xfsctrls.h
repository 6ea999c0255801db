#pragma once
// The bridge's themed controls. The wizard forms use one of them: every form's bottom button bar
// is a TXFPanel with its gradient switched off (SetUpButtonBar), so it shows as a plain white
// panel.

#include <QColor>
#include <QFrame>
#include <QString>

#include "enrolment_bridge/Xfsgraph.h"

class QPaintEvent;

namespace vss {

// A raised panel in its colour, or filled with its gradient when that is active and the panel
// does not take its parent's background; then its caption, centred.
class TXFCustomPanel : public QFrame {
 public:
  explicit TXFCustomPanel(QWidget* parent = nullptr);

  TXFGradientBackground& Gradient() { return gradient_; }
  const TXFGradientBackground& Gradient() const { return gradient_; }
  bool ShowCaption() const { return showCaption_; }
  void setShowCaption(bool value);
  const QString& Caption() const { return caption_; }
  void setCaption(const QString& value);
  const QColor& Color() const { return color_; }
  void setColor(const QColor& value);
  // A panel that takes its parent's background lets the parent paint under it.
  bool ParentBackground() const { return parentBackground_; }
  void setParentBackground(bool value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void PaintBackground(QPainter& canvas);

  TXFGradientBackground gradient_;
  bool showCaption_ = true;
  QString caption_;
  QColor color_;
  bool parentBackground_ = false;
};

class TXFPanel : public TXFCustomPanel {
 public:
  using TXFCustomPanel::TXFCustomPanel;
};

// The height of a wizard form's bottom button bar.
inline constexpr int kButtonBarHeight = 73;

// The settings of a wizard form's bottom bar: 73 pixels high, white, gradient off (horizontal,
// sky-blue end, colours swapped, should it be switched on), no caption, raised.
void SetUpButtonBar(TXFPanel& panel);

}  // namespace vss
