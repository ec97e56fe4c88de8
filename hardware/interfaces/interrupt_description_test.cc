/*
 * Exercises interrupt classification, the conversions in both directions, the fatal checks and the
 * printed names on small hand-built layouts, and also the text of generated symbol names. The
 * layouts differ in which MIPI streams exist, because an absent kind changes where the
 * neighbouring range ends.
 */
#include "hardware/interfaces/interrupt_description.h"

#include <string>

#include "gtest/gtest.h"
#include "hardware/interfaces/symbol_names.h"

namespace common {
namespace hardware {
namespace {

using T = IpuInterruptType;

// 16 DMA channels, 8 stencil processors, 12 MIPI input and 2 output streams.
InterruptDescription Full() { return {40, 0, 16, 24, 25, 26, 38}; }
// The same without MIPI output streams, and without any MIPI stream.
InterruptDescription InputsOnly() { return {38, 0, 16, 24, 25, 26, 0}; }
// The initialisers are positional: id count, then the DMA, STP, BIF, MMU, MIPI input and MIPI
// output bases. Reordering the fields of the struct would silently change every layout here.
InterruptDescription NoMipi() { return {26, 0, 16, 24, 25, 0, 0}; }

// Takes the first and last id of each range in the full layout, where an off-by-one in a bound
// would show. The InputsOnly row for id 37 covers the range end that comes from the id count
// instead of an output base.
TEST(InterruptDescriptionTest, KindsByIdTable) {
  struct Case {
    InterruptDescription desc;
    int32_t id;
    T type;
  };
  const Case cases[] = {
      {Full(), 0, T::DMA_CHANNEL_INTERRUPT},
      {Full(), 15, T::DMA_CHANNEL_INTERRUPT},
      {Full(), 16, T::STP_INTERRUPT},
      {Full(), 23, T::STP_INTERRUPT},
      {Full(), 24, T::BIF_INTERRUPT},
      {Full(), 25, T::MMU_INTERRUPT},
      {Full(), 26, T::MIPI_INPUT_INTERRUPT},
      {Full(), 37, T::MIPI_INPUT_INTERRUPT},
      {Full(), 38, T::MIPI_OUTPUT_INTERRUPT},
      {Full(), 39, T::MIPI_OUTPUT_INTERRUPT},
      {InputsOnly(), 26, T::MIPI_INPUT_INTERRUPT},
      {InputsOnly(), 37, T::MIPI_INPUT_INTERRUPT},
      {NoMipi(), 25, T::MMU_INTERRUPT},
  };
  for (const Case& c : cases) {
    // The id is added to the message because all rows share this one line.
    EXPECT_EQ(c.desc.get_interrupt_type(c.id), c.type) << "id " << c.id;
  }
}

// Uses STP ids from 1 and stream indices from 0: STP 1 is 1 + 16 - 1 = 16, and input stream 3 is 3
// + 26 = 29.
TEST(InterruptDescriptionTest, Conversions) {
  const InterruptDescription d = Full();
  EXPECT_EQ(d.GetStpInterruptId(1), 16);
  EXPECT_EQ(d.StpIdFromInterruptId(16), 1);
  EXPECT_EQ(d.StpIdFromInterruptId(23), 8);
  EXPECT_EQ(d.GetDmaChannelInterruptId(7), 7);
  EXPECT_EQ(d.GetMipiInputInterruptId(3), 29);
  EXPECT_EQ(d.MipiInputFromInterruptId(29), 3);
  EXPECT_EQ(d.GetMipiOutputInterruptId(1), 39);
  EXPECT_EQ(d.MipiOutputFromInterruptId(39), 1);
  // Index conversions check nothing: STP 9 lands on the BIF interrupt.
  EXPECT_EQ(d.GetStpInterruptId(9), 24);
}

// The patterns are regular expressions matched against the dying process's error output, hence the
// escaped parentheses. They include variable names from the checks, so renaming a local there
// breaks these tests.
TEST(InterruptDescriptionDeathTest, RangeAndKindChecks) {
  const InterruptDescription d = Full();
  EXPECT_DEATH(d.get_interrupt_type(-1), "Check failed: interrupt_id >= 0 \\(-1 vs. 0\\)");
  EXPECT_DEATH(d.get_interrupt_type(40),
               "Check failed: interrupt_id < num_interrupts \\(40 vs. 40\\)");
  EXPECT_DEATH(
      d.StpIdFromInterruptId(3),
      "Check failed: common::hardware::IpuInterruptType::STP_INTERRUPT == "
      "get_interrupt_type\\(interrupt_id\\) \\(stp_interrupt vs. dma_channel_interrupt\\)");
  EXPECT_DEATH(d.MipiInputFromInterruptId(38),
               "MIPI_INPUT_INTERRUPT == get_interrupt_type\\(interrupt_id\\) "
               "\\(mipi_input_interrupt vs. mipi_output_interrupt\\)");
  EXPECT_DEATH(d.MipiOutputFromInterruptId(25), "\\(mipi_output_interrupt vs. mmu_interrupt\\)");
  // Id 40 is one past the end, so the range check inside the classification fires before the kinds
  // are compared.
  EXPECT_DEATH(d.MipiOutputFromInterruptId(40), "interrupt_id < num_interrupts");
}

TEST(InterruptDescriptionTest, PrintedKinds) {
  EXPECT_STREQ(IpuInterruptTypeName(T::UNKNOWN_INTERRUPT), "Unknown interrupt");
  EXPECT_STREQ(IpuInterruptTypeName(T::BIF_INTERRUPT), "bif_interrupt");
  // The enumeration has a fixed underlying type, so casting 17 is well defined although no
  // enumerator has that value.
  EXPECT_STREQ(IpuInterruptTypeName(static_cast<T>(17)), "Unknown interrupt");
}

TEST(SymbolNamesTest, Table) {
  struct Case {
    std::string got, want;
  };
  // Bound numbers 0, 1 and 2 give start, end and step. Others, such as 3 and -1, leave that part
  // empty but keep both dots.
  const Case cases[] = {
      {BoundSymbolName("y", 1, 0), "__y.end.0"},
      {BoundSymbolName("x", 0, 12), "__x.start.12"},
      {BoundSymbolName("x", 2, -1), "__x.step.-1"},
      {BoundSymbolName("y", 3, 0), "__y..0"},
      {BoundSymbolName("y", -1, 0), "__y..0"},
      {InputSymbolName("a", "b", "c"), "__a.b.input.c"},
      {PaddingSymbolName("a", "b", "c"), "__a.b.padding.c"},
      {UpdateBoundSymbolName("a", "b", "c"), "__a.b.update_bound.c"},
      {InputSymbolName("", "", ""), "__..input."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// Without MIPI input streams (base 0) no id is a MIPI input, not even the
// ids below the output streams or id 0.
TEST(InterruptDescriptionTest, NoMipiInputNeverAnswersMipiInput) {
  // Outputs take ids 26 to 29, directly after the MMU interrupt at 25.
  const InterruptDescription outputs_only{30, 0, 16, 24, 25, 0, 26};
  for (int32_t id = 0; id < outputs_only.num_interrupt_ids; ++id) {
    EXPECT_NE(outputs_only.GetInterruptType(id), T::MIPI_INPUT_INTERRUPT) << "id " << id;
  }
  // Id 0 equals the unused input base, yet must still be a DMA channel.
  EXPECT_EQ(outputs_only.GetInterruptType(0), T::DMA_CHANNEL_INTERRUPT);
  EXPECT_EQ(outputs_only.GetInterruptType(26), T::MIPI_OUTPUT_INTERRUPT);
}

}  // namespace
}  // namespace hardware
}  // namespace common
