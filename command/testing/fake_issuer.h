// A command issuer for tests. It hands out queue ids, gives each command its
// `cmd_id` when it is enqueued, answers each submitted batch from a per-test
// script, moves the bytes of buffer reads and writes through a model of the
// executor's buffers, and records every call. Nothing blocks or sleeps: a
// wait returns at once whether the command's status has been applied.
// Single-threaded.
#ifndef COMMAND_TESTING_FAKE_ISSUER_H_
#define COMMAND_TESTING_FAKE_ISSUER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "absl/time/time.h"
#include "command/queue/command_issuer.h"

namespace ipu {

class FakeIssuer : public CommandIssuerInterface {
 public:
  struct WaitCall {
    uint32_t q_id;
    uint64_t cmd_id;
    absl::Duration timeout;
  };

  FakeIssuer() = default;
  FakeIssuer(const FakeIssuer&) = delete;
  FakeIssuer& operator=(const FakeIssuer&) = delete;

  // --- Script ---
  // Whether AllocateQueue succeeds (default true).
  void set_allocate_result(bool ok) { allocate_result_ = ok; }
  // Whether SubmitQueue succeeds (default true). A refused submit answers
  // nothing and keeps the batch.
  void set_submit_result(bool ok) { submit_result_ = ok; }
  // Every later command of `type` is answered with `status` (its cmd_id
  // replaced by the command's). Types without an answer get none.
  void Answer(CommandMessage::Type type, const CommandStatusMessage& status);
  // Every later command of `type` is answered with just `error`.
  void AnswerError(CommandMessage::Type type, CommandStatusMessage::Error error);
  void ClearAnswer(CommandMessage::Type type) { answers_.erase(type); }

  // --- The executor's buffers ---
  // A BUFFER_ALLOC answered with a buf_alloc result creates a zeroed buffer of
  // the requested size under the answer's handle. A BUFFER_WRITE copies its
  // write_size bytes in, a BUFFER_READ copies read_size bytes out, at the
  // command's offset; a range outside the buffer, or an unknown handle, is
  // answered ERROR_INVALID instead and moves nothing. BUFFER_FREE drops it.
  const std::map<int32_t, std::vector<uint8_t>>& buffers() const { return buffers_; }

  // --- Record ---
  int allocate_calls() const { return allocate_calls_; }
  const std::vector<uint32_t>& freed_queues() const { return freed_queues_; }
  // Each command as it was when enqueued (its cmd_id assigned).
  const std::vector<CommandMessage>& enqueued() const { return enqueued_; }
  // The states of the enqueued commands, in order; kept alive by the record.
  const std::vector<std::shared_ptr<CommandState>>& enqueued_states() const {
    return enqueued_states_;
  }
  int submit_calls() const { return submit_calls_; }
  // Each batch sent by a successful submit.
  const std::vector<CommandMessages>& batches() const { return batches_; }
  // Each status applied, in order.
  const std::vector<CommandStatusMessage>& applied() const { return applied_; }
  const std::vector<WaitCall>& waits() const { return waits_; }
  // The type of each released command, in order.
  const std::vector<CommandMessage::Type>& released() const { return released_; }

  bool AllocateQueue(uint32_t* q_id) override;
  void FreeQueue(uint32_t q_id) override;
  void EnqueueCommand(uint32_t q_id, std::shared_ptr<CommandState> state) override;
  bool SubmitQueue(uint32_t q_id) override;
  bool WaitForCommand(uint32_t q_id, uint64_t cmd_id, absl::Duration timeout) override;
  void ReleaseCommand(const std::shared_ptr<CommandState>& state) override;

 private:
  // Moves the bytes of a buffer command; false when the range is bad.
  bool MoveBytes(CommandState* state);

  bool allocate_result_ = true;
  bool submit_result_ = true;
  std::map<int, CommandStatusMessage> answers_;
  std::map<int32_t, std::vector<uint8_t>> buffers_;

  uint32_t next_q_id_ = 1;
  uint64_t next_cmd_id_ = 1;
  std::map<uint32_t, std::vector<std::shared_ptr<CommandState>>> pending_;
  std::set<uint64_t> applied_ids_;
  // Kept alive, so that no later state can take a released one's address.
  std::set<std::shared_ptr<CommandState>> released_states_;

  int allocate_calls_ = 0;
  std::vector<uint32_t> freed_queues_;
  std::vector<CommandMessage> enqueued_;
  std::vector<std::shared_ptr<CommandState>> enqueued_states_;
  int submit_calls_ = 0;
  std::vector<CommandMessages> batches_;
  std::vector<CommandStatusMessage> applied_;
  std::vector<WaitCall> waits_;
  std::vector<CommandMessage::Type> released_;
};

}  // namespace ipu

#endif  // COMMAND_TESTING_FAKE_ISSUER_H_
