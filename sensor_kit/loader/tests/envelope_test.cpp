// The frame envelope of a USB sensor's serial line: wrapping and parsing in pieces.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sensor_kit/loader/SensorEnvelope.h"
#include "sensor_kit/loader/TlUsbCodes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kpt_loader::EnvelopeParser;
using kpt_loader::WrapInEnvelope;

Bytes Wrap(const Bytes& frame) { return WrapInEnvelope(frame.data(), static_cast<uint32_t>(frame.size())); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(SensorEnvelope, WrapsWithLengthComplementAndEndMark) {
  EXPECT_EQ(Wrap({0x80, 0x00, 0x00}),
            (Bytes{'S', 'Y', 'N', 'C', 3, 0, 0, 0, 0xFC, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 'E', 'N'}));
}

TEST(SensorEnvelope, ParsesWholeFramesAndRecoversFromBadOnes) {
  const Bytes a = {0xEC, 0x02, 0x00, 0x01, 0x02}, b = {0x71, 0x00, 0x00};
  Bytes badComplement = Wrap(a);
  badComplement[8] ^= 0x01;
  Bytes badEnd = Wrap(a);
  badEnd.back() = 'X';
  const Bytes wrapped = Wrap(a), afterSync(wrapped.begin() + 4, wrapped.end());
  Bytes tooLong = {'S', 'Y', 'N', 'C', 0x01, 0x00, 0x10, 0x00, 0xFE, 0xFF, 0xEF, 0xFF};  // valid check, 1 MiB + 1
  struct Case {
    const char* name;
    Bytes bytes;
    int result;
    std::vector<Bytes> frames;
  } const cases[] = {
      {"two frames", Join({Wrap(a), Wrap(b)}), kpt_loader::kTlUsbOk, {a, b}},
      {"noise and S S Y N C before a frame",
       Join({{0x00, 'S', 'S', 'Y', 'N', 'C'}, afterSync}),
       kpt_loader::kTlUsbOk,
       {a}},
      {"empty frame", Wrap({}), kpt_loader::kTlUsbOk, {{}}},
      {"complement wrong, next frame kept", Join({badComplement, Wrap(b)}), kpt_loader::kTlUsbBadLength, {b}},
      {"end mark wrong, next frame kept", Join({badEnd, Wrap(b)}), kpt_loader::kTlUsbBadEndMark, {b}},
      {"length above the ceiling", Join({tooLong, Wrap(b)}), kpt_loader::kTlUsbBadLength, {b}},
  };
  for (const Case& c : cases) {
    for (size_t piece : {c.bytes.size(), size_t{1}, size_t{5}}) {
      EnvelopeParser parser;
      std::vector<Bytes> frames;
      int first = kpt_loader::kTlUsbOk;
      for (size_t at = 0; at < c.bytes.size(); at += piece) {
        const size_t count = std::min(piece, c.bytes.size() - at);
        const int result = parser.Feed(c.bytes.data() + at, count, [&](Bytes frame) { frames.push_back(frame); });
        if (first == kpt_loader::kTlUsbOk) first = result;
      }
      EXPECT_EQ(first, c.result) << c.name << " in pieces of " << piece;
      EXPECT_EQ(frames, c.frames) << c.name << " in pieces of " << piece;
    }
  }
}

}  // namespace
