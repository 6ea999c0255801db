#include "segmentation/QualityControl.h"

#include <cstring>
#include <memory>

#include "platform/DisplayPlatform.h"
#include "platform/ProcessMessages.h"
#include "segmentation/Qc_form_test.h"

namespace vqt_segment {

TfrmQCTest* _frmQCTest = nullptr;

namespace {

// Guards against a second review started from a message handled inside the modal loop.
bool qualityControlBusy = false;

// The expected slots (flag 0) among the first `slotCount`, from the left.
int ExpectedSlots(const std::uint8_t* amputated, int slotCount, std::array<int, 4>& expected) {
  int n = 0;
  for (int slot = 0; slot < slotCount; ++slot)
    if (amputated[slot] == 0) expected[n++] = slot;
  return n;
}

// The highest (or lowest) score; among equal ones the box with the highest index.
int ExtremeBox(const std::array<std::uint32_t, 4>& scores, int boxes, bool highest) {
  int chosen = 0;
  for (int k = 1; k < boxes; ++k)
    if (highest ? scores[k] >= scores[chosen] : scores[k] <= scores[chosen]) chosen = k;
  return chosen;
}

void HandBack(const TfrmQCTest& form, FingerImageSlots& fingerImages, const FingerBoxSlots& boxes,
              const std::uint8_t* amputated) {
  for (int slot = 0; slot < 4; ++slot) {
    const std::int32_t k = form.slotToBox[slot];
    if (k != -1 && amputated[slot] == 0) {
      if (form.fingerCopies[k]) fingerImages[slot] = std::make_unique<TFPImage>(*form.fingerCopies[k]);
      *boxes[slot] = form.committedBoxes[slot];
    } else {
      fingerImages[slot].reset();
      *boxes[slot] = FingerBoxRecord{};
    }
  }
}

}  // namespace

std::array<std::int32_t, 4> assignBoxesToSlots(std::int32_t slapType, std::int32_t foundFingers,
                                               const std::array<std::uint32_t, 4>& scores,
                                               const std::uint8_t* amputated) {
  std::array<std::int32_t, 4> slotToBox{-1, -1, -1, -1};
  const int slotCount = slapType == kSlapThumbs ? 2 : 4;
  int present = 0;
  for (int slot = 0; slot < 4; ++slot) present += amputated[slot] == 0;
  std::array<int, 4> expected{};
  const int open = ExpectedSlots(amputated, slotCount, expected);

  if (foundFingers == slotCount) {
    for (int slot = 0; slot < slotCount; ++slot) slotToBox[slot] = slot;
  } else if (foundFingers == present || foundFingers < present) {
    for (int n = 0; n < open && n < foundFingers; ++n) slotToBox[expected[n]] = n;
  } else if (present == 1) {
    if (open == 1) slotToBox[expected[0]] = ExtremeBox(scores, foundFingers, true);
  } else if (foundFingers >= 2) {
    int leftOut = 0;
    if (foundFingers == 3) {
      leftOut = ExtremeBox(scores, 3, false);
    } else {
      leftOut = scores[1] > scores[0] ? 0 : 1;
    }
    int box = 0;
    for (int n = 0; n < open; ++n) {
      if (box == leftOut) ++box;
      if (box >= foundFingers) break;
      slotToBox[expected[n]] = box++;
    }
  }
  return slotToBox;
}

std::int32_t runQualityControl(const TSlapImage& slap, std::int32_t slapType, std::int32_t foundFingers,
                               FingerImageSlots& fingerImages, const FingerBoxSlots& boxes,
                               const std::uint8_t* amputated) {
  if (qualityControlBusy) return kQualityControlBusy;
  qualityControlBusy = true;
  std::int32_t result = kQualityControlBroken;
  try {
    // Forms live on the application's thread only, and a review nobody can answer (an offscreen
    // platform without a scripted operator) would never end.
    if (platform::EnsureFormsApplication() && platform::ModalBoxesAnswered() && platform::IsMainThread()) {
      _frmQCTest = new TfrmQCTest();
      std::array<TFPImage*, 4> images{};
      std::array<const FingerBoxRecord*, 4> records{};
      for (int i = 0; i < 4; ++i) {
        images[i] = fingerImages[i].get();
        records[i] = boxes[i];
      }
      result = _frmQCTest->showForReview(slap.width(), slap.height(), slap, slapType, foundFingers, images, records,
                                         amputated);
      try {
        HandBack(*_frmQCTest, fingerImages, boxes, amputated);
      } catch (...) {
        // The slots not yet handed back keep what they held; the operator's choice stands.
      }
      _frmQCTest->releaseImages();
    }
  } catch (...) {
    result = kQualityControlBroken;
  }
  delete _frmQCTest;
  _frmQCTest = nullptr;
  qualityControlBusy = false;
  return result;
}

}  // namespace vqt_segment
