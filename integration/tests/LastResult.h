#pragma once
// What a host program of the integration library reads after a call: the code and text that
// QVGetLastMessage hands out.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "integration/QVIntegrationDLL.h"

namespace qvtesting {

inline std::pair<int32_t, std::string> LastResult(decltype(&::QVGetLastMessage) getLastMessage) {
  int32_t code = 12345;
  char text[QVI_LAST_MESSAGE_SIZE];
  EXPECT_EQ(getLastMessage(&code, text), 0);
  return {code, text};
}

}  // namespace qvtesting
