#include "sensor_kit/loader/SensorEnvelope.h"

#include <algorithm>

#include "sensor_kit/loader/TlUsbCodes.h"

namespace kpt_loader {
namespace {

constexpr uint8_t kSync[4] = {'S', 'Y', 'N', 'C'};
constexpr uint8_t kEnd[2] = {'E', 'N'};
constexpr int kLengthState = 4, kComplementState = 8, kDataState = 12, kEndState = 13;

void PutWord(std::vector<uint8_t>& out, uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(word >> shift));
}

}  // namespace

std::vector<uint8_t> WrapInEnvelope(const uint8_t* frame, uint32_t length) {
  std::vector<uint8_t> out(kSync, kSync + 4);
  out.reserve(length + kEnvelopeOverhead);
  PutWord(out, length);
  PutWord(out, ~length);
  out.insert(out.end(), frame, frame + length);
  out.insert(out.end(), kEnd, kEnd + 2);
  return out;
}

void EnvelopeParser::Reset() {
  state_ = 0;
  length_ = complement_ = 0;
  frame_.clear();
  frame_.shrink_to_fit();
}

int EnvelopeParser::Feed(const uint8_t* bytes, size_t count, const FrameSink& sink) {
  int result = kTlUsbOk;
  const auto fail = [&](int code) {
    if (result == kTlUsbOk) result = code;
    Reset();
  };
  for (size_t i = 0; i < count; ++i) {
    const uint8_t byte = bytes[i];
    if (state_ < kLengthState) {
      if (byte == kSync[state_]) {
        ++state_;
      } else {
        state_ = byte == 'S' ? 1 : 0;
      }
    } else if (state_ < kComplementState) {
      length_ |= static_cast<uint32_t>(byte) << (8 * (state_ - kLengthState));
      ++state_;
    } else if (state_ < kDataState) {
      complement_ |= static_cast<uint32_t>(byte) << (8 * (state_ - kComplementState));
      if (++state_ < kDataState) continue;
      if (complement_ != ~length_ || length_ > kMaxEnvelopeFrame) {
        fail(kTlUsbBadLength);
        continue;
      }
      frame_.clear();
      frame_.reserve(length_);
      if (length_ == 0) state_ = kEndState;
    } else if (state_ == kDataState) {
      const size_t take = std::min<size_t>(length_ - frame_.size(), count - i);
      frame_.insert(frame_.end(), bytes + i, bytes + i + take);
      i += take - 1;
      if (frame_.size() == length_) state_ = kEndState;
    } else if (byte != kEnd[state_ - kEndState]) {
      fail(kTlUsbBadEndMark);
    } else if (++state_ > kEndState + 1) {
      std::vector<uint8_t> frame = std::move(frame_);
      Reset();
      sink(std::move(frame));
    }
  }
  return result;
}

}  // namespace kpt_loader
