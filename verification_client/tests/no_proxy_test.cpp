// The exports with a data module that holds no service proxy, a state that a loaded library
// cannot reach (making the proxy contacts nobody and cannot fail), so the module is set up here.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "testing/TempFolder.h"
#include "verification_client/DMU.h"
#include "verification_client/Zlqqrmu.h"

namespace qrm {
namespace {

TEST(Exports, WithoutAProxyTheFunctionsGiveTheirCodesAndLeaveTheRecords) {
  qvtesting::TempFolder folder;
  qvtesting::WriteText(folder.File(kSettingsFileName), "[HostRequest]\nQRM Show Progress=0\n");
  DM = new TDM(folder.Path());
  DM->Service.reset();

  // Records whose number fields hold numbers, so each call gets as far as the service.
  const auto record = [](size_t size, std::initializer_list<std::pair<size_t, const char*>> fields) {
    std::string bytes(size, '\0');
    for (const auto& [at, text] : fields) bytes.replace(at, std::string(text).size(), text);
    return bytes;
  };
  const std::string idInput = record(250, {{10, "1"}, {40, "1"}, {180, "1"}});
  const std::string plxInput =
      record(304, {{10, "1"}, {40, "1"}, {90, "X"}, {100, "X"}, {214, "1"}, {284, "0"}, {294, "0"}});
  const std::string byRefInput(304, '\0');
  const std::string untouched(394, '\xEE');
  std::string out = untouched;
  // The two that do not look for the proxy first fail as a call that failed.
  EXPECT_EQ(IDNumberValidation(idInput.data(), out.data()), -1000);
  EXPECT_EQ(QRMVerification(plxInput.data(), out.data(), nullptr, nullptr), -1000);
  EXPECT_EQ(QRMVerificationByQVReference(byRefInput.data(), out.data()), -3);
  EXPECT_EQ(QRMResultByQVReference(1, "8001", out.data()), -3);
  EXPECT_EQ(QRMResultByQRMReference(1, "8001", out.data()), -3);
  EXPECT_EQ(out, untouched);

  delete DM;
  DM = nullptr;
}

}  // namespace
}  // namespace qrm
