// The verification client's request records as the identity-verification exports fill them, and
// the answers the portrait variants rebuild, against the published offsets byte by byte.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "integration/VerificationRecords.h"
#include "testing/FixedRecord.h"

namespace qvi {
namespace {

using qvtesting::TRecord;

const TVerificationArguments kArguments{
    "ab123OPERATOR0123456", -77, "WORKSTATION-7", "8001015009087", 40, "REF-0042", 123456};

TEST(VerificationRecords, TheIDNumberRequestHoldsEveryFieldAndItsConstants) {
  EXPECT_EQ(IDNumberValidationRequest(kArguments).Bytes(), TRecord(250)
                                                               .Put(0, 3, "-77")
                                                               .Put(10, 16, "123456")
                                                               .Put(20, 40, "ab123OPERATOR0123456")
                                                               .Put(40, 42, "40")
                                                               .Put(80, 93, "8001015009087")
                                                               .Put(130, 138, "REF-0042")
                                                               .Put(180, 184, "2100")
                                                               .Put(190, 191, "2")
                                                               .Put(200, 213, "WORKSTATION-7")
                                                               .Bytes());
}

TEST(VerificationRecords, TheFingerprintRequestWritesNoFingerAsXAndTheByteCounts) {
  EXPECT_EQ(FingerprintRequest(kArguments, {kNoFinger, 0}, {0, 9400}).Bytes(), TRecord(304)
                                                                                   .Put(0, 3, "-77")
                                                                                   .Put(10, 16, "123456")
                                                                                   .Put(20, 40, "ab123OPERATOR0123456")
                                                                                   .Put(40, 42, "40")
                                                                                   .Put(80, 81, "0")
                                                                                   .Put(90, 91, "X")
                                                                                   .Put(100, 101, "0")
                                                                                   .Put(110, 123, "8001015009087")
                                                                                   .Put(164, 172, "REF-0042")
                                                                                   .Put(214, 218, "2100")
                                                                                   .Put(224, 225, "0")
                                                                                   .Put(234, 247, "WORKSTATION-7")
                                                                                   .Put(284, 285, "0")
                                                                                   .Put(294, 298, "9400")
                                                                                   .Bytes());
}

TEST(VerificationRecords, TheByReferenceRequestFillsItsFirst264Bytes) {
  EXPECT_EQ(ByReferenceRequest(kArguments).Bytes(), TRecord(304)
                                                        .Put(0, 3, "-77")
                                                        .Put(10, 16, "123456")
                                                        .Put(20, 40, "ab123OPERATOR0123456")
                                                        .Put(40, 42, "40")
                                                        .Put(80, 81, "0")
                                                        .Put(90, 103, "8001015009087")
                                                        .Put(144, 152, "REF-0042")
                                                        .Put(194, 198, "2100")
                                                        .Put(204, 205, "0")
                                                        .Put(214, 227, "WORKSTATION-7")
                                                        .Bytes());
}

TEST(VerificationRecords, TextsAndNumbersAreCutToTheirFields) {
  TVerificationArguments wide = kArguments;
  wide.UserMachineReference = std::string(60, 'M');
  wide.IntegratorKey = INT32_MIN;
  const std::string bytes = IDNumberValidationRequest(wide).Bytes();
  EXPECT_EQ(bytes.substr(0, 10), "-214748364");
  EXPECT_EQ(bytes.substr(200, 50), std::string(50, 'M'));
}

// An answer whose every byte tells its offset, so each rebuilt field shows where it came from.
TFixedRecord Numbered(std::size_t size) {
  TFixedRecord record(size);
  for (std::size_t i = 0; i < size; ++i) record.Data()[i] = static_cast<char>('!' + i % 90);
  return record;
}

std::string Span(const TFixedRecord& record, std::size_t first, std::size_t width) {
  return record.Bytes().substr(first, width);
}

TEST(VerificationRecords, PortraitVariantsRebuildTheAnswerWithoutThePortraitField) {
  const struct {
    const char* name;
    std::span<const TFieldCopy> fields;
    std::size_t from, to;
    // {offset in the rebuilt answer, offset in the client's answer, width}; 0 marks zero bytes.
    std::vector<std::array<std::size_t, 3>> layout;
  } cases[] = {
      {"DNVerificationOutput",
       DNVerificationFields(),
       294,
       290,
       {{0, 0, 10},
        {10, 10, 50},
        {60, 64, 10},
        {70, 74, 10},
        {80, 84, 100},
        {180, 184, 10},
        {190, 194, 50},
        {240, 244, 50}}},
      {"DNVerificationByReferenceOutput",
       DNVerificationByReferenceFields(),
       394,
       340,
       {{0, 0, 50},
        {50, 104, 10},
        {110, 164, 10},
        {120, 174, 100},
        {220, 274, 10},
        {230, 284, 50},
        {280, 334, 50},
        {330, 384, 10}}},
      {"DNResultOutput",
       DNResultFields(),
       294,
       290,
       {{0, 0, 10}, {10, 10, 50}, {70, 74, 10}, {80, 84, 100}, {180, 184, 50}, {230, 234, 10}, {240, 244, 50}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TFixedRecord answer = Numbered(c.from);
    const TFixedRecord rebuilt = Rebuilt(answer, c.fields, c.to);
    ASSERT_EQ(rebuilt.Bytes().size(), c.to);
    std::string expected(c.to, '\0');
    for (const auto& [to, from, width] : c.layout) expected.replace(to, width, Span(answer, from, width));
    EXPECT_EQ(rebuilt.Bytes(), expected);
  }
  // A text ends at its first zero byte; the rest of its new field stays zero.
  TFixedRecord answer(294);
  answer.Put(QRMVerificationOutput::FirstNames, "Thandi");
  EXPECT_EQ(Span(Rebuilt(answer, DNVerificationFields(), 290), 10, 50), "Thandi" + std::string(44, '\0'));
}

}  // namespace
}  // namespace qvi
