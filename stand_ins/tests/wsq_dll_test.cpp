#include "stand_ins/WSQ_DLL.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "simulators/SyntheticFingerprint.h"

namespace {

// The library as the integration library meets it: loaded by path, entries bound by name.
class WsqDll : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    handle_ = dlopen(WSQ_DLL_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    compress_ = reinterpret_cast<wsq_compress_raw_t>(dlsym(handle_, "wsq_compress_raw"));
    compress_ppi_ = reinterpret_cast<wsq_compress_raw_ppi_t>(dlsym(handle_, "wsq_compress_raw_ppi"));
    decompress_ = reinterpret_cast<wsq_decompress_raw_t>(dlsym(handle_, "wsq_decompress_raw"));
    decompress_ppi_ = reinterpret_cast<wsq_decompress_raw_ppi_t>(dlsym(handle_, "wsq_decompress_raw_ppi"));
    version_ = reinterpret_cast<wsq_version_t>(dlsym(handle_, "wsq_version"));
    simulators::FingerSpec spec;
    spec.width = spec.height = 512;
    finger_ = new imaging::GreyImage(simulators::SyntheticFinger(spec));
  }
  static void TearDownTestSuite() {
    delete finger_;
    if (handle_ != nullptr) dlclose(handle_);
  }
  void SetUp() override {
    ASSERT_NE(compress_, nullptr);
    ASSERT_NE(compress_ppi_, nullptr);
    ASSERT_NE(decompress_, nullptr);
    ASSERT_NE(decompress_ppi_, nullptr);
    ASSERT_NE(version_, nullptr);
  }

  // Compresses the way the image class does: an output buffer of rows times columns bytes.
  static int Compress(const imaging::GreyImage& image, float ratio, std::vector<unsigned char>& wsq, float& achieved) {
    wsq.assign(image.pixels.size(), 0);
    unsigned char* out = wsq.data();
    int size = static_cast<int>(wsq.size());
    const int result =
        compress_(image.pixels.data(), 0, image.height, image.width, ratio, 1, 1, &out, &size, &achieved);
    if (result == WSQ_OK) wsq.resize(static_cast<std::size_t>(size));
    return result;
  }

  struct Decoded {
    int result = -1;
    int rows = 0, columns = 0, size = 0;
    unsigned char black = 1, white = 1;
    std::vector<unsigned char> pixels;
  };

  static Decoded Decompress(const std::vector<unsigned char>& wsq, int scale) {
    Decoded d;
    unsigned char* raw = nullptr;
    d.result = decompress_(wsq.data(), static_cast<int>(wsq.size()), scale, &d.rows, &d.columns, &d.black, &d.white,
                           &d.size, &raw);
    if (raw != nullptr) {
      d.pixels.assign(raw, raw + d.size);
      std::free(raw);
    }
    return d;
  }

  static std::vector<unsigned char> CompressAt(const imaging::GreyImage& image, int ppi) {
    std::vector<unsigned char> wsq(image.pixels.size());
    unsigned char* out = wsq.data();
    int size = static_cast<int>(wsq.size());
    float achieved = 0;
    const int result =
        compress_ppi_(image.pixels.data(), 0, image.height, image.width, 10.0f, 1, 1, &out, &size, &achieved, ppi);
    wsq.resize(result == WSQ_OK ? static_cast<std::size_t>(size) : 0);
    return wsq;
  }

  static inline void* handle_ = nullptr;
  static inline wsq_compress_raw_t compress_ = nullptr;
  static inline wsq_compress_raw_ppi_t compress_ppi_ = nullptr;
  static inline wsq_decompress_raw_t decompress_ = nullptr;
  static inline wsq_decompress_raw_ppi_t decompress_ppi_ = nullptr;
  static inline wsq_version_t version_ = nullptr;
  static inline imaging::GreyImage* finger_ = nullptr;
};

double Psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    sum += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
  return 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

}  // namespace

TEST_F(WsqDll, VersionText) {
  char text[256];
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(version_(text, 255), WSQ_OK);
  EXPECT_STREQ(text, "WSQ_DLL 1.0 (FBI WSQ 3.1)");
  EXPECT_EQ(version_(nullptr, 255), WSQ_VERSION_NULL_TEXT);
  EXPECT_EQ(version_(text, 10), WSQ_VERSION_TEXT_TOO_SMALL);
}

TEST_F(WsqDll, CompressesAtTheRequestedRatioAndDecompressesAtEachScale) {
  std::vector<unsigned char> wsq;
  float achieved = 0;
  ASSERT_EQ(Compress(*finger_, 10.0f, wsq, achieved), WSQ_OK);
  EXPECT_NEAR(achieved, 10.0f, 0.3f);
  EXPECT_FLOAT_EQ(achieved, static_cast<float>(512.0 * 512.0 / wsq.size()));
  ASSERT_GE(wsq.size(), 4u);
  EXPECT_EQ(wsq[0], 0xFF);
  EXPECT_EQ(wsq[1], 0xA0);

  for (int scale : {1, 2, 4}) {
    SCOPED_TRACE(scale);
    const Decoded d = Decompress(wsq, scale);
    ASSERT_EQ(d.result, WSQ_OK);
    EXPECT_EQ(d.rows, 512 / scale);
    EXPECT_EQ(d.columns, 512 / scale);
    EXPECT_EQ(d.size, d.rows * d.columns);
    EXPECT_EQ(d.black, 0);
    EXPECT_EQ(d.white, 255);
  }
  EXPECT_GE(Psnr(finger_->pixels, Decompress(wsq, 1).pixels), 31.0);
}

TEST_F(WsqDll, CompressArgumentsOutOfRange) {
  std::vector<unsigned char> buffer(finger_->pixels.size());
  const unsigned char* pixels = finger_->pixels.data();
  auto call = [&](const unsigned char* raw, int free_option, int rows, int columns, float ratio, unsigned char** out,
                  int* size, float* achieved) {
    return compress_(raw, free_option, rows, columns, ratio, 1, 1, out, size, achieved);
  };
  unsigned char* out = buffer.data();
  unsigned char* none = nullptr;
  int size = static_cast<int>(buffer.size());
  float achieved = 0;
  EXPECT_EQ(call(nullptr, 0, 512, 512, 10, &out, &size, &achieved), WSQ_COMPRESS_NO_INPUT);
  EXPECT_EQ(call(pixels, 1, 512, 512, 10, &out, &size, &achieved), WSQ_COMPRESS_BAD_FREE_OPTION);
  EXPECT_EQ(call(pixels, 0, 0, 512, 10, &out, &size, &achieved), WSQ_COMPRESS_BAD_ROWS);
  EXPECT_EQ(call(pixels, 0, 70000, 512, 10, &out, &size, &achieved), WSQ_COMPRESS_BAD_ROWS);
  EXPECT_EQ(call(pixels, 0, 512, -4, 10, &out, &size, &achieved), WSQ_COMPRESS_BAD_COLUMNS);
  EXPECT_EQ(call(pixels, 0, 60000, 60000, 10, &out, &size, &achieved), WSQ_COMPRESS_BAD_COLUMNS);
  EXPECT_EQ(call(pixels, 0, 512, 512, 1.0f, &out, &size, &achieved), WSQ_COMPRESS_BAD_RATIO);
  EXPECT_EQ(call(pixels, 0, 512, 512, NAN, &out, &size, &achieved), WSQ_COMPRESS_BAD_RATIO);
  EXPECT_EQ(call(pixels, 0, 512, 512, 10, nullptr, &size, &achieved), WSQ_COMPRESS_NULL_OUTPUT);
  EXPECT_EQ(call(pixels, 0, 512, 512, 10, &none, &size, &achieved), WSQ_COMPRESS_NULL_OUTPUT);
  EXPECT_EQ(call(pixels, 0, 512, 512, 10, &out, nullptr, &achieved), WSQ_COMPRESS_NULL_SIZE);
  EXPECT_EQ(call(pixels, 0, 512, 512, 10, &out, &size, nullptr), WSQ_COMPRESS_NULL_RATIO);
  int small = 1000;
  EXPECT_EQ(call(pixels, 0, 512, 512, 10, &out, &small, &achieved), WSQ_COMPRESS_OUTPUT_TOO_SMALL);
  EXPECT_EQ(small, 1000) << "the caller's size stays as it was";
}

TEST_F(WsqDll, DecompressArgumentsOutOfRange) {
  std::vector<unsigned char> wsq;
  float achieved = 0;
  ASSERT_EQ(Compress(*finger_, 12.0f, wsq, achieved), WSQ_OK);
  int rows, columns, size;
  unsigned char black, white;
  unsigned char* raw = nullptr;
  const unsigned char* data = wsq.data();
  const int n = static_cast<int>(wsq.size());
  EXPECT_EQ(decompress_(nullptr, n, 1, &rows, &columns, &black, &white, &size, &raw), WSQ_DECOMPRESS_NO_INPUT);
  EXPECT_EQ(decompress_(data, 0, 1, &rows, &columns, &black, &white, &size, &raw), WSQ_DECOMPRESS_NO_INPUT);
  EXPECT_EQ(decompress_(data, n, 3, &rows, &columns, &black, &white, &size, &raw), WSQ_DECOMPRESS_BAD_SCALE);
  EXPECT_EQ(decompress_(data, n, 1, nullptr, &columns, &black, &white, &size, &raw), WSQ_DECOMPRESS_NULL_ROWS);
  EXPECT_EQ(decompress_(data, n, 1, &rows, nullptr, &black, &white, &size, &raw), WSQ_DECOMPRESS_NULL_COLUMNS);
  EXPECT_EQ(decompress_(data, n, 1, &rows, &columns, nullptr, &white, &size, &raw), WSQ_DECOMPRESS_NULL_BLACK);
  EXPECT_EQ(decompress_(data, n, 1, &rows, &columns, &black, nullptr, &size, &raw), WSQ_DECOMPRESS_NULL_WHITE);
  EXPECT_EQ(decompress_(data, n, 1, &rows, &columns, &black, &white, nullptr, &raw), WSQ_DECOMPRESS_NULL_SIZE);
  EXPECT_EQ(decompress_(data, n, 1, &rows, &columns, &black, &white, &size, nullptr), WSQ_DECOMPRESS_NULL_OUTPUT);
  EXPECT_EQ(raw, nullptr);
}

// The resolution goes into the NISTCOM comment, the documented entry's being the standard one.
TEST_F(WsqDll, CompressRecordsTheResolutionGiven) {
  auto comment_of = [](const std::vector<unsigned char>& wsq) {
    const std::size_t length = wsq[4] << 8 | wsq[5];
    return std::string(wsq.begin() + 6, wsq.begin() + 4 + static_cast<long>(length));
  };
  std::vector<unsigned char> wsq;
  float achieved = 0;
  ASSERT_EQ(Compress(*finger_, 10.0f, wsq, achieved), WSQ_OK);
  EXPECT_NE(comment_of(wsq).find("\nPPI 500\n"), std::string::npos);

  for (const auto& [ppi, line] : {std::pair{1000, "\nPPI 1000\n"}, std::pair{0, "\nPPI -1\n"}}) {
    std::vector<unsigned char> fine(finger_->pixels.size());
    unsigned char* out = fine.data();
    int size = static_cast<int>(fine.size());
    ASSERT_EQ(compress_ppi_(finger_->pixels.data(), 0, 512, 512, 10.0f, 1, 1, &out, &size, &achieved, ppi), WSQ_OK);
    fine.resize(static_cast<std::size_t>(size));
    ASSERT_GE(fine.size(), 8u);
    ASSERT_EQ(fine[2] << 8 | fine[3], 0xFFA8);
    EXPECT_NE(comment_of(fine).find(line), std::string::npos) << ppi;
    EXPECT_EQ(Decompress(fine, 1).result, WSQ_OK);
  }
  unsigned char* out = wsq.data();
  int size = static_cast<int>(wsq.size());
  EXPECT_EQ(compress_ppi_(finger_->pixels.data(), 0, 512, 512, 1.0f, 1, 1, &out, &size, &achieved, 500),
            WSQ_COMPRESS_BAD_RATIO);
}

// Bytes that are not WSQ data, or WSQ data cut short or damaged, give a code of the corrupt
// band; the image class takes raw pixels for WSQ data on exactly those codes.
TEST_F(WsqDll, CorruptDataGivesACodeOfTheCorruptBand) {
  std::vector<unsigned char> wsq;
  float achieved = 0;
  ASSERT_EQ(Compress(*finger_, 15.0f, wsq, achieved), WSQ_OK);
  std::vector<unsigned char> header_only(wsq.begin(), wsq.begin() + 300);
  std::vector<unsigned char> no_frame = {0xFF, 0xA0, 0xFF, 0xA2, 0x12, 0x34, 0x56};
  const struct {
    const char* what;
    std::vector<unsigned char> data;
    int code;
  } cases[] = {
      {"raw pixels", finger_->pixels, WSQ_CORRUPT_NOT_WSQ},
      {"cut inside the tables", header_only, WSQ_CORRUPT_TRUNCATED},
      {"SOI and SOF then noise", no_frame, WSQ_CORRUPT_TRUNCATED},
      {"cut inside the last block", std::vector<unsigned char>(wsq.begin(), wsq.end() - 40), WSQ_CORRUPT_TRUNCATED},
  };
  for (const auto& c : cases) {
    const Decoded d = Decompress(c.data, 1);
    EXPECT_EQ(d.result, c.code) << c.what;
    EXPECT_GE(d.result, WSQ_CORRUPT_FIRST) << c.what;
    EXPECT_LE(d.result, WSQ_CORRUPT_LAST) << c.what;
    EXPECT_TRUE(d.pixels.empty()) << c.what;
  }
}

// The resolution entry gives what the nine-argument one gives, and the resolution of the image
// it returns: the stream's, divided by the scale; -1 when the stream records none.
TEST_F(WsqDll, DecompressReportsTheResolution) {
  std::vector<unsigned char> standard;
  float achieved = 0;
  ASSERT_EQ(Compress(*finger_, 10.0f, standard, achieved), WSQ_OK);
  const std::vector<unsigned char> fine = CompressAt(*finger_, 1000);
  const std::vector<unsigned char> unknown = CompressAt(*finger_, 0);
  ASSERT_GE(standard.size(), 6u);
  // Without the NISTCOM comment, the segment after SOI.
  std::vector<unsigned char> no_comment = standard;
  ASSERT_EQ(no_comment[2] << 8 | no_comment[3], 0xFFA8);
  no_comment.erase(no_comment.begin() + 2, no_comment.begin() + 4 + (no_comment[4] << 8 | no_comment[5]));
  const struct {
    const char* what;
    const std::vector<unsigned char>& wsq;
    int scale;
    int ppi;
  } cases[] = {
      {"documented entry", standard, 1, 500},
      {"documented entry", standard, 2, 250},
      {"documented entry", standard, 4, 125},
      {"1000 ppi", fine, 1, 1000},
      {"1000 ppi", fine, 2, 500},
      {"unknown", unknown, 1, -1},
      {"unknown", unknown, 4, -1},
      {"no comment", no_comment, 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << " at scale " << c.scale);
    const Decoded expected = Decompress(c.wsq, c.scale);
    ASSERT_EQ(expected.result, WSQ_OK);
    Decoded d;
    int ppi = 0;
    unsigned char* raw = nullptr;
    d.result = decompress_ppi_(c.wsq.data(), static_cast<int>(c.wsq.size()), c.scale, &d.rows, &d.columns, &d.black,
                               &d.white, &d.size, &raw, &ppi);
    ASSERT_EQ(d.result, WSQ_OK);
    ASSERT_NE(raw, nullptr);
    d.pixels.assign(raw, raw + d.size);
    std::free(raw);
    EXPECT_EQ(ppi, c.ppi);
    EXPECT_EQ(d.rows, expected.rows);
    EXPECT_EQ(d.columns, expected.columns);
    EXPECT_EQ(d.black, expected.black);
    EXPECT_EQ(d.white, expected.white);
    EXPECT_EQ(d.pixels, expected.pixels);
  }

  int rows = 0, columns = 0, size = 0, ppi = 7;
  unsigned char black = 0, white = 0;
  unsigned char* raw = nullptr;
  const int n = static_cast<int>(standard.size());
  EXPECT_EQ(decompress_ppi_(standard.data(), n, 1, &rows, &columns, &black, &white, &size, &raw, nullptr),
            WSQ_DECOMPRESS_NULL_PPI);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(decompress_ppi_(standard.data(), n - 40, 1, &rows, &columns, &black, &white, &size, &raw, &ppi),
            WSQ_CORRUPT_TRUNCATED);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(ppi, 7) << "a failed call leaves the resolution as it was";
}
