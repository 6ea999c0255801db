// The display slots and shims, off screen: each display reaches its image control and slot with
// the right picture, the last bitmap handle follows the greyscale display only, and the caller's
// pixels stay as they were.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>

#include "devices/DisplayShims.h"
#include "devices/TImageManipulation.h"

namespace devices {
namespace {

QImage Picture(const QLabel& label) { return label.pixmap().toImage(); }

TEST(Display, GreyscaleReachesItsControlAndSlotTopDownOrBottomUp) {
  TImageManipulation tools;
  QLabel first;
  QLabel second;
  const std::uint8_t pixels[] = {0, 64, 128, 255};

  tools.DisplayGreyscalePicture(&first, pixels, 2, 2, true, 1);
  tools.DisplayGreyscalePicture(&second, pixels, 2, 2, false, 13);
  EXPECT_EQ(Picture(first).pixel(1, 0), qRgb(64, 64, 64));
  EXPECT_EQ(Picture(first).pixel(0, 1), qRgb(128, 128, 128));
  // Bottom-up: the first row of the pixels is the bottom row of the picture.
  EXPECT_EQ(Picture(second).pixel(0, 0), qRgb(128, 128, 128));
  EXPECT_EQ(Picture(second).pixel(1, 1), qRgb(64, 64, 64));

  ASSERT_NE(tools.SlotBitmap(1), nullptr);
  ASSERT_NE(tools.SlotBitmap(13), nullptr);
  EXPECT_EQ(tools.SlotBitmap(1)->Pixels(), (std::vector<std::uint8_t>{0, 64, 128, 255}));
  EXPECT_EQ(tools.SlotBitmap(13)->Pixels(), (std::vector<std::uint8_t>{128, 255, 0, 64}));
  EXPECT_EQ(tools.GetLastBitmapHandle(), tools.SlotBitmap(13));
  ASSERT_TRUE(tools.GreyscaleHeader().has_value());
  EXPECT_EQ(tools.GreyscaleHeader()->header.height, 2);
  EXPECT_EQ(tools.GreyscaleHeader()->header.sizeImage, 4u);
  EXPECT_EQ(tools.GreyscaleHeader()->colours.size(), 256u);
}

TEST(Display, SlotsOutsideOneToThirteenDoNothing) {
  TImageManipulation tools;
  QLabel image;
  image.setText("untouched");
  const std::uint8_t pixels[16] = {};
  for (short slot : {0, 14, -1}) {
    tools.DisplayGreyscalePicture(&image, pixels, 2, 2, true, slot);
    tools.DisplayColourPicture(&image, pixels, 1, 1, true, slot);
    EXPECT_FALSE(tools.Display32BitColourPicture(&image, pixels, 1, 1, true, false, slot));
  }
  EXPECT_EQ(image.text(), "untouched");
  EXPECT_TRUE(image.pixmap().isNull());
  EXPECT_EQ(tools.SlotBitmap(0), nullptr);
  EXPECT_EQ(tools.SlotBitmap(14), nullptr);
  EXPECT_FALSE(tools.GreyscaleHeader().has_value());
}

TEST(Display, ColourDisplaysEmptyTheLastBitmapHandle) {
  TImageManipulation tools;
  QLabel image;
  const std::uint8_t grey[] = {9};
  const std::uint8_t colour[] = {10, 20, 30, 40, 50, 60};  // blue, green, red twice
  tools.DisplayGreyscalePicture(&image, grey, 1, 1, true, 2);
  ASSERT_NE(tools.GetLastBitmapHandle(), nullptr);
  tools.DisplayColourPicture(&image, colour, 2, 1, true, 3);
  EXPECT_EQ(tools.GetLastBitmapHandle(), nullptr);
  EXPECT_EQ(Picture(image).pixel(0, 0), qRgb(30, 20, 10));
  EXPECT_EQ(Picture(image).pixel(1, 0), qRgb(60, 50, 40));
  EXPECT_EQ(tools.SlotBitmap(2)->Pixels(), (std::vector<std::uint8_t>{9}));  // the slot keeps its own
  EXPECT_EQ(tools.ColourHeader()->header.bitCount, 24);
}

TEST(Display, ThirtyTwoBitReversesWhatItShowsNotTheCallersBytes) {
  TImageManipulation tools;
  QLabel image;
  std::uint8_t pixels[] = {1, 2, 3, 4};
  tools.DisplayGreyscalePicture(&image, pixels, 1, 1, true, 1);
  ASSERT_TRUE(tools.Display32BitColourPicture(&image, pixels, 1, 1, true, true, 4));
  EXPECT_EQ(tools.GetLastBitmapHandle(), nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(pixels, pixels + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(tools.SlotBitmap(4)->Pixels(), (std::vector<std::uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(Picture(image).pixel(0, 0), qRgb(2, 3, 4));

  ASSERT_TRUE(tools.Display32BitColourPicture(&image, pixels, 1, 1, true, false, 4));
  EXPECT_EQ(Picture(image).pixel(0, 0), qRgb(3, 2, 1));
  EXPECT_FALSE(tools.Display32BitColourPicture(&image, nullptr, 1, 1, true, false, 4));
}

TEST(Display, WithoutAControlTheSlotStillGetsTheBitmap) {
  TImageManipulation tools;
  const std::uint8_t pixels[] = {5, 6};
  tools.DisplayGreyscalePicture(nullptr, pixels, 2, 1, true, 7);
  ASSERT_NE(tools.SlotBitmap(7), nullptr);
  EXPECT_EQ(tools.SlotBitmap(7)->Width(), 2);
}

TEST(DisplayShims, PanelIdBeepHookAndMessageSink) {
  EXPECT_EQ(PanelWindowId(nullptr), 0u);
  // The tests run on the offscreen platform: its window ids are no X windows, so a panel gives no
  // native preview (and is not made native).
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
  QWidget panel;
  EXPECT_EQ(PanelWindowId(&panel), 0u);
  EXPECT_FALSE(panel.testAttribute(Qt::WA_NativeWindow));

  std::vector<std::pair<int, int>> beeps;
  SetBeepHook([&beeps](int hz, int ms) { beeps.emplace_back(hz, ms); });
  Beep(500, 100);
  SetBeepHook(nullptr);
  Beep(500, 100);  // the default sound reaches no hook
  EXPECT_EQ(beeps, (std::vector<std::pair<int, int>>{{500, 100}}));

  std::vector<std::string> texts;
  SetMessageBoxSink([&texts](const std::string& text) { texts.push_back(text); });
  ShowMessageBox("Failed to release device context");
  SetMessageBoxSink(nullptr);
  EXPECT_EQ(texts, std::vector<std::string>{"Failed to release device context"});
}

}  // namespace
}  // namespace devices
