/*
 * Checks the command queue against a fake issuer that records what it is given and replies with
 * prepared answers. A command goes from its Create call through Issue, where the fake stores its
 * message and state, to Submit, after which the prepared answer for its type is applied and the
 * test reads the result code and out-variables. An answer therefore has to be set before the
 * Submit it is meant for. Captured log records are shared between tests, so they are cleared
 * before a test relies on them. Misuse that ends the process is checked with death tests.
 */
#include "command/queue/command_queue_impl.h"

#include <string.h>

#include <functional>
#include <string>

#include "command/testing/fake_issuer.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace ipu {
namespace {

using ::testing::HasSubstr;
using Status = CommandStatusMessage;
using CommandPtr = CommandQueueInterface::CommandPtr;

// Parses protobuf text format. A parse error fails the test without stopping it, prints the text,
// and still returns whatever was parsed. Empty text is valid and gives a message with no fields
// set, which the missing-result cases use.
template <typename Message>
Message FromText(const std::string& text) {
  Message m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

// Joins the texts of the captured records without a separator. The tests use an empty result as
// proof that nothing was logged.
std::string AllLogText() {
  std::string all;
  for (const android_log::Record& r : android_log::Records()) all += r.text;
  return all;
}

// Gives each test its own fake issuer and one queue on it, so indexes and call counts in the fake
// start afresh every time.
class CommandQueueTest : public ::testing::Test {
 protected:
  // The log is cleared before the queue is created, so a failure message from the creation would
  // still be seen. A failed ASSERT in SetUp keeps the test body from running, so the tests can use
  // queue_ without a null check.
  void SetUp() override {
    android_log::Clear();
    queue_ = CreateCommandQueue(&issuer_);
    ASSERT_NE(queue_, nullptr);
  }

  // The message of `command` as sent, without the cmd_id the issuer gave it.
  CommandMessage Sent(CommandInterface* command) {
    command->Issue();
    // This is a copy, so clearing the id below leaves the fake's own record as it was.
    CommandMessage m = issuer_.enqueued().back();
    // The expected texts have no cmd_id and the comparison is by bytes, so an id left in would
    // make every case differ.
    m.clear_cmd_id();
    return m;
  }

  // Issues, submits and waits; the command's result code.
  int32_t Run(CommandInterface* command) {
    command->Issue();
    EXPECT_TRUE(queue_->Submit());
    // The limit turns a command that never completes into a test failure instead of a hang.
    EXPECT_TRUE(command->Wait(absl::Seconds(1)));
    return command->GetStatus();
  }

  // Declared before queue_ so that it is destroyed after it: the queue's destructor still calls
  // FreeQueue on the issuer.
  FakeIssuer issuer_;
  std::unique_ptr<CommandQueueInterface> queue_;
};

// Every operation: the message it builds.
TEST_F(CommandQueueTest, MessagesBuilt) {
  // Nothing in this test is submitted, so no answers come back and the out-variables below serve
  // only as addresses. `size` is the exception: the read commands take the requested length from
  // it when they are created, hence size: 8 in their messages.
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t destination[8];
  uint64_t size = 8;
  int32_t handle;
  proto::HardwareConfig config;
  ProcessorState processor_state;
  uint64_t mask_a, mask_b;
  // The third and fifth values come out as count_overflow and accumulator_underflow. The false
  // flag between them does not show up in the expected text, because fields with a zero or false
  // value are not sent.
  PerformanceMonitorValue value{-5, 7, true, false, true};
  PerformanceMonitorCounterConfig counter;
  // A raw number on this side, a named value on the wire: 6 must be sent as PMON_MODE_INCREMENT.
  counter.mode = 6;
  counter.label = "stalls";
  // Becomes dec { inv: true sel: 1 match: 2 mask: 3 }. The increment below has a false first
  // value, so its message has no inv at all.
  counter.decrement = {true, 1, 2, 3};
  counter.increment = {false, 4, 5, 6};
  counter.threshold = 9;
  osk_hal::WaitInterrupts wait;
  // Sent in nanoseconds: 1500 ms becomes 1500000000.
  wait.set_timeout(absl::Milliseconds(1500));
  // The second argument is sent as `required` and the third as `priority`. Interrupt 3 with (1,
  // false) gives only required: true, and interrupt 9 with (0, true) gives only priority: true.
  wait.AddWaitInterrupt(3, 1, false);
  wait.AddWaitInterrupt(9, 0, true);

  // Each row has a label for failure output, a function that creates the command, and the expected
  // message as text. The functions capture the locals above by reference, so they may run only
  // inside this test. Rows worth knowing: an offset of 2^32 + 3 is sent as 3, a mask with bits 63
  // and 0 set is sent as -9223372036854775807, and a write of 0 bytes has no data field. The
  // doubled backslashes leave octal escapes such as \001 for the text parser.
  const struct {
    const char* name;
    std::function<CommandPtr(CommandQueueInterface*)> create;
    const char* sent;
  } cases[] = {
      {"flush", [](auto* q) { return q->CreateCtrlFlushStatuses(); }, "type: CTRL_FLUSH_STATUSES"},
      {"init", [](auto* q) { return q->CreateIpuInit("/dev/mosaro"); },
       "type: IPU_INIT ipu_init { cfg_or_dev_path: '/dev/mosaro' }"},
      {"cleanup", [](auto* q) { return q->CreateIpuCleanup(); }, "type: IPU_CLEANUP"},
      {"hw config", [&](auto* q) { return q->CreateIpuGetHwConfig(&config); },
       "type: IPU_GET_HW_CONFIG"},
      {"reset", [](auto* q) { return q->CreateIpuReset(); }, "type: IPU_RESET"},
      {"acquire resources", [](auto* q) { return q->CreateIpuAcquireResources(1, 2, 3, 4, 5); },
       "type: IPU_ACQUIRE_RESOURCES ipu_acquire_resources { stp_id_mask: 1 lbp_id_mask: 2 "
       "dma_chan_id_mask: 3 irq_id_mask: 4 timeout_ns: 5 }"},
      // The wire fields are 32 bits wide.
      {"alloc", [&](auto* q) { return q->CreateBufferAlloc((1ull << 32) + 16, 64, &handle); },
       "type: BUFFER_ALLOC buf_alloc { size: 16 align: 64 }"},
      {"free", [](auto* q) { return q->CreateBufferFree(7); },
       "type: BUFFER_FREE buf_free { handle: 7 }"},
      {"read", [&](auto* q) { return q->CreateBufferRead(7, (1ull << 32) + 3, destination, 8); },
       "type: BUFFER_READ buf_read { handle: 7 size: 8 offset: 3 }"},
      {"write", [&](auto* q) { return q->CreateBufferWrite(7, 2, bytes, 8); },
       "type: BUFFER_WRITE buf_write { handle: 7 size: 8 offset: 2 }"},
      {"dma acquire", [](auto* q) { return q->CreateDmaAcquire(2); },
       "type: DMA_ACQUIRE dma_acquire { chan_id: 2 }"},
      {"dma release", [](auto* q) { return q->CreateDmaRelease(2); },
       "type: DMA_RELEASE dma_release { chan_id: 2 }"},
      {"dma bind", [](auto* q) { return q->CreateDmaBindIrq(2, 11); },
       "type: DMA_BIND_IRQ dma_bind_irq { chan_id: 2 irq_id: 11 }"},
      {"dma start", [](auto* q) { return q->CreateDmaStart(2); },
       "type: DMA_START dma_start { chan_id: 2 }"},
      {"irq acquire", [](auto* q) { return q->CreateIrqAcquire(5); },
       "type: IRQ_ACQUIRE irq_acquire { irq_id: 5 }"},
      {"irq release", [](auto* q) { return q->CreateIrqRelease(5); },
       "type: IRQ_RELEASE irq_release { irq_id: 5 }"},
      {"irq ack", [](auto* q) { return q->CreateIrqAck(0x8000000000000001ull); },
       "type: IRQ_ACK irq_ack { irq_id_mask: -9223372036854775807 }"},
      {"irq wait", [&](auto* q) { return q->CreateIrqWait(wait, nullptr); },
       "type: IRQ_WAIT irq_wait { timeout_ns: 1500000000 irqs { irq_id: 3 required: true } "
       "irqs { irq_id: 9 priority: true } }"},
      {"lbp acquire", [](auto* q) { return q->CreateLbpAcquire(1); },
       "type: LBP_ACQUIRE lbp_acquire { lbp_id: 1 }"},
      {"lbp release", [](auto* q) { return q->CreateLbpRelease(1); },
       "type: LBP_RELEASE lbp_release { lbp_id: 1 }"},
      {"stp acquire", [](auto* q) { return q->CreateStpAcquire(3); },
       "type: STP_ACQUIRE stp_acquire { stp_id: 3 }"},
      {"stp release", [](auto* q) { return q->CreateStpRelease(3); },
       "type: STP_RELEASE stp_release { stp_id: 3 }"},
      {"stp bind", [](auto* q) { return q->CreateStpBindIrq(3, 12); },
       "type: STP_BIND_IRQ stp_bind_irq { stp_id: 3 irq_id: 12 }"},
      {"stp unbind", [](auto* q) { return q->CreateStpUnbindIrq(3); },
       "type: STP_UNBIND_IRQ stp_unbind_irq { stp_id: 3 }"},
      {"stp start", [](auto* q) { return q->CreateStpStart(3); },
       "type: STP_START stp_start { stp_id: 3 }"},
      {"stp state", [&](auto* q) { return q->CreateStpGetState(0, &processor_state); },
       "type: STP_GET_STATE stp_get_state { }"},
      {"stp all state", [&](auto* q) { return q->CreateStpGetAllState(&mask_a, &mask_b); },
       "type: STP_GET_ALL_STATE"},
      {"program name", [](auto* q) { return q->CreateStpSetProgramName(3, "blur"); },
       "type: STP_SET_PROGRAM_NAME stp_set_program_name { stp_id: 3 program_name: 'blur' }"},
      {"stp reset", [](auto* q) { return q->CreateStpReset(3); },
       "type: STP_RESET stp_reset { stp_id: 3 }"},
      {"stp reset all", [](auto* q) { return q->CreateStpResetAll(); }, "type: STP_RESET_ALL"},
      {"resume", [](auto* q) { return q->CreateStpResumeOrStart(3); },
       "type: STP_RESUME_OR_START stp_resume_or_start { stp_id: 3 }"},
      {"wait all", [](auto* q) { return q->CreateStpWaitAll(); }, "type: STP_WAIT_ALL"},
      {"scram write", [&](auto* q) { return q->CreateStpWriteScram(3, 16, bytes, 2); },
       "type: STP_WRITE_SCRAM stp_write_ram { stp_id: 3 offset: 16 data: '\\001\\002' }"},
      {"sdram write", [&](auto* q) { return q->CreateStpWriteSdram(3, 0, bytes, 1); },
       "type: STP_WRITE_SDRAM stp_write_ram { stp_id: 3 data: '\\001' }"},
      {"iram write", [&](auto* q) { return q->CreateStpWriteIram(3, 0, bytes, 0); },
       "type: STP_WRITE_IRAM stp_write_ram { stp_id: 3 }"},
      {"lbp write", [&](auto* q) { return q->CreateLbpWriteRam(1, 4, bytes, 8); },
       "type: LBP_WRITE_RAM lbp_write_ram { lbp_id: 1 offset: 4 "
       "data: '\\001\\002\\003\\004\\005\\006\\007\\010' }"},
      {"scram read", [&](auto* q) { return q->CreateStpReadScram(3, 4, destination, &size); },
       "type: STP_READ_SCRAM stp_read_ram { stp_id: 3 size: 8 offset: 4 }"},
      {"sdram read", [&](auto* q) { return q->CreateStpReadSdram(3, 4, destination, &size); },
       "type: STP_READ_SDRAM stp_read_ram { stp_id: 3 size: 8 offset: 4 }"},
      {"iram read", [&](auto* q) { return q->CreateStpReadIram(3, 4, destination, &size); },
       "type: STP_READ_IRAM stp_read_ram { stp_id: 3 size: 8 offset: 4 }"},
      {"lbp read", [&](auto* q) { return q->CreateLbpReadRam(1, 4, destination, &size); },
       "type: LBP_READ_RAM lbp_read_ram { lbp_id: 1 size: 8 offset: 4 }"},
      {"pmon acquire", [](auto* q) { return q->CreatePmonAcquire(BIF); },
       "type: PMON_ACQUIRE pmon_acquire { block: PMON_BLOCK_BIF }"},
      {"pmon release", [](auto* q) { return q->CreatePmonRelease(STP); },
       "type: PMON_RELEASE pmon_release { block: PMON_BLOCK_STP }"},
      {"pmon config", [&](auto* q) { return q->CreatePmonWriteConfig(DMA, 1, 2, counter); },
       "type: PMON_WRITE_CONFIG pmon_write_config { id { block: PMON_BLOCK_DMA core_id: 1 "
       "counter_id: 2 } mode: PMON_MODE_INCREMENT label: 'stalls' "
       "dec { inv: true sel: 1 match: 2 mask: 3 } inc { sel: 4 match: 5 mask: 6 } threshold: 9 }"},
      {"pmon read", [&](auto* q) { return q->CreatePmonReadVal(STP, 0, 0, &value); },
       "type: PMON_READ_VAL pmon_read_val { id { block: PMON_BLOCK_STP } }"},
      {"pmon write", [&](auto* q) { return q->CreatePmonWriteVal(LBP, 2, 1, value); },
       "type: PMON_WRITE_VAL pmon_write_val { id { block: PMON_BLOCK_LBP core_id: 2 "
       "counter_id: 1 } value { count: -5 accumulator: 7 count_overflow: true "
       "accumulator_underflow: true } }"},
      {"pmon enable", [](auto* q) { return q->CreatePmonEnable(MMU, 0, true, 4, 5, 6); },
       "type: PMON_ENABLE pmon_enable { block: PMON_BLOCK_MMU enable: true channel_id_0: 4 "
       "channel_id_1: 5 rd_pointer: 6 }"},
      {"timestamp", [](auto* q) { return q->CreateCtrlGetTimestamp(nullptr); },
       "type: CTRL_GET_TIMESTAMP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandPtr command = c.create(queue_.get());
    const CommandMessage sent = Sent(command.get());
    const CommandMessage expected = FromText<CommandMessage>(c.sent);
    // Comparing bytes also tells an empty submessage from an absent one, as in the row for
    // processor 0, where stp_get_state is present with nothing in it. DebugString shows the actual
    // message when they differ.
    EXPECT_EQ(sent.SerializeAsString(), expected.SerializeAsString()) << sent.DebugString();
  }
}

// Compares with literal bytes, which pins the field numbers and enum values. MessagesBuilt cannot
// notice a change in those, since both of its sides are serialized by the same generated code. The
// lengths 10 and 6 are given explicitly because the second string ends in a zero byte: without its
// length it would be cut to 5 bytes.
TEST_F(CommandQueueTest, WireBytesOfTwoCommands) {
  PerformanceMonitorValue value;
  CommandPtr read = queue_->CreatePmonReadVal(STP, 0, 0, &value);
  EXPECT_EQ(Sent(read.get()).SerializeAsString(),
            std::string("\x10\xa4\x06\x9a\x32\x04\x0a\x02\x08\x05", 10));
  ProcessorState state;
  CommandPtr get_state = queue_->CreateStpGetState(0, &state);
  EXPECT_EQ(Sent(get_state.get()).SerializeAsString(), std::string("\x10\xc2\x05\x92\x2c\x00", 6));
}

// The caller's buffers are passed on as pointers in the command state, not as message content. The
// checks compare addresses, so a queue that made its own copy of the data would fail here.
TEST_F(CommandQueueTest, BufferCommandsKeepTheirDataBesideTheMessage) {
  uint8_t destination[4];
  const uint8_t source[2] = {9, 8};
  CommandPtr read = queue_->CreateBufferRead(1, 0, destination, 4);
  CommandPtr write = queue_->CreateBufferWrite(1, 0, source, 2);
  read->Issue();
  write->Issue();
  // States are stored in the order of Issue, so index 0 is the read and index 1 the write.
  const CommandState& r = *issuer_.enqueued_states()[0];
  const CommandState& w = *issuer_.enqueued_states()[1];
  EXPECT_EQ(r.read_data, destination);
  EXPECT_EQ(r.read_size, 4u);
  // Each direction must leave the other's pointer null, so that a read cannot be taken for a
  // write.
  EXPECT_EQ(r.write_data, nullptr);
  EXPECT_EQ(w.write_data, source);
  EXPECT_EQ(w.write_size, 2u);
  EXPECT_EQ(w.read_data, nullptr);
}

// Runs the same wait twice, first without and then with an object for the results. Both succeed,
// but only the second one has a handler to copy the interrupts out.
TEST_F(CommandQueueTest, IrqWaitWithoutOutObjectInstallsNoHandler) {
  osk_hal::WaitInterrupts wait;
  wait.AddWaitInterrupt(3, 1, false);
  CommandPtr dropped = queue_->CreateIrqWait(wait, nullptr);
  dropped->Issue();
  EXPECT_FALSE(issuer_.enqueued_states().back()->status_handler);

  // Interrupt 4 was not part of the wait, yet it must be reported too: the handler copies what the
  // answer lists and does not filter it.
  Status answer = FromText<Status>(
      "error: ERROR_NONE irq_wait { irqs { irq_id: 3 timestamp: 77 error: 1 data: 65537 } "
      "irqs { irq_id: 4 timestamp: 78 } }");
  // The answer stays in place for its command type, so the second wait below gets it as well
  // without another call.
  issuer_.Answer(CommandMessage::IRQ_WAIT, answer);
  // The status is read right after Submit with no Wait, which relies on the fake having applied
  // the answer by the time Submit returns.
  ASSERT_TRUE(queue_->Submit());
  EXPECT_EQ(dropped->GetStatus(), kCommandSucceeded);

  osk_hal::TriggeredInterrupts triggered;
  CommandPtr kept = queue_->CreateIrqWait(wait, &triggered);
  EXPECT_EQ(Run(kept.get()), kCommandSucceeded);
  // Stops the test on a wrong count, since the lines below index into the list.
  ASSERT_EQ(triggered.interrupts().size(), 2u);
  EXPECT_EQ(triggered.interrupts()[0].interrupt_id, 3);
  EXPECT_EQ(triggered.interrupts()[0].timestamp, 77u);
  EXPECT_EQ(triggered.interrupts()[0].error, 1);
  // The answer's data is 65537, which is 2^16 + 1. Only the 1 remains, so the high bits are
  // dropped on the way into the payload.
  EXPECT_EQ(triggered.interrupts()[0].payload, 1);
  EXPECT_TRUE(triggered.HasInterrupt(4));
}

// Each result handler with its result present.
TEST_F(CommandQueueTest, ResultsAreCopiedOut) {
  proto::HardwareConfig config;
  // The starting values differ from the answers, for example 0 against 12 here, so a handler that
  // writes nothing is caught.
  int32_t handle = 0;
  ProcessorState state;
  uint64_t enabled = 0, stalled = 0;
  uint8_t destination[4] = {};
  // Has to equal the length of 'abcd' in the answer; with another value the read would end in
  // kCommandInvalid.
  uint64_t size = 4;
  PerformanceMonitorValue value;
  int64_t timestamp = 0;

  // The type selects which command the prepared answer belongs to and must match what `create`
  // builds. The answer text has only the result member, as the loop adds the error code.
  const struct {
    CommandMessage::Type type;
    std::function<CommandPtr(CommandQueueInterface*)> create;
    const char* answer;
  } cases[] = {
      {CommandMessage::IPU_GET_HW_CONFIG, [&](auto* q) { return q->CreateIpuGetHwConfig(&config); },
       "ipu_get_hw_config { hardware_id: 6 }"},
      {CommandMessage::BUFFER_ALLOC, [&](auto* q) { return q->CreateBufferAlloc(8, 8, &handle); },
       "buf_alloc { handle: 12 }"},
      {CommandMessage::STP_GET_STATE, [&](auto* q) { return q->CreateStpGetState(1, &state); },
       "stp_get_state { enabled: true stalled: true pc: 33 }"},
      {CommandMessage::STP_GET_ALL_STATE,
       [&](auto* q) { return q->CreateStpGetAllState(&enabled, &stalled); },
       "stp_get_all_state { enabled_mask: 6 stalled_mask: 2 }"},
      {CommandMessage::STP_READ_IRAM,
       [&](auto* q) { return q->CreateStpReadIram(1, 0, destination, &size); },
       "stp_read_ram { data: 'abcd' }"},
      {CommandMessage::PMON_READ_VAL,
       [&](auto* q) { return q->CreatePmonReadVal(DMA, 0, 1, &value); },
       "pmon_read_val { pmon_val { count: 40 accumulator: -3 accumulator_overflow: true } }"},
      {CommandMessage::CTRL_GET_TIMESTAMP,
       [&](auto* q) { return q->CreateCtrlGetTimestamp(&timestamp); },
       "ctrl_get_timestamp { timestamp_ns: 123456789 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Status answer = FromText<Status>(c.answer);
    answer.set_error(Status::ERROR_NONE);
    issuer_.Answer(c.type, answer);
    CommandPtr command = c.create(queue_.get());
    EXPECT_EQ(Run(command.get()), kCommandSucceeded);
  }
  // Checked once after the loop, which works because every row writes to variables of its own.
  EXPECT_EQ(config.hardware_id(), 6);
  EXPECT_EQ(handle, 12);
  EXPECT_TRUE(state.enabled);
  EXPECT_TRUE(state.stalled);
  EXPECT_EQ(state.pc, 33);
  EXPECT_EQ(enabled, 6u);
  EXPECT_EQ(stalled, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(destination), 4), "abcd");
  EXPECT_EQ(value.count, 40);
  EXPECT_EQ(value.accumulator, -3);
  // The answer sets only accumulator_overflow, so a handler that mixed up the two overflow flags
  // would fail on this pair of checks.
  EXPECT_FALSE(value.count_overflow);
  EXPECT_TRUE(value.accumulator_overflow);
  EXPECT_EQ(timestamp, 123456789);

  // A null timestamp pointer is allowed.
  issuer_.Answer(CommandMessage::CTRL_GET_TIMESTAMP,
                 FromText<Status>("error: ERROR_NONE ctrl_get_timestamp { timestamp_ns: 1 }"));
  CommandPtr no_out = queue_->CreateCtrlGetTimestamp(nullptr);
  EXPECT_EQ(Run(no_out.get()), kCommandSucceeded);
  // Covers the whole test: neither the successful results nor the null pointer may log anything.
  EXPECT_TRUE(AllLogText().empty());
}

// Each result handler with its member missing: the text logged and the
// internal-error result; out-variables keep their contents.
TEST_F(CommandQueueTest, MissingResults) {
  proto::HardwareConfig config;
  // A recognizable value, like the -7, 5, 11 and 99 below, so that the checks at the end can tell
  // "left alone" from "reset to zero".
  config.set_hardware_id(3);
  int32_t handle = -7;
  osk_hal::TriggeredInterrupts triggered;
  osk_hal::WaitInterrupts wait;
  ProcessorState state;
  uint64_t enabled = 5, stalled = 5;
  uint8_t destination[4] = {};
  uint64_t size = 4;
  PerformanceMonitorValue value;
  value.count = 11;
  int64_t timestamp = 99;

  // Some answers hold a neighbouring member instead of none, such as stp_read_ram for an LBP read.
  // The handler has to look for its own member and not accept data of the same shape.
  // PMON_READ_VAL appears twice because its value is nested and either level can be missing. The
  // last row shows that a null timestamp pointer does not skip the check.
  const struct {
    CommandMessage::Type type;
    std::function<CommandPtr(CommandQueueInterface*)> create;
    const char* text;
    const char* answer;  // besides error: ERROR_NONE
  } cases[] = {
      {CommandMessage::IPU_GET_HW_CONFIG, [&](auto* q) { return q->CreateIpuGetHwConfig(&config); },
       "IpuGetHwConfig status missing ipu_get_hw_config field", "buf_alloc {}"},
      {CommandMessage::BUFFER_ALLOC, [&](auto* q) { return q->CreateBufferAlloc(8, 8, &handle); },
       "BufferAlloc status missing buf_alloc field", ""},
      {CommandMessage::IRQ_WAIT, [&](auto* q) { return q->CreateIrqWait(wait, &triggered); },
       "IrqWait status missing irq_wait field", ""},
      {CommandMessage::STP_GET_STATE, [&](auto* q) { return q->CreateStpGetState(1, &state); },
       "StpGetState status missing stp_get_state field", ""},
      {CommandMessage::STP_GET_ALL_STATE,
       [&](auto* q) { return q->CreateStpGetAllState(&enabled, &stalled); },
       "StpGetAllState status missing stp_get_all_state field", "stp_get_state {}"},
      {CommandMessage::STP_READ_SDRAM,
       [&](auto* q) { return q->CreateStpReadSdram(1, 0, destination, &size); },
       "StpReadRam status missing stp_read_ram field", "lbp_read_ram { data: 'abcd' }"},
      {CommandMessage::LBP_READ_RAM,
       [&](auto* q) { return q->CreateLbpReadRam(1, 0, destination, &size); },
       "LbpReadRam status missing lbp_read_ram field", "stp_read_ram { data: 'abcd' }"},
      {CommandMessage::PMON_READ_VAL,
       [&](auto* q) { return q->CreatePmonReadVal(DMA, 0, 1, &value); },
       "CreatePmonReadVal status missing pmon_read_val field", ""},
      {CommandMessage::PMON_READ_VAL,
       [&](auto* q) { return q->CreatePmonReadVal(DMA, 0, 1, &value); },
       "CreatePmonReadVal status missing pmon_val field", "pmon_read_val {}"},
      {CommandMessage::CTRL_GET_TIMESTAMP,
       [&](auto* q) { return q->CreateCtrlGetTimestamp(&timestamp); },
       "CtrlGetTimestamp status missing ctrl_get_timestamp field", ""},
      {CommandMessage::CTRL_GET_TIMESTAMP,
       [&](auto* q) { return q->CreateCtrlGetTimestamp(nullptr); },
       "CtrlGetTimestamp status missing ctrl_get_timestamp field", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Cleared for each row, so that the count of one record below refers to this command alone.
    android_log::Clear();
    Status answer = FromText<Status>(c.answer);
    answer.set_error(Status::ERROR_NONE);
    issuer_.Answer(c.type, answer);
    CommandPtr command = c.create(queue_.get());
    // The answer itself says ERROR_NONE, so the failure can only come from the result handler.
    EXPECT_EQ(Run(command.get()), kCommandInternalError);
    const std::vector<android_log::Record> records = android_log::Records();
    // Exactly one record is expected, and the test stops otherwise because records[0] is read
    // next.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].priority, ANDROID_LOG_ERROR);
    // The added newline fixes the end of the message, while HasSubstr allows for a prefix in front
    // of it.
    EXPECT_THAT(records[0].text, HasSubstr(std::string(c.text) + "\n"));
  }
  EXPECT_EQ(config.hardware_id(), 3);
  EXPECT_EQ(handle, -7);
  EXPECT_TRUE(triggered.interrupts().empty());
  EXPECT_FALSE(state.enabled);
  EXPECT_EQ(enabled, 5u);
  // Still all zeros, although both read answers carried 'abcd' in the wrong member.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(destination), 4), std::string(4, '\0'));
  EXPECT_EQ(value.count, 11);
  EXPECT_EQ(timestamp, 99);
}

// A read must return exactly as many bytes as the size variable says. A shorter answer is refused
// as a whole and not copied in part: 60 bytes against a size of 64 gives kCommandInvalid.
TEST_F(CommandQueueTest, ReadDataOfTheWrongLengthIsRefused) {
  uint8_t destination[64];
  // The fill byte occurs in neither answer, so any byte that gets copied is visible.
  memset(destination, 0xee, sizeof(destination));
  uint64_t size = 64;
  issuer_.Answer(
      CommandMessage::STP_READ_SCRAM,
      FromText<Status>("error: ERROR_NONE stp_read_ram { data: '" + std::string(60, 'x') + "' }"));
  CommandPtr scram = queue_->CreateStpReadScram(0, 0, destination, &size);
  EXPECT_EQ(Run(scram.get()), kCommandInvalid);
  // ASSERT stops at the first changed byte instead of reporting up to 64 failures.
  for (uint8_t b : destination) ASSERT_EQ(b, 0xee);

  issuer_.Answer(CommandMessage::LBP_READ_RAM,
                 FromText<Status>("error: ERROR_NONE lbp_read_ram { data: 'abcdefghi' }"));
  // Created while `size` is 64, so that is the length requested. The 9-byte answer is accepted
  // only because the variable is 9 by the time the result is checked.
  CommandPtr lbp = queue_->CreateLbpReadRam(0, 0, destination, &size);
  // The size variable is read when the answer is applied.
  size = 9;
  EXPECT_EQ(Run(lbp.get()), kCommandSucceeded);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(destination), 9), "abcdefghi");
  // The first byte past the copied 9, at index 9, must keep the fill value.
  EXPECT_EQ(destination[9], 0xee);
  EXPECT_TRUE(AllLogText().empty());  // a wrong length is not logged
}

// Follows one id through its life: granted on creation, marked on the batch, and freed on
// destruction.
TEST_F(CommandQueueTest, QueueIdsComeFromTheIssuerAndGoBack) {
  // This one call was made by SetUp for queue_.
  EXPECT_EQ(issuer_.allocate_calls(), 1);
  auto second = CreateCommandQueue(&issuer_);
  ASSERT_NE(second, nullptr);
  CommandPtr command = second->CreateIpuReset();
  command->Issue();
  ASSERT_TRUE(second->Submit());
  EXPECT_EQ(issuer_.batches().back().q_id(), 2u);
  // The command is released before the queue that created it, so the queue is destroyed with no
  // command of its own left.
  command.reset();
  second.reset();
  // Only the second queue's id is listed, because queue_ is still alive at this point.
  EXPECT_THAT(issuer_.freed_queues(), ::testing::ElementsAre(2u));
}

// Written without the fixture, whose SetUp requires a working queue. That is also why it clears
// the log itself.
TEST(CommandQueueCreationTest, RefusedQueueIdGivesNoQueue) {
  android_log::Clear();
  FakeIssuer issuer;
  issuer.set_allocate_result(false);
  EXPECT_EQ(CreateCommandQueue(&issuer), nullptr);
  EXPECT_THAT(AllLogText(), HasSubstr("CommandQueueImpl AllocateQueue failed.\n"));
  // An id that was never granted must not be given back, so no FreeQueue call may follow the
  // refusal.
  EXPECT_TRUE(issuer.freed_queues().empty());
}

// EXPECT_DEATH runs its statement in a child process and matches the text on stderr, so `queue`
// stays usable here from one check to the next. The process ends inside the Create call itself,
// before there is a command to issue.
TEST(CommandQueueDeathTest, FatalMisuse) {
  EXPECT_DEATH(CreateCommandQueue(nullptr), "Check failed: issuer != nullptr ");
  FakeIssuer issuer;
  auto queue = CreateCommandQueue(&issuer);
  PerformanceMonitorValue value;
  PerformanceMonitorCounterConfig config;
  // The casts make values that are not among the named blocks, one above and one below, and
  // neither may reach the wire.
  EXPECT_DEATH(queue->CreatePmonAcquire(static_cast<PerformanceMonitorBlock>(5)),
               "Unimplemented code ");
  EXPECT_DEATH(queue->CreatePmonReadVal(static_cast<PerformanceMonitorBlock>(-1), 0, 0, &value),
               "Unimplemented code ");
  // The block is a valid one here, so the mode alone causes the failure. MessagesBuilt shows that
  // 6 is accepted.
  config.mode = 7;
  EXPECT_DEATH(queue->CreatePmonWriteConfig(BIF, 0, 0, config), "Unimplemented code ");
  EXPECT_DEATH(queue->CreateDmaUnbindIrq(0), "Unimplemented code ");
}

}  // namespace
}  // namespace ipu
