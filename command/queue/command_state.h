// The state of one IPU command, shared between the command object that its
// caller holds and the command issuer that carries it to the executor.
#ifndef COMMAND_QUEUE_COMMAND_STATE_H_
#define COMMAND_QUEUE_COMMAND_STATE_H_

#include <stdint.h>

#include <functional>

#include "command/proto/command.pb.h"

namespace ipu {

struct CommandState {
  // Everything zero or empty; the message holds only `type`.
  explicit CommandState(CommandMessage::Type type) { command.set_type(type); }
  CommandState(const CommandState&) = delete;
  CommandState& operator=(const CommandState&) = delete;

  int32_t progress = 0;  // not used by the queue; the issuer's to keep
  // The command to send; `cmd_id` stays 0 until the issuer assigns one.
  CommandMessage command;
  // Stored by CommandInterface::SetCallback; when to call it is the issuer's.
  std::function<void()> callback;
  // Copies the result out of the answering status; false when the result is
  // missing or of the wrong size, after recording that in `error`. Empty for
  // commands that return no data.
  std::function<bool(const CommandStatusMessage&)> status_handler;
  // BUFFER_WRITE: the host bytes to send.
  const void* write_data = nullptr;
  uint64_t write_size = 0;
  // BUFFER_READ: where the bytes read go.
  void* read_data = nullptr;
  uint64_t read_size = 0;
  // A CommandStatusMessage::Error value; ERROR_UNKNOWN (0) until applied.
  int32_t error = CommandStatusMessage::ERROR_UNKNOWN;
};

// What an issuer does when the status answering `state`'s command arrives:
// takes its error, then runs the result handler if there is one. Returns the
// handler's result (true without a handler). The issuer must have moved the
// bytes of a BUFFER_READ to `read_data` before.
bool ApplyStatus(const CommandStatusMessage& status, CommandState* state);

}  // namespace ipu

#endif  // COMMAND_QUEUE_COMMAND_STATE_H_
