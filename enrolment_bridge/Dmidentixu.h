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
  std::array<SlapSegmentBox, 4> enrolmentBoxes{};
  std::array<SlapSegmentBox, 4> verificationBoxes{};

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

 private:
  void* segmentationLibrary_ = nullptr;
  QPointer<QLabel> instructionTop_;
  QPointer<QLabel> instructionBottom_;
};

}  // namespace vss
