#include "sensor_kit/loader/QL_DialogPictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>

namespace kpt_loader {
namespace {

const QColor kDeepBlue(18, 52, 110);
const QColor kPaleBlue(214, 228, 246);
const QColor kGreen(24, 140, 52);
const QColor kRed(196, 30, 36);
const QColor kGrey(90, 96, 104);

QPixmap Blank(int width, int height) {
  QPixmap picture(width, height);
  picture.fill(Qt::transparent);
  return picture;
}

// Ridges round a core: the arcs of a finger's print, drawn as nested ellipses cut by a box.
void Ridges(QPainter& p, QPointF core, int rings, double step, const QColor& colour, double width) {
  p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  for (int i = 1; i <= rings; ++i) {
    const double rx = step * i, ry = step * i * 1.35;
    p.drawArc(QRectF(core.x() - rx, core.y() - ry, 2 * rx, 2 * ry), 20 * 16, 320 * 16);
  }
}

QPixmap Header() {
  QPixmap picture(443, 59);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient ground(0, 0, 443, 0);
  ground.setColorAt(0, Qt::white);
  ground.setColorAt(1, kPaleBlue);
  p.fillRect(picture.rect(), ground);
  p.save();
  p.setClipRect(QRect(370, 0, 73, 59));
  Ridges(p, QPointF(408, 34), 9, 4.5, kDeepBlue, 1.4);
  p.restore();
  p.setPen(QPen(kDeepBlue, 2));
  p.drawLine(0, 58, 443, 58);
  return picture;
}

QPixmap Watermark() {
  QPixmap picture(449, 393);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient ground(0, 0, 0, 393);
  ground.setColorAt(0, Qt::white);
  ground.setColorAt(1, kPaleBlue);
  p.fillRect(picture.rect(), ground);
  // A pale print at the lower right, light enough for the page's texts to stay readable above it.
  Ridges(p, QPointF(360, 300), 22, 7.0, QColor(kDeepBlue.red(), kDeepBlue.green(), kDeepBlue.blue(), 38), 2.2);
  p.fillRect(QRect(0, 0, 6, 393), kDeepBlue);
  return picture;
}

QPixmap Check(int width, int height) {
  QPixmap picture = Blank(width, height);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kGreen, width / 6.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath mark;
  mark.moveTo(width * 0.15, height * 0.55);
  mark.lineTo(width * 0.42, height * 0.82);
  mark.lineTo(width * 0.88, height * 0.18);
  p.drawPath(mark);
  return picture;
}

QPixmap Cross(int width, int height) {
  QPixmap picture = Blank(width, height);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kRed, width / 6.0, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(width * 0.2, height * 0.2), QPointF(width * 0.8, height * 0.8));
  p.drawLine(QPointF(width * 0.8, height * 0.2), QPointF(width * 0.2, height * 0.8));
  return picture;
}

// A small sensor: a housing with its glass; struck out when no sensor is there.
QPixmap Sensor(bool struckOut) {
  QPixmap picture = Blank(20, 20);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kGrey, 1.2));
  p.setBrush(struckOut ? QColor(200, 200, 200) : kPaleBlue);
  p.drawRoundedRect(QRectF(3, 2, 14, 16), 3, 3);
  p.setBrush(struckOut ? QColor(150, 150, 150) : kDeepBlue);
  p.drawEllipse(QRectF(6.5, 5, 7, 8));
  if (struckOut) {
    p.setPen(QPen(kRed, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(2, 18), QPointF(18, 2));
  }
  return picture;
}

}  // namespace

QPixmap LoadLoaderBitmap(int id) {
  switch (id) {
    case kBitmapHeader:
      return Header();
    case kBitmapWatermark:
      return Watermark();
    case kBitmapSuccess:
      return Check(29, 31);
    case kBitmapFailure:
      return Cross(29, 31);
    case kBitmapRowSuccess:
      return Check(20, 20);
    case kBitmapRowFailure:
      return Cross(20, 20);
    case kBitmapSensorPresent:
      return Sensor(false);
    case kBitmapNoSensor:
      return Sensor(true);
    case kBitmapBlank:
      return Blank(20, 20);
    default:
      return QPixmap();
  }
}

}  // namespace kpt_loader
