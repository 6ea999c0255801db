// The numeric layer under the segmentation library's image code: the one-dimensional Gaussian
// kernel, row arrays over one contiguous block, vectors addressed over an index range, a few
// statistics, point rotation, bilinear sampling, a stable descending sort, and the pattern
// classifier's zero-filled arrays and arrays of separately allocated rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace vqt_segment {

// A Gaussian whose spread enters the exponent unsquared and whose centre coefficient is 1: the
// segmentation's thresholds were tuned against exactly these unnormalised weights.
class TImgFilter {
 public:
  static constexpr std::int32_t kGaussian = 1;
  static constexpr std::int32_t kMaxTaps = 13;

  TImgFilter() = default;

  // Builds the kernel (kGaussian is the only kind); a spread of 0 or below keeps the previous
  // spread and tap count.
  bool Init(std::int32_t kind, double spread);
  double coefficient(std::int32_t index) const;
  std::int32_t tapCount() const { return taps_; }

 private:
  std::int32_t taps_ = 0;
  double spread_ = 0.0;
  std::vector<double> coefficients_;
};

// Releases a block of malloc or calloc.
struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};

// Rows of one block: row i starts at element i x columns, so a whole array moves with one block
// copy starting at the first row. alloc2D's block comes zero-filled from calloc, which hands out
// large blocks as fresh zero pages without writing them first.
template <typename T>
class RowArray {
  static_assert(std::is_trivial_v<T>, "a block of zero bytes must be a block of zero values");

 public:
  RowArray() = default;
  bool empty() const { return rows_ == nullptr; }
  T* const* rows() const { return rows_.get(); }
  T* block() const { return block_.get(); }

  template <typename U>
  friend RowArray<U> alloc2D(std::size_t rows, std::size_t columns);
  template <typename U>
  friend RowArray<U> alloc2DUnset(std::size_t rows, std::size_t columns);
  template <typename U>
  friend void free2D(RowArray<U>& array);

 private:
  // The rows over the block that `allocate` gives for a count of values.
  template <typename Allocate>
  static RowArray withBlock(std::size_t rows, std::size_t columns, Allocate allocate) {
    RowArray array;
    if (rows == 0) return array;
    array.rows_.reset(new (std::nothrow) T*[rows]);
    if (!array.rows_) return array;
    array.block_.reset(static_cast<T*>(allocate(rows * columns == 0 ? 1 : rows * columns)));
    if (!array.block_) {
      array.rows_.reset();
      return array;
    }
    for (std::size_t i = 0; i < rows; ++i) array.rows_[i] = array.block_.get() + i * columns;
    return array;
  }

  std::unique_ptr<T, FreeBlock> block_;
  std::unique_ptr<T*[]> rows_;
};

// An empty array when either allocation fails (the pointer array is released again when the
// block cannot be had).
template <typename T>
RowArray<T> alloc2D(std::size_t rows, std::size_t columns) {
  return RowArray<T>::withBlock(rows, columns, [](std::size_t count) { return std::calloc(count, sizeof(T)); });
}

// As alloc2D, but the values are left unset: for arrays that are written whole before they are
// read, where a block reused from the heap would otherwise be cleared for nothing.
template <typename T>
RowArray<T> alloc2DUnset(std::size_t rows, std::size_t columns) {
  return RowArray<T>::withBlock(rows, columns, [](std::size_t count) { return std::malloc(count * sizeof(T)); });
}

template <typename T>
void free2D(RowArray<T>& array) {
  array.block_.reset();
  array.rows_.reset();
}

// A failed vector allocation: reported by nrError, and by the export that was running as its
// other failures are (an allocation failure like any other).
class VectorAllocationFailure : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "vector allocation failure"; }
};

// Writes "Numerical Recipes run-time error..." and the text, a line each, to standard error and
// throws VectorAllocationFailure: the library never ends its caller's process.
[[noreturn]] void nrError(const char* text);

// high - low + 1 elements addressed with the indexes low to high; element low is the first of
// the block. The elements are not set. The block is released by the free routine or when the
// vector goes.
template <typename T>
class IndexRangeVector {
  static_assert(std::is_trivial_v<T>, "the elements are left unset");

 public:
  IndexRangeVector() = default;
  bool empty() const { return !block_; }
  long low() const { return low_; }
  long high() const { return high_; }
  T& operator[](long index) { return block_[static_cast<std::size_t>(index - low_)]; }
  const T& operator[](long index) const { return block_[static_cast<std::size_t>(index - low_)]; }
  // The element low.
  T* data() const { return block_.get(); }

  template <typename U>
  friend IndexRangeVector<U> allocIndexRange(long low, long high, const char* failure);
  template <typename U>
  friend void freeIndexRange(IndexRangeVector<U>& vector, long low, long high);

 private:
  std::unique_ptr<T[]> block_;
  long low_ = 0;
  long high_ = -1;
};

// A range with high below low, or one whose block cannot be had, is a failed allocation.
template <typename T>
IndexRangeVector<T> allocIndexRange(long low, long high, const char* failure) {
  IndexRangeVector<T> vector;
  if (high < low) nrError(failure);
  const unsigned long span = static_cast<unsigned long>(high) - static_cast<unsigned long>(low);
  if (span >= std::numeric_limits<std::size_t>::max() / sizeof(T)) nrError(failure);
  vector.block_.reset(new (std::nothrow) T[span + 1]);
  if (!vector.block_) nrError(failure);
  vector.low_ = low;
  vector.high_ = high;
  return vector;
}

// Releases the block of a vector allocated over low to high (the vector is empty afterwards).
template <typename T>
void freeIndexRange(IndexRangeVector<T>& vector, long low, long high) {
  vector.block_.reset();
  vector.low_ = 0;
  vector.high_ = -1;
}

inline IndexRangeVector<double> allocDoubleVector(long low, long high) {
  return allocIndexRange<double>(low, high, "allocation failure in dvector()");
}
inline void freeDoubleVector(IndexRangeVector<double>& vector, long low, long high) {
  freeIndexRange(vector, low, high);
}
inline IndexRangeVector<std::uint8_t> allocByteVector(long low, long high) {
  return allocIndexRange<std::uint8_t>(low, high, "allocation failure in ivector()");
}
inline void freeByteVector(IndexRangeVector<std::uint8_t>& vector, long low, long high) {
  freeIndexRange(vector, low, high);
}

// The pattern classifier's arrays of 4-byte values (class indices, features), zero-filled. The
// block is released when the array goes or another is stored in it.
template <typename T>
class ZeroedArray {
  static_assert(sizeof(T) == 4 && std::is_trivial_v<T>, "the classifier's arrays hold 4-byte values");

 public:
  ZeroedArray() = default;
  bool empty() const { return !block_; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t index) const { return block_.get()[index]; }
  std::span<T> span() const { return {block_.get(), size_}; }

  template <typename U>
  friend void allocZeroedArray(ZeroedArray<U>& out, long n, const char* name);

 private:
  std::unique_ptr<T, FreeBlock> block_;
  std::size_t size_ = 0;
};

// Stores a new array of n zeros in `out` (n may be 0). A negative n or a failed allocation stores
// an empty array and reports nothing: the caller checks. `name` names the array for the reader of
// the call and is not used.
template <typename T>
void allocZeroedArray(ZeroedArray<T>& out, long n, const char* name) {
  out.block_.reset();
  out.size_ = 0;
  if (n < 0 || static_cast<unsigned long>(n) > std::numeric_limits<std::ptrdiff_t>::max() / sizeof(T)) return;
  out.block_.reset(static_cast<T*>(std::calloc(n == 0 ? 1 : static_cast<std::size_t>(n), sizeof(T))));
  if (out.block_) out.size_ = static_cast<std::size_t>(n);
}

// An array of row pointers whose rows are blocks of their own (a matrix read row by row). The
// rows are released by freeRowArray or when the array goes.
template <typename T>
class SeparateRows {
  static_assert(std::is_trivial_v<T>, "a block of zero bytes must be a block of zero values");

 public:
  SeparateRows() = default;
  bool empty() const { return !rows_; }
  std::size_t count() const { return count_; }
  std::size_t columns() const { return columns_; }
  T* const* rows() const { return pointers_.get(); }

  template <typename U>
  friend SeparateRows<U> allocSeparateRows(std::size_t rows, std::size_t columns);
  template <typename U>
  friend void freeRowArray(SeparateRows<U>& array, std::size_t n);

 private:
  std::unique_ptr<std::unique_ptr<T, FreeBlock>[]> rows_;
  std::unique_ptr<T*[]> pointers_;  // row i's block, for readers of a row array
  std::size_t count_ = 0, columns_ = 0;
};

// `rows` zero-filled rows of `columns` values, each allocated by itself; empty when any allocation
// fails (what was had is released again) or when there are no rows.
template <typename T>
SeparateRows<T> allocSeparateRows(std::size_t rows, std::size_t columns) {
  SeparateRows<T> array;
  if (rows == 0 || columns > std::numeric_limits<std::ptrdiff_t>::max() / sizeof(T)) return array;
  std::unique_ptr<std::unique_ptr<T, FreeBlock>[]> owned(new (std::nothrow) std::unique_ptr<T, FreeBlock>[rows]);
  std::unique_ptr<T*[]> pointers(new (std::nothrow) T*[rows]);
  if (!owned || !pointers) return array;
  for (std::size_t i = 0; i < rows; ++i) {
    owned[i].reset(static_cast<T*>(std::calloc(columns == 0 ? 1 : columns, sizeof(T))));
    if (!owned[i]) return array;
    pointers[i] = owned[i].get();
  }
  array.rows_ = std::move(owned);
  array.pointers_ = std::move(pointers);
  array.count_ = rows;
  array.columns_ = columns;
  return array;
}

// Releases each of the n rows the array was allocated with, then the array of row pointers (the
// array is empty afterwards).
template <typename T>
void freeRowArray(SeparateRows<T>& array, std::size_t n) {
  array.rows_.reset();
  array.pointers_.reset();
  array.count_ = 0;
  array.columns_ = 0;
}

// base to the exponent, wrapping at 32 bits; 1 for an exponent of 0 or below.
std::uint32_t intPower(std::uint32_t base, std::int32_t exponent);
// 0.0 when n is below 1.
double meanOf(const double* values, std::int32_t n);
// Divides by n - 1; 0.0 when n is below 1.
double sampleStdDev(const double* values, std::int32_t n, double mean);
// A flat top counts; index 0 never does.
bool isLocalMax(const double* values, std::int32_t i);
// Local maxima strictly above the mean of the values, the mean raised to floor when below it.
std::int32_t countPeaks(const double* values, std::int32_t n, double floor);

struct PointD {
  double x = 0.0;
  double y = 0.0;
};

// Turns points about a whole-pixel centre: x' = cos a dx + sin a dy + cx, y' = cos a dy - sin a dx + cy.
// Built once for the many points of an image.
class PointRotation {
 public:
  PointRotation(double angle, std::uint32_t centreX, std::uint32_t centreY);
  PointD apply(PointD point) const {
    const double dx = point.x - centreX_;
    const double dy = point.y - centreY_;
    return PointD{cos_ * dx + sin_ * dy + centreX_, cos_ * dy - sin_ * dx + centreY_};
  }
  double cosine() const { return cos_; }
  double sine() const { return sin_; }
  double centreX() const { return centreX_; }
  double centreY() const { return centreY_; }

 private:
  double cos_;
  double sin_;
  double centreX_;
  double centreY_;
};

void rotatePoint(PointD& out, PointD point, double angle, std::uint32_t centreX, std::uint32_t centreY);
// The grey value at column x + fx, row y + fy (0 <= fx, fy < 1). With both fractions exactly 0
// no neighbour is read; otherwise the caller keeps x + 1 and y + 1 inside the image.
// Inline: whole-image rotations call it for every pixel.
inline double bilinearAt(const std::uint8_t* const* rows, std::uint32_t x, std::uint32_t y, double fx, double fy) {
  if (fx == 0.0 && fy == 0.0) return rows[y][x];
  const double top = rows[y][x] + (static_cast<double>(rows[y][x + 1]) - rows[y][x]) * fx;
  const double bottom = rows[y + 1][x] + (static_cast<double>(rows[y + 1][x + 1]) - rows[y + 1][x]) * fx;
  return top + (bottom - top) * fy;
}
// Largest first; equal values keep their order.
void sortDescending(double* values, std::int32_t n);

}  // namespace vqt_segment
