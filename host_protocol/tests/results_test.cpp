// Civil match results: the result string, the downloads of types 55 and 56 with their final
// confirmation, and the result upload of type 54, on loopback.
#include "host_protocol/CivilMatchResults.h"
#include "host_protocol/WireBytes.h"
#include "host_protocol/tests/HostFixture.h"
#include "testing/HangGuard.h"

using namespace relay;
using namespace relay_test;

namespace {

struct Entry {
  int32_t type;
  std::string message;
};

// Makes a result string the way a host program does: index 0 writes general type and entry count,
// then entries 1 to count are appended in order. An entry is its type, its message length and the
// message, one byte each for the first two, so Build(2, {{3, "x"}}) gives 02 01 03 01 and the
// letter x, 5 bytes. A refused write fails the calling test.
std::string Build(int32_t general, const std::vector<Entry>& entries) {
  std::string s;
  const auto count = static_cast<uint16_t>(entries.size());
  EXPECT_TRUE(WriteCivilMatchResultString(general, count, 0, 0, "", s));
  for (uint16_t i = 1; i <= count; ++i)
    EXPECT_TRUE(WriteCivilMatchResultString(general, count, i, entries[i - 1].type, entries[i - 1].message, s));
  return s;
}

// Index 0 yields the entry count that bounds the loop, so it has to be read first. A refusal at
// any index ends the reading with false, and entries then holds those read before it.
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
  // The cases cover results without entries, an empty message, two messages of 255 bytes, the
  // longest that a one-byte length can state, and 150 entries.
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
    // -1 is no general type in the table, so an output left unwritten would be noticed.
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

// Neither side may accept what the other could not have produced. The writer is also held to
// leaving its string alone when it refuses, since the caller goes on appending to the same one.
TEST(ResultString, Refusals) {
  std::string s = "unchanged";
  EXPECT_FALSE(WriteCivilMatchResultString(9, 1, 0, 0, "", s));
  EXPECT_EQ(s, "unchanged");
  // A valid start with room for one entry. The calls below try an entry type of 90, one of 11, a
  // message of 256 bytes, index 2 of 1, and a new string of general type 11.
  ASSERT_TRUE(WriteCivilMatchResultString(2, 1, 0, 0, "", s));
  const std::string started = s;
  EXPECT_FALSE(WriteCivilMatchResultString(2, 1, 1, 90, "m", s));
  EXPECT_FALSE(WriteCivilMatchResultString(2, 1, 1, 11, "m", s));
  EXPECT_FALSE(WriteCivilMatchResultString(2, 1, 1, 3, std::string(256, 'm'), s));
  EXPECT_FALSE(WriteCivilMatchResultString(2, 1, 2, 3, "m", s));
  EXPECT_FALSE(WriteCivilMatchResultString(11, 0, 0, 0, "", s));
  // One comparison covers all five refusals: had one of them written a byte, the string would
  // differ from the start.
  EXPECT_EQ(s, started);

  int32_t general = 0, type = 0;
  uint16_t count = 0;
  std::string message;
  // The outputs are shared between the calls, so they hold what the latest one left; the checks
  // here look at the returned value alone.
  const auto read = [&](const std::string& text, uint16_t index) {
    return ReadCivilMatchResultString(general, count, text, index, type, message);
  };
  // One byte is too short for general type and entry count.
  EXPECT_FALSE(read("\x02", 0));
  // The length is given because a string built from the bare literal would stop at the first zero
  // byte, as in the type 11 case below.
  EXPECT_FALSE(read(std::string("\x09\x01", 2), 0)) << "closing result with entries";
  EXPECT_FALSE(read(std::string("\x0b\x00", 2), 0)) << "invalid type";
  // The literal is split in two because a hex escape takes in all hex digits that follow, and a
  // and b are hex digits. Index 0 succeeds, as it reads only the head; index 1 then finds a
  // message length of 5 with 2 bytes left.
  ASSERT_TRUE(read(std::string("\x02\x01\x03\x05"
                               "ab",
                               6),
                   0));
  EXPECT_FALSE(read(std::string("\x02\x01\x03\x05"
                                "ab",
                                6),
                    1))
      << "message runs past the end";
  // The head announces two entries but four bytes hold just one. Reading the head does not notice
  // this, so a caller cannot take success at index 0 as proof that the entries are there.
  ASSERT_TRUE(read(std::string("\x02\x02\x03\x00", 4), 0));
  EXPECT_FALSE(read(std::string("\x02\x02\x03\x00", 4), 2)) << "second entry missing";
  // Type 1 may stand as the general result but not in an entry.
  ASSERT_TRUE(read(std::string("\x02\x01\x01\x00", 4), 0));
  EXPECT_FALSE(read(std::string("\x02\x01\x01\x00", 4), 1)) << "closing type as an entry";
  std::string text;
  EXPECT_TRUE(GetCivilMatchResultTypeMessage(10, &text));
  EXPECT_EQ(text, "PREVIOUS CONVICTIONS IDENTIFIED (CONFIRMED)");
  EXPECT_FALSE(GetCivilMatchResultTypeMessage(11, &text));
}

namespace {

// What the client's result event delivered. The defaults -1 and 9 differ from the values the tests
// expect, so a field that was never filled in does not pass for a correct one.
struct ResultSeen {
  int calls = 0;
  int16_t code = -1;
  int32_t reference = 0;
  std::string afisID, afisDateTime, entries;
  int32_t type = -1;
  uint8_t wanted = 9, gender = 9, population = 9;
};

// Host and client live in the same process and talk over loopback. The client's result event lands
// in seen_, and the host's two confirmation events leave the reference they were raised for in
// confirmed_ or notConfirmed_.
class ResultsTest : public HostFixture {
 protected:
  void SetUp() override {
    // The base set-up comes first because the client below needs the host's port.
    HostFixture::SetUp();
    client_.setHostIP("127.0.0.1");
    client_.setHostPort(std::to_string(port_));
    client_.setTimeout(1000);
    client_.setTimeoutResultRetrieval(5000);
    client_.OnCLIENTCivilMatchResultReply = [this](int16_t code, const std::string&, int32_t reference,
                                                   const std::string& afisID, const std::string& afisDateTime,
                                                   CIVIL_MATCH_RESULT_TYPE type, uint8_t wanted, uint8_t gender,
                                                   uint8_t population, const std::string& entries) {
      // The count is raised before the assignment and passed through it, since the assignment
      // replaces the whole struct.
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

  // Gives both kinds of download request the same answer. The values are captured by copy because
  // the handlers run long after this function has returned and its reference parameters may be
  // gone.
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
  // Atomic so that a test can wait on them whichever thread the host's events run on. Zero means
  // no event yet, so requests need a reference other than 0.
  std::atomic<int32_t> confirmed_{0}, notConfirmed_{0};
};

}  // namespace

TEST_F(ResultsTest, DownloadByUserAndByApplicantIsConfirmed) {
  const std::string entries = Build(4, {{2, "pending case"}, {6, "note"}});
  AnswerResults(0, entries);
  std::string applicantSeen;
  int32_t userSeen = 0;
  // These handlers replace the ones from AnswerResults, in order to note who was asked for as
  // well.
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
  // The general type is not an argument of the host's answer; it comes from the first byte of the
  // result string, here 4.
  EXPECT_EQ(seen_.type, 4);
  // The host's answer has no wanted argument either: the flag is set because the general type is
  // 4.
  EXPECT_EQ(seen_.wanted, 1);
  EXPECT_EQ(seen_.gender, 1);
  EXPECT_EQ(seen_.population, 2);
  EXPECT_EQ(seen_.entries, entries);
  // The client call can return before the host has read the confirmation, so the test keeps events
  // running until it is seen.
  EXPECT_TRUE(PumpUntil([&] { return confirmed_ == 9001; }));

  // 23 characters are passed and 20 arrive: the 13 digits and A to G.
  EXPECT_EQ(client_.PerformHOST_REQUESTCivilMatchResultUsingApplicantID("8001015009087ABCDEFGHIJ", 9002), 0);
  EXPECT_EQ(applicantSeen, "8001015009087ABCDEFG") << "only 20 characters travel";
  EXPECT_EQ(seen_.calls, 2);
  EXPECT_TRUE(PumpUntil([&] { return confirmed_ == 9002; }));
  EXPECT_EQ(notConfirmed_, 0);
}

// The host program does hand over an AFIS id and gender 1 here, but with general type 1 they do
// not reach the client's event. The date-time does. The two bytes of entries are the general type
// and a count of zero.
TEST_F(ResultsTest, NoPreviousConvictionsCarriesNoIdentity) {
  AnswerResults(0, Build(1, {}));
  EXPECT_EQ(client_.PerformHOST_REQUESTCivilMatchResultUsingApplicantID("8001015009087", 7), 0);
  EXPECT_EQ(seen_.afisID, "");
  EXPECT_EQ(seen_.gender, 0);
  EXPECT_EQ(seen_.afisDateTime, "20261215120000");
  EXPECT_EQ(seen_.entries.size(), 2u);
}

TEST_F(ResultsTest, LargeResultsTravelWhole) {
  // 2 + 150 * (2 + 200) makes a result string of 30,302 bytes, whose every byte has to arrive.
  const std::string entries = Build(2, std::vector<Entry>(150, Entry{3, std::string(200, 'q')}));
  AnswerResults(0, entries);
  EXPECT_EQ(client_.PerformHOST_REQUESTCivilMatchResult(1, 2), 0);
  EXPECT_EQ(seen_.entries, entries);
}

// A code other than 0 is the return value of the call itself. No result event follows, and since
// nothing was delivered, the host waits for no confirmation and reports neither outcome.
TEST_F(ResultsTest, NoResultReadyIsAReplyCodeWithoutConfirmation) {
  AnswerResults(90, "");
  EXPECT_EQ(client_.PerformHOST_REQUESTCivilMatchResult(1, 5), 90);
  EXPECT_EQ(client_.vLastErrorMessage(), "No result ready");
  EXPECT_EQ(seen_.calls, 0);
  // The zeros below mean something only once the host has closed its threads; before that, an
  // event could still be on its way.
  EXPECT_TRUE(PumpUntil([&] { return host_.vNumberOfHostTheadsOpen() == 0; }));
  EXPECT_EQ(confirmed_, 0);
  EXPECT_EQ(notConfirmed_, 0);
}

// Two groups of refusals: code 60 when the host program's answer is absent or unusable, and 52 or
// 54 when the request itself has the wrong length or an empty field. The second group is refused
// without any handler being set.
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
         // The smallest valid request for type 55: reference 1 in bytes 0 to 3 and user 1 in bytes
         // 4 to 7, low byte first.
         Bytes b(8, 0);
         b[0] = 1;
         b[4] = 1;
         return b;
       }(),
       60, "CivilMatchResult [0]"},
      {"201 entries", [this] { AnswerResults(0, std::string("\x02\xc9", 2)); }, 55,
       [] {
         // The request is valid again; the fault is in the answer, whose second byte 0xc9
         // announces 201 entries.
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
         // The reference is set and the user in bytes 4 to 7 stays 0.
         Bytes b(8, 0);
         b[0] = 1;
         return b;
       }(),
       54, "l_ui_UserReference == 0 || l_ui_HostRequestReference == 0"},
      {"empty applicant", [] {}, 56,
       [] {
         // The applicant field starts at byte 4, which is 0 here. Text ends at the first zero, so
         // the x after it does not count and the id is empty.
         Bytes b(24, 0);
         b[0] = 1;
         b[5] = 'x';
         return b;
       }(),
       54, "l_a_ApplicantID.Length() == 0 || l_ui_HostRequestReference == 0"},
  };
  for (const auto& c : cases) {
    // Clearing both handlers keeps the answer of the previous case from serving this one.
    host_.OnHOSTCivilMatchResultRequest = nullptr;
    host_.OnHOSTCivilMatchResultRequestUsingApplicantID = nullptr;
    c.answer();
    Bytes reply;
    // The raw request blocks until its reply is in, while the host's events need this thread to
    // keep running, so the two go side by side.
    RunBesidePump([&] { reply = RawRequest(port_, c.type, c.request); });
    // A refusal is the bare 10-byte head with the code in front and the rest zero, which also
    // means no data type and no data.
    Bytes expected(10, 0);
    expected[0] = c.code;
    EXPECT_EQ(reply, expected) << c.name;
    EXPECT_TRUE(reports_.HasError(c.low)) << c.name;
  }
}

// A requester that takes the result but never confirms it must not count as served: the host
// raises its other event, with the reference 42 from the first bytes of the request.
TEST_F(ResultsTest, MissingConfirmationIsReported) {
  AnswerResults(0, Build(3, {{2, "x"}}));
  Bytes reply;
  RunBesidePump([&] {
    Bytes request(8, 0);
    request[0] = 42;
    request[4] = 1;
    reply = RawRequest(port_, 55, request);  // reads and echoes, never confirms
  });
  // More than 10 bytes means that a result followed the head, so the missing confirmation belongs
  // to a real delivery and not to a refusal.
  EXPECT_GT(reply.size(), 10u);
  EXPECT_TRUE(PumpUntil([&] { return notConfirmed_ == 42; }));
}

// The values differ from one another so that swapped fields would be noticed, and the AFIS id has
// 20 characters, the longest the client accepts.
TEST_F(ResultsTest, UploadSecondFormReachesTheHost) {
  std::string afisID, requestTime, answerTime;
  int32_t reference = 0, score = 0;
  uint8_t gender = 0;
  host_.OnHOSTCivilMatchResultUploadRequest = [&](const std::string& id, int32_t ref, const std::string& afis,
                                                  const std::string& t1, const std::string& t2, CIVIL_MATCH_RESULT_TYPE,
                                                  uint8_t, uint8_t g, uint8_t, int32_t matchScore) {
    // The client's call below blocks the test's thread, so for the handler to run on the main
    // thread that call has to let events through while it waits.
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

// The handler returns without an answer, and another thread gives it later. The host has to hold
// the request open until then and send that code, 93, rather than one of its own.
TEST_F(ResultsTest, UploadLateAnswerIsTheOneSent) {
  std::string id;
  std::atomic<bool> asked{false};
  host_.OnHOSTCivilMatchResultUploadRequest = [&](const std::string& threadID, int32_t, const std::string&,
                                                  const std::string&, const std::string&, CIVIL_MATCH_RESULT_TYPE,
                                                  uint8_t, uint8_t, uint8_t, int32_t) {
    // id is stored before asked is set. The atomic makes that order hold for the other thread,
    // which reads id after it has seen the flag.
    id = threadID;
    asked = true;
  };
  std::thread answerer([&] {
    qvtesting::AwaitOrEnd("the request", [&] { return asked.load(); });
    host_.HOSTCivilMatchResultUploadRequestProcessed(id, 93);
  });
  EXPECT_EQ(client_.PerformCivilMatchResultUpload_V2(1, CM_NO_PREVIOUS_CONVICTIONS, "", "20261214101010",
                                                     "20261215111111", 0, 0, 0, 0),
            93);
  answerer.join();
}

// The client checks its arguments before it opens a connection. Each row spoils one argument of a
// call that is otherwise in order and names the code for it.
TEST(ResultUpload, ClientRefusalsConnectNothing) {
  // A real listener, so that a client which did connect would succeed and be seen by the Accept at
  // the end.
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
         // 2023 is not a leap year, so 29 February has the right number of digits but is no date.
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
         // 21 characters are one too many. The row before it has 4, one too few where the result
         // type needs an id, as the 5 of ABCDE are enough.
         return client.PerformCivilMatchResultUpload(1, CM_NO_PREVIOUS_CONVICTIONS, std::string(21, 'A'), 0, 0, 0);
       },
       -84, "'AAAAAAAAAAAAAAAAAAAAA'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.code);
    EXPECT_EQ(client.vLastErrorMessageLow(), c.low);
    // The error names the method without its suffix, also for the row that calls the second form.
    EXPECT_EQ(client.vLastErrorMethod(), "PerformCivilMatchResultUpload");
  }
  // Accept waits 200 ms for a connection and must come back without a socket.
  EXPECT_LT(listener.Accept(200).fd(), 0);
}

TEST_F(ResultsTest, UploadHostRefusalsFromARawSender) {
  // Builds an upload request: the reference in bytes 0 to 3, the data type in byte 4, the declared
  // data size in bytes 5 to 8 and the body from byte 9. Declared and real size are separate
  // arguments so that a case can make them disagree.
  const auto upload = [](uint8_t dataType, uint32_t dataSize, size_t bodySize, uint8_t resultType,
                         const std::string& afis) {
    Bytes b(9 + bodySize, 0);
    WireWriter(b).U32(0, 5);
    b[4] = dataType;
    WireWriter(b).U32(5, dataSize);
    // The fields belong to the 57-byte second form and would lie outside a shorter body, so the
    // 25-byte first form is left as zeros.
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
  // Set if the handler is ever reached. It must stay false, because the host has to settle all
  // these refusals without asking the host program.
  bool raised = false;
  host_.OnHOSTCivilMatchResultUploadRequest = [&](const std::string&, int32_t, const std::string&, const std::string&,
                                                  const std::string&, CIVIL_MATCH_RESULT_TYPE, uint8_t, uint8_t,
                                                  uint8_t, int32_t) { raised = true; };
  for (const auto& c : cases) {
    Bytes reply;
    RunBesidePump([&] { reply = RawRequest(port_, 54, c.request); });
    // The reply to an upload is the code alone, one byte, where a download's refusal has ten.
    EXPECT_EQ(reply, Bytes{c.code}) << c.name;
  }
  EXPECT_FALSE(raised);
}

// The reader's minimum length is 2 + 2N, the room N empty entries take: the writer itself makes
// such a string, so 3 + 2N would refuse it.
TEST(ResultString, MinimumLengthIsTwoPlusTwoPerEntry) {
  std::string s;
  ASSERT_TRUE(WriteCivilMatchResultString(2, 1, 0, 0, "", s));
  ASSERT_TRUE(WriteCivilMatchResultString(2, 1, 1, 3, "", s));
  ASSERT_EQ(s, std::string("\x02\x01\x03\x00", 4));
  int32_t general = 0, type = 0;
  uint16_t count = 0;
  // Starts non-empty so that the check below proves the reader wrote the empty message.
  std::string message = "x";
  ASSERT_TRUE(ReadCivilMatchResultString(general, count, s, 0, type, message));
  EXPECT_TRUE(ReadCivilMatchResultString(general, count, s, 1, type, message));
  EXPECT_EQ(type, 3);
  EXPECT_EQ(message, "");
  EXPECT_FALSE(ReadCivilMatchResultString(general, count, s.substr(0, 3), 1, type, message)) << "one byte short";
}

namespace {

// A result reply as a host writes it: head, the 43-byte record without its last two bytes, then
// the result string (whose first two bytes stand for those two fields).
Bytes ResultReply(uint8_t code, uint8_t dataType, const STRUCT_CIVIL_MATCH_RESULT_FIX& record,
                  const std::string& entries, int sizeDelta = 0) {
  // The record is written in full, then appended without its last two bytes, 43 - 2 = 41. The
  // result string takes over from there with the same two fields.
  Bytes fields(STRUCT_CIVIL_MATCH_RESULT_FIX::SizeV2, 0);
  record.Write(fields, true);
  Bytes reply(CivilMatchDownloadReplyFIX::Size, 0);
  reply.insert(reply.end(), fields.begin(), fields.end() - 2);
  reply.insert(reply.end(), entries.begin(), entries.end());
  // The head needs the data size, so it is written last, over the ten bytes reserved for it. With
  // a string of 2 bytes the data is 41 + 2 = 43 and the reply 53 bytes; a sizeDelta of 1 makes the
  // head promise 54.
  const auto dataSize = static_cast<uint32_t>(reply.size() - CivilMatchDownloadReplyFIX::Size + sizeDelta);
  CivilMatchDownloadReplyFIX{code, 0, dataType, dataSize}.Write(reply);
  return reply;
}

// A record that the client accepts, with no field left at its default. Type and entry count fall
// into the two bytes ResultReply cuts off, so on the wire it is the start of the result string
// that decides them.
STRUCT_CIVIL_MATCH_RESULT_FIX Record(uint8_t type, uint8_t entries) {
  STRUCT_CIVIL_MATCH_RESULT_FIX r;
  r.AFISId = "AFIS-777";
  r.AFISDateTime = "20261215101500";
  r.Gender = 2;
  r.PopulationGroup = 3;
  r.WantedFlag = 1;
  r.CivilMatchResultType = type;
  r.NumberOfEntries = entries;
  return r;
}

}  // namespace

// Every check of the result download's client against a scripted host: the code, the report,
// and whether the final confirmation went out. A host that closes with a good result makes the
// confirmation fail: corked, its echo, reply and close leave together, so the client holds the
// whole reply before it can read the close, and its echo then meets a closed socket, whose
// reset is in before that echo's send returns on loopback; the confirmation's first header is
// refused.
TEST(ResultDownloadClient, ChecksEveryReply) {
  // These tests stand outside the fixture and need the application object for the client's events
  // themselves.
  platform::EnsureApplication();
  const std::string twoEntries = std::string("\x02\x01\x03\x01", 4) + "a";
  // Three bytes follow the head and the head says so, so the size check passes and the client gets
  // as far as refusing data that comes without a data type.
  Bytes headOnlyWithData(CivilMatchDownloadReplyFIX::Size + 3, 0);
  CivilMatchDownloadReplyFIX{90, 0, 0, 3}.Write(headOnlyWithData);
  // Head and length agree again, but 30 bytes of data cannot hold the record.
  Bytes shortRecord(CivilMatchDownloadReplyFIX::Size + 30, 0);
  CivilMatchDownloadReplyFIX{0, 0, 4, 30}.Write(shortRecord);
  const struct {
    const char* name;
    Bytes reply;
    int16_t code;
    const char* message;
    const char* low;
    bool confirmed;
    bool hostCloses = false;
  } cases[] = {
      {"shorter than 10 bytes", Bytes(9, 0), -40, "Invalid reply size received", "Received[9] Expect at least[10]",
       false},
      {"size mismatch", ResultReply(0, 4, Record(2, 0), std::string("\x02\x00", 2), 1), -40,
       "Invalid reply size received", "Received[53] Expect[54]", false},
      {"code with data type", ResultReply(90, 4, Record(2, 0), std::string("\x02\x00", 2)), -43,
       "Invalid data type received", "!RD_OK, Data type not S_NO_DATA", false},
      {"no code, no data type", ResultReply(0, 0, Record(2, 0), std::string("\x02\x00", 2)), -43,
       "Invalid data type received", "RD_OK, Data type S_NO_DATA", false},
      {"result type 0", ResultReply(0, 4, Record(0, 0), std::string("\x00\x00", 2)), -43, "Invalid data type received",
       "RD_OK, Result type CM_NO_RESULT_AVAILABLE", false},
      {"code with data", headOnlyWithData, -42, "Data size invalid", "Data size > 0 with S_NO_DATA data type", false},
      {"record cut short", shortRecord, -42, "Data size invalid",
       "l_ui_DataSize < sizeof( STRUCT_CIVIL_MATCH_RESULT_FIX_V2 )", false},
      {"entries beyond the data", ResultReply(0, 4, Record(2, 7), std::string("\x02\x07", 2)), -42, "Data size invalid",
       "l_ui_DataSize < (unsigned int)( ( l_S_CivilMatchResultFIX.NumberOfEntries * sizeof( "
       "STRUCT_CIVIL_MATCH_RESULT_DETAIL_FIX ) ) + sizeof( STRUCT_CIVIL_MATCH_RESULT_FIX  ) ) ",
       false},
      {"invalid result type", ResultReply(0, 4, Record(11, 0), std::string("\x0b\x00", 2)), -44,
       "Invalid civil match result type", "None", false},
      {"unreadable result string", ResultReply(0, 4, Record(2, 1), std::string("\x02\x01\x00\x01", 4) + "a"), -47,
       "Invalid civil match result data received",
       "ReadCivilMatchResultString( &GeneralCivilType, &l_us_NumberOfResults, , i, &CivilType, &ResultMessage  )",
       false},
      {"a reply code alone",
       [] {
         // Code 90 and nothing else is a proper reply, not a fault: the client returns the host's
         // code as it is.
         Bytes b(CivilMatchDownloadReplyFIX::Size, 0);
         b[0] = 90;
         return b;
       }(),
       90, "No result ready", "None", false},
      {"a good result", ResultReply(0, 4, Record(2, 1), twoEntries), 0, "", "", true},
      {"failed final confirmation", ResultReply(0, 4, Record(2, 1), twoEntries), -106,
       "Failed to send final confirmation", "Failed to send NIH [Final confirmation]", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written by the scripted host's thread. The inner block ends that host before the checks read
    // the flag.
    bool confirmationSent = false;
    int16_t result = 1;
    std::string error;
    int events = 0;
    {
      ScriptedHost host([&](RawPeer& peer) {
        ReadPacket request = ReadOnePacket(peer);
        if (!request.ok) return;
        const int cork = 1;
        if (c.hostCloses) ::setsockopt(peer.fd(), IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
        // The echo of the request has to come before the reply, as the client is still waiting for
        // it to finish its send.
        peer.Write(request.headers);
        PacketSpec spec;
        spec.type = MT_CIVIL_MATCH_RESULT_DOWNLOAD;
        peer.Write(Packet(spec, c.reply));
        if (c.hostCloses) return;                       // the close sends what the cork held
        peer.Read(19);                                  // the client's echo
        // A confirmation is 19 bytes. A client that refuses the reply closes instead, the read
        // comes back short and the flag stays false.
        confirmationSent = peer.Read(19).size() == 19;  // then its final confirmation, or its close
      });
      TRelayComms client;
      client.setHostIP("127.0.0.1");
      client.setHostPort(std::to_string(host.port()));
      client.setTimeout(1000);
      client.setTimeoutResultRetrieval(5000);
      // Both texts are kept in one string, so one comparison checks the message and the detail
      // together.
      client.OnErrorMessage = [&](int16_t, const std::string&, const std::string& m, const std::string& l) {
        error = m + "|" + l;
      };
      client.OnCLIENTCivilMatchResultReply = [&](int16_t, const std::string&, int32_t, const std::string&,
                                                 const std::string&, CIVIL_MATCH_RESULT_TYPE, uint8_t, uint8_t, uint8_t,
                                                 const std::string&) { ++events; };
      result = client.PerformHOST_REQUESTCivilMatchResult(5, 6);
    }  // the scripted host has finished here
    EXPECT_EQ(result, c.code);
    if (c.code != 0) {
      EXPECT_EQ(error, std::string(c.message) + "|" + c.low);
    }
    // The event depends on the confirmation, not on the data alone: in the last case the result is
    // good, but as its confirmation could not be sent, the program is not told of it.
    EXPECT_EQ(events, c.confirmed ? 1 : 0);
    EXPECT_EQ(confirmationSent, c.confirmed);
  }
}

// General type 1 reaches the event without identity, whatever the record holds.
TEST(ResultDownloadClient, NoPreviousConvictionsDropsWhatTheRecordHolds) {
  platform::EnsureApplication();
  // The record on the wire does hold AFIS-777, gender 2, population group 3 and the wanted flag,
  // so it is the client that leaves them out. The host's own code, which also drops identity for
  // type 1, has no part in this test.
  ScriptedHost host([](RawPeer& peer) {
    ScriptedHost::AnswerWith(peer, ResultReply(0, 4, Record(1, 0), std::string("\x01\x00", 2)),
                             MT_CIVIL_MATCH_RESULT_DOWNLOAD_APPLICANT);
  });
  TRelayComms client;
  client.setHostIP("127.0.0.1");
  client.setHostPort(std::to_string(host.port()));
  client.setTimeout(1000);
  client.setTimeoutResultRetrieval(5000);
  ResultSeen seen;
  client.OnCLIENTCivilMatchResultReply = [&](int16_t code, const std::string&, int32_t reference,
                                             const std::string& afisID, const std::string& afisDateTime,
                                             CIVIL_MATCH_RESULT_TYPE type, uint8_t wanted, uint8_t gender,
                                             uint8_t population, const std::string& entries) {
    seen = {seen.calls + 1, code, reference, afisID, afisDateTime, entries, type, wanted, gender, population};
  };
  EXPECT_EQ(client.PerformHOST_REQUESTCivilMatchResultUsingApplicantID("APPLICANT-1", 31), 0);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.type, 1);
  EXPECT_EQ(seen.afisID, "");
  EXPECT_EQ(seen.afisDateTime, "20261215101500") << "the date-time still travels";
  EXPECT_EQ(seen.wanted, 0);
  EXPECT_EQ(seen.gender, 0);
  EXPECT_EQ(seen.population, 0);
}

// The host's reply, byte by byte: the 10-byte head and the 43-byte record for message version 2
// and for type 56, the 25-byte record for type 55 at message version 1.
TEST_F(ResultsTest, HostReplyGoldenBytes) {
  // General type 4 with one entry of type 2 and a message of length 2, six bytes in all. They end
  // both forms of the reply unchanged.
  const std::string entries = std::string("\x04\x01\x02\x02", 4) + "ok";
  AnswerResults(0, entries, 3, 5);
  Bytes v2request(8, 0);
  CivilMatchResultDownloadRequest{9001, 55}.Write(v2request);
  Bytes v2;
  RunBesidePump([&] { v2 = RawRequest(port_, MT_CIVIL_MATCH_RESULT_DOWNLOAD, v2request); });
  const Bytes head{0, 0, 0, 0, 0, 4, 47, 0, 0, 0};  // code, estimate 0, S_CIVIL_MATCH_RESULT, 41 + 6
  Bytes expected = head;
  for (char ch : std::string("AFIS-ID-0001")) expected.push_back(static_cast<uint8_t>(ch));
  // The AFIS id has a fixed field of 20 bytes, so its 12 characters are filled up with zeros.
  expected.resize(10 + 20, 0);
  for (char ch : std::string("20261215120000")) expected.push_back(static_cast<uint8_t>(ch));
  expected.insert(expected.end(), {3, 5, 1, 0, 0, 0, 0});  // gender, population, wanted (type 4), reserved
  expected.insert(expected.end(), entries.begin(), entries.end());
  EXPECT_EQ(v2, expected);

  Bytes v1;
  // The request bytes are the same as before; the last argument, message version 1, is what makes
  // the host choose the short record.
  RunBesidePump([&] { v1 = RawRequest(port_, MT_CIVIL_MATCH_RESULT_DOWNLOAD, v2request, 8000, 1); });
  // The short record is 25 bytes, again sent without its last two, so the data is 23 + 6 = 29. It
  // has neither the date-time nor the reserved bytes.
  Bytes expectedV1{0, 0, 0, 0, 0, 4, 29, 0, 0, 0};  // 23 + 6
  for (char ch : std::string("AFIS-ID-0001")) expectedV1.push_back(static_cast<uint8_t>(ch));
  expectedV1.resize(10 + 20, 0);
  expectedV1.insert(expectedV1.end(), {3, 5, 1});
  expectedV1.insert(expectedV1.end(), entries.begin(), entries.end());
  EXPECT_EQ(v1, expectedV1);

  // 4 bytes of reference and 20 of applicant id.
  Bytes byApplicant(24, 0);
  CivilMatchResultDownloadByApplicantRequest{9002, "APPLICANT-1"}.Write(byApplicant);
  Bytes v56;
  RunBesidePump([&] { v56 = RawRequest(port_, MT_CIVIL_MATCH_RESULT_DOWNLOAD_APPLICANT, byApplicant); });
  // The same bytes are expected although reference and requester differ, since neither is part of
  // the reply.
  EXPECT_EQ(v56, expected) << "type 56 always gets the 43-byte record";
}
