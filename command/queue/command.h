// IPU command objects. The command queue builds each command and hands it to
// its caller, who owns it exclusively; issuing, waiting and releasing are
// forwarded to the queue's command issuer.
#ifndef COMMAND_QUEUE_COMMAND_H_
#define COMMAND_QUEUE_COMMAND_H_

#include <stdint.h>

#include <functional>
#include <memory>

#include "absl/time/time.h"
#include "command/queue/command_issuer.h"
#include "command/queue/command_state.h"

namespace ipu {

class CommandQueueInterface;

// Result codes of CommandInterface::GetStatus.
enum CommandResult : int32_t {
  kCommandSucceeded = 0,
  kCommandInvalid = 1,
  kCommandFailed = 2,
  kCommandTimedOut = 3,
  // Internal error, or no status applied yet.
  kCommandInternalError = 4,
};

// The result code of a status error: error - 1 for ERROR_NONE to
// ERROR_TIMEOUT, kCommandInternalError for anything else.
int32_t CommandResultFromError(int32_t error);

class CommandInterface {
 public:
  virtual ~CommandInterface() = default;

  // Stores `callback` in the state; nothing in the queue calls it.
  virtual void SetCallback(std::function<void()> callback) = 0;
  // Hands the command to the issuer for the queue's next Submit.
  virtual void Issue() = 0;
  // Waits up to `timeout` for the command's status; true once applied.
  virtual bool Wait(absl::Duration timeout) = 0;
  // A CommandResult: kCommandInternalError until the status is applied.
  virtual int32_t GetStatus() = 0;
  // The queue that created the command; it outlives the command.
  virtual CommandQueueInterface* GetQueue() = 0;
};

class CommandImpl : public CommandInterface {
 public:
  // `queue` and `issuer` are not owned and must outlive the command.
  CommandImpl(CommandQueueInterface* queue, CommandIssuerInterface* issuer, uint32_t q_id,
              std::shared_ptr<CommandState> state);
  CommandImpl(const CommandImpl&) = delete;
  CommandImpl& operator=(const CommandImpl&) = delete;
  // Releases the state to the issuer, issued or not.
  ~CommandImpl() override;

  void SetCallback(std::function<void()> callback) override;
  void Issue() override;
  // Asks the issuer for the `cmd_id` the command holds now.
  bool Wait(absl::Duration timeout) override;
  int32_t GetStatus() override;
  CommandQueueInterface* GetQueue() override { return queue_; }

 private:
  CommandQueueInterface* const queue_;
  CommandIssuerInterface* const issuer_;
  const uint32_t q_id_;
  std::shared_ptr<CommandState> state_;
};

// Issue, then the queue's Submit; returns the submit result.
bool IssueAndSubmit(CommandInterface* command);

// Issues a CTRL_FLUSH_STATUSES command on `queue` and submits; when the
// submit succeeds, waits up to `timeout` for the flush. Since the executor
// answers in issue order, a true result means every command issued on the
// queue before has its status applied. False when the submit or the wait
// fails.
bool FlushAndWait(CommandQueueInterface* queue, absl::Duration timeout);

// Issues `command`, then FlushAndWait on its queue; true when that succeeds
// and the command's own status is a success.
bool IssueAndWait(CommandInterface* command, absl::Duration timeout);

}  // namespace ipu

#endif  // COMMAND_QUEUE_COMMAND_H_
