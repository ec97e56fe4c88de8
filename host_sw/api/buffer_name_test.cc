/*
 * Checks that a split suffix is removed when complete, even if that leaves an empty name, and that
 * StripSuffix dies, with its exact message, on a string lacking the suffix.
 */
#include "host_sw/api/buffer_name.h"

#include <string>
#include <utility>

#include "gtest/gtest.h"

namespace {

TEST(NameTest, StripSplitSuffix) {
  const std::pair<std::string, std::string> cases[] = {
      {"input.splitted_one", "input"},
      {"input.splitted_two", "input"},
      {"input.splitted", "input.splitted"},
      {"input", "input"},
      {".splitted_two", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(StripSplitSuffix(in), out) << in;
  EXPECT_EQ(StripSuffix("abc.x", ".x"), "abc");
  EXPECT_DEATH(StripSuffix("abc", ".x"),
               "buffer_name\\.cc:[0-9]+ Check failed: ends_with\\(s, suffix\\) \n");
}

}  // namespace
