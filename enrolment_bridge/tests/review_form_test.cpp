// The review form: thumbnails with their scores and "Finger not present" for the missing
// fingers, the finger bitmaps it writes beside the program each time it opens (private, old ones
// gone, no symbolic link followed), moving through fingers and slaps, the raw dumps of the large
// pictures, cancel, and an image that cannot be shown.

#include <sys/stat.h>

#include <QDir>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "devices/Bitmap.h"
#include "enrolment_bridge/BridgeCodes.h"
#include "enrolment_bridge/WizardCodes.h"
#include "enrolment_bridge/frmDisplayFingersU.h"
#include "enrolment_bridge/tests/WizardFormsFixture.h"
#include "testing/RelocatedHost.h"

namespace {

namespace fs = std::filesystem;
using namespace vss;
using vss_testing::Questions;

const QString kForm = QStringLiteral("TfrmDisplayFingers");

fs::path FingerFile(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "Finger%02d.bmp", number);
  return fs::path(qvtesting::ProgramFolder()) / name;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The raw dumps beside the program whose name starts with `prefix`.
std::vector<fs::path> Dumps(const std::string& prefix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(qvtesting::ProgramFolder()))
    if (entry.path().filename().string().rfind(prefix, 0) == 0 && entry.path().extension() == ".raw")
      found.push_back(entry.path());
  return found;
}

class ReviewForm : public vss_testing::WizardForms {
 protected:
  ReviewForm() : form(*dm) {
    dm->identixActive = 1;
    for (int finger = 0; finger < kFingerCount; ++finger) {
      // Rings about a centre of its own for every finger, so each file can be told from the others.
      fingers[finger].resize(kFingerImageSize);
      for (std::size_t i = 0; i < kFingerImageSize; ++i) {
        const double radius = std::hypot(double(i % kFingerSide) - 256, double(i / kFingerSide) - 200 - finger * 9);
        fingers[finger][i] = static_cast<uint8_t>(128 + 100 * std::sin(radius / 3.5));
      }
      fingerPointers[finger] = fingers[finger].data();
      nfiq[finger] = 1 + finger % 5;
    }
    for (int slap = 0; slap < kSlapCount; ++slap) {
      slaps[slap].assign(kSlapImageSize, static_cast<uint8_t>(80 + 40 * slap));
      slapPointers[slap] = slaps[slap].data();
    }
    available.fill(1);
  }
  ~ReviewForm() override {
    for (int number = 1; number <= kFingerCount; ++number) fs::remove(FingerFile(number));
    for (const fs::path& dump : Dumps("")) fs::remove(dump);
  }
  int32_t Review(std::string* message = nullptr) {
    return form.DisplayFingersAndSlaps(slapAvailable.data(), slapPointers.data(), message, nfiq.data(),
                                       fingerPointers.data(), available.data());
  }

  TfrmDisplayFingers form;
  std::array<std::vector<uint8_t>, kFingerCount> fingers;
  std::array<const uint8_t*, kFingerCount> fingerPointers{};
  std::array<int32_t, kFingerCount> nfiq{};
  std::array<uint8_t, kFingerCount> available{};
  std::array<std::vector<uint8_t>, kSlapCount> slaps;
  std::array<const uint8_t*, kSlapCount> slapPointers{};
  std::array<uint8_t, kSlapCount> slapAvailable{1, 1, 1};
};

TEST_F(ReviewForm, WritesThePresentFingersAsPrivateBitmapsEachTimeItOpens) {
  // Old files of every finger, and one name that is a link to a file the form must not touch.
  for (int number = 1; number <= 3; ++number) std::ofstream(FingerFile(number)) << "old";
  const fs::path elsewhere = fs::path(qvtesting::ProgramFolder()) / "elsewhere.bin";
  std::ofstream(elsewhere) << "keep";
  fs::create_symlink(elsewhere, FingerFile(4));
  available[0] = available[1] = 0;  // right thumb and index not present

  op.ExpectModal(kForm, [&](QWidget* shown) {
    EXPECT_EQ(shown->windowTitle(), "Vandrel Slap Scanner Integration Dll - v2.0.0.0");
    EXPECT_EQ(op.Text(shown, "lblFinger"), "Right thumb");
    EXPECT_TRUE(op.Control(shown, "lblFingerStatus")->isVisible());
    for (int finger = 1; finger <= kFingerCount; ++finger) {
      const bool present = finger > 2;
      EXPECT_EQ(op.Control(shown, QStringLiteral("lblFingerStatus%1").arg(finger))->isVisible(), !present);
      EXPECT_EQ(op.Text(shown, QStringLiteral("lblQual%1").arg(finger)),
                present ? QString::number(nfiq[finger - 1]) : "0");
    }
    PressMark(shown, "imDisplayFinger3");  // the right middle finger large
    EXPECT_EQ(op.Text(shown, "lblFinger"), "Right middle");
    // While the form is open the files of the fingers present are there.
    for (int number = 1; number <= kFingerCount; ++number) {
      SCOPED_TRACE(number);
      const fs::path file = FingerFile(number);
      if (number <= 2) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        continue;
      }
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
      struct stat info {};
      ASSERT_EQ(::stat(file.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600);
      devices::Bitmap bitmap;
      ASSERT_TRUE(bitmap.LoadFromBytes(ReadFile(file)));
      EXPECT_EQ(bitmap.Width(), kFingerSide);
      EXPECT_EQ(bitmap.Height(), kFingerSide);
      EXPECT_EQ(bitmap.BitsPerPixel(), 8);
      EXPECT_EQ(bitmap.Colours(), devices::GreyPalette());
      EXPECT_EQ(bitmap.Pixels(), fingers[number - 1]);
    }
    op.Click(shown, "btnNextStep");
  });
  EXPECT_EQ(Review(), kSuccess);
  EXPECT_EQ(ReadFile(elsewhere), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  for (int number = 1; number <= kFingerCount; ++number)
    EXPECT_FALSE(fs::exists(fs::symlink_status(FingerFile(number)))) << "left after the review: " << number;

  // Opened again with the right little finger gone as well: it has no file, and none stays after.
  available[4] = 0;
  op.ExpectModal(kForm, [&](QWidget* shown) {
    EXPECT_FALSE(fs::exists(FingerFile(5)));
    EXPECT_TRUE(fs::exists(FingerFile(6)));
    QTest::keyClick(shown, Qt::Key_Return);
  });
  EXPECT_EQ(Review(), kSuccess);
  for (int number = 1; number <= kFingerCount; ++number) EXPECT_FALSE(fs::exists(FingerFile(number))) << number;
}

TEST_F(ReviewForm, FingersAndSlapsWrapAroundAndClicksChooseThem) {
  available[7] = 0;
  slapAvailable[1] = 0;
  op.ExpectModal(kForm, [&](QWidget* shown) {
    auto frame = [&](int finger) {
      return static_cast<TShape*>(op.Control(shown, QStringLiteral("shapeSelectedFinger%1").arg(finger)));
    };
    EXPECT_EQ(frame(1)->PenWidth(), 4);
    EXPECT_EQ(frame(1)->PenColor(), QColor(0, 255, 0));
    op.Click(shown, "btnPreviousFinger");
    EXPECT_EQ(op.Text(shown, "lblFinger"), "Left little");
    EXPECT_EQ(frame(10)->PenWidth(), 4);
    EXPECT_EQ(frame(1)->PenWidth(), 1);
    EXPECT_EQ(frame(1)->PenColor(), QColor(Qt::black));
    op.Click(shown, "btnNextFinger");
    EXPECT_EQ(op.Text(shown, "lblFinger"), "Right thumb");
    // The status text over a missing finger's thumbnail chooses it as the thumbnail would.
    PressMark(shown, "lblFingerStatus8");
    EXPECT_EQ(op.Text(shown, "lblFinger"), "Left middle");
    EXPECT_TRUE(op.Control(shown, "lblFingerStatus")->isVisible());
    EXPECT_EQ(op.Text(shown, "lblFingerStatus"), "Finger not present");

    form.DisplaySlap(2);
    EXPECT_EQ(op.Text(shown, "lblSlapScanImage"), "Thumb slap");
    form.DisplaySlap(1);
    EXPECT_EQ(op.Text(shown, "lblSlapScanImage"), "Right hand slap");
    form.DisplaySlap(1);
    EXPECT_EQ(op.Text(shown, "lblSlapScanImage"), "Left hand slap");
    EXPECT_FALSE(op.Control(shown, "lblSlapStatus")->isHidden());
    EXPECT_FALSE(op.Control(shown, "lblSlapStatus12")->isHidden());
    EXPECT_TRUE(op.Control(shown, "lblSlapStatus11")->isHidden());
    op.Click(shown, "btnNextStep");
  });
  EXPECT_EQ(Review(), kSuccess);
}

TEST_F(ReviewForm, DoubleClicksDumpTheLargePicturesOnlyWithRawSavingOn) {
  for (const uint8_t save : {0, 1}) {
    SCOPED_TRACE(save);
    dm->saveRawImages = save;
    op.ExpectModal(kForm, [&](QWidget* shown) {
      op.Click(shown, "btnNextFinger");  // right index
      QTest::mouseDClick(op.Control(shown, "imSelectedFinger"), Qt::LeftButton);
      QTest::mouseDClick(op.Control(shown, "imSelectedSlapImage"), Qt::LeftButton);
      op.Click(shown, "btnNextStep");
    });
    EXPECT_EQ(Review(), kSuccess);
    const std::vector<fs::path> finger = Dumps("RINDEX");
    const std::vector<fs::path> slap = Dumps("RIGHT");
    ASSERT_EQ(finger.size(), save);
    ASSERT_EQ(slap.size(), save);
    if (save == 0) continue;
    EXPECT_EQ(ReadFile(finger[0]), fingers[1]);
    EXPECT_EQ(fs::file_size(slap[0]), kSlapImageSize);
  }
}

TEST_F(ReviewForm, CancelAsksFirst) {
  std::optional<Questions> questions;
  op.ExpectModal(kForm, [&](QWidget* shown) {
    questions.emplace(std::vector<QString>{"btnNo"});
    op.Click(shown, "btnCancelEnrollment");
    EXPECT_TRUE(shown->isVisible());
    questions.emplace(std::vector<QString>{"btnYes"});
    QTest::keyClick(shown, Qt::Key_Escape);
  });
  EXPECT_EQ(Review(), kStepCancelled);
  EXPECT_EQ(questions->Texts(), QStringList{"Are you sure that you want to cancel the enrolment process?"});
}

TEST_F(ReviewForm, AnImageThatCannotBeShownEndsBeforeTheForm) {
  fingerPointers[6] = nullptr;
  std::string message;
  EXPECT_EQ(Review(&message), kReviewBitmapFailed);
  EXPECT_EQ(message, "FD_RAW_TO_BITMAP_FAILED");
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
