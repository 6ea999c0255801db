#include "imaging/TemplateFormat.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace imaging {
namespace {

// The most minutiae a template holds: the most the reader's header check accepts.
constexpr int kMostCheckedMinutiae = 200;
constexpr int kMostMapSide = 63;  // the header holds the map's columns in six bits

int MapBytes(int columns, int rows, bool packed) { return packed ? (columns * rows + 1) / 2 : columns * rows; }

int SizeOf(int count, int recordSize, int columns, int rows, bool packed) {
  return kTemplateHeaderSize + count * recordSize + MapBytes(columns, rows, packed);
}

// Stores the first form that fits: 5-byte records with the full map, then packed, then 4-byte
// records with the packed map. False when even the last does not fit.
bool ChooseForm(ExtractionSettings& settings, int count, int columns, int rows, int limit) {
  for (auto [size, packed] : {std::pair{5, false}, std::pair{5, true}, std::pair{4, true}}) {
    settings.minutiaRecordSize = static_cast<std::uint8_t>(size);
    settings.packedBlockMap = packed ? 1 : 0;
    if (SizeOf(count, size, columns, rows, packed) <= limit) return true;
  }
  return false;
}

int Folded(int count) { return std::min(count, kMostCheckedMinutiae); }

// Keeps, in their order, the minutiae a template can hold: the most reliable ones (the least
// flow deviation; of equal ones the first).
void KeepMostReliable(FeatureSet& fs) {
  const int count = std::min(fs.count, kFeatureCapacity);
  if (count <= kMostCheckedMinutiae) return;
  std::vector<int> order(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) order[static_cast<std::size_t>(i)] = i;
  std::stable_sort(order.begin(), order.end(), [&fs](int a, int b) { return fs.quality[a] < fs.quality[b]; });
  order.resize(kMostCheckedMinutiae);
  std::sort(order.begin(), order.end());
  int out = 0;
  for (int i : order) {
    fs.x[out] = fs.x[i];
    fs.y[out] = fs.y[i];
    fs.angle[out] = fs.angle[i];
    fs.quality[out] = fs.quality[i];
    fs.type[out] = fs.type[i];
    ++out;
  }
  fs.count = out;
}

std::uint8_t PackedValue(std::uint8_t v) {
  if ((v & 127) == kNotMeasurable) return 15;
  const int packed = (v + 4) / 8;
  return static_cast<std::uint8_t>(packed == 15 ? 0 : packed);
}

}  // namespace

void writeTemplate(ExtractionSettings& settings, FeatureSet& fs, std::uint8_t ridgeValue, std::uint8_t* buffer,
                   int limit) {
  if (!buffer || limit <= 0) return;
  std::memset(buffer, 0, static_cast<std::size_t>(limit));
  if (fs.count <= 0) return;
  KeepMostReliable(fs);
  // A 64th column or row of blocks (a 1024-pixel side) does not fit the header; it lies at the
  // image's edge, which the extraction masks as background, so it is left out.
  fs.blockColumns = static_cast<std::uint8_t>(std::min<int>(fs.blockColumns, kMostMapSide));
  fs.blockRows = static_cast<std::uint8_t>(std::min<int>(fs.blockRows, kMostMapSide));
  if (!ChooseForm(settings, Folded(fs.count), fs.blockColumns, fs.blockRows, limit)) {
    fitTemplate(settings, fs, nullptr, limit);
    if (!ChooseForm(settings, Folded(fs.count), fs.blockColumns, fs.blockRows, limit)) return;
  }
  const int count = Folded(fs.count);
  const int recordSize = settings.minutiaRecordSize;
  const bool packed = settings.packedBlockMap != 0;
  std::uint8_t* p = buffer;
  p[0] = static_cast<std::uint8_t>(0x40 + recordSize);
  p[1] = static_cast<std::uint8_t>(count);
  p[2] = static_cast<std::uint8_t>((packed ? 0 : 0x80) | (fs.blockColumns & 63));
  p[3] = fs.blockRows;
  p[4] = ridgeValue;
  p[5] = static_cast<std::uint8_t>(8 * settings.headerCodeHigh + settings.headerCodeLow);
  p[6] = settings.headerTag[0];
  p[7] = settings.headerTag[1];
  p += kTemplateHeaderSize;
  for (int i = 0; i < count; ++i) {
    const unsigned x = static_cast<unsigned>(fs.x[i]) & 1023, y = static_cast<unsigned>(fs.y[i]) & 1023;
    const unsigned angle = fs.angle[i] % 360u;
    const unsigned quality = std::min<unsigned>(fs.quality[i], 127);
    if (recordSize == 5) {
      p[0] = static_cast<std::uint8_t>(x >> 2);
      p[1] = static_cast<std::uint8_t>(((x & 3) << 6) | (y >> 4));
      p[2] = static_cast<std::uint8_t>(((y & 15) << 4) | (fs.type[i] & 15));
      p[3] = static_cast<std::uint8_t>(angle >> 1);
      p[4] = static_cast<std::uint8_t>(((angle & 1) << 7) | quality);
    } else {
      p[0] = static_cast<std::uint8_t>(x / 2);
      p[1] = static_cast<std::uint8_t>(y / 2);
      p[2] = static_cast<std::uint8_t>((angle * 70833u + 50000u) / 100000u);
      p[3] = static_cast<std::uint8_t>(((fs.type[i] & 1) << 7) | quality);
    }
    p += recordSize;
  }
  int half = 0;
  for (int r = 0; r < fs.blockRows; ++r) {
    for (int c = 0; c < fs.blockColumns; ++c) {
      const std::uint8_t v = fs.blockMap[static_cast<std::size_t>(r) * kBlockMapSide + c];
      if (!packed) {
        *p++ = v;
      } else if (half++ % 2 == 0) {
        *p = static_cast<std::uint8_t>(PackedValue(v) << 4);
      } else {
        *p++ |= PackedValue(v);
      }
    }
  }
}

int templateSize(const std::uint8_t* b, std::size_t size) {
  if (!b || size < static_cast<std::size_t>(kTemplateHeaderSize)) return 0;
  const int map = (b[2] & 0x80) ? (b[2] & 63) * b[3] : (b[3] * b[2] + 1) / 2;
  return map + b[1] * (b[0] & 7) + b[0] / 8;
}

void fitTemplate(ExtractionSettings& settings, FeatureSet& fs, SingularPointList* sp, int limit) {
  // The smallest rectangle of blocks holding the finger.
  int left = kBlockMapSide, right = -1, top = kBlockMapSide, bottom = -1;
  for (int r = 0; r < fs.blockRows; ++r)
    for (int c = 0; c < fs.blockColumns; ++c) {
      const std::uint8_t v = fs.blockMap[static_cast<std::size_t>(r) * kBlockMapSide + c];
      if (v == kBlockBackground || v == kNotMeasurable) continue;
      left = std::min(left, c);
      right = std::max(right, c);
      top = std::min(top, r);
      bottom = std::max(bottom, r);
    }
  if (right < 0) {  // no finger in the map: nothing to keep
    fs.count = 0;
    fs.blockColumns = fs.blockRows = 0;
    return;
  }
  std::vector<bool> removed(static_cast<std::size_t>(std::max(fs.count, 0)), false);
  int kept = std::min(fs.count, kFeatureCapacity);
  // The centre that trimming keeps: the cores' mean, else the minutiae's.
  long cx = 0, cy = 0;
  int cores = 0;
  if (sp)
    for (int i = 0; i < std::min(sp->count, kSingularCapacity); ++i)
      if (sp->kind[i] == 1) {
        cx += sp->x[i];
        cy += sp->y[i];
        ++cores;
      }
  if (cores > 0) {
    cx /= cores;
    cy /= cores;
  }
  if (cores == 0 || (cx == 0 && cy == 0)) {
    cx = cy = 0;
    for (int i = 0; i < kept; ++i) {
      cx += fs.x[i];
      cy += fs.y[i];
    }
    if (kept > 0) {
      cx /= kept;
      cy /= kept;
    }
  }
  cx = cx / kBlockSize * kBlockSize;
  cy = cy / kBlockSize * kBlockSize;
  auto columns = [&] { return right - left + 1; };
  auto rows = [&] { return bottom - top + 1; };
  auto fits = [&] {
    ChooseForm(settings, Folded(kept), columns(), rows(), limit);
    return SizeOf(Folded(kept), settings.minutiaRecordSize, columns(), rows(), settings.packedBlockMap != 0) <= limit;
  };
  while (!fits() && columns() > 0 && rows() > 0) {
    const long dl = cx - left * kBlockSize, dr = (right + 1) * kBlockSize - cx;
    const long dt = cy - top * kBlockSize, db = (bottom + 1) * kBlockSize - cy;
    if (dl >= dr && dl >= dt && dl >= db)
      ++left;
    else if (dr >= dt && dr >= db)
      --right;
    else if (dt < db)
      --bottom;
    else
      ++top;
    if (columns() <= 0 || rows() <= 0) break;
    for (int i = 0; i < std::min(fs.count, kFeatureCapacity); ++i) {
      if (removed[i]) continue;
      const int bx = fs.x[i] / kBlockSize, by = fs.y[i] / kBlockSize;
      if (bx < left || bx > right || by < top || by > bottom) {
        removed[i] = true;
        --kept;
      }
    }
  }
  // Compact, move to the new origin and move the map to the top left.
  const int dx = left * kBlockSize, dy = top * kBlockSize;
  int out = 0;
  for (int i = 0; i < std::min(fs.count, kFeatureCapacity); ++i) {
    if (removed[i]) continue;
    fs.x[out] = static_cast<std::int16_t>(fs.x[i] - dx);
    fs.y[out] = static_cast<std::int16_t>(fs.y[i] - dy);
    fs.angle[out] = fs.angle[i];
    fs.quality[out] = fs.quality[i];
    fs.type[out] = fs.type[i];
    ++out;
  }
  fs.count = out;
  if (sp)
    for (int i = 0; i < std::min(sp->count, kSingularCapacity); ++i) {
      sp->x[i] = static_cast<std::int16_t>(sp->x[i] - dx);
      sp->y[i] = static_cast<std::int16_t>(sp->y[i] - dy);
    }
  settings.originX += dx;
  settings.originY += dy;
  const int newColumns = std::max(columns(), 0), newRows = std::max(rows(), 0);
  std::array<std::uint8_t, kBlockMapSide * kBlockMapSide> map;
  map.fill(kBlockBackground);
  for (int r = 0; r < newRows; ++r)
    for (int c = 0; c < newColumns; ++c)
      map[static_cast<std::size_t>(r) * kBlockMapSide + c] =
          fs.blockMap[static_cast<std::size_t>(r + top) * kBlockMapSide + c + left];
  fs.blockMap = map;
  fs.blockColumns = static_cast<std::uint8_t>(newColumns);
  fs.blockRows = static_cast<std::uint8_t>(newRows);
}

bool checkTemplateHeader(const std::uint8_t* b, std::size_t size) {
  if (!b || size < static_cast<std::size_t>(kTemplateHeaderSize)) return false;
  return b[1] >= 1 && b[1] <= kMostCheckedMinutiae && (b[2] & 63) != 0 && (b[3] & 63) != 0;
}

bool readTemplate(FeatureSet& fs, SingularPointList* sp, const std::uint8_t* b, std::size_t size) {
  if (!b || size < static_cast<std::size_t>(kTemplateHeaderSize)) return false;
  const int recordSize = b[0] & 7;
  if ((b[0] >> 3) != kTemplateHeaderSize || (recordSize != 4 && recordSize != 5)) return false;
  const int count = b[1], columns = b[2] & 63, rows = b[3] & 63;
  const bool packed = (b[2] & 0x80) == 0;
  const std::size_t needed = static_cast<std::size_t>(SizeOf(count, recordSize, columns, rows, packed));
  // The size the header announces counts the spare bits of bytes 2 and 3 too; a template is
  // whole only when both what is read and what is announced are there.
  if (needed > size || static_cast<std::size_t>(templateSize(b, size)) > size) return false;
  fs.count = count;
  fs.blockColumns = static_cast<std::uint8_t>(columns);
  fs.blockRows = static_cast<std::uint8_t>(rows);
  if (sp) sp->ridgeValue = b[4];
  const std::uint8_t* p = b + kTemplateHeaderSize;
  const int maxX = 16 * columns - 1, maxY = 16 * rows - 1;
  for (int i = 0; i < count; ++i, p += recordSize) {
    int x, y, angle;
    if (recordSize == 5) {
      x = p[0] * 4 + (p[1] >> 6);
      y = (p[1] & 63) * 16 + (p[2] >> 4);
      fs.type[i] = p[2] & 15;
      angle = p[3] * 2 + (p[4] >> 7);
      fs.quality[i] = p[4] & 127;
    } else {
      x = p[0] * 2;
      y = p[1] * 2;
      angle = (p[2] * 100000 + 35416) / 70833;
      fs.type[i] = p[3] >> 7;
      fs.quality[i] = p[3] & 127;
    }
    // A foreign template may hold angles up to 511 and a map of no blocks; what is read stays in
    // the ranges the matcher indexes its tables with.
    fs.x[i] = static_cast<std::int16_t>(std::max(0, std::min(x, maxX)));
    fs.y[i] = static_cast<std::int16_t>(std::max(0, std::min(y, maxY)));
    fs.angle[i] = static_cast<std::uint16_t>(angle % 360);
  }
  fs.blockMap.fill(kBlockBackground);
  int half = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      std::uint8_t v;
      if (!packed) {
        v = *p++;
      } else {
        const std::uint8_t nibble = half++ % 2 == 0 ? (*p >> 4) : (*p++ & 15);
        v = nibble == 15 ? kBlockBackground : static_cast<std::uint8_t>(nibble * 8);
      }
      fs.blockMap[static_cast<std::size_t>(r) * kBlockMapSide + c] = v;
    }
  return true;
}

}  // namespace imaging
