// Exports that examine an offline data package the caller holds: validation, the applicant's
// static data, and the fingers as qualities, images (raw pixels, bitmap files, bare WSQ data) or
// direct pointers into the library's package image slots.

#include <cstring>
#include <stdexcept>

#include "devices/MemoryStream.h"
#include "host_protocol/RelayCodes.h"
#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/HandedOutBlocks.h"
#include "integration/InterfaceObjects.h"
#include "integration/OfflineStaticData.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/TimingLog.h"

using namespace qvi;

namespace {

// The worker appends kWorkerName to its exception text. Both static data exports open their frame
// under kRetrievalExceptionName, which is neither export's own name; only the timing row carries
// the real one.
constexpr const char* kWorkerName = "QVRetrieveOfflineStaticDataAndImageDataInternal";
constexpr const char* kRetrievalExceptionName = "QVRetrieveOfflineDataPackage";

// Sets the result and gives the same code back, so that the worker can report a failure and leave
// in one return statement.
int32_t Refuse(int32_t code, const std::string& text) {
  SetResult(code, text);
  return code;
}

// For the argument tests of a frame: true, with the result set, when `failed`.
bool RefuseWhen(bool failed, int32_t code, const char* text) {
  // A test that passes leaves the result untouched, so tests can be chained with || and the first
  // one that fails decides the code.
  if (failed) SetResult(code, text);
  return failed;
}

// Releases every slot's image and clears its values.
void EmptySlots() {
  // Swapping with an empty vector frees the memory, which clear() need not do. An image pointer
  // handed out earlier by QVRetrieveOfflineImageData is dead after this; its pointers to number,
  // quality and length still point at the slot, which now reads 0.
  for (PackageImageSlot& slot : PackageImageSlots) {
    std::vector<uint8_t>().swap(slot.Image);
    slot.FingerNumber = 0;
    slot.Quality = 0;
    slot.ImageLength = 0;
  }
}

// Package entry k goes to slot k, empty entries included, so gaps stay where the package has them.
// The images are moved, not copied: after this call they are found in the slots and no longer in
// contents.
void FillSlots(OfflinePackageContents& contents) {
  for (std::size_t k = 0; k < PackageImageSlots.size(); ++k) {
    PackageImageSlot& slot = PackageImageSlots[k];
    slot.FingerNumber = contents.Fingers.FingerNumber[k];
    slot.Quality = contents.Fingers.FingerQuality[k];
    slot.ImageLength = contents.Fingers.ImageSize[k];
    slot.Image = std::move(contents.Fingers.Image[k]);
  }
}

// Writes through all four pointers untested, so the caller must have checked them. The static
// exports refuse a null beforehand; the worker tests idType alone, as its callers pass either all
// four or none.
void WriteValues(const OfflineStaticValues& values, uint16_t* idType, uint16_t* gender, uint16_t* populationGroup,
                 uint16_t* searchType) {
  *idType = values.IDType;
  *gender = values.Gender;
  *populationGroup = values.PopulationGroup;
  *searchType = values.SearchType;
}

// The static part of the retrieval exports, into the caller's 620- or 887-byte record.
void RetrieveStatic(const uint8_t* package, int32_t length, uint16_t* idType, uint16_t* gender,
                    uint16_t* populationGroup, uint16_t* searchType, uint8_t* record, bool extended) {
  OfflinePackageContents contents;
  // The false goes with reads that use no finger images, here and in the validation; the finger
  // exports in this file pass true. On failure the caller's values and record keep what they held.
  const int32_t code = ReadOfflinePackage(*DM, package, length, false, contents);
  if (code != 0) {
    SetResult(code, kTextStaticRetrievalFailedPrefix + DM->RelayComm.vLastErrorMessage());
    return;
  }
  // The record is built aside and copied last, so an exception while it is filled or the values
  // are derived leaves the caller's outputs as they were.
  std::vector<uint8_t> working(extended ? OfflineStaticDataEx::Size : OfflineStaticData::Size);
  if (extended)
    FillOfflineStaticDataEx(contents, working.data());
  else
    FillOfflineStaticData(contents, working.data(), true);
  WriteValues(StaticValuesOf(*DM, contents), idType, gender, populationGroup, searchType);
  std::memcpy(record, working.data(), working.size());
}

// The shared worker of the finger exports: the slots filled from the package and the static
// record without contact number and device serial. The four values are written where given.
int32_t RetrieveStaticAndImages(const uint8_t* package, int32_t length, uint16_t* idType, uint16_t* gender,
                                uint16_t* populationGroup, uint16_t* searchType, uint8_t* record) {
  // An exception in here, the missing record included, becomes kImageWorkerException with the
  // worker's name and does not reach the frame of the export.
  try {
    // Emptied before anything can fail, so that a refused package leaves no fingers of the
    // previous one in the slots.
    EmptySlots();
    if (record == nullptr) throw std::invalid_argument("no static record");
    // Done before the read: when the package is refused, the caller's record begins with four zero
    // bytes and the rest of it is unchanged.
    std::memset(record, 0, 4);
    std::vector<uint8_t> working(OfflineStaticData::Size, 0);
    OfflinePackageContents contents;
    const int32_t code = ReadOfflinePackage(*DM, package, length, true, contents);
    if (code != 0) return Refuse(code, kTextImageRetrievalFailedPrefix + DM->RelayComm.vLastErrorMessage());
    FillSlots(contents);
    FillOfflineStaticData(contents, working.data(), false);
    if (idType != nullptr) WriteValues(StaticValuesOf(*DM, contents), idType, gender, populationGroup, searchType);
    std::memcpy(record, working.data(), working.size());
    return kSuccess;
  } catch (...) {
    return Refuse(kImageWorkerException, std::string(kTextExceptionWithPrefix) + kWorkerName);
  }
}

// Raw hands out the decoded pixels, Bitmap a bitmap file made from them, Wsq the stored data
// without its record head. All three decode the finger, since width and height come from the
// decoder.
enum class ImageForm { Raw, Bitmap, Wsq };

// Entry j of the caller's arrays for every slot whose image decodes, in slot order. A finger
// that fails is left out; the result is the code of the last failure.
void ProduceImages(ImageForm form, uint16_t* fingerNumbers, uint16_t* widths, uint16_t* heights, int32_t* sizes,
                   uint8_t** blocks) {
  // These arrays are tested only after the worker has run, so a null one ends in an exception with
  // the static record and the four values already written.
  if (fingerNumbers == nullptr || widths == nullptr || heights == nullptr || sizes == nullptr || blocks == nullptr)
    throw std::invalid_argument("no output array");
  TWSQ& wsq = *DM->Wsq;
  // j moves on only when a finger is delivered, so the entries are packed: if slots 0, 1 and 2
  // hold fingers and slot 1 does not decode, entries 0 and 1 describe slots 0 and 2. Entries from
  // the final j on are not touched and the count is not returned. The arrays need room for as many
  // entries as there are slots.
  std::size_t j = 0;
  for (const PackageImageSlot& slot : PackageImageSlots) {
    if (slot.ImageLength == 0 || slot.FingerNumber == 0) continue;
    uint8_t* raw = nullptr;
    uint32_t rawSize = 0;
    // From a successful decode on, raw is a block this loop owns: each path below must either
    // release it or pass it to the caller.
    if (!DecodeFingerRecord(wsq, slot.Image, &raw, &rawSize)) {
      // The loop goes on with the next finger and a later success does not reset the result, so a
      // call can report this failure and still have delivered other fingers.
      SetResult(kWsqDecompressFailed, kTextWsqDecompressFailed);
      continue;
    }
    // The decoder is shared by all fingers, so its dimensions must be read before the next slot is
    // decoded.
    const int width = wsq.GetWidth();
    const int height = wsq.GetHeight();
    std::vector<uint8_t> content;
    if (form == ImageForm::Bitmap) {
      devices::TMemoryStream bitmap;
      const bool made =
          DM->IM.RAWToBitmap(raw, nullptr, width, height, 1, false, std::string(), true, &bitmap, false, nullptr, 0);
      // A failed bitmap leaves entry j and any block the caller held there as they are; the next
      // finger that succeeds takes the same entry.
      if (!made) {
        ReleaseHandedOutBlock(raw);
        SetResult(kRawToBitmapFailed, kTextRawToBitmapFailed);
        continue;
      }
      content = bitmap.Memory();
    } else if (form == ImageForm::Wsq) {
      content.assign(slot.Image.begin() + static_cast<std::ptrdiff_t>(kTwsqWsqHeadSize), slot.Image.end());
    }
    // An entry must be null or a block this library handed out, as anything else would be released
    // here too. The arrays therefore have to be set to null before their first use; on later calls
    // the old blocks are replaced.
    if (blocks[j] != nullptr) ReleaseHandedOutBlock(blocks[j]);
    if (form == ImageForm::Raw) {
      // The decoder's block itself goes to the caller without a copy, so it must not be released
      // here.
      blocks[j] = raw;
      sizes[j] = static_cast<int32_t>(rawSize);
    } else {
      ReleaseHandedOutBlock(raw);
      blocks[j] = HandOutBlock(content.size());
      std::memcpy(blocks[j], content.data(), content.size());
      sizes[j] = static_cast<int32_t>(content.size());
    }
    fingerNumbers[j] = slot.FingerNumber;
    widths[j] = static_cast<uint16_t>(width);
    heights[j] = static_cast<uint16_t>(height);
    ++j;
  }
}

int32_t RetrieveImages(const char* exportName, ImageForm form, const uint8_t* package, int32_t length, uint16_t* idType,
                       uint16_t* gender, uint16_t* populationGroup, uint16_t* searchType, uint8_t* staticData,
                       uint16_t* fingerNumbers, uint16_t* widths, uint16_t* heights, int32_t* sizes, uint8_t** blocks) {
  Frame frame = NamedFrame(exportName);
  // Only the package and the four value pointers are refused as empty parameters. A null static
  // record is caught in the worker, a null output array in ProduceImages.
  frame.refused = [&] {
    return RefuseWhen(package == nullptr || idType == nullptr || gender == nullptr || populationGroup == nullptr ||
                          searchType == nullptr,
                      kParameterEmpty, kTextParameterEmpty);
  };
  return RunFramed(frame, [&] {
    // The worker has already set the result on failure; the output arrays then stay untouched.
    if (RetrieveStaticAndImages(package, length, idType, gender, populationGroup, searchType, staticData) != 0) return;
    ProduceImages(form, fingerNumbers, widths, heights, sizes, blocks);
  });
}

}  // namespace

extern "C" {

int32_t QVValidateOfflineDataPackage(const uint8_t* package, int32_t length) {
  return RunFramed(NamedFrame("QVValidateOfflineDataPackage"), [&] {
    OfflinePackageContents contents;
    const int32_t code = ReadOfflinePackage(*DM, package, length, false, contents);
    // Whether the package can be read, by the rule its transmission applies: a package from
    // another desk, version or integrator is the host's to judge.
    if (code != 0) SetResult(code, kTextValidationFailedPrefix + DM->RelayComm.vLastErrorMessage());
  });
}

int32_t QVRetrieveOfflineStaticData(const uint8_t* package, int32_t length, uint16_t* idType, uint16_t* gender,
                                    uint16_t* populationGroup, uint16_t* searchType, uint8_t* staticData) {
  // Taken before the frame is entered, so the row's time includes the argument tests.
  const relay::LocalDateTime start = relay::ReadLocalClock();
  // Neither a call refused as busy nor one refused for its arguments writes a timing row.
  bool timed = false;
  Frame frame = NamedFrame(kRetrievalExceptionName);
  frame.refused = [&] {
    const bool missing = package == nullptr || idType == nullptr || gender == nullptr || populationGroup == nullptr ||
                         searchType == nullptr || staticData == nullptr;
    // Set only once the tests have run and found nothing missing, which is what lets the last step
    // write the row.
    timed = !missing;
    return RefuseWhen(missing, kParameterEmpty, kTextParameterEmpty);
  };
  frame.lastStep = [&](int32_t result) {
    // The 0 is the transfer time: nothing is sent to the host here.
    if (timed) WriteCallRow("QVRetrieveOfflineStaticData", start, relay::ReadLocalClock(), 0, result);
  };
  return RunFramed(
      frame, [&] { RetrieveStatic(package, length, idType, gender, populationGroup, searchType, staticData, false); });
}

// Same path as QVRetrieveOfflineStaticData, but with the larger record and without a timing row.
int32_t QVRetrieveOfflineStaticDataEx(const uint8_t* package, int32_t length, uint16_t* idType, uint16_t* gender,
                                      uint16_t* populationGroup, uint16_t* searchType, uint8_t* staticDataEx) {
  Frame frame = NamedFrame(kRetrievalExceptionName);
  frame.refused = [&] {
    return RefuseWhen(package == nullptr || idType == nullptr || gender == nullptr || populationGroup == nullptr ||
                          searchType == nullptr || staticDataEx == nullptr,
                      kParameterEmpty, kTextParameterEmpty);
  };
  return RunFramed(
      frame, [&] { RetrieveStatic(package, length, idType, gender, populationGroup, searchType, staticDataEx, true); });
}

int32_t QVRetrieveOfflineImageData(const uint8_t* package, int32_t length, uint16_t** fingerNumbers,
                                   uint16_t** qualities, uint16_t** imageLengths, uint8_t** images) {
  Frame frame = NamedFrame("QVRetrieveOfflineImageData");
  // The package is tested first, so a null one is reported as such even when image retrieval is
  // not allowed. The four output arrays are optional.
  frame.refused = [&] {
    return RefuseWhen(package == nullptr, kParameterEmpty, kTextParameterEmpty) ||
           RefuseWhen(ImageRetrievalAllowed == 0, kNotAuthorised, kTextNotAuthorised);
  };
  return RunFramed(frame, [&] {
    EmptySlots();
    OfflinePackageContents contents;
    const int32_t code = ReadOfflinePackage(*DM, package, length, true, contents);
    if (code != 0)
      SetResult(code, kTextImageRetrievalFailedPrefix + DM->RelayComm.vLastErrorMessage());
    else
      FillSlots(contents);
    // Runs after a failed read as well: the caller then gets pointers to zeroed fields and null
    // images instead of stale ones. Entry k is slot k, gaps included, unlike the packed arrays of
    // the other finger exports. The pointers lead into the library's own slots, so the caller must
    // not release them, and the images last only until the next finger export empties the slots.
    for (std::size_t k = 0; k < PackageImageSlots.size(); ++k) {
      PackageImageSlot& slot = PackageImageSlots[k];
      if (fingerNumbers != nullptr) fingerNumbers[k] = &slot.FingerNumber;
      if (qualities != nullptr) qualities[k] = &slot.Quality;
      if (imageLengths != nullptr) imageLengths[k] = &slot.ImageLength;
      if (images != nullptr) images[k] = slot.Image.empty() ? nullptr : slot.Image.data();
    }
  });
}

int32_t QVRetrieveOfflineStaticDataAndFingerQuality(const uint8_t* package, int32_t length, uint8_t* staticData,
                                                    uint16_t* fingerNumbers, uint16_t* qualities) {
  Frame frame = NamedFrame("QVRetrieveOfflineStaticDataAndFingerQuality");
  frame.refused = [&] {
    return RefuseWhen(package == nullptr || staticData == nullptr || fingerNumbers == nullptr || qualities == nullptr,
                      kParameterEmpty, kTextParameterEmpty);
  };
  return RunFramed(frame, [&] {
    // The four nulls tell the worker to leave out the values, which this export does not return.
    if (RetrieveStaticAndImages(package, length, nullptr, nullptr, nullptr, nullptr, staticData) != 0) return;
    std::size_t j = 0;
    for (const PackageImageSlot& slot : PackageImageSlots) {
      // Selects by quality, where ProduceImages selects by image length, so entry j here need not
      // be the same finger as entry j there; match them by finger number. Qualities 60, 0 and 75
      // for fingers 1, 2 and 3 give the entries 1 with 60 and 3 with 75.
      if (slot.Quality == 0 || slot.FingerNumber == 0) continue;
      fingerNumbers[j] = slot.FingerNumber;
      qualities[j] = slot.Quality;
      ++j;
    }
  });
}

// Each size is the byte count of the decoded pixels, and each block belongs to the caller until it
// is released or passed in again.
int32_t QVRetrieveOfflineStaticDataAndImageDataRAW(const uint8_t* package, int32_t length, uint16_t* idType,
                                                   uint16_t* gender, uint16_t* populationGroup, uint16_t* searchType,
                                                   uint8_t* staticData, uint16_t* fingerNumbers, uint16_t* widths,
                                                   uint16_t* heights, int32_t* sizes, uint8_t** blocks) {
  return RetrieveImages("QVRetrieveOfflineStaticDataAndImageDataRAW", ImageForm::Raw, package, length, idType, gender,
                        populationGroup, searchType, staticData, fingerNumbers, widths, heights, sizes, blocks);
}

int32_t QVRetrieveOfflineStaticDataAndImageDataBMP(const uint8_t* package, int32_t length, uint16_t* idType,
                                                   uint16_t* gender, uint16_t* populationGroup, uint16_t* searchType,
                                                   uint8_t* staticData, uint16_t* fingerNumbers, uint16_t* widths,
                                                   uint16_t* heights, int32_t* sizes, uint8_t** blocks) {
  return RetrieveImages("QVRetrieveOfflineStaticDataAndImageDataBMP", ImageForm::Bitmap, package, length, idType,
                        gender, populationGroup, searchType, staticData, fingerNumbers, widths, heights, sizes, blocks);
}

// The sizes count the compressed bytes after the record head, while widths and heights describe
// the decoded image.
int32_t QVRetrieveOfflineStaticDataAndImageDataWSQ(const uint8_t* package, int32_t length, uint16_t* idType,
                                                   uint16_t* gender, uint16_t* populationGroup, uint16_t* searchType,
                                                   uint8_t* staticData, uint16_t* fingerNumbers, uint16_t* widths,
                                                   uint16_t* heights, int32_t* sizes, uint8_t** blocks) {
  return RetrieveImages("QVRetrieveOfflineStaticDataAndImageDataWSQ", ImageForm::Wsq, package, length, idType, gender,
                        populationGroup, searchType, staticData, fingerNumbers, widths, heights, sizes, blocks);
}

}  // extern "C"
