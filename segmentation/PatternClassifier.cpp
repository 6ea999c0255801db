#include "segmentation/PatternClassifier.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "imaging/RidgeStructure.h"
#include "imaging/TemplateExtraction.h"

namespace vqt_segment {
namespace {

constexpr const char* kClassLetters = "ALRSTW";
constexpr std::int32_t kPrototypeClassifier = 1;
constexpr std::int32_t kPerceptronClassifier = 2;
constexpr int kLargestMatrixSide = 4096;
constexpr std::size_t kLargestMatrixValues = 1 << 20;
constexpr std::streamsize kLargestFile = 16 << 20;
constexpr int kLargestLayer = 1024;

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool ReadText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamsize size = in.tellg();
  if (size < 0 || size > kLargestFile) return false;
  in.seekg(0);
  text.assign(static_cast<std::size_t>(size), '\0');
  return static_cast<bool>(in.read(text.data(), size));
}

// `count` finite numbers into values.
bool ReadValues(std::istream& in, std::size_t count, float* values) {
  for (std::size_t i = 0; i < count; ++i) {
    double v = 0;
    if (!(in >> v) || !std::isfinite(v)) return false;
    values[i] = static_cast<float>(v);
  }
  return true;
}

// `count` finite numbers into a vector of that size.
bool ReadValues(std::istream& in, std::size_t count, std::vector<float>& values) {
  values.assign(count, 0.0f);
  return ReadValues(in, count, values.data());
}

bool ValidClassString(const std::string& classes) {
  if (classes.empty() || classes.size() > 6) return false;
  for (char c : classes)
    if (std::string(kClassLetters).find(c) == std::string::npos) return false;
  return true;
}

struct Files {
  std::string oas, pcasys, transform, weights, prototypes, classes;
};

Files FileNames(const std::string& folder) {
  const std::string root = folder + "/runtimedata/";
  return {root + "parms/oas.prs",           root + "parms/pcasys.prs",       root + "weights/mlp/mlp_tmat.bin",
          root + "weights/mlp/mlp_wts.bin", root + "weights/pnn/profvs.bin", root + "weights/pnn/procls.asc"};
}

bool ReadParameters(const std::string& path, PatternParameters& parameters) {
  std::string text;
  return ReadText(path, text) && parseParameters(text, parameters);
}

template <typename Parse>
bool ReadFile(const std::string& path, Parse parse) {
  std::string text;
  return ReadText(path, text) && parse(text);
}

}  // namespace

bool parseParameters(const std::string& text, PatternParameters& p) {
  std::istringstream lines(text);
  std::string line;
  bool any = false;
  while (std::getline(lines, line)) {
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream fields(line);
    std::string name;
    if (!(fields >> name)) continue;
    bool ok = true;
    if (name == "cls_type") {
      ok = static_cast<bool>(fields >> p.classifierType);
    } else if (name == "nfeats") {
      ok = static_cast<bool>(fields >> p.features) && p.features >= 0 && p.features <= kLargestMatrixSide;
    } else if (name == "cls_str") {
      ok = static_cast<bool>(fields >> p.classes);
    } else if (name == "pnn_nprotos") {
      ok = static_cast<bool>(fields >> p.prototypes) && p.prototypes >= 0 && p.prototypes <= kLargestMatrixSide;
    } else if (name == "core_unit") {
      ok = static_cast<bool>(fields >> p.coreUnit) && p.coreUnit > 0;
    } else if (name == "pnn_osf") {
      ok = static_cast<bool>(fields >> p.smoothing) && p.smoothing > 0;
    } else if (name == "combine_limit") {
      ok = static_cast<bool>(fields >> p.combineLimit) && p.combineLimit >= 0 && p.combineLimit <= 1;
    } else {
      // A name of no setting: not a settings file (junk would otherwise leave every default).
      ok = false;
    }
    std::string rest;
    if (!ok || fields >> rest) return false;
    any = true;
  }
  // An empty file sets nothing it was installed to set.
  return any;
}

bool parseMatrix(const std::string& text, PatternMatrix& m) {
  std::istringstream in(text);
  std::string tag;
  long rows = 0, columns = 0;
  if (!(in >> tag >> rows >> columns) || tag != "matrix") return false;
  if (rows < 1 || columns < 1 || rows > kLargestMatrixSide || columns > kLargestMatrixSide) return false;
  const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  // Each value takes at least two characters of the text.
  if (count > kLargestMatrixValues || count > text.size() / 2 + 1) return false;
  SeparateRows<float> values =
      allocSeparateRows<float>(static_cast<std::size_t>(rows), static_cast<std::size_t>(columns));
  if (values.empty()) return false;
  for (long r = 0; r < rows; ++r)
    if (!ReadValues(in, static_cast<std::size_t>(columns), values.rows()[r])) return false;
  m.rows = static_cast<std::int32_t>(rows);
  m.columns = static_cast<std::int32_t>(columns);
  m.values = std::move(values);
  return true;
}

bool parsePerceptron(const std::string& text, imaging::Perceptron& n) {
  std::istringstream in(text);
  std::string tag;
  if (!(in >> tag >> n.inputs >> n.hidden >> n.outputs >> n.hiddenActivation >> n.outputActivation) || tag != "mlp")
    return false;
  for (int side : {n.inputs, n.hidden, n.outputs})
    if (side < 1 || side > kLargestLayer) return false;
  if (!imaging::knownActivation(n.hiddenActivation) || !imaging::knownActivation(n.outputActivation)) return false;
  const std::size_t first = static_cast<std::size_t>(n.hidden) * static_cast<std::size_t>(n.inputs + 1);
  const std::size_t second = static_cast<std::size_t>(n.outputs) * static_cast<std::size_t>(n.hidden + 1);
  if (first + second > text.size() / 2 + 1) return false;
  return ReadValues(in, first, n.hiddenWeights) && ReadValues(in, second, n.outputWeights);
}

bool parseClasses(const std::string& text, std::int32_t count, std::int32_t classCount,
                  ZeroedArray<std::int32_t>& classes) {
  if (count < 0 || static_cast<std::size_t>(count) > text.size() / 2 + 1) return false;
  allocZeroedArray(classes, count, "classes");
  if (classes.empty()) return false;
  std::istringstream in(text);
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t k = 0;
    if (!(in >> k) || k < 0 || k >= classCount) return false;
    classes[static_cast<std::size_t>(i)] = k;
  }
  return true;
}

std::int32_t classifyPatternPcasys(const TFPImage& image, PatternResult& result, const std::string& runtimeFolder) {
  const Files files = FileNames(runtimeFolder);
  PatternParameters p;
  // Both settings files are read in turn; a value of the second wins.
  if (!Exists(files.oas)) return kPatternFileMissing;
  const bool oasRead = ReadParameters(files.oas, p);
  if (!Exists(files.pcasys)) return kPatternFileMissing;
  const bool pcasysRead = ReadParameters(files.pcasys, p);
  for (const std::string* name : {&files.transform, &files.weights, &files.prototypes, &files.classes})
    if (!Exists(*name)) return kPatternFileMissing;
  if (!oasRead || !pcasysRead) return kPatternNoClassifier;

  PatternMatrix transform, prototypes;
  imaging::Perceptron network;
  ZeroedArray<std::int32_t> classes;
  auto readTransform = [&] {
    return ReadFile(files.transform, [&](const std::string& t) { return parseMatrix(t, transform); });
  };
  // Every file must have its shape, whichever classifier is chosen: a broken file is refused,
  // never run on half its values.
  const auto classCount = static_cast<std::int32_t>(p.classes.size());
  const bool shaped =
      ValidClassString(p.classes) && readTransform() && transform.columns == imaging::kRawPatternFeatures &&
      ReadFile(files.prototypes, [&](const std::string& t) { return parseMatrix(t, prototypes); }) &&
      ReadFile(files.classes,
               [&](const std::string& t) { return parseClasses(t, p.prototypes, classCount, classes); }) &&
      ReadFile(files.weights, [&](const std::string& t) { return parsePerceptron(t, network); }) &&
      network.outputs == classCount;
  if (p.classifierType == kPrototypeClassifier) {
    if (!shaped) return kPatternNoClassifier;
    if (p.features > transform.rows) return kPatternTooManyFeatures;
    if (prototypes.rows < p.prototypes || prototypes.columns < p.features) return kPatternNoClassifier;
  } else if (p.classifierType == kPerceptronClassifier) {
    if (!shaped) return kPatternNoClassifier;
    if (network.inputs != p.features) return kPatternInputsMismatch;
    if (p.features > transform.rows) return kPatternMlpTooManyFeatures;
  } else {
    std::printf("Unknown classifier type (%d) 1-PNN, 2-MLP\n", p.classifierType);
    std::fflush(stdout);
    return kPatternNoClassifier;
  }

  // Every image has some pattern; only a finger's is asked for.
  const imaging::GreyImage grey = image.toGreyImage();
  if (!imaging::showsFingerRidgeFlow(grey.pixels.data(), grey.width, grey.height)) return kPatternNoFinger;
  std::unique_ptr<imaging::TemplateContext> context = imaging::createTemplateContext();
  const imaging::PatternMeasure measure = imaging::measurePattern(*context, grey, p.coreUnit);
  // The transform fails without its array of features.
  ZeroedArray<float> features;
  allocZeroedArray(features, p.features, "features");
  if (features.empty()) return kPatternNoClassifier;
  imaging::transformFeatures(transform.firstRows(p.features), features.span(), measure.raw);
  freeRowArray(transform.values, static_cast<std::size_t>(transform.rows));
  imaging::PatternDecision decision =
      p.classifierType == kPrototypeClassifier
          ? imaging::classifyByPrototypes(features.span(), prototypes.firstRows(p.prototypes), classes.span(),
                                          classCount, p.smoothing)
          : imaging::classifyByPerceptron(features.span(), network);
  freeRowArray(prototypes.values, static_cast<std::size_t>(prototypes.rows));
  const std::size_t whorl = p.classes.find('W');
  decision = imaging::combineWithPseudoRidges(
      decision, measure, whorl == std::string::npos ? -1 : static_cast<int>(whorl), p.combineLimit);
  if (decision.classIndex < 0 || decision.classIndex >= classCount) return kPatternNoClassifier;
  result.patternClass = p.classes[static_cast<std::size_t>(decision.classIndex)];
  result.confidence = decision.confidence;
  result.coreX = measure.coreX;
  result.coreY = measure.coreY;
  return kPatternDone;
}

}  // namespace vqt_segment
