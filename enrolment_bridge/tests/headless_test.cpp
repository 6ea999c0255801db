// libVandrelSlapScan.so in a host without any display: its creation cannot make the wizard's forms
// and says so, where the forms' class library would end the host's process.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>

#include "enrolment_bridge/VandrelSlapScan.h"

namespace {

TEST(BridgeWithoutDisplay, CreationRefusesTheFormsAndTheHostLivesOn) {
  for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) ::unsetenv(variable);
  void* bridge = ::dlopen(VANDRELSLAPSCAN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(bridge, nullptr) << ::dlerror();
  auto identixCreate = reinterpret_cast<decltype(&::IdentixCreateInterface)>(::dlsym(bridge, "IdentixCreateInterface"));
  auto velloqCreate = reinterpret_cast<decltype(&::VelloqCreateInterface)>(::dlsym(bridge, "VelloqCreateInterface"));
  auto destroy = reinterpret_cast<decltype(&::IdentixDestroyInterface)>(::dlsym(bridge, "IdentixDestroyInterface"));
  auto connect = reinterpret_cast<decltype(&::VelloqConnectToDevice)>(::dlsym(bridge, "VelloqConnectToDevice"));
  ASSERT_TRUE(identixCreate && velloqCreate && destroy && connect);
  EXPECT_EQ(identixCreate(0, 0), -20003);
  EXPECT_EQ(velloqCreate(0, 0), -20003);
  EXPECT_EQ(connect(), -20000) << "no interface";
  EXPECT_EQ(destroy(), 0);
}

}  // namespace
