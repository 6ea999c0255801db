// Any text given to the readers of the classifier's files is read or refused; what reads holds
// exactly the values its header announced, and the stages run on it within its sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/PatternClassification.h"
#include "segmentation/PatternClassifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vqt_segment::PatternParameters parameters;
  vqt_segment::parseParameters(text, parameters);
  vqt_segment::PatternMatrix matrix;
  if (vqt_segment::parseMatrix(text, matrix)) {
    if (matrix.values.count() != static_cast<std::size_t>(matrix.rows) ||
        matrix.values.columns() != static_cast<std::size_t>(matrix.columns))
      std::abort();
    const std::array<float, imaging::kRawPatternFeatures> raw{1, 1, 1, 1, 1, 1};
    std::vector<float> features(static_cast<std::size_t>(matrix.rows));
    imaging::transformFeatures(matrix.firstRows(matrix.rows), features, raw);
    const std::vector<std::int32_t> classes(static_cast<std::size_t>(matrix.rows), 0);
    imaging::classifyByPrototypes(features, matrix.firstRows(matrix.rows), classes, 6, 1.0);
  }
  imaging::Perceptron network;
  if (vqt_segment::parsePerceptron(text, network)) {
    if (network.hiddenWeights.size() != static_cast<std::size_t>(network.hidden) * (network.inputs + 1) ||
        network.outputWeights.size() != static_cast<std::size_t>(network.outputs) * (network.hidden + 1))
      std::abort();
    imaging::classifyByPerceptron(std::vector<float>(static_cast<std::size_t>(network.inputs), 1.0f), network);
  }
  vqt_segment::ZeroedArray<std::int32_t> classes;
  if (vqt_segment::parseClasses(text, 16, 6, classes) && classes.size() != 16) std::abort();
  return 0;
}
