#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "segmentation/BoxTopology.h"

namespace vqt_segment {
namespace {

struct Box {
  std::int32_t cx, cy, tly, err;
};

std::vector<FingerBoxRecord> Records(const std::vector<Box>& boxes) {
  std::vector<FingerBoxRecord> records;
  for (const Box& b : boxes) {
    FingerBoxRecord r;
    r.cx = b.cx;
    r.cy = b.cy;
    r.tly = b.tly;
    r.err = b.err;
    records.push_back(r);
  }
  return records;
}

TEST(BoxTopology, Cases) {
  struct Case {
    const char* name;
    std::vector<Box> boxes;
    std::int32_t remaining;
    std::set<std::int32_t> removed;
  };
  const Case cases[] = {
      {"four separated boxes",
       {{200, 500, 300, 0}, {500, 400, 200, 0}, {800, 450, 250, 0}, {1100, 600, 400, 0}},
       4,
       {}},
      {"five boxes 200 apart: the first pair loses its lower box",
       {{200, 500, 300, 0}, {400, 400, 200, 0}, {600, 450, 250, 0}, {800, 600, 400, 0}, {1000, 500, 300, 0}},
       4,
       {0}},
      {"five boxes 200 apart, the upper of the first pair latent",
       {{200, 500, 300, 0}, {400, 400, 200, 1}, {600, 450, 250, 0}, {800, 600, 400, 0}, {1000, 500, 300, 0}},
       4,
       {1}},
      {"a thumb at the end, its top below every centre: it goes, not the little finger closest to the ring",
       {{200, 500, 300, 0}, {500, 400, 200, 0}, {800, 450, 250, 0}, {960, 600, 450, 0}, {1300, 1100, 900, 0}},
       4,
       {4}},
      {"an end box lower than the others but above a centre: the closest pair decides",
       {{200, 500, 300, 0}, {400, 400, 200, 0}, {700, 450, 250, 0}, {1000, 600, 450, 0}, {1300, 900, 500, 0}},
       4,
       {0}},
      {"one above the other: the lower goes", {{300, 300, 100, 0}, {400, 900, 700, 0}}, 1, {1}},
      {"one above the other, the upper one latent", {{300, 300, 100, 1}, {400, 900, 700, 0}}, 1, {0}},
      {"one above the other, both latent: the later goes", {{300, 300, 100, 1}, {400, 900, 700, 1}}, 1, {1}},
      {"three in one column: only the uppermost stays",
       {{500, 900, 800, 0}, {500, 600, 500, 0}, {500, 300, 200, 0}},
       1,
       {0, 1}},
      {"centres 0, 100, 200: once 100 goes, 0 and 200 both stay",
       {{0, 300, 100, 0}, {100, 900, 700, 0}, {200, 300, 100, 0}},
       2,
       {1}},
      {"same top, close centres: the earlier goes", {{300, 500, 100, 0}, {420, 600, 100, 0}}, 1, {0}},
      {"centres exactly 150 apart are neighbours, not a pair", {{300, 500, 100, 0}, {450, 600, 200, 0}}, 2, {}},
      {"identical centres: both come back", {{300, 500, 100, 0}, {300, 500, 200, 0}}, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::int32_t> removed{99};
    EXPECT_EQ(checkTopology(1600, Records(c.boxes), removed), c.remaining);
    EXPECT_EQ(removed, c.removed);
  }
}

TEST(BoxTopology, CountLimitDropsTheClosestPairFirst) {
  // Six boxes, gaps 300, 200, 160, 250, 170: the pair 160 apart (entries 2 and 3) goes first,
  // then the gap of 170 at the end.
  const std::vector<Box> boxes = {{100, 500, 300, 0}, {400, 500, 300, 0},  {600, 500, 310, 0},
                                  {760, 500, 300, 0}, {1010, 500, 300, 0}, {1180, 500, 290, 0}};
  std::set<std::int32_t> removed;
  EXPECT_EQ(checkTopology(1600, Records(boxes), removed), 4);
  EXPECT_EQ(removed, (std::set<std::int32_t>{2, 4}));
}

TEST(BoxTopology, DropOneBoxKeepsIndicesInStep) {
  TopologyList list;
  list.boxes = Records({{100, 0, 10, 0}, {500, 0, 20, 0}, {560, 0, 5, 0}});
  list.inputIndex = {7, 8, 9};
  std::set<std::int32_t> removed;
  EXPECT_EQ(dropOneBox(1600, list, removed), 2);
  EXPECT_EQ(removed, (std::set<std::int32_t>{8}));  // the lower of the closest pair
  EXPECT_EQ(list.inputIndex, (std::vector<std::int32_t>{7, 9}));
  TopologyList single;
  single.boxes = Records({{100, 0, 10, 0}});
  single.inputIndex = {3};
  EXPECT_EQ(dropOneBox(1600, single, removed), 0);
  EXPECT_EQ(removed, (std::set<std::int32_t>{3, 8}));
}

TEST(BoxTopology, RefusesMoreThan32) {
  std::vector<FingerBoxRecord> many(33);
  std::set<std::int32_t> removed{5};
  EXPECT_EQ(checkTopology(1600, many, removed), -1);
  EXPECT_EQ(removed, (std::set<std::int32_t>{5}));  // nothing else done
}

}  // namespace
}  // namespace vqt_segment
