#pragma once
// The rolled-finger machinery the capture threads drive frame by frame: one RollState per
// rolling scanner, the analysis of a frame (is a finger there, where, how dry, how dirty is the
// platen), the following of the roll (direction, speed, start and end), the stitching of each
// new stripe of the finger onto the rolled image and the verdict. Everything runs on the calling
// capture thread; nothing locks and nothing is shared between states.
//
// Order of use: createRollState when the frame size is known; analyseRollFrame on each frame
// until a finger moves one way; resetRollState with that direction and the finger's edges;
// processRollFrame on every frame until it returns non-zero (isRollLongEnough and rollVerdict
// may be asked between frames).

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "imaging/GreyImage.h"
#include "platform/DeviceClock.h"

namespace wx_sdk {

// Internal result codes of the roll (the SDK's code mapping publishes them).
enum RollCode : int {
  kRollGoOn = 0,
  kRollAccepted = -800,
  kRollTooShort = -670,        // lifted before the roll was long enough
  kRollDirtyPlaten = -665,     // blobs besides the finger (counted, not returned by the roll)
  kRollWrongDirection = -664,  // moved back against the roll direction
  kRollTooFast = -658,         // too many jumps of the finger centre
  kRollPartLifted = -657,      // part of the finger lifted during the roll
  kRollShifted = -656,         // the finger slid or stitching failed too often
  kRollTooDry = -654,
  kRollNoFinger = -652,
  kRollBadFrame = -10,     // a frame of another size than the state's
  kRollSensorDirty = 648,  // one blob covers most of the platen, or too many blobs
};

// What stitchRollFrame did with a frame.
enum StitchResult : int {
  kStitched = 0,
  kStitchRefused = 1,
  kStitchedWithReservations = 2,
  kStitchMovedTooLittle = 3,
  kStitchMovedBackwards = 4,
};

enum RollDirection : int {
  kRollTowardsLargerX = 0,
  kRollTowardsSmallerX = 1,
  kRollDirectionUnknown = 2,
};

// The five frame-analysis settings of a roll.
struct RollSettings {
  int greyLimit = 230;
  int dryLimit = 209;
  int minRowCount = 20;
  int minColumnCount = 67;
  int spare = 82;  // read by nothing
};
// The settings of roll profile 1, 2 or 3 (others: profile 1).
RollSettings rollProfileSettings(int profile);

inline constexpr int kStripeStride = 212;
inline constexpr int kSweepLimit = 320;

// A quarter row's finger extent: (first x, last x), (quarter width, -1) when empty.
using RowExtent = std::pair<int, int>;

struct RollState {
  int width = 0, height = 0, quarterWidth = 0, quarterHeight = 0;
  const platform::DeviceClock* clock = nullptr;

  int startCentre = -1, lastCentre = -1, previousCentre = -1, earlierCentre = -1;
  RollSettings settings;

  std::vector<RowExtent> rowExtents;
  std::vector<std::uint8_t> stripe, textureStripe;  // height rows of kStripeStride bytes
  int stripeWidth = 0;

  int direction = kRollDirectionUnknown;
  int startLeft = 0, startRight = 0, currentLeft = 0, currentRight = 0;
  bool firstFrame = true;
  int startRows = 0;  // finger rows (quarter scale) at the roll's first frame

  // Counters of one roll.
  int longEnough = 0, framesSeen = 0, framesStitched = 0, dirtyFrames = 0, dryFrames = 0, liftedFrames = 0,
      failedStitches = 0, difficultRun = 0, refusedStitches = 0, partialStitches = 0, moderateJumps = 0, bigJumps = 0;

  int profile = 1;
  bool frameSeen = false;

  // Quarter-scale grey images and finger masks.
  imaging::GreyImage previousGrey, previousMask, currentGrey, currentMask, savedGrey, savedMask;

  int shiftEvents = 0;
  bool firstMotion = true;

  bool pacing = false;
  std::array<int, 5> intervals{};  // ms, newest first
  int meanInterval = 0;
  bool timerPrimed = false;
  int pacedMs = 0;
  std::int64_t lastCounter = 0;
};

// A state for frames of width x height; null when a side is below 1. `clock` defaults to the
// SDK's real clock and must outlive the state.
std::unique_ptr<RollState> createRollState(int width, int height, const platform::DeviceClock* clock = nullptr);

// Starts a roll: direction, the finger's edges in frame pixels, the settings, profile, pacing
// and the mean frame interval in ms. 1, or 0 for a null state.
int resetRollState(RollState* state, int direction, int startLeft, int startRight, const RollSettings& settings,
                   int profile, bool pacing, int frameInterval);
int isRollLongEnough(const RollState* state);
// The end code of the roll: a roll that was not long enough, took two frames or fewer or swept
// no more than kSweepLimit pixels is kRollWrongDirection when the finger went back more than 30
// pixels against the roll direction, else kRollTooShort; any other from its counters. 0 for a
// null state.
int rollVerdict(const RollState* state);
// Whether the finger has moved since the roll started (an edge by 16 pixels or more): false for a
// finger lying still, and for a null state.
bool rollMoved(const RollState* state);

struct RollFrameAnalysis {
  bool fingerPresent = false;
  std::array<int, 4> box{-1, 0, -1, 0};  // first and last finger column, first and last row (quarter)
  int centre = 0;                        // quarter x
  int meanGrey = 255;
};

// Analyses one frame (its texture frame of the same size decides what is finger): 0, -665,
// -654, -652 or 648. The quarter grey image, the quarter mask and the row extents go where given.
int analyseRollFrame(const imaging::GreyImage& frame, const imaging::GreyImage& texture, const RollSettings& settings,
                     RollFrameAnalysis& result, imaging::GreyImage* quarterImage = nullptr,
                     imaging::GreyImage* mask = nullptr, std::vector<RowExtent>* rowExtents = nullptr);

// One roll step on a frame pair of the state's size into the two rolled images (made frame-sized
// and white when they are not): 0 to go on, or the end code (-670, -664, 648 or the verdict).
int processRollFrame(RollState& state, const imaging::GreyImage& frame, const imaging::GreyImage& texture,
                     imaging::GreyImage& rolled, imaging::GreyImage& rolledTexture);

// The stitch of one frame onto the state's stripes; `shift` receives the stripe columns to use.
StitchResult stitchRollFrame(RollState& state, const imaging::GreyImage& frame, const imaging::GreyImage& texture,
                             int* shift, int newCentre, int lastCentre, bool towardsSmallerX);

}  // namespace wx_sdk
