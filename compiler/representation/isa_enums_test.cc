/*
 * Checks the text and derived properties of modifier sets, the default set, and the fatal
 * conflicts. Make builds a set through repeated Add calls, so the checks in UpdateProperties run
 * after each member and not just on the finished set.
 */
#include "compiler/representation/isa_enums.h"

#include <vector>

#include "gtest/gtest.h"

namespace {

InstructionModifiers Make(const std::vector<InstructionModifier>& members) {
  InstructionModifiers modifiers;
  for (InstructionModifier m : members) modifiers.Add(m);
  return modifiers;
}

// Each row gives the members and the values expected from them. Half of the lowest integer step is
// the rounding addend: f8 with rtn gives 1 << 7 = 128, while rtn without fraction bits gives 0.
TEST(InstructionModifiersTest, DerivedPropertiesTable) {
  struct Case {
    std::vector<InstructionModifier> members;
    std::string text;
    int32_t width;
    int32_t fraction_bits;
    int32_t addend;
    bool nh_absent;
  };
  const Case cases[] = {
      {{}, "", 16, 0, 0, true},
      {{INSTRUCTION_MODIFIER_s, INSTRUCTION_MODIFIER_b16}, ".s.b16", 16, 0, 0, true},
      {{INSTRUCTION_MODIFIER_f0, INSTRUCTION_MODIFIER_f4}, ".f0.f4", 16, 4, 0, true},
      {{INSTRUCTION_MODIFIER_f12, INSTRUCTION_MODIFIER_rtn}, ".f12.rtn", 16, 12, 2048, true},
      {{INSTRUCTION_MODIFIER_f16, INSTRUCTION_MODIFIER_rtn}, ".f16.rtn", 16, 16, 32768, true},
      {{INSTRUCTION_MODIFIER_rtn}, ".rtn", 16, 0, 0, true},
      {{INSTRUCTION_MODIFIER_b8, INSTRUCTION_MODIFIER_f8, INSTRUCTION_MODIFIER_rtn},
       ".b8.f8.rtn",
       8,
       8,
       128,
       true},
      {{INSTRUCTION_MODIFIER_b64}, ".b64", 64, 0, 0, true},
      {{INSTRUCTION_MODIFIER_nh}, ".nh", 16, 0, 0, false},
      // Bit order, not insertion order.
      {{INSTRUCTION_MODIFIER_shared, INSTRUCTION_MODIFIER_sat, INSTRUCTION_MODIFIER_phys},
       ".sat.phys.shared",
       16,
       0,
       0,
       true},
  };
  for (const Case& c : cases) {
    const InstructionModifiers m = Make(c.members);
    // The text is also streamed into the checks below, where it identifies the failing row.
    EXPECT_EQ(m.ToString(), c.text);
    EXPECT_EQ(m.element_width(), c.width) << c.text;
    EXPECT_EQ(m.fraction_bits(), c.fraction_bits) << c.text;
    EXPECT_EQ(m.rounding_addend(), c.addend) << c.text;
    EXPECT_EQ(m.nh_absent(), c.nh_absent) << c.text;
  }
}

TEST(InstructionModifiersTest, DefaultSetIsSignedSixteenBit) {
  const InstructionModifiers m = MakeDefaultModifiers();
  EXPECT_EQ(m.ToString(), ".s.b16");
  EXPECT_TRUE(m.is_signed());
  EXPECT_FALSE(m.is_saturating());
  EXPECT_FALSE(m.Has(INSTRUCTION_MODIFIER_phys));
  EXPECT_EQ(m.element_width(), 16);
}

// Make dies on its second Add, when the set first holds two members of one group. The pattern is a
// regular expression, so the dots of the set's text are escaped.
TEST(InstructionModifiersDeathTest, TwoSizesOrTwoPrecisions) {
  EXPECT_DEATH(Make({INSTRUCTION_MODIFIER_b8, INSTRUCTION_MODIFIER_b16}),
               "Multiple size modifiers specified for \\.b8\\.b16");
  EXPECT_DEATH(Make({INSTRUCTION_MODIFIER_f1, INSTRUCTION_MODIFIER_f16}),
               "Multiple precision modifiers specified for \\.f1\\.f16");
}

}  // namespace
