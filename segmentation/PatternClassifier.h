// The pattern classification behind GetNISTPattern: its parameter and weight files under
// "runtimedata" and the run of the classification stages (imaging/PatternClassification.h).
//
// The six files, all text of our own (the names are fixed, whatever the content):
//   runtimedata/parms/oas.prs         settings, "name value" a line, '#' starts a comment:
//                                     core_unit, pnn_osf, combine_limit and any of pcasys.prs'
//   runtimedata/parms/pcasys.prs      read after oas.prs, its values win: cls_type (1 prototypes,
//                                     2 perceptron), nfeats, cls_str (letters of "ALRSTW"),
//                                     pnn_nprotos
//   runtimedata/weights/mlp/mlp_tmat.bin  "matrix rows columns" and the values: the transform
//   runtimedata/weights/mlp/mlp_wts.bin   "mlp inputs hidden outputs hiddenActivation
//                                     outputActivation" and the weights, bias last in each row
//   runtimedata/weights/pnn/profvs.bin    a matrix of prototype feature vectors, one a row
//   runtimedata/weights/pnn/procls.asc    the class index of each prototype
// All six must exist, whichever classifier is chosen; every call reads them again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "imaging/PatternClassification.h"
#include "segmentation/Fpimage.h"
#include "segmentation/Imgfilter.h"

namespace vqt_segment {

enum PatternCode : std::int32_t {
  kPatternDone = 0,
  kPatternNoClassifier = -1,  // unknown classifier type, a broken file or a failed transform
  kPatternTooManyFeatures = -2,
  kPatternInputsMismatch = -3,
  kPatternMlpTooManyFeatures = -4,
  kPatternNoFinger = -5,  // the image shows no finger's ridge flow
  kPatternFileMissing = -10,
};

struct PatternResult {
  char patternClass = 0;
  float confidence = 0;
  std::int32_t coreX = 0;
  std::int32_t coreY = 0;
};

// The seam GetNISTPattern classifies through: the 512 x 480 working image and the caller's
// folder text; a PatternCode.
using PatternClassifier =
    std::function<std::int32_t(const TFPImage& image, PatternResult& result, const std::string& runtimeFolder)>;

struct PatternParameters {
  std::int32_t classifierType = 1;
  std::int32_t features = 0;
  std::string classes;
  std::int32_t prototypes = 0;
  double coreUnit = 100;      // pixels of one unit of the delta's offset
  double smoothing = 1;       // of the prototype network
  double combineLimit = 0.8;  // confidence below which whorl flow overrides
};

// A matrix file's values, each row a block of its own.
struct PatternMatrix {
  std::int32_t rows = 0, columns = 0;
  SeparateRows<float> values;
  // Its first `count` rows (all of them at most), as the classification stages read them.
  imaging::MatrixRows firstRows(std::int32_t count) const {
    return {values.rows(), std::clamp(count, 0, rows), columns};
  }
};

// Readers of the files' texts; false for a text that is not of its kind, or when its arrays
// cannot be had. Sizes are checked before anything is allocated.
bool parseParameters(const std::string& text, PatternParameters& parameters);
bool parseMatrix(const std::string& text, PatternMatrix& matrix);
bool parsePerceptron(const std::string& text, imaging::Perceptron& network);
// `count` class indices, each below classCount.
bool parseClasses(const std::string& text, std::int32_t count, std::int32_t classCount,
                  ZeroedArray<std::int32_t>& classes);

// Checks and reads the six files in their order, then runs the stages. A file that exists but
// is not of its shape gives kPatternNoClassifier, whichever classifier is chosen: a settings file
// with a name of no setting or with nothing set, a matrix or network cut short, a transform not
// of six columns, a class index outside the class string, a network with another number of
// outputs than classes. An unknown classifier type also writes
// one line to the standard output.
std::int32_t classifyPatternPcasys(const TFPImage& image, PatternResult& result, const std::string& runtimeFolder);

}  // namespace vqt_segment
