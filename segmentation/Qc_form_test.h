// The quality-control form: the slap with one coloured outline per finger box, and per finger
// position a panel with the finger's name and a thumbnail of the finger as it will be handed
// back. The operator drags a box by its centre or by the middle of an edge; letting go cuts the
// finger again from the slap; a double click adds a box for a finger the segmentation missed.
// Accept and Recapture end the review.
#pragma once

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

#include "segmentation/FingerBox.h"
#include "segmentation/Fpimage.h"

class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QKeyEvent;
class Ui_TfrmQCTest;

namespace vqt_segment {

// Modal results of the review.
enum ReviewResult : std::int32_t {
  kReviewClosed = 2,  // closed without either button, or the application ended
  kReviewAccepted = 6,
  kReviewRecapture = 7,
};

inline constexpr int kFormGap = 40;  // G: the band round the slap picture and between the panels
inline constexpr int kThumbnailLarge = 200;
inline constexpr int kThumbnailSmall = 128;
inline constexpr int kWideWorkArea = 1360;  // from this width on, the large thumbnails

// Size of the slap picture on the form and the slap pixels per picture pixel.
struct SlapPlacement {
  QSize picture;
  double zoom = 2.0;
};

// Half size when the slap at half size, two panels and two gaps fit the work area; otherwise the
// largest scale at which they do.
SlapPlacement placeSlap(const QSize& workArea, std::uint32_t slapWidth, std::uint32_t slapHeight, int panelWidth);

class TfrmQCTest : public QDialog {
 public:
  explicit TfrmQCTest(QWidget* owner = nullptr);
  ~TfrmQCTest() override;

  // Fills the form (as fillForReview), runs it modally and gives its result.
  std::int32_t showForReview(std::uint32_t slapWidth, std::uint32_t slapHeight, const TFPImage& slap,
                             std::int32_t slapType, std::int32_t foundFingers,
                             const std::array<TFPImage*, 4>& fingerImages,
                             const std::array<const FingerBoxRecord*, 4>& boxes, const std::uint8_t* amputated);
  // Everything showForReview does before the form runs.
  void fillForReview(std::uint32_t slapWidth, std::uint32_t slapHeight, const TFPImage& slap, std::int32_t slapType,
                     std::int32_t foundFingers, const std::array<TFPImage*, 4>& fingerImages,
                     const std::array<const FingerBoxRecord*, 4>& boxes, const std::uint8_t* amputated);

  // Positions in Image1 pixels.
  void Image1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
  void Image1MouseMove(Qt::KeyboardModifiers shift, int X, int Y);
  void Image1MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
  // A finger the segmentation missed: a left double click adds a box there, of the other boxes'
  // mean size, for the expected finger position without a box that lies between its neighbours'
  // boxes at that point; the finger is cut at once and the box can then be moved and resized as
  // any other. false when no position takes it (every expected position has its box).
  bool Image1DoubleClick(Qt::MouseButton button, int X, int Y);
  // Draws, or (drawn a second time) removes, one outline on the slap picture; Image1 shows the
  // picture anew once a step has drawn all it changes.
  void drawBox(std::int32_t cx, std::int32_t cy, std::int32_t width, std::int32_t height, int slot);

  // Whether a slot takes part in drawing, hit tests and neighbour limits.
  bool slotShowsBox(int slot) const;
  // The slap picture with its outlines, at slap resolution.
  const QImage& slapPicture() const { return picture_; }
  QSize thumbnailSize() const { return thumbnail_; }
  // Drops the finger copies and the blank thumbnail.
  void releaseImages();

  // Controls of the form description.
  QLabel* Image1;
  std::array<QFrame*, 4> slotPanels;  // Panel1 to Panel4
  std::array<QLabel*, 4> slotIcons;   // Icon1 to Icon4
  std::array<QLabel*, 4> slotNames;   // lbFP1 to lbFP4
  std::array<QLabel*, 4> slotMarks;   // imgAmp1 to imgAmp4
  std::array<QLabel*, 4> slotTags;    // Panel5 to Panel8
  QGroupBox* gbResult;
  QPushButton* btnAccept;
  QPushButton* btnRecapture;

  // The review's data.
  std::array<std::int32_t, 4> slotToBox{-1, -1, -1, -1};
  std::array<FingerBoxRecord, 4> currentBoxes{};
  std::array<FingerBoxRecord, 4> committedBoxes{};
  std::array<std::unique_ptr<TFPImage>, 4> fingerCopies;  // by box index
  std::unique_ptr<TFPImage> blankThumbnail;

  double zoom = 2.0;
  std::array<QColor, 4> slotColours;
  std::array<QString, 11> fingerCodes;
  std::uint8_t moving = 0;
  std::uint8_t resizing = 0;
  std::int32_t selectedSlot = 0;  // from 1; 0 none
  std::int32_t selectedEdge = 0;  // 1 left, 2 top, 3 right, 4 bottom; 0 none
  QPoint dragAnchor;
  Qt::CursorShape savedCursor = Qt::ArrowCursor;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 public:
  // Closing the window without a button.
  void reject() override;

 private:
  QPoint toSlap(int X, int Y) const;
  void showPicture();
  // One drag step; false when refused, leaving everything as it was.
  bool moveStep(FingerBoxRecord& box, int slot, std::int32_t dx, std::int32_t dy);
  bool resizeStep(FingerBoxRecord& box, int slot, std::int32_t dx, std::int32_t dy);
  void startDrag(Qt::CursorShape shape, int X, int Y);
  void commitSlot(int slot);
  // The first expected position without a box whose neighbours' boxes lie either side of x; -1.
  int slotForNewBox(std::int32_t x) const;

  std::unique_ptr<Ui_TfrmQCTest> ui_;
  const TFPImage* slap_ = nullptr;
  std::uint32_t slapWidth_ = 0;
  std::uint32_t slapHeight_ = 0;
  std::uint32_t fingerWidth_ = 0;
  std::uint32_t fingerHeight_ = 0;
  std::array<std::uint8_t, 4> amputated_{};
  int slotCount_ = 4;
  QSize thumbnail_;
  QImage picture_;
};

}  // namespace vqt_segment
