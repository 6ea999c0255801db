#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/WildcardMatch.h"

namespace components {
namespace {

TEST(WildcardMatchTest, MasksSelectTheNamesTheWindowsEnumerationSelects) {
  struct Case {
    std::string name;
    std::string mask;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"abc", "*", true},
      {"abc", "*.*", true},
      {".hidden", "*.*", true},
      {"a.b.c", "*.*", true},
      {"abc", "*.", true},
      {"a.b", "*.", false},
      {"Report.TXT", "*.txt", true},
      {".txt", "*.txt", true},
      {"a.b.txt", "*.txt", true},
      {"a.txt.bak", "*.txt", false},
      {"atxt", "*.txt", false},
      {"abc", "a?c", true},
      {"a.c", "a?c", false},
      {"ac", "a?c", false},
      {"file", "file??", true},
      {"file1", "file??", true},
      {"file12", "file??", true},
      {"file123", "file??", false},
      {"a.txt", "a??.txt", true},
      {"abc.txt", "a??.txt", true},
      {"abcd.txt", "a??.txt", false},
      {"name", "name.*", true},
      {"name.x", "name.*", true},
      {"namex", "name.*", false},
      {"a", "a.?", true},
      {"a.b", "a.?", true},
      {"a.bc", "a.?", false},
      {"x.y.z", "*.z", true},
      {"x.y.z", "x*z", true},
      {"x.y.z", "x.*", true},
      {"ABC", "abc", true},
      {"ab", "abc", false},
      {"abcd", "abc", false},
      {"abc", "", false},
      {"\xC9t\xE9", "\xE9T\xC9", false},  // only ASCII letters fold
      {"\xC9t\xE9", "\xC9T\xE9", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesWildcard(c.name, c.mask), c.matches) << '"' << c.name << "\" against \"" << c.mask << '"';
  }
}

TEST(WildcardMatchTest, ManyStarsOnALongNameEndQuickly) {
  const std::string name(255, 'a');
  EXPECT_FALSE(MatchesWildcard(name, "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
  EXPECT_TRUE(MatchesWildcard(name, "*a*a*a*a*a*a*a*a*a*a*a*a*"));
}

}  // namespace
}  // namespace components
