/*
 * Builds the commands of one queue and submits them through the issuer. An operation makes a
 * CommandState, fills the message body if the command has arguments, adds a handler if results are
 * to be taken from the answering status, and wraps the state in a CommandImpl owned by the caller.
 * Nothing is sent until the caller issues the command and calls Submit. When the answer is
 * applied, the handler copies the result into the caller's variables or overwrites the state's
 * error. The queue id is allocated before the queue object is made and freed in its destructor.
 */
#include "command/queue/command_queue_impl.h"

#include <string.h>

#include <utility>

#include "base/logging.h"
#include "command/queue/setup_commands.h"

namespace ipu {
namespace {

using Status = CommandStatusMessage;

// The state is shared because the issuer may keep a reference of its own once the command is
// enqueued, while the command object holds another until it is destroyed.
std::shared_ptr<CommandState> NewState(CommandMessage::Type type) {
  return std::make_shared<CommandState>(type);
}

// Shifts the block by one for the wire, so BIF (0) is sent as 1 and STP (4) as 5. The range check
// has to come first, since the cast itself would let other numbers through.
CommandMessage::PmonBlock BlockCode(PerformanceMonitorBlock block) {
  if (block < BIF || block > STP) LOG_UNIMPLEMENTED() << "performance monitor block " << block;
  return static_cast<CommandMessage::PmonBlock>(block + 1);
}

// Shifts the mode like the block: mode 1 is sent as 2 (PMON_MODE_INCREMENTED) and mode 6 as 7
// (PMON_MODE_INCREMENT), while -1 or 7 ends in the fatal log.
CommandMessage::PmonMode ModeCode(int32_t mode) {
  if (mode < 0 || mode > 6) LOG_UNIMPLEMENTED() << "performance monitor mode " << mode;
  return static_cast<CommandMessage::PmonMode>(mode + 1);
}

// Addresses a single counter. Only the block is checked, through BlockCode; the core and counter
// numbers are sent as given.
void FillPmonId(PerformanceMonitorBlock block, int32_t core, int32_t counter,
                CommandMessage::PmonId* id) {
  id->set_block(BlockCode(block));
  id->set_core_id(core);
  id->set_counter_id(counter);
}

// Copies the four fields one to one, with no shift or range check, unlike the block and the mode.
void FillPmonOp(const PerformanceMonitorOperation& op, CommandMessage::PmonOp* out) {
  out->set_inv(op.inv);
  out->set_sel(op.sel);
  out->set_match(op.match);
  out->set_mask(op.mask);
}

// Copies the bytes into the message, so the caller's buffer is no longer needed once the command
// has been created. With size 0 the pointer is not used and may be null; *out then keeps its
// contents, which in a newly made body is the empty string.
void SetBytes(const void* data, uint64_t size, std::string* out) {
  if (size > 0) out->assign(static_cast<const char*>(data), size);
}

// The result is missing from the answer: the command fails as an internal
// error.
bool MissingResult(CommandState* state, const char* text) {
  LOG(ERROR) << text;
  // ApplyStatus has already stored the status's own error when the handler runs, so this replaces
  // it and GetStatus gives kCommandInternalError. The false returned below is what ApplyStatus
  // hands on to its caller.
  state->error = Status::ERROR_INTERNAL;
  return false;
}

// Copies read data of exactly the size the caller asked for, as *size reads
// now; any other length is refused without copying.
bool CopyReadData(CommandState* state, const std::string& data, void* destination,
                  const uint64_t* size) {
  // With *size at 64, an answer of 60 bytes sets ERROR_INVALID and leaves the destination
  // untouched instead of partly filled.
  if (data.size() != *size) {
    state->error = Status::ERROR_INVALID;
    return false;
  }
  // An empty read skips memcpy, which must not be given a null pointer even for zero bytes.
  if (!data.empty()) memcpy(destination, data.data(), data.size());
  return true;
}

}  // namespace

// A null issuer is fatal, while an issuer with no queue to give yields a null result that the
// caller must check for. Allocating here and not in the constructor means that a failed allocation
// leaves no queue object whose destructor would free an id it was never given.
std::unique_ptr<CommandQueueInterface> CreateCommandQueue(CommandIssuerInterface* issuer) {
  CHECK(issuer != nullptr);
  uint32_t q_id = 0;
  if (!issuer->AllocateQueue(&q_id)) {
    LOG(ERROR) << "CommandQueueImpl AllocateQueue failed.";
    return nullptr;
  }
  return std::make_unique<CommandQueueImpl>(issuer, q_id);
}

// Takes over a queue id that has already been allocated from this issuer; the destructor gives it
// back.
CommandQueueImpl::CommandQueueImpl(CommandIssuerInterface* issuer, uint32_t q_id)
    : issuer_(issuer), q_id_(q_id) {}

// From here on the issuer may give the id to another queue. Commands keep both the id and a
// pointer to this queue, so they must be destroyed before it.
CommandQueueImpl::~CommandQueueImpl() { issuer_->FreeQueue(q_id_); }

// The command gets plain pointers to this queue and to the issuer, and the queue id with which it
// enqueues and waits. The state is moved into the command, so an operation that needs the raw
// state pointer for its handler has to take it before this call.
CommandQueueInterface::CommandPtr CommandQueueImpl::MakeCommand(
    std::shared_ptr<CommandState> state) {
  return std::make_unique<CommandImpl>(this, issuer_, q_id_, std::move(state));
}

// Covers only commands on which Issue was called; one that was merely created is unknown to the
// issuer's batch.
bool CommandQueueImpl::Submit() { return issuer_->SubmitQueue(q_id_); }

// Has neither body nor handler, since its use lies in its place in the queue. The executor answers
// in issue order, so once this command's status has been applied, the commands issued before it
// have been answered too. FlushAndWait builds on that.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreateCtrlFlushStatuses() {
  return MakeCommand(NewState(CommandMessage::CTRL_FLUSH_STATUSES));
}

// The path is copied into a protobuf string field and has to be valid UTF-8: other bytes are still
// serialised, but parsing the message then fails.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreateIpuInit(const std::string& path) {
  auto state = NewState(CommandMessage::IPU_INIT);
  state->command.mutable_ipu_init()->set_cfg_or_dev_path(path);
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateIpuCleanup() {
  return MakeCommand(NewState(CommandMessage::IPU_CLEANUP));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateIpuGetHwConfig(
    proto::HardwareConfig* config) {
  auto state = NewState(CommandMessage::IPU_GET_HW_CONFIG);
  // The handler is stored inside the state it points to. Capturing the shared_ptr would make the
  // state own itself, and it would not be freed; the raw pointer is enough because the state is
  // alive whenever its own handler is called. The other handlers below capture it in the same way.
  CommandState* s = state.get();
  state->status_handler = [s, config](const Status& status) {
    if (!status.has_ipu_get_hw_config()) {
      return MissingResult(s, "IpuGetHwConfig status missing ipu_get_hw_config field");
    }
    // Replaces the whole of *config, so a field that the answer lacks ends up unset and does not
    // keep its earlier value.
    config->CopyFrom(status.ipu_get_hw_config());
    return true;
  };
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateIpuReset() {
  return MakeCommand(NewState(CommandMessage::IPU_RESET));
}

// The timeout_ns value travels in the message. It is separate from the timeout given to Wait,
// which limits only how long the caller blocks for the status.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreateIpuAcquireResources(
    uint64_t stp_mask, uint64_t lbp_mask, uint64_t dma_channel_mask, uint64_t irq_mask,
    uint64_t timeout_ns) {
  auto state = NewState(CommandMessage::IPU_ACQUIRE_RESOURCES);
  CommandMessage::IpuAcquireResources* body = state->command.mutable_ipu_acquire_resources();
  body->set_stp_id_mask(stp_mask);
  body->set_lbp_id_mask(lbp_mask);
  body->set_dma_chan_id_mask(dma_channel_mask);
  body->set_irq_id_mask(irq_mask);
  body->set_timeout_ns(timeout_ns);
  return MakeCommand(std::move(state));
}

// The new handle exists only once the status has been applied, so the command must be issued,
// submitted and waited for before *handle is passed to another buffer operation. If the answer has
// no buf_alloc body, *handle keeps its old value.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreateBufferAlloc(uint64_t size,
                                                                      uint64_t alignment,
                                                                      int32_t* handle) {
  auto state = NewState(CommandMessage::BUFFER_ALLOC);
  // The wire fields are 32 bits wide.
  state->command.mutable_buf_alloc()->set_size(static_cast<uint32_t>(size));
  state->command.mutable_buf_alloc()->set_align(static_cast<uint32_t>(alignment));
  CommandState* s = state.get();
  state->status_handler = [s, handle](const Status& status) {
    if (!status.has_buf_alloc()) {
      return MissingResult(s, "BufferAlloc status missing buf_alloc field");
    }
    *handle = status.buf_alloc().handle();
    return true;
  };
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateBufferFree(int32_t handle) {
  auto state = NewState(CommandMessage::BUFFER_FREE);
  state->command.mutable_buf_free()->set_handle(handle);
  return MakeCommand(std::move(state));
}

// Needs no status handler, because the data does not come back in the status message: the issuer
// places it at read_data. The size is stored twice, in the message for the executor and in the
// state for the issuer, and the two have to agree.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreateBufferRead(int32_t handle,
                                                                     uint64_t offset,
                                                                     void* destination,
                                                                     uint64_t size) {
  auto state = NewState(CommandMessage::BUFFER_READ);
  CommandMessage::BufferRead* body = state->command.mutable_buf_read();
  body->set_handle(handle);
  // Keeps the low 32 bits, so an offset of 0x100000010 is sent as 0x10.
  body->set_offset(static_cast<int32_t>(offset));
  body->set_size(size);
  state->read_data = destination;
  state->read_size = size;
  return MakeCommand(std::move(state));
}

// Stores only the pointer, unlike the RAM writes further down, which copy their bytes into the
// message. The caller must keep the source alive and unchanged after this returns, because the
// issuer reads it later.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreateBufferWrite(int32_t handle,
                                                                      uint64_t offset,
                                                                      const void* source,
                                                                      uint64_t size) {
  auto state = NewState(CommandMessage::BUFFER_WRITE);
  CommandMessage::BufferWrite* body = state->command.mutable_buf_write();
  body->set_handle(handle);
  body->set_offset(static_cast<int32_t>(offset));
  body->set_size(size);
  state->write_data = source;
  state->write_size = size;
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateDmaAcquire(int32_t channel) {
  auto state = NewState(CommandMessage::DMA_ACQUIRE);
  state->command.mutable_dma_acquire()->set_chan_id(channel);
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateDmaRelease(int32_t channel) {
  auto state = NewState(CommandMessage::DMA_RELEASE);
  state->command.mutable_dma_release()->set_chan_id(channel);
  return MakeCommand(std::move(state));
}

// The second mutable_dma_bind_irq call returns the same body as the first, so the channel set
// before is kept. Other operations with two arguments use the same pattern.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreateDmaBindIrq(int32_t channel, int32_t irq) {
  auto state = NewState(CommandMessage::DMA_BIND_IRQ);
  state->command.mutable_dma_bind_irq()->set_chan_id(channel);
  state->command.mutable_dma_bind_irq()->set_irq_id(irq);
  return MakeCommand(std::move(state));
}

// The fatal log does not return, which is why no command is returned here.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreateDmaUnbindIrq(int32_t channel) {
  LOG_UNIMPLEMENTED() << "DMA interrupt unbinding, channel " << channel;
}

// The configuration is converted while the command is built, so an out-of-range enumeration is
// fatal in this call and not later, when the command is issued or submitted.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreateDmaSetup(int32_t channel,
                                                                   const DmaChannelConfig& config,
                                                                   bool auto_start,
                                                                   bool notify_on_done) {
  auto state = NewState(CommandMessage::DMA_SETUP);
  FillDmaSetup(channel, config, auto_start, notify_on_done, state->command.mutable_dma_setup());
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateDmaStart(int32_t channel) {
  auto state = NewState(CommandMessage::DMA_START);
  state->command.mutable_dma_start()->set_chan_id(channel);
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateIrqAcquire(int32_t irq) {
  auto state = NewState(CommandMessage::IRQ_ACQUIRE);
  state->command.mutable_irq_acquire()->set_irq_id(irq);
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateIrqRelease(int32_t irq) {
  auto state = NewState(CommandMessage::IRQ_RELEASE);
  state->command.mutable_irq_release()->set_irq_id(irq);
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateIrqAck(uint64_t irq_mask) {
  auto state = NewState(CommandMessage::IRQ_ACK);
  // The wire field is signed, but the cast keeps all 64 bits: a mask with only bit 63 set is sent
  // as the smallest int64 and gives the same mask when cast back.
  state->command.mutable_irq_ack()->set_irq_id_mask(static_cast<int64_t>(irq_mask));
  return MakeCommand(std::move(state));
}

// The entries are copied into the message in their given order, so the wait object is not needed
// after the call. The list behind triggered is different: the handler writes to it when the status
// is applied, so it has to live until then or until the command is destroyed.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreateIrqWait(
    const osk_hal::WaitInterrupts& wait, osk_hal::TriggeredInterrupts* triggered) {
  auto state = NewState(CommandMessage::IRQ_WAIT);
  CommandMessage::IrqWait* body = state->command.mutable_irq_wait();
  // The conversion saturates, so an infinite duration is sent as the largest int64 value.
  body->set_timeout_ns(absl::ToInt64Nanoseconds(wait.timeout()));
  for (const osk_hal::WaitInterrupts::WaitInterrupt& entry : wait.wait_interrupts()) {
    CommandMessage::IrqWait::Irq* irq = body->add_irqs();
    irq->set_irq_id(entry.interrupt_id);
    // The message holds only a flag here: a positive value becomes true and zero becomes false.
    irq->set_required(entry.required > 0);
    irq->set_priority(entry.priority);
  }
  // Without a list to fill, no handler is set. A status that lacks irq_wait is then not turned
  // into an internal error but keeps the error it arrived with.
  if (triggered != nullptr) {
    CommandState* s = state.get();
    state->status_handler = [s, triggered](const Status& status) {
      if (!status.has_irq_wait()) {
        return MissingResult(s, "IrqWait status missing irq_wait field");
      }
      for (const Status::IrqWait::Irq& irq : status.irq_wait().irqs()) {
        // Only the low 16 bits of the data are passed on, so 0x12345 would be added as 0x2345.
        triggered->AddInterrupt(irq.irq_id(), static_cast<uint64_t>(irq.timestamp()), irq.error(),
                                static_cast<uint16_t>(irq.data()));
      }
      return true;
    };
  }
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateLbpAcquire(int32_t pool) {
  auto state = NewState(CommandMessage::LBP_ACQUIRE);
  state->command.mutable_lbp_acquire()->set_lbp_id(pool);
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateLbpRelease(int32_t pool) {
  auto state = NewState(CommandMessage::LBP_RELEASE);
  state->command.mutable_lbp_release()->set_lbp_id(pool);
  return MakeCommand(std::move(state));
}

// The pool and line buffer numbers and the converted config go into one lb_setup body. As in
// CreateDmaSetup, the conversion is done in this call, so fatal values show up here.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreateLbSetup(int32_t pool, int32_t line_buffer,
                                                                  const LinebufferConfig& config) {
  auto state = NewState(CommandMessage::LB_SETUP);
  FillLbSetup(pool, line_buffer, config, state->command.mutable_lb_setup());
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateStpAcquire(int32_t processor) {
  auto state = NewState(CommandMessage::STP_ACQUIRE);
  state->command.mutable_stp_acquire()->set_stp_id(processor);
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateStpRelease(int32_t processor) {
  auto state = NewState(CommandMessage::STP_RELEASE);
  state->command.mutable_stp_release()->set_stp_id(processor);
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateStpBindIrq(int32_t processor,
                                                                     int32_t irq) {
  auto state = NewState(CommandMessage::STP_BIND_IRQ);
  state->command.mutable_stp_bind_irq()->set_stp_id(processor);
  state->command.mutable_stp_bind_irq()->set_irq_id(irq);
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateStpUnbindIrq(int32_t processor) {
  auto state = NewState(CommandMessage::STP_UNBIND_IRQ);
  state->command.mutable_stp_unbind_irq()->set_stp_id(processor);
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateStpStart(int32_t processor) {
  auto state = NewState(CommandMessage::STP_START);
  state->command.mutable_stp_start()->set_stp_id(processor);
  return MakeCommand(std::move(state));
}

// Presence is checked before anything is written, so the three outputs change together or not at
// all. A processor whose state is all defaults still passes the check, because an empty
// stp_get_state body is written on the wire; the outputs then become zero.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreateStpGetState(int32_t processor,
                                                                      ProcessorState* out) {
  auto state = NewState(CommandMessage::STP_GET_STATE);
  state->command.mutable_stp_get_state()->set_stp_id(processor);
  CommandState* s = state.get();
  state->status_handler = [s, out](const Status& status) {
    if (!status.has_stp_get_state()) {
      return MissingResult(s, "StpGetState status missing stp_get_state field");
    }
    out->enabled = status.stp_get_state().enabled();
    out->stalled = status.stp_get_state().stalled();
    out->pc = status.stp_get_state().pc();
    return true;
  };
  return MakeCommand(std::move(state));
}

// Takes no argument, so the message carries just its type. Both masks come from the same answer
// and therefore describe one report, which separate CreateStpGetState commands would not give.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreateStpGetAllState(uint64_t* enabled_mask,
                                                                         uint64_t* stalled_mask) {
  auto state = NewState(CommandMessage::STP_GET_ALL_STATE);
  CommandState* s = state.get();
  state->status_handler = [s, enabled_mask, stalled_mask](const Status& status) {
    if (!status.has_stp_get_all_state()) {
      return MissingResult(s, "StpGetAllState status missing stp_get_all_state field");
    }
    *enabled_mask = status.stp_get_all_state().enabled_mask();
    *stalled_mask = status.stp_get_all_state().stalled_mask();
    return true;
  };
  return MakeCommand(std::move(state));
}

// The name is copied into a string field, so the UTF-8 rule described at CreateIpuInit holds for
// it as well.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreateStpSetProgramName(
    int32_t processor, const std::string& name) {
  auto state = NewState(CommandMessage::STP_SET_PROGRAM_NAME);
  state->command.mutable_stp_set_program_name()->set_stp_id(processor);
  state->command.mutable_stp_set_program_name()->set_program_name(name);
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateStpReset(int32_t processor) {
  auto state = NewState(CommandMessage::STP_RESET);
  state->command.mutable_stp_reset()->set_stp_id(processor);
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateStpResetAll() {
  return MakeCommand(NewState(CommandMessage::STP_RESET_ALL));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateStpResumeOrStart(int32_t processor) {
  auto state = NewState(CommandMessage::STP_RESUME_OR_START);
  state->command.mutable_stp_resume_or_start()->set_stp_id(processor);
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateStpWaitAll() {
  return MakeCommand(NewState(CommandMessage::STP_WAIT_ALL));
}

// Serves all three processor memories. They share the stp_write_ram body, so the type alone says
// which memory is meant, and it must be one of the STP_WRITE types for the body to match.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreateStpWriteRam(CommandMessage::Type type,
                                                                      int32_t processor,
                                                                      uint64_t offset,
                                                                      const void* data,
                                                                      uint64_t size) {
  auto state = NewState(type);
  CommandMessage::StpWriteRam* body = state->command.mutable_stp_write_ram();
  body->set_stp_id(processor);
  body->set_offset(static_cast<int32_t>(offset));
  // The bytes travel inside the message, and no length is set apart from that of the data itself.
  SetBytes(data, size, body->mutable_data());
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateStpWriteScram(int32_t processor,
                                                                        uint64_t offset,
                                                                        const void* data,
                                                                        uint64_t size) {
  return CreateStpWriteRam(CommandMessage::STP_WRITE_SCRAM, processor, offset, data, size);
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateStpWriteSdram(int32_t processor,
                                                                        uint64_t offset,
                                                                        const void* data,
                                                                        uint64_t size) {
  return CreateStpWriteRam(CommandMessage::STP_WRITE_SDRAM, processor, offset, data, size);
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateStpWriteIram(int32_t processor,
                                                                       uint64_t offset,
                                                                       const void* data,
                                                                       uint64_t size) {
  return CreateStpWriteRam(CommandMessage::STP_WRITE_IRAM, processor, offset, data, size);
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreatePmonAcquire(
    PerformanceMonitorBlock block) {
  auto state = NewState(CommandMessage::PMON_ACQUIRE);
  // An invalid block is fatal while the command is being built, before anything reaches the
  // issuer.
  state->command.mutable_pmon_acquire()->set_block(BlockCode(block));
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreatePmonRelease(
    PerformanceMonitorBlock block) {
  auto state = NewState(CommandMessage::PMON_RELEASE);
  state->command.mutable_pmon_release()->set_block(BlockCode(block));
  return MakeCommand(std::move(state));
}

// Programs a counter with a single message. Block and mode are both shifted for the wire, so the
// STP block with mode 0 is sent as block 5 and mode 1; the threshold and the two operations go out
// unchanged.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreatePmonWriteConfig(
    PerformanceMonitorBlock block, int32_t core, int32_t counter,
    const PerformanceMonitorCounterConfig& config) {
  auto state = NewState(CommandMessage::PMON_WRITE_CONFIG);
  CommandMessage::PmonWriteConfig* body = state->command.mutable_pmon_write_config();
  FillPmonId(block, core, counter, body->mutable_id());
  body->set_mode(ModeCode(config.mode));
  // The label is another string field and has to be valid UTF-8 for the message to parse.
  body->set_label(config.label);
  FillPmonOp(config.decrement, body->mutable_dec());
  FillPmonOp(config.increment, body->mutable_inc());
  body->set_threshold(config.threshold);
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreatePmonReadVal(
    PerformanceMonitorBlock block, int32_t core, int32_t counter, PerformanceMonitorValue* value) {
  // The type and the oneof member cross: type 804, member 803.
  auto state = NewState(CommandMessage::PMON_READ_VAL);
  // The body is chosen by the member's name. Code that picked the body by the type's number, 804,
  // would reach pmon_write_val instead.
  FillPmonId(block, core, counter, state->command.mutable_pmon_read_val()->mutable_id());
  CommandState* s = state.get();
  state->status_handler = [s, value](const Status& status) {
    if (!status.has_pmon_read_val()) {
      return MissingResult(s, "CreatePmonReadVal status missing pmon_read_val field");
    }
    // A second check is needed because pmon_read_val can be present without pmon_val, and such a
    // status parses without error. Reading pmon_val anyway would give a default value that looks
    // like a counter standing at zero.
    if (!status.pmon_read_val().has_pmon_val()) {
      return MissingResult(s, "CreatePmonReadVal status missing pmon_val field");
    }
    // The status reuses the PmonVal type of CommandMessage, so reading and writing a counter share
    // the same five fields.
    const CommandMessage::PmonVal& val = status.pmon_read_val().pmon_val();
    value->count = val.count();
    value->accumulator = val.accumulator();
    value->count_overflow = val.count_overflow();
    value->accumulator_overflow = val.accumulator_overflow();
    value->accumulator_underflow = val.accumulator_underflow();
    return true;
  };
  return MakeCommand(std::move(state));
}

// Sends every field that CreatePmonReadVal fills, the overflow and underflow flags included, so a
// value read earlier can be written back as it was. No data is expected in return, hence no
// handler: the outcome is just the status error.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreatePmonWriteVal(
    PerformanceMonitorBlock block, int32_t core, int32_t counter,
    const PerformanceMonitorValue& value) {
  // The type and the oneof member cross: type 803, member 804.
  auto state = NewState(CommandMessage::PMON_WRITE_VAL);
  CommandMessage::PmonWriteVal* body = state->command.mutable_pmon_write_val();
  FillPmonId(block, core, counter, body->mutable_id());
  CommandMessage::PmonVal* val = body->mutable_value();
  val->set_count(value.count);
  val->set_accumulator(value.accumulator);
  val->set_count_overflow(value.count_overflow);
  val->set_accumulator_overflow(value.accumulator_overflow);
  val->set_accumulator_underflow(value.accumulator_underflow);
  return MakeCommand(std::move(state));
}

// Block and core are set directly in this body and not through FillPmonId, since there is no
// counter number to send. The channels and the read pointer are sent even when enable is false.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreatePmonEnable(PerformanceMonitorBlock block,
                                                                     int32_t core, bool enable,
                                                                     int32_t channel_0,
                                                                     int32_t channel_1,
                                                                     int32_t read_pointer) {
  auto state = NewState(CommandMessage::PMON_ENABLE);
  CommandMessage::PmonEnable* body = state->command.mutable_pmon_enable();
  body->set_block(BlockCode(block));
  body->set_core_id(core);
  body->set_enable(enable);
  body->set_channel_id_0(channel_0);
  body->set_channel_id_1(channel_1);
  body->set_rd_pointer(read_pointer);
  return MakeCommand(std::move(state));
}

// Copies the data like CreateStpWriteRam but into a body of its own, which names a pool and not a
// processor. The receiver has to take the length from the data, because the body's size field is
// not set.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreateLbpWriteRam(int32_t pool, uint64_t offset,
                                                                      const void* data,
                                                                      uint64_t size) {
  auto state = NewState(CommandMessage::LBP_WRITE_RAM);
  CommandMessage::LbpWriteRam* body = state->command.mutable_lbp_write_ram();
  body->set_lbp_id(pool);
  body->set_offset(static_cast<int32_t>(offset));
  SetBytes(data, size, body->mutable_data());
  return MakeCommand(std::move(state));
}

// Reads *size twice: here for the request, and again in the handler when the status is applied.
// The variable must stay alive and unchanged in between. If 64 bytes are requested and the
// variable is then set to 32, an answer of 64 bytes is refused.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreateStpReadRam(CommandMessage::Type type,
                                                                     int32_t processor,
                                                                     uint64_t offset,
                                                                     void* destination,
                                                                     uint64_t* size) {
  auto state = NewState(type);
  CommandMessage::StpReadRam* body = state->command.mutable_stp_read_ram();
  body->set_stp_id(processor);
  body->set_size(static_cast<int32_t>(*size));
  body->set_offset(static_cast<int32_t>(offset));
  CommandState* s = state.get();
  // The caller's pointers are captured as they are and followed only when a status is applied.
  // Destroying the command earlier releases the state to the issuer, which must not apply a status
  // after that, so the pointers may then go out of scope.
  state->status_handler = [s, destination, size](const Status& status) {
    if (!status.has_stp_read_ram()) {
      return MissingResult(s, "StpReadRam status missing stp_read_ram field");
    }
    return CopyReadData(s, status.stp_read_ram().data(), destination, size);
  };
  return MakeCommand(std::move(state));
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateStpReadScram(int32_t processor,
                                                                       uint64_t offset,
                                                                       void* destination,
                                                                       uint64_t* size) {
  return CreateStpReadRam(CommandMessage::STP_READ_SCRAM, processor, offset, destination, size);
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateStpReadSdram(int32_t processor,
                                                                       uint64_t offset,
                                                                       void* destination,
                                                                       uint64_t* size) {
  return CreateStpReadRam(CommandMessage::STP_READ_SDRAM, processor, offset, destination, size);
}

CommandQueueInterface::CommandPtr CommandQueueImpl::CreateStpReadIram(int32_t processor,
                                                                      uint64_t offset,
                                                                      void* destination,
                                                                      uint64_t* size) {
  return CreateStpReadRam(CommandMessage::STP_READ_IRAM, processor, offset, destination, size);
}

// Treats *size and the answer as CreateStpReadRam does. The type is fixed because there is one
// LBP_READ_RAM command, with its own body in both the message and the status.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreateLbpReadRam(int32_t pool, uint64_t offset,
                                                                     void* destination,
                                                                     uint64_t* size) {
  auto state = NewState(CommandMessage::LBP_READ_RAM);
  CommandMessage::LbpReadRam* body = state->command.mutable_lbp_read_ram();
  body->set_lbp_id(pool);
  body->set_size(static_cast<int32_t>(*size));
  body->set_offset(static_cast<int32_t>(offset));
  CommandState* s = state.get();
  state->status_handler = [s, destination, size](const Status& status) {
    if (!status.has_lbp_read_ram()) {
      return MissingResult(s, "LbpReadRam status missing lbp_read_ram field");
    }
    return CopyReadData(s, status.lbp_read_ram().data(), destination, size);
  };
  return MakeCommand(std::move(state));
}

// Sets its handler even when timestamp_ns is null, unlike CreateIrqWait. A status without the
// timestamp body therefore still fails as an internal error, and the null check in the handler
// skips just the copy.
CommandQueueInterface::CommandPtr CommandQueueImpl::CreateCtrlGetTimestamp(int64_t* timestamp_ns) {
  auto state = NewState(CommandMessage::CTRL_GET_TIMESTAMP);
  CommandState* s = state.get();
  state->status_handler = [s, timestamp_ns](const Status& status) {
    if (!status.has_ctrl_get_timestamp()) {
      return MissingResult(s, "CtrlGetTimestamp status missing ctrl_get_timestamp field");
    }
    if (timestamp_ns != nullptr) *timestamp_ns = status.ctrl_get_timestamp().timestamp_ns();
    return true;
  };
  return MakeCommand(std::move(state));
}

}  // namespace ipu
