// Shared pieces of the storage package tests: a package component that records its reports,
// fingers with recognisable bytes, and the plain and compressed forms of a package.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host_protocol/CivilMatchPackages.h"
#include "host_protocol/Compression.h"

namespace packages_test {

using namespace relay;

struct Report {
  std::string Method, Message, MessageLow;
  int16_t Code;
  int16_t Level;
  bool IsError;
};

class RecordingPackages : public TCivilMatchPackages {
 public:
  std::vector<Report> reports;

 protected:
  void DoMessage(const std::string& Method, const std::string& Message, const std::string& MessageLow, int16_t Code,
                 int16_t Level, bool IsError) override {
    reports.push_back({Method, Message, MessageLow, Code, Level, IsError});
  }
};

// Bytes that differ from part to part and finger to finger, so a part read from the wrong
// place shows.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

struct FingerShape {
  uint16_t Number;
  uint16_t Quality;
  size_t MinutiaSize;
  size_t VectorSize;
  bool Clasification;
  size_t ImageSize;
};

inline FingerData MakeFinger(const FingerShape& shape) {
  const auto seed = static_cast<uint8_t>(shape.Number * 16);
  FingerData finger;
  finger.FingerNumber = shape.Number;
  finger.FingerQuality = shape.Quality;
  finger.Minutia = Pattern(shape.MinutiaSize, seed + 1);
  finger.Vector = Pattern(shape.VectorSize, seed + 2);
  if (shape.Clasification) finger.Clasification = Pattern(kClasificationSize, seed + 3);
  finger.Image = Pattern(shape.ImageSize, seed + 4);
  return finger;
}

// A template finger and an image-only finger of the given number and quality.
inline FingerData TemplateFinger(uint16_t number, uint16_t quality = 60) {
  return MakeFinger({number, quality, 40, 120, true, 0});
}
inline FingerData ImageFinger(uint16_t number, uint16_t quality = 60) {
  return MakeFinger({number, quality, 0, 0, false, 300});
}

inline std::vector<uint8_t> Compressed(std::vector<uint8_t> plain) {
  uint8_t type = 0;
  EXPECT_TRUE(CompressDataZIP(plain, type, SmallData::Compress));
  return plain;
}

inline std::vector<uint8_t> Plain(std::vector<uint8_t> compressed) {
  EXPECT_TRUE(UnCompressDataZIP(compressed));
  return compressed;
}

// Every place a reader of the image packages offers.
struct ImageReaderPlaces {
  FingerSlots<uint16_t> FingerNumber{}, FingerQuality{}, MinutiaSize{}, VectorSize{}, ClasificationSize{}, ImageSize{};
  FingerSlots<std::vector<uint8_t>> Minutia, Vector, Clasification, Image;
  uint32_t AdditionalDataSize = 0;
  std::vector<uint8_t> AdditionalData;
  uint16_t UsableFingerCount = 0;

  FingerOutputs Outputs() {
    return {&FingerNumber, &FingerQuality,     &MinutiaSize,   &Minutia,   &VectorSize,
            &Vector,       &ClasificationSize, &Clasification, &ImageSize, &Image};
  }
};

// The applicant's static data of a package with static data, as the builder takes it and the
// reader gives it back.
struct Applicant {
  uint32_t RequestReference = 0;
  std::string CaptureIdentifier;
  std::array<std::string, kStaticTextCount> Texts;
  int32_t DateOfBirth = 0;
  int32_t DateFingerprintTaken = 0;
  uint16_t SearchType = 0;
  uint8_t Gender = 0;
  uint8_t PopulationGroup = 0;

  bool operator==(const Applicant&) const = default;
};

inline Applicant SomeApplicant() {
  Applicant a;
  a.RequestReference = 0xA1B2C3D4;
  a.CaptureIdentifier = "CAP-2024-000017";
  a.Texts = {"Thandeka",  "Mokoena",    "Polokwane", "ZA",    "12 Main Road", "None",
             "Station 7", "Employment", "BC001",     "RC002", "[V0][C0]"};
  a.DateOfBirth = 19850214;
  a.DateFingerprintTaken = -20240301;  // a signed field: the sign must come back
  a.SearchType = 0x0203;
  a.Gender = 2;
  a.PopulationGroup = 7;
  return a;
}

inline int16_t BuildWithStatic(TCivilMatchPackages& packages, const Applicant& a,
                               const FingerSlots<FingerData>& fingers, std::vector<uint8_t>& package,
                               const std::vector<uint8_t>& additionalData, bool supervisorOverride, uint16_t* usable) {
  const auto& t = a.Texts;
  return packages.BuildCivilMatchImageStoragePackageWithStatic(
      a.RequestReference, a.CaptureIdentifier, t[ST_Name], t[ST_Surname], t[ST_TownOfBirth], t[ST_CountryOfBirth],
      t[ST_Address], a.DateOfBirth, t[ST_PreviousConvictions], t[ST_FingerprintsTakenAt], a.DateFingerprintTaken,
      t[ST_ReasonForEnquiry], t[ST_BarcodeNumber], t[ST_ReceiptNumber], t[ST_Additional], a.SearchType, a.Gender,
      a.PopulationGroup, fingers, package, static_cast<uint32_t>(additionalData.size()),
      additionalData.empty() ? nullptr : additionalData.data(), supervisorOverride, usable);
}

// Reads with every place given.
inline int16_t ReadWithStatic(TCivilMatchPackages& packages, std::span<const uint8_t> package, bool returnData,
                              Applicant& a, ImageReaderPlaces& places, bool supervisorOverride) {
  auto& t = a.Texts;
  return packages.ReadCivilMatchImageStoragePackageWithStatic(
      package, returnData, &a.RequestReference, &a.CaptureIdentifier, &t[ST_Name], &t[ST_Surname], &t[ST_TownOfBirth],
      &t[ST_CountryOfBirth], &t[ST_Address], &a.DateOfBirth, &t[ST_PreviousConvictions], &t[ST_FingerprintsTakenAt],
      &a.DateFingerprintTaken, &t[ST_ReasonForEnquiry], &t[ST_BarcodeNumber], &t[ST_ReceiptNumber], &t[ST_Additional],
      &a.SearchType, &a.Gender, &a.PopulationGroup, places.Outputs(), &places.AdditionalDataSize,
      &places.AdditionalData, supervisorOverride, &places.UsableFingerCount);
}

// Reads with no place given: only the verdict.
inline int16_t ValidateWithStatic(TCivilMatchPackages& packages, std::span<const uint8_t> package,
                                  bool supervisorOverride) {
  return packages.ReadCivilMatchImageStoragePackageWithStatic(
      package, false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr, nullptr, supervisorOverride, nullptr);
}

inline int16_t ReadCompressed(TCivilMatchPackages& packages, std::span<const uint8_t> package,
                              ImageReaderPlaces& places, bool supervisorOverride) {
  return packages.ReadCivilMatchImageStoragePackage(package, places.Outputs(), &places.AdditionalDataSize,
                                                    &places.AdditionalData, supervisorOverride,
                                                    &places.UsableFingerCount);
}

// The reader's places hold exactly these fingers, in this order, and nothing after them; with
// withBuffers false only their sizes.
inline void ExpectFingers(const ImageReaderPlaces& got, const std::vector<FingerData>& fingers, bool withBuffers) {
  for (size_t k = 0; k < kFingerSlots; ++k) {
    SCOPED_TRACE("finger place " + std::to_string(k));
    if (k >= fingers.size()) {
      EXPECT_EQ(got.MinutiaSize[k] + got.VectorSize[k] + got.ClasificationSize[k] + got.ImageSize[k], 0);
      EXPECT_TRUE(got.Minutia[k].empty() && got.Vector[k].empty() && got.Clasification[k].empty() &&
                  got.Image[k].empty());
      continue;
    }
    const FingerData& want = fingers[k];
    EXPECT_EQ(got.FingerNumber[k], want.FingerNumber);
    EXPECT_EQ(got.FingerQuality[k], want.FingerQuality);
    EXPECT_EQ(got.MinutiaSize[k], want.Minutia.size());
    EXPECT_EQ(got.VectorSize[k], want.Vector.size());
    EXPECT_EQ(got.ClasificationSize[k], want.Clasification.size());
    EXPECT_EQ(got.ImageSize[k], want.Image.size());
    const std::vector<uint8_t> none;
    EXPECT_EQ(got.Minutia[k], withBuffers ? want.Minutia : none);
    EXPECT_EQ(got.Vector[k], withBuffers ? want.Vector : none);
    EXPECT_EQ(got.Clasification[k], withBuffers ? want.Clasification : none);
    EXPECT_EQ(got.Image[k], withBuffers ? want.Image : none);
  }
}

// The present fingers of builder slots, in slot order: what a reader gives back.
inline std::vector<FingerData> PresentFingers(std::span<const FingerData> slots) {
  std::vector<FingerData> present;
  for (const FingerData& finger : slots)
    if (finger.FingerNumber != 0) present.push_back(finger);
  return present;
}

}  // namespace packages_test
