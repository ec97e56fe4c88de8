/*
 * Exercises the flag defaults, the cached server answer, the number parser and the simulator
 * option parser, which has its tests here too. The number cases share one table that compares the
 * result, the value and where the cursor ends up. Malformed option strings end the process, so
 * death tests match them by their message.
 */
#include "apps/halide/common/runtime_utils.h"

#include <string>

#include "apps/halide/common/simulator_options_utils.h"
#include "gtest/gtest.h"

namespace {

TEST(RuntimeFlagsTest, Defaults) {
  EXPECT_EQ(FLAGS_simulator_options, "");
  EXPECT_FALSE(FLAGS_dump_to_sluice);
  EXPECT_TRUE(FLAGS_use_async_ipu_runtime);
  EXPECT_FALSE(FLAGS_logtostderr);
  EXPECT_EQ(FLAGS_test_srcdir, "");
}

TEST(QuarnServerTest, AnswerIsCachedAndCanBeOverridden) {
  // No fake link driver is plugged in here: the node does not exist.
  EXPECT_FALSE(IsQuarnServer());
  // The query above has already spent the once flag, so this store alone decides the next answer.
  SetQuarnServerForTesting(true);
  EXPECT_TRUE(IsQuarnServer());
  SetQuarnServerForTesting(false);
  EXPECT_FALSE(IsQuarnServer());
}

TEST(ParseUintTokenTest, Table) {
  struct Case {
    const char* text;
    bool ok;
    int value;
    // Rest of the text at the cursor afterwards; null: cursor null.
    const char* rest;
  };
  // The end of the text shows up in two forms: "34" stops at the terminator and gives a null
  // cursor, while "0x1f\n" steps over its newline and leaves the cursor at an empty string.
  const Case cases[] = {
      {"12 34", true, 12, "34"},
      {"34", true, 34, nullptr},
      {"0x1f\n", true, 31, ""},
      {"010 ", true, 8, ""},
      {"99999999999 ", true, 2147483647, ""},
      {"12a", false, 0, "12a"},
      {"abc", false, 0, "abc"},
      {"", false, 0, ""},
  };
  for (const Case& c : cases) {
    const char* cursor = c.text;
    int value = 0;
    EXPECT_EQ(ParseUintToken(&cursor, " \n", &value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
    if (c.rest == nullptr) {
      EXPECT_EQ(cursor, nullptr) << c.text;
    } else {
      ASSERT_NE(cursor, nullptr) << c.text;
      EXPECT_EQ(std::string(cursor), c.rest) << c.text;
    }
    if (!c.ok) {
      EXPECT_EQ(cursor, c.text) << "a refused token leaves the cursor: " << c.text;
    }
  }
  int value = 0;
  EXPECT_FALSE(ParseUintToken(nullptr, " ", &value));
  const char* null_cursor = nullptr;
  EXPECT_FALSE(ParseUintToken(&null_cursor, " ", &value));
}

TEST(SimulatorOptionsTest, PairsInOrder) {
  EXPECT_TRUE(ParseSimulatorOptions("").empty());
  const auto pairs = ParseSimulatorOptions("dump_path:/tmp/x,trace:1");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>("dump_path", "/tmp/x")));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>("trace", "1")));
}

TEST(SimulatorOptionsDeathTest, Malformed) {
  // The split gives "a:1" and an empty piece; the first passes and the second hits the check.
  EXPECT_DEATH(ParseSimulatorOptions("a:1,"),
               "Check failed: !pair.empty\\(\\) Empty option specified or hanging comma at end "
               "of string");
  EXPECT_DEATH(ParseSimulatorOptions("a"),
               "key_value.size\\(\\) == 2 \\(1 vs. 2\\) Incorrect simulator option formatting: a\n"
               "Usage: --simulator_options=<key0>:<val0>,<key1>:<val1>,...");
  // Splitting at each colon gives three pieces, so a value cannot contain a colon.
  EXPECT_DEATH(ParseSimulatorOptions("a:b:c"),
               "\\(3 vs. 2\\) Incorrect simulator option formatting: a:b:c");
}

}  // namespace
