// The interface through which command queues and commands reach the command
// issuer: the transport that carries commands to the IPU executor in batches
// and brings each status back.
#ifndef COMMAND_QUEUE_COMMAND_ISSUER_H_
#define COMMAND_QUEUE_COMMAND_ISSUER_H_

#include <stdint.h>

#include <memory>

#include "absl/time/time.h"
#include "command/queue/command_state.h"

namespace ipu {

// The issuer must outlive every queue that uses it. Its operations may be
// called from any thread; how it serialises them is its own affair.
class CommandIssuerInterface {
 public:
  virtual ~CommandIssuerInterface() = default;

  // A new queue id in *q_id; false when no queue can be had.
  virtual bool AllocateQueue(uint32_t* q_id) = 0;
  // The queue is gone; its id may be handed out again.
  virtual void FreeQueue(uint32_t q_id) = 0;

  // Adds the command to the queue's next batch. The issuer may keep a
  // reference to the state and must give the command its `cmd_id` no later
  // than the SubmitQueue that sends it. For BUFFER_WRITE it sends the
  // `write_size` bytes at `write_data`; for BUFFER_READ it places the
  // `read_size` bytes read at `read_data` before the status counts as applied.
  virtual void EnqueueCommand(uint32_t q_id, std::shared_ptr<CommandState> state) = 0;

  // Sends the commands enqueued since the last submit, in issue order. The
  // executor answers them in that order. True on success.
  virtual bool SubmitQueue(uint32_t q_id) = 0;

  // Blocks until the status of command `cmd_id` has been applied to its state
  // (ApplyStatus), or until `timeout` has passed; true when it was applied.
  // The writes of the status and its handler are visible to the caller when
  // this returns true.
  virtual bool WaitForCommand(uint32_t q_id, uint64_t cmd_id, absl::Duration timeout) = 0;

  // The command object is gone: the issuer drops its interest in the state
  // and must not apply a status to it afterwards, since the handler's
  // out-pointers may no longer be valid. Called whether or not the command
  // was issued.
  virtual void ReleaseCommand(const std::shared_ptr<CommandState>& state) = 0;
};

}  // namespace ipu

#endif  // COMMAND_QUEUE_COMMAND_ISSUER_H_
