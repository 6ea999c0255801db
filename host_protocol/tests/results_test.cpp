// Civil match results: the result string, the downloads of types 55 and 56 with their final
// confirmation, and the result upload of type 54, on loopback.
#include "host_protocol/CivilMatchResults.h"
#include "host_protocol/WireBytes.h"
#include "host_protocol/tests/HostFixture.h"

using namespace relay;
using namespace relay_test;

namespace {

struct Entry {
  int32_t type;
  std::string message;
};

std::string Build(int32_t general, const std::vector<Entry>& entries) {
  std::string s;
  const auto count = static_cast<uint16_t>(entries.size());
  EXPECT_TRUE(WriteCivilMatchResultString(general, count, 0, 0, "", s));
  for (uint16_t i = 1; i <= count; ++i)
    EXPECT_TRUE(WriteCivilMatchResultString(general, count, i, entries[i - 1].type, entries[i - 1].message, s));
  return s;
}

bool ReadAll(const std::string& s, int32_t& general, std::vector<Entry>& entries) {
  uint16_t count = 0;
  int32_t type = 0;
  std::string message;
  if (!ReadCivilMatchResultString(general, count, s, 0, type, message)) return false;
  entries.clear();
  for (uint16_t i = 1; i <= count; ++i) {
    if (!ReadCivilMatchResultString(general, count, s, i, type, message)) return false;
    entries.push_back({type, message});
  }
  return true;
}

}  // namespace

TEST(ResultString, WriterAndReaderAgree) {
  const std::vector<std::pair<int32_t, std::vector<Entry>>> cases = {
      {1, {}},
      {2, {}},
      {90, {}},
      {2, {{3, "x"}}},
      {10, {{2, ""}, {8, "second"}}},
      {4, {{6, std::string(200, 'a')}}},
      {5, {{7, std::string(255, 'b')}, {10, std::string(255, 'c')}}},
      {2, std::vector<Entry>(150, Entry{3, "e"})},
  };
  for (const auto& [general, entries] : cases) {
    const std::string s = Build(general, entries);
    int32_t readGeneral = -1;
    std::vector<Entry> read;
    ASSERT_TRUE(ReadAll(s, readGeneral, read)) << general << "/" << entries.size();
    EXPECT_EQ(readGeneral, general);
    ASSERT_EQ(read.size(), entries.size());
    for (size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i].type, entries[i].type);
      EXPECT_EQ(read[i].message, entries[i].message);
    }
  }
}

TEST(ResultString, Refusals) {
  std::string s = "unchanged";
  EXPECT_FALSE(WriteCivilMatchResultString(9, 1, 0, 0, "", s));
  EXPECT_EQ(s, "unchanged");
  ASSERT_TRUE(WriteCivilMatchResultString(2, 1, 0, 0, "", s));
  const std::string started = s;
  EXPECT_FALSE(WriteCivilMatchResultString(2, 1, 1, 90, "m", s));
  EXPECT_FALSE(WriteCivilMatchResultString(2, 1, 1, 11, "m", s));
  EXPECT_FALSE(WriteCivilMatchResultString(2, 1, 1, 3, std::string(256, 'm'), s));
  EXPECT_FALSE(WriteCivilMatchResultString(2, 1, 2, 3, "m", s));
  EXPECT_FALSE(WriteCivilMatchResultString(11, 0, 0, 0, "", s));
  EXPECT_EQ(s, started);

  int32_t general = 0, type = 0;
  uint16_t count = 0;
  std::string message;
  const auto read = [&](const std::string& text, uint16_t index) {
    return ReadCivilMatchResultString(general, count, text, index, type, message);
  };
  EXPECT_FALSE(read("\x02", 0));
  EXPECT_FALSE(read(std::string("\x09\x01", 2), 0)) << "closing result with entries";
  EXPECT_FALSE(read(std::string("\x0b\x00", 2), 0)) << "invalid type";
  ASSERT_TRUE(read(std::string("\x02\x01\x03\x05"
                               "ab",
                               6),
                   0));
  EXPECT_FALSE(read(std::string("\x02\x01\x03\x05"
                                "ab",
                                6),
                    1))
      << "message runs past the end";
  ASSERT_TRUE(read(std::string("\x02\x02\x03\x00", 4), 0));
  EXPECT_FALSE(read(std::string("\x02\x02\x03\x00", 4), 2)) << "second entry missing";
  ASSERT_TRUE(read(std::string("\x02\x01\x01\x00", 4), 0));
  EXPECT_FALSE(read(std::string("\x02\x01\x01\x00", 4), 1)) << "closing type as an entry";
  std::string text;
  EXPECT_TRUE(GetCivilMatchResultTypeMessage(10, &text));
  EXPECT_EQ(text, "PREVIOUS CONVICTIONS IDENTIFIED (CONFIRMED)");
  EXPECT_FALSE(GetCivilMatchResultTypeMessage(11, &text));
}

namespace {

struct ResultSeen {
  int calls = 0;
  int16_t code = -1;
  int32_t reference = 0;
  std::string afisID, afisDateTime, entries;
  int32_t type = -1;
  uint8_t wanted = 9, gender = 9, population = 9;
};

class ResultsTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    client_.setHostIP("127.0.0.1");
    client_.setHostPort(std::to_string(port_));
    client_.setTimeout(1000);
    client_.setTimeoutResultRetrieval(5000);
    client_.OnCLIENTCivilMatchResultReply = [this](int16_t code, const std::string&, int32_t reference,
                                                   const std::string& afisID, const std::string& afisDateTime,
                                                   CIVIL_MATCH_RESULT_TYPE type, uint8_t wanted, uint8_t gender,
                                                   uint8_t population, const std::string& entries) {
      ++seen_.calls;
      seen_ = {seen_.calls, code, reference, afisID, afisDateTime, entries, type, wanted, gender, population};
    };
    host_.OnHOSTReplyConfirmation = [this](const std::string&, int32_t reference, CONFIRMATION_TYPE) {
      confirmed_ = reference;
    };
    host_.OnHOSTReplyNOConfirmation = [this](const std::string&, int32_t reference, CONFIRMATION_TYPE) {
      notConfirmed_ = reference;
    };
  }

  void AnswerResults(uint8_t code, const std::string& entries, uint8_t gender = 1, uint8_t population = 2) {
    const auto answer = [=, this](const std::string& id) {
      host_.HOSTCivilMatchResultRequestProcessed(id, code, 77, entries, "AFIS-ID-0001", "20261215120000", gender,
                                                 population);
    };
    host_.OnHOSTCivilMatchResultRequest = [answer](const std::string& id, int32_t, int32_t) { answer(id); };
    host_.OnHOSTCivilMatchResultRequestUsingApplicantID = [answer](const std::string& id, const std::string&, int32_t) {
      answer(id);
    };
  }

  ResultSeen seen_;
  TRelayComms client_;
  std::atomic<int32_t> confirmed_{0}, notConfirmed_{0};
};

}  // namespace

TEST_F(ResultsTest, DownloadByUserAndByApplicantIsConfirmed) {
  const std::string entries = Build(4, {{2, "pending case"}, {6, "note"}});
  AnswerResults(0, entries);
  std::string applicantSeen;
  int32_t userSeen = 0;
  host_.OnHOSTCivilMatchResultRequest = [&](const std::string& id, int32_t user, int32_t) {
    userSeen = user;
    host_.HOSTCivilMatchResultRequestProcessed(id, 0, 0, entries, "AFIS-ID-0001", "20261215120000", 1, 2);
  };
  host_.OnHOSTCivilMatchResultRequestUsingApplicantID = [&](const std::string& id, const std::string& applicant,
                                                            int32_t) {
    applicantSeen = applicant;
    host_.HOSTCivilMatchResultRequestProcessed(id, 0, 0, entries, "AFIS-ID-0001", "20261215120000", 1, 2);
  };

  EXPECT_EQ(client_.PerformHOST_REQUESTCivilMatchResult(55, 9001), 0);
  EXPECT_EQ(userSeen, 55);
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_EQ(seen_.reference, 9001);
  EXPECT_EQ(seen_.afisID, "AFIS-ID-0001");
  EXPECT_EQ(seen_.afisDateTime, "20261215120000");
  EXPECT_EQ(seen_.type, 4);
  EXPECT_EQ(seen_.wanted, 1);
  EXPECT_EQ(seen_.gender, 1);
  EXPECT_EQ(seen_.population, 2);
  EXPECT_EQ(seen_.entries, entries);
  EXPECT_TRUE(PumpUntil([&] { return confirmed_ == 9001; }));

  EXPECT_EQ(client_.PerformHOST_REQUESTCivilMatchResultUsingApplicantID("8001015009087ABCDEFGHIJ", 9002), 0);
  EXPECT_EQ(applicantSeen, "8001015009087ABCDEFG") << "only 20 characters travel";
  EXPECT_EQ(seen_.calls, 2);
  EXPECT_TRUE(PumpUntil([&] { return confirmed_ == 9002; }));
  EXPECT_EQ(notConfirmed_, 0);
}

TEST_F(ResultsTest, NoPreviousConvictionsCarriesNoIdentity) {
  AnswerResults(0, Build(1, {}));
  EXPECT_EQ(client_.PerformHOST_REQUESTCivilMatchResultUsingApplicantID("8001015009087", 7), 0);
  EXPECT_EQ(seen_.afisID, "");
  EXPECT_EQ(seen_.gender, 0);
  EXPECT_EQ(seen_.afisDateTime, "20261215120000");
  EXPECT_EQ(seen_.entries.size(), 2u);
}

TEST_F(ResultsTest, LargeResultsTravelWhole) {
  const std::string entries = Build(2, std::vector<Entry>(150, Entry{3, std::string(200, 'q')}));
  AnswerResults(0, entries);
  EXPECT_EQ(client_.PerformHOST_REQUESTCivilMatchResult(1, 2), 0);
  EXPECT_EQ(seen_.entries, entries);
}

TEST_F(ResultsTest, NoResultReadyIsAReplyCodeWithoutConfirmation) {
  AnswerResults(90, "");
  EXPECT_EQ(client_.PerformHOST_REQUESTCivilMatchResult(1, 5), 90);
  EXPECT_EQ(client_.vLastErrorMessage(), "No result ready");
  EXPECT_EQ(seen_.calls, 0);
  EXPECT_TRUE(PumpUntil([&] { return host_.vNumberOfHostTheadsOpen() == 0; }));
  EXPECT_EQ(confirmed_, 0);
  EXPECT_EQ(notConfirmed_, 0);
}

TEST_F(ResultsTest, HostRefusals) {
  const struct {
    const char* name;
    std::function<void()> answer;
    uint8_t type;
    Bytes request;
    uint8_t code;
    const char* low;
  } cases[] = {
      {"no handler answer", [] {}, 55,
       [] {
         Bytes b(8, 0);
         b[0] = 1;
         b[4] = 1;
         return b;
       }(),
       60, "CivilMatchResult [0]"},
      {"201 entries", [this] { AnswerResults(0, std::string("\x02\xc9", 2)); }, 55,
       [] {
         Bytes b(8, 0);
         b[0] = 1;
         b[4] = 1;
         return b;
       }(),
       60, "CivilMatchResult [0]"},
      {"bad gender", [this] { AnswerResults(0, Build(2, {}), 0); }, 55,
       [] {
         Bytes b(8, 0);
         b[0] = 1;
         b[4] = 1;
         return b;
       }(),
       60, "CivilMatchResult [Gender/PopulationGroup]"},
      {"short request", [] {}, 55, Bytes(7, 1), 52,
       "g_ui_ReceiveDataSize != sizeof( CivilMatchResultDownloadRequest )"},
      {"user 0", [] {}, 55,
       [] {
         Bytes b(8, 0);
         b[0] = 1;
         return b;
       }(),
       54, "l_ui_UserReference == 0 || l_ui_HostRequestReference == 0"},
      {"empty applicant", [] {}, 56,
       [] {
         Bytes b(24, 0);
         b[0] = 1;
         b[5] = 'x';
         return b;
       }(),
       54, "l_a_ApplicantID.Length() == 0 || l_ui_HostRequestReference == 0"},
  };
  for (const auto& c : cases) {
    host_.OnHOSTCivilMatchResultRequest = nullptr;
    host_.OnHOSTCivilMatchResultRequestUsingApplicantID = nullptr;
    c.answer();
    Bytes reply;
    RunBesidePump([&] { reply = RawRequest(port_, c.type, c.request); });
    Bytes expected(10, 0);
    expected[0] = c.code;
    EXPECT_EQ(reply, expected) << c.name;
    EXPECT_TRUE(reports_.HasError(c.low)) << c.name;
  }
}

TEST_F(ResultsTest, MissingConfirmationIsReported) {
  AnswerResults(0, Build(3, {{2, "x"}}));
  Bytes reply;
  RunBesidePump([&] {
    Bytes request(8, 0);
    request[0] = 42;
    request[4] = 1;
    reply = RawRequest(port_, 55, request);  // reads and echoes, never confirms
  });
  EXPECT_GT(reply.size(), 10u);
  EXPECT_TRUE(PumpUntil([&] { return notConfirmed_ == 42; }));
}

TEST_F(ResultsTest, UploadSecondFormReachesTheHost) {
  std::string afisID, requestTime, answerTime;
  int32_t reference = 0, score = 0;
  uint8_t gender = 0;
  host_.OnHOSTCivilMatchResultUploadRequest = [&](const std::string& id, int32_t ref, const std::string& afis,
                                                  const std::string& t1, const std::string& t2, CIVIL_MATCH_RESULT_TYPE,
                                                  uint8_t, uint8_t g, uint8_t, int32_t matchScore) {
    EXPECT_TRUE(platform::IsMainThread());
    reference = ref;
    afisID = afis;
    requestTime = t1;
    answerTime = t2;
    gender = g;
    score = matchScore;
    host_.HOSTCivilMatchResultUploadRequestProcessed(id, 0);
  };
  int16_t replyEvent = -1;
  client_.OnCLIENTCivilMatchResultUploadReply = [&](int16_t code, const std::string&) { replyEvent = code; };
  EXPECT_EQ(client_.PerformCivilMatchResultUpload_V2(77, CM_KVLS_VERIFICATION_REQUESTED, "ABCDEFGHIJKLMNOPQRST",
                                                     "20261214101010", "20261215111111", 2, 3, 1, 987),
            0);
  EXPECT_EQ(replyEvent, 0);
  EXPECT_EQ(reference, 77);
  EXPECT_EQ(afisID, "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(requestTime, "20261214101010");
  EXPECT_EQ(answerTime, "20261215111111");
  EXPECT_EQ(gender, 2);
  EXPECT_EQ(score, 987);

  // The first form is not accepted by this host.
  EXPECT_EQ(client_.PerformCivilMatchResultUpload(78, CM_NO_PREVIOUS_CONVICTIONS, "", 0, 0, 0), 53);
  EXPECT_EQ(replyEvent, 53);
}

TEST_F(ResultsTest, UploadLateAnswerIsTheOneSent) {
  std::string id;
  std::atomic<bool> asked{false};
  host_.OnHOSTCivilMatchResultUploadRequest = [&](const std::string& threadID, int32_t, const std::string&,
                                                  const std::string&, const std::string&, CIVIL_MATCH_RESULT_TYPE,
                                                  uint8_t, uint8_t, uint8_t, int32_t) {
    id = threadID;
    asked = true;
  };
  std::thread answerer([&] {
    while (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    host_.HOSTCivilMatchResultUploadRequestProcessed(id, 93);
  });
  EXPECT_EQ(client_.PerformCivilMatchResultUpload_V2(1, CM_NO_PREVIOUS_CONVICTIONS, "", "20261214101010",
                                                     "20261215111111", 0, 0, 0, 0),
            93);
  answerer.join();
}

TEST(ResultUpload, ClientRefusalsConnectNothing) {
  RawListener listener;
  TRelayComms client;
  client.setHostIP("127.0.0.1");
  client.setHostPort(std::to_string(listener.port()));
  const struct {
    std::function<int16_t()> call;
    int16_t code;
    const char* low;
  } cases[] = {
      {[&] { return client.PerformCivilMatchResultUpload(0, CM_NO_PREVIOUS_CONVICTIONS, "", 0, 0, 0); }, -89,
       "HostRequestReference"},
      {[&] {
         return client.PerformCivilMatchResultUpload_V2(1, CM_NO_PREVIOUS_CONVICTIONS, "", "20230229101010",
                                                        "20261215111111", 0, 0, 0, 0);
       },
       -95, "None"},
      {[&] { return client.PerformCivilMatchResultUpload(1, CM_PENDING_COURT_CASE, "ABCDE", 1, 1, 0); }, -44, "None"},
      {[&] { return client.PerformCivilMatchResultUpload(1, CM_KVLS_VERIFICATION_REQUESTED, "ABCDE", 5, 1, 0); }, -87,
       "None"},
      {[&] { return client.PerformCivilMatchResultUpload(1, CM_KVLS_VERIFICATION_REQUESTED, "ABCDE", 1, 8, 0); }, -88,
       "None"},
      {[&] { return client.PerformCivilMatchResultUpload(1, CM_KVLS_VERIFICATION_REQUESTED, "ABCDE", 1, 1, 3); }, -90,
       "None"},
      {[&] { return client.PerformCivilMatchResultUpload(1, CM_KVLS_VERIFICATION_REQUESTED, "ABCD", 1, 1, 0); }, -84,
       "'ABCD'"},
      {[&] {
         return client.PerformCivilMatchResultUpload(1, CM_NO_PREVIOUS_CONVICTIONS, std::string(21, 'A'), 0, 0, 0);
       },
       -84, "'AAAAAAAAAAAAAAAAAAAAA'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.code);
    EXPECT_EQ(client.vLastErrorMessageLow(), c.low);
    EXPECT_EQ(client.vLastErrorMethod(), "PerformCivilMatchResultUpload");
  }
  EXPECT_LT(listener.Accept(200).fd(), 0);
}

TEST_F(ResultsTest, UploadHostRefusalsFromARawSender) {
  const auto upload = [](uint8_t dataType, uint32_t dataSize, size_t bodySize, uint8_t resultType,
                         const std::string& afis) {
    Bytes b(9 + bodySize, 0);
    WireWriter(b).U32(0, 5);
    b[4] = dataType;
    WireWriter(b).U32(5, dataSize);
    if (bodySize >= 57) {
      WireWriter(b).Text(9, 20, afis);
      b[9 + 48] = 1;
      b[9 + 49] = 1;
      b[9 + 55] = resultType;
    }
    return b;
  };
  const struct {
    const char* name;
    Bytes request;
    uint8_t code;
  } cases[] = {
      {"short", Bytes(8, 0), 52},
      {"data type", upload(3, 57, 57, 2, "ABCDE"), 51},
      {"length", upload(4, 56, 57, 2, "ABCDE"), 52},
      {"first form", upload(4, 25, 25, 1, ""), 53},
      {"unknown type", upload(4, 57, 57, 11, "ABCDE"), 54},
      {"short AFIS id", upload(4, 57, 57, 2, "ABC"), 54},
  };
  bool raised = false;
  host_.OnHOSTCivilMatchResultUploadRequest = [&](const std::string&, int32_t, const std::string&, const std::string&,
                                                  const std::string&, CIVIL_MATCH_RESULT_TYPE, uint8_t, uint8_t,
                                                  uint8_t, int32_t) { raised = true; };
  for (const auto& c : cases) {
    Bytes reply;
    RunBesidePump([&] { reply = RawRequest(port_, 54, c.request); });
    EXPECT_EQ(reply, Bytes{c.code}) << c.name;
  }
  EXPECT_FALSE(raised);
}
