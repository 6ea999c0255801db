// User requests on loopback: enrolment authorisation (type 20), finger upload and completion
// (type 21), user static and finger downloads (type 22), between a client and a real host
// instance, and against raw senders and scripted raw hosts.
#include <numeric>

#include "host_protocol/WireBytes.h"
#include "host_protocol/tests/HostFixture.h"

using namespace relay;
using namespace relay_test;

namespace {

// Exactly eight characters, the length both sides demand. The refused variants in the tests drop
// or add characters at the end, so all of them still begin with S3cr3t and one search for that
// prefix finds any of them in a report.
constexpr const char* kPassword = "S3cr3t!x";

// Points a client at a port on loopback. It has to run before the first Perform call, which
// connects to whatever address is set by then.
void Aim(TRelayComms& client, uint16_t port) {
  client.setHostIP("127.0.0.1");
  client.setHostPort(std::to_string(port));
  client.setTimeout(kUnhurriedTimeoutMs);
  client.setTimeoutResultRetrieval(5000);
}

// The bytes count up from the seed and wrap after 255: Pattern(300, 2) runs 2, 3 and so on to 255,
// then starts again at 0. A different seed for each part makes a swapped or shifted part differ
// from what is expected.
Bytes Pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  std::iota(b.begin(), b.end(), seed);
  return b;
}

// The code starts at -1 because 0 means success. An event that never came therefore cannot pass
// for a good answer.
struct NoDataSeen {
  int calls = 0;
  int16_t code = -1;
  std::string text;
};

// The returned handler holds a reference, so the struct must outlive every event the client can
// raise through it. A later event overwrites the code and text, and only the call count shows that
// there were several.
TET_ReplyNoData Watch(NoDataSeen& seen) {
  return [&seen](int16_t code, const std::string& text) {
    ++seen.calls;
    seen.code = code;
    seen.text = text;
  };
}

// Holds the latest static download event. The six integers share one vector so that a test can
// compare them in a single step, in the order noted beside the field.
struct StaticSeen {
  int calls = 0;
  int16_t code = -1;
  std::string text, name, surname;
  std::vector<int32_t> numbers;  // reference, institution, level, date, time, fingers
};

// Holds the latest finger download event. The size is an int so that -1 can mean no event yet,
// which a 16-bit unsigned size could not express, and dataNull keeps a null pointer apart from an
// empty buffer.
struct DataSeen {
  int calls = 0;
  int16_t code = -1;
  std::string text;
  int16_t ranking = -1, quality = -1;
  int size = -1;
  bool dataNull = false;
  Bytes data;
};

// Takes both download events of one client. Both structs are held by reference and must stay alive
// while the client can still raise events.
void Watch(TRelayComms& client, StaticSeen& s, DataSeen& d) {
  client.OnCLIENTUserStaticDownloadReply =
      [&s](int16_t code, const std::string& text, int32_t reference, int32_t institution, const std::string& name,
           const std::string& surname, int32_t level, int32_t date, int32_t time, int16_t fingers) {
        // The whole struct is replaced, so nothing of an earlier event survives except the count,
        // which is read from the old value before the assignment takes place.
        s = {s.calls + 1, code, text, name, surname, {reference, institution, level, date, time, fingers}};
      };
  client.OnCLIENTUserDataDownloadReply = [&d](int16_t code, const std::string& text, int16_t ranking, int16_t quality,
                                              uint16_t size, const uint8_t* data) {
    // The empty last member clears the bytes of the previous download. Without it a failed
    // download would still show the data of the one before.
    d = {d.calls + 1, code, text, ranking, quality, size, data == nullptr, {}};
    // The bytes are copied during the event and the pointer is not kept. Data that comes with a
    // non-zero code is left out, so only a success fills the buffer.
    if (code == 0 && data) d.data.assign(data, data + size);
  };
}

// Builds the 40-byte body of a type 20 request by hand, with the storage and device numbers fixed
// at 5 and 6. Nothing is checked here, which lets a test send an identifier or password that the
// client itself would refuse.
Bytes EnrolmentAuthRequest(uint32_t enrolling, const std::string& identifier, const std::string& password) {
  Bytes b(40, 0);
  WireWriter(b).U32(0, enrolling);
  WireWriter(b).Text(4, 20, identifier);
  WireWriter(b).U32(24, 5);
  WireWriter(b).U32(28, 6);
  WireWriter(b).Text(32, 8, password);
  return b;
}

// Builds the 29-byte head that finger uploads and completions share, followed by zeros up to the
// total. The announced data size and the real length are separate arguments so that they can be
// made to disagree. The total must be at least 29, since the size field takes bytes 25 to 28.
Bytes UploadHead(uint8_t dataType, uint32_t dataSize, size_t total, uint32_t enrolling = 11, uint32_t user = 22,
                 uint32_t date = 20240115) {
  Bytes b(total, 0);
  WireWriter(b).U32(0, enrolling);
  WireWriter(b).U32(4, user);
  WireWriter(b).U32(16, date);
  b[24] = dataType;
  WireWriter(b).U32(25, dataSize);
  return b;
}

// A finger upload whose record announces the given minutiae, carrying `carried` bytes after it.
Bytes FingerUpload(uint8_t finger, uint8_t ranking, uint16_t minutiaSize, size_t carried) {
  // The announced size covers the 11-byte record and the carried bytes, and the total adds the
  // 29-byte head, so the outer lengths agree. With 300 minutiae announced and 299 carried, the
  // head says 310 and the body has 339 bytes, which leaves the sum of the parts as the only thing
  // wrong.
  Bytes b = UploadHead(6, static_cast<uint32_t>(11 + carried), 40 + carried);
  b[29] = finger;
  b[30] = ranking;
  b[31] = 80;
  // Offset 34 is byte 5 of the record that starts at 29, after finger, ranking, quality and the
  // two-byte clasification size.
  WireWriter(b).U16(34, minutiaSize);
  return b;
}

// The announced size stays at the one code byte whatever the total is. A total of 30 is therefore
// consistent, being 29 + 1, and 31 makes a message one byte too long.
Bytes Completion(uint8_t code, size_t total = 30) {
  Bytes b = UploadHead(5, 1, total);
  b[29] = code;
  return b;
}

// A field after the identifier is written only if the total leaves room for all of it, so a
// truncated request can be built without writing past the end. A total of 29 loses just the finger
// byte. The identifier is written unconditionally and needs at least 20 bytes.
Bytes DownloadRequest(const std::string& identifier, uint8_t type, uint8_t finger, size_t total = 30) {
  Bytes b(total, 0);
  WireWriter(b).Text(0, 20, identifier);
  if (total > 20) b[20] = type;
  if (total > 24) WireWriter(b).U32(21, 31);
  if (total > 28) WireWriter(b).U32(25, 41);
  if (total > 29) b[29] = finger;
  return b;
}

// Builds a reply with the 6-byte download head filled in and zeros after it. It supplies both the
// replies of scripted hosts and the values that a real host's reply is compared with, and its data
// size need not match the total.
Bytes DownloadReplyHead(uint8_t code, uint8_t dataType, uint32_t dataSize, size_t total) {
  Bytes b(total, 0);
  b[0] = code;
  b[1] = dataType;
  WireWriter(b).U32(2, dataSize);
  return b;
}

// A refused download is the head alone, with data type and size 0. Comparing a whole reply with
// this also proves that no data followed the code.
Bytes RefusedDownload(uint8_t code) { return DownloadReplyHead(code, 0, 0, 6); }

// Joins the host of the base fixture to a client aimed at it, with both download events and all
// client reports recorded. Tests install the host handlers they need, then go through the client
// or send a hand-built body with Raw.
class UsersTest : public HostFixture {
 protected:
  void SetUp() override {
    // The base set-up comes first because the steps after it use its host and port.
    HostFixture::SetUp();
    host_.setTimeout(kUnhurriedTimeoutMs);
    Aim(client_, port_);
    Watch(client_, static_, data_);
    // One handler takes both messages and errors and appends them to one string, so a single
    // search covers everything the client reported during the test.
    const auto keep = [this](int16_t, const std::string& method, const std::string& message, const std::string& low) {
      clientReports_ += method + message + low + "\n";
    };
    client_.OnMessage = keep;
    client_.OnErrorMessage = keep;
  }

  // Installs a handler that gives a fixed answer, replacing the one before, so a test can change
  // the answer between requests. The arguments are captured by copy because the handler runs after
  // this call has returned, when references to temporaries would dangle.
  void AnswerStatic(uint8_t code, uint32_t institution, const std::string& name = "Thandi") {
    host_.OnHOSTUserStaticDownloadRequest = [=, this](const std::string& id, const std::string&, int32_t, int32_t,
                                                      int16_t) {
      host_.HOSTUserStaticDownloadProcessed(id, code, 1001, institution, name, "Mokoena", 0x08000008, 20240115, 93000,
                                            4);
    };
  }

  // The data is captured by copy, since callers pass temporary buffers. Ranking and quality are 16
  // bits wide so that a value too large for its byte on the wire, such as 256, can reach the
  // host's own check. Empty data goes in as a null pointer with size 0.
  void AnswerFinger(uint8_t code, uint16_t ranking, uint16_t quality, const Bytes& data) {
    host_.OnHOSTUserDataDownloadRequest = [=, this](const std::string& id, const std::string&, int32_t, int32_t,
                                                    int16_t, uint8_t) {
      host_.HOSTUserDataDownloadProcessed(id, code, ranking, quality, static_cast<uint16_t>(data.size()),
                                          data.empty() ? nullptr : data.data());
    };
  }

  // Sends one hand-built body to the host and returns the reply, bypassing the client's argument
  // checks. The lambda fills a local by reference, so the exchange must be over when RunBesidePump
  // returns. For user details the default version yields the 67-byte reply and version 1 the older
  // one of 63 bytes.
  Bytes Raw(uint8_t type, const Bytes& body, uint8_t version = 0) {
    Bytes reply;
    RunBesidePump([&] { reply = RawRequest(port_, type, body, 8000, version); });
    return reply;
  }

  // Declared before the client, which still reports and replies while it goes.
  StaticSeen static_;
  DataSeen data_;
  std::string clientReports_;
  TRelayComms client_;
};

}  // namespace

// Argument errors must be caught before any connection is made. A real listener stands behind the
// port, so an attempt to connect would succeed and be seen at the end, where a closed port would
// hide it.
TEST(UsersClient, ArgumentRefusalsConnectNothing) {
  RawListener listener;
  TRelayComms client;
  Aim(client, listener.port());
  const Bytes minutiae(10, 1);
  // The vector, clasification and image pointers are always null here. A non-zero vector or image
  // size is thus enough to reach the check for the missing pointer.
  const auto upload = [&](uint32_t enrolling, uint32_t user, uint32_t date, uint16_t finger, uint16_t ranking,
                          uint16_t quality, uint16_t minutiaSize, const uint8_t* minutia, uint16_t vectorSize = 0,
                          uint16_t imageSize = 0) {
    return client.PerformUserDataUpload(enrolling, user, 1, 2, date, 0, finger, ranking, quality, minutiaSize, minutia,
                                        vectorSize, nullptr, nullptr, imageSize, nullptr);
  };
  // The type is a plain byte that is cast, so that 2, which is not a valid completion type, can be
  // passed.
  const auto completion = [&](uint32_t enrolling, uint32_t user, uint32_t date, uint8_t type) {
    return client.PerformUserUploadCompletion(enrolling, user, 1, 2, date, 0, static_cast<COMPLETION_TYPE>(type));
  };
  // The trailing space is part of the message and the comparison is exact. PerformEnrolmentAuth
  // reports the same words without the space, so its cases spell the text out.
  const char* reference = "Invalid reference ";
  const char* finger = "Invalid finger input data";
  // The values sit close to the limits: identifiers of 4 and 21 characters, passwords of 7 and 9,
  // fingers 0 and 11, rankings 10 and 96, quality 256. For dates, 20500001 is refused here while
  // CompletionEndToEnd sends 20500000 and gets it through.
  const struct {
    std::function<int16_t()> call;
    int16_t code;
    const char* method;
    const char* message;
    std::string low;
  } cases[] = {
      {[&] { return client.PerformEnrolmentAuth(0, "OPERATOR01", 1, 2, kPassword); }, -89, "PerformEnrolmentAuth",
       "Invalid reference", "EnrollingUserReference"},
      {[&] { return client.PerformEnrolmentAuth(1, "OPER", 1, 2, kPassword); }, -89, "PerformEnrolmentAuth",
       "Invalid reference", "UserIdentifier"},
      {[&] { return client.PerformEnrolmentAuth(1, std::string(21, 'A'), 1, 2, kPassword); }, -89,
       "PerformEnrolmentAuth", "Invalid reference", "UserIdentifier"},
      {[&] { return client.PerformEnrolmentAuth(1, "OPERATOR01", 1, 2, "S3cr3t!"); }, -92, "PerformEnrolmentAuth",
       "Invalid password", "EnrollPassword"},
      {[&] { return client.PerformEnrolmentAuth(1, "OPERATOR01", 1, 2, "S3cr3t!xy"); }, -92, "PerformEnrolmentAuth",
       "Invalid password", "EnrollPassword"},
      {[&] { return upload(0, 2, 20240101, 1, 0, 80, 10, minutiae.data()); }, -89, "PerformUserDataUpload", reference,
       "EnrollingUserReference"},
      {[&] { return upload(1, 0, 20240101, 1, 0, 80, 10, minutiae.data()); }, -89, "PerformUserDataUpload", reference,
       "UserReference"},
      {[&] { return upload(1, 2, 20030300, 1, 0, 80, 10, minutiae.data()); }, -89, "PerformUserDataUpload", reference,
       "EnrollDate"},
      {[&] { return upload(1, 2, 20500001, 1, 0, 80, 10, minutiae.data()); }, -89, "PerformUserDataUpload", reference,
       "EnrollDate"},
      {[&] { return upload(1, 2, 20240101, 0, 0, 80, 10, minutiae.data()); }, -82, "PerformUserDataUpload", finger,
       "FingerNumber"},
      {[&] { return upload(1, 2, 20240101, 11, 0, 80, 10, minutiae.data()); }, -82, "PerformUserDataUpload", finger,
       "FingerNumber"},
      {[&] { return upload(1, 2, 20240101, 1, 10, 80, 10, minutiae.data()); }, -82, "PerformUserDataUpload", finger,
       "FingerRanking"},
      {[&] { return upload(1, 2, 20240101, 1, 96, 80, 10, minutiae.data()); }, -82, "PerformUserDataUpload", finger,
       "FingerRanking"},
      {[&] { return upload(1, 2, 20240101, 1, 0, 256, 10, minutiae.data()); }, -82, "PerformUserDataUpload", finger,
       "FingerQuality"},
      {[&] { return upload(1, 2, 20240101, 1, 3, 0, 0, nullptr); }, -82, "PerformUserDataUpload", finger,
       "Finger data ZERO for valid finger"},
      {[&] { return upload(1, 2, 20240101, 1, 0, 80, 10, nullptr); }, -82, "PerformUserDataUpload", finger,
       "NULL minutia pointer"},
      {[&] { return upload(1, 2, 20240101, 1, 0, 80, 0, nullptr, 4); }, -82, "PerformUserDataUpload", finger,
       "NULL vector pointer"},
      {[&] { return upload(1, 2, 20240101, 1, 0, 80, 0, nullptr, 0, 4); }, -82, "PerformUserDataUpload", finger,
       "NULL image pointer"},
      {[&] { return completion(0, 2, 20240101, 0); }, -89, "PerformUserUploadCompletion", reference,
       "EnrollingUserReference"},
      {[&] { return completion(1, 0, 20240101, 0); }, -89, "PerformUserUploadCompletion", reference, "UserReference"},
      {[&] { return completion(1, 2, 20030228, 0); }, -89, "PerformUserUploadCompletion", reference, "EnrollDate"},
      {[&] { return completion(1, 2, 20240101, 2); }, -91, "PerformUserUploadCompletion", "Invalid Completion type ",
       "None"},
      {[&] { return client.PerformUserStaticDownload("OPER", 1, 2); }, -89, "PerformUserStaticDownload", reference,
       "UserIdentifier"},
      {[&] { return client.PerformUserMinutiaDownload(std::string(21, 'A'), 1, 2, 1); }, -89,
       "PerformUserMinutiaDownload", reference, "UserIdentifier"},
      {[&] { return client.PerformUserMinutiaDownload("OPERATOR01", 1, 2, 0); }, -82, "PerformUserMinutiaDownload",
       "Invalid finger input data ", "FingerNumber"},
      {[&] { return client.PerformUserDataDownload("OPERATOR01", 1, 2, 11, DLT_MINUTIA_AWARE); }, -82,
       "PerformUserDataDownload", "Invalid finger input data ", "FingerNumber"},
      {[&] { return client.PerformUserDataDownload("OPERATOR01", 1, 2, 3, 6); }, -82, "PerformUserDataDownload",
       "Invalid download type provided ", "[6]"},
  };
  for (const auto& c : cases) {
    // The call has to come before the checks of the last error, which describe the most recent
    // call. One client serves all the cases, so each refusal must also replace the error left by
    // the one before.
    EXPECT_EQ(c.call(), c.code) << c.low;
    EXPECT_EQ(client.vLastErrorMethod(), c.method) << c.low;
    EXPECT_EQ(client.vLastErrorMessage(), c.message) << c.low;
    EXPECT_EQ(client.vLastErrorMessageLow(), c.low);
  }
  // Accept waits up to 200 ms and gives a negative descriptor if no connection is pending. One
  // check at the end covers all the cases, because a connection made earlier would still be
  // queued.
  EXPECT_LT(listener.Accept(200).fd(), 0) << "nothing connected";
}

TEST_F(UsersTest, EnrolmentAuthEndToEndKeepsThePasswordOutOfReports) {
  std::vector<int32_t> numbers;
  std::string identifier, password;
  // The handler copies what it was given and answers from within the event. The first argument
  // identifies the request and must be handed back with the answer.
  host_.OnHOSTEnrolmentAuthRequest = [&](const std::string& id, int32_t enrolling, const std::string& user,
                                         int32_t storage, int32_t device, const std::string& secret) {
    numbers = {enrolling, storage, device};
    identifier = user;
    password = secret;
    host_.HOSTEnrolmentAuthProcessed(id, RD_ENROLMENT_ALREADY_PERFORMED);
  };
  NoDataSeen seen;
  client_.OnCLIENTEnrolmentAuthReply = Watch(seen);
  client_.setMessageLevel(2);
  // Twenty letters fill bytes 4 to 23 completely, so a reader that looked for a closing zero would
  // run on into the storage number at 24. The host's answer comes back as the positive result 21,
  // whereas errors found by the client itself are negative.
  EXPECT_EQ(client_.PerformEnrolmentAuth(77, "ABCDEFGHIJKLMNOPQRST", 5, 6, kPassword), 21);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.code, 21);
  EXPECT_EQ(seen.text, "User enrolment already performed");
  EXPECT_EQ(numbers, (std::vector<int32_t>{77, 5, 6}));
  EXPECT_EQ(identifier, "ABCDEFGHIJKLMNOPQRST") << "a full field has no terminator";
  EXPECT_EQ(password, kPassword);
  // Stays 0 after an authorisation, while an upload or completion leaves the user reference there.
  EXPECT_EQ(client_.vClientReference(), 0);

  // Refused on both sides, the password still appears in no report.
  EXPECT_EQ(client_.PerformEnrolmentAuth(77, "OPERATOR01", 5, 6, "S3cr3t!x9"), -92);
  // The client would stop a seven-character password, so this one is sent raw to make the host
  // write its own refusal report before the reports are searched.
  EXPECT_EQ(Raw(20, EnrolmentAuthRequest(77, "OPERATOR01", "S3cr3t!")), Bytes{54});
  EXPECT_EQ(clientReports_.find("S3cr3t"), std::string::npos);
  EXPECT_FALSE(reports_.HasError("S3cr3t"));
  EXPECT_FALSE(reports_.HasMessage("S3cr3t"));
}

// Sends all four parts at once, then none, and checks the sizes and contents the host hands to its
// event.
TEST_F(UsersTest, FingerUploadEndToEnd) {
  struct {
    std::string thread;
    std::vector<int32_t> numbers;
    Bytes clasification, minutia, vector, image;
    bool nullParts = false;
  } got;
  // The parts are copied before the answer is given, and only where a pointer is present. The
  // upload without data therefore leaves the buffers of the first upload untouched.
  host_.OnHOSTUserUploadRequest = [&](const std::string& id, int32_t enrolling, int32_t user, int32_t storage,
                                      int32_t device, int32_t date, int32_t time, int16_t finger, int16_t ranking,
                                      int16_t quality, uint16_t clasSize, const uint8_t* clas, uint16_t minSize,
                                      const uint8_t* min, uint16_t vecSize, const uint8_t* vec, uint16_t imgSize,
                                      const uint8_t* img) {
    got.thread = id;
    got.numbers = {enrolling, user,    storage,  device,  date,    time,   finger,
                   ranking,   quality, clasSize, minSize, vecSize, imgSize};
    got.nullParts = !clas && !min && !vec && !img;
    if (clas) got.clasification.assign(clas, clas + clasSize);
    if (min) got.minutia.assign(min, min + minSize);
    if (vec) got.vector.assign(vec, vec + vecSize);
    if (img) got.image.assign(img, img + imgSize);
    host_.HOSTUserUploadProcessed(id, RD_OK);
  };
  NoDataSeen seen;
  client_.OnCLIENTUserDataUploadReply = Watch(seen);
  // The clasification has no size argument in the upload call: when its pointer is given, 72 bytes
  // go out, so the buffer must hold at least that many. The image of 40000 bytes would turn into
  // -25536 if its size passed through a signed 16-bit value.
  const Bytes clasification = Pattern(72, 1), minutia = Pattern(300, 2), vector = Pattern(20, 3),
              image = Pattern(40000, 4);
  EXPECT_EQ(client_.PerformUserDataUpload(11, 22, 33, 44, 20240115, 93000, 7, 2, 81, 300, minutia.data(), 20,
                                          vector.data(), clasification.data(), 40000, image.data()),
            0);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.text, "Request completed successfully");
  // The client reference is the second argument, the user, and not the enrolling user 11.
  EXPECT_EQ(client_.vClientReference(), 22);
  EXPECT_EQ(got.numbers, (std::vector<int32_t>{11, 22, 33, 44, 20240115, 93000, 7, 2, 81, 72, 300, 20, 40000}));
  EXPECT_EQ(got.clasification, clasification);
  EXPECT_EQ(got.minutia, minutia);
  EXPECT_EQ(got.vector, vector);
  EXPECT_EQ(got.image, image) << "a part above 32767 bytes keeps its size";

  // Ranking 97 marks a finger without data: no parts, accepted by both sides.
  EXPECT_EQ(
      client_.PerformUserDataUpload(11, 22, 33, 44, 20240115, 0, 4, 97, 0, 0, nullptr, 0, nullptr, nullptr, 0, nullptr),
      0);
  EXPECT_EQ(got.numbers, (std::vector<int32_t>{11, 22, 33, 44, 20240115, 0, 4, 97, 0, 0, 0, 0, 0}));
  // The null pointers are checked instead of the copied buffers, which still hold the parts of the
  // first upload.
  EXPECT_TRUE(got.nullParts);
}

TEST_F(UsersTest, CompletionEndToEnd) {
  std::vector<int32_t> numbers;
  // Starts as the other completion type, so the final check passes only if the event delivered the
  // one that was sent.
  COMPLETION_TYPE type = COMP_USER_MINUTIA_UPLOAD;
  host_.OnHOSTUserUploadCompletion = [&](const std::string& id, int32_t enrolling, int32_t user, int32_t storage,
                                         int32_t device, int32_t date, int32_t time, COMPLETION_TYPE completion) {
    numbers = {enrolling, user, storage, device, date, time};
    type = completion;
    host_.HOSTUserUploadCompletionProcessed(id, RD_USER_DATA_NOT_UPLOADED);
  };
  NoDataSeen seen;
  client_.OnCLIENTUserUploadCompleteReply = Watch(seen);
  // The date 20500000 is the last one accepted, and it passes the checks of both sides. The host's
  // code 4 becomes the result unchanged.
  EXPECT_EQ(client_.PerformUserUploadCompletion(11, 22, 33, 44, 20500000, 120000, COMP_USER_IMAGE_UPLOAD), 4);
  EXPECT_EQ(seen.code, 4);
  EXPECT_EQ(seen.text, "User data has not been uploaded");
  EXPECT_EQ(numbers, (std::vector<int32_t>{11, 22, 33, 44, 20500000, 120000}));
  EXPECT_EQ(type, COMP_USER_IMAGE_UPLOAD);
  // The user reference is set even though the host answered with a non-zero code.
  EXPECT_EQ(client_.vClientReference(), 22);
}

TEST(UsersClient, OneByteRequestsOnTheWire) {
  // The requests as a host receives them, and a reply of 2 bytes refused without an event.
  const Bytes clasification = Pattern(72, 9), minutia = Pattern(300, 5);
  // The sizes follow from the layout. The upload is 29 bytes of head, 11 of record, 72 of
  // clasification and 300 of minutiae, 412 in all. The completion is the same head and one code
  // byte, 30 in all.
  const struct {
    const char* name;
    std::function<int16_t(TRelayComms&)> call;
    uint8_t type;
    size_t size;
  } cases[] = {
      {"enrolment", [](TRelayComms& c) { return c.PerformEnrolmentAuth(77, "ABCDEFGHIJKLMNOPQRST", 5, 6, kPassword); },
       20, 40},
      {"upload",
       [&](TRelayComms& c) {
         return c.PerformUserDataUpload(11, 22, 33, 44, 20240115, 0, 7, 2, 81, 300, minutia.data(), 0, nullptr,
                                        clasification.data(), 0, nullptr);
       },
       21, 412},
      {"completion",
       [](TRelayComms& c) {
         return c.PerformUserUploadCompletion(11, 22, 33, 44, 20240115, 0, COMP_USER_IMAGE_UPLOAD);
       },
       21, 30},
  };
  for (const auto& c : cases) {
    // Declared outside the inner block because the host's script fills it. The block ends the
    // scripted host before the bytes are examined.
    Bytes request;
    {
      // The first byte of this reply would mean success, so a client that looked at the code
      // before the length would accept it.
      ScriptedHost host([&](RawPeer& peer) { request = ScriptedHost::AnswerWith(peer, Bytes{0, 0}, c.type); });
      TRelayComms client;
      Aim(client, host.port());
      // Compression and packet size are set explicitly so that the bytes compared below do not
      // depend on the client's defaults.
      client.setCompressionType(0);
      client.setPacketSize(32747);
      NoDataSeen seen;
      // One watcher serves all three events, so a count of 0 also rules out an event of the wrong
      // kind.
      client.OnCLIENTEnrolmentAuthReply = client.OnCLIENTUserDataUploadReply = client.OnCLIENTUserUploadCompleteReply =
          Watch(seen);
      EXPECT_EQ(c.call(client), -40) << c.name;
      EXPECT_EQ(client.vLastErrorMessageLow(), "Received[2] Expect[1]") << c.name;
      EXPECT_EQ(seen.calls, 0) << c.name;
    }
    // This has to stop the test on failure, as the checks below index into the request and build
    // ranges from fixed offsets.
    ASSERT_EQ(request.size(), c.size) << c.name;
    if (c.type == 20) {
      EXPECT_EQ(WireReader(request).Text(4, 20), "ABCDEFGHIJKLMNOPQRST");
      EXPECT_EQ(WireReader(request).Text(32, 8), kPassword);
    } else if (c.size == 412) {
      EXPECT_EQ(request[24], S_FINGER);
      // The size leaves out the head: 11 + 72 + 300 = 383.
      EXPECT_EQ(WireReader(request).U32(25), 383u);
      // The record holds finger 7, ranking 2 and quality 81, then four sizes of two bytes with the
      // low byte first: 72, then 44 + 256 = 300 for the minutiae, then 0 for vector and image.
      EXPECT_EQ(Bytes(request.begin() + 29, request.begin() + 40), (Bytes{7, 2, 81, 72, 0, 44, 1, 0, 0, 0, 0}));
      EXPECT_EQ(Bytes(request.begin() + 40, request.begin() + 112), clasification);
      EXPECT_EQ(Bytes(request.begin() + 112, request.end()), minutia) << "the minutiae start at offset 112";
    } else {
      EXPECT_EQ(request[24], S_COMPLETION);
      EXPECT_EQ(WireReader(request).U32(25), 1u);
      EXPECT_EQ(request[29], COMP_USER_IMAGE_UPLOAD);
    }
  }
}

// Each bad request must get its one-byte code and leave a report naming the check that failed,
// without any event being raised. The code depends on the kind of error: 52 for a length, 51 for
// the data type, 53 for parts that exceed the message and 54 for a value.
TEST_F(UsersTest, EnrolmentAndUploadHostRefusalsFromARawSender) {
  bool raised = false;
  host_.OnHOSTEnrolmentAuthRequest = [&](const std::string&, int32_t, const std::string&, int32_t, int32_t,
                                         const std::string&) { raised = true; };
  host_.OnHOSTUserUploadRequest = [&](const std::string&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int16_t,
                                      int16_t, int16_t, uint16_t, const uint8_t*, uint16_t, const uint8_t*, uint16_t,
                                      const uint8_t*, uint16_t, const uint8_t*) { raised = true; };
  host_.OnHOSTUserUploadCompletion = [&](const std::string&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                         COMPLETION_TYPE) { raised = true; };
  Bytes tooLong = EnrolmentAuthRequest(1, "OPERATOR01", kPassword);
  tooLong.push_back(0);
  // The low texts are matched character by character against the host's reports, spacing included.
  // The 39-byte finger upload agrees with its own head, 29 + 10, and is refused because ten bytes
  // cannot hold the 11-byte record. The next case announces 12 bytes and carries 11.
  const struct {
    const char* name;
    uint8_t type;
    Bytes request;
    uint8_t code;
    const char* low;
  } cases[] = {
      {"auth 39 bytes", 20, Bytes(39, 1), 52, "g_ui_ReceiveDataSize != sizeof( l_S_EnrolmentAuthorizationReply )"},
      {"auth 41 bytes", 20, tooLong, 52, "g_ui_ReceiveDataSize != sizeof( l_S_EnrolmentAuthorizationReply )"},
      {"auth enrolling 0", 20, EnrolmentAuthRequest(0, "OPERATOR01", kPassword), 54, "!l_ui_EnrollingUserReference"},
      {"auth identifier 4", 20, EnrolmentAuthRequest(1, "OPER", kPassword), 54, "l_a_UserIdentifier.Length() < 5"},
      {"auth password 7", 20, EnrolmentAuthRequest(1, "OPERATOR01", "S3cr3t!"), 54, "l_a_EnrollPassword.Length() != 8"},
      {"upload 28 bytes", 21, Bytes(28, 1), 52, "g_ui_ReceiveDataSize < sizeof( l_S_UserUploadRequest )"},
      {"enrolling 0", 21, UploadHead(6, 11, 40, 0), 54, "!l_ui_EnrollingUserReference"},
      {"user 0", 21, UploadHead(6, 11, 40, 1, 0), 54, "!l_ui_UserReference"},
      {"date too early", 21, UploadHead(6, 11, 40, 1, 2, 20030300), 54, "!ValidEnrollDate( l_ui_EnrollDate )"},
      {"date too late", 21, UploadHead(6, 11, 40, 1, 2, 20500001), 54, "!ValidEnrollDate( l_ui_EnrollDate )"},
      {"data type 3", 21, UploadHead(3, 11, 40), 51,
       "l_S_UserUploadRequest.DataType != S_FINGER && l_S_UserUploadRequest.DataType != S_COMPLETION"},
      {"finger 39 bytes", 21, UploadHead(6, 10, 39), 52,
       "g_ui_ReceiveDataSize != (unsigned int)( sizeof( l_S_UserUploadRequest ) + l_ui_DataSize )"},
      {"data size disagrees", 21, UploadHead(6, 12, 40), 52,
       "g_ui_ReceiveDataSize != (unsigned int)( sizeof( l_S_UserUploadRequest ) + l_ui_DataSize )"},
      {"finger 11", 21, FingerUpload(11, 0, 0, 0), 54, "!ValidFingerType( l_us_FingerNumber )"},
      {"ranking 10", 21, FingerUpload(1, 10, 0, 0), 54, "l_us_FingerRanking > 9"},
      {"ranking 96", 21, FingerUpload(1, 96, 0, 0), 54, "l_us_FingerRanking > 9"},
      {"parts beyond the message", 21, FingerUpload(1, 0, 300, 299), 53,
       "l_us_ClasificationSize + l_us_MinutiaSize + l_us_VectorSize + l_us_ImageSize"},
      {"completion 31 bytes", 21, Completion(0, 31), 52,
       "g_ui_ReceiveDataSize < (unsigned int)( sizeof( l_S_UserUploadRequest ) + sizeof( l_S_Completion ) )"},
      {"completion code 2", 21, Completion(2), 54,
       "l_S_Completion.CompletionCode != COMP_USER_MINUTIA_UPLOAD && l_S_Completion.CompletionCode != "
       "COMP_USER_IMAGE_UPLOAD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Raw(c.type, c.request), Bytes{c.code}) << c.name;
    EXPECT_TRUE(reports_.HasError(c.low)) << c.name;
  }
  // One flag is shared by all three handlers and checked once after the loop, so a request that
  // got through would show here without telling which case it was.
  EXPECT_FALSE(raised);
  EXPECT_TRUE(reports_.HasError("ProcessENROLMENT_AUTH|Invalid request message length|"));
  EXPECT_TRUE(reports_.HasError("ProcessUSER_UPLOAD_REQUEST|Invalid request data length|"));
}

TEST_F(UsersTest, HandlersThatDoNotAnswer) {
  // Types 20 and 21 wait for an answer that never comes and close without a reply, as does a
  // type-22 request nobody handles.
  host_.OnHOSTEnrolmentAuthRequest = [](const std::string&, int32_t, const std::string&, int32_t, int32_t,
                                        const std::string&) {};
  // The download request must be sent before the download handlers are installed further down,
  // because it stands for a request without a handler.
  const std::vector<std::pair<uint8_t, Bytes>> unanswered = {
      {20, EnrolmentAuthRequest(1, "OPERATOR01", kPassword)},
      {21, Completion(0)},
      {22, DownloadRequest("OPERATOR01", DLT_USER_DETAIL, 0)},
  };
  // Each thread writes its own element, which is sound for a vector of int. A vector of bool packs
  // its elements into shared bytes, and these writes would then race.
  std::vector<int> closedWithoutReply(unanswered.size(), 0);
  RunBesidePump([&] {
    // The three clients wait at the same time, so the test lasts about as long as the slowest wait
    // and not the sum of them.
    std::vector<std::thread> clients;
    for (size_t i = 0; i < unanswered.size(); ++i)
      clients.emplace_back([&, i] {
        RawPeer client = RawPeer::Connect(port_);
        PacketSpec spec;
        spec.type = unanswered[i].first;
        client.Write(Packet(spec, unanswered[i].second));
        client.Read(19);
        closedWithoutReply[i] = client.SeesClose(15000);
      });
    // Joined before the lambda returns, because the threads use its locals by reference and the
    // results must be complete when they are compared.
    for (auto& t : clients) t.join();
  });
  EXPECT_EQ(closedWithoutReply, (std::vector<int>{1, 1, 1}));
  EXPECT_TRUE(reports_.HasMessage("No reply available"));

  // A type-22 handler that returns without its answer leaves the answer empty: refused at once.
  host_.OnHOSTUserStaticDownloadRequest = [](const std::string&, const std::string&, int32_t, int32_t, int16_t) {};
  host_.OnHOSTUserDataDownloadRequest = [](const std::string&, const std::string&, int32_t, int32_t, int16_t, uint8_t) {
  };
  EXPECT_EQ(client_.PerformUserStaticDownload("OPERATOR01", 1, 2), 60);
  // The event is raised for a refusal as well, with the same code the call returned.
  EXPECT_EQ(static_.code, 60);
  EXPECT_EQ(static_.text, "Host supplied invalid data");
  EXPECT_EQ(client_.PerformUserDataDownload("OPERATOR01", 1, 2, 3, DLT_MINUTIA_AWARE), 60);
  EXPECT_EQ(data_.code, 60);
  EXPECT_TRUE(reports_.HasError("!REPLYDataSize && ("));
}

TEST_F(UsersTest, StaticDownloadEndToEnd) {
  std::string identifier;
  std::vector<int32_t> numbers;
  host_.OnHOSTUserStaticDownloadRequest = [&](const std::string& id, const std::string& user, int32_t storage,
                                              int32_t device, int16_t version) {
    identifier = user;
    numbers = {storage, device, version};
    // Three of these values test the limits of their fields: a name of exactly 20 characters, a
    // surname of 24 that loses its last four, and a finger count of 0x104, or 260, whose low byte
    // is 4.
    host_.HOSTUserStaticDownloadProcessed(id, RD_OK, 1001, 501, "ABCDEFGHIJKLMNOPQRST", "Mokoena-Dlamini-Ndlovu-X",
                                          0x08000008, 20240115, 93000, 0x104);
  };
  EXPECT_EQ(client_.PerformUserStaticDownload("OPERATOR01", 31, 41), 0);
  EXPECT_EQ(identifier, "OPERATOR01");
  // The 4 is the message version the client sends by itself. The raw request with version 1
  // further down shows that the event follows the request.
  EXPECT_EQ(numbers, (std::vector<int32_t>{31, 41, 4}));
  EXPECT_EQ(static_.calls, 1);
  EXPECT_EQ(static_.code, 0);
  EXPECT_EQ(static_.text, "Request completed successfully");
  EXPECT_EQ(static_.name, "ABCDEFGHIJKLMNOPQRST") << "a full field arrives whole";
  EXPECT_EQ(static_.surname, "Mokoena-Dlamini-Ndlo") << "a longer answer is cut to 20";
  EXPECT_EQ(static_.numbers, (std::vector<int32_t>{1001, 501, 0x08000008, 20240115, 93000, 4}))
      << "the fingers go in as their low byte";

  // The golden replies: 67 bytes for message version 4, the older 63-byte form for version 1.
  const Bytes v2 = Raw(22, DownloadRequest("OPERATOR01", DLT_USER_DETAIL, 0));
  // The head of 6 and a record of 61: user and institution reference at 4 bytes each, two names of
  // 20, level, date and time at 4 each, and one byte for the fingers.
  ASSERT_EQ(v2.size(), 67u);
  EXPECT_EQ(Bytes(v2.begin(), v2.begin() + 6), DownloadReplyHead(0, S_USER_DETAIL, 61, 6));
  EXPECT_EQ(WireReader(v2).U32(10), 501u);
  EXPECT_EQ(WireReader(v2).Text(14, 20), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(v2[66], 4);
  const Bytes v1 = Raw(22, DownloadRequest("OPERATOR01", DLT_USER_DETAIL, 0), 1);
  // The older record lacks the 4-byte institution reference, so it has 57 bytes and every field
  // after the user reference sits 4 bytes earlier: the name is at 10 here and at 14 in the newer
  // form.
  ASSERT_EQ(v1.size(), 63u);
  EXPECT_EQ(Bytes(v1.begin(), v1.begin() + 6), DownloadReplyHead(0, S_USER_DETAIL, 57, 6));
  EXPECT_EQ(WireReader(v1).U32(6), 1001u);
  EXPECT_EQ(WireReader(v1).Text(10, 20), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(WireReader(v1).Text(30, 20), "Mokoena-Dlamini-Ndlo");
  EXPECT_EQ(WireReader(v1).U32(50), 0x08000008u);
  EXPECT_EQ(WireReader(v1).U32(54), 20240115u);
  EXPECT_EQ(WireReader(v1).U32(58), 93000u);
  EXPECT_EQ(v1[62], 4);
  EXPECT_EQ(numbers[2], 1) << "the event carries the request's version";
}

TEST_F(UsersTest, StaticDownloadAnswers) {
  // A non-zero answer is a 6-byte reply; the event carries the code with zeros and empty names.
  AnswerStatic(RD_USER_NOT_ENROLLED, 501);
  // The handler still supplies names and numbers along with its refusal. Comparing the whole reply
  // shows that none of them leave the host.
  EXPECT_EQ(Raw(22, DownloadRequest("OPERATOR01", DLT_USER_DETAIL, 0)), RefusedDownload(3));
  EXPECT_EQ(client_.PerformUserStaticDownload("OPERATOR01", 1, 2), 3);
  EXPECT_EQ(static_.code, 3);
  EXPECT_EQ(static_.text, "User has not been enrolled");
  EXPECT_EQ(static_.numbers, (std::vector<int32_t>(6, 0)));
  EXPECT_EQ(static_.name + static_.surname, "");
  // A refusal chosen by the handler is not an error to the host. This is checked before the
  // invalid answers below, which do leave error reports.
  EXPECT_FALSE(reports_.HasError("ProcessUSER_DOWNLOAD_REQUEST"));

  // Without an institution only the older form can be answered.
  AnswerStatic(RD_OK, 0);
  EXPECT_EQ(Raw(22, DownloadRequest("OPERATOR01", DLT_USER_DETAIL, 0)), RefusedDownload(60));
  EXPECT_TRUE(reports_.HasError("!REPLYUserReference || !REPLYInstitutionReference"));
  // The same answer succeeds here because the 63-byte record has no place for an institution, so
  // its absence does not matter.
  EXPECT_EQ(Raw(22, DownloadRequest("OPERATOR01", DLT_USER_DETAIL, 0), 1).size(), 63u);
  AnswerStatic(RD_OK, 501, "");
  EXPECT_EQ(Raw(22, DownloadRequest("OPERATOR01", DLT_USER_DETAIL, 0), 1), RefusedDownload(60));
  EXPECT_TRUE(reports_.HasError("!REPLYUserReference || !EnrollDate"));
}

TEST_F(UsersTest, FingerDownloadEndToEnd) {
  std::string identifier;
  std::vector<int32_t> numbers;
  const Bytes minutiae = Pattern(400, 7);
  // Gives the same 400 bytes for every download type, so any difference between the replies below
  // comes from the host and not from the answer.
  host_.OnHOSTUserDataDownloadRequest = [&](const std::string& id, const std::string& user, int32_t storage,
                                            int32_t device, int16_t finger, uint8_t type) {
    identifier = user;
    numbers = {storage, device, finger, type};
    host_.HOSTUserDataDownloadProcessed(id, RD_OK, 2, 87, 400, minutiae.data());
  };
  EXPECT_EQ(client_.PerformUserDataDownload("OPERATOR01", 31, 41, 3, DLT_MINUTIA_AWARE), 0);
  EXPECT_EQ(identifier, "OPERATOR01");
  EXPECT_EQ(numbers, (std::vector<int32_t>{31, 41, 3, 5}));
  EXPECT_EQ(data_.calls, 1);
  EXPECT_EQ(data_.text, "Request completed successfully");
  EXPECT_EQ(data_.ranking, 2);
  EXPECT_EQ(data_.quality, 87);
  EXPECT_EQ(data_.size, 400);
  EXPECT_EQ(data_.data, minutiae);
  EXPECT_EQ(client_.PerformUserMinutiaDownload("OPERATOR01", 31, 41, 3), 0);
  // The minutia download has no type argument, and this shows which one it sends.
  EXPECT_EQ(numbers[3], DLT_MINUTIA);
  EXPECT_EQ(data_.data, minutiae);

  // The golden reply: 17 + 400 bytes, the minutiae counted in MinutiaSize.
  const Bytes reply = Raw(22, DownloadRequest("OPERATOR01", DLT_MINUTIA_AWARE, 3));
  ASSERT_EQ(reply.size(), 417u);
  // Sizes have their low byte first. The data size is 155 + 256 = 411, the 11-byte record and 400
  // minutiae, and the pair 144, 1 is 144 + 256 = 400. The 3 is the finger that was asked for.
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 17),
            (Bytes{0, S_FINGER, 155, 1, 0, 0, 3, 2, 87, 0, 0, 144, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(reply.begin() + 17, reply.end()), minutiae);
  // An image download counts the same bytes in ImageSize.
  const Bytes image = Raw(22, DownloadRequest("OPERATOR01", DLT_IMAGE, 3));
  ASSERT_EQ(image.size(), 417u);
  // The record starts after the 6-byte head, with the minutia size at its byte 5 and the image
  // size at its byte 9. The host picks the field from the requested type, since its answer call
  // has just one size.
  EXPECT_EQ(WireReader(image).U16(6 + 5), 0);
  EXPECT_EQ(WireReader(image).U16(6 + 9), 400);
  EXPECT_EQ(client_.PerformUserDataDownload("OPERATOR01", 31, 41, 3, DLT_IMAGE), 0);
  EXPECT_EQ(data_.data, minutiae);
}

TEST_F(UsersTest, FingerDownloadAnswers) {
  // A finger held without data: an 11-byte record with every size 0.
  AnswerFinger(RD_OK, 98, 0, {});
  // The host puts the requested finger, 9, into the record itself, as the answer does not name
  // one. Ranking 98 is accepted with no data, whereas an ordinary ranking without data is refused
  // below.
  EXPECT_EQ(Raw(22, DownloadRequest("OPERATOR01", DLT_MINUTIA_AWARE, 9)),
            (Bytes{0, S_FINGER, 11, 0, 0, 0, 9, 98, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(client_.PerformUserDataDownload("OPERATOR01", 1, 2, 9, DLT_MINUTIA_AWARE), 0);
  EXPECT_EQ(data_.size, 0);
  EXPECT_TRUE(data_.dataNull);
  EXPECT_EQ(data_.ranking, 98);

  // More minutiae than a minutia download takes: -48, raised with the event.
  AnswerFinger(RD_OK, 1, 60, Bytes(600, 3));
  // The 400 bytes of the previous test pass this call and 600 do not. The client finds this after
  // a good reply, so both the result and the event carry its own negative code in place of the
  // host's 0.
  EXPECT_EQ(client_.PerformUserMinutiaDownload("OPERATOR01", 1, 2, 1), -48);
  EXPECT_EQ(client_.vLastErrorMessage(), "Invalid minutia size received");
  EXPECT_EQ(data_.code, -48);
  EXPECT_EQ(client_.PerformUserDataDownload("OPERATOR01", 1, 2, 1, DLT_MINUTIA), 0) << "the data download has no limit";
  EXPECT_EQ(data_.data, Bytes(600, 3));

  AnswerFinger(RD_ENROLMENT_DATA_NOT_AVAILABLE, 1, 60, Bytes(10, 3));
  // The handler offers ten bytes together with its refusal, and they are dropped.
  EXPECT_EQ(Raw(22, DownloadRequest("OPERATOR01", DLT_MINUTIA, 1)), RefusedDownload(22));

  // Answers that the host itself must not pass on: rankings between 9 and 97 even with data, a
  // quality one above what a byte holds, and an ordinary ranking with nothing to go with it.
  const struct {
    uint16_t ranking, quality;
    Bytes data;
    const char* low;
  } refused[] = {
      {10, 60, Bytes(5, 1), "REPLYFingerRanking > 9 && ( REPLYFingerRanking != 97"},
      {96, 60, Bytes(5, 1), "REPLYFingerRanking > 9 && ( REPLYFingerRanking != 97"},
      {1, 256, Bytes(5, 1), "REPLYFingerQuality > 255"},
      {5, 60, {}, "!REPLYDataSize && ( REPLYFingerRanking != 97"},
  };
  for (const auto& c : refused) {
    AnswerFinger(RD_OK, c.ranking, c.quality, c.data);
    // The peer gets the same code 60 for each bad answer, so only the report tells which check
    // failed.
    EXPECT_EQ(Raw(22, DownloadRequest("OPERATOR01", DLT_MINUTIA_AWARE, 1)), RefusedDownload(60)) << c.low;
    EXPECT_TRUE(reports_.HasError(c.low));
  }
  // Set again because the loop ended on a different answer. This run shows that the client returns
  // the host's 60 as its own result.
  AnswerFinger(RD_OK, 10, 60, Bytes(5, 1));
  EXPECT_EQ(client_.PerformUserDataDownload("OPERATOR01", 1, 2, 1, DLT_MINUTIA_AWARE), 60);
}

TEST_F(UsersTest, DownloadHostRefusalsFromARawSender) {
  bool raised = false;
  host_.OnHOSTUserStaticDownloadRequest = [&](const std::string&, const std::string&, int32_t, int32_t, int16_t) {
    raised = true;
  };
  host_.OnHOSTUserDataDownloadRequest = [&](const std::string&, const std::string&, int32_t, int32_t, int16_t,
                                            uint8_t) { raised = true; };
  // Both texts are only the start of the condition the host reports, which is enough for the
  // search and is shared by several cases.
  const char* typeLow = "l_S_UserDownloadRequest.DownloadType != DLT_USER_DETAIL";
  const char* fingerLow = "l_S_UserDownloadRequest.NumberOfFingersAvailable < 1";
  // Fingers 0 and 11 are refused when finger data is asked for. Finger 0 itself is normal in a
  // request for user details, as the static download tests send it.
  const struct {
    const char* name;
    Bytes request;
    uint8_t code;
    const char* low;
  } cases[] = {
      {"29 bytes", DownloadRequest("OPERATOR01", 0, 0, 29), 52,
       "g_ui_ReceiveDataSize < sizeof( l_S_UserDownloadRequest )"},
      {"identifier 4", DownloadRequest("OPER", 0, 0), 54, "l_a_UserIdentifier.Length() < 5"},
      {"type 2", DownloadRequest("OPERATOR01", 2, 1), 54, typeLow},
      {"type 3", DownloadRequest("OPERATOR01", 3, 1), 54, typeLow},
      {"type 6", DownloadRequest("OPERATOR01", 6, 1), 54, typeLow},
      {"finger 0", DownloadRequest("OPERATOR01", DLT_MINUTIA_AWARE, 0), 54, fingerLow},
      {"finger 11", DownloadRequest("OPERATOR01", DLT_IMAGE, 11), 54, fingerLow},
  };
  for (const auto& c : cases) {
    // Refusals of type 22 are the full 6-byte head, unlike the single byte that answers types 20
    // and 21.
    EXPECT_EQ(Raw(22, c.request), RefusedDownload(c.code)) << c.name;
    EXPECT_TRUE(reports_.HasError(c.low)) << c.name;
  }
  EXPECT_TRUE(reports_.HasError("ProcessUSER_DOWNLOAD_REQUEST|Invalid request data|"));
  // Type 2 passes the client; the host's refusal is what it returns.
  EXPECT_EQ(client_.PerformUserDataDownload("OPERATOR01", 1, 2, 1, 2), 54);
  EXPECT_EQ(data_.code, 54);
  EXPECT_FALSE(raised);
}

// Scripted hosts send malformed replies, and each must give the right error and the right number
// of events. A reply shorter than the 6-byte head raises none, while anything longer raises one
// even when it is refused.
TEST(UsersClient, DownloadReplyChecks) {
  Bytes fingerRecord = DownloadReplyHead(0, S_FINGER, 14, 20);
  WireWriter(fingerRecord).U16(6 + 5, 3);  // 3 + 11 = 14: sizes agree
  // The total of 21 matches the head, 6 + 15, so the length check passes. The record accounts for
  // only 11 + 3 = 14 bytes, and that mismatch is the one left to find.
  Bytes disagreeing = DownloadReplyHead(0, S_FINGER, 15, 21);
  WireWriter(disagreeing).U16(6 + 5, 3);
  disagreeing[6 + 1] = 4;  // ranking, read before the size check fails
  // Copies the good record and changes the type alone, so no other check can be the cause of the
  // refusal.
  const Bytes wrongType = [&] {
    Bytes b = fingerRecord;
    b[1] = S_USER_DETAIL;
    return b;
  }();
  enum Call { Static, Minutia, Data };
  // The cases show the order of the checks: first the length against the head, then the data type,
  // then the sizes inside the record. The short record passes the first, as 6 + 5 = 11, and fails
  // the last because 5 bytes cannot hold the 11-byte record. The older static form is well formed,
  // yet the client accepts only 67 bytes.
  const struct {
    const char* name;
    Call call;
    Bytes reply;
    int16_t code;
    std::string message, low;
    int eventCalls;
  } cases[] = {
      {"static 5 bytes", Static, Bytes(5, 0), -40, "Invalid reply size received", "Received[5] Min Expect[6]", 0},
      {"static older form", Static, DownloadReplyHead(0, S_USER_DETAIL, 57, 63), -40, "Invalid reply size received",
       "Received[63] Expect[67]", 1},
      {"static data type", Static, DownloadReplyHead(0, S_FINGER, 61, 67), -43, "Invalid data type received", "None",
       1},
      {"finger 5 bytes", Data, Bytes(5, 0), -40, "Invalid reply size received", "Received[5] Min Expect[6]", 0},
      {"finger length", Data, DownloadReplyHead(0, S_FINGER, 20, 20), -40, "Invalid reply size received",
       "Received[20] Expect[26]", 1},
      {"finger data type", Minutia, wrongType, -43, "Invalid data type received", "None", 1},
      {"minutia sizes", Minutia, disagreeing, -42, "Data size invalid", "None", 1},
      {"minutia short record", Minutia, DownloadReplyHead(0, S_FINGER, 5, 11), -42, "Data size invalid", "None", 1},
      {"data size 0", Data, DownloadReplyHead(0, S_FINGER, 0, 6), -42, "Data size invalid [0]", "None", 1},
      {"data sizes", Data, disagreeing, -42, "Data size invalid [15]", "None", 1},
      {"minutia good", Minutia, fingerRecord, 0, "", "", 1},
  };
  for (const auto& c : cases) {
    // A new host and client for each case, so no last error or event count carries over from the
    // one before.
    ScriptedHost host([&](RawPeer& peer) { ScriptedHost::AnswerWith(peer, c.reply, 22); });
    TRelayComms client;
    Aim(client, host.port());
    StaticSeen staticSeen;
    DataSeen dataSeen;
    Watch(client, staticSeen, dataSeen);
    const int16_t result = c.call == Static    ? client.PerformUserStaticDownload("OPERATOR01", 1, 2)
                           : c.call == Minutia ? client.PerformUserMinutiaDownload("OPERATOR01", 1, 2, 3)
                                               : client.PerformUserDataDownload("OPERATOR01", 1, 2, 3, DLT_MINUTIA);
    EXPECT_EQ(result, c.code) << c.name;
    if (c.code != 0) {
      EXPECT_EQ(client.vLastErrorMessage(), c.message) << c.name;
      EXPECT_EQ(client.vLastErrorMessageLow(), c.low) << c.name;
    }
    const int calls = c.call == Static ? staticSeen.calls : dataSeen.calls;
    const int16_t eventCode = c.call == Static ? staticSeen.code : dataSeen.code;
    EXPECT_EQ(calls, c.eventCalls) << c.name;
    // Without an event the recorded code is still -1 and says nothing about the reply.
    if (calls) {
      EXPECT_EQ(eventCode, c.code) << c.name;
    }
    if (c.call != Static && calls) {
      // The replies are compared by content, which picks out both cases that use the disagreeing
      // record. The ranking 4 reaches the event although the reply is refused, because the record
      // was read before its sizes were checked.
      EXPECT_EQ(dataSeen.ranking, c.reply == disagreeing ? 4 : 0) << c.name;
      // The reply of the wrong type also has 3 in its size field, but the event shows 0, since the
      // type check fails before the record is read.
      EXPECT_EQ(dataSeen.size, c.reply == disagreeing || c.code == 0 ? 3 : 0) << c.name;
    }
    // The connection must be closed after a refused reply just as after a good one.
    EXPECT_EQ(client.Socket().State(), platform::wsClosed) << c.name;
  }
}
