// Folding link, transport and sensor codes into the SDK's codes.

#include <gtest/gtest.h>

#include "sensor_kit/sdk/SdkStatus.h"

namespace {

using lumeri_sdk::ConvertError;
using lumeri_sdk::ConvertIlvStatus;

TEST(SdkStatus, ConvertErrorWithoutALink) {
  struct Case {
    int32_t result;
    uint8_t status;
    int32_t embedded;
    int32_t converted;
    int32_t internal;  // g_i_InternalError afterwards
  } const cases[] = {
      {0, 0, 0, 0, 77},        // nothing to convert, nothing remembered
      {-2300, 0, 0, -9, 155},  // status 0x9B folded into the result
      {-2453, 0, 0, -8, 2},    // status 0x02: no match
      {-433, 0, 0, -2, -433},  // link busy
      {-529, 0, 0, -5, -529},  {-600, 0, 0, -1, -600},      {-434, 0, 0, -26, -434},
      {-430, 0, 0, -34, -430}, {-10000, 0, 0, -37, -10000}, {-10499, 0, 0, -37, -10499},
      {-422, 0, 0, -48, -422}, {-1005, 0, 0, -39, -1005},   {-2000, 0, 0, -39, -2000},
      {-390, 0, 0, -2, -390},  {-573, 0, 0, -2, -573},      {-1009, 0, 0, -43, -1009},
      {-724, 0, 0, -44, -724}, {-719, 0, 0, -45, -719},     {-403, 0, 0, -42, -403},  // the sensor went away
      {-415, 0, 0, -42, -415}, {-402, 0, 0, -2, -402},      {-2, 1, 0, -2, -2},       // status 1 leaves the result
      {0, 1, -5, 0, -5},       // the embedded error is remembered
      {0, 0xE3, 0, -8, 0xE3},  // without a link the status is remembered
  };
  for (const Case& c : cases) {
    lumeri_sdk::g_i_InternalError = 77;
    int32_t result = c.result;
    EXPECT_EQ(ConvertError(nullptr, &result, c.status, c.embedded), c.converted) << c.result << "/" << int(c.status);
    EXPECT_EQ(result, c.converted) << c.result;
    EXPECT_EQ(lumeri_sdk::g_i_InternalError, c.internal) << c.result << "/" << int(c.status);
  }
}

TEST(SdkStatus, StatusBytes) {
  struct Case {
    uint8_t status;
    int32_t code;
  } const cases[] = {
      {0x02, -8},  {0xE3, -8},  {0x04, -10}, {0x05, -11}, {0x22, -46}, {0xDB, -46}, {0x23, -47}, {0xDA, -47},
      {0x9D, -18}, {0xBB, -58}, {0xBC, -57}, {0xE0, -39}, {0xF0, -39}, {0xE2, -40}, {0xE4, -28}, {0xE5, -26},
      {0xE6, -33}, {0xE8, -32}, {0xE9, -21}, {0xEB, -29}, {0xF2, -7},  {0xF6, -14}, {0xF7, -13}, {0xF8, -12},
      {0xFA, -19}, {0xFB, -31}, {0xFC, -30}, {0xFD, -17}, {0xFE, -5},  {0x03, -9},  {0xFF, -9},
  };
  for (const Case& c : cases) {
    int32_t result = 123;
    EXPECT_EQ(ConvertIlvStatus(&result, c.status), c.code) << int(c.status);
    EXPECT_EQ(result, c.code) << int(c.status);
  }
  for (uint8_t unchanged : {0x00, 0x01}) {
    int32_t result = -2;
    EXPECT_EQ(ConvertIlvStatus(&result, unchanged), -2);
  }
}

// A link that could not be opened: the missing USB server keeps its own code, everything else
// cannot connect.
TEST(SdkStatus, FailedOpens) {
  struct Case {
    int32_t raw;
    int32_t code;
  } const cases[] = {{-422, -48}, {-403, -3}, {-10000, -3}, {-521, -3}, {-1, -3}};
  for (const Case& c : cases) EXPECT_EQ(lumeri_sdk::OpenFailure(c.raw), c.code) << c.raw;
}

}  // namespace
