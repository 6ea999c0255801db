// The platen measures: the blob rules on hand-made grids, and the measures on white, grey and
// synthetic slap frames.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/GreyImage.h"
#include "scanner_sdk/FramePresence.h"
#include "simulators/SyntheticFingerprint.h"

namespace wx_sdk {
namespace {

// The outer fifths are columns and rows 0 to 19 and 80 to 99.
constexpr int kSide = 100;  // grid cells each way; an outer fifth is 20 cells

// A filled block of foreground in grid cells, all of one grey.
struct Rect {
  int x, y, width, height;
  uint8_t grey;
};

// Foreground is 0 in the mask and background is 255, with a light grey of 250 under the
// background. Rectangles are not clipped, so they must lie inside the 100 by 100 cells. Where two
// overlap, as in the cross, the later one sets the grey.
BlobGrid gridWith(const std::vector<Rect>& rects) {
  BlobGrid grid;
  grid.width = grid.height = kSide;
  grid.grey.assign(kSide * kSide, 250);
  grid.mask.assign(kSide * kSide, 255);
  for (const Rect& r : rects) {
    for (int y = r.y; y < r.y + r.height; ++y) {
      for (int x = r.x; x < r.x + r.width; ++x) {
        grid.mask[y * kSide + x] = 0;
        grid.grey[y * kSide + x] = r.grey;
      }
    }
  }
  return grid;
}

// The last three fields are the expected result. When nothing is accepted they are 0 blobs, 0
// cells and a mean grey of 255, the value of an empty platen.
struct BlobCase {
  std::string name;
  std::vector<Rect> rects;
  int32_t minimumArea;
  int32_t blobs, area, meanGrey;
};

TEST(BlobLabelling, AcceptsAndRejectsBySizeShapeAndPlace) {
  // The means are weighted by area: 300 cells of 100 and 100 cells of 200 give (30,000 + 20,000) /
  // 400 = 125. A blob is refused only when its whole box lies in an outer fifth, so columns 0 to
  // 18 are out and columns 1 to 20 are in. The cross has 121 cells in a box of 61 * 61 = 3,721,
  // about 3 percent.
  const std::vector<BlobCase> cases = {
      {"compact 150 cells, minimum 10", {{40, 40, 10, 15, 90}}, 10, 1, 150, 90},
      {"compact 150 cells, finger minimum", {{40, 40, 10, 15, 90}}, kFingerMinimumArea, 0, 0, 255},
      {"wholly in the left fifth", {{0, 30, 19, 40, 90}}, 10, 0, 0, 255},
      {"box reaching the left fifth's edge", {{1, 30, 20, 40, 90}}, 10, 1, 800, 90},
      {"wholly in the right fifth", {{81, 30, 19, 40, 90}}, 10, 0, 0, 255},
      {"wholly in the top fifth", {{30, 0, 40, 19, 90}}, 10, 0, 0, 255},
      {"wholly in the bottom fifth", {{30, 81, 40, 19, 90}}, 10, 0, 0, 255},
      {"horizontal line one cell high", {{10, 50, 80, 1, 90}}, 10, 0, 0, 255},
      {"vertical line one cell wide", {{50, 10, 1, 80, 90}}, 10, 0, 0, 255},
      {"thin cross, sparse in its box", {{20, 50, 61, 1, 90}, {50, 20, 1, 61, 90}}, 10, 0, 0, 255},
      {"two blobs of 200, greys 100 and 200", {{25, 30, 10, 20, 100}, {60, 30, 10, 20, 200}}, 10, 2, 400, 150},
      {"300 and 100 cells, greys 100 and 200", {{25, 30, 15, 20, 100}, {60, 30, 10, 10, 200}}, 10, 2, 400, 125},
  };
  for (const BlobCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because labelBlobs clears refused blobs from the mask it is given.
    BlobGrid grid = gridWith(c.rects);
    bool labelled = false;
    PresenceMeasures m = labelBlobs(grid, c.minimumArea, &labelled);
    EXPECT_TRUE(labelled);
    EXPECT_EQ(m.blobs, c.blobs);
    EXPECT_EQ(m.area, c.area);
    EXPECT_EQ(m.meanGrey, c.meanGrey);
    // The mask keeps exactly the accepted cells.
    int foreground = 0;
    for (uint8_t cell : grid.mask) foreground += cell == 0;
    EXPECT_EQ(foreground, c.area);
  }
}

TEST(BlobLabelling, MinimumAndMaximumGreysAreAreaWeighted) {
  BlobGrid grid = gridWith({{25, 30, 15, 20, 100}, {60, 30, 10, 10, 200}});
  // Each blob's own extreme is weighted by its area, so one dark cell does not decide the result
  // alone. The minimum is (40 * 300 + 200 * 100) / 400 = 80 and the maximum (100 * 300 + 220 *
  // 100) / 400 = 130.
  grid.grey[30 * kSide + 25] = 40;   // the first blob's darkest cell
  grid.grey[30 * kSide + 60] = 220;  // the second blob's brightest
  PresenceMeasures m = labelBlobs(grid, 10);
  EXPECT_EQ(m.minGrey, (40 * 300 + 200 * 100) / 400);
  EXPECT_EQ(m.maxGrey, (100 * 300 + 220 * 100) / 400);
}

TEST(BlobLabelling, RunningOutOfLabelsMeasuresAnEmptyPlaten) {
  // Isolated cells on every other row and column: 2,500 labels alive at once.
  BlobGrid grid = gridWith({});
  // No two cells touch, not even at a corner, so no labels can be merged and given back.
  for (int y = 0; y < kSide; y += 2) {
    for (int x = 0; x < kSide; x += 2) grid.mask[y * kSide + x] = 0;
  }
  const std::vector<uint8_t> before = grid.mask;
  // Starts true so that the false below must come from the call. The minimum area of 1 rules out
  // that the cells are refused for their size.
  bool labelled = true;
  PresenceMeasures m = labelBlobs(grid, 1, &labelled);
  EXPECT_FALSE(labelled);
  EXPECT_EQ(m.area, 0);
  EXPECT_EQ(m.blobs, 0);
  EXPECT_EQ(m.meanGrey, 255);
  // A labelling that gives up leaves the mask as it was, unlike one that succeeds.
  EXPECT_EQ(grid.mask, before);

  BlobGrid wrongSize = gridWith({{40, 40, 10, 15, 90}});
  // One cell short of the 10,000 that width and height promise. The same rectangle is accepted in
  // the table above, so the size mismatch alone causes the empty result.
  wrongSize.mask.pop_back();
  EXPECT_EQ(labelBlobs(wrongSize, 10, &labelled).blobs, 0);
  EXPECT_FALSE(labelled);
}

// With -1 all four fingers are there; an index leaves that finger out. Everything else, the seed
// included, stays the same, so two frames differ only by the finger asked for.
simulators::SlapSpec slapSpec(int missingFinger = -1) {
  simulators::SlapSpec spec;
  spec.width = 1000;
  spec.height = 640;
  spec.seed = 7;
  spec.missing_finger = missingFinger;
  return spec;
}

TEST(FramePresence, EmptyAndUniformFramesShowNothing) {
  // The second grey shows that an even darker tone is no finger: there has to be some contrast
  // within the frame.
  for (uint8_t grey : {uint8_t{255}, uint8_t{200}}) {
    SCOPED_TRACE(grey);
    imaging::GreyImage frame(800, 600, grey);
    PresenceMeasures m = measureFingerPresence(frame);
    EXPECT_EQ(m.area, 0);
    EXPECT_EQ(m.blobs, 0);
    EXPECT_EQ(m.meanGrey, 255);
    EXPECT_EQ(m.minGrey, 255);
    EXPECT_EQ(m.maxGrey, 255);
    EXPECT_EQ(measureSlapPresence(frame, 4, true).fingers, 0);
    EXPECT_EQ(measureTexturedBlobs(frame, 10).blobs, 0);
    EXPECT_EQ(checkSensorSurface(frame, frame, 252, 230, 50, 255), kSurfaceClear);
  }
  // A frame without pixels counts as an empty platen too.
  EXPECT_EQ(measureFingerPresence(imaging::GreyImage()).area, 0);
}

TEST(FramePresence, SyntheticSlapIsMeasuredAndItsFingersCounted) {
  const imaging::GreyImage slap = simulators::SyntheticSlap(slapSpec());
  PresenceMeasures m = measureFingerPresence(slap);
  // The bounds are loose on purpose of the picture: only the order of the greys and a clear area
  // are required, not exact figures of the synthetic slap.
  EXPECT_GT(m.area, 5000);
  EXPECT_GE(m.blobs, 1);
  EXPECT_LT(m.minGrey, m.meanGrey);
  EXPECT_LT(m.meanGrey, m.maxGrey);

  SlapPresence slapPresence = measureSlapPresence(slap, 4, true);
  // Both measures must agree on the same frame; the slap measure adds the finger count.
  EXPECT_EQ(slapPresence.measures.area, m.area);
  EXPECT_EQ(slapPresence.fingers, 4);
  EXPECT_EQ(measureSlapPresence(simulators::SyntheticSlap(slapSpec(1)), 4, true).fingers, 3);

  EXPECT_GT(measureTexturedBlobs(slap, 10).blobs, 0);
  EXPECT_EQ(checkSensorSurface(slap, slap, 252, 230, 50, 255), kSurfaceFinger);
}

}  // namespace
}  // namespace wx_sdk
