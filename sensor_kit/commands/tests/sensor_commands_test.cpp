// The main road of the command set against the simulated sensor's own answers: descriptors,
// enrolment with live and final images (raw or squeezed) and templates of every format,
// verification of the same and of another master, matching without capture, a capture that
// waits for a finger and a finger tapped for one capture.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sensor_kit/commands/KPT_Bio.h"
#include "sensor_kit/commands/tests/SimulatedSensorLink.h"
#include "sensor_kit/image/PicSqueeze.h"
#include "simulators/SensorPicSqueeze.h"
#include "simulators/SensorSimulator.h"
#include "testing/HandMovedClock.h"

namespace {

using Bytes = std::vector<uint8_t>;
using simulators::FingerSpec;
using simulators::SensorCommands;

FingerSpec Finger(uint64_t master, uint64_t impression, double rotation = 0) {
  FingerSpec spec;
  spec.width = spec.height = SensorCommands::kImageSide;
  spec.seed = master;
  spec.impression = impression;
  spec.rotation = rotation;
  return spec;
}

struct Seen {
  std::vector<uint8_t> kinds;
  Bytes header;  // of the first image
};

int OnAsync(void* argument, uint8_t identifier, uint8_t* value, uint32_t length) {
  auto* seen = static_cast<Seen*>(argument);
  seen->kinds.push_back(identifier);
  if ((identifier == 2 || identifier == 8) && seen->header.empty() && length >= 12) {
    seen->header.assign(value, value + 12);
  }
  return 0;
}

class SensorRoadTest : public SimulatedSensorLink {
 protected:
  // One enrolment of one finger exporting a template of the export code.
  Bytes EnrolTemplate(uint8_t exportCode, KptImageRequest* image = nullptr, uint32_t mask = 0) {
    Bytes store(600);
    IlvBuffer entry{static_cast<uint32_t>(store.size()), store.data()};
    KptExportRequest exported{&entry, 1};
    uint8_t status = 0xEE, result = 0xEE;
    uint32_t record = 0;
    EXPECT_EQ(KPT_Bio_Enroll(link_, 0, 10, 0, 1, 0, exportCode, 0, nullptr, mask, &exported, image, &result, &record,
                             &status),
              KPT_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(result, 0);
    store.resize(entry.capacity);
    return store;
  }

  // result byte and score of a verification of the finger on the platen.
  std::pair<uint8_t, uint32_t> Verify(const Bytes& reference, uint8_t type, uint16_t timeout = 10,
                                      uint8_t* status = nullptr) {
    const KptTemplateRecord record{static_cast<uint32_t>(reference.size()), reference.data(), type, 0};
    uint8_t result = 0, own = 0;
    uint32_t score = 0;
    EXPECT_EQ(KPT_Bio_Verify(link_, timeout, 5, 1, &record, 0, &result, &score, status ? status : &own), KPT_OK);
    return {result, score};
  }
};

TEST_F(SensorRoadTest, DescriptorsOfTheSensor) {
  char product[255], sensor[255], software[255];
  uint8_t status = 0xEE;
  ASSERT_EQ(KPT_GetDescriptor(link_, KPT_DESCRIPTOR_FORMAT, &status, reinterpret_cast<uint8_t*>(product),
                              sizeof product, reinterpret_cast<uint8_t*>(sensor), sizeof sensor,
                              reinterpret_cast<uint8_t*>(software), sizeof software),
            KPT_OK);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(product, "Simulated sensor");
  EXPECT_STREQ(sensor, "SIM-416 optical");
  EXPECT_STREQ(software, "1.0.0");
}

TEST_F(SensorRoadTest, EnrolmentDeliversLiveImagesTheImageAndATemplate) {
  sensor_.PlaceFingers({Finger(5, 1)});
  Seen seen;
  ASSERT_EQ(KPT_RegisterAsyncILV(link_, 2, OnAsync, &seen), KPT_OK);
  IlvBuffer picture{0, nullptr};
  KptImageRequest image{&picture, 0, KPT_IMAGE_RAW};
  const Bytes reference = EnrolTemplate(0x00, &image, 2 | 8);
  EXPECT_EQ(seen.kinds, (std::vector<uint8_t>{2, 8}));
  // The live image is the half-size preview: 208 rows and columns, raw.
  EXPECT_EQ(seen.header, (Bytes{0, 0, 208, 0, 208, 0, 0, 0, 0, 0, 44, 8}));
  ASSERT_EQ(picture.capacity, 12u + 416 * 416);
  EXPECT_EQ(Bytes(picture.data, picture.data + 12), (Bytes{0, 0, 0xA0, 1, 0xA0, 1, 0, 0, 0, 0, 44, 8}));
  KPT_Free(reinterpret_cast<void**>(&picture.data));
  EXPECT_FALSE(reference.empty());
  EXPECT_EQ(reference, SensorCommands::TemplateOf(Finger(5, 0), 0x00));
}

// The final image travels in the form the request asks for, and the decompressor turns either
// into what the receiver should see: the finger itself when raw, the squeezer's rebuild when
// squeezed.
TEST_F(SensorRoadTest, EnrolmentImageComesInTheAskedForm) {
  const FingerSpec spec = Finger(7, 2);
  const imaging::GreyImage finger = simulators::SyntheticFinger(spec);
  const simulators::SqueezedImage squeezed = simulators::SqueezeSensorImage(finger);
  ASSERT_FALSE(squeezed.record.empty());
  struct Case {
    uint8_t compression;
    uint8_t kind;           // byte 10 of what the sensor sends
    const Bytes* expected;  // pixels after decompression
  };
  const Case cases[] = {{KPT_IMAGE_RAW, 44, &finger.pixels}, {KPT_IMAGE_COMPRESSED, 60, &squeezed.delivered.pixels}};
  sensor_.PlaceFingers({spec});
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.compression));
    IlvBuffer picture{0, nullptr};
    KptImageRequest image{&picture, 0, c.compression};
    EnrolTemplate(0x00, &image);
    ASSERT_NE(picture.data, nullptr);
    const Bytes sent(picture.data, picture.data + picture.capacity);
    KPT_Free(reinterpret_cast<void**>(&picture.data));
    ASSERT_GE(sent.size(), 12u);
    EXPECT_EQ(sent[10], c.kind);
    if (c.compression == KPT_IMAGE_COMPRESSED) {
      EXPECT_EQ(sent, squeezed.record);
      EXPECT_LT(sent.size(), 12u + finger.pixels.size());
    }
    uint32_t size = 0;
    ASSERT_EQ(COMPRESS_GetRawImageSize(sent.data(), static_cast<uint32_t>(sent.size()), &size), COMPRESS_OK);
    ASSERT_EQ(size, 12u + 416 * 416);
    Bytes raw(size);
    ASSERT_EQ(COMPRESS_UnCompressImage(sent.data(), static_cast<uint32_t>(sent.size()), raw.data(), &size),
              COMPRESS_OK);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 12), (Bytes{0, 0, 0xA0, 1, 0xA0, 1, 0, 0, 0, 0, 44, 8}));
    EXPECT_TRUE(std::equal(raw.begin() + 12, raw.end(), c.expected->begin(), c.expected->end()));
  }
}

TEST_F(SensorRoadTest, VerificationMatchesTheSameMasterInEveryFormat) {
  struct Format {
    uint8_t exportCode;
    uint8_t type;  // as the template is sent back
    size_t size;   // 0: at most 256
  } const formats[] = {{0x00, 0x02, 0}, {0x01, 0x37, 0}, {0x02, 0x03, 512}, {0x03, 0x35, 512}};
  sensor_.PlaceFingers({Finger(11, 1)});
  for (const Format& f : formats) {
    const Bytes reference = EnrolTemplate(f.exportCode);
    if (f.size != 0) {
      EXPECT_EQ(reference.size(), f.size) << int(f.exportCode);
    } else {
      EXPECT_LE(reference.size(), 256u) << int(f.exportCode);
    }
    sensor_.PlaceFingers({Finger(11, 2, 12.0)});  // another impression of the master
    auto [result, score] = Verify(reference, f.type);
    EXPECT_EQ(result, SensorCommands::kMatch) << int(f.exportCode);
    EXPECT_GE(score, simulators::kSensorMatchThreshold) << int(f.exportCode);
    sensor_.PlaceFingers({Finger(12, 1)});  // another master
    std::tie(result, score) = Verify(reference, f.type);
    EXPECT_EQ(result, SensorCommands::kNoMatch) << int(f.exportCode);
    EXPECT_LT(score, simulators::kSensorMatchThreshold) << int(f.exportCode);
    sensor_.PlaceFingers({Finger(11, 1)});
  }
  // A template the sensor cannot read is refused with its status.
  uint8_t status = 0;
  Verify(Bytes{1, 2, 3}, 0x02, 10, &status);
  EXPECT_EQ(status, SensorCommands::kStatusBadTemplate);
}

TEST_F(SensorRoadTest, MatchingWithoutCapture) {
  const Bytes a = SensorCommands::TemplateOf(Finger(21, 0), 0x00);
  const Bytes b = SensorCommands::TemplateOf(Finger(22, 0), 0x00);
  const KptTemplateRecord probe{static_cast<uint32_t>(a.size()), a.data(), 0x02, 0};
  const KptTemplateRecord references[] = {{static_cast<uint32_t>(b.size()), b.data(), 0x02, 0}, probe};
  uint8_t result = 0, index = 0, status = 0;
  uint32_t score = 0;
  ASSERT_EQ(KPT_Bio_VerifyMatch(link_, 1, &probe, 2, references, 5, &result, &index, &score, &status), KPT_OK);
  EXPECT_EQ(result, SensorCommands::kMatch);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(score, 10000u);
  ASSERT_EQ(KPT_Bio_VerifyMatch(link_, 1, &probe, 1, references, 5, &result, &index, &score, &status), KPT_OK);
  EXPECT_EQ(result, SensorCommands::kNoMatch);
}

TEST_F(SensorRoadTest, ACaptureWaitsForAFingerUntilCancelledOrTimedOut) {
  const Bytes reference = SensorCommands::TemplateOf(Finger(31, 0), 0x00);
  sensor_.PlaceFingers({});
  // Cancelled from another thread while it waits without limit.
  std::atomic<uint8_t> status{0};
  size_t before = sensor_.ReceivedRequests().size();
  std::thread waiting([&] {
    uint8_t s = 0;
    Verify(reference, 0x02, 0, &s);
    status = s;
  });
  ASSERT_TRUE(sensor_.WaitForRequests(before + 1, std::chrono::seconds(60)));
  KPT_Cancel(link_);
  waiting.join();
  EXPECT_EQ(status, SensorCommands::kStatusAborted);
  EXPECT_EQ(KPT_GetLastEmbeddedError(link_), -SensorCommands::kStatusAborted);
  // Its own time-out, on the clock the test moves.
  uint8_t timedOut = 0;
  qvtesting::HandMovedClock().RunAdvancing(10, [&] { return Verify(reference, 0x02, 1, &timedOut); });
  EXPECT_EQ(timedOut, SensorCommands::kStatusTimeout);
  // A finger placed while it waits.
  before = sensor_.ReceivedRequests().size();
  std::atomic<uint8_t> result{0};
  std::thread placed([&] { result = Verify(reference, 0x02, 0).first; });
  ASSERT_TRUE(sensor_.WaitForRequests(before + 1, std::chrono::seconds(60)));
  sensor_.PlaceFingers({Finger(31, 3)});
  placed.join();
  EXPECT_EQ(result, SensorCommands::kMatch);
}

// A finger tapped on the platen serves the capture that waits for it and is lifted again, so the
// next capture waits too; the waits are seen from outside.
TEST_F(SensorRoadTest, ATappedFingerServesOneCaptureAndTheNextWaits) {
  const Bytes reference = SensorCommands::TemplateOf(Finger(31, 0), 0x00);
  sensor_.PlaceFingers({});
  sensor_.SetLiftAfterCapture(true);
  EXPECT_FALSE(sensor_.WaitForWaitingCapture(true, std::chrono::milliseconds(0)));
  for (int capture = 0; capture < 2; ++capture) {
    std::atomic<uint8_t> result{0};
    std::thread verifying([&] { result = Verify(reference, 0x02, 0).first; });
    ASSERT_TRUE(sensor_.WaitForWaitingCapture(true, std::chrono::seconds(60))) << capture;
    sensor_.PlaceFingers({Finger(31, 3)});
    EXPECT_TRUE(sensor_.WaitForWaitingCapture(false, std::chrono::seconds(60)));
    verifying.join();
    EXPECT_EQ(result, SensorCommands::kMatch) << capture;
  }
  sensor_.SetLiftAfterCapture(false);
}

}  // namespace
