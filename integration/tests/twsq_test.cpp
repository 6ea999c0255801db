// The WSQ image class over the codec library beside the tests: the record it writes and reads,
// compression of a synthetic finger, damaged data and its codes, bare WSQ data and the raw-pixel
// fallback, small images, and the object without its library or with a codec lacking entries.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "integration/HandedOutBlocks.h"
#include "integration/Twsq.h"
#include "simulators/SyntheticFingerprint.h"
#include "testing/TempFolder.h"

namespace qvi {
namespace {

using Bytes = std::vector<std::uint8_t>;
using devices::TMemoryStream;

constexpr int kSide = 512;
constexpr std::size_t kPixels = kSide * kSide;

double Psnr(const Bytes& a, const Bytes& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

std::uint32_t U32At(const Bytes& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

TMemoryStream StreamOf(const Bytes& bytes) {
  TMemoryStream stream;
  stream.Write(bytes);
  stream.Seek(0);
  return stream;
}

// Pixels handed in the way the data module does it.
void GiveRaw(TWSQ& image, int width, int height, const Bytes& pixels) {
  image.vUseDefault = false;
  image.SetWidth(width);
  image.SetHeight(height);
  image.SetRawImage(pixels.data(), static_cast<std::uint32_t>(pixels.size()));
}

Bytes Record(TWSQ& image) {
  TMemoryStream stream;
  image.SaveToStream(stream);
  return stream.Memory();
}

// The pixels GetRawCopy gives, empty when it fails.
Bytes RawCopy(TWSQ& image) {
  std::uint8_t* block = nullptr;
  std::uint32_t size = 0;
  if (!image.GetRawCopy(&block, &size)) {
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0u);
    return {};
  }
  Bytes pixels(block, block + size);
  EXPECT_TRUE(ReleaseHandedOutBlock(block));
  return pixels;
}

// The library folder of the process, switched for one test.
class LibraryFolderFor {
 public:
  explicit LibraryFolderFor(const std::string& folder) : kept_(TWSQ::LibraryFolder()) {
    TWSQ::setLibraryFolder(folder);
  }
  ~LibraryFolderFor() { TWSQ::setLibraryFolder(kept_); }

 private:
  std::string kept_;
};

class Twsq : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    simulators::FingerSpec spec;
    spec.width = spec.height = kSide;
    spec.seed = 54;
    finger_ = new Bytes(simulators::SyntheticFinger(spec).pixels);
    TWSQ image;
    GiveRaw(image, kSide, kSide, *finger_);
    record_ = new Bytes(Record(image));
    ratio_ = image.vRatio_Achieved();
  }
  static void TearDownTestSuite() {
    delete finger_;
    delete record_;
  }
  // The bare WSQ data of the record.
  static Bytes WsqData() { return Bytes(record_->begin() + kTwsqWsqHeadSize, record_->end()); }

  static inline Bytes* finger_ = nullptr;
  static inline Bytes* record_ = nullptr;
  static inline float ratio_ = 0;
};

TEST_F(Twsq, FingerRecordRoundTripAtTheRatioOfTen) {
  const Bytes& record = *record_;
  ASSERT_GT(record.size(), kTwsqWsqHeadSize);
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 7), (Bytes{0x05, 0x54, 0x57, 0x53, 0x51, 0x00, 0x00}));
  EXPECT_EQ(U32At(record, 7), record.size() - kTwsqWsqHeadSize);
  EXPECT_EQ(record[11], 0xFF);  // the WSQ stream's start marker
  EXPECT_EQ(record[12], 0xA0);
  EXPECT_NEAR(ratio_, 10.0f, 0.5f);
  EXPECT_NEAR(static_cast<double>(kPixels) / (record.size() - kTwsqWsqHeadSize), 10.0, 0.5);

  TWSQ loaded;
  TMemoryStream stream = StreamOf(record);
  loaded.LoadFromStream(stream);
  EXPECT_TRUE(loaded.vSuccess);
  EXPECT_EQ(stream.Position(), record.size());
  EXPECT_FALSE(loaded.IsRaw);
  EXPECT_EQ(loaded.GetWidth(), kSide);
  EXPECT_EQ(loaded.GetHeight(), kSide);
  const Bytes pixels = RawCopy(loaded);
  ASSERT_EQ(pixels.size(), kPixels);
  // The encoder was given the seven marking characters as the first pixels of the top row.
  Bytes given = *finger_;
  std::memcpy(given.data(), "WIR WSQ", 7);
  EXPECT_GE(Psnr(given, pixels), 31.0);
  EXPECT_EQ(loaded.LastCode(), kTwsqNoError);
  EXPECT_EQ(loaded.vLastErrorString(), "No Error");

  // Held compressed, the object writes its WSQ data on unchanged; asked for the raw form, it
  // writes the decoded pixels.
  EXPECT_EQ(Record(loaded), record);
  loaded.vStoreRaw = true;
  const Bytes raw = Record(loaded);
  ASSERT_EQ(raw.size(), kTwsqRawHeadSize + kPixels);
  EXPECT_EQ(raw[6], kTwsqFormRaw);
  EXPECT_EQ(U32At(raw, 7), static_cast<std::uint32_t>(kSide));
  EXPECT_EQ(U32At(raw, 11), static_cast<std::uint32_t>(kSide));
  EXPECT_EQ(U32At(raw, 15), kPixels);
  EXPECT_EQ(Bytes(raw.begin() + kTwsqRawHeadSize, raw.end()), pixels);

  TWSQ copy;
  copy.Assign(&loaded);
  EXPECT_EQ(copy.GetWidth(), kSide);
  EXPECT_EQ(RawCopy(copy), pixels);
}

TEST_F(Twsq, RawRecordAndRawPixelsComeBackExactly) {
  TWSQ image;
  image.vStoreRaw = true;
  GiveRaw(image, kSide, kSide, *finger_);
  const Bytes record = Record(image);
  ASSERT_EQ(record.size(), kTwsqRawHeadSize + kPixels);
  EXPECT_EQ(record[6], kTwsqFormRaw);
  EXPECT_TRUE(image.IsRaw);
  EXPECT_EQ(RawCopy(image), *finger_);  // the caller's pixels, unmarked

  TWSQ loaded;
  TMemoryStream stream = StreamOf(record);
  loaded.LoadFromStream(stream);
  EXPECT_TRUE(loaded.vSuccess);
  EXPECT_TRUE(loaded.IsRaw);
  EXPECT_EQ(RawCopy(loaded), *finger_);
}

TEST_F(Twsq, DamagedWsqDataGivesTheCorruptBandAndItsText) {
  const Bytes good = WsqData();
  struct Case {
    const char* name;
    Bytes data;
  };
  Bytes notWsq = good;
  notWsq[0] = notWsq[1] = 0;
  Bytes badMarker = good;
  badMarker[3] = 0x10;
  Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  const Case cases[] = {{"not WSQ", notWsq}, {"bad marker", badMarker}, {"truncated", truncated}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes record(record_->begin(), record_->begin() + 7);
    const auto size = static_cast<std::uint32_t>(c.data.size());
    for (int i = 0; i < 4; ++i) record.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    record.insert(record.end(), c.data.begin(), c.data.end());

    TWSQ image;
    TMemoryStream stream = StreamOf(record);
    image.LoadFromStream(stream);
    EXPECT_FALSE(image.vSuccess);
    EXPECT_GE(image.LastCode(), 700);
    EXPECT_LE(image.LastCode(), 799);
    EXPECT_EQ(image.vLastErrorString(), "Compressed data buffer corrupt");
    EXPECT_TRUE(RawCopy(image).empty());
    EXPECT_GE(image.LastCode(), 700);
  }
}

TEST_F(Twsq, RecordsThatDoNotHoldAnImage) {
  const Bytes& good = *record_;
  Bytes otherName = good;
  otherName[4] = 'X';
  Bytes shortData = good;
  shortData.resize(good.size() - 1);
  Bytes longName = {64};
  longName.resize(200, 'A');
  Bytes rawTooFewPixels = {0x05, 'T', 'W', 'S', 'Q', 0, kTwsqFormRaw, 10, 0, 0, 0, 10, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4};
  Bytes rawHugeSize = {0x05, 'T', 'W', 'S', 'Q', 0, kTwsqFormRaw, 2, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1};
  struct Case {
    const char* name;
    Bytes record;
  };
  const Case cases[] = {{"another class name", otherName},
                        {"WSQ data cut short", shortData},
                        {"name longer than the stream", longName},
                        {"fewer pixels than rows x columns", rawTooFewPixels},
                        {"pixel count beyond the stream", rawHugeSize},
                        {"empty stream", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWSQ image;
    const Bytes pixels(6 * 4, 9);
    GiveRaw(image, 6, 4, pixels);
    TMemoryStream stream = StreamOf(c.record);
    image.LoadFromStream(stream);
    EXPECT_FALSE(image.vSuccess);
    if (c.record.size() > 4 && c.record[4] == 'X') {
      EXPECT_EQ(RawCopy(image), pixels);  // left as it was
    }
  }
}

TEST_F(Twsq, BareWsqDataAndTheRawPixelFallback) {
  const Bytes wsq = WsqData();
  Bytes prefixed = {1, 2, 3};
  prefixed.insert(prefixed.end(), wsq.begin(), wsq.end());
  // Streams of exactly rows x columns bytes that fail to decode.
  Bytes damagedWsq = wsq;
  damagedWsq.resize(wsq.size() / 2);
  damagedWsq.resize(kPixels, 0x55);
  Bytes partLeadIn = *finger_;
  const std::uint8_t lead[] = {0xFF, 0xA0, 0xFF, 0xA2};
  std::memcpy(partLeadIn.data(), lead, 4);
  struct Case {
    const char* name;
    Bytes data;
    int position;
    int side;  // height and width set before loading
    int result;
    bool raw;
  };
  const Case cases[] = {
      {"WSQ data after three bytes", prefixed, 3, 0, 0, false},
      {"raw pixels of the set size", *finger_, 0, kSide, 0, true},
      {"raw pixels of another size", *finger_, 0, 256, -1, false},
      {"damaged WSQ stream", damagedWsq, 0, kSide, -1, false},
      {"raw pixels with the WSQ lead-in", partLeadIn, 0, kSide, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWSQ image;
    image.SetWidth(c.side);
    image.SetHeight(c.side);
    TMemoryStream stream = StreamOf(c.data);
    EXPECT_EQ(image.LoadWSQFromStream(stream, c.position), c.result);
    EXPECT_EQ(image.IsRaw, c.raw);
    EXPECT_FALSE(image.vUseDefault);
    if (c.result == -1) {
      EXPECT_EQ(image.LastCode(), kTwsqNotTaken);
      EXPECT_EQ(image.vLastErrorString(), "No Error");
      continue;
    }
    EXPECT_EQ(image.GetWidth(), kSide);
    if (c.raw) {
      EXPECT_GE(image.LastCode(), 700);  // as the decoder left it
      EXPECT_LE(image.LastCode(), 799);
    }
    const Bytes pixels = RawCopy(image);
    ASSERT_EQ(pixels.size(), kPixels);
    if (c.raw) {
      EXPECT_EQ(pixels, *finger_);
    }
  }
}

TEST_F(Twsq, ResolutionScalesTheDecodedImageButNotTheRawCopy) {
  TWSQ raw;
  GiveRaw(raw, kSide, kSide, *finger_);
  raw.setvResolution(E_HALFSIZE);
  EXPECT_EQ(raw.vResolution(), E_FULLSIZE);

  TWSQ image;
  TMemoryStream stream = StreamOf(*record_);
  image.LoadFromStream(stream);
  image.setvResolution(E_HALFSIZE);
  EXPECT_EQ(image.vResolution(), E_HALFSIZE);
  EXPECT_EQ(image.GetWidth(), kSide / 2);
  EXPECT_EQ(image.GetHeight(), kSide / 2);
  EXPECT_EQ(RawCopy(image).size(), kPixels);
  EXPECT_EQ(image.vResolution(), E_HALFSIZE);
}

TEST_F(Twsq, VersionText) {
  TWSQ image;
  EXPECT_EQ(image.vDLLVersion(), kTwsqNoVersion);  // no pixels held yet
  GiveRaw(image, 4, 4, Bytes(16, 1));
  EXPECT_EQ(image.vDLLVersion(), "WSQ_DLL 1.0 (FBI WSQ 3.1)");
  EXPECT_EQ(image.LastCode(), kTwsqNoError);
}

TEST_F(Twsq, SmallImagesAndSquareSides) {
  // The codec's stream for a tiny image does not fit the rows x columns bytes it is given: the
  // record ends after its form byte and the code says why.
  struct Case {
    int width;
    int height;
    bool compresses;
  };
  const Case cases[] = {{1, 1, false}, {3, 2, false}, {25, 25, false}, {26, 26, true}, {64, 48, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const Bytes pixels(static_cast<std::size_t>(c.width) * c.height, 200);
    TWSQ image;
    GiveRaw(image, c.width, c.height, pixels);
    const Bytes record = Record(image);
    ASSERT_GE(record.size(), 7u);
    EXPECT_EQ(record[6], kTwsqFormWsq);
    if (c.compresses) {
      EXPECT_EQ(image.LastCode(), kTwsqNoError);
      EXPECT_EQ(U32At(record, 7), record.size() - kTwsqWsqHeadSize);
      EXPECT_FALSE(image.IsRaw);
    } else {
      EXPECT_EQ(record.size(), 7u);
      EXPECT_EQ(image.LastCode(), 5001);
      EXPECT_EQ(image.vLastErrorString(), "Input filesize argument to small");
      EXPECT_TRUE(image.IsRaw);
      EXPECT_EQ(RawCopy(image), pixels);  // unmarked
    }
  }

  // Without a size the image is the largest square the pixels fill.
  TWSQ square;
  const Bytes thousand(1000, 7);
  square.SetRawImage(thousand.data(), 1000);
  EXPECT_EQ(square.GetWidth(), 31);
  EXPECT_EQ(square.GetHeight(), 31);
  EXPECT_EQ(square.RawSize(), 1000u);
}

TEST_F(Twsq, BitmapShowsRowZeroAtTheTopAndMirrorsOnRequest) {
  const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (const bool mirror : {true, false}) {
    SCOPED_TRACE(mirror);
    TWSQ image;
    image.vMirror = mirror;
    GiveRaw(image, 4, 3, pixels);
    ASSERT_EQ(image.Width(), 4);
    ASSERT_EQ(image.Height(), 3);
    EXPECT_EQ(image.ScanLine(0)[0], mirror ? 1 : 4);
    EXPECT_EQ(image.ScanLine(2)[3], mirror ? 12 : 9);
    EXPECT_EQ(RawCopy(image), pixels);
  }
  // A size larger than the pixels makes no bitmap.
  TWSQ image;
  GiveRaw(image, 10, 10, pixels);
  EXPECT_EQ(image.LastCode(), kTwsqInvalidBitmap);
  EXPECT_EQ(image.vLastErrorString(), "Invalid Bitmap");

  qvtesting::TempFolder folder;
  TWSQ shown;
  GiveRaw(shown, 4, 3, pixels);
  ASSERT_TRUE(shown.SaveBitmapToFile(folder.File("finger.bmp")));
  devices::Bitmap file;
  const std::string text = qvtesting::ReadText(folder.File("finger.bmp"));
  ASSERT_TRUE(file.LoadFromBytes(Bytes(text.begin(), text.end())));
  EXPECT_EQ(file.Pixels(), shown.Pixels());
}

TEST_F(Twsq, WithoutTheLibraryTheRawFormIsWritten) {
  qvtesting::TempFolder empty;
  LibraryFolderFor folder(empty.Path());
  EXPECT_EQ(TWSQ::Create(), nullptr);
  TWSQ image;
  EXPECT_FALSE(image.LibraryLoaded());
  EXPECT_EQ(image.LastCode(), kTwsqNotLoaded);
  EXPECT_EQ(image.vLastErrorString(), "WSQ_DLL.DLL is not loaded or found");
  EXPECT_TRUE(image.vStoreRaw);
  EXPECT_FALSE(image.CanCompress);

  const Bytes pixels(40 * 30, 77);
  GiveRaw(image, 40, 30, pixels);
  image.vStoreRaw = false;  // the form follows what the object can write
  const Bytes record = Record(image);
  Bytes head = {0x05, 'T', 'W', 'S', 'Q', 0, kTwsqFormRaw, 30, 0, 0, 0, 40, 0, 0, 0, 0xB0, 0x04, 0, 0};
  ASSERT_EQ(record.size(), head.size() + pixels.size());
  EXPECT_EQ(Bytes(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  EXPECT_EQ(Bytes(record.begin() + static_cast<std::ptrdiff_t>(head.size()), record.end()), pixels);
  EXPECT_EQ(image.vDLLVersion(), kTwsqNoVersion);
  EXPECT_EQ(image.LastCode(), kTwsqNotLoaded);

  // Raw records still load; a WSQ record cannot be decoded but its data is passed on whole.
  TWSQ loaded;
  TMemoryStream raw = StreamOf(record);
  loaded.LoadFromStream(raw);
  EXPECT_TRUE(loaded.vSuccess);
  EXPECT_EQ(RawCopy(loaded), pixels);
  TMemoryStream wsq = StreamOf(*record_);
  loaded.LoadFromStream(wsq);
  EXPECT_FALSE(loaded.vSuccess);
  EXPECT_EQ(loaded.LastCode(), kTwsqNotLoaded);
  EXPECT_EQ(Record(loaded), *record_);
  EXPECT_EQ(loaded.LoadWSQFromStream(wsq, 0), -1);
}

TEST_F(Twsq, CodecWithoutDecoderOrVersionEntry) {
  LibraryFolderFor folder(ECHO_CODEC_FOLDER);
  TWSQ image;
  ASSERT_TRUE(image.LibraryLoaded());
  const Bytes pixels(kSide * 2, 'p');
  GiveRaw(image, kSide, 2, pixels);
  EXPECT_EQ(image.vDLLVersion(), kTwsqNoVersion);
  EXPECT_EQ(image.LastCode(), kTwsqEntryMissing);

  // The echo codec's data is what the encoder was given.
  const Bytes record = Record(image);
  ASSERT_EQ(record.size(), kTwsqWsqHeadSize + pixels.size());
  EXPECT_EQ(std::string(record.begin() + kTwsqWsqHeadSize, record.begin() + kTwsqWsqHeadSize + 8), "WIR WSQp");

  TWSQ loaded;
  TMemoryStream stream = StreamOf(record);
  loaded.LoadFromStream(stream);
  EXPECT_EQ(loaded.LastCode(), kTwsqEntryMissing);
  EXPECT_EQ(loaded.vLastErrorString(), "WSQ_DLL.DLL is currupt");
}

TEST(TwsqCodes, TextsOfTheCodes) {
  const std::pair<int, const char*> cases[] = {
      {0, "No Error"},
      {123, "No Error"},
      {-3, "Invalid Raw Image"},
      {-5, "Not enoungh memory to create bitmap header"},
      {499, "Memory System Error"},
      {700, "Compressed data buffer corrupt"},
      {799, "Compressed data buffer corrupt"},
      {800, "No Error"},
      {5005, "Compression ratio is out of range"},
      {5008, "Ratio_achieved"},
      {6001, "Resoution is out of range"},
      {6007, "Output buffer size pointer is NULL"},
      {7001, "Size of string pointer is to small"},
      {8005, "Encoder ID pointer is NULL"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(TwsqCodeText(code), text) << code;
}

}  // namespace
}  // namespace qvi
