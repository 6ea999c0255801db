#include "devices/tests/IdentixFixture.h"

#include <dlfcn.h>

#include <cstring>

namespace devices::identix_tests {

TPSIM_Record ScannerControl::Record() const {
  TPSIM_Record record{};
  GetRecord(&record);
  return record;
}

void ScannerControl::Script(const std::vector<TPSIM_Step>& steps) const {
  ScriptAcquisition(steps.data(), static_cast<int32_t>(steps.size()));
}

std::vector<int32_t> ScannerControl::Leds() const {
  uint8_t record[TP_DEVICE_UI_SIZE] = {};
  EXPECT_EQ(GetDeviceUI(1, TP_UI_STATUS_LEDS, record), TP_OK);
  std::vector<int32_t> leds(3);
  std::memcpy(leds.data(), record, 12);
  return leds;
}

void IdentixTest::SetUp() {
  library_ = dlopen(TPAPI_FOLDER "/libtpapi.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library_, nullptr) << dlerror();
  auto bind = [this](const char* name, auto& slot) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library_, name));
    ASSERT_NE(slot, nullptr) << name;
  };
  bind("TPSIM_Reset", scanner.Reset);
  bind("TPSIM_SetDeviceCount", scanner.SetDeviceCount);
  bind("TPSIM_SetEntryResult", scanner.SetEntryResult);
  bind("TPSIM_SetCapability", scanner.SetCapability);
  bind("TPSIM_SetFrameSizes", scanner.SetFrameSizes);
  bind("TPSIM_ScriptAcquisition", scanner.ScriptAcquisition);
  bind("TPSIM_GetRecord", scanner.GetRecord);
  bind("TP_GetDeviceUI", scanner.GetDeviceUI);
  scanner.Reset();
  scanner.SetFrameSizes(kVideoWidth, kVideoHeight, kFinalWidth, kFinalHeight);
  TIdentix::setLibraryFolder(TPAPI_FOLDER);
  identix = std::make_unique<TIdentix>();
  identix->setImageResolutionProperty(dpiFiveHundred);  // the resolution is process-wide
  identix->setLastReturnMessageLabel(&message);
  identix->setLastReturnCodeLabel(&code);
}

void IdentixTest::TearDown() {
  if (identix) identix->Uninitialize();  // frees the library, so the next test loads afresh
  identix.reset();
  if (scanner.Reset != nullptr) scanner.Reset();
  if (library_ != nullptr) dlclose(library_);
}

void IdentixTest::MakeReady() {
  ASSERT_EQ(identix->Initialize(), 0);
  ASSERT_EQ(identix->ConnectToScanner(), 0);
}

}  // namespace devices::identix_tests
