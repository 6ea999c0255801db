#include "tools/DeskFingers.h"

#include <cstdint>

#include "tools/FrontOfficeDesk.h"
#include "tools/OperatorFile.h"

namespace front_office {

namespace {

constexpr uint32_t kOperatorReference = 1001;
constexpr uint8_t kOperatorsFingerNumber = 1;  // one the host holds for the operator
// The applicant's ten fingers: masters of the test host's kind, of which the sequence-check
// library takes no two for the same finger (the capture refuses a finger captured before).
constexpr uint64_t kApplicantMasters[10] = {800101, 800102, 800103, 800104, 800105,
                                            800111, 800112, 800114, 800119, 800123};
constexpr uint64_t kAnotherImpression = 1;

}  // namespace

simulators::FingerSpec DeskFinger(int number, bool again) {
  simulators::FingerSpec finger =
      number == kOperatorsFinger
          ? afis_host::MasterFinger(afis_host::MasterSeed(kOperatorReference, kOperatorsFingerNumber))
          : afis_host::MasterFinger(kApplicantMasters[number - 1]);
  if (number == kOperatorsFinger || again) finger.impression = kAnotherImpression;
  return finger;
}

}  // namespace front_office
