// The enrolment data module inside the library: its buffers, the binding of the segmentation
// library from the library's own folder (here the test program's folder), the text of a
// segmentation code, the raw dumps beside the program and the Identix status texts.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QLabel>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <vector>

#include "enrolment_bridge/Dmidentixu.h"
#include "enrolment_bridge/tests/BridgeMessages.h"
#include "enrolment_bridge/tests/SegmentationCases.h"
#include "enrolment_bridge/tests/SegmentationFolder.h"
#include "testing/RelocatedHost.h"
#include "testing/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using vss::TdmIdentix;
using vss_testing::BridgeMessages;
using vss_testing::PlaceSegmentationLibrary;

// Every test answers the message boxes it expects; any other fails it.
class DataModule : public ::testing::Test {
 protected:
  void SetUp() override { PlaceSegmentationLibrary(VQT_SEGMENT_PATH); }
};

TEST_F(DataModule, CreationAllocatesEveryBufferCleared) {
  qvtesting::ScriptedOperator op;
  TdmIdentix dm;
  EXPECT_EQ(dm.caption, "Vandrel Slap Scanner Integration Dll - v2.0.0.0");
  EXPECT_EQ(dm.supervisorOverride, 0);
  EXPECT_EQ(dm.Identix.vFingerContactQuality(), devices::Good);
  EXPECT_EQ(dm.Sequence.vMatchCutoff(), 20000);
  auto zeroed = [](const uint8_t* buffer, std::size_t size) {
    return buffer != nullptr && std::all_of(buffer, buffer + size, [](uint8_t byte) { return byte == 0; });
  };
  for (const uint8_t* slap : dm.slapImages) EXPECT_TRUE(zeroed(slap, vss::kSlapImageSize));
  EXPECT_TRUE(zeroed(dm.verificationSlapImage, vss::kSlapImageSize));
  EXPECT_TRUE(zeroed(dm.singleFingerSlapImage, vss::kSlapImageSize));
  for (int i = 0; i < vss::kFingerCount; ++i) {
    EXPECT_TRUE(zeroed(dm.fingerImages[i], vss::kFingerImageSize));
    EXPECT_TRUE(zeroed(dm.verificationImages[i], vss::kFingerImageSize));
    EXPECT_TRUE(zeroed(dm.fingerEncodings[i], vss::kEncodingSize));
    EXPECT_TRUE(zeroed(dm.verificationEncodings[i], vss::kEncodingSize));
    ASSERT_NE(dm.fingerNFIQ[i], nullptr);
    EXPECT_EQ(*dm.fingerNFIQ[i], 0);
    EXPECT_TRUE(zeroed(dm.fingerSelected[i], 1) && zeroed(dm.fingerDone[i], 1) && zeroed(dm.verificationDone[i], 1));
  }
  dm.DataModuleDestroy();
  EXPECT_EQ(dm.slapImages[0], nullptr);
  EXPECT_EQ(dm.fingerNFIQ[9], nullptr);
  EXPECT_EQ(dm.verificationDone[9], nullptr);
}

TEST_F(DataModule, BindsTheSegmentationLibraryOnlyWithBothEntries) {
  for (const vss_testing::SegmentationCase& test : vss_testing::SegmentationCases()) {
    SCOPED_TRACE(test.name);
    PlaceSegmentationLibrary(test.library);
    qvtesting::ScriptedOperator op;
    BridgeMessages messages(op, test.messages.size());
    TdmIdentix dm;
    EXPECT_EQ(std::vector<QString>(messages.Texts().begin(), messages.Texts().end()), test.messages);
    EXPECT_EQ(dm.MySegment_SlapImage4 != nullptr, test.bound);
    EXPECT_EQ(dm.MyVQTSegment_GetLastMessage != nullptr, test.bound);
  }
}

TEST_F(DataModule, EveryLoadBindsWhatLiesInTheFolderThen) {
  PlaceSegmentationLibrary(nullptr);
  qvtesting::ScriptedOperator op;
  BridgeMessages messages(op, 2);
  TdmIdentix dm;
  ASSERT_EQ(messages.Texts().size(), 1);
  EXPECT_EQ(dm.GetSegmentationMessage(-1001), "VQT_Sequence.dll not initialized:  MyVQTSegment_GetLastMessage");

  PlaceSegmentationLibrary(WITHOUT_GET_LAST_MESSAGE_PATH);
  EXPECT_EQ(dm.LoadSegmentationLibrary(), 0);
  EXPECT_EQ(dm.MySegment_SlapImage4, nullptr);
  EXPECT_EQ(messages.Texts().size(), 2);

  PlaceSegmentationLibrary(VQT_SEGMENT_PATH);
  EXPECT_EQ(dm.LoadSegmentationLibrary(), 0);
  ASSERT_NE(dm.MySegment_SlapImage4, nullptr);
  EXPECT_EQ(dm.GetSegmentationMessage(-1001), "Slap image dimensions out of bounds");
  EXPECT_EQ(dm.GetSegmentationMessage(0), "All OK");

  EXPECT_EQ(dm.FreeSegmentationLibrary(), 0);
  EXPECT_EQ(dm.MySegment_SlapImage4, nullptr);
  EXPECT_EQ(dm.MyVQTSegment_GetLastMessage, nullptr);
}

// The raw dumps that lie beside the program.
std::vector<fs::path> RawFiles() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(qvtesting::ProgramFolder()))
    if (entry.path().extension() == ".raw") files.push_back(entry.path());
  return files;
}

std::string Stamp() { return QDateTime::currentDateTime().toString("yyyyMMddhhmmss").toStdString(); }

TEST_F(DataModule, RawDumpsOnlyWhenSwitchedOnPrivateAndNamedByTheTime) {
  qvtesting::ScriptedOperator op;
  TdmIdentix dm;
  const std::vector<uint8_t> image{1, 2, 3, 4, 5, 250};
  dm.DumpRawImage(image.data(), static_cast<int32_t>(image.size()), "RIGHT");
  EXPECT_TRUE(RawFiles().empty());

  dm.saveRawImages = 1;
  const std::string before = Stamp();
  dm.DumpRawImage(image.data(), static_cast<int32_t>(image.size()), "RIGHT");
  const std::string after = Stamp();
  const std::vector<fs::path> files = RawFiles();
  ASSERT_EQ(files.size(), 1);
  const std::string name = files[0].filename().string();
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(name, parts, std::regex("RIGHT([0-9]{14})\\.raw"))) << name;
  EXPECT_GE(parts[1].str(), before);
  EXPECT_LE(parts[1].str(), after);
  EXPECT_EQ(qvtesting::ReadText(files[0].string()), std::string(image.begin(), image.end()));
  struct stat status {};
  ASSERT_EQ(::stat(files[0].c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600);
  fs::remove(files[0]);
}

TEST_F(DataModule, IdentixStatusesSetTheCaptureInstructions) {
  qvtesting::ScriptedOperator op;
  TdmIdentix dm;
  dm.IdentixAcquisitionStatus(2);  // without labels nothing is written
  QLabel top;
  QLabel bottom;
  dm.setInstructionLabels(&top, &bottom);
  const std::pair<int, const char*> cases[] = {
      {2, "Image acquisition started."},  {3, "Image acquisition completed."},
      {4, "Capture process aborted."},    {5, "Final image acquired. Remove fingers from platen."},
      {6, "Image rejected by operator."}, {8, "Image acquisition failed."},
  };
  for (const auto& [status, text] : cases) {
    top.clear();
    bottom.clear();
    dm.Identix.OnAcquisitionStatus(status);  // the component's event reaches the data module
    EXPECT_EQ(top.text().toStdString(), text) << status;
    EXPECT_EQ(bottom.text(), "Please wait...") << status;
  }
  top.setText("before");
  bottom.setText("below");
  dm.IdentixAcquisitionStatus(7);
  EXPECT_EQ(top.text(), "before");
  EXPECT_EQ(bottom.text(), "below");
}

}  // namespace
