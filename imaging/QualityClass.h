// The quality class of one 8-bit finger image at 500 ppi: 1 (best) to 5 (worst), on the scale
// of the published NIST fingerprint image quality classes: a class says how well the finger
// will match.
//
// What it measures. The ridge area of the image (imaging/RidgeStructure.h): its 16 x 16 blocks
// that show ridges, each counted by how clear and how pronounced they are. It reads the ridge
// profile, not grey levels or edges, so neither the global contrast nor the sensor's edge
// sharpness moves it; blur, smudges, dryness, wetness, noise and lost contact all take area away.
// No template is extracted. The value is the ridge area against 300 blocks (about a fully pressed
// finger's clear part on a 416 x 416 sensor image), at most 1; the classes start at the values
// 0.8, 0.57, 0.37 and 0.2 (240, 171, 111 and 60 blocks), below that it is class 5.
//
// How it was calibrated (bench/imaging/quality_bench.cpp prints the table again). For 30
// generated masters of every pattern, a clean enrolled impression was matched with the system's
// matcher against a second impression, turned, shifted and stretched, with each of the
// generator's degradations in steps from none to its most (noise, dryness, wetness, low contrast,
// motion blur, partial contact, light touch, creases, uneven background) and ever harder
// placements (turns to 50 degrees, shifts to 180 pixels, full stretch), and against 20 hard
// impressions of the master (turned 20 to 45 degrees, shifted 40 to 90 pixels, partly lifted,
// stretched, one heavy degradation each): 2,250 genuine pairs. The boundaries were set where the
// genuine scores of the second impressions change: below 60 blocks no pair reached the default
// match threshold (85); between 60 and 171 blocks about 94 % did (those that did not had lost
// most of their contact or were heavily wet), from 171 blocks on every pair did, at scores that
// keep rising with the area up to about 240 blocks. Genuine pairs per class:
//
//   class | pairs | at or above 85 | score: 10th percentile | median
//     1   | 1638  |     100 %      |          6080          |  8492
//     2   |  173  |     100 %      |          2136          |  5139
//     3   |  155  |      94 %      |           749          |  3441
//     4   |  122  |      93 %      |           471          |  2276
//     5   |  162  |       0 %      |             0          |     0
//
// Clean captures of the simulated devices come out as class 1 or 2 on the same scale: the
// single-finger sensor's 416 x 416 fingers, the slap scanners' (types 0, 48 and 50) fingers
// after the scanner's contrast curves, and the Identix stand-in's slap fingers.
#pragma once

#include <cstdint>

namespace imaging {

// Images wider or taller are rated on their central part of this size.
inline constexpr int kLargestRatedSide = 1024;

enum QualityCode : int {
  kQualityDone = 0,
  kQualityNoImage = -1,  // no pixels, or a side below 1
};

struct QualityMeasures {
  int foregroundBlocks = 0;
  double clarity = 0;    // 0..1, mean ridge clarity of the foreground blocks
  double ridgeArea = 0;  // blocks, each counted by its quality 0..1
  double value = 0;      // 0..1, the class's underlying measure
};

// Rates a width x height image (rows back to back). `qualityClass` and `measures` are written
// only on success.
int fingerQuality(const std::uint8_t* image, int width, int height, int* qualityClass,
                  QualityMeasures* measures = nullptr);

// The class as a score: 20 x (6 - class), that is 100, 80, 60, 40 or 20.
int computeQualityScore(const std::uint8_t* image, int width, int height, int* score);

// 100 -> 1, 80 -> 2, 60 -> 3, 40 -> 4, 20 -> 5, any other value -> 0.
int scoreToQualityClass(int score);

}  // namespace imaging
