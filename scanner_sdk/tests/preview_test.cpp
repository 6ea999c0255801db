// The preview: the SDK-wide overlay list through the exports, the memory picture of a preview
// (white start, overlays in slot order, the frame paths into the bitmap), and a child window of
// a test window on an X server of the test's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "platform/DeviceClock.h"
#include "scanner_sdk/CorrectionTables.h"
#include "scanner_sdk/DeviceCapability.h"
#include "scanner_sdk/FrameFilters.h"
#include "scanner_sdk/PreviewWindow.h"
#include "scanner_sdk/Remap.h"
#include "scanner_sdk/SdkManager.h"
#include "scanner_sdk/WX_SDK.h"
#include "scanner_sdk/tests/SdkFixture.h"
#include "testing/ChildProcess.h"

// Last: its macros would change the names of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None

namespace wx_sdk {
namespace {

using sdktest::SdkTest;

// A ceiling for waits that wake on their event; never reached when things work.
constexpr int64_t kCeilingMs = 60000;
// Picture pixels are 0x00RRGGBB. The same value serves as a mask that drops the top byte of a
// pixel read from the X server.
constexpr uint32_t kWhite = 0xFFFFFF;

// Corners run from the top left to the right, down and back, and the far edges lie at x + size and
// y + size. With x 30, y 20 and size 20 the outline runs along columns 30 and 50 and rows 20 and
// 40.
WX_OverlayQuadrangle quadrangle(int32_t x, int32_t y, int32_t size, int32_t colour) {
  WX_OverlayQuadrangle q{};
  q.x1 = x, q.y1 = y, q.x2 = x + size, q.y2 = y, q.x3 = x + size, q.y3 = y + size, q.x4 = x, q.y4 = y + size;
  // Overlay records hold red in the lowest byte while pictures hold it in the third. A record
  // colour of 0xFF0000 is therefore expected as 0x0000FF, blue, in a picture.
  q.colour = colour;
  q.penWidth = 1;
  return q;
}

// Null when the handle has no slot, the slot no device or the device no preview. The pointer is
// borrowed from the device and must not be used after the device is closed.
PreviewWindow* previewOf(int32_t handle) {
  DeviceSlot* slot = SdkManager::instance().lockSlotByHandle(handle, false);
  return slot != nullptr && slot->device ? slot->device->preview.get() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The overlay list

TEST_F(SdkTest, OverlayListStates) {
  addScanner(0, 7001);
  addScanner(0, 7002);
  int32_t count = 0, a = -1, b = -1;
  ASSERT_EQ(WX_InitSDK(0, 0, &count), 0);
  ASSERT_EQ(WX_InitDevice(0, &a), 0);
  ASSERT_EQ(WX_InitDevice(1, &b), 0);
  WX_OverlayQuadrangle q = quadrangle(1, 1, 5, 0xFF);
  std::vector<int32_t> handles;
  // 16 overlays for both devices together; each handle larger than the one before.
  for (int i = 0; i < 16; ++i) {
    int32_t h = -1;
    // Even rounds go to a and odd ones to b, so handles[0], [2] and [4] belong to a and each
    // device ends up with eight. The steps below rely on that split.
    ASSERT_EQ(WX_AddOverlayQuadrangle(i % 2 == 0 ? a : b, &q, &h), 0) << i;
    if (!handles.empty()) {
      EXPECT_GT(h, handles.back());
    }
    handles.push_back(h);
  }
  int32_t h = -1;
  struct Step {
    const char* what;
    int32_t result;
    int32_t expected;
  };
  // The calls run in the order of the rows while the array is being filled, and each row builds on
  // the state left by those before it. Handle 0, for example, is shown twice, hidden once with
  // success and then refused as already hidden. The row with -1 must follow the removal, because
  // it needs a free entry in the list. Moving a row changes the results of others.
  const Step full[] = {
      {"17th on a", WX_AddOverlayQuadrangle(a, &q, &h), WX_ERR_NO_MORE_OVERLAY},
      {"17th on b", WX_AddOverlayQuadrangle(b, &q, &h), WX_ERR_NO_MORE_OVERLAY},
      {"unknown device", WX_AddOverlayQuadrangle(999, &q, &h), WX_ERR_INVALID_HANDLE},
      {"remove one", WX_RemoveOverlay(handles[4]), WX_OK},
      {"remove it again", WX_RemoveOverlay(handles[4]), WX_ERR_INVALID_OVERLAY},
      {"show -1 with a free entry", WX_ShowOverlay(-1, 1), WX_ERR_INVALID_OVERLAY},
      {"remove -1", WX_RemoveOverlay(-1), WX_ERR_INVALID_OVERLAY},
      {"show unknown", WX_ShowOverlay(12345, 1), WX_ERR_INVALID_OVERLAY},
      {"no record", WX_AddOverlayLine(a, nullptr, &h), WX_ERR_INVALID_PARAMETER},
      {"no result", WX_AddOverlayCross(a, reinterpret_cast<const WX_OverlayCross*>(&q), nullptr),
       WX_ERR_INVALID_PARAMETER},
      {"show one", WX_ShowOverlay(handles[0], 1), WX_OK},
      {"show it again", WX_ShowOverlay(handles[0], 1), WX_OK},
      {"hide it", WX_ShowOverlay(handles[0], 0), WX_OK},
      {"hide it again", WX_ShowOverlay(handles[0], 0), WX_ERR_INVALID_OVERLAY},
      {"show all of a", WX_ShowAllOverlay(a, 1), WX_OK},
      {"hide one of a", WX_ShowOverlay(handles[2], 0), WX_OK},
      {"hide all of a, one hidden already", WX_ShowAllOverlay(a, 0), WX_OK},
      {"so the first is hidden", WX_ShowOverlay(handles[0], 0), WX_ERR_INVALID_OVERLAY},
      {"show all of a again", WX_ShowAllOverlay(a, 1), WX_OK},
      {"show all, unknown device", WX_ShowAllOverlay(999, 1), WX_ERR_INVALID_HANDLE},
      {"remove all, unknown device", WX_RemoveAllOverlay(999), WX_ERR_INVALID_HANDLE},
      {"remove all of b", WX_RemoveAllOverlay(b), WX_OK},
      {"show all of b, which has none", WX_ShowAllOverlay(b, 1), WX_OK},
  };
  // The calls are over by now, so a failing row does not stop the later ones from being compared
  // and named.
  for (const Step& step : full) EXPECT_EQ(step.result, step.expected) << step.what;
  // After the removal the next add succeeds with a new, larger handle.
  ASSERT_EQ(WX_AddOverlayText(a, reinterpret_cast<const WX_OverlayText*>(std::string(244, '\0').data()), &h), 0);
  // An entry that becomes free gets a new number, so a handle of a removed overlay does not come
  // to mean a later one.
  EXPECT_GT(h, handles.back());

  // a's shown overlays sit in its preview; closing a takes all of them away, so b gets 16.
  ASSERT_EQ(WX_ExitDevice(a), 0);
  // The limit is shared by both devices, so 16 adds for b can succeed only if nothing of a's is
  // left in the list.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(WX_AddOverlayQuadrangle(b, &q, &h), 0) << i;
  EXPECT_EQ(WX_AddOverlayQuadrangle(b, &q, &h), WX_ERR_NO_MORE_OVERLAY);
  EXPECT_EQ(WX_ExitAllDevices(), 0);
  // b was closed with the rest, so it needs a new handle. The list was full just before, so a
  // single successful add proves that it was emptied.
  b = openScanner(1);
  EXPECT_EQ(WX_AddOverlayQuadrangle(b, &q, &h), 0) << "the list is empty after WX_ExitAllDevices";
}

TEST(PreviewOverlays, TheSlotsOfAPreviewMatchDeviceAndOverlayHandle) {
  platform::SystemDeviceClock clock;
  PreviewPointer preview(createPreview(clock));
  ASSERT_TRUE(preview);
  OverlayEntry entry;
  entry.kind = kOverlayLine;
  entry.deviceHandle = 3;
  for (int i = 0; i < kPreviewOverlaySlots; ++i) {
    // One device handle with overlay handles from 100 upwards, so each slot holds a different
    // pair. `entry` keeps the last pair after the loop.
    entry.overlayHandle = 100 + i;
    ASSERT_EQ(preview->addOverlay(entry), 0);
  }
  EXPECT_EQ(preview->addOverlay(entry), kNoMoreOverlay);
  OverlayEntry other = entry;
  // Handle 100 is in the preview, but for device 3. A match on the overlay handle alone would
  // remove it here.
  other.deviceHandle = 4;
  other.overlayHandle = 100;
  EXPECT_EQ(preview->removeOverlay(other), kInvalidOverlay) << "the same overlay handle of another device";
  other.deviceHandle = 3;
  EXPECT_EQ(preview->removeOverlay(other), 0);
  EXPECT_EQ(preview->removeOverlay(other), kInvalidOverlay);
  // The slot just freed is taken, although the entry is the last one added in the loop. Adding
  // checks for a free slot and does not look for a pair that is already there.
  EXPECT_EQ(preview->addOverlay(entry), 0);
}

TEST(PreviewRegistry, EightPreviewsAProcess) {
  platform::SystemDeviceClock clock;
  std::vector<PreviewPointer> made;
  // The condition lets the loop make one preview more than the limit. If the limit did not hold,
  // the loop would still end, and the size check below would fail.
  while (made.size() <= kPreviewRegistrySize) {
    PreviewPointer preview(createPreview(clock));
    if (!preview) break;
    made.push_back(std::move(preview));
  }
  EXPECT_EQ(made.size(), static_cast<std::size_t>(kPreviewRegistrySize));
  // Destroying a preview gives its place back. The temporary in the next line takes that place and
  // returns it at the end of the statement.
  made.pop_back();
  EXPECT_TRUE(PreviewPointer(createPreview(clock))) << "a freed place is used again";
}

// ---------------------------------------------------------------------------------------------
// The memory picture

template <class Record>
OverlayEntry entryOf(int32_t kind, const Record& record, int32_t overlayHandle) {
  OverlayEntry entry;
  entry.kind = kind;
  // The record is copied as raw bytes, so it has to be a plain structure no larger than the
  // description field. The kind alone tells the drawing code how to read those bytes, so kind and
  // record type must match.
  std::memcpy(entry.description, &record, sizeof record);
  // The device handle is fixed, so an entry built again with the same overlay handle finds the one
  // added earlier when it is passed to removeOverlay.
  entry.deviceHandle = 1;
  entry.overlayHandle = overlayHandle;
  return entry;
}

WX_OverlayText text(int32_t x, int32_t y, int32_t alignment, const std::string& characters, int32_t colour) {
  WX_OverlayText t{};
  t.x = x, t.y = y, t.alignment = alignment;
  // Longer input is cut to the field and no terminator is added. Shorter text ends at the zeros
  // from the initialisation, but text that fills the field has no zero after it, which the last
  // part of PreviewText needs.
  std::memcpy(t.text, characters.data(), std::min(characters.size(), sizeof t.text));
  t.fontHeight = 12;
  std::strcpy(t.fontName, "Arial");
  t.colour = colour;
  return t;
}

// Inclusive bounds. The start values are inverted so that the first pixel found replaces them all;
// right stays -1 when there is none.
struct Extent {
  int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};
// Where the picture is not `background`.
Extent extentOf(const PreviewPicture& picture, uint32_t background) {
  Extent e;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      if (picture.at(x, y) == background) continue;
      e.left = std::min(e.left, x), e.right = std::max(e.right, x);
      e.top = std::min(e.top, y), e.bottom = std::max(e.bottom, y);
    }
  }
  return e;
}

PreviewPicture blackPicture(int width, int height) {
  PreviewPicture p;
  p.width = width, p.height = height;
  // The width is widened before the multiplication, so the product is formed in std::size_t and
  // not in int.
  p.pixels.assign(static_cast<std::size_t>(width) * height, 0);
  return p;
}

class PreviewPictureTest : public ::testing::Test {
 protected:
  PreviewPictureTest() : preview(createPreview(clock)) {}
  // The check is here because googletest's ASSERT macros cannot be used in a constructor. A fatal
  // failure in SetUp also keeps the test body from running with a null preview.
  void SetUp() override { ASSERT_TRUE(preview); }

  // Hands the frame over and waits until the render thread has dealt with it.
  void show(const imaging::GreyImage& frame, bool live = false, int32_t outputWidth = 0, int32_t modeIndex = 0) {
    // Read before the frame is handed over, so that before + 1 is the number of this very frame.
    uint64_t before = preview->framesQueued();
    preview->queueFrame(frame, live, outputWidth, modeIndex);
    ASSERT_EQ(preview->framesQueued(), before + 1);
    // Without the wait, bitmap() could still return the picture of an earlier frame, since the
    // render thread works on its own. A frame that is dropped must count as done as well, or the
    // test with the undersized frame would wait here for the full ceiling.
    ASSERT_TRUE(preview->waitFramesDone(before + 1, kCeilingMs));
  }

  // Declared before `preview`, so the clock exists when createPreview receives it and is destroyed
  // only after the preview.
  platform::SystemDeviceClock clock;
  PreviewPointer preview;
};

imaging::GreyImage gradient(int width, int height) {
  imaging::GreyImage image(width, height);
  for (int y = 0; y < height; ++y) {
    // Neighbours mostly differ by 7 across and by 3 down, so a shifted, swapped or wrongly scaled
    // picture does not compare equal. The remainder by 251 keeps values within a byte: the pixel
    // at (7, 3) is 49 + 9 = 58.
    for (int x = 0; x < width; ++x) image.At(x, y) = static_cast<uint8_t>((x * 7 + y * 3) % 251);
  }
  return image;
}

TEST_F(PreviewPictureTest, StartsWhiteAndDrawsTheOverlaysInSlotOrder) {
  // Left and right are both 5, so the width is 0. The refusal does not spoil the preview: the next
  // call with a proper rectangle succeeds.
  EXPECT_EQ(preview->setViewWindow(0, 5, 5, 5, 40), kPreviewFailed) << "an empty rectangle";
  // The four numbers are left, top, right and bottom, so the size is 74 - 10 = 64 by 68 - 20 = 48.
  ASSERT_EQ(preview->setViewWindow(0, 10, 20, 74, 68), 0);
  PreviewPicture start = preview->picture();
  ASSERT_EQ(start.width, 64);
  ASSERT_EQ(start.height, 48);
  EXPECT_TRUE(std::all_of(start.pixels.begin(), start.pixels.end(), [](uint32_t p) { return p == kWhite; }));
  // bitmap() is the grey layer that frames are written to. picture() is that layer in colour with
  // the overlays drawn on top, so overlays leave the bitmap alone.
  imaging::GreyImage bitmap = preview->bitmap();
  EXPECT_TRUE(std::all_of(bitmap.pixels.begin(), bitmap.pixels.end(), [](uint8_t p) { return p == 255; }));

  WX_OverlayLine line{0, 10, 63, 10, 0x0000FF, 1, {}};             // red
  // Centre (20, 10) with arms of 5 and 4 reaches columns 15 to 25 and rows 6 to 14. It crosses the
  // red line of row 10, where the later slot must win.
  WX_OverlayCross cross{20, 10, 5, 4, 0x00FF00, 1, {}};            // green, after the line
  WX_OverlayQuadrangle square = quadrangle(30, 20, 20, 0xFF0000);  // blue outline
  // A pen of width 5 on row 40 covers rows 38 to 42. Row 40 is also the bottom edge of the square,
  // which this later overlay hides.
  WX_OverlayLine thick{0, 40, 63, 40, 0x808080, 5, {}};
  ASSERT_EQ(preview->addOverlay(entryOf(kOverlayLine, line, 1)), 0);
  ASSERT_EQ(preview->addOverlay(entryOf(kOverlayCross, cross, 2)), 0);
  ASSERT_EQ(preview->addOverlay(entryOf(kOverlayQuadrangle, square, 3)), 0);
  ASSERT_EQ(preview->addOverlay(entryOf(kOverlayLine, thick, 4)), 0);
  struct Pixel {
    int x, y;
    uint32_t expected;
    const char* what;
  };
  // The points lie on the overlays, at their ends and just past them, so a wrong order, length or
  // pen width each shows up at a point of its own.
  const Pixel drawn[] = {
      {2, 10, 0xFF0000, "the line"},
      {20, 10, 0x00FF00, "the cross over the line"},
      {20, 6, 0x00FF00, "cross top"},
      {20, 14, 0x00FF00, "cross bottom"},
      {20, 15, kWhite, "past the cross"},
      {15, 10, 0x00FF00, "cross left end"},
      {40, 20, 0x0000FF, "square top"},
      {50, 30, 0x0000FF, "square right"},
      {40, 40, 0x808080, "thick line over the square's bottom"},
      {40, 30, kWhite, "inside the square, not filled"},
      {10, 38, 0x808080, "pen of width 5"},
      {10, 36, kWhite, "beyond it"},
  };
  PreviewPicture picture = preview->picture();
  for (const Pixel& p : drawn) EXPECT_EQ(picture.at(p.x, p.y), p.expected) << p.what;

  // Removing the cross uncovers the line.
  ASSERT_EQ(preview->removeOverlay(entryOf(kOverlayCross, cross, 2)), 0);
  // The picture in hand is a snapshot, so it has to be fetched again to see the removal. The cross
  // was not painted into the bitmap for good: the line shows again where it was covered.
  picture = preview->picture();
  EXPECT_EQ(picture.at(20, 10), 0xFF0000u);
  EXPECT_EQ(picture.at(20, 6), kWhite);
  // A new setViewWindow starts white again under the same overlays.
  ASSERT_EQ(preview->setViewWindow(0, 0, 0, 64, 48), 0);
  EXPECT_EQ(preview->bitmap().At(5, 5), 255);
  // The new window resets the bitmap but not the overlay slots, so the line added for the first
  // window is drawn in the second.
  EXPECT_EQ(preview->picture().at(2, 10), 0xFF0000u);
}

TEST(PreviewText, AlignedAtTheAnchorAndBoundedToItsField) {
  struct Case {
    int32_t alignment;
    const char* what;
  };
  const int anchor = 100;
  // 0 puts the left edge at the anchor and 2 the right edge. 1, 5 and 7 stand for the rest, which
  // are centred.
  for (const Case& c :
       {Case{0, "left"}, Case{2, "right"}, Case{1, "centred"}, Case{5, "centred"}, Case{7, "centred"}}) {
    PreviewPicture picture = blackPicture(200, 40);
    drawOverlay(entryOf(kOverlayText, text(anchor, 8, c.alignment, "Hello", 0x0000FF), 1), picture);
    Extent cell = extentOf(picture, 0);
    ASSERT_GE(cell.right, cell.left) << c.what;
    EXPECT_EQ(cell.top, 8) << c.what;
    // Both start at the measured values, so only the edge fixed by the alignment is really
    // checked. The other one depends on the width of the font that gets used.
    int expectedLeft = cell.left, expectedRight = cell.right;
    if (c.alignment == 0) expectedLeft = anchor;
    // The anchor column is not part of a right-aligned text: with the anchor at 100 its last
    // column is 99.
    if (c.alignment == 2) expectedRight = anchor - 1;
    EXPECT_EQ(cell.left, expectedLeft) << c.what;
    EXPECT_EQ(cell.right, expectedRight) << c.what;
    if (c.alignment != 0 && c.alignment != 2) {
      // Half of left + right + 1 is the middle of the inclusive range: columns 86 to 113 give 200
      // / 2 = 100. One pixel of difference is allowed because an odd width has no exact middle.
      EXPECT_LE(std::abs((cell.left + cell.right + 1) / 2 - anchor), 1) << c.what;
    }
    EXPECT_NE(std::find(picture.pixels.begin(), picture.pixels.end(), 0xFF0000u), picture.pixels.end())
        << c.what << ": the text colour";
    PreviewPicture onWhite = blackPicture(200, 40);
    std::fill(onWhite.pixels.begin(), onWhite.pixels.end(), kWhite);
    drawOverlay(entryOf(kOverlayText, text(anchor, 8, c.alignment, "", 0x0000FF), 1), onWhite);
    EXPECT_EQ(extentOf(onWhite, kWhite).right, -1) << "an empty text draws nothing";
  }
  // 128 characters without a terminating zero end at their field, whatever follows it.
  PreviewPicture half = blackPicture(2000, 40), whole = blackPicture(2000, 40);
  // Text and picture are both black here, so the extent that is measured comes from the ground
  // laid behind the letters and not from the letters.
  drawOverlay(entryOf(kOverlayText, text(0, 0, 0, std::string(64, 'I'), 0), 1), half);
  WX_OverlayText unterminated = text(0, 0, 0, std::string(128, 'I'), 0);
  ASSERT_NE(unterminated.fontHeight & 0xFF, 0);  // the byte after the field is no terminator
  drawOverlay(entryOf(kOverlayText, unterminated, 1), whole);
  int halfWidth = extentOf(half, 0).right + 1, wholeWidth = extentOf(whole, 0).right + 1;
  // Twice as many equal letters must be about twice as wide, with 2 pixels left for rounding.
  // Reading on past the field would add characters and make the second text wider.
  EXPECT_LE(std::abs(wholeWidth - 2 * halfWidth), 2) << halfWidth << " " << wholeWidth;
}

TEST_F(PreviewPictureTest, FramesReachTheBitmapExactlyScaledOrCorrected) {
  ASSERT_EQ(preview->setViewWindow(0, 0, 0, 40, 30), 0);
  preview->setPreviewDeviceType(0);
  // The frames are handled by the render thread, so it has to be started before show() waits for
  // one. The tests here do it after each setViewWindow that is followed by frames.
  preview->startRendering();
  // A frame of the bitmap's size is copied as it is.
  imaging::GreyImage exact = gradient(40, 30);
  // Equal sizes must bypass the scaling, so the comparison is byte for byte.
  show(exact);
  EXPECT_EQ(preview->bitmap().pixels, exact.pixels);
  // A grey value is repeated in all three colour bytes: 58 becomes 0x3A3A3A.
  EXPECT_EQ(preview->picture().at(7, 3), exact.At(7, 3) * 0x010101u);
  // Another size is scaled to it.
  imaging::GreyImage big = gradient(80, 60), expected(40, 30);
  show(big);
  // The expected picture is made with the same scaler and the area mode, so the test fixes which
  // interpolation the preview uses and not the arithmetic of the scaler.
  ASSERT_TRUE(scaleImage(big, expected, ScaleInterpolation::area));
  EXPECT_EQ(preview->bitmap().pixels, expected.pixels);

  // Type 50: a 936 x 560 frame is corrected into 500 x 500 before scaling; 500 x 500 is not.
  CorrectionTables tables;
  // The tables are built for frames of 936 by 560, the size of `raw` below.
  buildTables500(936, 560, tables);
  preview->loadTables500(tables);
  preview->setPreviewDeviceType(50);
  ASSERT_EQ(preview->setViewWindow(0, 0, 0, 250, 250), 0);
  preview->startRendering();
  imaging::GreyImage raw = gradient(936, 560), corrected(500, 500), scaled(250, 250);
  show(raw);
  PreviewRemap remap;
  // A separate remap repeats the preview's steps in the same order, first the correction to 500 by
  // 500 and then the scaling to 250 by 250. Scaling first would give other pixels.
  ASSERT_TRUE(remap.setTables(tables, false));
  ASSERT_TRUE(remap.correct(raw, false, corrected));
  ASSERT_TRUE(scaleImage(corrected, scaled, ScaleInterpolation::area));
  EXPECT_EQ(preview->bitmap().pixels, scaled.pixels);
  // A frame that already has the corrected size goes straight to the scaler, even though the
  // tables are loaded and the type is still 50. Correcting it a second time would distort it.
  imaging::GreyImage square = gradient(500, 500);
  show(square);
  ASSERT_TRUE(scaleImage(square, scaled, ScaleInterpolation::area));
  EXPECT_EQ(preview->bitmap().pixels, scaled.pixels);
}

TEST_F(PreviewPictureTest, LiveFramesOfALinkedCaptureAreCroppedToTheOutputWindow) {
  const uint32_t type = 0;
  int32_t c22 = deviceCapability(type, 22), c23 = deviceCapability(type, 23);
  int32_t c26 = deviceCapability(type, 26), c27 = deviceCapability(type, 27);
  ASSERT_GT(c22, 0);
  ASSERT_GT(c26, 0);
  preview->setPreviewDeviceType(type);
  imaging::GreyImage frame = gradient(200, 150);
  // The multiplication comes first because this is integer division: a quotient below 1 would
  // otherwise be cut to 0 before it meets the frame size.
  int w = c26 * 200 / c22, h = c27 * 150 / c23;
  // The window gets exactly the size of the crop, so a cropped frame reaches the bitmap without
  // any scaling.
  ASSERT_EQ(preview->setViewWindow(0, 0, 0, w, h), 0);
  preview->startRendering();
  struct Case {
    bool linked, live;
    int32_t outputWidth;
    bool cropped;
  };
  // The first row meets all three conditions: a linked capture, a live frame and an output width
  // equal to c26. Each other row breaks just one of them and must fall back to scaling the whole
  // frame.
  for (const Case& c : {Case{true, true, c26, true}, Case{false, true, c26, false}, Case{true, false, c26, false},
                        Case{true, true, c26 + 1, false}}) {
    preview->setCaptureStateLink(c.linked);
    show(frame, c.live, c.outputWidth);
    imaging::GreyImage expected(w, h), part;
    if (c.cropped) {
      // The crop is centred across the frame and sits at its bottom edge. If w were 160 and h 140,
      // it would start at column 20 and row 10.
      ASSERT_EQ(cropImage(frame, (200 - w) / 2, 150 - h, w, h, part), kCropDone);
      expected = part;
    } else {
      ASSERT_TRUE(scaleImage(frame, expected, ScaleInterpolation::area));
    }
    EXPECT_EQ(preview->bitmap().pixels, expected.pixels) << c.linked << c.live << c.outputWidth;
  }
  // A frame smaller than the crop it needs is not shown.
  imaging::GreyImage before = preview->bitmap();
  preview->setCaptureStateLink(true);
  preview->setPreviewDeviceType(type);
  // One pixel cannot hold the crop, so the bitmap must stay as it is. show() returns only after
  // the frame has been dealt with, so the comparison does not simply run too early.
  show(gradient(1, 1), true, c26);
  EXPECT_EQ(preview->bitmap().pixels, before.pixels);
}

// ---------------------------------------------------------------------------------------------
// The child window on an X server

// An X server of the test's own on a display number it picks; it names it once it is ready.
class XServer {
 public:
  // With -displayfd 1 the server picks a free display number and writes it to its standard output
  // once it accepts connections. That avoids a clash with other servers and replaces a fixed
  // delay. -noreset keeps it from resetting when its last client leaves. The 480 by 360 screen has
  // room for the 400 by 300 parent window.
  XServer()
      : process_("/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "480x360x24"}) {
    // An output of "5" and a newline becomes ":5". The name stays empty if the line does not come,
    // and SetUp tests for that.
    if (process_.WaitFor("\n")) name_ = ":" + process_.Text().substr(0, process_.Text().find('\n'));
  }
  const std::string& name() const { return name_; }

 private:
  qvtesting::ChildProcess process_;
  std::string name_;
};

std::vector<Window> childrenOf(Display* display, Window window) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<Window> found;
  // Xlib allocates the list and the caller must release it with XFree, so the ids are copied into
  // the vector first. A window without children yields an empty vector.
  if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr) {
    found.assign(children, children + count);
    XFree(children);
  }
  return found;
}

PreviewPicture screenshot(Display* display, Window window, int width, int height) {
  PreviewPicture shot = blackPicture(width, height);
  XImage* image =
      XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  // The empty picture has no pixels, so the size check of the caller fails and keepScreenshot
  // skips it.
  if (image == nullptr) return PreviewPicture{};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      shot.pixels[static_cast<std::size_t>(y) * width + x] = XGetPixel(image, x, y) & kWhite;
  }
  // Frees the pixel data together with the image structure, so it has to come after the last
  // XGetPixel.
  XDestroyImage(image);
  return shot;
}

// For the documentation: the picture written where QV_SCREENSHOT_DIR names a folder.
void keepScreenshot(const PreviewPicture& shot, const char* name) {
  const char* folder = std::getenv("QV_SCREENSHOT_DIR");
  // Without the variable nothing is written, so an ordinary test run leaves no files behind.
  if (folder == nullptr || shot.pixels.empty()) return;
  // The matrix uses the picture's memory without copying it. The cast is needed by the constructor
  // only, as the pixels are just read. On a little-endian machine 0x00RRGGBB lies in memory as
  // blue, green, red and zero, which fits BGRA; the conversion then drops the zero byte, which
  // would otherwise count as full transparency.
  cv::Mat bgra(shot.height, shot.width, CV_8UC4, const_cast<uint32_t*>(shot.pixels.data())), bgr;
  cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
  cv::imwrite(std::string(folder) + "/" + name, bgr);
}

class PreviewWindowTest : public SdkTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.name().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", server_.name().c_str(), 1);
    // This is the test's own connection, apart from the one the SDK makes for its child window.
    // What one of them sends is not ordered against the other unless it is synchronised.
    display_ = XOpenDisplay(server_.name().c_str());
    ASSERT_NE(display_, nullptr);
    int screen = DefaultScreen(display_);
    parent_ =
        XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, kParentWidth, kParentHeight, 0, 0, 0x203040);
    // Selected before the window is mapped. Without this mask the server would send no Expose
    // events and parentExposed() would report false whatever happened.
    XSelectInput(display_, parent_, ExposureMask);
    XMapWindow(display_, parent_);
    // Waits until the server has carried out the requests, so the parent window exists before the
    // SDK refers to it over another connection.
    XSync(display_, False);
  }
  void TearDown() override {
    // The SDK's connections go before the server does.
    WX_ExitAllDevices();
    // TearDown also runs after a failed SetUp, when the connection may not have been opened.
    if (display_ != nullptr) XCloseDisplay(display_);
    ::unsetenv("DISPLAY");
  }
  // Drops the parent's events seen so far; true when one was an exposure.
  bool parentExposed() {
    // Brings in the events the server has already produced, so that the loop below finds them in
    // the local queue.
    XSync(display_, False);
    bool exposed = false;
    // The loop takes out every waiting Expose event and not just the first, so that a later call
    // reports only new ones.
    for (XEvent event; XCheckTypedWindowEvent(display_, parent_, Expose, &event);) exposed = true;
    return exposed;
  }

  static constexpr int kParentWidth = 400, kParentHeight = 300;
  XServer server_;
  Display* display_ = nullptr;
  Window parent_ = 0;
};

TEST_F(PreviewWindowTest, AChildWindowShowsThePictureDuringACaptureAndGoesWithTheStop) {
  simulators::SlapScannerSimulator& scanner = addScanner(0, 7101);
  int32_t handle = openScanner(0);
  ASSERT_GT(handle, 0);
  // Fingers lie on the platen from the start; the capture runs without the surface check.
  scanner.withModel([](simulators::SlapScannerModel& model) { model.setScene(simulators::PlatenScene::Slap); });
  ASSERT_EQ(WX_SetAutomaticCalibrate(handle, 0), 0);
  // The preview belongs to the device and outlives a stop of the view, so this pointer serves the
  // whole test up to the closing of the device.
  PreviewWindow* preview = previewOf(handle);
  ASSERT_NE(preview, nullptr);

  // Something that is not a window: -300, and the rectangle is kept all the same.
  EXPECT_EQ(WX_SetViewWindow(handle, parent_ + 0x100000, 1, 2, 3, 4, 0), WX_ERR_PREVIEW_WINDOW);
  DeviceSlot* slot = SdkManager::instance().lockSlotByHandle(handle, false);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->viewRect, (std::array<int32_t, 4>{1, 2, 3, 4}));

  const int left = 40, top = 30, width = 320, height = 240;
  // The rectangle is given by its corners and not by a size: 40, 30, 360 and 270 for a window of
  // 320 by 240.
  const int32_t rect[4] = {left, top, left + width, top + height};
  ASSERT_EQ(WX_SetViewWindow2(handle, parent_, rect, 0), 0);
  ASSERT_TRUE(preview->waitPresentations(1, kCeilingMs));
  // A calibration closes the preview and opens it again at the same place (a new window of a new
  // connection, which the server may give the same id).
  scanner.withModel([](simulators::SlapScannerModel& model) { model.setScene(simulators::PlatenScene::Empty); });
  // The fingers are taken off the platen for the calibration and put back right after it, because
  // the outline further down needs a frame that shows them.
  EXPECT_EQ(WX_Calibrate(handle), 0);
  EXPECT_TRUE(preview->running());
  ASSERT_TRUE(preview->waitPresentations(1, kCeilingMs));
  scanner.withModel([](simulators::SlapScannerModel& model) { model.setScene(simulators::PlatenScene::Slap); });
  std::vector<Window> children = childrenOf(display_, parent_);
  // A single child means that the window from before the calibration is gone and not left beneath
  // the new one.
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0], preview->childWindow());
  XWindowAttributes placed;
  ASSERT_NE(XGetWindowAttributes(display_, children[0], &placed), 0);
  // X reports the position relative to the parent, so it can be compared with the rectangle as it
  // was passed.
  EXPECT_EQ(placed.x, left);
  EXPECT_EQ(placed.y, top);
  EXPECT_EQ(placed.width, width);
  EXPECT_EQ(placed.height, height);

  // Overlays over the live frames; the outline is laid around the fingers once they show.
  WX_OverlayText caption = text(width / 2, 4, 1, "Place four fingers", 0x0000FF);
  // The arms reach 12 pixels from the centre at (160, 120). The record colour 0xFF0000 is blue,
  // which is what the check of the cross further down looks for.
  WX_OverlayCross centre{width / 2, height / 2, 12, 12, 0xFF0000, 2, {}};
  int32_t overlay = -1;
  ASSERT_EQ(WX_AddOverlayText(handle, &caption, &overlay), 0);
  int32_t crossHandle = -1;
  ASSERT_EQ(WX_AddOverlayCross(handle, &centre, &crossHandle), 0);
  // Adding puts the overlays on the list, and this call puts both into the preview's picture.
  ASSERT_EQ(WX_ShowAllOverlay(handle, 1), 0);

  ASSERT_EQ(WX_SetCaptureMode(handle, 4, 0, 0), 0);
  ASSERT_EQ(WX_StartCapture(handle, 0, 0), 0);
  // Three frames dealt with are enough for the preview; the capture need not finish and is aborted
  // next.
  ASSERT_TRUE(preview->waitFramesDone(3, kCeilingMs));
  ASSERT_EQ(WX_AbortCapture(handle), 0);
  ASSERT_TRUE(slot->device->waitThreadsParked(kCeilingMs));
  // The order matters. Only when the capture threads are parked does framesQueued() stop growing,
  // and waiting for that final count leaves bitmap and picture at rest for the comparisons below.
  ASSERT_TRUE(preview->waitFramesDone(preview->framesQueued(), kCeilingMs));
  // The outline around every dark (finger) pixel of the frame shown, a few pixels off them.
  imaging::GreyImage bitmap = preview->bitmap();
  // The box starts inverted, so the first dark pixel sets all four sides. If there is none, x1
  // stays -1, which is tested next.
  int x0 = width, y0 = height, x1 = -1, y1 = -1;
  for (int y = 0; y < bitmap.height; ++y)
    for (int x = 0; x < bitmap.width; ++x)
      if (bitmap.At(x, y) < 128) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  ASSERT_GE(x1, 0) << "a frame with fingers was shown";
  // A pen of 3 reaches one pixel to either side of the line, so a distance of 6 keeps the outline
  // clear of the dark pixels. With the leftmost one at 50 the line lies at 44 and covers 43 to 45.
  // Near the border the distance shrinks to keep the line inside the window.
  constexpr int kMargin = 6;
  x0 = std::max(0, x0 - kMargin), y0 = std::max(0, y0 - kMargin);
  x1 = std::min(width - 1, x1 + kMargin), y1 = std::min(height - 1, y1 + kMargin);
  WX_OverlayQuadrangle frame{};
  frame.x1 = x0, frame.y1 = y0, frame.x2 = x1, frame.y2 = y0, frame.x3 = x1, frame.y3 = y1, frame.x4 = x0;
  frame.y4 = y1, frame.colour = 0x00C000, frame.penWidth = 3;
  int32_t outline = -1;
  ASSERT_EQ(WX_AddOverlayQuadrangle(handle, &frame, &outline), 0);
  ASSERT_EQ(WX_ShowOverlay(outline, 1), 0);
  // Read before the repaint is asked for, so that the presentation it causes counts as later than
  // this number.
  const uint64_t shown = preview->presentations();
  preview->repaint();
  // No more frames arrive and the outline is already shown, so this picture is the final one and
  // can serve as the reference for both attempts.
  PreviewPicture picture = preview->picture();
  // A presentation already under way when the outline was laid may end first, with the picture
  // before it; the one the repaint asked for follows.
  std::size_t differing = 0;
  for (uint64_t presented = shown + 1; presented <= shown + 2; ++presented) {
    ASSERT_TRUE(preview->waitPresentations(presented, kCeilingMs));
    PreviewPicture shot = screenshot(display_, children[0], width, height);
    ASSERT_EQ(shot.pixels.size(), picture.pixels.size());
    differing = 0;
    // Counts the pixels that differ. The screenshot has its top byte masked off, so the pixels of
    // the picture must have a zero there too.
    for (std::size_t i = 0; i < shot.pixels.size(); ++i) differing += shot.pixels[i] != picture.pixels[i];
    if (differing == 0) break;
  }
  EXPECT_EQ(differing, 0u) << "the window shows the memory picture";
  // Half way down the left and right sides, away from the corners. The green value reads the same
  // in both colour orders because it is the middle byte.
  EXPECT_EQ(picture.at(x0, (y0 + y1) / 2), 0x00C000u) << "the outline";
  EXPECT_EQ(picture.at(x1, (y0 + y1) / 2), 0x00C000u) << "the outline";
  keepScreenshot(screenshot(display_, parent_, kParentWidth, kParentHeight), "preview_window.png");
  // A shown overlay that is removed leaves the picture.
  const int armX = width / 2 + 10, armY = height / 2;
  EXPECT_EQ(picture.at(armX, armY), 0x0000FFu) << "the cross";
  ASSERT_EQ(WX_RemoveOverlay(crossHandle), 0);
  // Only the absence of blue is required, since the colour underneath depends on the frame.
  EXPECT_NE(preview->picture().at(armX, armY), 0x0000FFu);

  // The stop destroys the child window and lets the parent repaint the area.
  parentExposed();
  // The exposures seen so far were dropped just before, so the one found below must come from the
  // area that the child window uncovers.
  ASSERT_EQ(WX_StopViewWindow(handle), 0);
  EXPECT_TRUE(childrenOf(display_, parent_).empty());
  EXPECT_TRUE(parentExposed());
  // 0 stands for no window; the preview itself is still there and can be started again.
  EXPECT_EQ(preview->childWindow(), 0u);
  // Another start makes a new window; closing the device takes it away too.
  ASSERT_EQ(WX_SetViewWindow(handle, parent_, 0, 0, 100, 80, 0), 0);
  ASSERT_TRUE(preview->waitPresentations(1, kCeilingMs));
  EXPECT_EQ(childrenOf(display_, parent_).size(), 1u);
  // The view has not been stopped here, so the closing must remove the child window by itself.
  // `preview` and `slot->device` must not be used from here on.
  ASSERT_EQ(WX_ExitDevice(handle), 0);
  EXPECT_TRUE(childrenOf(display_, parent_).empty());
}

}  // namespace
}  // namespace wx_sdk
