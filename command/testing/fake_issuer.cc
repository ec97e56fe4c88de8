/*
 * Plays the executor's side of the command queue in tests. Enqueued commands get an id and collect
 * per queue; a submit takes the whole batch, looks up the scripted answer for each command's type,
 * applies its effect to the modelled buffers and then applies the status to the command's state.
 * Ids of applied statuses are kept, and a later wait only looks them up.
 */
#include "command/testing/fake_issuer.h"

#include <string.h>

#include <utility>

namespace ipu {

void FakeIssuer::Answer(CommandMessage::Type type, const CommandStatusMessage& status) {
  answers_[type] = status;
}

void FakeIssuer::AnswerError(CommandMessage::Type type, CommandStatusMessage::Error error) {
  CommandStatusMessage status;
  status.set_error(error);
  answers_[type] = status;
}

bool FakeIssuer::AllocateQueue(uint32_t* q_id) {
  ++allocate_calls_;
  if (!allocate_result_) return false;
  *q_id = next_q_id_++;
  return true;
}

void FakeIssuer::FreeQueue(uint32_t q_id) {
  freed_queues_.push_back(q_id);
  pending_.erase(q_id);
}

void FakeIssuer::EnqueueCommand(uint32_t q_id, std::shared_ptr<CommandState> state) {
  // The id must be set before the copy below, so that the record shows the command as it will be
  // sent.
  state->command.set_cmd_id(next_cmd_id_++);
  enqueued_.push_back(state->command);
  enqueued_states_.push_back(state);
  pending_[q_id].push_back(std::move(state));
}

bool FakeIssuer::MoveBytes(CommandState* state) {
  const CommandMessage& c = state->command;
  const bool write = c.type() == CommandMessage::BUFFER_WRITE;
  const int32_t handle = write ? c.buf_write().handle() : c.buf_read().handle();
  const int64_t offset = write ? c.buf_write().offset() : c.buf_read().offset();
  const uint64_t size = write ? state->write_size : state->read_size;
  auto it = buffers_.find(handle);
  if (it == buffers_.end() || offset < 0) return false;
  std::vector<uint8_t>& bytes = it->second;
  // The offset is tested first, so the subtraction cannot wrap. In a 10-byte buffer, offset 8 with
  // size 4 fails because only 2 bytes remain; offset 10 with size 0 passes.
  if (static_cast<uint64_t>(offset) > bytes.size() || size > bytes.size() - offset) return false;
  if (size == 0) return true;
  if (write) {
    memcpy(bytes.data() + offset, state->write_data, size);
  } else {
    memcpy(state->read_data, bytes.data() + offset, size);
  }
  return true;
}

bool FakeIssuer::SubmitQueue(uint32_t q_id) {
  ++submit_calls_;
  // Leaves before the batch is taken, so a later submit can still send it.
  if (!submit_result_) return false;
  std::vector<std::shared_ptr<CommandState>> batch = std::move(pending_[q_id]);
  pending_.erase(q_id);
  CommandMessages sent;
  sent.set_q_id(q_id);
  for (const std::shared_ptr<CommandState>& state : batch) {
    *sent.add_cmds() = state->command;
  }
  batches_.push_back(sent);

  for (const std::shared_ptr<CommandState>& state : batch) {
    // A released command's out-pointers may be gone: never answer it.
    if (released_states_.count(state) != 0) continue;
    auto answer = answers_.find(state->command.type());
    if (answer == answers_.end()) continue;
    CommandStatusMessage status = answer->second;
    status.set_cmd_id(state->command.cmd_id());
    const CommandMessage::Type type = state->command.type();
    // Only a successful answer touches the buffers, and it does so before ApplyStatus, so a failed
    // move can still turn the status into ERROR_INVALID.
    if (status.error() == CommandStatusMessage::ERROR_NONE) {
      if (type == CommandMessage::BUFFER_WRITE || type == CommandMessage::BUFFER_READ) {
        if (!MoveBytes(state.get())) status.set_error(CommandStatusMessage::ERROR_INVALID);
      } else if (type == CommandMessage::BUFFER_ALLOC && status.has_buf_alloc()) {
        buffers_[status.buf_alloc().handle()].assign(state->command.buf_alloc().size(), 0);
      } else if (type == CommandMessage::BUFFER_FREE) {
        buffers_.erase(state->command.buf_free().handle());
      }
    }
    ApplyStatus(status, state.get());
    applied_.push_back(status);
    applied_ids_.insert(status.cmd_id());
  }
  return true;
}

bool FakeIssuer::WaitForCommand(uint32_t q_id, uint64_t cmd_id, absl::Duration timeout) {
  waits_.push_back({q_id, cmd_id, timeout});
  // False for a command that had no scripted answer or was released before its batch was
  // submitted.
  return applied_ids_.count(cmd_id) != 0;
}

void FakeIssuer::ReleaseCommand(const std::shared_ptr<CommandState>& state) {
  released_.push_back(state->command.type());
  released_states_.insert(state);
}

}  // namespace ipu
