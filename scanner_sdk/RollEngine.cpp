/*
 * Builds one fingerprint image from the frames of a finger rolled sideways, and judges the roll.
 * Once a state has been created and reset, processRollFrame takes the frames in turn: it locates
 * the finger, checks its progress in the roll direction and either copies the frame whole or has
 * stitchRollFrame blend a seam. The state carries a stripe of the last accepted frame beside the
 * finger's centre, against which the next seam is blended. Counts of jumps, slides and poor seams
 * gather on the way, and rollVerdict weighs them when the roll ends.
 */
#include "scanner_sdk/RollEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "scanner_sdk/RollSeam.h"
#include "scanner_sdk/ScannerClock.h"

namespace wx_sdk {
namespace {

using imaging::GreyImage;

constexpr int kBackwardsTolerance = 15;
constexpr int kRestartReach = 30;
constexpr int kLongEnoughMove = 92;
constexpr int kWholeFrameMove = 11;
constexpr int kLeastStitchMove = 16;
constexpr int kNarrowestSeam = 20, kWidestSeam = 80;
constexpr int kSlideCheckMs = 250;

// Longest advance of the centre over one, two and three accepted frames that is not a jump. With
// 152, 288 and 410, steps of 150 and 145 each pass t1, but their sum of 295 exceeds t2 and counts.
struct JumpLimits {
  int t1, t2, t3;
};
JumpLimits Jumps(int profile) { return profile == 1 ? JumpLimits{212, 402, 572} : JumpLimits{152, 288, 410}; }

// Row y of a stripe buffer (kStripeStride bytes a row).
std::uint8_t* StripeRow(std::vector<std::uint8_t>& stripes, int y) {
  return stripes.data() + static_cast<std::size_t>(y) * kStripeStride;
}

// The stripe pair's `s` columns starting at byte `at` as images.
GreyImage StripeImage(std::vector<std::uint8_t>& stripes, int height, int at, int s) {
  GreyImage image(s, height);
  for (int y = 0; y < height; ++y) std::memcpy(image.Row(y), StripeRow(stripes, y) + at, static_cast<std::size_t>(s));
  return image;
}

// The slide check: how far the finger's skin moved between the previous and the current quarter
// images, from patches around grid points where both show finger.
bool Slid(const RollState& st, int seamResult) {
  // The displacements tried are all 25 within two pixels, then eight directions at 3 to 7. One
  // pixel of these quarter-size images is 4 pixels of the frame.
  static constexpr int kOffsets[] = {3, 4, 5, 6, 7};
  std::vector<std::pair<int, int>> candidates;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) candidates.emplace_back(dx, dy);
  for (int r : kOffsets)
    for (const auto& c : {std::pair{r, 0}, {r, -r}, {r, r}, {0, -r}, {0, r}, {-r, 0}, {-r, -r}, {-r, r}})
      candidates.push_back(c);
  const GreyImage &pg = st.previousGrey, &pm = st.previousMask, &cg = st.currentGrey, &cm = st.currentMask;
  const int w = pg.width, h = pg.height;
  struct Match {
    int length2;
    long difference;
  };
  std::vector<Match> matches;
  for (int py = 6; py < h; py += 12)
    for (int px = 6; px < w; px += 12) {
      if (pm.At(px, py) != 0 || cm.At(px, py) != 0) continue;
      long best = -1;
      int bestLength = 0;
      for (const auto& [dx, dy] : candidates) {
        long sum = 0, count = 0;
        for (int y = std::max(0, py - 8); y <= std::min(h - 1, py + 8); ++y)
          for (int x = std::max(0, px - 8); x <= std::min(w - 1, px + 8); ++x) {
            const int cx = x + dx, cy = y + dy;
            if (pm.At(x, y) != 0 || cx < 0 || cy < 0 || cx >= w || cy >= h || cm.At(cx, cy) != 0) continue;
            const long d = pg.At(x, y) - cg.At(cx, cy);
            sum += d * d;
            ++count;
          }
        // A patch has at most 17 x 17 = 289 pixels; with fewer than 115 pairs of finger pixels the
        // mean is not used.
        if (count < 115) continue;
        const long mean = sum / count;
        if (best < 0 || mean < best) {
          best = mean;
          bestLength = dx * dx + dy * dy;
        }
      }
      if (best >= 0) matches.push_back({bestLength, best});
    }
  if (matches.size() < 5) return false;
  std::stable_sort(matches.begin(), matches.end(),
                   [](const Match& a, const Match& b) { return a.length2 < b.length2; });
  // Only the 30 % of patches that moved least are weighed, so a slide is reported when even these
  // moved, not when a few patches matched far away. As five of them must remain, it takes at least
  // 17 matches: 17 * 3 / 10 = 5, while 16 gives 4.
  const std::size_t first = matches.size() * 3 / 10;
  long lengths = 0, differences = 0, used = 0;
  for (std::size_t i = 0; i < first; ++i)
    if (matches[i].difference < 10000) {
      lengths += matches[i].length2;
      differences += matches[i].difference;
      ++used;
    }
  if (used < 5) return false;
  const double d = std::sqrt(static_cast<double>(lengths) / static_cast<double>(used));
  const double m = static_cast<double>(differences) / static_cast<double>(used);
  // `d` is the root mean square displacement: squared lengths of 4 give 2.0 and count as a slide,
  // those of 2 give 1.41 and do not. If the matches differ by a mean square of 1000 or more, about
  // 32 grey levels, a clean seam overrules them.
  return d > 1.5 && !(m >= 1000 && seamResult == kSeamClean);
}

void CountJump(RollState& st, int distance, int moderateUpTo) {
  if (distance <= moderateUpTo)
    ++st.moderateJumps;
  else
    ++st.bigJumps;
}

// From the finger's edges where the roll started to its farthest edge at the last frame that
// showed it, in the roll direction: the width of skin the roll has swept.
int SweptWidth(const RollState& st) {
  return st.direction == kRollTowardsSmallerX ? st.startRight - st.currentLeft : st.currentRight - st.startLeft;
}

// How far both edges of the finger went against the roll direction since the roll started.
int TravelledBack(const RollState& st) {
  return st.direction == kRollTowardsSmallerX
             ? std::min(st.currentLeft - st.startLeft, st.currentRight - st.startRight)
             : std::min(st.startLeft - st.currentLeft, st.startRight - st.currentRight);
}

// The first frame of a roll, or of a roll put down again: the seam's mask comes from it too.
void StartOver(RollState& st, int centre, int rows) {
  st.firstFrame = true;
  st.framesSeen = st.framesStitched = st.longEnough = 0;
  st.startCentre = centre;
  st.startRows = rows;
  st.savedGrey = st.currentGrey;
  st.savedMask = st.currentMask;
}

}  // namespace

RollSettings rollProfileSettings(int profile) {
  if (profile == 2 || profile == 3) return {230, 190, 23, 75, 92};
  return {};
}

std::unique_ptr<RollState> createRollState(int width, int height, const platform::DeviceClock* clock) {
  if (width < 1 || height < 1) return nullptr;
  auto st = std::make_unique<RollState>();
  st->width = width;
  st->height = height;
  st->quarterWidth = (width + 3) / 4;
  st->quarterHeight = (height + 3) / 4;
  st->clock = clock ? clock : &sdkClock();
  st->rowExtents.assign(static_cast<std::size_t>(st->quarterHeight), {st->quarterWidth, -1});
  st->stripe.assign(static_cast<std::size_t>(height) * kStripeStride, 255);
  st->textureStripe = st->stripe;
  for (GreyImage* q :
       {&st->previousGrey, &st->previousMask, &st->currentGrey, &st->currentMask, &st->savedGrey, &st->savedMask})
    *q = GreyImage(st->quarterWidth, st->quarterHeight, 255);
  return st;
}

// Must run before the first frame of each roll. The images and stripes keep their old content: the
// first frame overwrites the saved images and the stripes, and firstMotion prevents a comparison
// with the old previous images.
int resetRollState(RollState* st, int direction, int startLeft, int startRight, const RollSettings& settings,
                   int profile, bool pacing, int frameInterval) {
  if (!st) return 0;
  // The centres of an earlier roll would count as jumps of this one.
  st->startCentre = st->lastCentre = st->previousCentre = st->earlierCentre = -1;
  st->direction = direction;
  st->startLeft = st->currentLeft = startLeft;
  st->startRight = st->currentRight = startRight;
  st->firstFrame = true;
  st->longEnough = st->framesSeen = st->framesStitched = st->dirtyFrames = st->dryFrames = st->liftedFrames = 0;
  st->failedStitches = st->difficultRun = st->refusedStitches = st->partialStitches = 0;
  st->moderateJumps = st->bigJumps = 0;
  st->settings = settings;
  st->profile = profile;
  st->shiftEvents = 0;
  st->firstMotion = true;
  st->pacing = pacing;
  st->intervals.fill(frameInterval);
  st->meanInterval = frameInterval;
  st->timerPrimed = false;
  st->pacedMs = 0;
  return 1;
}

int isRollLongEnough(const RollState* st) { return st ? st->longEnough : 0; }

bool rollMoved(const RollState* st) {
  return st && std::max(std::abs(st->currentLeft - st->startLeft), std::abs(st->currentRight - st->startRight)) >=
                   kLeastStitchMove;
}

int rollVerdict(const RollState* st) {
  if (!st) return 0;
  // Only a roll that swept the finger across the platen has a rolled image to judge.
  if (!st->longEnough || st->framesSeen <= 2 || SweptWidth(*st) <= kSweepLimit)
    return TravelledBack(*st) > kRestartReach ? kRollWrongDirection : kRollTooShort;
  const int f = st->framesSeen, s = st->shiftEvents, run = st->difficultRun;
  // The unbroken run of difficult frames at the end is taken off both counts and judged by its own
  // limit. With 3 failed, 4 partial and a run of 2, d1 is 1 and d2 is 2, and neither reaches the
  // limits below.
  const int d1 = st->failedStitches - run, d2 = st->partialStitches - run;
  int code = kRollAccepted;
  if (st->profile == 3 && st->dryFrames > f / 2) code = kRollTooDry;
  if (st->profile == 3 && st->liftedFrames > 0) code = kRollPartLifted;
  // Profiles other than 1 and 2 are held to these limits. Profile 1 tolerates up to 2 failed, 7
  // partial, 2 shifts and a run of 20; profile 2 up to 1, 4, 1 and 10. Within them the code found
  // so far stands.
  if (d1 > 1 || d2 >= 3 || s >= 1 || run >= 6) {
    if (st->profile == 1) {
      if (!(d1 < 3 && d2 < 8 && s <= 2 && run < 21)) code = kRollShifted;
    } else if (st->profile == 2) {
      if (!(d1 < 2 && d2 < 5 && s <= 1 && run < 11)) code = kRollShifted;
    } else {
      code = kRollShifted;
    }
  }
  // Many failures or shifts outrank jumps; with fewer, jumps turn even a shifted roll into
  // kRollTooFast. Profile 1 forgives a single moderate jump.
  if (code == kRollShifted && (st->failedStitches > 10 || s >= 11)) return kRollShifted;
  if (st->moderateJumps < 1 && st->bigJumps < 1) return code;
  if (st->profile == 1 && st->moderateJumps < 2 && st->bigJumps < 1) return code;
  return kRollTooFast;
}

StitchResult stitchRollFrame(RollState& st, const GreyImage& frame, const GreyImage& texture, int* shift, int newCentre,
                             int lastCentre, bool towardsSmallerX) {
  *shift = 0;
  // Pacing: with it on the slide check runs about every quarter second of frames.
  bool slideCheck = true;
  const std::int64_t now = st.clock->counter();
  // Time is taken before the early returns below, so the intervals run between the frames offered,
  // not the frames stitched. The first call after a reset has no earlier time and only stores one.
  if (!st.timerPrimed) {
    st.timerPrimed = true;
  } else {
    const int ms = counterToMs(*st.clock, now - st.lastCounter);
    std::rotate(st.intervals.rbegin(), st.intervals.rbegin() + 1, st.intervals.rend());
    st.intervals[0] = ms;
    int sum = 0;
    for (int v : st.intervals) sum += v;
    st.meanInterval = static_cast<int>(sum * 0.2 + 0.5);
    if (st.pacing) {
      // With a mean of 70 ms the sum runs 70, 140, 210, 280, so the fourth frame is checked and
      // the sum starts again from 0.
      st.pacedMs += st.meanInterval;
      slideCheck = st.pacedMs >= kSlideCheckMs;
      if (slideCheck) st.pacedMs = 0;
    }
  }
  st.lastCounter = now;

  const int moved = towardsSmallerX ? lastCentre - newCentre : newCentre - lastCentre;
  if (moved < 0) return kStitchMovedBackwards;
  if (moved < kLeastStitchMove) return kStitchMovedTooLittle;

  // With a wide enough stripe, a move of 16 gives the least width of 20, 50 gives 50 and 120 gives
  // 80. A stripe of fewer than 20 columns is made up to 20 by its white filling.
  const int s = std::min(kWidestSeam, std::max(kNarrowestSeam, std::min(moved, st.stripeWidth)));
  // Towards smaller x the stripe is right-aligned, its last column being the one just before the
  // last centre, so the seam's columns are at the end of the row.
  const int at = towardsSmallerX ? kStripeStride - s : 0;
  const GreyImage stripe = StripeImage(st.stripe, st.height, at, s);
  const GreyImage textureStripe = StripeImage(st.textureStripe, st.height, at, s);
  GreyImage blended, blendedTexture;
  const SeamInput seam{stripe,
                       textureStripe,
                       st.savedMask,
                       frame,
                       texture,
                       lastCentre,
                       towardsSmallerX ? SeamSide::BeforeColumn : SeamSide::FromColumn};
  const SeamGrade grade = blendRollSeam(seam, blended, blendedTexture);
  const StitchResult result = grade == kSeamClean             ? kStitched
                              : grade == kSeamCentreUnmatched ? kStitchRefused
                                                              : kStitchedWithReservations;

  // Comes before the return for a refused seam, so a slide is also noticed on frames that are not
  // stitched. The first check has no earlier image of this roll to compare with.
  if (slideCheck) {
    if (st.firstMotion)
      st.firstMotion = false;
    else if (Slid(st, grade))
      ++st.shiftEvents;
    st.previousGrey = st.currentGrey;
    st.previousMask = st.currentMask;
  }
  // A refusal leaves the stripe and the saved images as they are and `*shift` at 0, so the next
  // frame is tried against the same stripe.
  if (result == kStitchRefused) return result;
  st.savedGrey = st.currentGrey;
  st.savedMask = st.currentMask;
  *shift = s;
  std::fill(st.stripe.begin(), st.stripe.end(), 255);
  std::fill(st.textureStripe.begin(), st.textureStripe.end(), 255);
  // The blended columns go to the start of the row in both directions; processRollFrame reads them
  // from there before it refills the stripe.
  for (int y = 0; y < st.height; ++y) {
    std::memcpy(StripeRow(st.stripe, y), blended.Row(y), static_cast<std::size_t>(s));
    std::memcpy(StripeRow(st.textureStripe, y), blendedTexture.Row(y), static_cast<std::size_t>(s));
  }
  return result;
}

int processRollFrame(RollState& st, const GreyImage& frame, const GreyImage& texture, GreyImage& rolled,
                     GreyImage& rolledTexture) {
  const int w = st.width, h = st.height;
  if (frame.width != w || frame.height != h || texture.width != w || texture.height != h) return kRollBadFrame;
  // These images accumulate the roll, so the caller must pass the same pair for all its frames;
  // wrong-sized ones start again white.
  for (GreyImage* image : {&rolled, &rolledTexture})
    if (image->width != w || image->height != h || image->pixels.size() != frame.pixels.size())
      *image = GreyImage(w, h, 255, frame.ppi);
  const JumpLimits jumps = Jumps(st.profile);
  const bool smaller = st.direction == kRollTowardsSmallerX;

  RollFrameAnalysis a;
  const int analysis =
      analyseRollFrame(frame, texture, st.settings, a, &st.currentGrey, &st.currentMask, &st.rowExtents);
  const int centre = 4 * a.centre;
  if (!a.fingerPresent) {
    if (st.longEnough && analysis == kRollSensorDirty) return kRollSensorDirty;
    return rollVerdict(&st);
  }
  if (analysis == kRollDirtyPlaten) ++st.dirtyFrames;
  if (analysis == kRollTooDry) ++st.dryFrames;
  const int rows = a.box[3] - a.box[2] + 1;
  // Part of the finger lifted: it lost a quarter of its height since the roll started.
  if (!st.firstFrame && 4 * rows < 3 * st.startRows) ++st.liftedFrames;

  // Progress in the roll direction: positive when the finger moved the right way.
  auto ahead = [&](int from, int to) { return smaller ? from - to : to - from; };
  bool progressed = false;
  if (st.firstFrame) {
    StartOver(st, centre, rows);
  } else if (ahead(st.lastCentre, centre) >= -kBackwardsTolerance) {
    progressed = true;
    const int step = std::abs(st.lastCentre - centre);
    if (step <= jumps.t1) {
      if (st.previousCentre >= 0 && std::abs(st.previousCentre - centre) > jumps.t2)
        CountJump(st, std::abs(st.previousCentre - centre), 513);
      else if (st.earlierCentre >= 0 && std::abs(st.earlierCentre - centre) > jumps.t3)
        CountJump(st, std::abs(st.earlierCentre - centre), 729);
    } else {
      CountJump(st, step, 270);
    }
  } else {
    // A finger that turns back after sweeping beyond kSweepLimit has finished the roll, so the
    // roll is judged. Before that, a short retreat starts it over, while one to 30 pixels or more
    // behind the start, or after a long enough roll, is the wrong direction.
    const int swept = smaller ? st.startRight - 4 * a.box[0] : 4 * a.box[1] - st.startLeft;
    if (swept > kSweepLimit) return rollVerdict(&st);
    if (st.longEnough || ahead(st.startCentre, centre) <= -kRestartReach) return kRollWrongDirection;
    StartOver(st, centre, rows);
  }

  int r = kStitched;
  if (st.firstFrame || ahead(st.startCentre, centre) < kWholeFrameMove) {
    rolled.pixels = frame.pixels;
    rolledTexture.pixels = texture.pixels;
    st.firstFrame = false;
    // The start follows a finger that drifts backwards: towards smaller x, a start of 400 and a
    // centre of 405 give 405, and progress is then measured from there.
    st.startCentre = smaller ? std::max(st.startCentre, centre) : std::min(st.startCentre, centre);
  } else {
    int shift = 0;
    r = stitchRollFrame(st, frame, texture, &shift, centre, st.lastCentre, smaller);
    if (r == kStitchRefused) {
      ++st.failedStitches;
      ++st.refusedStitches;
      if (progressed && ahead(st.lastCentre, centre) > jumps.t1) ++st.bigJumps;
    }
    if (r == kStitchRefused || r == kStitchedWithReservations)
      ++st.difficultRun;
    else
      st.difficultRun = 0;
    if (r == kStitchedWithReservations) ++st.partialStitches;
    if (r == kStitched || r == kStitchedWithReservations) {
      // The new frame beyond the seam, the blended stripe at it, the earlier roll behind it.
      const int c = st.lastCentre;
      for (int y = 0; y < h; ++y) {
        const std::uint8_t *fr = frame.Row(y), *tr = texture.Row(y);
        std::uint8_t *out = rolled.Row(y), *outTexture = rolledTexture.Row(y);
        const std::uint8_t *sr = StripeRow(st.stripe, y), *tsr = StripeRow(st.textureStripe, y);
        // lastCentre still belongs to the frame the stripe came from. Towards smaller x with c =
        // 600 and a shift of 50, columns 0 to 549 come from the new frame, 550 to 599 from the
        // blend, and the rest stay.
        const int seam = smaller ? c - shift : c;
        if (smaller) {
          std::memcpy(out, fr, static_cast<std::size_t>(std::max(0, seam)));
          std::memcpy(outTexture, tr, static_cast<std::size_t>(std::max(0, seam)));
        } else if (c + shift < w) {
          std::memcpy(out + c + shift, fr + c + shift, static_cast<std::size_t>(w - c - shift));
          std::memcpy(outTexture + c + shift, tr + c + shift, static_cast<std::size_t>(w - c - shift));
        }
        // Near the border the seam can reach past the image: towards smaller x, c = 12 with a
        // shift of 20 starts at -8, and the first 8 columns are dropped.
        for (int k = 0; k < shift; ++k)
          if (seam + k >= 0 && seam + k < w) {
            out[seam + k] = sr[k];
            outTexture[seam + k] = tsr[k];
          }
      }
      ++st.framesStitched;
    }
  }
  if (ahead(st.startCentre, centre) > kLongEnoughMove) st.longEnough = 1;

  // Only accepted frames replace the stripe and the centres. After a refusal or a move under 16
  // pixels the old ones stay, so small moves add up until they can be stitched.
  if (r == kStitched || r == kStitchedWithReservations) {
    std::fill(st.stripe.begin(), st.stripe.end(), 255);
    std::fill(st.textureStripe.begin(), st.textureStripe.end(), 255);
    st.stripeWidth = std::min(kStripeStride, smaller ? centre : w - centre);
    const int from = smaller ? centre - st.stripeWidth : centre;
    const int at = smaller ? kStripeStride - st.stripeWidth : 0;
    for (int y = 0; y < h; ++y) {
      std::memcpy(StripeRow(st.stripe, y) + at, frame.Row(y) + from, static_cast<std::size_t>(st.stripeWidth));
      std::memcpy(StripeRow(st.textureStripe, y) + at, texture.Row(y) + from, static_cast<std::size_t>(st.stripeWidth));
    }
    st.earlierCentre = st.previousCentre;
    st.previousCentre = st.lastCentre;
    st.lastCentre = centre;
  }
  ++st.framesSeen;
  // Updated for unstitched frames too, because the verdict measures the sweep from the last frame
  // that showed the finger.
  st.currentLeft = 4 * a.box[0];
  st.currentRight = 4 * a.box[1];
  st.frameSeen = true;
  return kRollGoOn;
}

}  // namespace wx_sdk
