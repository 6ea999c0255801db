#include "integration/OfflineStaticData.h"

#include <span>

#include "host_protocol/WireBytes.h"
#include "integration/Dmu.h"
#include "integration/InterfaceObjects.h"

namespace qvi {

namespace {

constexpr const char* kContactTag = "[CN:";
constexpr const char* kIDTypeTag = "[ID:";

// The part before the first ";" and the part after it; a text without one is all line 1.
struct Lines {
  std::string first, second;
};
Lines SplitAtSemicolon(const std::string& text) {
  const std::size_t at = text.find(';');
  if (at == std::string::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 1)};
}

class RecordWriter {
 public:
  RecordWriter(uint8_t* record, std::size_t size) : writer_(std::span(record, size)) {}
  void Text(RecordField field, const std::string& text) { writer_.Text(field.offset, field.width, text); }
  void Date(RecordField field, int32_t date) { Text(field, std::to_string(date)); }
  void Split(RecordField line1, RecordField line2, const std::string& text) {
    const Lines lines = SplitAtSemicolon(text);
    Text(line1, lines.first);
    Text(line2, lines.second);
  }
  relay::WireWriter& Wire() { return writer_; }

 private:
  relay::WireWriter writer_;
};

}  // namespace

int32_t ReadOfflinePackage(TDM& dm, const uint8_t* package, int32_t length, bool withData,
                           OfflinePackageContents& contents) {
  contents = OfflinePackageContents{};
  relay::OfflinePackageOutputs out;
  out.CaptureModlueVersion = &contents.CaptureModlueVersion;
  out.GUID = &contents.GUID;
  out.StorageSerial = &contents.StorageSerial;
  out.DeviceSerial = &contents.DeviceSerial;
  out.StaticData = &contents.StaticData;
  out.UserID = &contents.UserID;
  out.UsableFingerCount = &contents.UsableFingerCount;
  out.Fingers.FingerNumber = &contents.Fingers.FingerNumber;
  out.Fingers.FingerQuality = &contents.Fingers.FingerQuality;
  out.Fingers.ImageSize = &contents.Fingers.ImageSize;
  out.UserDataLength = &contents.UserDataLength;
  out.UserData = &contents.UserData;
  out.AdditionalDataSize = &contents.AdditionalDataSize;
  out.AdditionalData = &contents.AdditionalData;
  if (withData) out.Fingers.Image = &contents.Fingers.Image;
  const std::span<const uint8_t> bytes = package != nullptr && length > 0
                                             ? std::span(package, static_cast<std::size_t>(length))
                                             : std::span<const uint8_t>();
  const int16_t code =
      dm.RelayComm.ReadCivilMatchImageStoragePackage_Offline(bytes, withData, out, AcceptPackagesWithoutFingers != 0);
  return code > 0 ? -code : code;
}

std::string ContactNumberInTags(const std::string& tags) {
  const std::size_t tag = tags.find(kContactTag);
  if (tag == std::string::npos) return {};
  const std::size_t from = tag + std::char_traits<char>::length(kContactTag);
  const std::size_t end = tags.find(']', from);
  if (end == std::string::npos) return {};
  return tags.substr(from, end - from);
}

namespace {

// Where the fields that both static records carry lie in one of them.
struct StaticLayout {
  RecordField IDNumber, FirstNames, Surname, CountryOfBirth, DateOfBirth, Address1, Address2, PreviousCharges1,
      PreviousCharges2, FingerprintsTakenAt, ReasonForEnquiry1, ReasonForEnquiry2, BarcodeNumber, ReceiptNumber,
      DateFingerprintTaken, UserID;
};

constexpr StaticLayout kStaticLayout{ApplicantRecord::IDNumber,
                                     ApplicantRecord::FirstNames,
                                     ApplicantRecord::Surname,
                                     ApplicantRecord::CountryOfBirth,
                                     ApplicantRecord::DateOfBirth,
                                     ApplicantRecord::Address1,
                                     ApplicantRecord::Address2,
                                     ApplicantRecord::PreviousCharges1,
                                     ApplicantRecord::PreviousCharges2,
                                     ApplicantRecord::FingerprintsTakenAt,
                                     ApplicantRecord::ReasonForEnquiry1,
                                     ApplicantRecord::ReasonForEnquiry2,
                                     ApplicantRecord::BarcodeNumber,
                                     ApplicantRecord::ReceiptNumber,
                                     OfflineStaticData::DateFingerprintTaken,
                                     OfflineStaticData::UserID};

using X = OfflineStaticDataEx;
constexpr StaticLayout kStaticLayoutEx{X::IDNumber,
                                       X::FirstNames,
                                       X::Surname,
                                       X::CountryOfBirth,
                                       X::DateOfBirth,
                                       X::Address1,
                                       X::Address2,
                                       X::PreviousCharges1,
                                       X::PreviousCharges2,
                                       X::FingerprintsTakenAt,
                                       X::ReasonForEnquiry1,
                                       X::ReasonForEnquiry2,
                                       X::BarcodeNumber,
                                       X::ReceiptNumber,
                                       X::DateFingerprintTaken,
                                       X::UserID};

void WriteCommonFields(RecordWriter& w, const StaticLayout& at, const OfflinePackageContents& contents) {
  const relay::ApplicantStaticData& s = contents.StaticData;
  w.Text(at.IDNumber, s.CaptureIdentifier);
  w.Text(at.FirstNames, s.Name);
  w.Text(at.Surname, s.Surname);
  w.Text(at.CountryOfBirth, s.CountryOfBirth);
  w.Date(at.DateOfBirth, s.DateOfBirth);
  w.Split(at.Address1, at.Address2, s.Address);
  w.Split(at.PreviousCharges1, at.PreviousCharges2, s.PreviousConvictions);
  w.Text(at.FingerprintsTakenAt, s.FingerprintsTakenAt);
  w.Split(at.ReasonForEnquiry1, at.ReasonForEnquiry2, s.ReasonForEnquiry);
  w.Text(at.BarcodeNumber, s.BarcodeNumber);
  w.Text(at.ReceiptNumber, s.ReceiptNumber);
  w.Date(at.DateFingerprintTaken, s.DateFingerprintTaken);
  w.Text(at.UserID, contents.UserID);
}

}  // namespace

void FillOfflineStaticData(const OfflinePackageContents& contents, uint8_t* record, bool withContactAndSerial) {
  std::fill_n(record, OfflineStaticData::Size, uint8_t{0});
  RecordWriter w(record, OfflineStaticData::Size);
  WriteCommonFields(w, kStaticLayout, contents);
  if (!withContactAndSerial) return;
  w.Text(ApplicantRecord::ContactNumber, ContactNumberInTags(contents.StaticData.Additional));
  w.Wire().U32(OfflineStaticData::OffsetDeviceSerial, contents.DeviceSerial);
}

void FillOfflineStaticDataEx(const OfflinePackageContents& contents, uint8_t* record) {
  const std::string& tags = contents.StaticData.Additional;
  std::fill_n(record, X::Size, uint8_t{0});
  RecordWriter w(record, X::Size);
  WriteCommonFields(w, kStaticLayoutEx, contents);
  w.Text(X::AdditionalData, tags);
  relay::WireWriter& wire = w.Wire();
  wire.U32(X::OffsetStorageSerial, contents.StorageSerial);
  wire.U32(X::OffsetDeviceSerial, contents.DeviceSerial);
  wire.Bytes(X::OffsetGUID, contents.GUID);
  wire.U32(X::OffsetCaptureModlueVersion, contents.CaptureModlueVersion);
  wire.U16(X::OffsetUsableFingers, contents.UsableFingerCount);
  const bool override = relay::TRelayComms::IsSupervisorOverrideInAdditionalData(
      reinterpret_cast<const uint8_t*>(tags.data()), static_cast<uint32_t>(tags.size()));
  wire.U16(X::OffsetSupervisorOverride, override ? 1 : 0);
}

OfflineStaticValues StaticValuesOf(TDM& dm, const OfflinePackageContents& contents) {
  const relay::ApplicantStaticData& s = contents.StaticData;
  OfflineStaticValues values;
  const std::size_t tag = s.Additional.find(kIDTypeTag);
  const std::size_t digitAt = tag + std::char_traits<char>::length(kIDTypeTag);
  // A tag without a digit after it counts as no tag.
  if (tag != std::string::npos && digitAt < s.Additional.size() && s.Additional[digitAt] >= '0' &&
      s.Additional[digitAt] <= '9') {
    values.IDType = static_cast<uint16_t>(s.Additional[digitAt] - '0');
  } else {
    dm.IDVeri.ValidateIDString(s.CaptureIdentifier);
    values.IDType = dm.IDVeri.vIDOk() ? 0 : 1;
  }
  values.Gender = s.Gender;
  values.PopulationGroup = s.PopulationGroup;
  values.SearchType = s.SearchType;
  return values;
}

}  // namespace qvi
