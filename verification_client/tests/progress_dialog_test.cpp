// The progress dialog's layout and texts, and where it shows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QScreen>

#include "testing/ScriptedOperator.h"
#include "verification_client/frmProgressU.h"

namespace qrm {
namespace {

TEST(TfrmProgress, HasTheLayoutAndTextsOfItsDesign) {
  qvtesting::ScriptedOperator op;
  TfrmProgress form;
  EXPECT_EQ(form.objectName(), "frmProgress");
  EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_FALSE(form.isModal());
  EXPECT_EQ(form.font().family(), "MS Sans Serif");
  EXPECT_EQ(form.font().pixelSize(), 11);
  // A black frame of 6 pixels round the 415 x 312 body.
  EXPECT_EQ(form.size(), QSize(427, 324));
  EXPECT_EQ(form.palette().color(QPalette::Window), QColor(Qt::black));
  EXPECT_EQ(form.pnlBody->geometry(), QRect(6, 6, 415, 312));
  EXPECT_EQ(form.pnlBody->palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_EQ(form.pnlBody->frameShadow(), QFrame::Sunken);
  EXPECT_EQ(form.pnlBody->lineWidth(), 2);

  struct TLabelCase {
    QString Name;
    QRect Place;
    QString Text;
    int PixelHeight;
  };
  for (const TLabelCase& c : {TLabelCase{"lblDetail", {12, 40, 381, 49}, "Don't move me", 16},
                              TLabelCase{"Label1", {24, 87, 369, 43}, "Please be patient...", 15}}) {
    SCOPED_TRACE(c.Name.toStdString());
    auto* label = qobject_cast<QLabel*>(op.Control(&form, c.Name));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->parentWidget(), form.pnlBody);
    EXPECT_EQ(label->geometry(), c.Place);
    EXPECT_EQ(op.Text(&form, c.Name), c.Text);
    EXPECT_EQ(label->font().family(), "Tahoma");
    EXPECT_TRUE(label->font().bold());
    EXPECT_EQ(label->font().pixelSize(), c.PixelHeight);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  }
  EXPECT_EQ(form.lblDetail->palette().color(QPalette::WindowText), QColor(0, 0, 0x80));

  // The logo keeps the proportions of the product picture within its box.
  EXPECT_EQ(form.Image2->geometry(), QRect(68, 122, 297, 175));
  const QPixmap logo = form.Image2->pixmap();
  ASSERT_FALSE(logo.isNull());
  EXPECT_EQ(logo.size(), QSize(760, 322).scaled(297, 175, Qt::KeepAspectRatio));
}

TEST(TfrmProgress, ShowsModelessInTheMiddleOfTheScreen) {
  qvtesting::ScriptedOperator op;
  TfrmProgress form;
  form.show();
  ASSERT_EQ(op.WaitForForm("frmProgress"), &form);
  const QPoint screenMiddle = form.screen()->availableGeometry().center();
  EXPECT_LE((form.frameGeometry().center() - screenMiddle).manhattanLength(), 1);
  EXPECT_TRUE(op.UnexpectedModals().isEmpty());
  form.hide();
  EXPECT_EQ(op.FindShownForm("frmProgress"), nullptr);
}

}  // namespace
}  // namespace qrm

// Forms need the application object before anything makes a plain one.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
