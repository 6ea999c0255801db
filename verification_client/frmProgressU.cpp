#include "verification_client/frmProgressU.h"

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>

namespace qrm {

namespace {

constexpr int kFrameWidth = 6;
constexpr QSize kClientSize(415, 312);
constexpr QSize kLogoDesignSize(760, 322);
const QColor kNavy(0x00, 0x00, 0x80);

QFont PixelFont(const char* family, int pixelHeight, bool bold) {
  QFont font(QString::fromLatin1(family));
  font.setPixelSize(pixelHeight);
  font.setBold(bold);
  return font;
}

QLabel* FixedLabel(QWidget* parent, const char* name, const QRect& place, const QFont& font) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(place);
  label->setFont(font);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label->setWordWrap(true);
  return label;
}

// The product logo, drawn rather than stored: ridges of a fingertip beside the name, in the
// proportions of the original picture, fitted into `box`.
QPixmap PaintLogo(const QSize& box) {
  const QSize size = kLogoDesignSize.scaled(box, Qt::KeepAspectRatio);
  QPixmap logo(size);
  logo.fill(Qt::white);
  QPainter painter(&logo);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal unit = size.height() / 10.0;
  painter.setPen(QPen(kNavy, unit * 0.35));
  const QPointF centre(size.height() * 0.5, size.height() * 0.55);
  for (int ridge = 1; ridge <= 4; ++ridge) {
    const qreal radius = unit * ridge * 1.05;
    painter.drawArc(QRectF(centre.x() - radius, centre.y() - radius * 1.25, 2 * radius, 2.5 * radius), 20 * 16,
                    320 * 16);
  }
  painter.setPen(kNavy);
  painter.setFont(PixelFont("Tahoma", static_cast<int>(unit * 4.5), true));
  painter.drawText(QRectF(size.height() * 1.05, 0, size.width() - size.height() * 1.05, size.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("QV"));
  return logo;
}

}  // namespace

TfrmProgress::TfrmProgress() : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("frmProgress"));
  setModal(false);
  setFont(PixelFont("MS Sans Serif", 11, false));
  // The black frame is the window itself showing round the body.
  QPalette frame = palette();
  frame.setColor(QPalette::Window, Qt::black);
  setPalette(frame);
  setAutoFillBackground(true);
  setFixedSize(kClientSize + QSize(2 * kFrameWidth, 2 * kFrameWidth));

  pnlBody = new QFrame(this);
  pnlBody->setObjectName(QStringLiteral("pnlBody"));
  pnlBody->setGeometry(QRect(QPoint(kFrameWidth, kFrameWidth), kClientSize));
  pnlBody->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  pnlBody->setLineWidth(2);
  QPalette body = pnlBody->palette();
  body.setColor(QPalette::Window, Qt::white);
  pnlBody->setPalette(body);
  pnlBody->setAutoFillBackground(true);

  lblDetail = FixedLabel(pnlBody, "lblDetail", QRect(12, 40, 381, 49), PixelFont("Tahoma", 16, true));
  QPalette navy = lblDetail->palette();
  navy.setColor(QPalette::WindowText, kNavy);
  lblDetail->setPalette(navy);
  lblDetail->setText(QStringLiteral("Don't move me"));

  Label1 = FixedLabel(pnlBody, "Label1", QRect(24, 87, 369, 43), PixelFont("Tahoma", 15, true));
  Label1->setText(QStringLiteral("Please be patient..."));

  Image2 = new QLabel(pnlBody);
  Image2->setObjectName(QStringLiteral("Image2"));
  Image2->setGeometry(68, 122, 297, 175);
  Image2->setAlignment(Qt::AlignCenter);
  Image2->setPixmap(PaintLogo(Image2->size()));
}

void TfrmProgress::showEvent(QShowEvent* event) {
  if (const QScreen* shownOn = screen()) move(shownOn->availableGeometry().center() - rect().center());
  QDialog::showEvent(event);
}

}  // namespace qrm
