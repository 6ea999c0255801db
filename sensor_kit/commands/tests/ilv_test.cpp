// ILV frames: the golden byte layouts, the length-field switch both ways, and the bounded checks.

#include "sensor_kit/commands/ILV.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(uint16_t identifier, const Bytes& value) {
  Bytes buffer(value.size() + 16);
  uint32_t length = 0;
  ILV_Init(buffer.data(), &length, identifier);
  EXPECT_EQ(ILV_AddValue(buffer.data(), static_cast<uint32_t>(buffer.size()), &length, value.data(),
                         static_cast<uint32_t>(value.size())),
            ILV_OK);
  buffer.resize(length);
  return buffer;
}

Bytes Filler(size_t size) {
  Bytes value(size);
  for (size_t i = 0; i < size; ++i) value[i] = static_cast<uint8_t>(i * 7 + 3);
  return value;
}

struct GoldenCase {
  const char* name;
  uint16_t identifier;
  size_t valueSize;
  Bytes header;  // the bytes before the value
};

TEST(IlvFrameTest, GoldenLayouts) {
  const GoldenCase cases[] = {
      {"short, empty", 0x21, 0, {0x21, 0x00, 0x00}},
      {"short 0x05, empty", 0x05, 0, {0x05, 0x00, 0x00}},
      {"short, 16-bit length", 0x21, 300, {0x21, 0x2C, 0x01}},
      {"extended, empty", 0x150, 0, {0xFE, 0x02, 0x00, 0x50, 0x01}},
      {"254 has no short form", 254, 1, {0xFE, 0x03, 0x00, 0xFE, 0x00}},
      {"255 has no short form", 255, 0, {0xFE, 0x02, 0x00, 0xFF, 0x00}},
      {"high, empty", 0xFF03, 0, {0xFF, 0x03, 0x00, 0x00}},
      {"high 0xFF10", 0xFF10, 2, {0xFF, 0x10, 0x02, 0x00}},
      {"short, 65534 bytes stays 16-bit", 0x21, 65534, {0x21, 0xFE, 0xFF}},
      {"short, 65535 bytes takes 32-bit", 0x21, 65535, {0x21, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
      {"short, 70000 bytes", 0x21, 70000, {0x21, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
      {"extended, 65532 bytes stays 16-bit", 0x150, 65532, {0xFE, 0xFE, 0xFF, 0x50, 0x01}},
      {"extended, 65533 bytes takes 32-bit", 0x150, 65533, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x50, 0x01}},
      {"high, 32-bit", 0xFF10, 70000, {0xFF, 0x10, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes value = Filler(c.valueSize);
    const Bytes frame = Frame(c.identifier, value);
    ASSERT_EQ(frame.size(), c.header.size() + c.valueSize);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + static_cast<long>(c.header.size())), c.header);
    EXPECT_EQ(Bytes(frame.begin() + static_cast<long>(c.header.size()), frame.end()), value);
    // 254 and 255 have no valid encoding: written in the extended form, refused by the check.
    const int check = c.identifier == 254 || c.identifier == 255 ? ILV_ERR_EXTENDED_ID : ILV_OK;
    EXPECT_EQ(ILV_Check(frame.data(), static_cast<uint32_t>(frame.size())), check);
    EXPECT_EQ(ILV_GetIdentifier(frame.data()), c.identifier);
    EXPECT_EQ(ILV_GetLength(frame.data()), c.valueSize);
    EXPECT_EQ(ILV_HeaderSize(frame.data()), c.header.size());
    EXPECT_EQ(ILV_GetTotalSize(frame.data()), frame.size());
  }
  EXPECT_EQ(Frame(0x21, Filler(65535)).size(), 65542u);
}

TEST(IlvFrameTest, LengthFieldMovesBackBelow65535) {
  struct Case {
    uint16_t identifier;
    uint32_t shrinkTo;
    size_t header;
  } const cases[] = {{0x21, 100, 3}, {0x21, 65534, 3}, {0x150, 65532, 5}, {0xFF10, 10, 4}};
  for (const Case& c : cases) {
    Bytes frame = Frame(c.identifier, Filler(70000));
    uint32_t length = static_cast<uint32_t>(frame.size());
    ASSERT_EQ(ILV_SetLength(frame.data(), length, &length, c.shrinkTo), ILV_OK);
    EXPECT_EQ(length, frame.size() - 4);
    frame.resize(c.header + c.shrinkTo);
    EXPECT_EQ(ILV_Check(frame.data(), static_cast<uint32_t>(frame.size())), ILV_OK) << c.identifier;
    EXPECT_EQ(ILV_GetIdentifier(frame.data()), c.identifier);
    const Bytes expected = Filler(c.shrinkTo);
    EXPECT_EQ(Bytes(frame.begin() + static_cast<long>(c.header), frame.end()), expected) << c.identifier;
  }
}

TEST(IlvFrameTest, BuildersRespectCapacity) {
  uint8_t storage[16] = {};
  IlvBuffer target{sizeof storage, storage};
  uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  IlvBuffer initial{4, payload};
  uint32_t total = 0;
  ASSERT_EQ(ILV_AddIlv(&target, 0x42, &initial, &total), ILV_OK);
  EXPECT_EQ(total, 7u);
  ASSERT_EQ(ILV_AddData(&target, 8, payload, &total), ILV_OK);
  EXPECT_EQ(total, 15u);
  EXPECT_EQ(ILV_AddData(&target, 2, payload, &total), ILV_ERR_CAPACITY);
  EXPECT_EQ(total, 15u);
  EXPECT_EQ(ILV_GetLength(storage), 12u);

  uint8_t small[4];
  IlvBuffer tooSmall{sizeof small, small};
  EXPECT_EQ(ILV_AddIlv(&tooSmall, 0x150, nullptr, nullptr), ILV_ERR_CAPACITY);
  IlvBuffer headerOnly{sizeof small, small};
  EXPECT_EQ(ILV_AddIlv(&headerOnly, 0x10, &initial, nullptr), ILV_ERR_CAPACITY);

  // Crossing to the 32-bit length needs the 4 more bytes too.
  Bytes buffer(3 + 65535 + 3);
  uint32_t length = 0;
  ILV_Init(buffer.data(), &length, 0x21);
  const Bytes value = Filler(65535);
  EXPECT_EQ(ILV_AddValue(buffer.data(), static_cast<uint32_t>(buffer.size()), &length, value.data(), 65535),
            ILV_ERR_CAPACITY);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(ILV_GetLength(buffer.data()), 0u);
}

TEST(IlvFrameTest, ChecksRefuseWhatIsNotThere) {
  struct Case {
    const char* name;
    Bytes frame;
    int check;   // ILV_Check of the whole bytes
    int within;  // ILV_CheckWithin of the whole bytes
  } const cases[] = {
      {"empty value", {0x05, 0x00, 0x00}, ILV_OK, ILV_OK},
      {"two bytes", {0x05, 0x00}, ILV_ERR_SIZE, ILV_ERR_SIZE},
      {"high form without length", {0xFF, 0x10, 0x00}, ILV_ERR_SIZE, ILV_ERR_SIZE},
      {"length one byte more than received", {0x05, 0x02, 0x00, 0xAA}, ILV_ERR_SIZE, ILV_ERR_SIZE},
      {"trailing bytes", {0x05, 0x01, 0x00, 0xAA, 0xBB}, ILV_ERR_SIZE, ILV_OK},
      {"32-bit length cut short", {0x05, 0xFF, 0xFF, 0x01}, ILV_ERR_SIZE, ILV_ERR_SIZE},
      {"32-bit length past the bytes", {0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, ILV_ERR_SIZE, ILV_ERR_SIZE},
      {"extended below 256", {0xFE, 0x02, 0x00, 0x80, 0x00}, ILV_ERR_EXTENDED_ID, ILV_ERR_EXTENDED_ID},
      {"extended below 256, short", {0xFE, 0x03, 0x00, 0x80, 0x00}, ILV_ERR_SIZE, ILV_ERR_SIZE},
      {"extended stored length 0", {0xFE, 0x00, 0x00, 0x50, 0x01}, ILV_ERR_SIZE, ILV_ERR_SIZE},
      {"extended stored length 1", {0xFE, 0x01, 0x00, 0x50, 0x01}, ILV_ERR_SIZE, ILV_ERR_SIZE},
      {"extended without identifier", {0xFE, 0x02, 0x00, 0x50}, ILV_ERR_SIZE, ILV_ERR_SIZE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ILV_Check(c.frame.data(), static_cast<uint32_t>(c.frame.size())), c.check) << c.name;
    uint32_t total = 0;
    EXPECT_EQ(ILV_CheckWithin(c.frame.data(), static_cast<uint32_t>(c.frame.size()), &total), c.within) << c.name;
  }
}

TEST(IlvFrameTest, NestedWalkStaysInsideItsParent) {
  // A reply value: status, then two nested frames; the second claims more than its parent holds.
  Bytes value = {0x00};
  const Bytes first = Frame(0x34, {1, 2, 3, 4});
  value.insert(value.end(), first.begin(), first.end());
  value.insert(value.end(), {0x56, 0x09, 0x00, 0x01});
  uint32_t offset = 1, total = 0;
  ASSERT_EQ(ILV_CheckWithin(value.data() + offset, static_cast<uint32_t>(value.size()) - offset, &total), ILV_OK);
  EXPECT_EQ(total, first.size());
  offset += total;
  EXPECT_EQ(ILV_CheckWithin(value.data() + offset, static_cast<uint32_t>(value.size()) - offset, &total), ILV_ERR_SIZE);
}

TEST(IlvFrameTest, ReadValueAndStatus) {
  const Bytes frame = Frame(0x21, {0x01, 0xFB, 0xFF, 0xFF, 0xFF, 0x42});
  uint32_t position = 0;
  uint8_t status = 0xEE;
  ASSERT_EQ(ILV_ReadValue(frame.data(), &position, &status, 1), ILV_OK);
  EXPECT_EQ(status, 1);
  int32_t embedded = 0;
  ASSERT_EQ(ILV_ReadValue(frame.data(), &position, &embedded, 4), ILV_OK);
  EXPECT_EQ(embedded, -5);
  uint8_t two[2];
  EXPECT_EQ(ILV_ReadValue(frame.data(), &position, two, 2), ILV_READ_SHORT);
  EXPECT_EQ(position, 5u);
  EXPECT_EQ(ILV_ReadValue(frame.data(), &position, two, 1), ILV_OK);
  EXPECT_EQ(two[0], 0x42);

  struct Case {
    Bytes value;
    int result;
    uint8_t status;
    int32_t embedded;
  } const cases[] = {
      {{0x00}, ILV_OK, 0, 0},
      {{0x00, 0xFF}, ILV_OK, 0, 0},
      {{0x01, 0xFB, 0xFF, 0xFF, 0xFF}, ILV_OK, 1, -5},
      {{0x02, 0x01, 0x00, 0x00}, ILV_ERR_SIZE, 2, 0},
      {{}, ILV_ERR_SIZE, 0, 0},
  };
  for (const Case& c : cases) {
    uint8_t s = 0xEE;
    int32_t e = 77;
    EXPECT_EQ(ILV_GetStatus(c.value.data(), static_cast<uint32_t>(c.value.size()), &s, &e), c.result);
    EXPECT_EQ(s, c.status);
    EXPECT_EQ(e, c.embedded);
  }
}

}  // namespace
