// The host stand-in's directory search: which names a pattern matches, and
// that many '*' against a long name cost little.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform.h"
#include "test_disc.h"

namespace {

class host_find : public test_disc::disc_test {
 protected:
  // The names FindFirstFileA and FindNextFileA hand out for pattern.
  std::set<std::string> found(const std::string& pattern) {
    std::set<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.insert(data.cFileName);
    while (FindNextFileA(h, &data));
    FindClose(h);
    return names;
  }
};

TEST_F(host_find, wildcards_match_as_on_windows) {
  for (const char* name : {"MY.IA", "MY.IB", "MY.I", "my.iab", "disc.iso", "abc"})
    write_file(name, {1});
  struct find_case {
    const char* pattern;
    std::set<std::string> names;
  };
  const find_case cases[] = {
      {"MY.I?", {"MY.IA", "MY.IB"}},
      {"my.i*", {"MY.IA", "MY.IB", "MY.I", "my.iab"}},
      {"*.ISO", {"disc.iso"}},
      {"*", {"MY.IA", "MY.IB", "MY.I", "my.iab", "disc.iso", "abc"}},
      {"***c", {"abc"}},
      {"a*b*c", {"abc"}},
      {"a?c", {"abc"}},
      {"*b", {"my.iab", "MY.IB"}},
      {"?", {}},
      {"abc?", {}},
      {"*x*", {}},
  };
  for (const find_case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(found(c.pattern), c.names);
  }
}

// A search that tried every way of sharing the name among the '*'s would
// take longer than any test run allows for these.
TEST_F(host_find, many_stars_against_a_long_name) {
  std::string name(240, 'a');
  write_file(name, {1});
  std::string stars_then_v = std::string(40, '*') + "v";
  std::string star_a(80, '*');
  for (std::size_t i = 1; i < star_a.size(); i += 2) star_a[i] = 'a';  // "*a*a...*a"
  EXPECT_EQ(found(stars_then_v), std::set<std::string>{});
  EXPECT_EQ(found(star_a + "v"), std::set<std::string>{});
  EXPECT_EQ(found(star_a), std::set<std::string>{name});
  EXPECT_EQ(found(star_a + "*"), std::set<std::string>{name});
}

}  // namespace
