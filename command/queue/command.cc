/*
 * Forwards command operations to the issuer and turns an answered status into a result code. A
 * command shares its CommandState with the issuer; ApplyStatus stores the answer's error there,
 * and GetStatus reads it. The waiting helpers rely on issue order, so the flush is issued last.
 */
#include "command/queue/command.h"

#include <utility>

#include "command/queue/command_queue.h"

namespace ipu {

bool ApplyStatus(const CommandStatusMessage& status, CommandState* state) {
  // Stored before the handler runs, because the handler may replace it, for example when the
  // result is missing.
  state->error = status.error();
  if (!state->status_handler) return true;
  return state->status_handler(status);
}

int32_t CommandResultFromError(int32_t error) {
  // The unsigned subtraction wraps, so one comparison covers both ends: error 1 gives 0 and 4
  // gives 3, while 0 becomes 4294967295 and ends as the internal error.
  const uint32_t code = static_cast<uint32_t>(error) - 1;
  return code <= 3 ? static_cast<int32_t>(code) : kCommandInternalError;
}

CommandImpl::CommandImpl(CommandQueueInterface* queue, CommandIssuerInterface* issuer,
                         uint32_t q_id, std::shared_ptr<CommandState> state)
    : queue_(queue), issuer_(issuer), q_id_(q_id), state_(std::move(state)) {}

CommandImpl::~CommandImpl() { issuer_->ReleaseCommand(state_); }

void CommandImpl::SetCallback(std::function<void()> callback) {
  state_->callback = std::move(callback);
}

void CommandImpl::Issue() { issuer_->EnqueueCommand(q_id_, state_); }

bool CommandImpl::Wait(absl::Duration timeout) {
  return issuer_->WaitForCommand(q_id_, state_->command.cmd_id(), timeout);
}

int32_t CommandImpl::GetStatus() { return CommandResultFromError(state_->error); }

bool IssueAndSubmit(CommandInterface* command) {
  command->Issue();
  return command->GetQueue()->Submit();
}

bool FlushAndWait(CommandQueueInterface* queue, absl::Duration timeout) {
  std::unique_ptr<CommandInterface> flush = queue->CreateCtrlFlushStatuses();
  flush->Issue();
  if (!queue->Submit()) return false;
  return flush->Wait(timeout);
}

bool IssueAndWait(CommandInterface* command, absl::Duration timeout) {
  command->Issue();
  if (!FlushAndWait(command->GetQueue(), timeout)) return false;
  return command->GetStatus() == kCommandSucceeded;
}

}  // namespace ipu
