/*
 * Tests two kinds of interrupt record: the list of interrupts to wait for, and the arrivals noted
 * as they come in. A wait list is filled first and then finalised, which gives it an identity and
 * closes it to additions. Arrivals are held separately and compared with a mask taken from the
 * wait list. A shared description turns STP and MIPI ids into bit positions.
 */
#include "compiler/common/interrupt_config.h"

#include "gtest/gtest.h"
#include "hardware/interfaces/interrupt_description.h"
#include "platform/android/log.h"

namespace osk_hal {
namespace {

// 16 DMA channels, 4 STPs from 16, BIF 20, MMU 21, MIPI inputs from 22, outputs from 26.
common::hardware::InterruptDescription Description() {
  common::hardware::InterruptDescription d;
  d.num_interrupt_ids = 28;
  d.dma_channel_interrupt_base = 0;
  d.stp_interrupt_base = 16;
  d.bif_interrupt_base = 20;
  d.mmu_interrupt_base = 21;
  d.mipi_input_interrupt_base = 22;
  d.mipi_output_interrupt_base = 26;
  return d;
}

TEST(WaitInterrupts, MasksEntriesAndConversions) {
  const auto desc = Description();
  WaitInterrupts wait;
  wait.set_interrupt_description(&desc);
  wait.AddWaitInterrupt(3, 1, false);
  // STP ids count from 1, so STP 2 becomes 16 + 2 - 1 = 17. MIPI ids count from 0: input 1 becomes
  // 22 + 1 = 23 and output 0 becomes 26.
  wait.AddWaitStpInterrupt(2, 0);
  wait.AddWaitMipiInputInterrupt(1);
  wait.AddWaitMipiOutputInterrupt(0);
  EXPECT_EQ(wait.interrupts_mask(), (1ull << 3) | (1ull << 17) | (1ull << 23) | (1ull << 26));
  EXPECT_EQ(wait.required_interrupts_mask(), (1ull << 3) | (1ull << 23) | (1ull << 26));
  const auto& list = wait.wait_interrupts();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_TRUE(list[1].priority);
  EXPECT_TRUE(list[2].priority);
  EXPECT_EQ(list[2].required, 1);
  EXPECT_FALSE(list[3].priority);
  EXPECT_EQ(list[3].required, 1);
}

TEST(WaitInterrupts, IdentitiesDifferAndNeedTheFinalisedList) {
  WaitInterrupts a, b;
  a.set_initialized();
  b.set_initialized();
  EXPECT_NE(a.id(), b.id());
  WaitInterrupts c;
  EXPECT_DEATH(c.id(), "Check failed: initialized_ ");
  EXPECT_DEATH(a.AddWaitInterrupt(1, 1, false), "Check failed: !initialized_ ");
  c.AddWaitInterrupt(5, 1, false);
  // The id alone makes a duplicate; a different count and priority do not help.
  EXPECT_DEATH(c.AddWaitInterrupt(5, 0, true),
               "0 == interrupts_mask_ & InterruptIdToMask\\(interrupt_id\\).*AddWaitInterrupt "
               "called for already added interrupt id: 5");
}

TEST(TriggeredInterrupts, NothingRequiredIsContainedAtOnce) {
  WaitInterrupts wait;
  wait.AddWaitInterrupt(4, 0, false);
  TriggeredInterrupts t;
  // The only entry requires 0 arrivals, so the required mask is 0 and an empty record contains it.
  EXPECT_TRUE(t.ContainsAll(wait.required_interrupts_mask()));
  EXPECT_FALSE(t.ContainsAll(wait.interrupts_mask()));
}

TEST(TriggeredInterrupts, StpRecordsRemoveAndReset) {
  const auto desc = Description();
  TriggeredInterrupts t(&desc, 4);
  t.AddInterrupt(17, 100, 0, 1);
  t.AddInterrupt(17, 200, 0, 2);
  t.AddInterrupt(3, 300, -1, 3);
  ASSERT_EQ(t.stp_interrupts().size(), 2u);
  EXPECT_EQ(t.stp_interrupts()[0].stp_id, 2);
  // Removal drops the oldest record of the id, stamped 100, and clears the mask bit, so a second
  // removal is fatal although the record stamped 200 remains.
  t.RemoveInterrupt(17);
  EXPECT_EQ(t.interrupts().size(), 2u);
  EXPECT_EQ(t.interrupts()[0].timestamp, 200u);
  EXPECT_EQ(t.stp_interrupts().size(), 1u);
  EXPECT_FALSE(t.HasInterrupt(17));
  EXPECT_EQ(t.current_interrupts().size(), 3u);  // Untouched by a removal.
  EXPECT_DEATH(t.RemoveInterrupt(17), "0 != interrupts_mask_ & InterruptIdToMask");

  android_log::Clear();
  // Ordinary interrupts are logged before STP ones, so id 3 comes first despite its later
  // timestamp.
  t.LogInterruptTimestamps();
  auto records = android_log::Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].text.find("Interrupt Id: 3 Timestamp (ns): 300 Error: -1 Payload: 3"),
            std::string::npos);
  EXPECT_NE(
      records[1].text.find("STP Id: 2 (Interrupt Id: 17) Timestamp (ns): 200 Error: 0 Payload: 2"),
      std::string::npos);

  t.set_remaining_time(absl::Seconds(3));
  t.Reset();
  EXPECT_EQ(t.remaining_time(), absl::ZeroDuration());
  EXPECT_TRUE(t.interrupts().empty());
  EXPECT_EQ(t.interrupts_mask(), 0u);
  EXPECT_TRUE(t.stp_interrupts().empty());  // Still tracking: the STP count stays.
}

TEST(TriggeredInterrupts, WithoutStpsTheyAreOrdinary) {
  const auto desc = Description();
  TriggeredInterrupts t(&desc, 0);
  t.AddInterrupt(17, 1, 0, 0);
  EXPECT_EQ(t.interrupts().size(), 1u);
  // Id 17 was recorded above, but with an STP count of 0 asking for the STP list is fatal.
  EXPECT_DEATH(t.stp_interrupts(), "num_stps_ > 0");
}

}  // namespace
}  // namespace osk_hal
