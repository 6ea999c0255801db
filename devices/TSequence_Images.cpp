// TSequence: images handed back to the caller, centring settings and the least size kept by
// segmentation.
#include <algorithm>

#include "devices/SequenceNumbers.h"
#include "devices/TImageManipulation.h"
#include "devices/TSequence.h"

namespace devices {

using sequence_numbers::In;
using sequence_numbers::kLeastOutputSide;

namespace {

// Delivers images for a numbered finger and passes on the settings that steer segmentation. The
// segmented, constructed, cropped and quality images and the quality key share DerivedImage, which
// checks the request, clears the caller's buffer and lets one library function draw into it. The
// source images come from the component's own ImageCopy, ImageWidth and ImageHeight instead: one
// method lends a pointer, the other makes a block that handedOut_ remembers. Centring and least
// size are handed to the library and not kept here.
constexpr int kQualityPixelBytes = 4;
// The one centring method for which the box corners are compared before the library sees them.
constexpr int kCentreInBox = 1;
// Shown to the user behind the text of kSeqBadNumber, so it has to be changed together with the 1
// to 35 tests that refuse with it.
constexpr const char* kSegmentableDetail = "(Expect 1 - 35)";
// The wording of IsSourceImage for the user; change both together.
constexpr const char* kSourceDetail = "(Expect 1 - 14, 31 or 34 - 35)";

// The numbers that a centring setting with the all flag reaches.
constexpr sequence_numbers::Range kCentringGroups[] = {{1, 10},  {11, 12}, {13, 14}, {15, 22},
                                                       {23, 30}, {32, 33}, {34, 35}};

// Tests the number alone, not whether an image is loaded: 12 and 31 pass, 15 and 33 do not. A
// number that passes is also within 1 to 45, which makes number - 1 a valid index into the image
// arrays.
bool IsSourceImage(int number) { return In(number, {{1, 14}, {31, 31}, {34, 35}}); }

}  // namespace

// The checks run in the order object, number, output size, null pointer, buffer size, and the
// first that fails decides the code. The buffer is not written until all have passed. The caller
// works out `accepted` beforehand, but it counts only after the object check, so without an object
// even a bad number yields kSeqNoObject.
int TSequence::DerivedImage(const char* method, int number, bool accepted, const char* numberDetail, int OutputX,
                            int OutputY, unsigned char* buffer, std::size_t bufferSize, int bytesPerPixel,
                            const char* sizeDetail, RawFill fill) {
  return Run(method, [&] {
    // The casts in these bodies are needed: a lambda without a stated return type must return one
    // type, and a bare enumerator would clash with the int of Refuse or the library.
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!accepted) return Refuse(kSeqBadNumber, numberDetail);
    // Has to come before the conversions to size_t and the division by rows: a negative side would
    // turn into a huge count and a zero side would divide by zero.
    if (OutputX < kLeastOutputSide || OutputY < kLeastOutputSide) return static_cast<int>(kSeqOutputTooSmall);
    if (buffer == nullptr) return static_cast<int>(kSeqNullPointer);
    const auto columns = static_cast<std::size_t>(OutputX);
    const auto rows = static_cast<std::size_t>(OutputY);
    // Divided rather than multiplied, so that no product can overflow.
    if (bufferSize / static_cast<std::size_t>(bytesPerPixel) / rows < columns) {
      // For 500 x 500 pixels of 4 bytes, 1000000 bytes give 250000 pixels and 500 columns, which
      // is enough. One byte less gives 249999 and then 499 columns, and ends here.
      return sizeDetail == nullptr ? static_cast<int>(kSeqBadBuffer) : Refuse(kSeqBadBuffer, sizeDetail);
    }
    const std::size_t pixels = rows * columns;
    // Clears just the bytes the image takes up; the rest of a larger buffer keeps its content. If
    // the library then fails without drawing, the caller finds zeros rather than an old picture.
    std::fill_n(buffer, pixels * static_cast<std::size_t>(bytesPerPixel), 0);
    // The library takes rows before columns, so OutputY goes first, the reverse of this method's
    // own parameters.
    const int code = fill(SequenceHandle, number, OutputY, OutputX, buffer);
    // The library writes a quality pixel alpha first; callers read it the other way round.
    if (code == kSeqOk && bytesPerPixel == kQualityPixelBytes) {
      // Bytes 1 2 3 4 of a pixel become 4 3 2 1. This happens only after success; a failed call
      // leaves the buffer as the library left it.
      for (std::size_t i = 0; i < pixels; ++i) std::reverse(buffer + i * 4, buffer + i * 4 + 4);
    }
    return code;
  });
}

int TSequence::GetSegmentedImageRAW(int number, int OutputX, int OutputY, unsigned char* buffer,
                                    std::size_t bufferSize) {
  // The null size detail means that a small buffer returns the plain code and DetailText stays
  // unchanged.
  return DerivedImage("GetSegmentedImageRAW", number, In(number, {{1, 35}}), kSegmentableDetail, OutputX, OutputY,
                      buffer, bufferSize, 1, nullptr, AwSeqSegmentedFingerRaw);
}

int TSequence::GetConstructedImageRAW(int number, int OutputX, int OutputY, unsigned char* buffer,
                                      std::size_t bufferSize) {
  return DerivedImage("GetConstructedImageRAW", number, In(number, {{13, 14}, {31, 31}}), "(Expect 13, 14 or 31 )",
                      OutputX, OutputY, buffer, bufferSize, 1, nullptr, AwSeqConstructedImageRaw);
}

int TSequence::GetCroppedImageRAW(int number, int OutputX, int OutputY, unsigned char* buffer, std::size_t bufferSize) {
  return DerivedImage("GetCroppedImageRAW", number, In(number, {{1, 45}}), "(Expect 1 - 45)", OutputX, OutputY, buffer,
                      bufferSize, 1, "(Expect i_i_OutputX * i_i_OutputY)", AwSeqCroppedFingerRaw);
}

int TSequence::GetQualityImageRAW(int number, int OutputX, int OutputY, unsigned char* buffer, std::size_t bufferSize) {
  // Held in a local so that the pointer from c_str() stays valid for the whole of DerivedImage.
  const std::string sizeDetail =
      "(Expect i_i_OutputX * i_i_OutputY * 4) Buffer of " + std::to_string(bufferSize) + " bytes is too small";
  return DerivedImage("GetQualityImageRAW", number, In(number, {{1, 35}}), kSegmentableDetail, OutputX, OutputY, buffer,
                      bufferSize, kQualityPixelBytes, sizeDetail.c_str(), AwSeqQualityFingerRaw);
}

int TSequence::GetQualityKeyRAW(int OutputX, int OutputY, unsigned char* buffer, std::size_t bufferSize) {
  // Number 0 stands for "no image": the key belongs to the library, not to a finger.
  return DerivedImage("GetQualityKeyRAW", 0, true, "", OutputX, OutputY, buffer, bufferSize, kQualityPixelBytes,
                      "(Expect i_i_OutputX * i_i_OutputY * 4)",
                      [](AwSeqHandle handle, int, int rows, int columns, unsigned char* key) {
                        // Drops the number the library function has no parameter for. The lambda
                        // must capture nothing, or it would no longer convert to a RawFill
                        // pointer.
                        return AwSeqQualityKeyRaw(handle, rows, columns, key);
                      });
}

// Width and height are optional, the image pointer is not. The outputs are reset before the
// checks, so a refused call never leaves an old pointer with the caller. An accepted number
// without a copy returns kSeqOk and a null image, so test the pointer as well as the code.
int TSequence::GetSourceImagePointer(int number, const unsigned char** image, int* width, int* height) {
  return Run("GetSourceImagePointer", [&] {
    if (width != nullptr) *width = 0;
    if (height != nullptr) *height = 0;
    if (image != nullptr) *image = nullptr;
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!IsSourceImage(number)) return Refuse(kSeqBadNumber, kSourceDetail);
    if (image == nullptr) return static_cast<int>(kSeqNullPointer);
    // A reference, not a copy, because the address handed out must be that of the stored image. An
    // empty vector may return a non-null data(), hence the explicit test that follows.
    const std::vector<unsigned char>& copy = ImageCopy[number - 1];
    *image = copy.empty() ? nullptr : copy.data();
    if (width != nullptr) *width = ImageWidth[number - 1];
    if (height != nullptr) *height = ImageHeight[number - 1];
    return static_cast<int>(kSeqOk);
  });
}

// Reads *image on entry, so the caller must set it to null or to a real block first. The old block
// is released before the remaining checks: a call refused for its number has still freed it and
// set *image to null.
int TSequence::GetSourceImageData(int number, unsigned char** image, int* width, int* height) {
  return Run("GetSourceImageData", [&] {
    if (image == nullptr) return static_cast<int>(kSeqNullPointer);
    // Only a block this component handed out is taken back; anything else stays its owner's.
    if (*image != nullptr && handedOut_.erase(*image) != 0) {
      TImageManipulation::DeleteArray(*image);
      *image = nullptr;
    }
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!IsSourceImage(number)) return Refuse(kSeqBadNumber, kSourceDetail);
    if (width == nullptr || height == nullptr) return static_cast<int>(kSeqNullPointer);
    const int i = number - 1;
    // Every part is tested, so that a block is never made for an image without bytes or size.
    if (!Present(number) || ImageWidth[i] == 0 || ImageHeight[i] == 0 || ImageCopy[i].empty()) {
      return static_cast<int>(kSeqNotLoaded);
    }
    const std::vector<unsigned char>& copy = ImageCopy[i];
    unsigned char* block = TImageManipulation::NewArray(copy.size());
    std::copy(copy.begin(), copy.end(), block);
    // Remembering the address is what lets a later call recognise the block and free it.
    handedOut_.insert(block);
    *image = block;
    *width = ImageWidth[i];
    *height = ImageHeight[i];
    return static_cast<int>(kSeqOk);
  });
}

int TSequence::SetFingerprintCenteringSettings(int number, int method, int min1, int min2, int max1, int max2,
                                               bool all) {
  return Run("SetFingerprintCenteringSettings", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!In(number, {{1, 35}})) return Refuse(kSeqBadNumber, kSegmentableDetail);
    if (!In(method, {{0, 1}})) return static_cast<int>(kSeqBadCentringMethod);
    // Equal corners are allowed. With method 0 the box is not compared and goes to the library as
    // given.
    if (method == kCentreInBox && (min1 > max1 || min2 > max2)) return static_cast<int>(kSeqBadCentringBox);
    // The library takes the second value of each pair first: min1 10, min2 20, max1 110, max2 120
    // are sent as 20, 10, 120, 110. GetFingerprintCenteringSettings swaps them the same way, and
    // the two must stay in step.
    auto set = [&](int target) { return AwSeqSetCentering(SequenceHandle, target, method, min2, min1, max2, max1); };
    if (!all) return set(number);
    for (const sequence_numbers::Range& group : kCentringGroups) {
      // The groups do not overlap, so at most one is applied: number 3 reaches 1 to 10, number 12
      // reaches 11 and 12.
      if (number < group.low || number > group.high) continue;
      for (int target = group.low; target <= group.high; ++target) {
        const int code = set(target);
        // Nothing is undone: if target 6 fails in the group 1 to 10, numbers 1 to 5 already have
        // the new setting.
        if (code != kSeqOk) return code;
      }
    }
    return static_cast<int>(kSeqOk);  // 31 belongs to no group
  });
}

int TSequence::GetFingerprintCenteringSettings(int number, int* method, int* min1, int* min2, int* max1, int* max2) {
  return Run("GetFingerprintCenteringSettings", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!In(number, {{1, 35}})) return Refuse(kSeqBadNumber, kSegmentableDetail);
    // All five pointers are tested before the second loop writes through them, so a single null
    // leaves every output untouched.
    for (int* output : {method, min1, min2, max1, max2}) {
      if (output == nullptr) return static_cast<int>(kSeqNullPointer);
    }
    for (int* output : {method, min1, min2, max1, max2}) *output = 0;
    return AwSeqCentering(SequenceHandle, number, method, min2, min1, max2, max1);
  });
}

int TSequence::SetMinImageSizeForSeg(int number, int size) {
  return Run("SetMinImageSizeForSeg", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!In(number, {{1, 22}})) return Refuse(kSeqBadNumber, "(Expect 1 - 22)");
    // The size is not checked here; the library's code tells whether it was accepted.
    return AwSeqSetMinImageSize(SequenceHandle, number, size);
  });
}

}  // namespace devices
