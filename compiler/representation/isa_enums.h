// Instruction modifiers: the suffixes of the IPU instruction set (.s, .b16,
// .f8 ...) that select element width, fixed-point precision and a few options
// of an instruction or of a program buffer's accesses.
#ifndef COMPILER_REPRESENTATION_ISA_ENUMS_H_
#define COMPILER_REPRESENTATION_ISA_ENUMS_H_

#include <cstdint>
#include <string>

// The value is the bit number in an InstructionModifiers set.
enum InstructionModifier : int32_t {
  INSTRUCTION_MODIFIER_sat = 0,
  INSTRUCTION_MODIFIER_s = 1,
  INSTRUCTION_MODIFIER_pk = 2,
  INSTRUCTION_MODIFIER_ci = 3,
  INSTRUCTION_MODIFIER_co = 4,
  INSTRUCTION_MODIFIER_ov = 5,
  INSTRUCTION_MODIFIER_b8 = 6,
  INSTRUCTION_MODIFIER_b16 = 7,
  INSTRUCTION_MODIFIER_b32 = 8,
  INSTRUCTION_MODIFIER_b64 = 9,
  INSTRUCTION_MODIFIER_f0 = 10,
  INSTRUCTION_MODIFIER_f1 = 11,
  INSTRUCTION_MODIFIER_f2 = 12,
  INSTRUCTION_MODIFIER_f4 = 13,
  INSTRUCTION_MODIFIER_f8 = 14,
  INSTRUCTION_MODIFIER_f12 = 15,
  INSTRUCTION_MODIFIER_f16 = 16,
  INSTRUCTION_MODIFIER_fp = 17,
  INSTRUCTION_MODIFIER_rtn = 18,
  INSTRUCTION_MODIFIER_nh = 19,
  INSTRUCTION_MODIFIER_phys = 20,
  INSTRUCTION_MODIFIER_chk = 21,
  INSTRUCTION_MODIFIER_nb = 22,
  INSTRUCTION_MODIFIER_raw = 23,
  INSTRUCTION_MODIFIER_flip_x = 24,
  INSTRUCTION_MODIFIER_flip_y = 25,
  INSTRUCTION_MODIFIER_shared = 26,
};
constexpr int32_t kNumInstructionModifiers = 27;

// "sat", "s", ... "shared"; fatal "Unreachable code " outside the enumeration.
const char* InstructionModifierName(InstructionModifier modifier);

// A set of modifiers with the properties derived from it. A plain value.
class InstructionModifiers {
 public:
  // The empty set, refreshed: width 16, no fraction bits, `nh` absent.
  InstructionModifiers() { UpdateProperties(); }

  bool Has(InstructionModifier modifier) const { return (bits_ >> modifier) & 1; }
  // Sets the modifier's bit, then UpdateProperties.
  void Add(InstructionModifier modifier);

  // Checks the set and derives the properties. Fatal "Multiple size modifiers
  // specified for " / "Multiple precision modifiers specified for " and the
  // set's text when it holds more than one of b8..b64 / of f1..f16.
  void UpdateProperties();

  // "." and the name of each member, in bit order; "" for the empty set.
  std::string ToString() const;

  uint64_t bits() const { return bits_; }
  int32_t element_width() const { return element_width_; }
  int32_t fraction_bits() const { return fraction_bits_; }
  // 2^(fraction bits - 1) with `rtn` and fraction bits; else 0.
  int32_t rounding_addend() const { return rounding_addend_; }
  bool is_signed() const { return is_signed_; }
  bool is_packed() const { return is_packed_; }
  bool is_saturating() const { return is_saturating_; }
  bool has_carry_in() const { return has_carry_in_; }
  bool has_carry_out() const { return has_carry_out_; }
  bool has_overflow() const { return has_overflow_; }
  bool is_fixed_point() const { return is_fixed_point_; }
  bool nh_absent() const { return nh_absent_; }

  bool operator==(const InstructionModifiers& o) const { return bits_ == o.bits_; }
  bool operator!=(const InstructionModifiers& o) const { return bits_ != o.bits_; }

 private:
  uint64_t bits_ = 0;
  int32_t element_width_ = 16;
  int32_t fraction_bits_ = 0;
  int32_t rounding_addend_ = 0;
  bool is_signed_ = false;
  bool is_packed_ = false;
  bool is_saturating_ = false;
  bool has_carry_in_ = false;
  bool has_carry_out_ = false;
  bool has_overflow_ = false;
  bool is_fixed_point_ = false;
  bool nh_absent_ = true;
};

// {b16, s}: the set every program buffer of a stored graph gets.
InstructionModifiers MakeDefaultModifiers();

#endif  // COMPILER_REPRESENTATION_ISA_ENUMS_H_
