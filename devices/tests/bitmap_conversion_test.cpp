// Raw images to bitmaps and back: RAWToBitmap to each output, the conversions to raw, bitmap
// files made in the caller's buffer, handles and the greyscale header.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <cstring>
#include <numeric>

#include "devices/DisplayShims.h"
#include "devices/TImageManipulation.h"
#include "devices/tests/GoldenBitmap.h"
#include "testing/TempFolder.h"

namespace devices {
namespace {

using golden::GoldenTwoByTwo;

const std::uint8_t kTwoByTwo[] = {0, 64, 128, 255};

// Collects what would have gone to a message box.
class MessageBoxes {
 public:
  MessageBoxes() {
    SetMessageBoxSink([this](const std::string& text) { texts.push_back(text); });
  }
  ~MessageBoxes() { SetMessageBoxSink(nullptr); }
  std::vector<std::string> texts;
};

TEST(RAWToBitmap, FileStreamAndBufferHoldTheSameGoldenBytes) {
  qvtesting::TempFolder folder;
  TImageManipulation tools;
  TMemoryStream stream;
  const std::uint8_t before[] = {7, 7, 7};
  stream.Write(before, sizeof before);  // the file goes at the stream's position
  std::vector<std::uint8_t> buffer(1086, 0xEE);
  const std::string file = folder.File("two.bmp");

  ASSERT_TRUE(
      tools.RAWToBitmap(kTwoByTwo, nullptr, 2, 2, 1, true, file, true, &stream, true, buffer.data(), buffer.size()));
  const std::vector<std::uint8_t> golden = GoldenTwoByTwo();
  EXPECT_EQ(buffer, golden);
  EXPECT_EQ(std::vector<std::uint8_t>(stream.Memory().begin() + 3, stream.Memory().end()), golden);
  const std::string written = qvtesting::ReadText(file);
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.end()), golden);
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  Bitmap fromStream;
  TMemoryStream alone;
  ASSERT_TRUE(tools.RAWToBitmap(kTwoByTwo, nullptr, 2, 2, 1, false, "", true, &alone, false, nullptr, 0));
  ASSERT_TRUE(fromStream.LoadFromStream(alone));
  EXPECT_EQ(fromStream.Pixels(), std::vector<std::uint8_t>(std::begin(kTwoByTwo), std::end(kTwoByTwo)));
}

TEST(RAWToBitmap, ControlShowsTopRowFirstWithTheGreyPalette) {
  TImageManipulation tools;
  QLabel image;
  ASSERT_TRUE(tools.RAWToBitmap(kTwoByTwo, &image, 2, 2, 1, false, "", false, nullptr, false, nullptr, 0));
  const QImage shown = image.pixmap().toImage();
  ASSERT_EQ(shown.size(), QSize(2, 2));
  EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(shown.pixel(1, 0), qRgb(64, 64, 64));
  EXPECT_EQ(shown.pixel(0, 1), qRgb(128, 128, 128));
  EXPECT_EQ(shown.pixel(1, 1), qRgb(255, 255, 255));
}

TEST(RAWToBitmap, RefusalsLeaveEveryOutputAsItWas) {
  TImageManipulation tools;
  QLabel image;
  image.setText("before");
  TMemoryStream stream;
  std::vector<std::uint8_t> buffer(1085, 0xEE);
  // A pixel size of 5, and a buffer one byte short of the file.
  EXPECT_FALSE(tools.RAWToBitmap(kTwoByTwo, &image, 2, 2, 5, false, "", true, &stream, false, nullptr, 0));
  EXPECT_FALSE(
      tools.RAWToBitmap(kTwoByTwo, &image, 2, 2, 1, false, "", true, &stream, true, buffer.data(), buffer.size()));
  EXPECT_FALSE(tools.RAWToBitmap(nullptr, &image, 2, 2, 1, false, "", true, &stream, false, nullptr, 0));
  EXPECT_EQ(image.text(), "before");
  EXPECT_EQ(stream.Size(), 0u);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(1085, 0xEE));
}

TEST(RAWToBitmap, EveryPixelSizeMakesItsBitmap) {
  TImageManipulation tools;
  const std::vector<std::uint8_t> raw(3 * 2 * 4, 9);
  for (int bytes = 1; bytes <= 4; ++bytes) {
    TMemoryStream stream;
    ASSERT_TRUE(tools.RAWToBitmap(raw.data(), nullptr, 3, 2, bytes, false, "", true, &stream, false, nullptr, 0));
    Bitmap read;
    ASSERT_TRUE(read.LoadFromStream(stream));
    EXPECT_EQ(read.BitsPerPixel(), bytes * 8);
    EXPECT_EQ(read.Pixels(), std::vector<std::uint8_t>(raw.begin(), raw.begin() + 3 * 2 * bytes));
  }
}

TEST(BitmapToRaw, CodesAndCopies) {
  TImageManipulation tools;
  Bitmap grey;
  ASSERT_TRUE(grey.LoadFromBytes(GoldenTwoByTwo()));
  Bitmap colour = grey;
  colour.ConvertTo24Bit();
  Bitmap colour32;
  ASSERT_TRUE(colour32.Create(2, 2, 32));
  Bitmap empty;
  ASSERT_TRUE(empty.Create(0, 2, 8));

  std::vector<std::uint8_t> raw(4, 0xEE);
  EXPECT_EQ(tools.Bitmap8BitToRAW(nullptr, raw.data(), raw.size()), kBitmapMissing);
  EXPECT_EQ(tools.Bitmap8BitToRAW(&grey, nullptr, 4), kRawBufferMissing);
  EXPECT_EQ(tools.Bitmap8BitToRAW(&colour, raw.data(), raw.size()), kBitmapNot8Bit);
  EXPECT_EQ(tools.Bitmap8BitToRAW(&grey, raw.data(), 3), kRawBufferMissing);
  EXPECT_EQ(raw, std::vector<std::uint8_t>(4, 0xEE));
  EXPECT_EQ(tools.Bitmap8BitToRAW(&grey, raw.data(), raw.size()), kImageOk);
  EXPECT_EQ(raw, std::vector<std::uint8_t>(std::begin(kTwoByTwo), std::end(kTwoByTwo)));

  std::uint8_t* held = TImageManipulation::NewArray(10);
  EXPECT_EQ(tools.BitmapToRAW(nullptr, &held), kBitmapMissing);
  EXPECT_EQ(tools.BitmapToRAW(&empty, &held), kBitmapEmpty);
  EXPECT_EQ(tools.BitmapToRAW(&colour32, &held), kBitmapPixelSizeUnsupported);
  EXPECT_EQ(held, nullptr);  // released and left empty
  ASSERT_EQ(tools.BitmapToRAW(&colour, &held), kImageOk);
  EXPECT_EQ(std::vector<std::uint8_t>(held, held + 12), colour.Pixels());
  ASSERT_EQ(tools.BitmapToRAW(&grey, &held), kImageOk);  // the buffer before is released
  EXPECT_EQ(std::vector<std::uint8_t>(held, held + 4), grey.Pixels());
  TImageManipulation::DeleteArray(held);
}

TEST(CreateBitmapImage, SizesDecideAndTheFileReplacesThePixels) {
  TImageManipulation tools;
  std::vector<std::uint8_t> data(1198, 0);
  std::iota(data.begin(), data.begin() + 100, 0);
  const std::vector<std::uint8_t> pixels(data.begin(), data.begin() + 100);

  unsigned size = 1177;  // below 10 x 10 + 1078
  EXPECT_FALSE(tools.CreateBitmapImage(data.data(), &size, 10, 10, 1));
  EXPECT_EQ(size, 1177u);
  size = 1197;  // the file with its padded rows is 1198 bytes
  EXPECT_FALSE(tools.CreateBitmapImage(data.data(), &size, 10, 10, 1));
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(tools.CreateBitmapImage(data.data(), nullptr, 10, 10, 1));

  size = 1198;
  ASSERT_TRUE(tools.CreateBitmapImage(data.data(), &size, 10, 10, 1));
  EXPECT_EQ(size, 1198u);
  Bitmap read;
  ASSERT_TRUE(read.LoadFromBytes({data.data(), size}));
  // The first data row is the bottom row.
  EXPECT_EQ(std::vector<std::uint8_t>(read.ScanLine(9), read.ScanLine(9) + 10),
            std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 10));

  MessageBoxes boxes;
  size = 1198;
  EXPECT_FALSE(tools.CreateBitmapImage(data.data(), &size, 10, 10, 2));
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0],
            "CreateBitmapImage:  Invalid bytes per pixel (2) Only 1 (Greyscale) and 3 (RGB Colour) supported");

  // Four bytes a pixel: only the file's length decides.
  std::vector<std::uint8_t> colour(2 * 2 * 4 + 54, 5);
  size = static_cast<unsigned>(colour.size()) - 1;
  EXPECT_FALSE(tools.CreateBitmapImage(colour.data(), &size, 2, 2, 4));
  EXPECT_EQ(size, 0u);
  size = static_cast<unsigned>(colour.size());
  ASSERT_TRUE(tools.CreateBitmapImage(colour.data(), &size, 2, 2, 4));
  ASSERT_TRUE(read.LoadFromBytes({colour.data(), size}));
  EXPECT_EQ(read.BitsPerPixel(), 32);
}

TEST(CreateBitmapFromRAWwithHeader, ReadsItsHeaderAsAHeader) {
  TImageManipulation tools;
  auto withHeader = [](std::vector<std::uint8_t> header, std::size_t size) {
    header.resize(size, 0);
    for (std::size_t i = 8; i < 8 + 4; ++i) header[i] = static_cast<std::uint8_t>(i);
    return header;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> header;
    bool made;
  };
  const Case cases[] = {
      {"2 x 2 grey", {10, 8, 2, 0, 2, 0, 1, 0}, true},     {"first marker", {11, 8, 2, 0, 2, 0, 1, 0}, false},
      {"second marker", {10, 9, 2, 0, 2, 0, 1, 0}, false}, {"width 0", {10, 8, 0, 0, 2, 0, 1, 0}, false},
      {"height 0", {10, 8, 2, 0, 0, 0, 1, 0}, false},      {"two bytes a pixel", {10, 8, 2, 0, 2, 0, 2, 0}, false},
      {"reserved set", {10, 8, 2, 0, 2, 0, 1, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> data = withHeader(c.header, 1200);
    unsigned size = static_cast<unsigned>(data.size());
    ASSERT_EQ(tools.CreateBitmapFromRAWwithHeader(data.data(), &size), c.made);
    if (!c.made) continue;
    Bitmap read;
    ASSERT_TRUE(read.LoadFromBytes({data.data(), size}));
    // The pixels behind the header, the first of them the bottom row.
    EXPECT_EQ(read.Pixels(), (std::vector<std::uint8_t>{10, 11, 8, 9}));
  }
  std::vector<std::uint8_t> short_ = withHeader({10, 8, 2, 0, 2, 0, 1, 0}, 1081);
  unsigned size = static_cast<unsigned>(short_.size());
  EXPECT_FALSE(tools.CreateBitmapFromRAWwithHeader(short_.data(), &size));
  size = 7;
  EXPECT_FALSE(tools.CreateBitmapFromRAWwithHeader(short_.data(), &size));
  EXPECT_FALSE(tools.CreateBitmapFromRAWwithHeader(short_.data(), nullptr));
}

TEST(GetDIBHandle, HandsOutTheBitmapOrNone) {
  TImageManipulation tools;
  MessageBoxes boxes;
  const std::uint8_t colour[] = {1, 2, 3, 4, 5, 6};
  const BitmapHandle handle = tools.GetDIBHandle(colour, 2, 1, 3);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->BitsPerPixel(), 24);
  EXPECT_EQ(handle->Pixels(), std::vector<std::uint8_t>(std::begin(colour), std::end(colour)));
  EXPECT_EQ(tools.GetDIBHandle(nullptr, 2, 1, 3), nullptr);
  EXPECT_EQ(tools.GetDIBHandle(colour, 2, 1, 2), nullptr);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0],
            "GetDIBHandle:  Invalid bytes per pixel (2) Only 1 (Greyscale) and 3 (RGB Colour) supported");
}

TEST(MakeImageHeaderGreyscale, WritesHeaderAndGreyTableIntoABufferThatHoldsThem) {
  TImageManipulation tools;
  EXPECT_EQ(tools.MakeImageHeaderGreyscale(nullptr, 0, 416, 416), 1068);
  std::vector<std::uint8_t> small(1067, 0xEE);
  EXPECT_EQ(tools.MakeImageHeaderGreyscale(small.data(), small.size(), 416, 416), 0);
  EXPECT_EQ(small, std::vector<std::uint8_t>(1067, 0xEE));

  std::vector<std::uint8_t> header(1068, 0xEE);
  ASSERT_EQ(tools.MakeImageHeaderGreyscale(header.data(), header.size(), 416, 400), 1068);
  BitmapInfoHeader read;
  ASSERT_TRUE(read.Read(header));
  EXPECT_EQ(read.size, 40u);
  EXPECT_EQ(read.width, 416);
  EXPECT_EQ(read.height, 400);
  EXPECT_EQ(read.bitCount, 8);
  EXPECT_EQ(read.sizeImage, 416u * 400u);
  EXPECT_EQ(read.xPelsPerMeter, 19685);
  EXPECT_EQ(read.yPelsPerMeter, 19685);
  EXPECT_EQ(read.clrUsed, 256u);
  EXPECT_EQ(header[40 + 4 * 200], 200);
  EXPECT_EQ(header[40 + 4 * 200 + 3], 0);
  EXPECT_EQ(std::vector<std::uint8_t>(header.end() - 4, header.end()), std::vector<std::uint8_t>(4, 0));
}

}  // namespace
}  // namespace devices
