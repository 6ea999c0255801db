// Images the sequence object derives from its own: segmented, cropped and constructed grey
// images and the colour quality map with its key.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "imaging/TemplateRecords.h"
#include "stand_ins/AwSeqObject.h"
#include "stand_ins/AwSequence.h"

namespace awsequence {
namespace {

// The key's bands from the top.
constexpr std::array<int, 4> kKeyColours = {AWSEQ_MAP_TOO_LIGHT, AWSEQ_MAP_TOO_DARK, AWSEQ_MAP_POOR_RIDGES,
                                            AWSEQ_MAP_GOOD};

void putColour(std::uint8_t* pixel, int rgb) {
  pixel[0] = 255;
  pixel[1] = static_cast<std::uint8_t>(rgb >> 16);
  pixel[2] = static_cast<std::uint8_t>(rgb >> 8);
  pixel[3] = static_cast<std::uint8_t>(rgb);
}

// The map's colour of a block of `level` whose pixels have the mean grey `mean`.
int mapColour(int level, int mean) {
  if (level == AWSEQ_QUALITY_BACKGROUND) return AWSEQ_MAP_BACKGROUND;
  if (level >= AWSEQ_QUALITY_GOOD) return AWSEQ_MAP_GOOD;
  if (mean > AWSEQ_MAP_LIGHT_GREY) return AWSEQ_MAP_TOO_LIGHT;
  if (mean < AWSEQ_MAP_DARK_GREY) return AWSEQ_MAP_TOO_DARK;
  return AWSEQ_MAP_POOR_RIDGES;
}

// Copies the region of `image` into the white rows x columns output so that the source point
// (cx, cy) lands on (tx, ty).
void place(const imaging::GreyImage& image, int x0, int y0, int x1, int y1, int cx, int cy, int tx, int ty, int rows,
           int columns, std::uint8_t* out) {
  std::memset(out, 255, static_cast<std::size_t>(rows) * columns);
  const int dx = tx - cx, dy = ty - cy;
  for (int y = std::max(y0, -dy); y < std::min(y1, rows - dy); ++y) {
    const int first = std::max(x0, -dx), last = std::min(x1, columns - dx);
    if (last > first)
      std::memcpy(out + static_cast<std::size_t>(y + dy) * columns + first + dx, image.Row(y) + first, last - first);
  }
}

}  // namespace

void Sequence::printExtent(int number, int* x0, int* y0, int* x1, int* y1, int* cx, int* cy) {
  Slot& s = slot(number);
  if (!isSlap(number)) {
    const Analysis& a = analysed(s);
    *x0 = a.boxX0, *y0 = a.boxY0, *x1 = a.boxX1, *y1 = a.boxY1, *cx = a.centreX, *cy = a.centreY;
    return;
  }
  *x0 = s.image.width, *y0 = s.image.height, *x1 = 0, *y1 = 0;
  for (int n = 1; n <= kSlots; ++n) {
    const Slot& cut = slot(n);
    if (!cut.present || cut.parent != number || !isFingertipCut(n)) continue;
    *x0 = std::min(*x0, cut.offsetX);
    *y0 = std::min(*y0, cut.offsetY);
    *x1 = std::max(*x1, cut.offsetX + cut.image.width);
    *y1 = std::max(*y1, cut.offsetY + cut.image.height);
  }
  if (*x1 <= *x0 || *y1 <= *y0) *x0 = 0, *y0 = 0, *x1 = s.image.width, *y1 = s.image.height;
  *cx = (*x0 + *x1) / 2;
  *cy = (*y0 + *y1) / 2;
}

int Sequence::levelAt(int number, int x, int y) {
  if (isSlap(number)) {
    for (int n = 1; n <= kSlots; ++n) {
      Slot& cut = slot(n);
      if (!cut.present || cut.parent != number || !isFingertipCut(n)) continue;
      const int lx = x - cut.offsetX, ly = y - cut.offsetY;
      if (lx >= 0 && ly >= 0 && lx < cut.image.width && ly < cut.image.height && insideBox(cut.box, x, y))
        return levelAt(n, lx, ly);
    }
    return AWSEQ_QUALITY_BACKGROUND;
  }
  const Analysis& a = analysed(slot(number));
  const int c = (x - a.originX) / imaging::kBlockSize, r = (y - a.originY) / imaging::kBlockSize;
  if (x < a.originX || y < a.originY || c >= a.columns || r >= a.rows) return AWSEQ_QUALITY_BACKGROUND;
  return a.levels[static_cast<std::size_t>(r) * a.columns + c];
}

int Sequence::placePrint(int number, int highest, bool centred, int rows, int columns, std::uint8_t* out) {
  if (number < 1 || number > highest) return AWSEQ_ERR_INVALID_FINGER;
  if (rows < 1) return AWSEQ_ERR_ROWS;
  if (columns < 1) return AWSEQ_ERR_COLUMNS;
  Slot& s = slot(number);
  if (!s.present) return AWSEQ_ERR_NO_IMAGE;
  int x0, y0, x1, y1, cx, cy;
  printExtent(number, &x0, &y0, &x1, &y1, &cx, &cy);
  int tx = columns / 2, ty = rows / 2;
  if (!centred) {  // the extent's middle to the output's
    cx = (x0 + x1) / 2;
    cy = (y0 + y1) / 2;
  } else if (const Centring& c = centring_[static_cast<std::size_t>(number - 1)]; c.method == AWSEQ_CENTRE_IN_BOX) {
    tx = std::clamp(cx, c.columnMin, c.columnMax);
    ty = std::clamp(cy, c.rowMin, c.rowMax);
  }
  place(s.image, x0, y0, x1, y1, cx, cy, tx, ty, rows, columns, out);
  return AWSEQ_OK;
}

int Sequence::segmentedImage(int number, int rows, int columns, std::uint8_t* out) {
  return placePrint(number, kCentredNumbers, true, rows, columns, out);
}

int Sequence::croppedImage(int number, int rows, int columns, std::uint8_t* out) {
  return placePrint(number, kSlots, false, rows, columns, out);
}

int Sequence::constructedImage(int number, int rows, int columns, std::uint8_t* out) {
  if (!isSlap(number)) return AWSEQ_ERR_INVALID_FINGER;
  if (rows < 1) return AWSEQ_ERR_ROWS;
  if (columns < 1) return AWSEQ_ERR_COLUMNS;
  const Slot& s = slot(number);
  if (!s.present) return AWSEQ_ERR_NO_IMAGE;
  std::vector<const Slot*> cuts;
  for (int n = 1; n <= kSlots; ++n)
    if (slot(n).present && slot(n).parent == number && isFingertipCut(n)) cuts.push_back(&slot(n));
  // The slap scaled to fit, centred; only pixels inside a finger's box are kept.
  const double scale =
      std::min(static_cast<double>(columns) / s.image.width, static_cast<double>(rows) / s.image.height);
  const int w = std::max(1, static_cast<int>(s.image.width * scale)),
            h = std::max(1, static_cast<int>(s.image.height * scale));
  const int ox = (columns - w) / 2, oy = (rows - h) / 2;
  std::memset(out, 255, static_cast<std::size_t>(rows) * columns);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int sx = std::min(s.image.width - 1, static_cast<int>(x / scale));
      const int sy = std::min(s.image.height - 1, static_cast<int>(y / scale));
      if (std::any_of(cuts.begin(), cuts.end(), [&](const Slot* c) { return insideBox(c->box, sx, sy); }))
        out[static_cast<std::size_t>(y + oy) * columns + x + ox] = s.image.At(sx, sy);
    }
  return AWSEQ_OK;
}

int Sequence::qualityImage(int number, int rows, int columns, std::uint8_t* out) {
  if (number < 1 || number > kCentredNumbers) return AWSEQ_ERR_INVALID_FINGER;
  if (rows < 1) return AWSEQ_ERR_ROWS;
  if (columns < 1) return AWSEQ_ERR_COLUMNS;
  int blocks = 0;
  const int code = qualityDataSize(number, &blocks);
  if (code != AWSEQ_OK) return code;
  const Slot& s = slot(number);
  // The mean grey of each block of the image, worked out as the map first needs it.
  const int blockColumns = (s.image.width + imaging::kBlockSize - 1) / imaging::kBlockSize;
  const int blockRows = (s.image.height + imaging::kBlockSize - 1) / imaging::kBlockSize;
  std::vector<int> means(static_cast<std::size_t>(blockColumns) * blockRows, -1);
  const auto meanAt = [&](int sx, int sy) {
    const int c = sx / imaging::kBlockSize, r = sy / imaging::kBlockSize;
    int& mean = means[static_cast<std::size_t>(r) * blockColumns + c];
    if (mean >= 0) return mean;
    long sum = 0, count = 0;
    for (int y = r * imaging::kBlockSize; y < std::min(s.image.height, (r + 1) * imaging::kBlockSize); ++y)
      for (int x = c * imaging::kBlockSize; x < std::min(s.image.width, (c + 1) * imaging::kBlockSize); ++x, ++count)
        sum += s.image.At(x, y);
    mean = static_cast<int>(sum / count);
    return mean;
  };
  bool any = false;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) {
      const int sx = static_cast<int>(static_cast<long>(x) * s.image.width / columns);
      const int sy = static_cast<int>(static_cast<long>(y) * s.image.height / rows);
      const int level = levelAt(number, sx, sy);
      any = any || level != AWSEQ_QUALITY_BACKGROUND;
      putColour(out + (static_cast<std::size_t>(y) * columns + x) * 4,
                level == AWSEQ_QUALITY_BACKGROUND ? AWSEQ_MAP_BACKGROUND : mapColour(level, meanAt(sx, sy)));
    }
  return any ? AWSEQ_OK : AWSEQ_ERR_NO_QUALITY;
}

int Sequence::qualityKey(int rows, int columns, std::uint8_t* out) {
  if (rows < 1) return AWSEQ_ERR_ROWS;
  if (columns < 1) return AWSEQ_ERR_COLUMNS;
  for (int y = 0; y < rows; ++y) {
    const int band =
        std::min(static_cast<int>(kKeyColours.size()) - 1, y * static_cast<int>(kKeyColours.size()) / rows);
    for (int x = 0; x < columns; ++x)
      putColour(out + (static_cast<std::size_t>(y) * columns + x) * 4, kKeyColours[static_cast<std::size_t>(band)]);
  }
  return AWSEQ_OK;
}

}  // namespace awsequence
