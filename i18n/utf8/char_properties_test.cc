/*
 * Looks properties up by their registered names and checks membership, walking order and the fatal
 * messages for bad input. The small sets named "test" and "t" are built directly with the public
 * constructors, so they need no registration. EXPECT_DEATH runs its statement in a child process
 * and matches the message as a regular expression, hence the escaped brackets.
 */
#include "i18n/utf8/char_properties.h"

#include "gtest/gtest.h"

namespace i18n {
namespace utf8 {
namespace {

TEST(CharPropertiesTest, Membership) {
  struct Case {
    const char* name;
    int32_t c;
    bool member;
  } cases[] = {
      {"digit", 0x0660, true},
      {"digit", 0xFF10, false},
      {"punctuation", 0x0021, true},
      {"punctuation", 0x00BF, true},
      {"punctuation", 0x007E, true},
      {"punctuation", 0x0041, false},
      {"separator", 0x0009, true},
      {"separator", 0x2028, true},
      {"open_punc", 0x201E, true},
      {"close_punc", 0x201E, false},
      {"token_prefix_symbol", 0x20B1, true},
      {"punctuation_or_symbol", 0x2074, true},
      {"katakana", 0xFF9F, true},
      {"katakana", 0xFFA0, false},
  };
  for (const Case& c : cases) {
    const CharProperty* p = CharProperty::Lookup(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->HoldsCharacter(c.c), c.member) << c.name << " " << std::hex << c.c;
  }
  // Equal pointers show that the second lookup returns the property built by the first, not a new
  // copy.
  EXPECT_EQ(CharProperty::Lookup("digit"), CharProperty::Lookup("digit"));
}

TEST(CharPropertiesTest, NextElementAfterAndDuplicates) {
  const CharProperty* p = CharProperty::Lookup("line_separator");
  ASSERT_NE(p, nullptr);
  // Starting from -1 and passing each result back in walks the set in ascending order; -1 then
  // ends the walk.
  EXPECT_EQ(p->NextElementAfter(-1), 0x2028);
  EXPECT_EQ(p->NextElementAfter(0x2028), -1);
  // 0x41 given alone, inside a range and alone again is one member.
  const int32_t members[] = {0x41, -1, 0x41, 0x43, -2, 0x41, 0x50};
  CharProperty q("test", members, sizeof(members) / sizeof(members[0]));
  EXPECT_EQ(q.NextElementAfter(-1), 0x41);
  EXPECT_EQ(q.NextElementAfter(0x41), 0x42);
  // Nothing from 0x44 to 0x4F was added, so the walk jumps the gap.
  EXPECT_EQ(q.NextElementAfter(0x43), 0x50);
  EXPECT_EQ(q.NextElementAfter(0x50), -1);
}

TEST(CharPropertiesTest, UnknownNameIsNullNotFatal) {
  EXPECT_EQ(CharProperty::Lookup("no_such_property"), nullptr);
}

TEST(CharPropertiesDeathTest, BadInput) {
  const int32_t surrogate[] = {0xD800};
  EXPECT_DEATH(CharProperty("t", surrogate, 1),
               "Check failed: UniLib::IsValidCodepoint\\(c\\) Unicode in t out of range: 0xD800");
  // All four values of the range form are present, so this is read as a range and fails on its
  // order, not on -1 as a code point.
  const int32_t range[] = {-1, 0x43, 0x41, -2};
  EXPECT_DEATH(CharProperty("t", range, 4),
               "Check failed: lower <= upper : invalid char range in t: \\['C', 'A'\\]");
  // A -1 with fewer than four values left is a code point of its own.
  const int32_t short_range[] = {-1, 0x41, 0x43};
  EXPECT_DEATH(CharProperty("t", short_range, 3), "out of range: -1");
  // A lambda without captures converts to the `init` function pointer.
  EXPECT_DEATH(CharProperty("t", [](CharProperty* p) { p->AddCharProperty("nope"); }),
               "unknown char property \"nope\" in t");
}

}  // namespace
}  // namespace utf8
}  // namespace i18n
