/*
 * Names the instruction modifiers and derives width, precision and flags from a set of them. Add
 * sets one bit and calls UpdateProperties, which recomputes each derived field from the bits, so
 * the getters always match the set. The enumerator value serves both as bit number and as index
 * into the name table.
 */
#include "compiler/representation/isa_enums.h"

#include "base/logging.h"

namespace {

// Must stay in enumerator order: index 7 is "b16" because INSTRUCTION_MODIFIER_b16 is 7.
constexpr const char* kModifierNames[kNumInstructionModifiers] = {
    "sat", "s",  "pk",   "ci",  "co", "ov",  "b8",     "b16",    "b32",
    "b64", "f0", "f1",   "f2",  "f4", "f8",  "f12",    "f16",    "fp",
    "rtn", "nh", "phys", "chk", "nb", "raw", "flip_x", "flip_y", "shared"};

}  // namespace

const char* InstructionModifierName(InstructionModifier modifier) {
  if (modifier < 0 || modifier >= kNumInstructionModifiers) LOG_UNREACHABLE();
  return kModifierNames[modifier];
}

void InstructionModifiers::Add(InstructionModifier modifier) {
  CHECK(modifier >= 0 && modifier < kNumInstructionModifiers);
  // Adding a member twice changes nothing.
  bits_ |= uint64_t{1} << modifier;
  UpdateProperties();
}

void InstructionModifiers::UpdateProperties() {
  // The bit is already set here, so the failure text shows the conflicting set.
  CHECK_LE(((Has(INSTRUCTION_MODIFIER_b8) ? 1 : 0) + (Has(INSTRUCTION_MODIFIER_b16) ? 1 : 0) +
            (Has(INSTRUCTION_MODIFIER_b32) ? 1 : 0) + (Has(INSTRUCTION_MODIFIER_b64) ? 1 : 0)),
           1)
      << "Multiple size modifiers specified for " << ToString();
  // f0 is not counted: {f0, f4} passes and yields 4 fraction bits.
  CHECK_LE(((Has(INSTRUCTION_MODIFIER_f1) ? 1 : 0) + (Has(INSTRUCTION_MODIFIER_f2) ? 1 : 0) +
            (Has(INSTRUCTION_MODIFIER_f4) ? 1 : 0) + (Has(INSTRUCTION_MODIFIER_f8) ? 1 : 0) +
            (Has(INSTRUCTION_MODIFIER_f12) ? 1 : 0) + (Has(INSTRUCTION_MODIFIER_f16) ? 1 : 0)),
           1)
      << "Multiple precision modifiers specified for " << ToString();

  element_width_ = Has(INSTRUCTION_MODIFIER_b8)    ? 8
                   : Has(INSTRUCTION_MODIFIER_b32) ? 32
                   : Has(INSTRUCTION_MODIFIER_b64) ? 64
                                                   : 16;
  fraction_bits_ = Has(INSTRUCTION_MODIFIER_f1)    ? 1
                   : Has(INSTRUCTION_MODIFIER_f2)  ? 2
                   : Has(INSTRUCTION_MODIFIER_f4)  ? 4
                   : Has(INSTRUCTION_MODIFIER_f8)  ? 8
                   : Has(INSTRUCTION_MODIFIER_f12) ? 12
                   : Has(INSTRUCTION_MODIFIER_f16) ? 16
                                                   : 0;
  is_signed_ = Has(INSTRUCTION_MODIFIER_s);
  is_packed_ = Has(INSTRUCTION_MODIFIER_pk);
  is_saturating_ = Has(INSTRUCTION_MODIFIER_sat);
  has_carry_in_ = Has(INSTRUCTION_MODIFIER_ci);
  has_carry_out_ = Has(INSTRUCTION_MODIFIER_co);
  has_overflow_ = Has(INSTRUCTION_MODIFIER_ov);
  is_fixed_point_ = Has(INSTRUCTION_MODIFIER_fp);
  nh_absent_ = !Has(INSTRUCTION_MODIFIER_nh);
  // Needs fraction_bits_ from above. With f12 and rtn it is 1 << 11 = 2048; the zero test avoids a
  // shift by -1.
  rounding_addend_ =
      (Has(INSTRUCTION_MODIFIER_rtn) && fraction_bits_ != 0) ? (1 << (fraction_bits_ - 1)) : 0;
}

std::string InstructionModifiers::ToString() const {
  std::string text;
  for (int32_t bit = 0; bit < kNumInstructionModifiers; ++bit) {
    if ((bits_ >> bit) & 1) {
      text += ".";
      text += kModifierNames[bit];
    }
  }
  return text;
}

InstructionModifiers MakeDefaultModifiers() {
  InstructionModifiers modifiers;
  modifiers.Add(INSTRUCTION_MODIFIER_b16);
  modifiers.Add(INSTRUCTION_MODIFIER_s);
  return modifiers;
}
