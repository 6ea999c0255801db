// TImageManipulation: the image tools of the capture components. Raw images are 8-bit grey (or B
// bytes a pixel) in packed rows, the first row first, in the caller's buffer; bitmaps are the
// components' own Bitmap; image controls are QLabels of the caller (see DisplayShims.h).
//
// Every operation that writes into a caller's buffer takes the buffer's size in bytes and
// refuses (false, or its invalid-argument code) a buffer that cannot hold what it reads or
// writes; a refused call leaves the buffer as it was. In-place operations write their result
// packed with its new dimensions from the start of the buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/Bitmap.h"
#include "devices/MemoryStream.h"

class QLabel;

namespace devices {

// A bitmap handed out by the display and handle operations; whoever holds it keeps it alive.
using BitmapHandle = std::shared_ptr<const Bitmap>;

// Result codes of the image tools.
enum ImageManipulationCode : int {
  kImageOk = 0,
  // Bitmap8BitToRAW, BitmapToRAW
  kBitmapMissing = -10100,
  kRawBufferMissing = -10101,  // also a buffer smaller than width x height
  kBitmapNot8Bit = -10102,
  kRawClearFailed = -10103,
  kBitmapEmpty = -10200,
  kBitmapPixelSizeUnsupported = -10300,
  kRawAllocationFailed = -10400,
  // RemoveNonQualifyingImageDataFromGreyscaleRAW (kTrimInvalid also for a too small buffer)
  kTrimInvalid = -10200,
  kTrimException = -10201,
  // RemoveNonQualifyingImageDataFromGreyscaleBitmap
  kTrimBitmapMissing = -10300,
  kTrimBitmapNotWritten = -10301,
  kTrimBitmapException = -10302,
  // AdjustGreyscaleBitmapBrightness
  kBrightnessBitmapMissing = -10400,
  kBrightnessBitmapNotWritten = -10401,
  kBrightnessBitmapException = -10402,
  // GetSubImage
  kSubImageTooWide = -1000,
  kSubImageTooHigh = -1001,
  kSubImageWidthNotMultipleOf4 = -1002,
  kSubImageDestinationTooSmall = -1003,  // also a pixel size below 1
  kSubImageException = -5000,
  // RotateGrayscaleImage
  kRotateInvalid = -1,
  kRotateException = -2,
  // RotateBMP
  kRotateBmpMissing = -1,
  kRotateBmpBadAngle = -2,
};

// The messages the component would show in a message box (they go to the message-box sink).
inline constexpr const char* kMessageCreateBitmapImageBadPixelSize = "CreateBitmapImage:  Invalid bytes per pixel (";
inline constexpr const char* kMessageGetDibHandleBadPixelSize = "GetDIBHandle:  Invalid bytes per pixel (";
inline constexpr const char* kMessageBadPixelSizeTail = ") Only 1 (Greyscale) and 3 (RGB Colour) supported";

// The 8-byte header in front of the pixels that CreateBitmapFromRAWwithHeader reads.
inline constexpr std::size_t kRawHeaderSize = 8;
inline constexpr std::uint8_t kRawHeaderMarker0 = 10;
inline constexpr std::uint8_t kRawHeaderMarker1 = 8;
// What MakeImageHeaderGreyscale writes: the information header, 256 colours and 4 bytes of 0.
inline constexpr int kGreyscaleHeaderLength = 1068;

inline constexpr int kDisplaySlots = 13;

// A bitmap information header with its colour table (the grey table for 8 bits, none else).
struct BitmapInfo {
  BitmapInfoHeader header;
  std::vector<PaletteEntry> colours;
};

class TImageManipulation {
 public:
  TImageManipulation() = default;
  ~TImageManipulation() = default;
  TImageManipulation(const TImageManipulation&) = delete;
  TImageManipulation& operator=(const TImageManipulation&) = delete;

  // The array allocator of the component: BitmapToRAW's buffers and the buffers of the two
  // Dynamic operations come from it and go back to it.
  static std::uint8_t* NewArray(std::size_t size) { return new std::uint8_t[size]; }
  static void DeleteArray(std::uint8_t* array) { delete[] array; }

  // --- bitmaps ---

  // Makes a bitmap of 8, 16, 24 or 32 bits (B = 1 to 4) from the raw rows and sends it to each
  // output given: the image control's picture, a file, the stream at its position, the buffer
  // (the whole bitmap file; refused when `bufferSize` cannot hold it, before any output).
  bool RAWToBitmap(const std::uint8_t* raw, QLabel* image, int width, int height, int bytesPerPixel, bool toFile,
                   const std::string& fileName, bool toStream, TMemoryStream* stream, bool toBuffer,
                   std::uint8_t* buffer, std::size_t bufferSize);
  // Copies an 8-bit bitmap into width x height bytes of `raw`.
  int Bitmap8BitToRAW(const Bitmap* bitmap, std::uint8_t* raw, std::size_t rawSize);
  // Replaces *raw by a new buffer (of NewArray) of width x height x B bytes.
  int BitmapToRAW(const Bitmap* bitmap, std::uint8_t** raw);

  // --- display into one of the 13 slots ---

  void DisplayGreyscalePicture(QLabel* image, const std::uint8_t* pixels, unsigned width, unsigned height, bool topDown,
                               short slot);
  void DisplayColourPicture(QLabel* image, const std::uint8_t* pixels, unsigned width, unsigned height, bool topDown,
                            short slot);
  // Reverses the bytes of each pixel in what it shows, never in the caller's buffer.
  bool Display32BitColourPicture(QLabel* image, const std::uint8_t* pixels, unsigned width, unsigned height,
                                 bool topDown, bool reverseBytes, short slot);
  BitmapHandle GetLastBitmapHandle() const { return lastBitmap_; }
  // The bitmap last shown through slot 1..13, none for another slot.
  BitmapHandle SlotBitmap(short slot) const;

  void CreateImageHeaderGreyscale();
  void CreateImageHeaderColour();
  void CreateImageHeader32BitColour();
  // The three headers once made.
  const std::optional<BitmapInfo>& GreyscaleHeader() const { return greyscaleHeader_; }
  const std::optional<BitmapInfo>& ColourHeader() const { return colourHeader_; }
  const std::optional<BitmapInfo>& Colour32Header() const { return colour32Header_; }

  // Turns the pixels at the start of `data` (first row the bottom row) into a bitmap file over
  // the same buffer of *size bytes; *size becomes the file's length.
  bool CreateBitmapImage(std::uint8_t* data, unsigned* size, unsigned width, unsigned height,
                         unsigned short bytesPerPixel);
  // The same for pixels behind the 8-byte raw image header at the start of `data`.
  bool CreateBitmapFromRAWwithHeader(std::uint8_t* data, unsigned* size);
  BitmapHandle GetDIBHandle(const std::uint8_t* pixels, unsigned width, unsigned height, unsigned short bytesPerPixel);
  // Writes the greyscale header (1068 bytes) when `header` holds them; returns the length, or 0
  // when the buffer is too small. A null pointer asks only for the length.
  int MakeImageHeaderGreyscale(std::uint8_t* header, std::size_t size, int width, int height);

  // The bitmap (device-independent bits) of packed rows `pixels` as the header describes them; none without pixels.
  static std::optional<Bitmap> BitmapFromDib(const BitmapInfo& info, const std::uint8_t* pixels);

  // --- raw greyscale operations (1 byte a pixel) ---

  bool AdjustGreyscaleImageMonochrome(std::uint8_t* image, std::size_t size, unsigned width, unsigned height,
                                      int threshold, int* mean = nullptr);
  bool AdjustGreyscaleImageBrightness(std::uint8_t* image, std::size_t size, unsigned width, unsigned height, int delta,
                                      int* mean = nullptr);
  int RemoveNonQualifyingImageDataFromGreyscaleRAW(std::uint8_t* image, std::size_t size, unsigned* width,
                                                   unsigned* height, short threshold);
  bool GetGreyscaleImage(std::uint8_t* image, std::size_t size, unsigned width, unsigned height, int threshold,
                         int* newWidth, int* newHeight);
  bool CutGreyscaleRight(std::uint8_t* image, std::size_t size, unsigned width, unsigned height, unsigned n);
  bool CutGreyscaleLeft(std::uint8_t* image, std::size_t size, unsigned width, unsigned height, unsigned n);
  bool CutGreyscaleTop(std::uint8_t* image, std::size_t size, unsigned width, unsigned height, unsigned n);
  bool CutGreyscaleBottom(std::uint8_t* image, std::size_t size, unsigned width, unsigned height, unsigned n);
  bool GrowGreyscaleLeftRight(std::uint8_t* image, std::size_t size, unsigned width, unsigned height, unsigned n);
  bool GrowGreyscaleLeft(std::uint8_t* image, std::size_t size, unsigned width, unsigned height, unsigned n);
  bool GrowGreyscaleRight(std::uint8_t* image, std::size_t size, unsigned width, unsigned height, unsigned n);
  bool GrowGreyscaleTopBottom(std::uint8_t* image, std::size_t size, unsigned width, unsigned height, unsigned n);
  bool GrowGreyscaleTop(std::uint8_t* image, std::size_t size, unsigned width, unsigned height, unsigned n);
  bool GrowGreyscaleBottom(std::uint8_t* image, std::size_t size, unsigned width, unsigned height, unsigned n);
  // *image (of NewArray, `size` bytes) is replaced by a new buffer of the grown size.
  bool GrowGreyscaleLeftRightDynamic(std::uint8_t** image, std::size_t size, unsigned width, unsigned height,
                                     unsigned n, unsigned fill);
  bool GrowGreyscaleTopBottomDynamic(std::uint8_t** image, std::size_t size, unsigned width, unsigned height,
                                     unsigned n, int bytesPerPixel);
  bool FlipGreyscaleImageVertically(std::uint8_t* image, std::size_t size, unsigned width, unsigned height);
  bool FlipGreyscaleImageHorizontally(std::uint8_t* image, std::size_t size, unsigned width, unsigned height);
  // The mean of `count` bytes; 0 for no bytes.
  unsigned char CalculateGreyscale(const std::uint8_t* image, unsigned count);
  // Checks its arguments only: the image is left as it is.
  int RotateGrayscaleImage(const std::uint8_t* image, unsigned width, unsigned height, unsigned short angle);

  // --- raw operations with B bytes a pixel ---

  bool FlipImageVertically(std::uint8_t* image, std::size_t size, unsigned width, unsigned height,
                           unsigned char bytesPerPixel);
  bool FlipImageHorizontally(std::uint8_t* image, std::size_t size, unsigned width, unsigned height,
                             unsigned char bytesPerPixel);
  bool RotateImageLeft(std::uint8_t* image, std::size_t size, unsigned width, unsigned height,
                       unsigned short bytesPerPixel);
  bool RotateImageRight(std::uint8_t* image, std::size_t size, unsigned width, unsigned height,
                        unsigned short bytesPerPixel);
  // B from 1 to 4 only.
  bool RotateImage90Left(std::uint8_t* image, std::size_t size, long width, long height, long bytesPerPixel);
  bool RotateImage90Right(std::uint8_t* image, std::size_t size, long width, long height, long bytesPerPixel);
  bool RotateImage90CCW(std::uint8_t* image, std::size_t size, long width, long height, long bytesPerPixel);
  bool RotateImage180(std::uint8_t* image, std::size_t size, long width, long height, long bytesPerPixel);
  int GetSubImage(const std::uint8_t* source, unsigned sourceWidth, unsigned sourceHeight, short bytesPerPixel,
                  unsigned x, unsigned y, unsigned w, unsigned h, std::uint8_t* destination,
                  std::size_t destinationSize);

  // --- bitmap forms ---

  int AdjustGreyscaleBitmapBrightness(Bitmap* bitmap, int delta, int* mean = nullptr);
  int RemoveNonQualifyingImageDataFromGreyscaleBitmap(Bitmap* bitmap, short threshold);
  // The source is switched to 24 bits a pixel on the way.
  int RotateBMP(Bitmap* source, Bitmap* destination, short angle);

 private:
  struct Slot {
    BitmapHandle bitmap;  // the control's picture owns its copy; the slot only refers to it
  };

  // Common steps of the display operations: the slot's new bitmap, none when nothing was made
  // (and nothing at all happens for a slot outside 1..13).
  BitmapHandle Display(QLabel* image, unsigned bytesPerPixel, const std::uint8_t* pixels, unsigned width,
                       unsigned height, bool topDown, short slot);
  // Header for B = 1, 3 or 4 with the given size and sign of the height; none for another B.
  const BitmapInfo* HeaderFor(unsigned bytesPerPixel, unsigned width, std::int32_t height);
  // The bitmap file of the pixels over `out` (*size bytes); *size becomes its length, or 0 when
  // the file is longer.
  bool WriteBitmapFile(const std::uint8_t* pixels, std::uint8_t* out, unsigned* size, unsigned width, unsigned height,
                       unsigned short bytesPerPixel);
  // The quarter turns: "right" takes (x, y) to (y, W - 1 - x), "left" to (H - 1 - y, x).
  static bool Turn(std::uint8_t* image, std::size_t size, std::size_t width, std::size_t height,
                   std::size_t bytesPerPixel, bool right);

  std::optional<BitmapInfo> greyscaleHeader_;
  std::optional<BitmapInfo> colourHeader_;
  std::optional<BitmapInfo> colour32Header_;
  std::array<Slot, kDisplaySlots> slots_;
  BitmapHandle lastBitmap_;
};

}  // namespace devices
