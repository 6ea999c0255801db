#include "imaging/ThumbJoints.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace imaging {
namespace {

// A thumb's first joint lies about 1.3 widths below its tip; the crease is searched from 0.8 to
// 2 widths.
constexpr double kJointFrom = 0.8, kJointTo = 2.0, kUsualJoint = 1.3;
constexpr int kBand = 4, kPrintAround = 40;

// The thumb's tip edge: its left end, its length and the turn of the box.
struct TipEdge {
  double x = 0, y = 0, width = 0, angle = 0;
};

// Mean grey along a line across the thumb at each step down its axis, the line turned by `tilt`
// from the tip edge's direction and 70 % of the thumb's width long; -1 where the line lies wholly
// off the image.
std::vector<double> acrossProfile(const std::uint8_t* image, int width, int height, const TipEdge& edge, double tilt,
                                  int steps) {
  const double a = edge.angle;
  const double down_x = std::sin(a), down_y = std::cos(a);
  const double across_x = std::cos(a + tilt), across_y = -std::sin(a + tilt);
  const double middle_x = edge.x + 0.5 * edge.width * std::cos(a), middle_y = edge.y - 0.5 * edge.width * std::sin(a);
  std::vector<double> profile(static_cast<std::size_t>(steps), -1);
  const int reach = static_cast<int>(0.35 * edge.width);
  for (int t = 0; t < steps; ++t) {
    double sum = 0;
    int count = 0;
    for (int c = -reach; c <= reach; ++c) {
      const int x = static_cast<int>(std::lround(middle_x + t * down_x + c * across_x));
      const int y = static_cast<int>(std::lround(middle_y + t * down_y + c * across_y));
      if (x < 0 || y < 0 || x >= width || y >= height) continue;
      sum += image[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
      ++count;
    }
    if (count > 0) profile[static_cast<std::size_t>(t)] = sum / count;
  }
  return profile;
}

// The mean of the profile's values over steps from .. to - 1 that lie on the image; 255 for none.
double meanOver(const std::vector<double>& profile, int from, int to) {
  double sum = 0;
  int count = 0;
  for (int t = std::max(0, from); t < std::min(to, static_cast<int>(profile.size())); ++t) {
    if (profile[static_cast<std::size_t>(t)] < 0) continue;
    sum += profile[static_cast<std::size_t>(t)];
    ++count;
  }
  return count > 0 ? sum / count : 255.0;
}

int toMultipleOf4(double v) { return 4 * static_cast<int>(std::lround(v / 4)); }

}  // namespace

void reachThumbToJoint(const std::uint8_t* image, int width, int height, std::array<int, 8>& box) {
  TipEdge edge{static_cast<double>(box[0]), static_cast<double>(box[1]),
               static_cast<double>(std::lround(std::hypot(box[2] - box[0], box[3] - box[1]))),
               std::atan2(-(box[3] - box[1]), box[2] - box[0])};
  if (image == nullptr || edge.width <= 0) return;
  const int w = static_cast<int>(edge.width);
  const int steps = static_cast<int>(kJointTo * w) + 1;
  int joint = -1;
  double brightest = 0;
  std::vector<double> upright;
  for (int degrees = -20; degrees <= 20; degrees += 2) {
    const std::vector<double> grey = acrossProfile(image, width, height, edge, degrees * std::numbers::pi / 180, steps);
    if (degrees == 0) upright = grey;
    const double print = meanOver(grey, static_cast<int>(0.2 * w), static_cast<int>(0.7 * w));
    const double bright = print + 0.5 * (255 - print);
    for (int t = static_cast<int>(kJointFrom * w); t + kPrintAround < steps; ++t) {
      const double band = meanOver(grey, t - kBand, t + kBand + 1);
      if (band < bright || band <= brightest) continue;
      if (meanOver(grey, t - kPrintAround, t - kBand - 2) > bright ||
          meanOver(grey, t + kBand + 2, t + kPrintAround) > bright)
        continue;
      brightest = band;
      joint = t;
    }
  }
  if (joint < 0) {
    // No crease: the usual length, or where the print ends before it.
    joint = static_cast<int>(kUsualJoint * w);
    const double print = meanOver(upright, static_cast<int>(0.2 * w), static_cast<int>(0.7 * w));
    const double bright = print + 0.5 * (255 - print);
    for (int t = static_cast<int>(0.5 * w); t < joint && t < steps; ++t) {
      if (upright[static_cast<std::size_t>(t)] < 0 || upright[static_cast<std::size_t>(t)] > bright) {
        joint = t;
        break;
      }
    }
  }
  const double down_x = joint * std::sin(edge.angle), down_y = joint * std::cos(edge.angle);
  box[4] = toMultipleOf4(box[0] + down_x);
  box[5] = toMultipleOf4(box[1] + down_y);
  box[6] = toMultipleOf4(box[2] + down_x);
  box[7] = toMultipleOf4(box[3] + down_y);
}

}  // namespace imaging
