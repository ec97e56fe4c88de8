/*
 * Checks the option record through its public interface: defaults, text conversion, repeated sets,
 * and the fatal end on an unknown name.
 */
#include "compiler/translation/translator_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

// Samples defaults of each member type; the last check runs operator== over the whole table.
TEST(TranslatorOptionsTest, Defaults) {
  const TranslatorOptions options;
  EXPECT_TRUE(options.match_boundaries);
  EXPECT_FALSE(options.cover_input_regions);
  EXPECT_EQ(options.dma_transfer_region_width_words, 64);
  EXPECT_EQ(options.max_unrolled_visa_size, 250);
  EXPECT_EQ(options.affinity_mapper_max_iterations, 1);
  EXPECT_EQ(options.dump_path, ".");
  EXPECT_EQ(options.fb_extra_rows, "");
  EXPECT_EQ(options, TranslatorOptions());
}

// Feeds each text to an integer and a boolean option, since both go through the same parser.
TEST(TranslatorOptionsTest, ValuesParseAsAtoiDoes) {
  struct Case {
    const char* value;
    int32_t as_int;
    bool as_bool;
  };
  // The minimum is written as -2147483647 - 1 because the literal 2147483648 does not fit a 32-bit
  // int.
  const std::vector<Case> cases = {
      {"1", 1, true},
      {"17", 17, true},
      {"0", 0, false},
      {"true", 0, false},  // words are not numbers
      {"false", 0, false},
      {" 3x", 3, true},
      {"x3", 0, false},
      {"-7", -7, true},
      {"", 0, false},
      {"99999999999999999999", 2147483647, true},  // saturates instead of overflowing
      {"-99999999999999999999", -2147483647 - 1, true},
      {"4294967296", 2147483647, true},
  };
  for (const Case& c : cases) {
    // A fresh record per case keeps one result from hiding the next.
    TranslatorOptions options;
    options.SetOption("estimated_ipc", c.value);
    options.SetOption("enable_sliding_buffer", c.value);
    EXPECT_EQ(options.estimated_ipc, c.as_int) << c.value;
    EXPECT_EQ(options.enable_sliding_buffer, c.as_bool) << c.value;
  }
}

TEST(TranslatorOptionsTest, StringsAndRepeats) {
  TranslatorOptions options;
  options.SetOption("dump_path", "");
  EXPECT_EQ(options.dump_path, "");
  options.SetOption("support_alignment_x", "8");
  // The second set must win: 16, not 8.
  options.SetOption("support_alignment_x", "16");
  EXPECT_EQ(options.support_alignment_x, 16);
  EXPECT_NE(options, TranslatorOptions());
}

TEST(TranslatorOptionsDeathTest, UnknownNames) {
  // Wrong case, a trailing blank and an absent name each miss the exact match.
  for (const char* name : {"Match_boundaries", "match_boundaries ", "no_such_option"}) {
    TranslatorOptions options;
    // EXPECT_DEATH runs the call in a child process, so the loop carries on after each death.
    EXPECT_DEATH(options.SetOption(name, "1"),
                 HasSubstr(std::string("Unreachable code Unknown translator option: ") + name))
        << name;
  }
}

}  // namespace
