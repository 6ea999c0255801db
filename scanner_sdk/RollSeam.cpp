/*
 * Fits the stripe at the edge of a rolled image to the next frame, so that ridges run on across
 * the seam. The stripe is treated as 21 horizontal bands; each is matched against the frame by
 * squared grey difference, starting at the middle and passing its shift outwards. The middle bands
 * decide the grade, and unless they failed or moved far, the shifts are turned into vertical ones,
 * refined and used to warp the stripe before it is faded into the frame. These steps share one
 * array of bands and must run in that order, since each builds on the shifts left by the one
 * before.
 */
#include "scanner_sdk/RollSeam.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "imaging/ImageFilters.h"
#include "imaging/RidgeOrientation.h"
#include "imaging/RowImage.h"

namespace wx_sdk {
namespace {

using imaging::GreyImage;
using imaging::RowImage;

constexpr int kBands = 21;
constexpr int kCentreBand = 10;
constexpr int kBandHalf = 10;  // a band is 21 rows
constexpr int kStretchRadius = 16;
constexpr int kFlatFactor = 20;
// A mean squared difference, equal to about 71 grey levels per pixel.
constexpr int kFailingCost = 5000;
// This limit and the next are mean squared shifts in pixels: 40 is a shift of about 6.3 pixels, 20
// one of about 4.5.
constexpr int kFarShift = 40;
constexpr int kStretchedShift = 20;
// One code step is 1.5 degrees.
constexpr double kRadiansPerCode = 0.026179933333333336;

// Codes of a prepared (stretched and smoothed) image.
std::unique_ptr<RowImage> OrientationCodes(const RowImage& prepared, int width, int height) {
  imaging::ExtractionSettings settings;
  settings.pixelContrastFactor = kFlatFactor;
  auto codes = imaging::allocRowImage(width, height);
  auto strength = imaging::allocRowImage(width, height);
  imaging::VariationPlanes planes;
  imaging::pixelOrientation(prepared, width, height, settings, *codes, *strength, planes);
  return codes;
}

// Works on a copy, so the smoothed image passed in keeps its greys for the band matching.
std::unique_ptr<RowImage> Prepared(const RowImage& image, int width, int height) {
  auto out = imaging::allocRowImage(width, height);
  imaging::enhanceContrast(width, height, image, *out, kStretchRadius);
  return out;
}

// The shift leads from the stripe to the frame: stripe row y matches frame row y + dy. A failed
// band is left out of the warp, while an unusable one takes part with the shift inherited from its
// neighbour.
struct Band {
  int dx = 0, dy = 0;
  bool usable = false, failed = false;
};

// Keeps a reference to the input, which must outlive the object.
class Seam {
 public:
  // For height 500 the step is 24 and the band centres run from 10 to 490. The last band then
  // reaches row 500, one past the image, which is why rows are tested with Inside.
  explicit Seam(const SeamInput& in)
      : in_(in), s_(in.stripe.width), h_(in.stripe.height), step_((h_ - 20) / 20), reach_(std::min(s_, 20)) {
    a_ = imaging::rowImageFromGrey(in.stripe);
    imaging::meanFilter3x3(s_, h_, *a_);
    // Three stripe widths, the middle one being the stripe's own place. As reach_ is at most s_, a
    // sideways search never leaves this image.
    n_ = imaging::allocRowImage(3 * s_, h_);
    for (int y = 0; y < h_; ++y)
      for (int j = 0; j < 3 * s_; ++j) (*n_)[y][j] = FrameAt(in.frame, FrameColumn(0) - s_ + j, y);
    imaging::meanFilter3x3(3 * s_, h_, *n_);
    theta_ = OrientationCodes(*Prepared(*n_, 3 * s_, h_), 3 * s_, h_);
  }

  SeamGrade Run(GreyImage& outStripe, GreyImage& outTexture) {
    for (int k = 0; k < kBands; ++k) bands_[k].usable = Usable(k);
    Coarse();
    SeamGrade grade = Grade();
    GreyImage warped = in_.stripe, warpedTexture = in_.textureStripe;
    // With an unmatched or far-moved centre the shifts are not applied and the stripe is blended
    // as it is.
    if (grade != kSeamCentreUnmatched && grade != kSeamCentreMovedFar) {
      for (int k = 0; k < kBands; ++k)
        if (bands_[k].usable && !bands_[k].failed) CorrectSlope(k);
      // CorrectSlope has already turned the sideways shifts into vertical ones; from here only dy
      // matters.
      for (Band& b : bands_) b.dx = 0;
      for (int k = 0; k < kBands; ++k)
        if (bands_[k].usable && !bands_[k].failed) Refine(k);
      Warp(in_.stripe, warped);
      // Uses the shifts measured on the grey stripe, so both stripes stay aligned with each other.
      Warp(in_.textureStripe, warpedTexture);
    }
    Blend(warped, in_.frame, outStripe);
    Blend(warpedTexture, in_.textureFrame, outTexture);
    return grade;
  }

 private:
  // For column 300 and a stripe of 40, the stripe covers columns 260 to 299 before the column, or
  // 300 to 339 from it.
  int FrameColumn(int x) const { return in_.side == SeamSide::BeforeColumn ? in_.column - s_ + x : in_.column + x; }
  static std::uint8_t FrameAt(const GreyImage& frame, int x, int y) {
    return x >= 0 && x < frame.width ? frame.At(x, y) : 255;
  }
  int BandCentre(int k) const { return h_ / 2 + (k - kCentreBand) * step_; }
  bool Inside(int y) const { return y >= 0 && y < h_; }

  bool Finger(int x, int y) const {
    const int fx = FrameColumn(x);
    if (fx < 0 || fx >= in_.frame.width) return false;
    const GreyImage& m = in_.savedMask;
    const int mx = fx / 4, my = y / 4;
    return mx < m.width && my < m.height && m.At(mx, my) < 255;
  }

  // At least half of the band's full area must be finger; rows outside the image add nothing to
  // the count.
  bool Usable(int k) const {
    int count = 0;
    for (int y = BandCentre(k) - kBandHalf; y <= BandCentre(k) + kBandHalf; ++y)
      for (int x = 0; Inside(y) && x < s_; ++x) count += Finger(x, y);
    return count >= kBands * s_ / 2;
  }

  // cdx and cdy carry the last matched shift from band to band. The search stays within 5 columns
  // and 2 rows of it, so bands must be visited outwards from the centre. Unusable and failed bands
  // copy the carried shift without changing it.
  void Search(int k, int& cdx, int& cdy) {
    Band& band = bands_[k];
    if (!band.usable) {
      band.dx = cdx;
      band.dy = cdy;
      return;
    }
    long best = -1;
    int bx = 0, by = 0;
    for (int ty = std::max(cdy - 2, -10); ty <= std::min(cdy + 2, 10); ++ty)
      for (int tx = std::max(cdx - 5, -reach_); tx <= std::min(cdx + 5, reach_); ++tx) {
        long sum = 0, count = 0;
        for (int y = BandCentre(k) - kBandHalf; y <= BandCentre(k) + kBandHalf; ++y) {
          if (!Inside(y) || !Inside(y + ty)) continue;
          const std::uint8_t *a = (*a_)[y], *n = (*n_)[y + ty] + s_ + tx;
          for (int x = 0; x < s_; ++x) {
            const int d = a[x] - n[x];
            sum += d * d;
          }
          count += s_;
        }
        // More than 40 percent of the band must overlap the frame: 9 of 21 rows pass with 42, 8
        // rows fail with 38.
        if (count * 100 / (kBands * s_) <= 40) continue;
        const long cost = sum / count;
        if (best < 0 || cost < best) {
          best = cost;
          bx = tx;
          by = ty;
        }
      }
    if (best < 0 || best >= kFailingCost) {
      band.failed = true;
      band.dx = cdx;
      band.dy = cdy;
      return;
    }
    band.dx = cdx = bx;
    band.dy = cdy = by;
  }

  void Coarse() {
    int dx = 0, dy = 0;
    for (int k = kCentreBand; k >= 0; --k) Search(k, dx, dy);
    // The upward pass has changed the carried shift, so the downward pass restarts from the centre
    // band's own result.
    dx = bands_[kCentreBand].failed ? 0 : bands_[kCentreBand].dx;
    dy = bands_[kCentreBand].failed ? 0 : bands_[kCentreBand].dy;
    for (int k = kCentreBand + 1; k < kBands; ++k) Search(k, dx, dy);
  }

  // Looks at seven bands around the middle of the usable range: bands 4 to 17 give 7 to 13, while
  // 0 to 3 give 0 to 4 after clipping. With fewer than two usable bands the fixed middle is taken.
  SeamGrade Grade() const {
    int a = kBands, b = -1;
    for (int k = 0; k < kBands; ++k)
      if (bands_[k].usable) {
        a = std::min(a, k);
        b = k;
      }
    int first = 7, last = 13;
    if (a < b) {
      const int m = (a + b) / 2;
      first = std::max(m - 3, 0);
      last = std::min(m + 3, kBands - 1);
    }
    long sum = 0;
    for (int k = first; k <= last; ++k) {
      if (bands_[k].failed) return kSeamCentreUnmatched;
      sum += bands_[k].dx * bands_[k].dx + bands_[k].dy * bands_[k].dy;
    }
    // If all bands moved 4 pixels sideways the mean is 16 and the seam is clean; 5 pixels give 25,
    // stretched; 7 give 49, too far.
    const long d = sum / (last - first + 1);
    if (d > kFarShift) return kSeamCentreMovedFar;
    return d > kStretchedShift ? kSeamStretched : kSeamClean;
  }

  int Theta(int j, int y) const { return j >= 0 && j < 3 * s_ && Inside(y) ? (*theta_)[y][j] : 0; }

  // Sideways shift becomes vertical shift along the band's mean ridge direction.
  void CorrectSlope(int k) {
    Band& band = bands_[k];
    const int theta0 = Theta(s_ + s_ / 2 + band.dx, BandCentre(k) + band.dy);
    long sum = 0, count = 0;
    for (int y = BandCentre(k) - kBandHalf; y <= BandCentre(k) + kBandHalf; ++y) {
      if (!Inside(y) || !Inside(y + band.dy)) continue;
      for (int x = 0; x < s_; ++x) {
        const int d = (*theta_)[y + band.dy][x + s_ + band.dx] - theta0;
        // Codes more than 19 steps (28.5 degrees) from the one at the band centre are left out, so
        // stray directions do not bend the mean.
        if (d < -19 || d > 19) continue;
        sum += d;
        ++count;
      }
    }
    if (count == 0) {
      band.failed = true;
      return;
    }
    const double phi = static_cast<double>(sum / count + theta0) * kRadiansPerCode;
    // The tangent grows without bound as ridges near the vertical, so it is capped at 3. At code
    // 30, which is 45 degrees, a sideways shift of 4 becomes 4 rows upwards.
    const double t = std::clamp(std::tan(phi), -3.0, 3.0);
    band.dy += static_cast<int>(std::lround(-t * band.dx));
  }

  // Tries 4 rows either way with the columns held fixed. The weights grow with the square of x: in
  // a stripe of 40, column 20 weighs 25 and column 39 weighs 95.
  void Refine(int k) {
    Band& band = bands_[k];
    std::vector<long> weight(static_cast<std::size_t>(s_));
    long all = 0;
    for (int x = 0; x < s_; ++x) all += weight[x] = static_cast<long>(x) * x * 100 / (static_cast<long>(s_) * s_);
    const long full = kBands * all;
    double best = -1;
    int bestDy = band.dy;
    for (int ty = band.dy - 4; ty <= band.dy + 4; ++ty) {
      long sum = 0, weights = 0;
      for (int y = BandCentre(k) - kBandHalf; y <= BandCentre(k) + kBandHalf; ++y) {
        if (!Inside(y) || !Inside(y + ty)) continue;
        const std::uint8_t *a = (*a_)[y], *n = (*n_)[y + ty] + s_;
        for (int x = 0; x < s_; ++x) {
          const long d = a[x] - n[x];
          sum += d * d * weight[x];
        }
        weights += all;
      }
      // A stripe one column wide has no weight at all; this test then skips the division and the
      // band ends up failed.
      if (full == 0 || weights * 100 / full <= 40) continue;
      const double cost = static_cast<double>(sum) / static_cast<double>(weights);
      if (best < 0 || cost < best) {
        best = cost;
        bestDy = ty;
      }
    }
    if (best < 0) {
      band.failed = true;
      return;
    }
    band.dy = bestDy;
  }

  // Places stripe rows at their shifted positions, interpolating linearly between band centres. If
  // every band failed, `out` keeps the unwarped copy the caller put there.
  void Warp(const GreyImage& stripe, GreyImage& out) const {
    std::vector<std::pair<int, int>> points;
    for (int k = 0; k < kBands; ++k) {
      if (bands_[k].failed) continue;
      if (points.empty()) points.emplace_back(0, bands_[k].dy);
      points.emplace_back(BandCentre(k), bands_[k].dy);
    }
    if (points.empty()) return;
    points.emplace_back(h_ - 1, points.back().second);
    out = GreyImage(s_, h_, 255, stripe.ppi);
    // Rows the shifted stripe does not reach show its first row in the upper half and its last row
    // in the lower half.
    for (int y = 1; y + 1 < h_; ++y) std::copy_n(stripe.Row(y < h_ / 2 ? 0 : h_ - 1), s_, out.Row(y));
    for (std::size_t p = 0; p + 1 < points.size(); ++p) {
      const auto [r0, d0] = points[p];
      const auto [r1, d1] = points[p + 1];
      for (int x = 0; x < s_; ++x) {
        // The shift is full at the edge away from the seam column and fades towards it, so the
        // stripe stays in line with the image it continues.
        const double t =
            in_.side == SeamSide::BeforeColumn ? static_cast<double>(s_ - x) / s_ : static_cast<double>(x) / s_;
        const double y0 = r0 + d0 * t, y1 = r1 + d1 * t;
        // Avoids a division by zero. Where the shifts cross and y1 falls below y0, the loop below
        // simply does not run.
        if (y1 == y0) continue;
        for (int y = std::max(0, static_cast<int>(std::ceil(y0)));
             y <= std::min(h_ - 1, static_cast<int>(std::floor(y1))); ++y) {
          // Maps a target row back to its source: with rows 100 and 124 shifted by 4 and 8 at half
          // strength, target 115 lies midway between 102 and 128 and reads row 112.
          const double q = (y - y0) / (y1 - y0) * (r1 - r0) + r0;
          const int i = static_cast<int>(q);
          if (i >= 0 && i < h_ - 1) {
            const double f = q - i;
            const double v = stripe.At(x, i + 1) * f + stripe.At(x, i) * (1 - f) + 0.5;
            out.At(x, y) = static_cast<std::uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
          } else if (i == h_ - 1) {
            out.At(x, y) = stripe.At(x, h_ - 1);
          }
        }
      }
    }
  }

  // Cross-fades the stripe into the frame on its side away from the seam column.
  void Blend(const GreyImage& stripe, const GreyImage& frame, GreyImage& out) const {
    out = GreyImage(s_, h_, 255, stripe.ppi);
    const bool before = in_.side == SeamSide::BeforeColumn;
    // The fade takes a quarter of the width. For a stripe of 40 before the column, x = 0 is pure
    // frame, x = 5 an even mix and x = 10 onwards pure stripe. Columns beyond the frame fade to
    // white.
    const int b = before ? s_ / 4 : 3 * s_ / 4;
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < s_; ++x) {
        const int v = stripe.At(x, y), f = FrameAt(frame, FrameColumn(x), y);
        int result = v;
        if (before && x < b) result = ((b - x) * f + x * v) / b;
        if (!before && x >= b) result = ((x - b) * f + (s_ - x) * v) / (s_ - b);
        out.At(x, y) = static_cast<std::uint8_t>(std::clamp(result, 0, 255));
      }
  }

  const SeamInput& in_;
  int s_, h_, step_, reach_;
  std::unique_ptr<RowImage> a_, n_, theta_;
  std::array<Band, kBands> bands_{};
};

}  // namespace

// Smooths twice, where the seam smooths its frame strip once, and returns the direction codes as
// grey values. The result is always 0.
int ridgeOrientationMap(const GreyImage& image, GreyImage& codes) {
  auto a = imaging::rowImageFromGrey(image);
  imaging::meanFilter3x3(image.width, image.height, *a);
  imaging::meanFilter3x3(image.width, image.height, *a);
  auto c = OrientationCodes(*Prepared(*a, image.width, image.height), image.width, image.height);
  codes = imaging::greyFromRowImage(*c, image.width, image.height, image.ppi);
  return 0;
}

SeamGrade blendRollSeam(const SeamInput& in, GreyImage& outStripe, GreyImage& outTextureStripe) {
  return Seam(in).Run(outStripe, outTextureStripe);
}

}  // namespace wx_sdk
