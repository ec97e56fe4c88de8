// The interrupt wait: its record, the shared time-out budget, retries,
// cancellation and time-out.
#include <errno.h>
#include <fcntl.h>

#include <thread>

#include "gtest/gtest.h"
#include "hardware/hal/hal_test_fixture.h"
#include "hardware/hal/ipu_driver_commands.h"
#include "platform/device/device.h"

namespace hardware {
namespace {

using namespace mosaro_driver;  // NOLINT
using testing::At;
using testing::FakeIpu;

// Checks the interrupt wait through the records that reach the fake driver: a 24-byte header
// followed by 24 bytes per interrupt. Most tests finalise a list, raise interrupts on the fake
// beforehand so that the wait can finish, and then read the journal. State carries over between
// calls: a wait on the same list that ended before its required interrupts arrived continues with
// the remaining time. Completion, cancellation, time-out or a different list brings back the full
// time-out. The fake charges a fixed cost per wait, so the remaining times can be compared
// exactly.
constexpr int64_t kSecond = 1000000000;

// The cost is what one wait takes from the budget. A quarter of a second leaves 750 ms of a
// one-second time-out, and 0 leaves it whole.
platform::FakeMosaroOptions Options(int64_t wait_cost_ns) {
  platform::FakeMosaroOptions o = platform::FakeMosaroOptionsForHardwareId(6);
  o.wait_cost_ns = wait_cost_ns;
  return o;
}

// DMA channel 0 required, STP interrupt 20 with priority, interrupt 30 optional.
void ThreeInterrupts(osk_hal::WaitInterrupts* wait) {
  wait->set_timeout(absl::Seconds(1));
  wait->AddWaitInterrupt(0, 1, false);
  wait->AddWaitInterrupt(20, 0, true);
  wait->AddWaitInterrupt(30, 0, false);
  wait->set_initialized();
}

TEST(HalWait, RecordLayout) {
  FakeIpu ipu(Options(0));
  osk_hal::WaitInterrupts wait;
  ThreeInterrupts(&wait);
  // Raised before the wait is issued; the fake keeps it pending, so no second thread is needed.
  ipu.fake.RaiseInterrupt(0, -7, 0xBEEF);
  osk_hal::TriggeredInterrupts triggered;
  ASSERT_EQ(ipu.hal->WaitForInterrupts(wait, &triggered), 0);
  auto r = ipu.Record(MO_WAIT_FOR_INTERRUPT);
  // The 24-byte header and three entries of 24 bytes make 96 bytes.
  ASSERT_EQ(r.size(), 24u + 3 * 24u);
  EXPECT_EQ(At<uint32_t>(r, 0), 3u);
  EXPECT_EQ(At<uint32_t>(r, 4), 1u);
  EXPECT_EQ(At<int64_t>(r, 8), kSecond);
  const uint32_t ids[] = {0, 20, 30};
  // Within an entry the id is at offset 16 and the flags are at 20: 2 marks the required
  // interrupt, 1 the one with priority, and 0 neither.
  const uint8_t flags[] = {2, 1, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(At<uint32_t>(r, 24 + 24 * i + 16), ids[i]);
    EXPECT_EQ(At<uint8_t>(r, 24 + 24 * i + 20), flags[i]);
    // The byte at 21 marks an interrupt that has already been received, so in a first wait it is 0
    // for each entry.
    EXPECT_EQ(At<uint8_t>(r, 24 + 24 * i + 21), 0);
  }
  ASSERT_EQ(triggered.interrupts().size(), 1u);
  EXPECT_EQ(triggered.interrupts()[0].error, -7);
  EXPECT_EQ(triggered.interrupts()[0].payload, 0xBEEF);
  EXPECT_GT(triggered.interrupts()[0].timestamp, 0u);
}

TEST(HalWait, PartialWaitsShareOneBudget) {
  FakeIpu ipu(Options(kSecond / 4));
  osk_hal::WaitInterrupts wait;
  ThreeInterrupts(&wait);
  osk_hal::TriggeredInterrupts triggered;

  ipu.fake.RaiseInterrupt(20);  // Priority: ends the wait before DMA is done.
  ASSERT_EQ(ipu.hal->WaitForInterrupts(wait, &triggered), 0);
  EXPECT_EQ(triggered.remaining_time(), absl::Milliseconds(750));
  // Interrupt 20 ended the wait but is not in the required mask, so the caller has to wait again
  // for channel 0.
  EXPECT_FALSE(triggered.ContainsAll(wait.required_interrupts_mask()));

  ipu.fake.RaiseInterrupt(0);
  // The same list and the same result object are passed again, which makes this a continuation:
  // interrupt 20 stays recorded and the clock is not reset.
  ASSERT_EQ(ipu.hal->WaitForInterrupts(wait, &triggered), 0);
  EXPECT_TRUE(triggered.ContainsAll(wait.required_interrupts_mask()));
  auto waits = ipu.fake.JournalOf(MO_WAIT_FOR_INTERRUPT);
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(At<int64_t>(waits[1].record, 8), 3 * kSecond / 4);  // The remaining budget.
  EXPECT_EQ(At<uint8_t>(waits[1].record, 24 + 24 + 21), 1);     // 20 already held.
  EXPECT_EQ(At<uint8_t>(waits[1].record, 24 + 21), 0);

  // Everything required arrived: the next wait starts from the full time-out.
  osk_hal::TriggeredInterrupts next;
  ipu.fake.RaiseInterrupt(0);
  ASSERT_EQ(ipu.hal->WaitForInterrupts(wait, &next), 0);
  waits = ipu.fake.JournalOf(MO_WAIT_FOR_INTERRUPT);
  // Two waits of 250 ms have gone by, yet the full second is sent again because the previous wait
  // was complete.
  EXPECT_EQ(At<int64_t>(waits[2].record, 8), kSecond);
  EXPECT_EQ(At<uint32_t>(waits[2].record, 16), 0u);
}

TEST(HalWait, AnotherListRebuildsTheRecord) {
  FakeIpu ipu(Options(kSecond / 4));
  // The lists differ in length and in time-out, so a reused record would show in both its size and
  // its budget.
  osk_hal::WaitInterrupts first, second;
  ThreeInterrupts(&first);
  second.set_timeout(absl::Seconds(2));
  second.AddWaitInterrupt(5, 1, false);
  second.set_initialized();
  osk_hal::TriggeredInterrupts triggered;
  ipu.fake.RaiseInterrupt(20);
  // Ends early on the priority interrupt and leaves 750 ms unused, which the wait on the other
  // list must not inherit.
  ASSERT_EQ(ipu.hal->WaitForInterrupts(first, &triggered), 0);
  ipu.fake.RaiseInterrupt(5);
  ASSERT_EQ(ipu.hal->WaitForInterrupts(second, &triggered), 0);
  auto waits = ipu.fake.JournalOf(MO_WAIT_FOR_INTERRUPT);
  // One entry now: 24 bytes of header plus 24 make 48.
  ASSERT_EQ(waits[1].record.size(), 48u);
  EXPECT_EQ(At<int64_t>(waits[1].record, 8), 2 * kSecond);
  EXPECT_EQ(At<uint32_t>(waits[1].record, 24 + 16), 5u);
}

TEST(HalWait, InterruptedWaitIsRetried) {
  FakeIpu ipu(Options(0));
  osk_hal::WaitInterrupts wait;
  ThreeInterrupts(&wait);
  osk_hal::TriggeredInterrupts triggered;
  ipu.fake.RaiseInterrupt(0);
  // The first ioctl fails with EINTR and the HAL issues it again within the same call. The caller
  // sees one success, the journal two waits, and the interrupt is delivered once.
  ipu.fake.FailNext(MO_WAIT_FOR_INTERRUPT, EINTR);
  ASSERT_EQ(ipu.hal->WaitForInterrupts(wait, &triggered), 0);
  EXPECT_EQ(ipu.fake.JournalOf(MO_WAIT_FOR_INTERRUPT).size(), 2u);
  EXPECT_EQ(triggered.interrupts().size(), 1u);
}

TEST(HalWait, CancelAndTimeOut) {
  FakeIpu ipu(Options(kSecond / 4));
  // Cancelled whether it is already blocked or not yet issued: -125.
  osk_hal::WaitInterrupts long_wait;
  long_wait.set_timeout(absl::Seconds(600));
  long_wait.AddWaitInterrupt(9, 1, false);
  long_wait.set_initialized();
  osk_hal::TriggeredInterrupts triggered;
  std::thread canceller([&] { ipu.fake.CancelWaits(); });
  EXPECT_EQ(ipu.hal->WaitForInterrupts(long_wait, &triggered), -ECANCELED);
  // A running std::thread must be joined before it is destroyed, or the program terminates.
  // Joining here also ensures that the cancelling thread is finished before the next wait starts.
  canceller.join();

  osk_hal::WaitInterrupts short_wait;
  // One millisecond is less than the 250 ms that a wait costs here, so the time runs out and the
  // remaining time ends at 0 instead of below it.
  short_wait.set_timeout(absl::Milliseconds(1));
  short_wait.AddWaitInterrupt(7, 1, false);
  short_wait.set_initialized();
  osk_hal::TriggeredInterrupts none;
  EXPECT_EQ(ipu.hal->WaitForInterrupts(short_wait, &none), -ETIMEDOUT);
  EXPECT_EQ(none.remaining_time(), absl::ZeroDuration());
  // A timed-out wait leaves 0 in the budget, so the next one starts afresh.
  ipu.fake.RaiseInterrupt(7);
  ASSERT_EQ(ipu.hal->WaitForInterrupts(short_wait, &none), 0);
  auto waits = ipu.fake.JournalOf(MO_WAIT_FOR_INTERRUPT);
  // The full millisecond in nanoseconds, not the 0 that the timed-out wait left behind.
  EXPECT_EQ(At<int64_t>(waits.back().record, 8), 1000000);
}

TEST(HalWait, CancelResetsTheBudget) {
  FakeIpu ipu(Options(kSecond / 4));
  osk_hal::WaitInterrupts wait;
  ThreeInterrupts(&wait);
  osk_hal::TriggeredInterrupts triggered;
  ipu.fake.RaiseInterrupt(20);
  ASSERT_EQ(ipu.hal->WaitForInterrupts(wait, &triggered), 0);
  // Cancels in the middle of a continued wait, while 750 ms of the budget are left.
  ipu.fake.FailNext(MO_WAIT_FOR_INTERRUPT, ECANCELED);
  EXPECT_EQ(ipu.hal->WaitForInterrupts(wait, &triggered), -ECANCELED);
  ipu.fake.RaiseInterrupt(0);
  ASSERT_EQ(ipu.hal->WaitForInterrupts(wait, &triggered), 0);
  auto waits = ipu.fake.JournalOf(MO_WAIT_FOR_INTERRUPT);
  ASSERT_EQ(waits.size(), 3u);
  // The cancelled wait still started from the 750 ms left by the first. The one after it starts
  // from the full second, although channel 0 had not arrived in between.
  EXPECT_EQ(At<int64_t>(waits[1].record, 8), 3 * kSecond / 4);
  EXPECT_EQ(At<int64_t>(waits[2].record, 8), kSecond);
  // Other errors leave the budget as the driver left it.
  ipu.fake.FailNext(MO_WAIT_FOR_INTERRUPT, EIO);
  EXPECT_EQ(ipu.hal->WaitForInterrupts(wait, &triggered), -EIO);
}

TEST(HalWaitDeathTest, ListMustBeFinalised) {
  FakeIpu ipu(6);
  // set_initialized is deliberately not called; waiting on such a list is fatal rather than an
  // error return.
  osk_hal::WaitInterrupts wait;
  osk_hal::TriggeredInterrupts triggered;
  EXPECT_DEATH(ipu.hal->WaitForInterrupts(wait, &triggered), "initialized_");
}

TEST(FakeWait, ACountThatLiesIsRefusedBeforeAnyEntryIsRead) {
  FakeIpu ipu(6);
  // Opens the device directly and bypasses the HAL, so that a header can be sent whose count does
  // not match the data behind it.
  const int fd = platform::dev::Open(ipu.path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  WaitHeader header = {};
  header.num_entries = 100000;  // No entries follow.
  header.budget_ns = 1000;
  EXPECT_EQ(platform::dev::Ioctl(fd, MO_WAIT_FOR_INTERRUPT, &header), -1);
  EXPECT_EQ(errno, EINVAL);
  // Just the 24 header bytes were recorded, so the fake refused the count before reading past the
  // header.
  EXPECT_EQ(ipu.fake.JournalOf(MO_WAIT_FOR_INTERRUPT).back().record.size(), 24u);
  // An id the IPU does not have is refused too.
  struct {
    // Header and entry lie next to each other in one struct, because the entries are expected
    // directly behind the header.
    WaitHeader header;
    WaitEntry entry;
  } one = {};
  one.header.num_entries = 1;
  one.entry.interrupt_id = 64;
  EXPECT_EQ(platform::dev::Ioctl(fd, MO_WAIT_FOR_INTERRUPT, &one), -1);
  EXPECT_EQ(errno, EINVAL);
  platform::dev::Close(fd);
}

}  // namespace
}  // namespace hardware
