// A host program that loads libVQT_Segment.so by its path and drives every export, answering
// its review dialog as an operator would.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QtTest/QTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/RidgeStructure.h"
#include "segmentation/AmpScore.h"
#include "segmentation/ImageRotate.h"
#include "segmentation/VQT_Segment.h"
#include "simulators/SyntheticFingerprint.h"
#include "testing/ChildProcess.h"
#include "testing/ScriptedOperator.h"

namespace {

using imaging::GreyImage;

constexpr double kPi = 3.14159265358979323846;

struct Library {
  decltype(&::VQTSegment_ShowDLLVersion) ShowDLLVersion;
  decltype(&::VQTSegment_GetLastMessage) GetLastMessage;
  decltype(&::Segment_SlapImage4) SlapImage4;
  decltype(&::Segment_SlapImage3) SlapImage3;
  decltype(&::CheckAmpStatus) CheckAmpStatus;
  decltype(&::RotateFinger) RotateFinger;
};

template <typename F>
F Bind(void* handle, const char* name) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) throw std::runtime_error(std::string("missing export ") + name);
  return reinterpret_cast<F>(symbol);
}

const Library& Lib() {
  static const Library lib = [] {
    void* handle = ::dlopen(VQT_SEGMENT_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(::dlerror());
    return Library{Bind<decltype(Library::ShowDLLVersion)>(handle, "VQTSegment_ShowDLLVersion"),
                   Bind<decltype(Library::GetLastMessage)>(handle, "VQTSegment_GetLastMessage"),
                   Bind<decltype(Library::SlapImage4)>(handle, "Segment_SlapImage4"),
                   Bind<decltype(Library::SlapImage3)>(handle, "Segment_SlapImage3"),
                   Bind<decltype(Library::CheckAmpStatus)>(handle, "CheckAmpStatus"),
                   Bind<decltype(Library::RotateFinger)>(handle, "RotateFinger")};
  }();
  return lib;
}

std::string Message(std::int32_t code) {
  char buffer[100];
  EXPECT_EQ(Lib().GetLastMessage(code, sizeof buffer, buffer), 0);
  return buffer;
}

TEST(VQTSegmentMessages, VersionAndTexts) {
  EXPECT_EQ(Lib().ShowDLLVersion(), 10155);
  struct Case {
    std::int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, "All OK"},
      {-1001, "Slap image dimensions out of bounds"},
      {-1002, "Slap image number out of bounds"},
      {-1003, "Output image dimensions out of bounds"},
      {-1004, "NULL image pointer for output image(s)"},
      {-1005, "Error copying data to output slap image(s)"},
      {-1006, "Error copying data to output core image"},
      {-1007, "Unspecified error on GetCore function"},
      {-1008, "Core image dimensions out of bounds"},
      {-1009, "Error on input memory data read"},
      {-1010, "Error on image class creation"},
      {-1011, "Input image dimensions for amp detection out of bounds"},
      {-1012, "Error on slap image segmentation (v3)"},
      {-1013, "Error on NIST pattern classification function"},
      {-1014, "NIST pattern classification parameter files(s) not found"},
      {-1015, "Error on thumb image segmentation"},
      {-1016, "Unspecified error on slap image segmentation (v4)"},
      {-1017, "Unspecified error on segmentation quality control display"},
      {-1018, "Mismatch between amp status information and fingers expected"},
      {-1019, "Unknown Error Code?"},
      {-1020, "NULL image pointer for amp detection input image array"},
      {-1021, "NULL image pointer for amp detection input image no 1"},
      {-1030, "NULL image pointer for amp detection input image no 10"},
      {-1031, "Failed to instantiate image class no 1"},
      {-1037, "Failed to instantiate image class no 7"},
      {-1040, "Failed to instantiate image class no 10"},
      {-1041, "Failed to read image data for image no 1"},
      {-1050, "Failed to read image data for image no 10"},
      {-1051, "Failure on amputation prediction for image no 1"},
      {-1060, "Failure on amputation prediction for image no 10"},
      {-1061, "Unknown Error Code?"},
      {-3, "Unknown Error Code?"},
      {1, "Unknown Error Code?"},
  };
  for (const Case& c : cases) EXPECT_EQ(Message(c.code), c.text) << c.code;
}

TEST(VQTSegmentMessages, BufferRules) {
  // Four bytes: the first four characters and no terminating zero; nothing beyond is touched.
  std::array<char, 8> shortBuffer;
  shortBuffer.fill('#');
  EXPECT_EQ(Lib().GetLastMessage(0, 4, shortBuffer.data()), 0);
  EXPECT_EQ(std::string(shortBuffer.data(), 8), "All ####");
  // A long buffer is zero-filled whole; at most 99 bytes are copied.
  std::vector<char> longBuffer(200, '#');
  EXPECT_EQ(Lib().GetLastMessage(-1016, 200, longBuffer.data()), 0);
  EXPECT_EQ(std::string(longBuffer.data()), "Unspecified error on slap image segmentation (v4)");
  EXPECT_TRUE(std::all_of(longBuffer.begin() + 50, longBuffer.end(), [](char c) { return c == 0; }));
  EXPECT_EQ(Lib().GetLastMessage(-1016, 10, longBuffer.data()), 0);
  EXPECT_EQ(std::string(longBuffer.data(), 10), "Unspecifie");
  EXPECT_EQ(Lib().GetLastMessage(0, 0, nullptr), 0);
  EXPECT_EQ(Lib().GetLastMessage(0, 10, nullptr), -3);
}

// Every buffer and output of a slap call, filled with marks so that untouched slots show.
struct SlapCall {
  std::uint32_t fingerWidth = 512, fingerHeight = 512;
  std::array<std::vector<std::uint8_t>, 4> buffers;
  std::array<std::uint8_t*, 4> pointers{};
  std::int32_t detected = -77, found = -77, qc = -77;
  std::int32_t cx[4], cy[4], w[4], h[4], err[4];
  double angle[4];
  std::uint8_t amputated[4] = {0, 0, 0, 0};

  SlapCall(std::uint32_t width = 512, std::uint32_t height = 512) : fingerWidth(width), fingerHeight(height) {
    for (int i = 0; i < 4; ++i) {
      buffers[i].assign(std::size_t(width) * height, 0xAB);
      pointers[i] = buffers[i].data();
      cx[i] = cy[i] = w[i] = h[i] = err[i] = -77;
      angle[i] = -77.0;
    }
  }
  std::int32_t Run4(const GreyImage& slap, std::uint32_t type, std::int32_t expected, std::uint8_t showQc = 0,
                    std::uint8_t* const* images = nullptr, std::uint32_t width = 0, std::uint32_t height = 0) {
    return Lib().SlapImage4(slap.pixels.data(), width ? width : slap.width, height ? height : slap.height, type,
                            &detected, expected, &found, images ? images : pointers.data(), fingerWidth, fingerHeight,
                            cx, cy, w, h, angle, err, 0, showQc, &qc, amputated);
  }
  std::int32_t Run3(const GreyImage& slap, std::uint32_t type, std::int32_t expected,
                    std::uint8_t* const* images = nullptr, std::uint32_t width = 0) {
    return Lib().SlapImage3(slap.pixels.data(), width ? width : slap.width, slap.height, type, &detected, expected,
                            &found, images ? images : pointers.data(), fingerWidth, fingerHeight, cx, cy, w, h, angle,
                            err);
  }
  bool SlotUntouched(int i) const {
    return cx[i] == -77 && cy[i] == -77 && w[i] == -77 && h[i] == -77 && err[i] == -77 && angle[i] == -77.0 &&
           std::all_of(buffers[i].begin(), buffers[i].end(), [](std::uint8_t b) { return b == 0xAB; });
  }
  bool NothingWritten() const {
    bool untouched = detected == -77 && found == -77;
    for (int i = 0; i < 4; ++i) untouched = untouched && SlotUntouched(i);
    return untouched;
  }
};

GreyImage Slap(simulators::SlapKind kind, int width, int height, std::uint64_t seed) {
  simulators::SlapSpec spec;
  spec.kind = kind;
  spec.width = width;
  spec.height = height;
  spec.seed = seed;
  return simulators::SyntheticSlap(spec);
}

TEST(SegmentSlapImage, ArgumentChecks) {
  const GreyImage blank(4097, 300, 250);  // large enough for every size given below
  struct Case {
    const char* name;
    std::uint32_t slapWidth, slapHeight, slapType, fingerWidth, fingerHeight;
    int nullEntry;  // -1 none, 4 the array itself
    std::array<std::uint8_t, 4> amputated;
    std::int32_t expected;
    std::int32_t result4, result3;
  };
  const Case cases[] = {
      {"width 4097", 4097, 300, 13, 256, 256, -1, {0, 0, 0, 0}, 4, -1001, -1001},
      {"height 4097 before a bad type", 300, 4097, 99, 256, 256, -1, {0, 0, 0, 0}, 4, -1001, -1001},
      {"width 4096 passes the check but no image holds it", 4096, 300, 13, 256, 256, -1, {0, 0, 0, 0}, 4, -1016, -1012},
      {"type 12", 300, 300, 12, 256, 256, -1, {0, 0, 0, 0}, 4, -1002, -1002},
      {"type 16", 300, 300, 16, 256, 256, -1, {0, 0, 0, 0}, 4, -1002, -1002},
      {"type -1", 300, 300, 0xFFFFFFFFu, 256, 256, -1, {0, 0, 0, 0}, 4, -1002, -1002},
      {"type 0 passes", 300, 300, 0, 256, 256, -1, {0, 0, 0, 0}, 4, 0, 0},
      {"finger width 255", 300, 300, 13, 255, 256, -1, {0, 0, 0, 0}, 4, -1003, -1003},
      {"finger height above the slap", 300, 300, 13, 256, 301, -1, {0, 0, 0, 0}, 4, -1003, -1003},
      {"finger width equal to the slap", 300, 300, 13, 300, 256, -1, {0, 0, 0, 0}, 4, 0, 0},
      {"a slap narrower than 256", 255, 300, 13, 256, 256, -1, {0, 0, 0, 0}, 4, -1003, -1003},
      {"third finger buffer null", 300, 300, 13, 256, 256, 2, {0, 0, 0, 0}, 4, -1004, -1004},
      {"finger buffer array null", 300, 300, 13, 256, 256, 4, {0, 0, 0, 0}, 4, -1004, -1004},
      {"thumbs count two flags", 300, 300, 15, 256, 256, -1, {0, 0, 1, 1}, 2, 0, 0},
      {"thumbs, four expected", 300, 300, 15, 256, 256, -1, {0, 0, 1, 1}, 4, -1018, 0},
      {"one finger flagged, three expected", 300, 300, 13, 256, 256, -1, {1, 0, 0, 0}, 3, 0, 0},
      {"one finger flagged, four expected", 300, 300, 13, 256, 256, -1, {1, 0, 0, 0}, 4, -1018, 0},
      {"type 0 counts four flags", 300, 300, 0, 256, 256, -1, {0, 0, 1, 1}, 2, 0, 0},
      // Version 3 takes any expected count.
      {"five expected", 300, 300, 13, 256, 256, -1, {0, 0, 0, 0}, 5, -1018, 0},
      {"-1 expected", 300, 300, 13, 256, 256, -1, {0, 0, 0, 0}, -1, -1018, 0},
      {"1000 expected", 300, 300, 0, 256, 256, -1, {0, 0, 0, 0}, 1000, -1018, 0},
      {"INT_MIN expected", 300, 300, 15, 256, 256, -1, {0, 0, 0, 0}, INT32_MIN, -1018, 0},
      {"none expected", 300, 300, 13, 256, 256, -1, {1, 1, 1, 1}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int version : {4, 3}) {
      SCOPED_TRACE(version);
      SlapCall call(c.fingerWidth, c.fingerHeight);
      std::copy(c.amputated.begin(), c.amputated.end(), call.amputated);
      std::array<std::uint8_t*, 4> images = call.pointers;
      if (c.nullEntry >= 0 && c.nullEntry < 4) images[c.nullEntry] = nullptr;
      std::uint8_t* const* passed = c.nullEntry == 4 ? nullptr : images.data();
      // The checks run before the slap is read, so a too-large size never reads past the buffer.
      const std::int32_t result =
          version == 4 ? Lib().SlapImage4(blank.pixels.data(), c.slapWidth, c.slapHeight, c.slapType, &call.detected,
                                          c.expected, &call.found, passed, c.fingerWidth, c.fingerHeight, call.cx,
                                          call.cy, call.w, call.h, call.angle, call.err, 0, 0, &call.qc, call.amputated)
                       : Lib().SlapImage3(blank.pixels.data(), c.slapWidth, c.slapHeight, c.slapType, &call.detected,
                                          c.expected, &call.found, passed, c.fingerWidth, c.fingerHeight, call.cx,
                                          call.cy, call.w, call.h, call.angle, call.err);
      EXPECT_EQ(result, version == 4 ? c.result4 : c.result3);
      if (result != 0) {
        EXPECT_TRUE(call.NothingWritten());
        EXPECT_EQ(call.qc, -77);
      } else {
        // A blank slap holds no finger, which is no failure: counts written, no slot.
        EXPECT_EQ(call.found, 0);
        EXPECT_EQ(call.detected, 0);
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(call.SlotUntouched(i));
        if (version == 4) {
          EXPECT_EQ(call.qc, 0);
        }
      }
    }
  }
}

// Each finger buffer holds the box's pixels, centred one pixel short of the middle of the
// canvas (the top or left part when the finger is larger), white elsewhere.
void ExpectFingerBuffers(const SlapCall& call, const GreyImage& slap) {
  for (int i = 0; i < call.found; ++i) {
    SCOPED_TRACE(i);
    const std::int32_t fw = std::int32_t(call.fingerWidth), fh = std::int32_t(call.fingerHeight);
    const std::int32_t left = fw > call.w[i] + 2 ? ((fw - call.w[i]) >> 1) - 1 : 0;
    const std::int32_t top = fh > call.h[i] + 2 ? ((fh - call.h[i]) >> 1) - 1 : 0;
    const std::int32_t tlx = call.cx[i] - call.w[i] / 2, tly = call.cy[i] - call.h[i] / 2;
    for (std::int32_t y = 0; y < fh; ++y) {
      for (std::int32_t x = 0; x < fw; ++x) {
        const std::int32_t sx = x - left, sy = y - top;
        const bool inside = sx >= 0 && sy >= 0 && sx < call.w[i] && sy < call.h[i];
        const bool onSlap = tlx + sx < slap.width && tly + sy < slap.height;
        const std::uint8_t want = inside && onSlap ? slap.At(tlx + sx, tly + sy) : 255;
        ASSERT_EQ(call.buffers[i][std::size_t(y) * fw + x], want) << x << "," << y;
      }
    }
    EXPECT_EQ(call.angle[i], 0.0);
    EXPECT_FALSE(std::signbit(call.angle[i]));  // all zero bytes
  }
}

TEST(SegmentSlapImage, FourFingersIntoTheirBuffers) {
  const GreyImage slap = Slap(simulators::SlapKind::RightFour, 1600, 1500, 1);
  SlapCall call;
  ASSERT_EQ(call.Run4(slap, 13, 4), 0);
  EXPECT_EQ(call.found, 4);
  EXPECT_EQ(call.detected, 13);
  EXPECT_EQ(call.qc, 0);
  ExpectFingerBuffers(call, slap);
  for (int i = 1; i < 4; ++i) EXPECT_GT(call.cx[i], call.cx[i - 1]);  // left to right
  // Canvases lower than the fingers keep their top part.
  SlapCall low(512, 400);
  ASSERT_EQ(low.Run4(slap, 13, 4), 0);
  ASSERT_EQ(low.found, 4);
  ExpectFingerBuffers(low, slap);
}

// Four fingers with their hand's thumb pressed beside the index finger, below the fingertips: the
// four fingers come back, left to right, and the hand is told right.
TEST(SegmentSlapImage, AThumbBesideTheFourFingersIsLeftOut) {
  simulators::SlapSpec spec;
  spec.width = 1600;
  spec.height = 1500;
  spec.kind = simulators::SlapKind::TwoThumbs;
  const simulators::SyntheticSlapPrint thumbs = simulators::SyntheticSlapWithTruth(spec);
  constexpr int kRoom = 300, kThumbTop = 900;
  for (bool right : {true, false}) {
    SCOPED_TRACE(right ? "right hand" : "left hand");
    spec.kind = right ? simulators::SlapKind::RightFour : simulators::SlapKind::LeftFour;
    const simulators::SyntheticSlapPrint four = simulators::SyntheticSlapWithTruth(spec);
    // The fingers moved aside to make room for the thumb at the index finger's side, the thumb's
    // upper part laid on below their tips.
    const int fingersAt = right ? kRoom : 0;
    const simulators::SlapFingerTruth& thumb = thumbs.fingers[right ? 1 : 0];
    const int thumbAt = right ? 10 : spec.width + kRoom - 10 - thumb.box_width;
    GreyImage slap(spec.width + kRoom, spec.height, 255);
    for (int y = 0; y < spec.height; ++y)
      for (int x = 0; x < spec.width; ++x) slap.At(fingersAt + x, y) = four.image.At(x, y);
    for (int y = 0; kThumbTop + y < spec.height && thumb.box_y + y < spec.height; ++y)
      for (int x = 0; x < thumb.box_width; ++x)
        slap.At(thumbAt + x, kThumbTop + y) =
            std::min(slap.At(thumbAt + x, kThumbTop + y), thumbs.image.At(thumb.box_x + x, thumb.box_y + y));
    for (int version : {4, 3}) {
      SCOPED_TRACE(version);
      SlapCall call;
      ASSERT_EQ(version == 4 ? call.Run4(slap, 0, 4) : call.Run3(slap, 0, 4), 0);
      ASSERT_EQ(call.found, 4);
      EXPECT_EQ(call.detected, right ? 13 : 14);
      for (int i = 0; i < 4; ++i) {
        const simulators::SlapFingerTruth& finger = four.fingers[std::size_t(i)];
        EXPECT_GE(call.cx[i], fingersAt + finger.box_x) << i;
        EXPECT_LE(call.cx[i], fingersAt + finger.box_x + finger.box_width) << i;
      }
    }
  }
}

TEST(SegmentSlapImage, FewerFingersLeaveTheLastSlots) {
  // A thumbs slap through both versions: two fingers, slots 2 and 3 as the caller left them.
  const GreyImage thumbs = Slap(simulators::SlapKind::TwoThumbs, 1600, 1500, 2);
  SlapCall four, three;
  four.amputated[2] = four.amputated[3] = 1;
  ASSERT_EQ(four.Run4(thumbs, 15, 2), 0);
  ASSERT_EQ(three.Run3(thumbs, 0, 2), 0);
  for (const SlapCall* call : {&four, &three}) {
    EXPECT_EQ(call->found, 2);
    EXPECT_EQ(call->detected, 15);
    ExpectFingerBuffers(*call, thumbs);
    EXPECT_TRUE(call->SlotUntouched(2));
    EXPECT_TRUE(call->SlotUntouched(3));
  }
}

// A slot that a review handed back empty: a zero image and zeros in every output.
bool SlotEmptied(const SlapCall& call, int i) {
  return call.cx[i] == 0 && call.cy[i] == 0 && call.w[i] == 0 && call.h[i] == 0 && call.err[i] == 0 &&
         call.angle[i] == 0.0 &&
         std::all_of(call.buffers[i].begin(), call.buffers[i].end(), [](std::uint8_t b) { return b == 0; });
}

TEST(SegmentSlapImageReview, TheOperatorsChoiceAndTheFingersByPosition) {
  const GreyImage slap = Slap(simulators::SlapKind::RightFour, 1600, 1500, 1);
  simulators::SlapSpec spec;
  spec.missing_finger = 3;
  spec.width = 1600;
  spec.height = 1500;
  const GreyImage three = simulators::SyntheticSlap(spec);
  struct Case {
    const char* name;
    const GreyImage* slap;
    std::int32_t expected;
    const char* button;  // null: the window is closed
    std::int32_t result;
  };
  const Case cases[] = {
      {"accepted", &slap, 4, "btnAccept", 6},
      {"recapture asked for", &slap, 4, "btnRecapture", 7},
      {"closed, the little finger missing", &three, 3, nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtesting::ScriptedOperator op;
    op.ExpectModal("frmQCTest", [&](QWidget* form) {
      if (c.button != nullptr) {
        op.Click(form, c.button);
      } else {
        form->close();
      }
    });
    SlapCall call;
    if (c.expected == 3) call.amputated[3] = 1;
    ASSERT_EQ(call.Run4(*c.slap, 13, c.expected, 1), 0);
    EXPECT_EQ(call.qc, c.result);
    EXPECT_EQ(call.found, c.expected);
    EXPECT_EQ(call.detected, c.expected == 4 ? 13 : 0);
    ExpectFingerBuffers(call, *c.slap);
    // After a review every slot is written; one without a finger is zeroed.
    if (c.expected == 3) {
      EXPECT_TRUE(SlotEmptied(call, 3));
    }
  }
  EXPECT_EQ(QApplication::topLevelWidgets().size(), 0);  // every dialog destroyed
}

TEST(SegmentSlapImageReview, AMovedBoxIsWhatComesBack) {
  const GreyImage slap = Slap(simulators::SlapKind::RightFour, 1600, 1500, 1);
  SlapCall plain, edited;
  ASSERT_EQ(plain.Run4(slap, 13, 4), 0);
  qvtesting::ScriptedOperator op;
  op.ExpectModal("frmQCTest", [&](QWidget* form) {
    // The slap picture shows the whole slap; a picture pixel stands for zoom slap pixels.
    QWidget* picture = op.Control(form, "Image1");
    ASSERT_NE(picture, nullptr);
    const double zoom = 1600.0 / picture->width();
    const QPoint centre(static_cast<int>(plain.cx[0] / zoom), static_cast<int>(plain.cy[0] / zoom));
    const QPoint to = centre + QPoint(static_cast<int>(std::ceil(50 / zoom)), 0);
    QTest::mousePress(picture, Qt::LeftButton, {}, centre);
    QTest::mouseMove(picture, to);
    QTest::mouseRelease(picture, Qt::LeftButton, {}, to);
    op.Click(form, "btnAccept");
  });
  ASSERT_EQ(edited.Run4(slap, 13, 4, 1), 0);
  EXPECT_EQ(edited.qc, 6);
  EXPECT_GE(edited.cx[0], plain.cx[0] + 50);
  EXPECT_LE(edited.cx[0], plain.cx[0] + 60);
  EXPECT_EQ(edited.cy[0], plain.cy[0]);
  EXPECT_EQ(edited.w[0], plain.w[0]);
  EXPECT_EQ(edited.h[0], plain.h[0]);
  EXPECT_EQ(edited.err[0], plain.err[0]);
  ExpectFingerBuffers(edited, slap);  // cut again where the box now lies
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(edited.cx[i], plain.cx[i]);
    EXPECT_EQ(edited.buffers[i], plain.buffers[i]);
  }
}

TEST(SegmentSlapImageReview, NoSecondDialogWhileOneShows) {
  const GreyImage slap = Slap(simulators::SlapKind::RightFour, 1600, 1500, 1);
  qvtesting::ScriptedOperator op;
  SlapCall outer, inner;
  std::int32_t nested = 0;
  op.ExpectModal("frmQCTest", [&](QWidget* form) {
    nested = inner.Run4(slap, 13, 4, 1);
    op.Click(form, "btnAccept");
  });
  ASSERT_EQ(outer.Run4(slap, 13, 4, 1), 0);
  EXPECT_EQ(outer.qc, 6);
  EXPECT_EQ(nested, -1017);
  EXPECT_TRUE(inner.NothingWritten());
  EXPECT_EQ(inner.qc, -77);
  EXPECT_EQ(Message(nested), "Unspecified error on segmentation quality control display");
}

// The review where nobody can answer it, in a program of its own that makes no application object
// (the library makes it): with an offscreen platform and no scripted operator, and with no
// display at all. The call gives -1017 at once, writing nothing, instead of waiting for ever.
constexpr const char* kUnansweredReview = "--unanswered-review";

int RunUnansweredReview(const char* platform) {
  ::setenv("QT_QPA_PLATFORM", platform, 1);
  if (std::strcmp(platform, "offscreen") != 0) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
  SlapCall call(256, 256);
  const std::int32_t result = call.Run4(GreyImage(300, 300, 255), 13, 4, 1);
  std::printf("result %d qc %d untouched %d\n", result, call.qc, call.NothingWritten() ? 1 : 0);
  return 0;
}

TEST(SegmentSlapImageReview, NobodyToAnswerFailsAtOnce) {
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  for (const char* platform : {"offscreen", "xcb"}) {
    SCOPED_TRACE(platform);
    qvtesting::ChildProcess child(self, {kUnansweredReview, platform});
    ASSERT_TRUE(child.WaitFor("untouched", 1, 30000)) << "no answer within 30 s: " << child.Text();
    EXPECT_NE(child.Text().find("result -1017 qc -77 untouched 1"), std::string::npos) << child.Text();
  }
}

TEST(SegmentSlapImage, Version3FindsTheHand) {
  const GreyImage slap = Slap(simulators::SlapKind::LeftFour, 1600, 1500, 3);
  SlapCall call;
  ASSERT_EQ(call.Run3(slap, 0, 4), 0);
  EXPECT_EQ(call.found, 4);
  EXPECT_EQ(call.detected, 14);
  ExpectFingerBuffers(call, slap);
}

// Slaps that hold no finger: 0 with none found, whatever was expected, and no slot written; the
// caller compares the counts.
TEST(SegmentSlapImage, ASlapWithoutFingersFindsNone) {
  GreyImage noise(1600, 1500, 0);
  std::uint32_t state = 12345;
  for (std::uint8_t& pixel : noise.pixels) {
    state = state * 1103515245u + 12345u;
    pixel = static_cast<std::uint8_t>(state >> 24);
  }
  struct Case {
    const char* name;
    GreyImage slap;
  };
  const Case cases[] = {{"black", GreyImage(1600, 1500, 0)}, {"white", GreyImage(1600, 1500, 255)}, {"noise", noise}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlapCall four4, four3;
    EXPECT_EQ(four4.Run4(c.slap, 13, 4), 0);
    EXPECT_EQ(four3.Run3(c.slap, 13, 4), 0);
    for (const SlapCall* call : {&four4, &four3}) {
      EXPECT_EQ(call->found, 0);
      EXPECT_EQ(call->detected, 0);
      for (int i = 0; i < 4; ++i) EXPECT_TRUE(call->SlotUntouched(i)) << i;
    }
    EXPECT_EQ(four4.qc, 0);
  }
}

// An image 600 x 120 whose ten upright dark bars each rise back through one mid-grey column:
// the five sample rows count one edge a bar, the columns see no edge. Score 10 x 5 = 50; a
// short mark on the last sample column adds one.
GreyImage ScoredImage(bool oneMore) {
  GreyImage image(600, 120, 255);
  for (int bar = 0; bar < 10; ++bar) {
    const int x0 = 15 + 40 * bar;
    for (int y = 0; y < 120; ++y) {
      for (int x = x0; x < x0 + 8; ++x) image.At(x, y) = 0;
      image.At(x0 + 8, y) = 128;
    }
  }
  if (oneMore) {
    for (int x = 495; x < 506; ++x) {
      for (int y = 50; y < 56; ++y) image.At(x, y) = 0;
      image.At(x, 56) = 128;
    }
  }
  return image;
}

struct AmpCall {
  std::vector<GreyImage> images;
  std::array<const std::uint8_t*, 10> pointers{};
  std::int32_t count = -77;
  std::array<std::uint8_t, 10> flags;
  explicit AmpCall(std::vector<GreyImage> ten) : images(std::move(ten)) {
    for (int i = 0; i < 10; ++i) pointers[i] = images[i].pixels.data();
    flags.fill(0xAB);
  }
  std::int32_t Run(std::uint32_t width = 0, std::uint32_t height = 0) {
    return Lib().CheckAmpStatus(pointers.data(), width ? width : images[0].width, height ? height : images[0].height,
                                &count, flags.data());
  }
};

TEST(CheckAmpStatusExport, SyntheticFingers) {
  std::vector<GreyImage> fingers;
  for (int i = 0; i < 10; ++i) {
    simulators::FingerSpec spec;
    spec.width = spec.height = 400;
    spec.seed = 100 + i;
    fingers.push_back(simulators::SyntheticFinger(spec));
  }
  AmpCall all(fingers);
  ASSERT_EQ(all.Run(), 0);
  EXPECT_EQ(all.count, 0);
  EXPECT_EQ(all.flags, (std::array<std::uint8_t, 10>{}));
  // Two bare positions, the third and the seventh.
  fingers[2] = GreyImage(400, 400, 250);
  fingers[6] = GreyImage(400, 400, 255);
  AmpCall two(fingers);
  ASSERT_EQ(two.Run(), 0);
  EXPECT_EQ(two.count, 2);
  EXPECT_EQ(two.flags, (std::array<std::uint8_t, 10>{0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
}

// A finger of 600 x 600 crossed by the sample lines of ScoredImage (its rows on the sample rows,
// its columns on the sample columns): the same score, on an image with a finger's ridge flow.
GreyImage ScoredFinger(bool oneMore) {
  simulators::FingerSpec spec;
  spec.width = spec.height = 600;
  GreyImage finger = simulators::SyntheticFinger(spec);
  const GreyImage lines = ScoredImage(false);
  for (int k = 1; k <= 5; ++k) {
    const int at = 100 * k;
    for (int i = 0; i < 600; ++i) {
      finger.At(i, at) = lines.At(i, 20);   // across the bars
      finger.At(at, i) = lines.At(at, 20);  // along a bar or the white between two
    }
  }
  for (int y = 250; oneMore && y < 256; ++y) finger.At(500, y) = 0;
  if (oneMore) finger.At(500, 256) = 128;
  return finger;
}

TEST(CheckAmpStatusExport, ScoreFiftyCountsAsMissing) {
  const GreyImage fifty = ScoredFinger(false), fiftyOne = ScoredFinger(true);
  ASSERT_EQ(vqt_segment::ridgePresenceScore(vqt_segment::TFPImage(fifty)), 50);
  ASSERT_EQ(vqt_segment::ridgePresenceScore(vqt_segment::TFPImage(fiftyOne)), 51);
  ASSERT_TRUE(imaging::showsFingerRidgeFlow(fiftyOne.pixels.data(), fiftyOne.width, fiftyOne.height));
  std::vector<GreyImage> images(10, fiftyOne);
  images[0] = fifty;
  images[9] = fifty;
  AmpCall call(images);
  ASSERT_EQ(call.Run(), 0);
  EXPECT_EQ(call.count, 2);
  EXPECT_EQ(call.flags, (std::array<std::uint8_t, 10>{1, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

// Noise crosses edges enough, but shows no finger's ridge flow: ten noise images are ten missing
// fingers.
TEST(CheckAmpStatusExport, NoiseIsNoFinger) {
  std::vector<GreyImage> noise;
  std::uint32_t state = 77;
  for (int i = 0; i < 10; ++i) {
    GreyImage image(400, 400);
    for (std::uint8_t& p : image.pixels) {
      state = state * 1664525u + 1013904223u;
      p = static_cast<std::uint8_t>(state >> 24);
    }
    noise.push_back(std::move(image));
  }
  ASSERT_GT(vqt_segment::ridgePresenceScore(vqt_segment::TFPImage(noise[0])), 50);
  AmpCall call(noise);
  ASSERT_EQ(call.Run(), 0);
  EXPECT_EQ(call.count, 10);
  EXPECT_EQ(call.flags, (std::array<std::uint8_t, 10>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST(CheckAmpStatusExport, Failures) {
  const std::vector<GreyImage> images(10, GreyImage(300, 300, 250));
  {
    AmpCall call(images);
    call.pointers[3] = nullptr;  // the first three are valid
    EXPECT_EQ(call.Run(), -1024);
    EXPECT_EQ(call.count, -77);
    EXPECT_EQ(call.flags[0], 0xAB);
  }
  {
    AmpCall call(images);
    call.pointers[0] = call.pointers[9] = nullptr;
    EXPECT_EQ(call.Run(4097, 300), -1011);  // before the pointers are looked at
    EXPECT_EQ(call.Run(300, 4097), -1011);
    EXPECT_EQ(call.Run(), -1021);
  }
  EXPECT_EQ(Lib().CheckAmpStatus(nullptr, 300, 300, nullptr, nullptr), -1020);
  {
    const std::vector<GreyImage> wide(10, GreyImage(4096, 2, 250));
    AmpCall call(wide);
    EXPECT_EQ(call.Run(), -1031);  // no image holds 4096 pixels a side
    EXPECT_EQ(call.count, -77);
  }
}

TEST(RotateFingerExport, TurnsLikeTheImageCode) {
  simulators::FingerSpec spec;
  spec.width = 320;
  spec.height = 400;
  const GreyImage finger = simulators::SyntheticFinger(spec);
  for (std::int32_t degrees : {0, 90, -90, 17, -30, 180, 405}) {
    SCOPED_TRACE(degrees);
    std::vector<std::uint8_t> out(finger.pixels.size(), 0xAB);
    ASSERT_EQ(Lib().RotateFinger(finger.pixels.data(), 320, 400, degrees, out.data()), 0);
    vqt_segment::TFPImage expected(finger);
    vqt_segment::rotateImage(expected, degrees * kPi / 180.0);
    EXPECT_EQ(out, expected.toGreyImage().pixels);
    if (degrees == 0) {
      // The last column and row have no source inside; everything else stays.
      for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 320; ++x)
          ASSERT_EQ(out[y * 320 + x], (x == 319 || y == 399) ? 255 : finger.At(x, y)) << x << "," << y;
    }
  }
  std::vector<std::uint8_t> plus(finger.pixels.size()), minus(finger.pixels.size());
  Lib().RotateFinger(finger.pixels.data(), 320, 400, 90, plus.data());
  Lib().RotateFinger(finger.pixels.data(), 320, 400, -90, minus.data());
  EXPECT_NE(plus, minus);
}

TEST(RotateFingerExport, SizeFailuresLeaveTheOutput) {
  const GreyImage image(4097, 2, 100);
  std::vector<std::uint8_t> out(16, 0xAB);
  EXPECT_EQ(Lib().RotateFinger(image.pixels.data(), 4097, 2, 10, out.data()), -1008);
  EXPECT_EQ(Lib().RotateFinger(image.pixels.data(), 2, 4097, 10, out.data()), -1008);
  EXPECT_EQ(Lib().RotateFinger(image.pixels.data(), 4096, 2, 10, out.data()), -1010);
  EXPECT_EQ(Lib().RotateFinger(image.pixels.data(), 0, 2, 10, out.data()), -1010);
  EXPECT_EQ(out, std::vector<std::uint8_t>(16, 0xAB));
}

}  // namespace

// The application object of the calling program, as the enrolment wizard has one; the library's
// dialog shows in it.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kUnansweredReview) == 0) return RunUnansweredReview(argv[2]);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
