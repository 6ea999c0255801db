#include "host_protocol/CivilMatchPackages.h"

#include <algorithm>
#include <optional>

#include "host_protocol/Compression.h"
#include "host_protocol/RelayCodes.h"
#include "host_protocol/Relaycommfunctions.h"
#include "host_protocol/WireBytes.h"

namespace relay {

// --- Records.

void STRUCT_FINGER_FIX::Write(std::span<uint8_t> record) const {
  WireWriter w(record);
  w.U8(OffsetFingerNumber, FingerNumber);
  w.U8(OffsetFingerRanking, FingerRanking);
  w.U8(OffsetFingerQuality, FingerQuality);
  w.U16(OffsetClasificationSize, ClasificationSize);
  w.U16(OffsetMinutiaSize, MinutiaSize);
  w.U16(OffsetVectorSize, VectorSize);
  w.U16(OffsetImageSize, ImageSize);
}

STRUCT_FINGER_FIX STRUCT_FINGER_FIX::Read(std::span<const uint8_t> record) {
  WireReader r(record);
  STRUCT_FINGER_FIX f;
  f.FingerNumber = r.U8(OffsetFingerNumber);
  f.FingerRanking = r.U8(OffsetFingerRanking);
  f.FingerQuality = r.U8(OffsetFingerQuality);
  f.ClasificationSize = r.U16(OffsetClasificationSize);
  f.MinutiaSize = r.U16(OffsetMinutiaSize);
  f.VectorSize = r.U16(OffsetVectorSize);
  f.ImageSize = r.U16(OffsetImageSize);
  return f;
}

void STRUCT_CIVIL_MATCH_FIX::Write(std::span<uint8_t> head) const {
  WireWriter w(head);
  w.Text(OffsetCaptureIdentifier, CaptureIdentifierWidth, CaptureIdentifier);
  w.U8(OffsetGender, Gender);
  w.U8(OffsetPopulationGroup, PopulationGroup);
  w.U32(OffsetRequestReference, RequestReference);
  w.U8(OffsetNumberOfFingers, NumberOfFingers);
}

STRUCT_CIVIL_MATCH_FIX STRUCT_CIVIL_MATCH_FIX::Read(std::span<const uint8_t> head) {
  WireReader r(head);
  STRUCT_CIVIL_MATCH_FIX h;
  h.CaptureIdentifier = r.Text(OffsetCaptureIdentifier, CaptureIdentifierWidth);
  h.Gender = r.U8(OffsetGender);
  h.PopulationGroup = r.U8(OffsetPopulationGroup);
  h.RequestReference = r.U32(OffsetRequestReference);
  h.NumberOfFingers = r.U8(OffsetNumberOfFingers);
  return h;
}

uint32_t STRUCT_CIVIL_MATCH_FIX_V2::TextsSize() const {
  uint32_t total = 0;
  for (uint8_t length : TextLengths) total += length;
  return total;
}

void STRUCT_CIVIL_MATCH_FIX_V2::Write(std::span<uint8_t> core) const {
  WireWriter w(core);
  w.Text(OffsetCaptureIdentifier, CaptureIdentifierWidth, CaptureIdentifier);
  w.U16(OffsetSearchType, SearchType);
  w.U8(OffsetGender, Gender);
  w.U8(OffsetPopulationGroup, PopulationGroup);
  w.U32(OffsetRequestReference, RequestReference);
  w.U32(OffsetDateOfBirth, static_cast<uint32_t>(DateOfBirth));
  w.U32(OffsetDateFingerprintTaken, static_cast<uint32_t>(DateFingerprintTaken));
  w.Bytes(OffsetTextLengths, TextLengths);
  w.U8(OffsetNumberOfFingers, NumberOfFingers);
}

STRUCT_CIVIL_MATCH_FIX_V2 STRUCT_CIVIL_MATCH_FIX_V2::Read(std::span<const uint8_t> core) {
  WireReader r(core);
  STRUCT_CIVIL_MATCH_FIX_V2 c;
  c.CaptureIdentifier = r.Text(OffsetCaptureIdentifier, CaptureIdentifierWidth);
  c.SearchType = r.U16(OffsetSearchType);
  c.Gender = r.U8(OffsetGender);
  c.PopulationGroup = r.U8(OffsetPopulationGroup);
  c.RequestReference = r.U32(OffsetRequestReference);
  c.DateOfBirth = static_cast<int32_t>(r.U32(OffsetDateOfBirth));
  c.DateFingerprintTaken = static_cast<int32_t>(r.U32(OffsetDateFingerprintTaken));
  const std::span<const uint8_t> lengths = r.Bytes(OffsetTextLengths, kStaticTextCount);
  std::copy(lengths.begin(), lengths.end(), c.TextLengths.begin());
  c.NumberOfFingers = r.U8(OffsetNumberOfFingers);
  return c;
}

void STRUCT_CIVIL_MATCH_FIX_V3::Write(std::span<uint8_t> head) const {
  WireWriter w(head);
  w.U8(OffsetMarkers, Marker);
  w.U8(OffsetMarkers + 1, Marker);
  w.U16(OffsetVersion, Version);
  w.U8(OffsetReserved, Reserved);
  if (head.size() >= OffsetCore + STRUCT_CIVIL_MATCH_FIX_V2::Size) Core.Write(head.subspan(OffsetCore));
  w.U32(OffsetAdditionalDataSize, AdditionalDataSize);
}

STRUCT_CIVIL_MATCH_FIX_V3 STRUCT_CIVIL_MATCH_FIX_V3::Read(std::span<const uint8_t> head) {
  WireReader r(head);
  STRUCT_CIVIL_MATCH_FIX_V3 h;
  h.Version = r.U16(OffsetVersion);
  h.Reserved = r.U8(OffsetReserved);
  if (head.size() >= OffsetCore) h.Core = STRUCT_CIVIL_MATCH_FIX_V2::Read(head.subspan(OffsetCore));
  h.AdditionalDataSize = r.U32(OffsetAdditionalDataSize);
  return h;
}

void AppendFingerRecord(std::vector<uint8_t>& message, const FingerData& finger, uint8_t fingerRanking) {
  STRUCT_FINGER_FIX record;
  record.FingerNumber = static_cast<uint8_t>(finger.FingerNumber);
  record.FingerRanking = fingerRanking;
  record.FingerQuality = static_cast<uint8_t>(finger.FingerQuality);
  record.ClasificationSize = static_cast<uint16_t>(finger.Clasification.size());
  record.MinutiaSize = static_cast<uint16_t>(finger.Minutia.size());
  record.VectorSize = static_cast<uint16_t>(finger.Vector.size());
  record.ImageSize = static_cast<uint16_t>(finger.Image.size());
  const size_t at = message.size();
  message.resize(at + STRUCT_FINGER_FIX::Size + record.DataSize());
  record.Write(std::span(message).subspan(at));
  WireWriter parts{std::span(message).subspan(at + STRUCT_FINGER_FIX::Size)};
  size_t next = 0;
  for (const std::vector<uint8_t>* part : {&finger.Clasification, &finger.Minutia, &finger.Vector, &finger.Image}) {
    parts.Bytes(next, *part);
    next += part->size();
  }
}

namespace {

// A refused package or input: the code and the report of the operations that report it. An
// empty Message marks a refusal that no operation reports.
struct Refusal {
  int16_t Code;
  std::string Message;
  std::string MessageLow;
};
using Outcome = std::optional<Refusal>;

constexpr uint16_t kMaxPartSize = 0xFFFF;

// --- Building.

// A finger slot with data of its own; everything else about it is ignored.
bool Present(const FingerData& finger) { return finger.FingerNumber != 0; }

bool UsableFinger(uint16_t fingerNumber, uint16_t fingerQuality) {
  return TCivilMatchPackages::UsableMatcherFinger(static_cast<int16_t>(fingerNumber)) && fingerQuality != 255;
}

bool PartsFitTheirSizeFields(const FingerData& finger) {
  return finger.Minutia.size() <= kMaxPartSize && finger.Vector.size() <= kMaxPartSize &&
         finger.Image.size() <= kMaxPartSize &&
         (finger.Clasification.empty() || finger.Clasification.size() == kClasificationSize);
}

// A finger of an image package carries a template (vector with minutiae and classification),
// an image, or both.
bool ValidImagePackageFinger(const FingerData& finger) {
  if (!PartsFitTheirSizeFields(finger)) return false;
  if (finger.Vector.empty() && finger.Image.empty()) return false;
  if (!finger.Vector.empty() && (finger.Clasification.empty() || finger.Minutia.empty())) return false;
  return true;
}

void AppendBytes(std::vector<uint8_t>& package, const uint8_t* bytes, size_t size) {
  if (size != 0) package.insert(package.end(), bytes, bytes + size);
}

// Checks the fingers and the additional data of an image package.
Outcome CheckImageFingers(const FingerSlots<FingerData>& fingers, bool supervisorOverride, uint32_t additionalDataSize,
                          const uint8_t* additionalData, uint8_t& present, uint16_t& usable) {
  present = 0;
  usable = 0;
  for (const FingerData& finger : fingers) {
    if (!Present(finger)) continue;
    if (!ValidImagePackageFinger(finger)) return Refusal{RC_INVALID_FINGER_DATA, kTextInvalidFingerData, ""};
    ++present;
    if (UsableFinger(finger.FingerNumber, finger.FingerQuality)) ++usable;
  }
  if (!supervisorOverride && usable == 0) return Refusal{RC_NO_USABLE_FINGER, kTextInvalidUsableFingers, ""};
  if (additionalDataSize != 0 && additionalData == nullptr)
    return Refusal{RC_ADDITIONAL_DATA_WITHOUT_BUFFER, kTextAdditionalDataWithoutBuffer,
                   "AdditionalDataSize = " + std::to_string(additionalDataSize)};
  return std::nullopt;
}

// Head, texts, the present fingers in slot order and the additional data.
std::vector<uint8_t> WriteImagePackage(const STRUCT_CIVIL_MATCH_FIX_V3& head,
                                       const std::array<std::string_view, kStaticTextCount>& texts,
                                       const FingerSlots<FingerData>& fingers, const uint8_t* additionalData) {
  std::vector<uint8_t> package(STRUCT_CIVIL_MATCH_FIX_V3::Size);
  head.Write(package);
  for (std::string_view text : texts) AppendBytes(package, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  for (const FingerData& finger : fingers) {
    if (!Present(finger)) continue;
    AppendFingerRecord(package, finger);
  }
  AppendBytes(package, additionalData, head.AdditionalDataSize);
  return package;
}

// Stored packages are compressed however small they are: their readers always inflate.
bool CompressPackage(std::vector<uint8_t>& package) {
  uint8_t compressionType = 0;
  return CompressDataZIP(package, compressionType, SmallData::Compress);
}

// --- Reading.

constexpr size_t kMinImagePackageSize = STRUCT_CIVIL_MATCH_FIX_V2::Size + STRUCT_FINGER_FIX::Size;
constexpr size_t kMinCurrentHeadPackageSize = STRUCT_CIVIL_MATCH_FIX_V3::Size + STRUCT_FINGER_FIX::Size;
// The head form whose core follows three zero bytes.
constexpr size_t kZeroPrefix = 3;
constexpr size_t kZeroPrefixedAdditionalDataSize = kZeroPrefix + STRUCT_CIVIL_MATCH_FIX_V2::Size;
constexpr size_t kZeroPrefixedHeadSize = kZeroPrefixedAdditionalDataSize + 4;

struct ParsedHead {
  STRUCT_CIVIL_MATCH_FIX_V2 Core;
  uint32_t AdditionalDataSize = 0;
  size_t TextsAt = 0;  // the first text; the finger records follow the texts
};

// Takes the first of the three head forms that fits a package of at least kMinImagePackageSize
// bytes: the current head, the core behind a zero prefix, or the core alone.
Outcome RecogniseHead(std::span<const uint8_t> package, ParsedHead& head) {
  const uint8_t* p = package.data();  // at least kMinImagePackageSize bytes
  WireReader reader(package);
  if (p[0] == STRUCT_CIVIL_MATCH_FIX_V3::Marker && p[1] == STRUCT_CIVIL_MATCH_FIX_V3::Marker &&
      reader.U16(STRUCT_CIVIL_MATCH_FIX_V3::OffsetVersion) == 0) {
    if (package.size() < kMinCurrentHeadPackageSize) return Refusal{RC_INVALID_PACKAGE_SIZE, "", ""};
    if (p[STRUCT_CIVIL_MATCH_FIX_V3::OffsetReserved] != 0)
      return Refusal{RC_INVALID_HEAD_VERSION, kTextInvalidStructureVersion, ""};
    const STRUCT_CIVIL_MATCH_FIX_V3 v3 = STRUCT_CIVIL_MATCH_FIX_V3::Read(package);
    head = {v3.Core, v3.AdditionalDataSize, STRUCT_CIVIL_MATCH_FIX_V3::Size};
    return std::nullopt;
  }
  const bool zeroPrefixed = (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] != 0) ||
                            (std::all_of(p, p + 20, [](uint8_t b) { return b == 0; }) && p[47] == 0);
  if (zeroPrefixed) {
    head = {STRUCT_CIVIL_MATCH_FIX_V2::Read(package.subspan(kZeroPrefix)), reader.U32(kZeroPrefixedAdditionalDataSize),
            kZeroPrefixedHeadSize};
  } else {
    head = {STRUCT_CIVIL_MATCH_FIX_V2::Read(package), 0, STRUCT_CIVIL_MATCH_FIX_V2::Size};
  }
  return std::nullopt;
}

size_t Remaining(std::span<const uint8_t> package, size_t at) { return package.size() - at; }

// Steps over (or returns) the eleven texts; each must lie within the package.
Outcome ReadTexts(std::span<const uint8_t> package, const ParsedHead& head,
                  const std::array<std::string*, kStaticTextCount>& texts, size_t& at) {
  at = head.TextsAt;
  for (size_t i = 0; i < kStaticTextCount; ++i) {
    const size_t length = head.Core.TextLengths[i];
    if (Remaining(package, at) < length)
      return Refusal{RC_INVALID_PACKAGE_SIZE, kTextInvalidPackageSize, "Static data"};
    if (texts[i] != nullptr) *texts[i] = WireReader(package).Text(at, length);
    at += length;
  }
  return std::nullopt;
}

const Refusal kBeyondPackage{RC_FINGER_DATA_BEYOND_PACKAGE, kTextFingerDataBeyondPackage, "None"};

// The record at `at`; it must lie within the package.
Outcome ReadRecord(std::span<const uint8_t> package, size_t& at, STRUCT_FINGER_FIX& record) {
  if (Remaining(package, at) < STRUCT_FINGER_FIX::Size) return kBeyondPackage;
  record = STRUCT_FINGER_FIX::Read(package.subspan(at));
  at += STRUCT_FINGER_FIX::Size;
  return std::nullopt;
}

// The data of the record just read; it must lie within the package too.
Outcome TakeRecordData(std::span<const uint8_t> package, size_t& at, const STRUCT_FINGER_FIX& record,
                       const uint8_t*& data) {
  if (Remaining(package, at) < record.DataSize()) return kBeyondPackage;
  data = package.data() + at;
  at += record.DataSize();
  return std::nullopt;
}

// The four parts of a record's data, in their order.
struct RecordParts {
  const uint8_t* Clasification;
  const uint8_t* Minutia;
  const uint8_t* Vector;
  const uint8_t* Image;
};

RecordParts SplitParts(const STRUCT_FINGER_FIX& record, const uint8_t* data) {
  RecordParts parts{};
  parts.Clasification = data;
  parts.Minutia = parts.Clasification + record.ClasificationSize;
  parts.Vector = parts.Minutia + record.MinutiaSize;
  parts.Image = parts.Vector + record.VectorSize;
  return parts;
}

void ReturnPart(FingerSlots<uint16_t>* sizes, FingerSlots<std::vector<uint8_t>>* buffers, bool copy, size_t slot,
                const uint8_t* part, uint16_t size) {
  if (sizes != nullptr) (*sizes)[slot] = size;
  if (copy && buffers != nullptr && size != 0) (*buffers)[slot].assign(part, part + size);
}

void ClearFingerOutputs(const FingerOutputs& fingers) {
  for (FingerSlots<uint16_t>* sizes :
       {fingers.MinutiaSize, fingers.VectorSize, fingers.ClasificationSize, fingers.ImageSize})
    if (sizes != nullptr) sizes->fill(0);
  for (FingerSlots<std::vector<uint8_t>>* buffers :
       {fingers.Minutia, fingers.Vector, fingers.Clasification, fingers.Image})
    if (buffers != nullptr)
      for (std::vector<uint8_t>& buffer : *buffers) buffer = {};
}

void ClearAdditionalData(uint32_t* size, std::vector<uint8_t>* data) {
  if (size != nullptr) *size = 0;
  if (data != nullptr) *data = {};
}

// What the two image readers share once the head is known: texts, finger records, usable
// fingers and additional data.
struct ImageBodyPlaces {
  std::array<std::string*, kStaticTextCount> Texts{};
  bool ReturnData = false;
  FingerOutputs Fingers;
  uint32_t* AdditionalDataSize = nullptr;
  std::vector<uint8_t>* AdditionalData = nullptr;
  bool SupervisorOverride = false;
  uint16_t* UsableFingerCount = nullptr;
};

Outcome ReadImageBody(std::span<const uint8_t> package, const ParsedHead& head, const ImageBodyPlaces& places) {
  size_t at = 0;
  if (Outcome refused = ReadTexts(package, head, places.Texts, at)) return refused;

  const uint8_t fingerCount = head.Core.NumberOfFingers;
  if (fingerCount > kFingerSlots || (fingerCount == 0 && !places.SupervisorOverride))
    return Refusal{RC_INVALID_FINGER_COUNT, kTextInvalidFingerCount, "None"};

  const FingerOutputs& out = places.Fingers;
  uint16_t usable = 0;
  for (size_t slot = 0; slot < fingerCount; ++slot) {
    STRUCT_FINGER_FIX record;
    if (Outcome refused = ReadRecord(package, at, record)) return refused;
    if (out.FingerNumber != nullptr) (*out.FingerNumber)[slot] = record.FingerNumber;
    if (out.FingerQuality != nullptr) (*out.FingerQuality)[slot] = record.FingerQuality;
    if (UsableFinger(record.FingerNumber, record.FingerQuality)) ++usable;
    if (!ValidFingerType(record.FingerNumber) || record.DataSize() == 0)
      return Refusal{RC_INVALID_FINGER_RECORD, kTextInvalidFingerRecord, "None"};
    const uint8_t* data = nullptr;
    if (Outcome refused = TakeRecordData(package, at, record, data)) return refused;

    const RecordParts parts = SplitParts(record, data);
    const bool copy = places.ReturnData;
    ReturnPart(out.MinutiaSize, out.Minutia, copy, slot, parts.Minutia, record.MinutiaSize);
    ReturnPart(out.VectorSize, out.Vector, copy, slot, parts.Vector, record.VectorSize);
    ReturnPart(out.ClasificationSize, out.Clasification, copy, slot, parts.Clasification, record.ClasificationSize);
    ReturnPart(out.ImageSize, out.Image, copy, slot, parts.Image, record.ImageSize);
  }

  if (places.UsableFingerCount != nullptr) *places.UsableFingerCount = usable;
  if (!places.SupervisorOverride && usable == 0) return Refusal{RC_NO_VALID_FINGER, kTextNoValidFinger, "None"};

  if (Remaining(package, at) < head.AdditionalDataSize)
    return Refusal{RC_ADDITIONAL_DATA_BEYOND_PACKAGE, kTextAdditionalDataBeyondPackage,
                   "AdditionalDataSize = " + std::to_string(head.AdditionalDataSize)};
  if (head.AdditionalDataSize != 0 && places.AdditionalDataSize != nullptr && places.AdditionalData != nullptr) {
    *places.AdditionalDataSize = head.AdditionalDataSize;
    places.AdditionalData->assign(package.data() + at, package.data() + at + head.AdditionalDataSize);
  }
  return std::nullopt;
}

// The plain form of a compressed package; false when it does not inflate.
bool Inflate(std::span<const uint8_t> package, std::vector<uint8_t>& plain) {
  plain.assign(package.begin(), package.end());
  return UnCompressDataZIP(plain);
}

const Refusal kException{RC_PACKAGE_EXCEPTION, kTextPackageException, "None"};

}  // namespace

// --- The component's operations.

bool TCivilMatchPackages::UsableMatcherFinger(int16_t fingerNumber) {
  switch (fingerNumber) {
    case 1:
    case 2:
    case 3:
    case 6:
    case 7:
    case 8:
      return true;
    default:
      return false;
  }
}

int16_t TCivilMatchPackages::Refuse(const std::string& Method, int16_t Code, const std::string& Message,
                                    const std::string& MessageLow) {
  DoMessage(Method, Message, MessageLow, Code, 0, true);
  return Code;
}

int16_t TCivilMatchPackages::BuildCivilMatchImageStoragePackageWithStatic(
    uint32_t RequestReference, std::string_view CaptureIdentifier, std::string_view Name, std::string_view Surname,
    std::string_view TownOfBirth, std::string_view CountryOfBirth, std::string_view Address, int32_t DateOfBirth,
    std::string_view PreviousConvictions, std::string_view FingerprintsTakenAt, int32_t DateFingerprintTaken,
    std::string_view ReasonForEnquiry, std::string_view BarcodeNumber, std::string_view ReceiptNumber,
    std::string_view Additional, uint16_t SearchType, uint8_t Gender, uint8_t PopulationGroup,
    const FingerSlots<FingerData>& Fingers, std::vector<uint8_t>& Package, uint32_t AdditionalDataSize,
    const uint8_t* AdditionalData, bool SupervisorOverride, uint16_t* UsableFingerCount) {
  static const std::string method = "BuildCivilMatchImageStoragePackageWithStatic";
  Package = {};
  if (UsableFingerCount != nullptr) *UsableFingerCount = 0;

  if (CaptureIdentifier.size() < 4 || CaptureIdentifier.size() > STRUCT_CIVIL_MATCH_FIX_V2::CaptureIdentifierWidth)
    return Refuse(method, RC_INVALID_IDENTIFIER, kTextInvalidCaptureIdentifierLength, "Capture identifier");
  if (!ValidGenderType(Gender)) return Refuse(method, RC_INVALID_GENDER, kTextInvalidGender, "None");
  if (!ValidPopulationType(PopulationGroup))
    return Refuse(method, RC_INVALID_POPULATION_GROUP, kTextInvalidPopulationGroup, "None");

  const std::array<std::string_view, kStaticTextCount> texts{Name,
                                                             Surname,
                                                             TownOfBirth,
                                                             CountryOfBirth,
                                                             Address,
                                                             PreviousConvictions,
                                                             FingerprintsTakenAt,
                                                             ReasonForEnquiry,
                                                             BarcodeNumber,
                                                             ReceiptNumber,
                                                             Additional};
  static const std::array<const char*, kStaticTextCount> textNames{"Name",
                                                                   "Surname",
                                                                   "TownOfBirth",
                                                                   "CountryOfBirth",
                                                                   "Address",
                                                                   "PreviousConvictions",
                                                                   "FingerprintsTakenAt",
                                                                   "ReasonForEnquiry",
                                                                   "BarcodeNumber",
                                                                   "ReceiptNumber",
                                                                   "Additional"};
  for (size_t i = 0; i < kStaticTextCount; ++i)
    if (texts[i].size() > kMaxStaticTextLength)
      return Refuse(method, RC_INVALID_STATIC_DATA_LENGTH, kTextInvalidStaticDataLength, textNames[i]);

  uint8_t present = 0;
  uint16_t usable = 0;
  if (Outcome refused =
          CheckImageFingers(Fingers, SupervisorOverride, AdditionalDataSize, AdditionalData, present, usable))
    return Refuse(method, refused->Code, refused->Message, refused->MessageLow);

  STRUCT_CIVIL_MATCH_FIX_V3 head;
  head.Core.CaptureIdentifier = std::string(CaptureIdentifier);
  head.Core.SearchType = SearchType;
  head.Core.Gender = Gender;
  head.Core.PopulationGroup = PopulationGroup;
  head.Core.RequestReference = RequestReference;
  head.Core.DateOfBirth = DateOfBirth;
  head.Core.DateFingerprintTaken = DateFingerprintTaken;
  for (size_t i = 0; i < kStaticTextCount; ++i) head.Core.TextLengths[i] = static_cast<uint8_t>(texts[i].size());
  head.Core.NumberOfFingers = present;
  head.AdditionalDataSize = AdditionalDataSize;

  Package = WriteImagePackage(head, texts, Fingers, AdditionalData);
  if (UsableFingerCount != nullptr) *UsableFingerCount = usable;
  return 0;
}

int16_t TCivilMatchPackages::BuildCivilMatchImageStoragePackage(const FingerSlots<FingerData>& Fingers,
                                                                std::vector<uint8_t>& Package,
                                                                uint32_t AdditionalDataSize,
                                                                const uint8_t* AdditionalData, bool SupervisorOverride,
                                                                uint16_t* UsableFingerCount) {
  static const std::string method = "BuildCivilMatchImageStoragePackage";
  Package = {};
  if (UsableFingerCount != nullptr) *UsableFingerCount = 0;

  uint8_t present = 0;
  uint16_t usable = 0;
  if (Outcome refused =
          CheckImageFingers(Fingers, SupervisorOverride, AdditionalDataSize, AdditionalData, present, usable)) {
    if (refused->Code == RC_INVALID_FINGER_DATA) return refused->Code;
    return Refuse(method, refused->Code, refused->Message, refused->MessageLow);
  }

  STRUCT_CIVIL_MATCH_FIX_V3 head;
  head.Core.NumberOfFingers = present;
  head.AdditionalDataSize = AdditionalDataSize;
  std::vector<uint8_t> package = WriteImagePackage(head, {}, Fingers, AdditionalData);
  if (!CompressPackage(package)) return RC_COMPRESSION_FAILED;
  Package = std::move(package);
  if (UsableFingerCount != nullptr) *UsableFingerCount = usable;
  return 0;
}

int16_t TCivilMatchPackages::BuildCivilMatchStoragePackage(const std::array<FingerData, kTemplateFingerSlots>& Fingers,
                                                           std::vector<uint8_t>& Package) {
  Package = {};
  STRUCT_CIVIL_MATCH_FIX head;
  for (const FingerData& finger : Fingers) {
    if (!Present(finger)) continue;
    if (finger.FingerQuality < 1 || finger.FingerQuality > 255 || !PartsFitTheirSizeFields(finger) ||
        finger.Clasification.size() != kClasificationSize || finger.Vector.size() < 100)
      return RC_INVALID_FINGER_DATA;
    ++head.NumberOfFingers;
  }
  if (head.NumberOfFingers == 0) return RC_NO_USABLE_FINGER;

  std::vector<uint8_t> package(STRUCT_CIVIL_MATCH_FIX::Size);
  head.Write(package);
  for (const FingerData& finger : Fingers) {
    if (!Present(finger)) continue;
    // The template package carries no images.
    FingerData templates = finger;
    templates.Image.clear();
    AppendFingerRecord(package, templates);
  }
  if (!CompressPackage(package)) return RC_COMPRESSION_FAILED;
  Package = std::move(package);
  return 0;
}

int16_t TCivilMatchPackages::ReadCivilMatchImageStoragePackageWithStatic(
    std::span<const uint8_t> Package, bool ReturnData, uint32_t* RequestReference, std::string* CaptureIdentifier,
    std::string* Name, std::string* Surname, std::string* TownOfBirth, std::string* CountryOfBirth,
    std::string* Address, int32_t* DateOfBirth, std::string* PreviousConvictions, std::string* FingerprintsTakenAt,
    int32_t* DateFingerprintTaken, std::string* ReasonForEnquiry, std::string* BarcodeNumber,
    std::string* ReceiptNumber, std::string* Additional, uint16_t* SearchType, uint8_t* Gender,
    uint8_t* PopulationGroup, const FingerOutputs& Fingers, uint32_t* AdditionalDataSize,
    std::vector<uint8_t>* AdditionalData, bool SupervisorOverride, uint16_t* UsableFingerCount) {
  static const std::string method = "ReadCivilMatchImageStoragePackageWithStatic";
  ClearFingerOutputs(Fingers);
  ClearAdditionalData(AdditionalDataSize, AdditionalData);

  const auto refuse = [&](const Refusal& refusal) {
    ClearFingerOutputs(Fingers);
    ClearAdditionalData(AdditionalDataSize, AdditionalData);
    if (refusal.Message.empty()) return refusal.Code;
    return Refuse(method, refusal.Code, refusal.Message, refusal.MessageLow);
  };

  try {
    if (Package.size() < kMinImagePackageSize)
      return refuse({RC_INVALID_PACKAGE_SIZE, kTextInvalidPackageSize, "None"});
    ParsedHead head;
    if (Outcome refused = RecogniseHead(Package, head)) return refuse(*refused);

    const STRUCT_CIVIL_MATCH_FIX_V2& core = head.Core;
    if (!ValidGenderType(core.Gender)) return refuse({RC_INVALID_GENDER, kTextInvalidGender, "None"});
    if (!ValidPopulationType(core.PopulationGroup))
      return refuse({RC_INVALID_POPULATION_GROUP, kTextInvalidPopulationGroup, "None"});
    if (core.CaptureIdentifier.size() < 4)
      return refuse({RC_INVALID_IDENTIFIER, kTextInvalidCaptureIdentifierLength, "Capture identifier"});

    if (RequestReference != nullptr) *RequestReference = core.RequestReference;
    if (CaptureIdentifier != nullptr) *CaptureIdentifier = core.CaptureIdentifier;
    if (DateOfBirth != nullptr) *DateOfBirth = core.DateOfBirth;
    if (DateFingerprintTaken != nullptr) *DateFingerprintTaken = core.DateFingerprintTaken;
    if (SearchType != nullptr) *SearchType = core.SearchType;
    if (Gender != nullptr) *Gender = core.Gender;
    if (PopulationGroup != nullptr) *PopulationGroup = core.PopulationGroup;

    ImageBodyPlaces places;
    places.Texts = {Name,
                    Surname,
                    TownOfBirth,
                    CountryOfBirth,
                    Address,
                    PreviousConvictions,
                    FingerprintsTakenAt,
                    ReasonForEnquiry,
                    BarcodeNumber,
                    ReceiptNumber,
                    Additional};
    places.ReturnData = ReturnData;
    places.Fingers = Fingers;
    places.AdditionalDataSize = AdditionalDataSize;
    places.AdditionalData = AdditionalData;
    places.SupervisorOverride = SupervisorOverride;
    places.UsableFingerCount = UsableFingerCount;
    if (Outcome refused = ReadImageBody(Package, head, places)) return refuse(*refused);
    return 0;
  } catch (...) {
    return refuse(kException);
  }
}

int16_t TCivilMatchPackages::ReadCivilMatchImageStoragePackage(std::span<const uint8_t> Package,
                                                               const FingerOutputs& Fingers,
                                                               uint32_t* AdditionalDataSize,
                                                               std::vector<uint8_t>* AdditionalData,
                                                               bool SupervisorOverride, uint16_t* UsableFingerCount) {
  static const std::string method = "ReadCivilMatchImageStoragePackage";
  ClearFingerOutputs(Fingers);
  ClearAdditionalData(AdditionalDataSize, AdditionalData);

  // Only a failed inflation and a wrong structure version are reported.
  const auto refuse = [&](const Refusal& refusal) {
    ClearFingerOutputs(Fingers);
    ClearAdditionalData(AdditionalDataSize, AdditionalData);
    if (refusal.Code == RC_DECOMPRESSION_FAILED || refusal.Code == RC_INVALID_HEAD_VERSION)
      return Refuse(method, refusal.Code, refusal.Message, refusal.MessageLow);
    return refusal.Code;
  };

  try {
    std::vector<uint8_t> plain;
    if (!Inflate(Package, plain)) return refuse({RC_DECOMPRESSION_FAILED, kTextUncompressFailed, ""});
    if (plain.size() < kMinImagePackageSize) return refuse({RC_INVALID_PACKAGE_SIZE, "", ""});
    ParsedHead head;
    if (Outcome refused = RecogniseHead(plain, head)) return refuse(*refused);

    // A part's buffer comes back only together with its size.
    ImageBodyPlaces places;
    places.ReturnData = true;
    places.Fingers = Fingers;
    if (Fingers.MinutiaSize == nullptr) places.Fingers.Minutia = nullptr;
    if (Fingers.VectorSize == nullptr) places.Fingers.Vector = nullptr;
    if (Fingers.ClasificationSize == nullptr) places.Fingers.Clasification = nullptr;
    if (Fingers.ImageSize == nullptr) places.Fingers.Image = nullptr;
    places.AdditionalDataSize = AdditionalDataSize;
    places.AdditionalData = AdditionalData;
    places.SupervisorOverride = SupervisorOverride;
    places.UsableFingerCount = UsableFingerCount;
    if (Outcome refused = ReadImageBody(plain, head, places)) return refuse(*refused);
    return 0;
  } catch (...) {
    return refuse(kException);
  }
}

int16_t TCivilMatchPackages::ReadCivilMatchImageStoragePackage_ReturnSearchData(
    std::span<const uint8_t> Package, std::array<FingerData, kSearchFingerSlots>& Fingers) {
  return ReadSearchFingers("ReadCivilMatchImageStoragePackage_ReturnSearchData", Package, false, Fingers);
}

int16_t TCivilMatchPackages::ReadCivilMatchImageStoragePackage_ReturnSearchImageData(
    std::span<const uint8_t> Package, std::array<FingerData, kSearchFingerSlots>& Fingers) {
  return ReadSearchFingers("ReadCivilMatchImageStoragePackage_ReturnSearchImageData", Package, true, Fingers);
}

int16_t TCivilMatchPackages::ReadSearchFingers(const std::string& Method, std::span<const uint8_t> Package, bool Images,
                                               std::array<FingerData, kSearchFingerSlots>& Fingers) {
  Fingers = {};
  // Only a wrong structure version is reported.
  const auto refuse = [&](const Refusal& refusal) {
    Fingers = {};
    if (refusal.Code == RC_INVALID_HEAD_VERSION)
      return Refuse(Method, refusal.Code, refusal.Message, refusal.MessageLow);
    return refusal.Code;
  };

  try {
    std::vector<uint8_t> plain;
    if (!Inflate(Package, plain)) return refuse({RC_DECOMPRESSION_FAILED, "", ""});
    if (plain.size() < kMinImagePackageSize) return refuse({RC_INVALID_PACKAGE_SIZE, "", ""});
    ParsedHead head;
    if (Outcome refused = RecogniseHead(plain, head)) return refuse(*refused);
    const uint8_t fingerCount = head.Core.NumberOfFingers;
    if (fingerCount < 1 || fingerCount > kFingerSlots) return refuse({RC_INVALID_FINGER_COUNT, "", ""});

    // A package with static data holds its texts between the head and the finger records: step
    // over them (each must still lie within the package) to reach the fingers.
    size_t at = 0;
    if (Outcome refused = ReadTexts(plain, head, {}, at)) return refuse(*refused);
    size_t returned = 0;
    uint16_t usable = 0;
    for (size_t k = 0; k < fingerCount; ++k) {
      STRUCT_FINGER_FIX record;
      const uint8_t* data = nullptr;
      if (Outcome refused = ReadRecord(plain, at, record)) return refuse(*refused);
      if (Outcome refused = TakeRecordData(plain, at, record, data)) return refuse(*refused);
      if (UsableFinger(record.FingerNumber, record.FingerQuality)) ++usable;
      if (returned == kSearchFingerSlots || !UsableMatcherFinger(record.FingerNumber)) continue;

      FingerData& finger = Fingers[returned++];
      finger.FingerNumber = record.FingerNumber;
      finger.FingerQuality = record.FingerQuality;
      const RecordParts parts = SplitParts(record, data);
      if (Images) {
        if (record.ImageSize == 0) return refuse({RC_NO_SEARCH_IMAGE, "", ""});
        finger.Image.assign(parts.Image, parts.Image + record.ImageSize);
      } else {
        if (record.ClasificationSize == 0 || record.MinutiaSize == 0 || record.VectorSize == 0)
          return refuse({RC_NO_SEARCH_TEMPLATE, "", ""});
        finger.Clasification.assign(parts.Clasification, parts.Clasification + record.ClasificationSize);
        finger.Minutia.assign(parts.Minutia, parts.Minutia + record.MinutiaSize);
        finger.Vector.assign(parts.Vector, parts.Vector + record.VectorSize);
      }
    }
    if (usable == 0) return refuse({RC_NO_USABLE_SEARCH_FINGER, "", ""});
    return 0;
  } catch (...) {
    return refuse(kException);
  }
}

int16_t TCivilMatchPackages::ReadCivilMatchStoragePackage(std::span<const uint8_t> Package,
                                                          std::array<FingerData, kTemplateFingerSlots>& Fingers) {
  const auto reset = [&Fingers] {
    for (FingerData& finger : Fingers) {
      finger = {};
      finger.Clasification.assign(kClasificationSize, 0);
    }
  };
  reset();
  // Codes of the k-th finger (from 0): a wrong record, and data beyond the package.
  static constexpr std::array<int16_t, kTemplateFingerSlots> kInvalidFinger{
      RC_INVALID_FINGER_RECORD,     RC_INVALID_TEMPLATE_FINGER_2, RC_INVALID_TEMPLATE_FINGER_3,
      RC_INVALID_TEMPLATE_FINGER_4, RC_INVALID_TEMPLATE_FINGER_5, RC_INVALID_TEMPLATE_FINGER_5};
  static constexpr std::array<int16_t, kTemplateFingerSlots> kDataBeyondPackage{
      RC_FINGER_DATA_BEYOND_PACKAGE, RC_TEMPLATE_BEYOND_PACKAGE_2, RC_TEMPLATE_BEYOND_PACKAGE_3,
      RC_TEMPLATE_BEYOND_PACKAGE_4,  RC_TEMPLATE_BEYOND_PACKAGE_5, RC_TEMPLATE_BEYOND_PACKAGE_5};

  try {
    std::vector<uint8_t> plain;
    if (!Inflate(Package, plain)) return RC_DECOMPRESSION_FAILED;
    if (plain.size() < STRUCT_CIVIL_MATCH_FIX::Size + STRUCT_FINGER_FIX::Size) return RC_INVALID_PACKAGE_SIZE;
    const uint8_t fingerCount = plain[STRUCT_CIVIL_MATCH_FIX::OffsetNumberOfFingers];
    if (fingerCount < 1 || fingerCount > kTemplateFingerSlots) return RC_INVALID_FINGER_COUNT;

    // Finger k's data ends before the records of all fingers, k + 1 classifications and the
    // templates of fingers 0 to k; so the package also holds the record of finger k + 1.
    uint64_t dataEnd = STRUCT_CIVIL_MATCH_FIX::Size + uint64_t{STRUCT_FINGER_FIX::Size} * fingerCount;
    size_t at = STRUCT_CIVIL_MATCH_FIX::Size;
    for (size_t k = 0; k < fingerCount; ++k) {
      const STRUCT_FINGER_FIX record = STRUCT_FINGER_FIX::Read(std::span(plain).subspan(at));
      const bool repeated = std::any_of(Fingers.begin(), Fingers.begin() + k, [&](const FingerData& earlier) {
        return earlier.FingerNumber == record.FingerNumber;
      });
      if (!UsableMatcherFinger(record.FingerNumber) || repeated || record.FingerQuality == 0 ||
          record.MinutiaSize == 0 || record.VectorSize == 0)
        return kInvalidFinger[k];
      dataEnd += kClasificationSize + uint64_t{record.MinutiaSize} + record.VectorSize;
      if (dataEnd > plain.size()) return kDataBeyondPackage[k];

      FingerData& finger = Fingers[k];
      finger.FingerNumber = record.FingerNumber;
      finger.FingerQuality = record.FingerQuality;
      const uint8_t* data = plain.data() + at + STRUCT_FINGER_FIX::Size;
      std::copy_n(data, kClasificationSize, finger.Clasification.begin());
      data += kClasificationSize;
      finger.Minutia.assign(data, data + record.MinutiaSize);
      data += record.MinutiaSize;
      finger.Vector.assign(data, data + record.VectorSize);
      at += STRUCT_FINGER_FIX::Size + kClasificationSize + record.MinutiaSize + record.VectorSize;
    }
    return 0;
  } catch (...) {
    reset();
    return RC_PACKAGE_EXCEPTION;
  }
}

}  // namespace relay
