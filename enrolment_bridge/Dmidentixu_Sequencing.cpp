// TdmIdentix: the sequencing of one captured slap. The segmentation library cuts it into 512 x 512
// fingers, the counts and latent prints are checked, and the sequence-check component takes the
// slap and then each finger to be taken for its NFIQ value, its encoding and the duplicate check.

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "enrolment_bridge/BridgeCodes.h"
#include "enrolment_bridge/BridgeDialogs.h"
#include "enrolment_bridge/Dmidentixu.h"
#include "enrolment_bridge/frmBusyWithSequencingAndEncodingU.h"
#include "platform/ProcessMessages.h"

namespace vss {

namespace {

constexpr int kSlots = 4;
constexpr int kNoFinger = -1;
// The segmentation library's code when its entry is not bound.
constexpr int32_t kSegmentationUnbound = -9876;
constexpr int32_t kQualityControlRecapture = 7;
constexpr int32_t kLatentPrint = 1;
constexpr int32_t kDuplicateScore = 80'000;
constexpr int32_t kRefusedNFIQ = 255;
constexpr int kSetRawCalls = 3;
constexpr int32_t kSingleFingerNumber = 1;

// Progress steps.
constexpr uint8_t kSearching = 0, kRetrieving = 2, kDuplicateChecking = 3;

constexpr const char* kFailurePrefix =
    "An error occurred in TdmIdentix::SequenceSlapImage() while sequencing the fingers. [";

enum class Scanner { Identix, Velloq };

// One row of the capture kinds: the finger expected in each output slot of the segmentation.
struct SlapRow {
  Scanner scanner;
  uint8_t kind;
  uint32_t segmentationType;
  int32_t slapNumber;  // of the sequence-check component
  std::array<int, kSlots> fingers;
};

// Tested in this order; the first row whose scanner is in use and whose kind matches wins.
constexpr std::array<SlapRow, 7> kSlapRows{{
    {Scanner::Identix, kIdentixRightFour, 13, 13, {1, 2, 3, 4}},
    {Scanner::Velloq, kVelloqRightFour, 13, 13, {1, 2, 3, 4}},
    {Scanner::Identix, kIdentixLeftFour, 14, 14, {9, 8, 7, 6}},
    {Scanner::Velloq, kVelloqLeftFour, 14, 14, {9, 8, 7, 6}},
    {Scanner::Identix, kIdentixThumbs, 15, 14, {5, 0, kNoFinger, kNoFinger}},
    {Scanner::Velloq, kVelloqFewThumbs, 15, 14, {5, 0, kNoFinger, kNoFinger}},
    {Scanner::Velloq, kVelloqThumbs, 15, 14, {5, 0, kNoFinger, kNoFinger}},
}};

// The kind prints as a signed number.
std::string KindText(uint8_t kind) { return std::to_string(static_cast<int8_t>(kind)); }

// Where a finger that was cut onto a smaller canvas goes: the middle of a white 512 x 512 one.
void CentreOnFingerCanvas(std::vector<uint8_t>& finger, uint32_t side) {
  if (side == static_cast<uint32_t>(kFingerSide)) return;
  std::vector<uint8_t> canvas(kFingerImageSize, 255);
  const std::size_t offset = (kFingerSide - side) / 2;
  for (uint32_t y = 0; y < side; ++y)
    std::memcpy(&canvas[(offset + y) * kFingerSide + offset], &finger[std::size_t{y} * side], side);
  finger.swap(canvas);
}

}  // namespace

int TdmIdentix::CloseSequencingProgress() {
  try {
    if (frmBusyWithSequencingAndEncoding != nullptr && frmBusyWithSequencingAndEncoding->isVisible())
      frmBusyWithSequencingAndEncoding->close();
  } catch (...) {
    // Closing the progress form never fails a step.
  }
  return 0;
}

int TdmIdentix::SequenceSlapImage(uint8_t kind, uint32_t expectedCount, const FingerFlags& toCapture,
                                  const uint8_t* slapImage, int32_t* found, const FingerBuffers& done,
                                  const FingerBuffers& images, const FingerCells* nfiq, const FingerBuffers* encodings,
                                  SlapBoxes* boxes, uint8_t showProgress, uint8_t markAll, uint8_t latentCheck,
                                  uint8_t duplicateCheck, uint8_t markCaptured, uint8_t qualityControl,
                                  std::string* errorText) {
  auto finish = [&](int32_t code, std::optional<std::string> text) {
    CloseSequencingProgress();
    if (text && errorText != nullptr) *errorText = *text;
    return code;
  };
  FingerFlags entryDone{};
  for (int i = 0; i < kFingerCount; ++i) entryDone[i] = *done[i];
  auto progress = [&](uint8_t step, int32_t finger, int32_t counter, int32_t count, uint8_t all, uint8_t group) {
    if (frmBusyWithSequencingAndEncoding == nullptr) return;
    frmBusyWithSequencingAndEncoding->ShowSequencingProgress(showProgress, kind, step, finger, counter, count,
                                                             toCapture, entryDone, all, markCaptured, group);
  };
  try {
    progress(kSearching, 0, 0, 0, markAll, 1);

    const auto row = std::find_if(kSlapRows.begin(), kSlapRows.end(), [&](const SlapRow& r) {
      const bool inUse = r.scanner == Scanner::Identix ? identixActive != 0 : velloqConnected != 0;
      return inUse && r.kind == kind;
    });
    if (row == kSlapRows.end()) {
      CloseSequencingProgress();
      MessageDlgWarning(std::string(kFailurePrefix) + " SEQ_SLAP_NOT_SUPPORTED ]");
      return finish(kSeqSlapNotSupported, "SEQ_SLAP_NOT_SUPPORTED");
    }

    std::array<std::vector<uint8_t>, kSlots> fingers;
    for (auto& finger : fingers) finger.assign(kFingerImageSize, 0);
    std::array<uint8_t, kSlots> amputated{1, 1, 1, 1};
    std::array<int32_t, kSlots> centreX{}, centreY{}, boxWidth{}, boxHeight{}, fingerError{};
    std::array<double, kSlots> fingerAngle{};
    int32_t detectedType = 0, foundCount = 0, qualityControlResult = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
      const int finger = row->fingers[slot];
      if (finger != kNoFinger && toCapture[finger] != 0) amputated[slot] = 0;
    }

    // The slap's size: the slap scanner's raw size for its thumbs slap and after its single
    // capture, else the Identix slap.
    const bool rawSized = kind == kVelloqThumbs && velloqConnected != 0;
    uint32_t width = rawSized ? DravikVelloq.getRawImageWidth() : kSlapWidth;
    uint32_t height = rawSized ? DravikVelloq.getRawImageHeight() : kSlapHeight;
    auto dumpSlap = [&] {
      DumpRawImage(slapImage, static_cast<int32_t>(std::size_t{width} * height),
                   "SLAP_" + std::to_string(detectedType) + "_");
    };

    int32_t segmentation = kSegmentationUnbound;
    LoadSegmentationLibrary();
    if (MySegment_SlapImage4 == nullptr) {
      ShowMessage("VQT_Sequence.dll not initialized:  MySegment_SlapImage4");
    } else {
      platform::ProcessMessages();
      uint32_t fingerSide = kFingerSide;
      if (singleImageCapture != 0) {
        width = DravikVelloq.getRawImageWidth();
        height = DravikVelloq.getRawImageHeight();
        dumpSlap();
        singleImageCapture = 0;
        // A flat capture may be smaller than a finger canvas; its fingers are centred on one after.
        fingerSide = std::min({fingerSide, width, height});
      }
      std::array<uint8_t*, kSlots> fingerPointers{};
      for (int slot = 0; slot < kSlots; ++slot) fingerPointers[slot] = fingers[slot].data();
      segmentation = MySegment_SlapImage4(slapImage, width, height, row->segmentationType, &detectedType,
                                          static_cast<int32_t>(expectedCount), &foundCount, fingerPointers.data(),
                                          fingerSide, fingerSide, centreX.data(), centreY.data(), boxWidth.data(),
                                          boxHeight.data(), fingerAngle.data(), fingerError.data(), 0, qualityControl,
                                          &qualityControlResult, amputated.data());
      for (auto& finger : fingers) CentreOnFingerCanvas(finger, fingerSide);
    }

    dumpSlap();
    for (int slot = 0; slot < kSlots; ++slot) {
      if (amputated[slot] == 0)
        DumpRawImage(fingers[slot].data(), static_cast<int32_t>(kFingerImageSize),
                     "SEQFINGER_" + std::to_string(slot) + "_0_");
    }

    if (qualityControl != 0 && foundCount > static_cast<int32_t>(expectedCount))
      foundCount = static_cast<int32_t>(expectedCount);
    platform::ProcessMessages();
    if (found != nullptr) *found = foundCount;

    if (segmentation != 0) {
      return finish(kSeqSegmentationFailed,
                    std::string(kFailurePrefix) +
                        " SEQ_FAILED_TO_GET_NUMBER_OF_SEQUENCED_FINGERS ]:" + GetSegmentationMessage(segmentation));
    }
    if (qualityControl != 0 && qualityControlResult == kQualityControlRecapture) return finish(kStepRecapture, {});

    if (boxes != nullptr) {
      for (uint32_t slot = 0; slot < std::min<uint32_t>(expectedCount, kSlots); ++slot) {
        (*boxes)[slot] = SlapSegmentBox{centreX[slot] - boxWidth[slot] / 2, centreY[slot] - boxHeight[slot] / 2,
                                        boxWidth[slot], boxHeight[slot]};
      }
    }

    bool latent = false;
    if (latentCheck != 0) {
      for (int slot = 0; slot < std::min(foundCount, kSlots); ++slot)
        latent = latent || fingerError[slot] == kLatentPrint;
    }
    const auto expected = static_cast<int32_t>(expectedCount);
    if (foundCount == expected && latent) return finish(kSeqLatentFound, "SEQ_SLAP_LATENT_FOUND");
    if (foundCount < expected || (foundCount != expected && latentCheck != 0 && !latent))
      return finish(kSeqWrongFingerCount, "SEQ_INCORRECT_NUMBER_OF_FINGERS_FOUND");

    // The sequence-check component retries what it caught inside the library.
    auto setRaw = [&](int32_t number, const uint8_t* image, int w, int h) {
      int code = Sequence.SetFingerRAW(number, image, w, h);
      for (int call = 1; call < kSetRawCalls && code == devices::kSeqException; ++call)
        code = Sequence.SetFingerRAW(number, image, w, h);
      return code;
    };
    auto componentText = [&](int code) {
      std::string text;
      Sequence.GetErrorMessage(code, &text);
      return std::to_string(code) + " - " + text;
    };

    // The slap goes in at the size it was segmented at.
    if (const int code = setRaw(row->slapNumber, slapImage, static_cast<int>(width), static_cast<int>(height));
        code != 0) {
      return finish(kSeqRawImageRefused, std::string(kFailurePrefix) + " SEQ_FAILED_TO_SET_RAW_IMAGE: " +
                                             componentText(code) + "] ( SlapNumber: " + KindText(kind) + ")");
    }

    int sequenced = 0;
    int32_t fingerCounter = 1;
    uint8_t firstFinger = 1;
    int readSlot = 0;
    for (int position = 0; position < kSlots; ++position) {
      const int f = row->fingers[position];
      if (f != kNoFinger && toCapture[f] != 0) {
        const std::string where = " (SlapNumber: " + KindText(kind) +
                                  ", Finger number counter: " + std::to_string(position) +
                                  ", Finger offset: " + std::to_string(f) + ")";
        progress(kRetrieving, f + 1, fingerCounter, expected, 0, firstFinger);
        std::memcpy(images[f], fingers[readSlot].data(), kFingerImageSize);
        *done[f] = 0;
        int status = setRaw(kSingleFingerNumber, fingers[readSlot].data(), kFingerSide, kFingerSide);
        if (status != 0 && supervisorOverride == 0) {
          return finish(kSeqFingerImageRefused, std::string(kFailurePrefix) + " SEQ_FAILED_TO_SET_FINGER_RAW: " +
                                                    componentText(status) + "]." + where);
        }
        if (nfiq != nullptr) {
          if (status == 0) {
            if (Sequence.GetFingerNFIQScore(kSingleFingerNumber, (*nfiq)[f]) != 0)
              return finish(kSeqNoNFIQScore, std::string(kFailurePrefix) + " SEQ_FAILED_TO_GET_NFIQ_SCORE ]" + where);
          } else {
            *(*nfiq)[f] = kRefusedNFIQ;
            status = 0;
          }
        }
        if (encodings != nullptr && supervisorOverride == 0) {
          uint8_t* encoding = (*encodings)[f];
          if (Sequence.GetEncoding(kSingleFingerNumber, encoding, kEncodingSize) != 0)
            return finish(kSeqEncodingFailed, std::string(kFailurePrefix) + " SEQ_FAILED_TO_ENCODE_IMAGE ]" + where);
          for (int g = 0; duplicateCheck != 0 && g < kFingerCount; ++g) {
            if (*done[g] == 0) continue;
            progress(kDuplicateChecking, f + 1, fingerCounter, expected, 0, firstFinger);
            int32_t score = 0;
            const int code = Sequence.MatchEncodings(encoding, kEncodingSize, (*encodings)[g], kEncodingSize, &score);
            if (code != 0) return finish(kSeqMatchFailed, "[VERIFICATION_MATCH_ERROR: " + componentText(code) + "]");
            if (score >= kDuplicateScore) return finish(kSeqDuplicateFinger, "VERIFICATION_MATCHED");
          }
        }
        if (status == 0) {
          *done[f] = 1;
          ++sequenced;
          if (qualityControl == 0) ++readSlot;
        }
        ++fingerCounter;
        firstFinger = 0;
      }
      if (qualityControl != 0) ++readSlot;
    }
    if (sequenced != expected) return finish(kSeqWrongFingerCount, {});
    return finish(kSuccess, {});
  } catch (const std::exception& error) {
    CloseSequencingProgress();
    MessageDlgWarning(std::string("An exception occurred in TdmIdentix::SequenceSlapImage:") + error.what());
    return kStepException;
  }
}

}  // namespace vss
