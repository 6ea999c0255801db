// The component's optional progress gauge follows the packets of a request.
#include <gtest/gtest.h>

#include <QApplication>
#include <vector>

#include "components/CGauge.h"
#include "host_protocol/RelayCommsU.h"
#include "host_protocol/tests/HostFixture.h"
#include "platform/ProcessMessages.h"

using namespace relay;
using namespace relay_test;

namespace {

using GaugeTest = HostFixture;

TEST_F(GaugeTest, FollowsThePacketsOfARequestAndStaysOutOfTheOthers) {
  host_.OnHOSTAuditRequest = [&](const std::string& id, int32_t, int32_t, int32_t, int32_t, uint8_t,
                                 const std::string&) { host_.HOSTAuditRequestProcessed(id, 5); };
  TRelayComms client;
  client.setHostIP("127.0.0.1");
  client.setHostPort(std::to_string(port_));
  client.setTimeout(1000);
  client.setTimeoutResultRetrieval(5000);
  client.setCompressionType(0);
  client.setPacketSize(71);  // 50 bytes a packet
  components::TCGauge gauge;
  std::vector<int> shown;
  gauge.OnProgressChange = [&](int progress) { shown.push_back(progress); };
  client.setProgressGauge(&gauge);

  // Head 18 + audit record 7 + 475 bytes of detail = 500 bytes: ten packets.
  ASSERT_EQ(client.PerformHOST_REQUESTAudit(1, 2, 3, 4, AUDIT_REQUEST, std::string(475, 'd')), 0);
  EXPECT_EQ(gauge.MaxValue(), 10);
  EXPECT_EQ(gauge.Progress(), 10);
  const std::vector<int> expected{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(shown, expected);

  // Without a gauge nothing is driven.
  client.setProgressGauge(nullptr);
  shown.clear();
  ASSERT_EQ(client.PerformHOST_REQUESTAudit(1, 2, 3, 4, AUDIT_REQUEST, "short"), 0);
  EXPECT_TRUE(shown.empty());
}

}  // namespace

int main(int argc, char** argv) {
  // The gauge is a widget: a QApplication before anything makes a plain application object.
  platform::EnsureApplication(
      [](int& count, char** arguments) -> QCoreApplication* { return new QApplication(count, arguments); });
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
