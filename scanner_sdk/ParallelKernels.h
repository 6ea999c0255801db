#pragma once
// The row loops under the SDK's frame filters. Each kernel hands its rows out in shares to
// OpenCV's threads and waits for them; what a pixel becomes depends only on its inputs, so the
// bytes are the same with any number of threads. Where the processor has AVX2 the Lanczos loop
// runs a form of its own: each lane does the plain loop's multiplications and additions in the
// plain loop's order (AVX2 brings no fused multiply-add), so the bytes do not depend on the
// processor either. The kernels trust their sizes:
// the filter operations that call them check images, references and tables first.

#include <cstdint>
#include <vector>

namespace wx_sdk {

// Source positions of the cubic row resampling, one entry per output column.
struct CubicPositions {
  std::vector<int32_t> left, centre, right, farRight;
  std::vector<float> fraction;
};

// Lanczos (a = 3) kernel sampled at 1/1024 steps: entry i holds L3((i + 1) / 1024) for
// i = -3073 .. 3071 and 0 for i = 3072 .. 4096.
double lanczosTableEntry(int index);

// Switches the AVX2 loops on (the default) or off; for tests that show both give the same.
void useWideLoops(bool use);

// Destination (r, c) = the bilinear sample of the source at (x[r][c], y[r][c]); 255 where the
// position leaves the interpolable area. Tables are of the destination's size.
void remapBilinear(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* destination, int destinationWidth,
                   int destinationHeight, const float* x, const float* y);
// 7 x 7 Lanczos interpolation at the table positions; taps outside the source count as 255.
void remapLanczos(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* destination, int destinationWidth,
                  int destinationHeight, const float* x, const float* y);

// Sizes the tables to outputWidth and fills entry i for the source position i x scale; every
// neighbour is kept inside the row.
void cubicPositions(CubicPositions& positions, float scale, int sourceWidth, int outputWidth);
// Cubic convolution (parameter -1) of every row at the positions.
void cubicRows(const CubicPositions& positions, const uint8_t* source, uint8_t* destination, int sourceWidth,
               int destinationWidth, int rows);

// Sum and count of the pixels below 250 on every fourth row and column.
void countBelow250(int64_t& count, int64_t& sum, const uint8_t* image, int width, int height);
// Every pixel p becomes curve[p] (OpenCV's table look-up).
void applyCurve(const uint8_t curve[256], uint8_t* image, int width, int height);

// Flat-field kernels: pixel p against its reference entry R becomes min(maximum, p x m / R).
// A reference entry below 1 counts as 1, so it never divides by zero.
//
// Half-size image against the full reference: reference rows R and R + 1 for image rows R / 2 and
// R / 2 + 1 (R = 0, 4, ... while R + 1 is a reference row; image rows past `height` are left);
// pixels 0 and 1 use reference column 0, pixels 2k and 2k + 1 reference columns 4k - 2 and 4k - 1.
void flatField0(int limit, uint8_t* image, const int32_t* reference, int width, int height, int referenceWidth,
                int referenceHeight, int level);
// Reference entry (2r, 2c), maximum 255.
void flatField0Half(uint8_t* image, const int32_t* reference, int width, int height, int referenceWidth, int level);
// Reference entry (r, c).
void flatField1(int limit, uint8_t* image, const int32_t* reference, int width, int height, int referenceWidth,
                int level);
// Reference entry (yOffset + r, xOffset + c), multiplier and maximum the limit.
void flatFieldRoll(int limit, uint8_t* image, const int32_t* reference, int width, int height, int referenceWidth,
                   int xOffset, int yOffset);
// Reference entry (yOffset + 2r, xOffset + 2c), maximum 255.
void flatField3(uint8_t* image, const int32_t* reference, int width, int height, int referenceWidth, int xOffset,
                int yOffset, int level);

// 3 x 3 mean of rows 1 .. height - 2 into an integer image (width at least 2); the first and last
// column use their 3 x 2 window.
void mean3x3(const uint8_t* source, int32_t* destination, int width, int height);

}  // namespace wx_sdk
