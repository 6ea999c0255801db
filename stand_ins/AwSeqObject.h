// The sequence object behind one AwSeqHandle: the images under their numbers, what each slap
// was segmented into, per-image analyses made on first use, the settings the caller gave, and
// the warnings of the last image loaded. Every function returns a library code
// (stand_ins/AwSequence.h); the entries check pointers, this class checks numbers and contents.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "imaging/GreyImage.h"
#include "imaging/TemplateExtraction.h"

namespace awsequence {

inline constexpr int kSlots = 45;
inline constexpr int kFingers = 10;
inline constexpr int kCentredNumbers = 35;
inline constexpr int kSizedNumbers = 22;
inline constexpr int kLargestMinimumSize = 1024;

// Quality level counts of a map, indexed by AWSEQ_QUALITY_... level.
using LevelCounts = std::array<int, 5>;

struct Point {
  int x = 0, y = 0;
};

// What one extraction of a finger image gives; made once per loaded image.
struct Analysis {
  int nfiq = 5;
  int qualityScore = 0;  // 0..100
  int minutiae = 0;
  std::vector<Point> coreAt, deltaAt;  // image pixels
  bool extracted = false;              // the template below is valid
  std::vector<std::uint8_t> templ;     // at most the encoding's room
  // Quality level per 16 x 16 block, the map's first block at (originX, originY).
  int originX = 0, originY = 0, columns = 0, rows = 0;
  std::vector<std::uint8_t> levels;
  // The print's extent: bounding box of its foreground blocks (x1, y1 excluded) and its centre.
  int boxX0 = 0, boxY0 = 0, boxX1 = 0, boxY1 = 0;
  int centreX = 0, centreY = 0;
};

struct Slot {
  bool present = false;
  imaging::GreyImage image;
  int parent = 0;                // the slap it was cut from, 0 when loaded itself
  int offsetX = 0, offsetY = 0;  // where the cut lies in the parent
  int angle = 0;                 // degrees counter-clockwise, from the segmentation
  std::array<int, 8> box{};      // the segmentation's corners in the parent (cuts only)
  std::unique_ptr<Analysis> analysis;
  // Slaps only.
  int digits = 0;
  int handedness = -1;
  double handClarity = 0;
};

struct Centring {
  int method = 0;
  int rowMin = 0, columnMin = 0, rowMax = 0, columnMax = 0;
};

class Sequence {
 public:
  Sequence();

  int setImageSource(int source);
  int imageSource() const { return source_; }
  int setMatchCutoff(int cutoff);
  int matchCutoff() const { return cutoff_; }
  int warningCount() const { return static_cast<int>(warnings_.size()); }
  int warningCode(int index) const;
  int setFingerMissing(int finger, int status);
  int fingerMissing(int finger, int* status) const;

  int setImage(int number, const std::uint8_t* pixels, int rows, int columns);
  int clear(int number);

  int qualityDataSize(int number, int* size);
  int qualityScore(int number, int* score);
  int nfiq(int number, int* value);
  int minutiae(int number, int* count);
  int coreDelta(int number, int* count);
  int qualityAnalysis(int number, int* value);
  int slapDigits(int number, int* count) const;
  int orientation(int number, int* degrees) const;
  int initPattern(int method, const char* folder);
  int pattern(int number, int* code, float* value);
  int handedness(int number, int* hand, double* value) const;

  int encoding(int number, std::uint8_t* out);
  int matchEncodings(const std::uint8_t* first, const std::uint8_t* second, int* score, int* orientation);
  int matchStatus(int finger, int* status);
  int matchScore(int finger, int* score, int* orientation);
  int matchFingers(int first, int second, int* score, int* orientation);

  int segmentedImage(int number, int rows, int columns, std::uint8_t* out);
  int constructedImage(int number, int rows, int columns, std::uint8_t* out);
  int croppedImage(int number, int rows, int columns, std::uint8_t* out);
  int qualityImage(int number, int rows, int columns, std::uint8_t* out);
  static int qualityKey(int rows, int columns, std::uint8_t* out);
  int setCentring(int number, const Centring& centring);
  int centring(int number, Centring* centring) const;
  int setMinImageSize(int number, int size);

 private:
  Slot& slot(int number) { return slots_[static_cast<std::size_t>(number - 1)]; }
  const Slot& slot(int number) const { return slots_[static_cast<std::size_t>(number - 1)]; }
  // The loaded finger image of a number (not a slap), or the code why not.
  int finger(int number, Slot** found);
  const Analysis& analysed(Slot& s);
  // The print's extent and centre in a number's image: a finger's foreground, a slap's boxes.
  void printExtent(int number, int* x0, int* y0, int* x1, int* y1, int* cx, int* cy);
  // The print of a number (1..highest) placed into a white output: by the number's centring,
  // or its extent's middle to the output's middle.
  int placePrint(int number, int highest, bool centred, int rows, int columns, std::uint8_t* out);
  // The quality level at a pixel of a number's image.
  int levelAt(int number, int x, int y);
  // The analyses of a number: its own, or those of a slap's fingertip cuts.
  int analyses(int number, std::vector<const Analysis*>& found);
  int segmentSlap(int number);
  void clearCuts(int slap);
  int flatOf(int finger) const;
  imaging::TemplateContext& context();

  std::array<Slot, kSlots> slots_;
  std::array<int, kFingers> missing_{};
  std::array<Centring, kCentredNumbers> centring_{};
  std::array<int, kSizedNumbers> minimumSize_{};
  std::vector<int> warnings_;
  int source_ = 0;
  int cutoff_ = 50000;
  int patternMethod_ = -1;                             // -1 until the classifier is loaded
  std::unique_ptr<imaging::TemplateContext> context_;  // extraction and matching work space
};

// The library's slaps and what they are cut into: fingertip cuts 15-22, 32 and 33, wide cuts 23-30.
bool isSlap(int number);
bool isFingertipCut(int number);
// Inside the quadrilateral of a segmentation box (corners 0, 1, 3, 2 in turn around it)?
bool insideBox(const std::array<int, 8>& box, int x, int y);

}  // namespace awsequence
