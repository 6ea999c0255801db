// TRelayComms as a component: property rules, the reporting routine and the small helpers.
#include <gtest/gtest.h>

#include "host_protocol/RelayCommsU.h"

using namespace relay;

namespace {

struct Report {
  int16_t code;
  std::string method, message, low;
};

// Declared before the component, since the component still reports while it is destroyed.
struct Recorder {
  std::vector<Report> errors, messages;
  void Attach(TRelayComms& c) {
    c.OnErrorMessage = [this](int16_t code, const std::string& m, const std::string& t, const std::string& l) {
      errors.push_back({code, m, t, l});
    };
    c.OnMessage = [this](int16_t code, const std::string& m, const std::string& t, const std::string& l) {
      messages.push_back({code, m, t, l});
    };
  }
};

}  // namespace

TEST(Component, Defaults) {
  TRelayComms c;
  EXPECT_EQ(c.vComponentVersionString(), "RelayComms component Version 01.06.00");
  EXPECT_EQ(c.vComponentVersion(), 10600);
  EXPECT_EQ(c.vApplicationType(), 10u);
  EXPECT_EQ(c.vTimeout(), 30000);
  EXPECT_EQ(c.vPacketSize(), 255);
  EXPECT_EQ(c.vTimeoutResultRetrieval(), 300000);
  EXPECT_EQ(c.vCompressionType(), 1);
  EXPECT_EQ(c.vLastErrorMethod(), "None");
  EXPECT_EQ(c.vLastErrorMessageLow(), "None");
  EXPECT_FALSE(c.vShowErrorMessages());
}

TEST(Component, SetterRules) {
  struct Case {
    const char* name;
    std::function<void(TRelayComms&)> set;
    std::function<int(const TRelayComms&)> get;
    int stored;
    int16_t code;  // 0: no report
    const char* method;
    const char* message;
  };
  const Case cases[] = {
      {"packet 70", [](TRelayComms& c) { c.setPacketSize(70); }, [](auto& c) { return c.vPacketSize(); }, 71, -74,
       "setPacketSize", "Minimum packet size is [sizeof( NIH ) + sizeof( EH ) 50 + 2]"},
      {"packet 32747", [](TRelayComms& c) { c.setPacketSize(32747); }, [](auto& c) { return c.vPacketSize(); }, 32747,
       0, "", ""},
      {"packet 32748", [](TRelayComms& c) { c.setPacketSize(32748); }, [](auto& c) { return c.vPacketSize(); }, 32747,
       -74, "setPacketSize", "Maximum packet size is [127 * 127 - sizeof( NIH ) - sizeof( EH ) - 2]"},
      {"packet -1", [](TRelayComms& c) { c.setPacketSize(-1); }, [](auto& c) { return c.vPacketSize(); }, 32747, -74,
       "setPacketSize", "Maximum packet size is [127 * 127 - sizeof( NIH ) - sizeof( EH ) - 2]"},
      {"timeout 999", [](TRelayComms& c) { c.setTimeout(999); }, [](auto& c) { return c.vTimeout(); }, 1000, -58,
       "setTimeout", "Minimum timeout is 1 second [1000]"},
      {"timeout 1000", [](TRelayComms& c) { c.setTimeout(1000); }, [](auto& c) { return c.vTimeout(); }, 1000, 0, "",
       ""},
      {"result 4999", [](TRelayComms& c) { c.setTimeoutResultRetrieval(4999); },
       [](auto& c) { return c.vTimeoutResultRetrieval(); }, 5000, -59, "setTimeoutResult",
       "Minimum result timeout is 5 seconds [5000]"},
      {"level 3", [](TRelayComms& c) { c.setMessageLevel(3); }, [](auto& c) { return c.vMessageLevel(); }, 0, -54,
       "setMessageLevel", "Invalid message level"},
      {"level -1", [](TRelayComms& c) { c.setMessageLevel(-1); }, [](auto& c) { return c.vMessageLevel(); }, 0, -54,
       "setMessageLevel", "Invalid message level"},
      {"level 2", [](TRelayComms& c) { c.setMessageLevel(2); }, [](auto& c) { return c.vMessageLevel(); }, 2, 0, "",
       ""},
      {"application 32", [](TRelayComms& c) { c.setApplicationType(32); },
       [](auto& c) { return static_cast<int>(c.vApplicationType()); }, 10, -55, "setApplicationType",
       "Invalid application type"},
      {"application 240", [](TRelayComms& c) { c.setApplicationType(240); },
       [](auto& c) { return static_cast<int>(c.vApplicationType()); }, 240, 0, "", ""},
      {"application 266", [](TRelayComms& c) { c.setApplicationType(266); },
       [](auto& c) { return static_cast<int>(c.vApplicationType()); }, 10, -55, "setApplicationType",
       "Invalid application type"},
      {"compression 2", [](TRelayComms& c) { c.setCompressionType(2); }, [](auto& c) { return c.vCompressionType(); },
       1, -59, "setCompressionType", "Invalid compression type.  None[0] or Zip[1]"},
      {"compression 0", [](TRelayComms& c) { c.setCompressionType(0); }, [](auto& c) { return c.vCompressionType(); },
       0, 0, "", ""},
  };
  for (const Case& k : cases) {
    Recorder r;
    TRelayComms c;
    r.Attach(c);
    k.set(c);
    EXPECT_EQ(k.get(c), k.stored) << k.name;
    if (k.code == 0) {
      EXPECT_TRUE(r.errors.empty()) << k.name;
      continue;
    }
    ASSERT_EQ(r.errors.size(), 1u) << k.name;
    EXPECT_EQ(r.errors[0].code, k.code) << k.name;
    EXPECT_EQ(r.errors[0].method, k.method) << k.name;
    EXPECT_EQ(r.errors[0].message, k.message) << k.name;
    EXPECT_EQ(c.vLastReturnCode(), k.code) << k.name;
  }
}

TEST(Component, DoMessageLevelsAndLastTexts) {
  Recorder r;
  TRelayComms c;
  r.Attach(c);
  c.DoMessage("M", "frequent", "low", 5, 2, false);
  EXPECT_TRUE(r.messages.empty());
  EXPECT_EQ(c.vLastMessage(), "frequent");
  EXPECT_EQ(c.vLastReturnCode(), 5);
  c.DoMessage("M", "low level", "low", 999, 0, false);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(c.vLastReturnCode(), 5) << "999 keeps the last code";
  c.setMessageLevel(2);
  c.DoMessage("M", "frequent", "low", 1, 2, false);
  EXPECT_EQ(r.messages.size(), 2u);

  std::string shown;
  c.ShowMessage = [&](const std::string& text) { shown = text; };
  c.setShowErrorMessages(true);
  c.setTimeout(10);
  EXPECT_EQ(shown,
            "Method:       setTimeout\n\rMessage:      Minimum timeout is 1 second [1000]-58\n\rLow Message:  None");
  EXPECT_EQ(c.vLastErrorMethod(), "setTimeout");
  EXPECT_EQ(c.vLastErrorMessage1(), "Minimum timeout is 1 second [1000]");
}

TEST(Component, AdditionalDataTags) {
  const auto block = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  const struct {
    std::string data;
    uint32_t length;  // 0: the whole block
    bool supervisor;
    int16_t convictions;
  } cases[] = {
      {"[V0][SO]", 0, true, -1},     {"xx[SO]yy[V0]", 0, true, -1}, {"[V0][C1]", 0, false, 1},  {"[C1]", 0, false, -1},
      {"[V0][C0][C1]", 0, false, 0}, {"[V0][C1]", 7, false, -1},    {"[V0][S0]", 0, false, -1}, {"", 0, false, -1},
      {"[V0]", 3, false, -1},
  };
  for (const auto& k : cases) {
    const auto b = block(k.data);
    const uint32_t length = k.length ? k.length : static_cast<uint32_t>(b.size());
    EXPECT_EQ(TRelayComms::IsSupervisorOverrideInAdditionalData(b.data(), length), k.supervisor) << k.data;
    EXPECT_EQ(TRelayComms::IsConvictionsDeclaredInAdditionalData(b.data(), length), k.convictions) << k.data;
  }
}

TEST(Component, MatcherFingers) {
  for (int f = -1; f <= 11; ++f)
    EXPECT_EQ(TRelayComms::UsableMatcherFinger(static_cast<int16_t>(f)),
              f == 1 || f == 2 || f == 3 || f == 6 || f == 7 || f == 8)
        << f;
}
