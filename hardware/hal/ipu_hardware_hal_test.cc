// Golden driver records of the HAL's resets, resources, stencil processors,
// performance monitors and MIPI streams, read back from the fake's journal.
#include "hardware/hal/ipu_hardware_hal.h"

#include <errno.h>

#include "gtest/gtest.h"
#include "hardware/hal/hal_test_fixture.h"
#include "hardware/hal/ipu_driver_commands.h"

namespace hardware {
namespace {

using namespace mosaro_driver;  // NOLINT
using testing::At;
using testing::FakeIpu;
using testing::Logged;

// Runs HAL calls against a fake driver and compares what arrives there with golden values. FakeIpu
// supplies an initialised HAL and the fake behind it; a call goes through ipu.hal, lands in the
// fake's journal, and is read back with Record or JournalOf and then At, which takes a byte
// offset. Those offsets fix the record layout, so moving a field in a driver struct breaks the
// tests here. FailNext makes a coming command fail, after which the returned error and the logged
// text are checked. Each test builds its own FakeIpu and so starts from a fresh journal.
TEST(HalByValue, UnitIdsTravelAsTheArgumentItself) {
  FakeIpu ipu(6);
  IpuHardwareHal& hal = *ipu.hal;
  struct {
    unsigned long command;
    std::function<int()> call;
    uint64_t value;
  } cases[] = {
      {MO_RESET_DMA_CHANNEL, [&] { return hal.ResetDmaChannel(5); }, 5},
      {MO_ALLOCATE_PROCESSOR, [&] { return hal.AllocateProcessor(3); }, 3},
      {MO_ALLOCATE_LINE_BUFFER_POOL, [&] { return hal.AllocateLineBufferPool(2); }, 2},
      {MO_ALLOCATE_DMA_CHANNEL, [&] { return hal.AllocateDmaChannel(7); }, 7},
      {MO_ALLOCATE_INTERRUPT, [&] { return hal.AllocateInterrupt(40); }, 40},
      {MO_RELEASE_PROCESSOR, [&] { return hal.FreeProcessor(3); }, 3},
      {MO_START_PROCESSOR, [&] { return hal.StartProcessor(2); }, 2},
      {MO_STOP_PROCESSOR, [&] { return hal.StopProcessor(2); }, 2},
      {MO_RESUME_PROCESSOR, [&] { return hal.ResumeProcessor(2); }, 2},
      {MO_RESET_PROCESSOR, [&] { return hal.ResetProcessor(2); }, 2},
      {MO_STP_PC_HISTOGRAM_ENABLE, [&] { return hal.StencilProcessorPcHistogramEnable(0x1fe); },
       0x1fe},
      {MO_RESET_MIPI_IN_STREAM, [&] { return hal.ResetMipiInputStream(1); }, 1},
      {MO_CLEANUP_MIPI_OUT_STREAM, [&] { return hal.CleanupMipiOutputStream(1); }, 1},
  };
  // The cases share one HAL and run in table order, so processor 3 is allocated before the case
  // that frees it.
  for (auto& c : cases) {
    // Without this the journal would still hold earlier cases, and the check for exactly one entry
    // would depend on what ran before.
    ipu.fake.ClearJournal();
    EXPECT_EQ(c.call(), 0) << std::hex << c.command;
    auto journal = ipu.fake.JournalOf(c.command);
    ASSERT_EQ(journal.size(), 1u) << std::hex << c.command;
    EXPECT_EQ(journal[0].value, c.value) << std::hex << c.command;
    // An empty record together with the expected value shows that the id was the argument and not
    // a pointer to data.
    EXPECT_TRUE(journal[0].record.empty());
  }
}

// Two HALs on one fake driver compete for DMA channel 3. The loser gets -EBUSY, which is the -16
// in the log, at warning level because the claim may still succeed later.
TEST(HalResources, ClaimFailuresWarnWithTheRecoveryNote) {
  FakeIpu ipu(6);
  ASSERT_EQ(ipu.hal->AllocateDmaChannel(3), 0);
  std::unique_ptr<HalInterface> other(ipu.setup->CreateHal());
  EXPECT_EQ(other->AllocateDmaChannel(3), -EBUSY);
  EXPECT_TRUE(
      Logged("dma_ch3: unable to allocate dma channel, error = -16 (Note: IPU Runtime "
             "may be able to recover)",
             ANDROID_LOG_WARN));
  // The second HAL never obtained the channel, so it may not release it. This failure is logged as
  // an error, unlike the refused claim above.
  EXPECT_EQ(other->FreeDmaChannel(3), -EINVAL);
  EXPECT_TRUE(Logged("dma_ch3: unable to release dma channel , error = -22", ANDROID_LOG_ERROR));
  EXPECT_EQ(ipu.hal->AllocateMipiInputStream(99), -EINVAL);
  EXPECT_TRUE(
      Logged("mipi input stream99: unable to allocate stream , error = -22", ANDROID_LOG_ERROR));
  // Closing a descriptor gives its units back.
  ipu.hal.reset();
  EXPECT_EQ(other->AllocateDmaChannel(3), 0);
}

// The bulk record is five 8-byte fields, 40 bytes in all: the processor, line buffer pool, DMA
// channel and interrupt masks, then the time-out.
TEST(HalResources, BulkRecordShiftsTheStpMaskAndLogsHex) {
  FakeIpu ipu(6);
  ASSERT_EQ(ipu.hal->AllocateResources(0x6, 0x3, 0x30, 0x10000, 5000), 0);
  auto r = ipu.Record(MO_ALLOCATE_RESOURCES);
  ASSERT_EQ(r.size(), 40u);
  // The caller's processor mask is shifted down by one: 0x6, naming processors 1 and 2, is sent as
  // 0x3. The other masks go out unchanged.
  EXPECT_EQ(At<uint64_t>(r, 0), 0x3u);
  EXPECT_EQ(At<uint64_t>(r, 8), 0x3u);
  EXPECT_EQ(At<uint64_t>(r, 16), 0x30u);
  EXPECT_EQ(At<uint64_t>(r, 24), 0x10000u);
  EXPECT_EQ(At<uint64_t>(r, 32), 5000u);
  // Equal owners show that one call claimed both kinds of unit. Processor 2 is bit 2 of 0x6 and
  // channel 4 is bit 4 of 0x30.
  EXPECT_EQ(ipu.fake.OwnerOfProcessor(2), ipu.fake.OwnerOfDmaChannel(4));

  // A second user times out on the held units.
  std::unique_ptr<HalInterface> other(ipu.setup->CreateHal());
  // The first HAL still holds processors 1 and 2. The log line prints its numbers in hex: the
  // time-out 1000 appears as 3e8 and -110 as ffffff92, while the processor mask appears as the
  // caller gave it, 6 and not the shifted 3.
  EXPECT_EQ(other->AllocateResources(0x6, 0, 0, 0, 1000), -ETIMEDOUT);
  EXPECT_TRUE(
      Logged("Unable to allocate bulk resources; stp_id_mask = 6 lbp_id_mask = 0 "
             "dma_channel_id_mask = 0 interrupt_id_mask = 0 timeout_ns = 3e8 , error = "
             "ffffff92",
             ANDROID_LOG_WARN));
  // All masks 0 is sent as it is.
  ipu.fake.ClearJournal();
  EXPECT_EQ(other->AllocateResources(0, 0, 0, 0, 0), 0);
  // Forty zero bytes: an empty request is neither refused nor dropped before it reaches the
  // driver.
  EXPECT_EQ(ipu.Record(MO_ALLOCATE_RESOURCES), std::vector<uint8_t>(40, 0));
}

// The records carry the address of the caller's own bytes rather than of a copy, so those bytes
// have to stay alive and in place for the length of the call.
TEST(HalStencilProcessors, SetupRecordsPointAtTheCallersBytes) {
  FakeIpu ipu(6);
  const std::string program = "abc";
  ASSERT_EQ(ipu.hal->SetupStencilProcessor(2, program), 0);
  StencilProcessorImage image{{1, 2, 3, 4, 5, 6}};
  ASSERT_EQ(ipu.hal->SetupStencilProcessorImage(3, image), 0);
  auto setups = ipu.fake.JournalOf(MO_SETUP_PROCESSOR);
  ASSERT_EQ(setups.size(), 2u);
  EXPECT_EQ(At<int32_t>(setups[0].record, 0), 2);
  EXPECT_EQ(At<uint64_t>(setups[0].record, 8), reinterpret_cast<uintptr_t>(program.c_str()));
  EXPECT_EQ(At<uint64_t>(setups[0].record, 16), 4u);  // With the terminating zero.
  EXPECT_EQ(At<int32_t>(setups[1].record, 0), 3);
  EXPECT_EQ(At<uint64_t>(setups[1].record, 8), reinterpret_cast<uintptr_t>(image.bytes.data()));
  // An image is sent with its exact length. The program text above counts one byte more than its
  // three characters.
  EXPECT_EQ(At<uint64_t>(setups[1].record, 16), 6u);
}

TEST(HalStencilProcessors, StateIdleAndTheirFailures) {
  FakeIpu ipu(6);
  ProcessorState state;
  ASSERT_EQ(ipu.hal->GetProcessorState(4, &state), 0);
  auto r = ipu.Record(MO_GET_PROGRAM_STATE);
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(At<uint32_t>(r, 0), 0u);
  // The processor id is a single byte at offset 4, behind a 4-byte word that is 0 in this request.
  EXPECT_EQ(At<uint8_t>(r, 4), 4);
  EXPECT_FALSE(state.enabled);
  EXPECT_TRUE(ipu.hal->IsProcessorIdle(4));

  // Starting from -1 makes it visible that a failed call leaves the output alone.
  int32_t pc = -1;
  ipu.fake.FailNext(MO_GET_PROGRAM_STATE, EIO);
  // The program counter is read with the same command as the processor state, which is why failing
  // that command reaches this method.
  EXPECT_EQ(ipu.hal->GetProgramCounter(4, &pc), -EIO);
  EXPECT_EQ(pc, -1);
  EXPECT_TRUE(Logged("get program state failed, error = -5"));
  ipu.fake.FailNext(MO_GET_PROCESSOR_IDLE, EIO);
  // The method returns a bool and has no way to report an error, so a failed query counts as not
  // idle. A caller that polls will keep waiting rather than go on too early.
  EXPECT_FALSE(ipu.hal->IsProcessorIdle(4));
  EXPECT_TRUE(Logged("get processor idle failed, error = -5"));
  ipu.fake.FailNext(MO_WAIT_FOR_ALL_PROCESSORS_IDLE, EIO);
  EXPECT_FALSE(ipu.hal->WaitForAllProcessorsIdle());
  // FailNext was used up by the call before, so this one reaches the fake normally and succeeds.
  EXPECT_TRUE(ipu.hal->WaitForAllProcessorsIdle());

  // A processor busy in its program is not idle.
  bool seen_busy = false;
  // The hook is called while StartProcessor is still running, the one moment at which this test
  // can see the processor busy. Once the call returns, the processor is idle again.
  ipu.fake.SetProgramStartHook([&](const platform::FakeMosaro::ProgramStart& start) {
    seen_busy = !ipu.hal->IsProcessorIdle(start.stp_id);
  });
  ASSERT_EQ(ipu.hal->StartProcessor(4), 0);
  EXPECT_TRUE(seen_busy);
  EXPECT_TRUE(ipu.hal->IsProcessorIdle(4));

  // Starting from 1 shows that the call really writes the 0. The second output may be null when
  // the caller does not need it.
  uint64_t enabled = 1;
  EXPECT_EQ(ipu.hal->GetAllProcessorStates(&enabled, nullptr), 0);
  EXPECT_EQ(enabled, 0u);
}

// The first unbind removes the binding and the second finds none. Here that is an error, -ENOENT,
// whereas the MIPI unbind turns the same result into 0 with a warning.
TEST(HalStencilProcessors, UnbindOfAMissingStpBindingIsAnError) {
  FakeIpu ipu(6);
  ASSERT_EQ(ipu.hal->BindStpInterrupt(1, 20), 0);
  auto r = ipu.Record(MO_BIND_STP_INTERRUPT);
  EXPECT_EQ(At<uint32_t>(r, 0), 1u);
  EXPECT_EQ(At<int32_t>(r, 4), 20);
  EXPECT_EQ(ipu.hal->BindStpInterrupt(1, -1), 0);
  EXPECT_EQ(ipu.hal->BindStpInterrupt(1, -1), -ENOENT);
  EXPECT_TRUE(Logged("unbind stp interrupt failed, error = -2", ANDROID_LOG_ERROR));
}

TEST(HalStencilProcessors, HistogramRecordHoldsOneCounterPerInstruction) {
  FakeIpu ipu(6);
  const int32_t entries = ipu.setup->GetIpuDescription()->stp_desc.instruction_memory_entries_;
  ASSERT_EQ(entries, 2048);
  std::vector<uint32_t> stalled(entries);
  // Each entry gets a different value, 1 for the first and 6142 for the last, so a shifted or
  // shortened copy would not compare equal.
  for (int32_t i = 0; i < entries; ++i) stalled[i] = 3 * i + 1;
  ipu.fake.SetHistogram(5, 11, 22, stalled);
  PcHistogram h;
  ASSERT_EQ(ipu.hal->StencilProcessorPcHistogramRead(5, &h), 0);
  EXPECT_EQ(h.disabled, 11u);
  EXPECT_EQ(h.running, 22u);
  EXPECT_EQ(h.stalled, stalled);
  EXPECT_EQ(At<int32_t>(ipu.Record(MO_STP_PC_HISTOGRAM_READ), 0), 5);
  // 2048 counters of 4 bytes take 8192 bytes, and the other 12 bytes of the record bring it to
  // 8204.
  EXPECT_EQ(HistogramRecordSize(2048), 8204u);
}

TEST(HalPerformanceMonitor, RecordsFieldByField) {
  FakeIpu ipu(6);
  // The 99 is a core argument that the HAL does not send; the journal shows just the block number,
  // 2 for DMA.
  ASSERT_EQ(ipu.hal->PerformanceMonitorAllocate(DMA, 99), 0);
  EXPECT_EQ(ipu.fake.JournalOf(MO_PMON_ALLOCATE)[0].value, 2u);
  EXPECT_EQ(ipu.hal->PerformanceMonitorAllocate(DMA, 0), -1);  // Raw result.

  PerformanceMonitorConfig config;
  config.mode = 5;
  config.threshold = 77;
  // The initialiser order is inv, sel, match, mask. The differing numbers reveal a mix-up when the
  // record reorders them as sel, mask, match, inv.
  config.increment = {true, 1, 2, 3};
  config.decrement = {false, 4, 5, 6};
  ASSERT_EQ(ipu.hal->PerformanceMonitorConfigWrite(DMA, 1, 2, config), 0);
  auto c = ipu.Record(MO_PMON_CONFIG_WRITE);
  // In order: block 2, core 1, counter 2, mode 5, threshold 77, then the increment as 1, 3, 2, 1
  // and the decrement as 4, 6, 5, 0.
  const int32_t expect_config[] = {2, 1, 2, 5, 77, 1, 3, 2, 1, 4, 6, 5, 0};
  for (size_t i = 0; i < 13; ++i) EXPECT_EQ(At<int32_t>(c, 4 * i), expect_config[i]) << i;

  PerformanceMonitorValue value;
  value.count = 1000;
  value.accumulator = 7;
  value.count_overflow = true;
  ASSERT_EQ(ipu.hal->PerformanceMonitorValueWrite(DMA, 1, 2, value), 0);
  auto w = ipu.Record(MO_PMON_VALUE_WRITE);
  // Three 4-byte ids end at offset 12, and the 8-byte count starts at the next multiple of 8,
  // which is 16.
  EXPECT_EQ(At<int64_t>(w, 16), 1000);
  EXPECT_EQ(At<int32_t>(w, 24), 7);
  EXPECT_EQ(At<uint8_t>(w, 28), 0);
  // The flags are single bytes from offset 28 on, with count_overflow at 30. It is the one flag
  // set above.
  EXPECT_EQ(At<uint8_t>(w, 30), 1);

  platform::FakeMosaro::PmonCounter counter;
  counter.count = 5;
  counter.accumulator = -3;
  counter.accumulator_underflow = true;
  // Addresses the same counter by number, block 2, core 1, counter 2, and replaces what the write
  // above stored. The read below can then not pass by returning the old values.
  ipu.fake.SetPmonCounter(2, 1, 2, counter);
  PerformanceMonitorValue read;
  ASSERT_EQ(ipu.hal->PerformanceMonitorValueRead(DMA, 1, 2, &read), 0);
  EXPECT_EQ(read.count, 5);
  EXPECT_EQ(read.accumulator, -3);
  // One flag set and two clear shows that the HAL does not swap them on the way back.
  EXPECT_TRUE(read.accumulator_underflow);
  EXPECT_FALSE(read.accumulator_overflow);
  EXPECT_FALSE(read.count_overflow);

  ASSERT_EQ(ipu.hal->PerformanceMonitorEnable(DMA, 1, true, 4, 5, 6), 0);
  auto e = ipu.Record(MO_PMON_ENABLE);
  EXPECT_EQ(At<uint32_t>(e, 8), 1u);  // Enable byte, then three zero bytes.
  EXPECT_EQ(At<int32_t>(e, 12), 4);
  EXPECT_EQ(At<int32_t>(e, 16), 5);
  EXPECT_EQ(At<int32_t>(e, 20), 6);

  ASSERT_EQ(ipu.hal->PerformanceMonitorRelease(DMA), 0);
  // After the release the block is no longer held, so even switching the monitor off is refused.
  // -EPERM equals -1, the same number as the raw allocation failure above, but this call also logs
  // it.
  EXPECT_EQ(ipu.hal->PerformanceMonitorEnable(DMA, 1, false, 0, 0, 0), -EPERM);
  EXPECT_TRUE(Logged("PerformanceMonitorEnable failed, error = -1"));
}

TEST(HalPerformanceMonitorDeathTest, UnknownBlockOrModeIsFatal) {
  FakeIpu ipu(6);
  PerformanceMonitorConfig config;
  EXPECT_DEATH(
      ipu.hal->PerformanceMonitorConfigWrite(static_cast<PerformanceMonitorBlock>(5), 0, 0, config),
      "Unreachable code");
  // Mode 7 is one past the last accepted value. Pairing it with the valid block STP makes the mode
  // check the one that fires.
  config.mode = 7;
  EXPECT_DEATH(ipu.hal->PerformanceMonitorConfigWrite(STP, 0, 0, config), "Unreachable code");
}

TEST(HalMipi, StreamRecordsAndMasks) {
  FakeIpu ipu(6);
  osk_hal::MipiStreamConfig config;
  config.value1 = 1;
  config.value2 = 2;
  // Bit 32 is set on purpose: the record keeps the low 32 bits, so 3 is expected at index 4.
  config.value3 = 0x100000003;
  config.value4 = 4;
  config.value5 = 5;
  config.stripe_height_ = 6;
  config.value7 = 7;
  config.value8 = 8;
  config.value9 = 9;
  config.value10 = 10;
  ASSERT_EQ(ipu.hal->SetupMipiInputStream(2, config, true), 0);
  auto in = ipu.Record(MO_SETUP_MIPI_IN_STREAM);
  // In order: stream id, value1, value2, value5, value3, value4, value8, value10, stripe height,
  // value7, value9, a field that the HAL leaves 0, enable, and the constant 1.
  const int32_t expect_in[] = {2, 1, 2, 5, 3, 4, 8, 10, 6, 7, 9, 0, 1, 1};
  for (size_t i = 0; i < 14; ++i) EXPECT_EQ(At<int32_t>(in, 4 * i), expect_in[i]) << i;
  config.stripe_height_ = -4;  // Passes for an output stream.
  ASSERT_EQ(ipu.hal->SetupMipiOutputStream(1, config, false), 0);
  auto out = ipu.Record(MO_SETUP_MIPI_OUT_STREAM);
  // The configuration still holds 7 and 9, yet indexes 9 and 10 are 0 because an output stream
  // does not send them. Enable is 0 at index 12, while the last field stays 1.
  const int32_t expect_out[] = {1, 1, 2, 5, 3, 4, 8, 10, -4, 0, 0, 0, 0, 1};
  for (size_t i = 0; i < 14; ++i) EXPECT_EQ(At<int32_t>(out, 4 * i), expect_out[i]) << i;

  ASSERT_EQ(ipu.hal->EnableMipiInputStreams({0, 2}, -1, true), 0);
  auto en = ipu.Record(MO_ENABLE_MIPI_IN_STREAMS);
  // Streams 0 and 2 give bits 1 and 4, together 5.
  EXPECT_EQ(At<int32_t>(en, 0), 5);
  EXPECT_EQ(At<int32_t>(en, 4), -1);
  EXPECT_EQ(At<uint32_t>(en, 8), 0x010001u);  // Minus-one byte, no all byte, flag.
  EXPECT_EQ(ipu.fake.EnabledMipiInputStreams(), 5u);

  ipu.fake.ClearJournal();
  ASSERT_EQ(ipu.hal->EnableAllMipiOutputStreams(3), 0);
  auto all = ipu.Record(MO_ENABLE_MIPI_OUT_STREAMS);
  EXPECT_EQ(At<int32_t>(all, 0), 0);
  EXPECT_EQ(At<int32_t>(all, 4), 3);
  // The second byte is the all marker. The first stays 0 because the count is 3 and not -1.
  EXPECT_EQ(At<uint32_t>(all, 8), 0x0100u);
  ASSERT_EQ(ipu.hal->DisableMipiInputStream(2), 0);
  auto dis = ipu.Record(MO_DISABLE_MIPI_IN_STREAMS);
  // Stream 2 alone is bit 4. Taking it out of the enabled set 5 leaves 1, which is stream 0.
  EXPECT_EQ(At<int32_t>(dis, 0), 4);
  EXPECT_EQ(At<uint32_t>(dis, 4), 0u);
  EXPECT_EQ(ipu.fake.EnabledMipiInputStreams(), 1u);

  // Clearing first lets the empty journal at the end prove that a call without streams never
  // reaches the driver.
  ipu.fake.ClearJournal();
  EXPECT_EQ(ipu.hal->EnableMipiOutputStreams({}, 1), -EINVAL);
  EXPECT_EQ(ipu.hal->DisableMipiInputStreams({}), -EINVAL);
  EXPECT_TRUE(Logged("no streams specified\n", ANDROID_LOG_ERROR));
  EXPECT_TRUE(ipu.fake.Journal().empty());
}

TEST(HalMipi, BindingsAndUnbindOfNothing) {
  FakeIpu ipu(6);
  ASSERT_EQ(ipu.hal->BindMipiOutputStreamInterrupt(1, 30), 0);
  auto r = ipu.Record(MO_BIND_MIPI_OUT_INTERRUPT);
  EXPECT_EQ(At<uint32_t>(r, 0), 1u);
  EXPECT_EQ(At<int32_t>(r, 4), 30);
  // Input stream 3 has no binding, and the one made above belongs to an output stream. The
  // driver's -ENOENT becomes 0 and a warning.
  EXPECT_EQ(ipu.hal->BindMipiInputStreamInterrupt(3, -1), 0);
  EXPECT_TRUE(Logged("mipi3: no interrupt to unbind", ANDROID_LOG_WARN));
  // Failing the command shows that the reset returns the driver's error unchanged and logs it with
  // the direction and the stream id.
  ipu.fake.FailNext(MO_RESET_MIPI_OUT_STREAM, EIO);
  EXPECT_EQ(ipu.hal->ResetMipiOutputStream(1), -EIO);
  EXPECT_TRUE(Logged("mipi output stream1: unable to reset stream, error = -5"));
}

TEST(HalMipiDeathTest, InputStripeHeightMustBePositive) {
  FakeIpu ipu(6);
  osk_hal::MipiStreamConfig config;
  // The same height passes for an output stream in the test above, so this covers the rule that
  // applies to input alone.
  config.stripe_height_ = -4;
  EXPECT_DEATH(ipu.hal->SetupMipiInputStream(0, config, true),
               "stream_config.stripe_height\\(\\) > 0");
}

TEST(HalMisc, CopiesResetsAndOtherImplementationsSlots) {
  FakeIpu ipu(6);
  char a[4] = "abc", b[4] = {};
  // Four bytes include the terminating zero, so b can be compared as a string.
  EXPECT_EQ(ipu.hal->WriteToBuffer(0, b, 4, a), 0);
  EXPECT_STREQ(b, "abc");
  EXPECT_EQ(ipu.hal->ReadFromBuffer(0, a, 4, a), 0);  // Same address: nothing to copy.
  ipu.fake.FailNext(MO_RESET_IPU, EIO);
  EXPECT_EQ(ipu.hal->ResetIpu(), -EIO);
  EXPECT_TRUE(Logged("IPU reset failed, error = -5", ANDROID_LOG_ERROR));
  // This slot reports success although it logs an error, so its return value alone does not tell a
  // caller that nothing was done.
  EXPECT_EQ(ipu.hal->ReservedNotImplemented(), 0);
  EXPECT_TRUE(Logged("Not implemented", ANDROID_LOG_ERROR));
  EXPECT_EQ(ipu.hal->AcknowledgeInterrupts(~0ull), 0);
}

TEST(HalMiscDeathTest, FatalSlots) {
  FakeIpu ipu(6);
  EXPECT_DEATH(ipu.hal->ReservedFatal(), "Unimplemented code");
  EXPECT_DEATH(ipu.hal->NamedBuffer(), "Named buffers are not supported in hardware HAL");
  EXPECT_DEATH(ipu.hal->PollInterrupts(), "poll interrupt unimplemented");
  // The size is 1 here, so there is a byte to write and a null destination is fatal rather than an
  // error return.
  EXPECT_DEATH(ipu.hal->WriteToBuffer(0, nullptr, 1, "x"), "dst_address != nullptr");
}

TEST(HalInitialize, CapabilitiesRefusedAreReturnedAndLogged) {
  platform::FakeMosaroOptions options = platform::FakeMosaroOptionsForHardwareId(3);
  // Built before the failure is armed: this constructor initialises a HAL of its own and would
  // otherwise use up the refusal meant for the second one.
  FakeIpu ipu(options);
  // A second HAL whose driver refuses to report its capabilities.
  ipu.fake.FailNext(MO_GET_IPU_CAPABILITIES, EACCES);
  std::unique_ptr<HalInterface> hal(ipu.setup->CreateHal());
  // The driver's -EACCES, -13 in the log, is passed on by Initialize instead of ending the
  // process.
  EXPECT_EQ(hal->Initialize(), -EACCES);
  EXPECT_TRUE(Logged("unable to get IPU capabilities, error = -13"));
}

TEST(HalInitialize, ZeroChannelsLeaveNothingToReadBack) {
  platform::FakeMosaroOptions options = platform::FakeMosaroOptionsForHardwareId(3);
  // Has to be set before FakeIpu is built, because the HAL is initialised there.
  options.num_dma_channels = 0;
  FakeIpu ipu(options);  // Initialises the HAL.
  ASSERT_NE(ipu.hal, nullptr);
  // Resets have no registration to clear, a channel outside the table none to
  // index, and a finished wait no channel to ask the driver about.
  EXPECT_EQ(ipu.hal->ResetDma(), 0);
  // The result is not checked; what matters is that channel 0 can be named without a channel table
  // entry behind it.
  ipu.hal->ResetDmaChannel(0);
  osk_hal::WaitInterrupts wait;
  // The list is finalised without entries, so the wait has nothing to wait for and returns 0.
  wait.set_initialized();
  osk_hal::TriggeredInterrupts triggered;
  EXPECT_EQ(ipu.hal->WaitForInterrupts(wait, &triggered), 0);
  // Both journals are empty, so the HAL asked for no transfer status and read no transfer back.
  EXPECT_TRUE(ipu.fake.JournalOf(MO_GET_DMA_TRANSFER_STATUS).empty());
  EXPECT_TRUE(ipu.fake.JournalOf(MO_READ_DMA_TRANSFER).empty());
}

}  // namespace
}  // namespace hardware
