/*
 * Checks commands end to end against a fake issuer: a queue built on it creates commands, the
 * tests issue, submit and wait on them, and the fake's records show what reached it. Answers are
 * set per command type before the submit, so a wait finds its result ready, and a type without an
 * answer makes the wait fail. The one test without the fixture checks the mapping from error to
 * result code.
 */
#include "command/queue/command.h"

#include "command/queue/command_queue_impl.h"
#include "command/testing/fake_issuer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ipu {
namespace {

using ::testing::ElementsAre;
using Status = CommandStatusMessage;

// The queue is given the address of issuer_, so issuer_ is declared first: members are destroyed
// in reverse order and the queue goes before it.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = CreateCommandQueue(&issuer_);
    ASSERT_NE(queue_, nullptr);
  }

  FakeIssuer issuer_;
  std::unique_ptr<CommandQueueInterface> queue_;
};

// 7 and -1 match no named error and must land on the internal error, as ERROR_UNKNOWN does.
TEST(CommandResultTest, ErrorToResultCode) {
  const struct {
    int32_t error;
    int32_t code;
  } cases[] = {
      {Status::ERROR_UNKNOWN, kCommandInternalError},
      {Status::ERROR_NONE, kCommandSucceeded},
      {Status::ERROR_INVALID, kCommandInvalid},
      {Status::ERROR_FAILED, kCommandFailed},
      {Status::ERROR_TIMEOUT, kCommandTimedOut},
      {Status::ERROR_INTERNAL, kCommandInternalError},
      {7, kCommandInternalError},
      {-1, kCommandInternalError},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandResultFromError(c.error), c.code) << c.error;
}

// Expected codes are written as plain numbers here, which pins the values GetStatus returns as
// well as the mapping.
TEST_F(CommandTest, StatusBeforeAndAfterTheAnswer) {
  const struct {
    int32_t error;
    int32_t code;
  } cases[] = {{Status::ERROR_UNKNOWN, 4},
               {Status::ERROR_NONE, 0},
               {Status::ERROR_INTERNAL, 4},
               {7, 4},
               {Status::ERROR_TIMEOUT, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Status answer;
    answer.set_error(static_cast<Status::Error>(c.error));
    issuer_.Answer(CommandMessage::IPU_RESET, answer);
    auto command = queue_->CreateIpuReset();
    EXPECT_EQ(command->GetStatus(), 4);  // nothing applied yet
    command->Issue();
    EXPECT_EQ(command->GetStatus(), 4);
    ASSERT_TRUE(queue_->Submit());
    // Wait is true for each row, even for errors: it reports that an answer arrived, and GetStatus
    // tells how the command ended.
    EXPECT_TRUE(command->Wait(absl::Seconds(1)));
    EXPECT_EQ(command->GetStatus(), c.code);
  }
}

TEST_F(CommandTest, UnissuedCommandIsReleasedOnceAndNeverEnqueued) {
  { auto command = queue_->CreateIpuCleanup(); }
  EXPECT_TRUE(issuer_.enqueued().empty());
  EXPECT_THAT(issuer_.released(), ElementsAre(CommandMessage::IPU_CLEANUP));
}

TEST_F(CommandTest, WaitPassesTheCommandIdAndTimeoutThrough) {
  auto command = queue_->CreateStpResetAll();
  command->Issue();
  const uint64_t cmd_id = issuer_.enqueued().back().cmd_id();
  // The id is 0 until the issuer assigns one, so a nonzero id shows that Issue got that far.
  EXPECT_NE(cmd_id, 0u);
  ASSERT_TRUE(queue_->Submit());
  EXPECT_FALSE(command->Wait(absl::Milliseconds(1500)));  // never answered
  ASSERT_EQ(issuer_.waits().size(), 1u);
  EXPECT_EQ(issuer_.waits()[0].q_id, 1u);
  EXPECT_EQ(issuer_.waits()[0].cmd_id, cmd_id);
  EXPECT_EQ(issuer_.waits()[0].timeout, absl::Milliseconds(1500));
  EXPECT_EQ(command->GetQueue(), queue_.get());

  bool called = false;
  command->SetCallback([&called] { called = true; });
  // The callback is set after Issue and called through the issuer's record, which works because
  // command and issuer share one state.
  issuer_.enqueued_states().back()->callback();
  EXPECT_TRUE(called);
}

TEST_F(CommandTest, FlushAndWaitWhoseSubmitFailsDoesNotWait) {
  // The flush has a good answer waiting, so the false result can only come from the refused
  // submit.
  issuer_.AnswerError(CommandMessage::CTRL_FLUSH_STATUSES, Status::ERROR_NONE);
  issuer_.set_submit_result(false);
  EXPECT_FALSE(FlushAndWait(queue_.get(), absl::Seconds(10)));
  EXPECT_TRUE(issuer_.waits().empty());
  EXPECT_THAT(issuer_.released(), ElementsAre(CommandMessage::CTRL_FLUSH_STATUSES));

  issuer_.set_submit_result(true);
  EXPECT_TRUE(FlushAndWait(queue_.get(), absl::Seconds(10)));
  // Still one wait in total, which confirms that the refused attempt added none.
  ASSERT_EQ(issuer_.waits().size(), 1u);
  EXPECT_EQ(issuer_.waits()[0].timeout, absl::Seconds(10));
}

TEST_F(CommandTest, IssueAndWaitNeedsTheCommandsOwnSuccess) {
  // The flush succeeds while the start fails, so a result taken from the flush alone would wrongly
  // be true.
  issuer_.AnswerError(CommandMessage::CTRL_FLUSH_STATUSES, Status::ERROR_NONE);
  issuer_.AnswerError(CommandMessage::STP_START, Status::ERROR_FAILED);
  auto failing = queue_->CreateStpStart(1);
  EXPECT_FALSE(IssueAndWait(failing.get(), absl::Seconds(1)));
  EXPECT_EQ(failing->GetStatus(), kCommandFailed);

  issuer_.AnswerError(CommandMessage::STP_START, Status::ERROR_NONE);
  auto passing = queue_->CreateStpStart(1);
  EXPECT_TRUE(IssueAndWait(passing.get(), absl::Seconds(1)));
  // One batch each: the command, then its flush.
  ASSERT_EQ(issuer_.batches().size(), 2u);
  ASSERT_EQ(issuer_.batches()[1].cmds_size(), 2);
  EXPECT_EQ(issuer_.batches()[1].cmds(0).type(), CommandMessage::STP_START);
  EXPECT_EQ(issuer_.batches()[1].cmds(1).type(), CommandMessage::CTRL_FLUSH_STATUSES);

  // Without an answer to the flush the wait fails.
  issuer_.ClearAnswer(CommandMessage::CTRL_FLUSH_STATUSES);
  // STP_START still has its ERROR_NONE answer from above, leaving the missing flush answer as the
  // sole cause of failure.
  auto unanswered = queue_->CreateStpStart(1);
  EXPECT_FALSE(IssueAndWait(unanswered.get(), absl::Seconds(1)));
}

TEST_F(CommandTest, IssueAndSubmitReturnsTheSubmitResult) {
  auto command = queue_->CreateBufferFree(3);
  EXPECT_TRUE(IssueAndSubmit(command.get()));
  issuer_.set_submit_result(false);
  auto refused = queue_->CreateBufferFree(4);
  EXPECT_FALSE(IssueAndSubmit(refused.get()));
  // The refused submit counts too, so both calls reached the issuer.
  EXPECT_EQ(issuer_.submit_calls(), 2);
}

}  // namespace
}  // namespace ipu
