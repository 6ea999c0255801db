// The hand in a slap's finger prints: fingers pressed together are told apart at the valley
// between their tips, and a four-finger slap's hand is told from where its fingertips stand
// once the hand's own turn is taken out.
#pragma once

#include <cstdint>
#include <vector>

#include "segmentation/FingerBox.h"
#include "segmentation/Fpimage.h"
#include "segmentation/SlapBinarise.h"

namespace vqt_segment {

// A candidate (quarter-resolution box of dark pixels of b) that holds fingers side by side is
// cut along the valley between them: the column, in the box's middle three fifths, that holds
// the least print, when that is below kValleyShare of the most print held on either side of it
// (where two fingers touch only their rims meet), or else the column where the print starts
// lowest while a tip rises at least kNotchDepth above it on either side. Each part gets the box
// of its own dark pixels and is looked at again. One candidate when no valley shows. Only a box wider than
// kNarrowestPair (the box width minimum, 256 slap pixels) is looked at; a single finger's print
// holds most in its middle and shows no valley.
inline constexpr double kValleyShare = 0.85;
inline constexpr double kNotchDepth = 12;
inline constexpr std::int32_t kNarrowestPair = 64;
std::vector<FingerBoxRecord> splitAtValleys(const TwoLevelImage& b, const FingerBoxRecord& candidate);

// A finger's print in its box: its axis' turn (radians, counter-clockwise on the screen, 0
// upright), its tip point in slap pixels, and whether that point lies on the slap's top edge (the
// print goes on beyond it, so the tip is not seen). false for a box without print.
struct FingerAxis {
  double angle = 0;
  double tipX = 0, tipY = 0;
  bool cutAtTop = false;
};
bool fingerAxis(const TFPImage& finger, const FingerBoxRecord& box, FingerAxis& axis);

// The turn of the fingers on a two-level slap (radians, counter-clockwise on the screen, 0
// upright, -90 to 90 degrees), from the edges of its print: a finger's long sides, and the
// valleys between fingers pressed together, run along the fingers. false when the edges run no
// way in particular (their coherence below kOrientedEdges: blots, squares), or there are none.
inline constexpr double kOrientedEdges = 0.4;
bool printTurn(const TwoLevelImage& b, double& turn);

// 13 when, along the hand's mean finger axis, the outer right finger's tip stands below the
// outer left one's and the inner right below the inner left (a right hand's little and ring
// finger are shorter), 14 for the mirror, else 0. A tip cut off at the top stands higher than it
// shows, so the fingers said to stand lower must show their tips. Four axes, left to right.
std::int32_t handFromTips(const std::vector<FingerAxis>& fingers);

}  // namespace vqt_segment
