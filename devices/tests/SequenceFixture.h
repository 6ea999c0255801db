// Fixtures of the sequence component's tests, over the recording library.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "devices/TSequence.h"
#include "devices/tests/RecordingSequenceLibrary.h"
#include "stand_ins/AwSequence.h"

namespace devices::sequence_tests {

inline sequence_test::RecordingLibrary& Library() { return sequence_test::RecordingLibrary::Instance(); }

// A small grey image of the given size.
inline std::vector<unsigned char> Pixels(int width, int height, unsigned char grey = 128) {
  return std::vector<unsigned char>(static_cast<std::size_t>(width) * height, grey);
}

// What the component holds under the numbers 1 to 14 and the ten finger statuses, as the
// component reports them.
struct HeldImages {
  struct Image {
    bool present = false;
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
    bool operator==(const Image&) const = default;
  };
  std::array<Image, 14> images;
  std::array<int, 10> statuses{};
  bool operator==(const HeldImages&) const = default;
};

inline HeldImages HeldBy(TSequence& sequence) {
  HeldImages held;
  for (int number = 1; number <= 14; ++number) {
    HeldImages::Image& image = held.images[number - 1];
    const unsigned char* pixels = nullptr;
    sequence.GetSourceImagePointer(number, &pixels, &image.width, &image.height);
    image.present = sequence.ReturnImagePresent(number) == 1;
    if (pixels != nullptr) image.pixels.assign(pixels, pixels + static_cast<std::size_t>(image.width) * image.height);
  }
  for (int finger = 1; finger <= 10; ++finger) held.statuses[finger - 1] = sequence.ReturnFingerStatus(finger);
  return held;
}

// Names each image by its size and first pixel instead of printing every pixel.
inline void PrintTo(const HeldImages& held, std::ostream* out) {
  for (int number = 1; number <= 14; ++number) {
    const HeldImages::Image& image = held.images[number - 1];
    *out << number << ":";
    if (image.present)
      *out << image.width << "x" << image.height << "/" << (image.pixels.empty() ? -1 : image.pixels[0]);
    *out << (number <= 10 ? "(" + std::to_string(held.statuses[number - 1]) + ") " : " ");
  }
}

// The component over the recording library answering 0 to everything it is not scripted for. The
// library's own state the component reads back (object, cut-off, finger statuses) is kept here.
class SequenceFake : public ::testing::Test {
 protected:
  static constexpr AwSeqHandle kHandle = 7;

  void SetUp() override {
    Library().Reset();
    Library().PassOn(false);
    Library().Script(&AwSeqCreate, "AwSeqCreate", [](AwSeqHandle* handle) {
      *handle = kHandle;
      return 0;
    });
    Library().Script(&AwSeqSetMatchCutoff, "AwSeqSetMatchCutoff", [this](AwSeqHandle, int value) {
      cutoff = value;
      return 0;
    });
    Library().Script(&AwSeqMatchCutoff, "AwSeqMatchCutoff", [this](AwSeqHandle, int* value) {
      *value = cutoff;
      return 0;
    });
    Library().Script(&AwSeqSetFingerMissing, "AwSeqSetFingerMissing", [this](AwSeqHandle, int finger, int status) {
      statuses[finger - 1] = status;
      return 0;
    });
    Library().Script(&AwSeqFingerMissing, "AwSeqFingerMissing", [this](AwSeqHandle, int finger, int* status) {
      *status = statuses[finger - 1];
      return 0;
    });
    sequence = std::make_unique<TSequence>();
    Library().ClearCalls();
  }
  void TearDown() override {
    sequence.reset();
    Library().Reset();
  }

  // Loads a small image under the number through the component.
  int Load(int number, int width = 8, int height = 6) {
    const std::vector<unsigned char> image = Pixels(width, height);
    return sequence->SetFingerRAW(number, image.data(), width, height);
  }

  int cutoff = 0;
  std::array<int, 10> statuses{};
  std::unique_ptr<TSequence> sequence;
};

}  // namespace devices::sequence_tests
