#pragma once
// TdmIdentix: the enrolment data module of the bridge, one instance per process. It owns the
// capture device components, every buffer of an enrolment, the switches the exports store, the
// binding of the slap segmentation library, and the small services the enrolment steps share:
// the text of a segmentation code, the raw image dump, the Identix acquisition status texts and
// the release of the Identix scanner.
//
// The pointer fields point to buffers and cells of their own, so that the arrays of pointers can
// be handed on as they are. Slap buffers come from TImageManipulation's array allocator, since
// the Identix component replaces the buffer it is given by one of its own allocation.

#include <QLabel>
#include <QPointer>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "devices/TDravikVelloq.h"
#include "devices/TIdentix.h"
#include "devices/TImageManipulation.h"
#include "devices/TSequence.h"

namespace vss {

inline constexpr int kFingerCount = 10;
inline constexpr int kSlapCount = 3;
inline constexpr int kSlapWidth = 1600;
inline constexpr int kSlapHeight = 1500;
inline constexpr std::size_t kSlapImageSize = std::size_t{kSlapWidth} * kSlapHeight;
inline constexpr int kFingerSide = 512;
inline constexpr std::size_t kFingerImageSize = std::size_t{kFingerSide} * kFingerSide;
inline constexpr std::size_t kEncodingSize = devices::kSequenceEncodingSize;
inline constexpr const char* kBridgeCaption = "Vandrel Slap Scanner Integration Dll - v2.0.0.0";
inline constexpr const char* kSegmentationLibraryFile = "libVQT_Segment.so";

// One finger's box in raw slap pixels.
struct SlapSegmentBox {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// The two entries of the segmentation library that the bridge binds.
using Segment_SlapImage4Entry = int32_t (*)(const uint8_t*, uint32_t, uint32_t, uint32_t, int32_t*, int32_t, int32_t*,
                                            uint8_t* const*, uint32_t, uint32_t, int32_t*, int32_t*, int32_t*, int32_t*,
                                            double*, int32_t*, uint8_t, uint8_t, int32_t*, const uint8_t*);
using VQTSegment_GetLastMessageEntry = int32_t (*)(int32_t, uint32_t, char*);

// The question asked when sequencing found a finger already taken in this enrolment.
inline constexpr const char* kDuplicateFingerQuestion =
    "The system indicated that one or more fingers have been captured more than once. Only unique fingers may be "
    "captured during the capture process. Selecting 'Yes' will allow you to re-capture the selected fingers. If you "
    "select 'NO' the enrolment process will be cancelled. Would you like to retry capturing all required fingers?";

// Result codes of the capture and sequencing steps (the wizard's own; no text of their own).
enum StepCode : int32_t {
  kStepException = -1000,
  kStepScannerAborted = -1114,
  kStepFingerOnDevice = -1115,
  kSeqRawImageRefused = -2002,
  kSeqSegmentationFailed = -2003,
  kSeqWrongFingerCount = -2004,
  kSeqSlapNotSupported = -2006,
  kSeqFingerImageRefused = -2011,
  kSeqNoNFIQScore = -2012,
  kSeqEncodingFailed = -2014,
  kSeqMatchFailed = -2017,
  kSeqDuplicateFinger = -2023,
  kStepCancelled = -2025,
  kSeqLatentFound = -2105,
  kStepRecapture = 2008,
};

// The Identix scanner's kind code of a slap (4 right four, 3 left four, 5 thumbs) and the slap
// scanner's (5, 4 and 19; 3 for a thumbs capture of one or two fingers).
inline constexpr uint8_t kIdentixRightFour = 4, kIdentixLeftFour = 3, kIdentixThumbs = 5;
inline constexpr uint8_t kVelloqRightFour = 5, kVelloqLeftFour = 4, kVelloqThumbs = 19, kVelloqFewThumbs = 3;

// The ten per-finger cells that sequencing reads and writes, indexed by finger index.
using FingerBuffers = std::array<uint8_t*, kFingerCount>;
using FingerCells = std::array<int32_t*, kFingerCount>;
using FingerFlags = std::array<uint8_t, kFingerCount>;
using SlapBoxes = std::array<SlapSegmentBox, 4>;

class TfrmCaptureFingers;
class TfrmBusyWithSequencingAndEncoding;
class TfrmDisplayCapturedSlap;
class TfrmVerificationProgress;
class TfrmCleanScannerSurface;
class TfrmSelectFingersToCapture;
class TfrmDisplayFailedCapturedSlap;
class TfrmFingerQuality;
class TfrmDisplayFingers;

// The scanner an enrolment runs on; the two variants of the wizard differ only where said.
enum class EnrolmentScanner { Identix, SlapScanner };

// The marker of "no finger" among the fingers chosen for the random verification.
inline constexpr int kNoVerificationFinger = 11;

// The two fingers the random verification asks for again: the available thumb, index or middle
// finger with the best (lowest) NFIQ below 6, then the next such finger, or else the best other
// finger; the lower finger index wins a tie. kNoVerificationFinger where there is none.
std::pair<int, int> ChooseVerificationFingers(const FingerFlags& available,
                                              const std::array<int32_t, kFingerCount>& nfiqValues);

// The two instruction texts the slap capture form shows for an Identix acquisition status; none
// for a status without texts.
std::optional<std::pair<const char*, const char*>> AcquisitionStatusInstruction(int status);

class TdmIdentix {
 public:
  TdmIdentix();
  ~TdmIdentix();
  TdmIdentix(const TdmIdentix&) = delete;
  TdmIdentix& operator=(const TdmIdentix&) = delete;

  // --- components, as the data module's resource sets them up
  devices::TImageManipulation ImageManipulation;
  devices::TSequence Sequence;
  devices::TIdentix Identix;
  devices::TDravikVelloq DravikVelloq;

  // --- enrolment buffers (finger index 0 right thumb to 9 left little; slap index 0 right four,
  // 1 left four, 2 thumbs)
  std::array<uint8_t*, kSlapCount> slapImages{};
  std::array<uint8_t*, kFingerCount> fingerImages{};
  std::array<uint8_t*, kFingerCount> fingerEncodings{};
  std::array<uint8_t*, kFingerCount> verificationImages{};
  std::array<uint8_t*, kFingerCount> verificationEncodings{};
  uint8_t* verificationSlapImage = nullptr;
  uint8_t* singleFingerSlapImage = nullptr;
  std::array<int32_t*, kFingerCount> fingerNFIQ{};
  std::array<uint8_t*, kFingerCount> fingerSelected{};
  std::array<uint8_t*, kFingerCount> fingerDone{};
  std::array<uint8_t*, kFingerCount> verificationDone{};
  std::array<uint8_t, kFingerCount> singleFingerSelection{};
  std::array<uint8_t, kFingerCount> fingerAvailable{};
  std::array<uint8_t, kFingerCount> fingerDoneCopy{};
  std::array<uint8_t, kSlapCount> slapAvailable{};

  // --- switches and marks
  uint8_t saveRawImages = 0;
  uint8_t supervisorOverride = 0;
  uint8_t showSegmentationCheckOnVerification = 0;
  uint8_t identixActive = 0;
  uint8_t velloqConnected = 0;
  uint8_t singleImageCapture = 0;
  std::string lastMessage;
  std::string caption;
  std::array<int32_t, kSlapCount> groupCounts{};
  int32_t minimumNFIQ = 0;
  std::array<int32_t, kFingerCount> nfiqValues{};
  SlapBoxes enrolmentBoxes{};
  SlapBoxes verificationBoxes{};

  // --- the wizard forms the steps show; not owned, set by whoever creates the forms. A step
  // whose progress form is absent shows no progress.
  TfrmCaptureFingers* frmCaptureFingers = nullptr;
  TfrmBusyWithSequencingAndEncoding* frmBusyWithSequencingAndEncoding = nullptr;
  TfrmDisplayCapturedSlap* frmDisplayCapturedSlap = nullptr;
  TfrmVerificationProgress* frmVerificationProgress = nullptr;
  TfrmCleanScannerSurface* frmCleanScannerSurface = nullptr;
  TfrmSelectFingersToCapture* frmSelectFingersToCapture = nullptr;
  TfrmDisplayFailedCapturedSlap* frmDisplayFailedCapturedSlap = nullptr;
  TfrmFingerQuality* frmFingerQuality = nullptr;
  TfrmDisplayFingers* frmDisplayFingers = nullptr;

  // --- the segmentation library's entries; empty while nothing is bound
  Segment_SlapImage4Entry MySegment_SlapImage4 = nullptr;
  VQTSegment_GetLastMessageEntry MyVQTSegment_GetLastMessage = nullptr;

  // Where the segmentation library is loaded from: the folder of the module that holds the data
  // module unless set (process-wide).
  static void setSegmentationFolder(const std::string& folder);
  static std::string SegmentationFolder();

  void DataModuleCreate();
  void DataModuleDestroy();

  // Loads libVQT_Segment.so again from SegmentationFolder() and binds its two entries; what
  // is missing is shown, and the library is freed again unless both entries were found. Always 0:
  // callers test the entries.
  int LoadSegmentationLibrary();
  int FreeSegmentationLibrary();
  std::string GetSegmentationMessage(int32_t code);

  // With raw dumps on, writes `count` bytes to prefix + local time "yyyymmddhhnnss" + ".raw"
  // beside the running program (mode 0600, an older file of that name replaced); else nothing.
  // A dump that cannot be written is skipped.
  void DumpRawImage(const uint8_t* buffer, int32_t count, const std::string& prefix);

  // The Identix component's acquisition status, shown on the capture form's two instruction
  // labels (set by that form; either may be absent).
  void IdentixAcquisitionStatus(int status);
  void setInstructionLabels(QLabel* top, QLabel* bottom);

  // TIdentix::Uninitialize and its code; an exception gives -20001.
  int UninitializeIdentix();

  // --- sequencing of one slap (Dmidentixu_Sequencing.cpp)
  // Cuts the raw slap of capture kind `kind` into its fingers through the segmentation library,
  // checks the count (and, with `latentCheck`, latent prints), hands the slap and each finger to
  // Sequence and stores per finger to be taken (`toCapture`) its 512 x 512 image, NFIQ and
  // encoding; with `duplicateCheck` a finger that matches one already done is refused. `done`
  // is read and written; `nfiq`, `encodings`, `boxes` and `errorText` may be null. The raw slap
  // is 1600 x 1500, or the slap scanner's raw size for kind 19 and after a single-image capture.
  // The switches: progress shown, mark all fingers first, latent check, duplicate check, mark
  // the captured fingers, quality-control dialog of the segmentation library. 0, 2008 (recapture
  // asked for in the dialog) or a negative StepCode, with its code word in `errorText`.
  int SequenceSlapImage(uint8_t kind, uint32_t expectedCount, const FingerFlags& toCapture, const uint8_t* slapImage,
                        int32_t* found, const FingerBuffers& done, const FingerBuffers& images, const FingerCells* nfiq,
                        const FingerBuffers* encodings, SlapBoxes* boxes, uint8_t showProgress, uint8_t markAll,
                        uint8_t latentCheck, uint8_t duplicateCheck, uint8_t markCaptured, uint8_t qualityControl,
                        std::string* errorText);
  // Closes the sequencing progress form when it is showing. Always 0.
  int CloseSequencingProgress();

  // --- capture steps (Dmidentixu_Capture.cpp)
  // The capture form's capture (Identix path, or the slap scanner's) into `slapImage`, then
  // SequenceSlapImage with the remaining arguments. A cancelled capture gives -2025.
  int CaptureAndSequenceSlap(uint8_t kind, uint32_t expectedCount, const FingerFlags& toCapture, uint8_t*& slapImage,
                             int32_t* found, const FingerBuffers& done, const FingerBuffers& images,
                             const FingerCells* nfiq, const FingerBuffers* encodings, SlapBoxes* boxes,
                             uint8_t showProgress, uint8_t markAll, uint8_t latentCheck, uint8_t duplicateCheck,
                             uint8_t markCaptured, uint8_t qualityControl, std::string* errorText);
  int CaptureAndSequenceVelloqSlap(uint8_t kind, uint32_t expectedCount, const FingerFlags& toCapture,
                                   uint8_t*& slapImage, int32_t* found, const FingerBuffers& done,
                                   const FingerBuffers& images, const FingerCells* nfiq, const FingerBuffers* encodings,
                                   SlapBoxes* boxes, uint8_t showProgress, uint8_t markAll, uint8_t latentCheck,
                                   uint8_t duplicateCheck, uint8_t markCaptured, uint8_t qualityControl,
                                   std::string* errorText);
  // One slap on the Identix scanner (kind as capture type, `expectedCount` fingers); the
  // component may replace the buffer. 0 when acquired, else the component's code; -1000 after
  // an exception.
  int CaptureSlapImage(uint8_t kind, uint32_t expectedCount, uint8_t*& slapImage);
  // One flat capture (mode 2) on slap scanner 0, copied into `slapImage` (kSlapImageSize bytes);
  // sequencing then segments it at the scanner's raw size. 0, or the component's code.
  int CaptureVelloqSlapImage(uint8_t*& slapImage);
  // Captures finger index `finger` again on the scanner in use until it is taken, the operator
  // gives up (-2025) or a failure is not retried; the finger's NFIQ goes to *nfiq in every case.
  int RecaptureSingleFinger(int finger, int32_t* nfiq);
  // The kind code of a single finger's slap on the scanner in use (0 when none is).
  uint8_t SingleFingerKind(int finger) const;

  // --- the enrolment wizard (Dmidentixu_Enrol.cpp)
  // Runs the wizard for one applicant: finger selection, the three slaps with their quality
  // review, the review of the whole result and the random verification; a cancelled step starts
  // again from the selection. Leaves fingerAvailable, slapAvailable, nfiqValues and the finger
  // and slap buffers holding the result. 0 completed, -2007 cancelled in the selection, else the
  // code of the step that ended it; -20001 after an exception. Reads minimumNFIQ and
  // supervisorOverride.
  int Enroll(EnrolmentScanner scanner);

  // --- random finger verification (Dmidentixu_Verification.cpp)
  // Asks for the two chosen fingers again, one at a time, and matches each new encoding against
  // the enrolled one, up to four failed matches a finger; failed captures are retried after the
  // clean-scanner prompt. 0 verified; -2018 a finger failed every attempt (or none could be
  // chosen); -2017 the matcher failed; -2025 cancelled; -2019 no scanner in use; -20001 after an
  // exception. `lastMessage` (or null) gets "VERIFICATION_MATCH_ERROR" for -2017 and -2018.
  int VerifyRandomFinger(const FingerFlags& available, const std::array<int32_t, kFingerCount>& nfiq,
                         const FingerBuffers& enrolledEncodings, const FingerBuffers& newImages,
                         const FingerBuffers& newEncodings, std::string* lastMessage);

 private:
  // One pass of the wizard: its final result, or none when a step was cancelled and the wizard
  // starts again from the selection.
  std::optional<int> EnrolmentPass(EnrolmentScanner scanner);
  // The slap's fingers available again as selected, without NFIQ values or done flags; its count
  // follows them.
  void ResetSlapFromSelection(int slap);

  void* segmentationLibrary_ = nullptr;
  QPointer<QLabel> instructionTop_;
  QPointer<QLabel> instructionBottom_;
};

}  // namespace vss
