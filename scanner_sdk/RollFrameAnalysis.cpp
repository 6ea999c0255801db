// The frame analysis of a roll: the finger's texture mask at quarter scale, its blobs grouped
// around the largest one, the finger's box, centre and row extents, and its mean grey.
#include <algorithm>
#include <vector>

#include "scanner_sdk/RollEngine.h"

namespace wx_sdk {
namespace {

using imaging::GreyImage;

// Near a border the window is clipped, not padded: a corner pixel is judged on 5 x 5 samples
// instead of 81.
constexpr int kTextureRadius = 4;  // 9 x 9 quarter pixels
// A standard deviation of about 8.4 grey levels. Samples half at 100 and half at 120 have variance
// 100 and count as finger; half at 100 and half at 116 give 64 and do not.
constexpr double kTextureVariance = 70.0;
// Applies to provisional labels, before merging, so one ragged finger can use up several. Label 0
// belongs to the background, so the 512th real label is the one refused.
constexpr int kMostBlobs = 511;
constexpr int kCentreColumnCount = 20;

// Only Done and OtherBlobs leave the mask regrouped; the other three return before it is
// rewritten.
enum class Grouping { Done, TooManyBlobs, PlatenCovered, NoBlob, OtherBlobs };

// 0 where the texture frame varies (finger), 255 elsewhere; qw x qh.
GreyImage TextureMask(const GreyImage& texture, int qw, int qh) {
  // Integral images of the samples and their squares.
  const std::size_t stride = static_cast<std::size_t>(qw) + 1;
  // The extra row and column of zeros let a box that touches the top or left edge be read without
  // a special case.
  std::vector<double> sum(stride * (qh + 1), 0.0), squares(stride * (qh + 1), 0.0);
  for (int y = 0; y < qh; ++y)
    for (int x = 0; x < qw; ++x) {
      // Rounding qw and qh up still keeps the last sample inside the frame: width 10 gives qw 3,
      // whose last column is 8.
      const double v = texture.At(4 * x, 4 * y);
      const std::size_t i = (y + 1) * stride + x + 1;
      sum[i] = v + sum[i - 1] + sum[i - stride] - sum[i - stride - 1];
      squares[i] = v * v + squares[i - 1] + squares[i - stride] - squares[i - stride - 1];
    }
  GreyImage mask(qw, qh, 255);
  for (int y = 0; y < qh; ++y)
    for (int x = 0; x < qw; ++x) {
      // x1 and y1 are exclusive, which matches the one-off indexing of the integral images.
      const int x0 = std::max(0, x - kTextureRadius), x1 = std::min(qw, x + kTextureRadius + 1);
      const int y0 = std::max(0, y - kTextureRadius), y1 = std::min(qh, y + kTextureRadius + 1);
      auto box = [&](const std::vector<double>& t) {
        return t[y1 * stride + x1] - t[y0 * stride + x1] - t[y1 * stride + x0] + t[y0 * stride + x0];
      };
      const double n = static_cast<double>(x1 - x0) * (y1 - y0);
      const double mean = box(sum) / n;
      if (box(squares) / n - mean * mean > kTextureVariance) mask.At(x, y) = 0;
    }
  return mask;
}

// Indexed by root label, with inclusive bounds. Labels merged into another one keep area 0.
struct Blob {
  int area = 0, x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool survives = false, grouped = false;
};

// Groups the finger blobs of `mask` in place around the largest, whose area `mainArea` receives.
Grouping GroupBlobs(GreyImage& mask, int* mainArea) {
  const int w = mask.width, h = mask.height;
  std::vector<int> labels(mask.PixelCount(), 0), parent(1, 0);
  // Finds the representative label and halves the path on the way, so later lookups stay short.
  auto root = [&](int l) {
    while (parent[l] != l) l = parent[l] = parent[parent[l]];
    return l;
  };
  // First pass: only the left and upper neighbours are joined, so pixels touching at a corner
  // alone stay separate blobs.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (mask.At(x, y) != 0) continue;
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      const int left = x > 0 ? labels[i - 1] : 0, upper = y > 0 ? labels[i - w] : 0;
      if (!left && !upper) {
        if (static_cast<int>(parent.size()) > kMostBlobs) return Grouping::TooManyBlobs;
        labels[i] = static_cast<int>(parent.size());
        parent.push_back(labels[i]);
      } else if (left && upper) {
        const int a = root(left), b = root(upper);
        // The smaller root wins, so a parent is never larger than its child and the chains cannot
        // form a loop.
        parent[std::max(a, b)] = std::min(a, b);
        labels[i] = std::min(a, b);
      } else {
        labels[i] = left ? left : upper;
      }
    }
  std::vector<Blob> blobs(parent.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int& l = labels[static_cast<std::size_t>(y) * w + x];
      if (!l) continue;
      l = root(l);
      Blob& b = blobs[static_cast<std::size_t>(l)];
      // The scan runs row by row, so the first pixel met fixes the top row and the latest one the
      // bottom row.
      if (b.area++ == 0) {
        b.x0 = b.x1 = x;
        b.y0 = b.y1 = y;
      }
      b.x0 = std::min(b.x0, x);
      b.x1 = std::max(b.x1, x);
      b.y1 = y;
    }
  const int all = w * h;
  // On a 100 x 100 quarter image a blob above about 7000 pixels means a covered platen, and one
  // below about 100 is dropped as a speck.
  const int largest = static_cast<int>(0.7 * all), smallest = static_cast<int>(0.01 * all);
  int main = 0;
  *mainArea = 0;
  for (std::size_t l = 1; l < blobs.size(); ++l) {
    Blob& b = blobs[l];
    if (b.area == 0) continue;  // merged into an earlier label
    if (b.area > largest) return Grouping::PlatenCovered;
    if (b.area < smallest) continue;
    b.survives = true;
    if (main == 0 || b.area > blobs[static_cast<std::size_t>(main)].area) main = static_cast<int>(l);
  }
  if (main == 0) return Grouping::NoBlob;
  const Blob& m = blobs[static_cast<std::size_t>(main)];
  *mainArea = m.area;
  // The search area is the main blob's columns from its top row down to the bottom of the image. A
  // surviving blob with a single pixel there joins the finger; one wholly above or to the side
  // does not.
  for (int y = m.y0; y < h; ++y)
    for (int x = m.x0; x <= m.x1; ++x) {
      const int l = labels[static_cast<std::size_t>(y) * w + x];
      if (l && blobs[static_cast<std::size_t>(l)].survives) blobs[static_cast<std::size_t>(l)].grouped = true;
    }
  bool others = false;
  // Specks never survive, so they do not make the platen dirty, yet they are still wiped from the
  // mask below.
  for (const Blob& b : blobs) others = others || (b.survives && !b.grouped);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int l = labels[static_cast<std::size_t>(y) * w + x];
      mask.At(x, y) = l && blobs[static_cast<std::size_t>(l)].grouped ? 0 : 255;
    }
  return others ? Grouping::OtherBlobs : Grouping::Done;
}

// The first and last index whose count reaches `limit`; (-1, n) when none does.
std::pair<int, int> Span(const std::vector<int>& counts, int limit) {
  // Indices between the two may fall short of the limit: counts 0, 25, 3, 30, 0 with limit 20 give
  // (1, 3).
  const int n = static_cast<int>(counts.size());
  int first = -1, last = n;
  for (int i = 0; i < n; ++i)
    if (counts[i] >= limit) {
      if (first < 0) first = i;
      last = i;
    }
  return {first, last};
}

// Needs a box with valid top and left. Collects the raw extent of each row, then smooths the rows
// strictly between top and bottom; those two keep their raw extents.
void RowExtents(const GreyImage& mask, const std::array<int, 4>& box, std::vector<RowExtent>& rows) {
  const int qw = mask.width, qh = mask.height;
  rows.assign(static_cast<std::size_t>(qh), {qw, -1});
  const auto [left, right, top, bottom] = box;
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x)
      if (mask.At(x, y) == 0) {
        auto& r = rows[static_cast<std::size_t>(y)];
        if (r.second < 0) r.first = x;
        r.second = x;
      }
  if (top > 0) rows[static_cast<std::size_t>(top - 1)] = rows[static_cast<std::size_t>(top)];
  auto empty = [](const RowExtent& r) { return r.second < 0; };
  // Works in place from the top, so the row above is already smoothed while the row below is still
  // raw. A row without finger takes over the extent above it.
  for (int y = top + 1; y < bottom; ++y) {
    RowExtent& r = rows[static_cast<std::size_t>(y)];
    const RowExtent& above = rows[static_cast<std::size_t>(y - 1)];
    if (empty(r)) {
      r = above;
      continue;
    }
    const RowExtent& below = rows[static_cast<std::size_t>(y + 1)];
    const RowExtent up = empty(above) ? r : above, down = empty(below) ? r : below;
    // The row's own extent counts only where a neighbour is empty. With 10 above and 14 below the
    // first column becomes 12, and the trim that follows makes it 13.
    r.first = up.first - (up.first - down.first) / 2;
    r.second = up.second - (up.second - down.second) / 2;
    // Trims one quarter pixel from each side, except at the image edge and in rows too narrow to
    // lose it.
    if (r.second - r.first > 2) {
      if (r.first != 0) ++r.first;
      if (r.second != qw - 1) --r.second;
    }
  }
}

}  // namespace

// The result is reset first. The quarter image and mask are handed out even if the finger is then
// found too small, but not after an early return; the row extents only come with a finger. Codes
// -665 and -654 still mean that a finger was measured.
int analyseRollFrame(const GreyImage& frame, const GreyImage& texture, const RollSettings& settings,
                     RollFrameAnalysis& result, GreyImage* quarterImage, GreyImage* maskOut,
                     std::vector<RowExtent>* rowExtents) {
  result = RollFrameAnalysis{};
  if (frame.Empty() || texture.width != frame.width || texture.height != frame.height) return kRollNoFinger;
  const int qw = (frame.width + 3) / 4, qh = (frame.height + 3) / 4;
  GreyImage mask = TextureMask(texture, qw, qh);
  int fingerArea = 0;
  int code = kRollGoOn;
  switch (GroupBlobs(mask, &fingerArea)) {
    case Grouping::TooManyBlobs:
    case Grouping::PlatenCovered:
      return kRollSensorDirty;
    case Grouping::NoBlob:
      return kRollNoFinger;
    case Grouping::OtherBlobs:
      code = kRollDirtyPlaten;
      break;
    case Grouping::Done:
      break;
  }
  GreyImage grey(qw, qh, 255, frame.ppi);
  for (int y = 0; y < qh; ++y)
    for (int x = 0; x < qw; ++x) grey.At(x, y) = frame.At(4 * x, 4 * y);

  std::vector<int> columns(static_cast<std::size_t>(qw), 0), rows(static_cast<std::size_t>(qh), 0);
  for (int y = 0; y < qh; ++y)
    for (int x = 0; x < qw; ++x)
      if (mask.At(x, y) == 0) {
        ++columns[static_cast<std::size_t>(x)];
        ++rows[static_cast<std::size_t>(y)];
      }
  // The stricter column count gives the box of a full finger. If no column reaches it, the lower
  // row count is used, so a short finger still gets a box.
  auto [left, right] = Span(columns, settings.minColumnCount);
  if (left < 0) std::tie(left, right) = Span(columns, settings.minRowCount);
  const auto [top, bottom] = Span(rows, settings.minRowCount);
  result.box = {left, right, top, bottom};
  const auto [centreFirst, centreLast] = Span(columns, kCentreColumnCount);
  if (quarterImage) *quarterImage = grey;
  if (maskOut) *maskOut = mask;
  // Beyond rejecting small fingers (below 20 * 67 = 1340 quarter pixels by default), this
  // guarantees a column with at least 20 finger pixels, so the division for the centre cannot be
  // by zero.
  if (left < 0 || top < 0 || centreFirst < 0 || fingerArea < settings.minRowCount * settings.minColumnCount)
    return kRollNoFinger;

  // Centre of mass of the columns: 20 pixels in column 10 and 60 in column 11 give 860 / 80, cut
  // to 10.
  long weighted = 0, count = 0;
  for (int x = centreFirst; x <= centreLast; ++x) {
    weighted += static_cast<long>(x) * columns[static_cast<std::size_t>(x)];
    count += columns[static_cast<std::size_t>(x)];
  }
  result.centre = static_cast<int>(weighted / count);

  std::vector<RowExtent> extents;
  RowExtents(mask, result.box, extents);
  long greySum = 0, greyCount = 0;
  for (int y = top; y <= bottom; ++y) {
    const RowExtent& r = extents[static_cast<std::size_t>(y)];
    // The smoothed extents can take in background, hence the grey limit. An empty row has its last
    // column before its first and adds nothing.
    for (int x = r.first; x <= r.second; ++x)
      if (grey.At(x, y) < settings.greyLimit) {
        greySum += grey.At(x, y);
        ++greyCount;
      }
  }
  // With no pixel under the limit the mean is 255, which the default dry limit of 209 turns into
  // too dry.
  result.meanGrey = greyCount ? static_cast<int>(greySum / greyCount) : 255;
  // A dirty platen takes precedence over dryness.
  if (result.meanGrey > settings.dryLimit && code == kRollGoOn) code = kRollTooDry;
  if (rowExtents) *rowExtents = std::move(extents);
  result.fingerPresent = true;
  return code;
}

}  // namespace wx_sdk
