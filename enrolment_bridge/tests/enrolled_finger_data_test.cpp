// The caller's caller of an enrolment: cleared over the capacities given, refused when too small
// for what an enrolment copies, and filled from the data module with exactly the bytes of each
// available finger and slap, never beyond.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "enrolment_bridge/EnrolledFingerData.h"
#include "testing/ScriptedOperator.h"

namespace {

using vss::EnrolledFingerDataBuffers;

constexpr std::size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0x5A;

// Slots of the capacities an integration library gives, each followed by guard bytes.
struct CallerSlots {
  CallerSlots() {
    for (int i = 0; i < vss::kImageSlots; ++i) {
      const std::size_t size = i < vss::kFingerCount     ? vss::kFingerImageSize
                               : i < vss::kFirstSlapSlot ? 100
                                                         : vss::kSlapImageSize;
      Size(imageSizes[i], images[i], size, imagePointers[i], imageSizePointers[i]);
    }
    for (int i = 0; i < vss::kTemplateSlots; ++i) {
      Size(templateSizes[i], templates[i], i < vss::kFingerCount ? vss::kEncodingSize : 50, templatePointers[i],
           templateSizePointers[i]);
      qualities[i] = 7;
      qualityPointers[i] = &qualities[i];
    }
  }
  static void Size(int32_t& size, std::vector<uint8_t>& slot, std::size_t bytes, uint8_t*& pointer,
                   int32_t*& sizePointer) {
    slot.assign(bytes + kGuard, 0xAB);
    std::memset(slot.data() + bytes, kGuardByte, kGuard);
    size = static_cast<int32_t>(bytes);
    pointer = slot.data();
    sizePointer = &size;
  }
  EnrolledFingerDataBuffers Buffers() const {
    return {imageSizePointers.data(), imagePointers.data(), templateSizePointers.data(), templatePointers.data(),
            qualityPointers.data()};
  }
  // Whether `slot` holds `filled` bytes of `value`, then zeros up to its capacity, then the guard.
  static bool Holds(const std::vector<uint8_t>& slot, std::size_t filled, uint8_t value) {
    const std::size_t capacity = slot.size() - kGuard;
    for (std::size_t i = 0; i < slot.size(); ++i) {
      const uint8_t wanted = i < filled ? value : i < capacity ? 0 : kGuardByte;
      if (slot[i] != wanted) return false;
    }
    return true;
  }

  std::array<std::vector<uint8_t>, vss::kImageSlots> images;
  std::array<int32_t, vss::kImageSlots> imageSizes{};
  std::array<uint8_t*, vss::kImageSlots> imagePointers{};
  std::array<int32_t*, vss::kImageSlots> imageSizePointers{};
  std::array<std::vector<uint8_t>, vss::kTemplateSlots> templates;
  std::array<int32_t, vss::kTemplateSlots> templateSizes{};
  std::array<uint8_t*, vss::kTemplateSlots> templatePointers{};
  std::array<int32_t*, vss::kTemplateSlots> templateSizePointers{};
  std::array<int32_t, vss::kTemplateSlots> qualities{};
  std::array<int32_t*, vss::kTemplateSlots> qualityPointers{};
};

// A data module holding an enrolment: finger i's image is 10 + i, its encoding 40 + i, its NFIQ
// i % 5 + 1; slap s is 200 + s.
struct EnrolledDataModule {
  EnrolledDataModule() {
    for (int i = 0; i < vss::kFingerCount; ++i) {
      std::memset(dm.fingerImages[i], 10 + i, vss::kFingerImageSize);
      std::memset(dm.fingerEncodings[i], 40 + i, vss::kEncodingSize);
      dm.nfiqValues[i] = i % 5 + 1;
    }
    for (int s = 0; s < vss::kSlapCount; ++s) std::memset(dm.slapImages[s], 200 + s, vss::kSlapImageSize);
  }
  qvtesting::ScriptedOperator op;
  vss::TdmIdentix dm;
};

TEST(EnrolledFingerData, AvailableFingersAndSlapsAreCopiedWithTheirByteCounts) {
  struct Case {
    const char* name;
    std::array<uint8_t, vss::kFingerCount> fingers;
    std::array<uint8_t, vss::kSlapCount> slaps;
  };
  const Case cases[] = {
      {"every finger and slap", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1}},
      {"thumbs slap only", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 1}},
      {"right hand only", {1, 1, 1, 0, 1, 0, 0, 0, 0, 0}, {1, 0, 1}},
  };
  EnrolledDataModule enrolled;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    enrolled.dm.fingerAvailable = test.fingers;
    enrolled.dm.slapAvailable = test.slaps;
    CallerSlots caller;
    ASSERT_EQ(vss::ClearEnrolledFingerData(caller.Buffers()), 0);
    ASSERT_EQ(vss::CheckEnrolledFingerDataSizes(caller.Buffers()), 0);
    vss::CopyOutEnrolment(enrolled.dm, caller.Buffers());
    for (int i = 0; i < vss::kFingerCount; ++i) {
      const bool available = test.fingers[i] != 0;
      EXPECT_TRUE(CallerSlots::Holds(caller.images[i], available ? vss::kFingerImageSize : 0, 10 + i)) << i;
      EXPECT_TRUE(CallerSlots::Holds(caller.templates[i], available ? vss::kEncodingSize : 0, 40 + i)) << i;
      EXPECT_EQ(caller.qualities[i], available ? i % 5 + 1 : 0) << i;
    }
    for (int i : {10, 11}) {
      EXPECT_TRUE(CallerSlots::Holds(caller.images[i], 0, 0)) << i;
      EXPECT_TRUE(CallerSlots::Holds(caller.templates[i], 0, 0)) << i;
      EXPECT_EQ(caller.qualities[i], 0) << i;
    }
    for (int s = 0; s < vss::kSlapCount; ++s) {
      EXPECT_TRUE(CallerSlots::Holds(caller.images[12 + s], test.slaps[s] != 0 ? vss::kSlapImageSize : 0, 200 + s))
          << s;
    }
  }
}

TEST(EnrolledFingerData, SlotsTooSmallForTheirCopyAreRefused) {
  struct Case {
    const char* name;
    bool image;
    int slot;
    std::size_t size;
    int32_t code;
  };
  const Case cases[] = {
      {"finger image one byte short", true, 9, vss::kFingerImageSize - 1, -20005},
      {"encoding one byte short", false, 0, vss::kEncodingSize - 1, -20010},
      {"right slap one byte short", true, 12, vss::kSlapImageSize - 1, -20005},
      {"thumbs slap one byte short", true, 14, vss::kSlapImageSize - 1, -20005},
      {"thumbs slap slot of a cut slap's 810,000 bytes", true, 14, 810'000, -20005},
      {"unused image slot empty", true, 10, 0, 0},
      {"unused encoding slot empty", false, 11, 0, 0},
  };
  for (const Case& test : cases) {
    CallerSlots caller;
    *(test.image ? &caller.imageSizes[test.slot] : &caller.templateSizes[test.slot]) = static_cast<int32_t>(test.size);
    EXPECT_EQ(vss::CheckEnrolledFingerDataSizes(caller.Buffers()), test.code) << test.name;
  }
}

TEST(EnrolledFingerData, SlotsThatCannotBeClearedGiveTheirMemoryTestCode) {
  CallerSlots missingImage;
  missingImage.imagePointers[3] = nullptr;
  EXPECT_EQ(vss::ClearEnrolledFingerData(missingImage.Buffers()), -20006);
  CallerSlots missingTemplate;
  missingTemplate.templateSizePointers[11] = nullptr;
  EXPECT_EQ(vss::ClearEnrolledFingerData(missingTemplate.Buffers()), -20017);
  EXPECT_TRUE(CallerSlots::Holds(missingTemplate.images[14], 0, 0)) << "the images were cleared first";
  CallerSlots missingQuality;
  missingQuality.qualityPointers[10] = nullptr;
  EXPECT_EQ(vss::ClearEnrolledFingerData(missingQuality.Buffers()), -20012);
  EXPECT_EQ(missingQuality.qualities[0], 7) << "no NFIQ slot is written before all are known";
  CallerSlots emptyImage;
  emptyImage.imageSizes[5] = 0;
  emptyImage.imagePointers[5] = nullptr;
  EXPECT_EQ(vss::ClearEnrolledFingerData(emptyImage.Buffers()), 0) << "a slot of no bytes is not touched";
}

}  // namespace
