#include <gtest/gtest.h>

#include "host_protocol/Relaycommfunctions.h"

using namespace relay;

TEST(MessageVersion, TableAndUnknownTypes) {
  const std::pair<int, int> cases[] = {{0, 1},   {20, 1}, {21, 1}, {22, 4}, {50, 2},  {51, 1},
                                       {52, 1},  {53, 1}, {54, 2}, {55, 2}, {56, 1},  {240, 1},
                                       {241, 1}, {1, 0},  {23, 0}, {57, 0}, {239, 0}, {255, 0}};
  for (auto [type, version] : cases) EXPECT_EQ(GetMessageVersion(type), version) << "type " << type;
}

TEST(ReplyCodeMessage, KnownAndUnknownCodes) {
  const std::pair<int16_t, const char*> cases[] = {
      {0, "Request completed successfully"},
      {24, "Invalid enroling user reference"},
      {57, "Invalid Applicant ID / Reference combination provided"},
      {93, "Database error occured"},
      {121, "Duplicate institution request reference"},
      {247, "Invalid host reference provided"},
      {59, "Unknown host reply (59)"},
      {-5, "Unknown host reply (-5)"},
      {300, "Unknown host reply (300)"},
      {10, "Unknown host reply (10)"},
      {120, "Unknown host reply (120)"},
  };
  for (auto [code, text] : cases) EXPECT_EQ(GetReplyCodeMessage(code), text);
}

TEST(ReplyCodeMessage, EveryListedCodeHasItsOwnText) {
  int known = 0;
  for (int code = -300; code <= 300; ++code)
    if (GetReplyCodeMessage(static_cast<int16_t>(code)).rfind("Unknown host reply", 0) != 0) ++known;
  EXPECT_EQ(known, 63);
}

TEST(FieldRules, ValidRanges) {
  struct Rule {
    const char* name;
    bool (*check)(uint8_t);
    std::vector<int> valid;
  };
  const Rule rules[] = {
      {"application", ValidApplicationType, {10, 30, 31, 50, 51, 240}},
      {"audit", ValidAuditActionType, {0, 1, 2, 3, 4, 5}},
      {"gender", ValidGenderType, {1, 2, 3, 4}},
      {"population", ValidPopulationType, {1, 2, 3, 4, 5, 6, 7}},
      {"finger", ValidFingerType, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"download", ValidDownloadType, {0, 1, 2, 3, 4, 5}},
      {"priority", ValidRequestPriority, {0, 2, 4, 6, 8}},
  };
  for (const auto& rule : rules)
    for (int v = 0; v < 256; ++v) {
      const bool expected = std::find(rule.valid.begin(), rule.valid.end(), v) != rule.valid.end();
      EXPECT_EQ(rule.check(static_cast<uint8_t>(v)), expected) << rule.name << " " << v;
    }
}

TEST(CompactDateTime, Cases) {
  const std::pair<const char*, bool> cases[] = {
      {"20240229235959", true},  {"20230229120000", false},
      {"20000229000000", true},  {"19000229000000", false},
      {"20241231000000", true},  {"20241232000000", false},
      {"20240431000000", false}, {"20240101240000", false},
      {"20240101236000", false}, {"20240101235960", false},
      {"2024022923595", false},  {"202402292359590", false},
      {"2024AB29235959", false}, {"", false},
      {"00000101000000", false}, {"2024 229235959", false},
      {"2024-229235959", false}, {"20241301000000", false},
      {"20240001000000", false}, {"20240100000000", false},
  };
  for (auto [text, valid] : cases) EXPECT_EQ(IsValidCompactDateTime(text), valid) << text;
}

TEST(FlagWord, BitsMapToElements) {
  std::array<bool, kUnpackedFlagCount> flags;
  const auto set = [&] {
    std::vector<int> on;
    for (int i = 0; i < kUnpackedFlagCount; ++i)
      if (flags[i]) on.push_back(i);
    return on;
  };
  flags.fill(true);
  UnpackFlagWord(1u << 3, flags);
  EXPECT_EQ(set(), std::vector<int>{0});
  UnpackFlagWord(1u << 27, flags);
  EXPECT_EQ(set(), std::vector<int>{17});
  UnpackFlagWord(0x7, flags);
  EXPECT_TRUE(set().empty());
  UnpackFlagWord(1u << 19, flags);
  EXPECT_EQ(set(), std::vector<int>{16});
  // Bits 20 to 26 and 28 to 31 are not unpacked.
  UnpackFlagWord(0xF7F00007u, flags);
  EXPECT_TRUE(set().empty());
  UnpackFlagWord(0xFFFFFFFFu, flags);
  EXPECT_EQ(set().size(), 18u);
}
