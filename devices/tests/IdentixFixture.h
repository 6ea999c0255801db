// The fixture of the TIdentix tests: the stand-in scanner library, reset before every test and
// scripted through its test-control entries, and a component that loads it.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <memory>
#include <vector>

#include "devices/TIdentix.h"
#include "stand_ins/tpapi.h"

namespace devices::identix_tests {

// The test-control entries of the library the component loads (the same loaded copy).
struct ScannerControl {
  decltype(&TPSIM_Reset) Reset;
  decltype(&TPSIM_SetDeviceCount) SetDeviceCount;
  decltype(&TPSIM_SetEntryResult) SetEntryResult;
  decltype(&TPSIM_SetCapability) SetCapability;
  decltype(&TPSIM_SetFrameSizes) SetFrameSizes;
  decltype(&TPSIM_ScriptAcquisition) ScriptAcquisition;
  decltype(&TPSIM_GetRecord) GetRecord;
  decltype(&TP_GetDeviceUI) GetDeviceUI;

  TPSIM_Record Record() const;
  void Script(const std::vector<TPSIM_Step>& steps) const;
  // The three LED colours of the open scanner.
  std::vector<int32_t> Leds() const;
};

// Live frames of 64 x 60, final images of 160 x 150 at 500 dpi.
inline constexpr int kVideoWidth = 64;
inline constexpr int kVideoHeight = 60;
inline constexpr int kFinalWidth = 160;
inline constexpr int kFinalHeight = 150;

class IdentixTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Initialises and connects the component; fails the test otherwise.
  void MakeReady();

  ScannerControl scanner;
  std::unique_ptr<TIdentix> identix;
  QLabel message;
  QLabel code;

 private:
  void* library_ = nullptr;
};

}  // namespace devices::identix_tests
