#include "scanner_sdk/DeviceCapability.h"

namespace wx_sdk {

namespace {

// One column per group of models that share their values.
constexpr int32_t kColumns[5][kCapabilityCount] = {
    // types 0 and 1
    {2560, 1920, 16,   54, 44, 250, 2500, 1500, 8,   70,  44,  250, 2500, 1500, 8,   105, 658, 1000, 1280, 750,  8,
     110,  1600, 1500, 1,  1,  900, 900,  800,  750, 800, 750, 400, 750,  350,  600, 1,   1,   800,  750,  1600, 1500},
    // types 48 and 49
    {2560, 1920, 16,   54, 30, 210, 2500, 1500, 8,   90,  30,  210, 2500, 1500, 8,   142, 656, 210, 1280, 750,  8,
     133,  1600, 1500, 1,  1,  900, 900,  800,  750, 800, 750, 400, 750,  350,  600, 1,   1,   800, 750,  1600, 1500},
    // types 16 and 17
    {2560, 1920, 16,  54, 580, 500, 1500, 900, 8,   60,  580, 500, 1500, 900, 8, 87, 658, 650, 1280, 750, 8,
     61,   900,  900, 1,  1,   900, 900,  800, 750, 800, 750, 50,  150,  0,   0, 1,  1,   800, 750,  900, 900},
    // type 32
    {3776, 2656, 32,   32,   88,   64,   3620, 2550, 8,    180,  88,   64,   3620, 2550,
     8,    180,  1288, 1864, 1200, 750,  8,    174,  2550, 2550, 1600, 1500, 900,  900,
     800,  750,  800,  750,  875,  1800, 825,  1650, 475,  1050, 800,  750,  2550, 2550},
    // type 50
    {1000, 1000, 0,   0, 0, 0, 936, 560, 8,   70, 0, 0, 936, 560, 8, 105, 1, 1, 1, 1,    1,
     1,    500,  500, 1, 1, 1, 1,   500, 500, 1,  1, 0, 0,   1,   1, 1,   1, 1, 1, 1600, 1500},
};

int columnOf(int32_t deviceType) {
  switch (deviceType) {
    case 0:
    case 1:
      return 0;
    case 48:
    case 49:
      return 1;
    case 16:
    case 17:
      return 2;
    case 32:
      return 3;
    case 50:
      return 4;
    default:
      return -1;
  }
}

}  // namespace

int32_t deviceCapability(int32_t deviceType, int32_t index) {
  int column = columnOf(deviceType);
  if (column < 0 || index < 0 || index >= kCapabilityCount) return 1;
  return kColumns[column][index];
}

}  // namespace wx_sdk
