/*
 * Runs the buffer factory on a real command queue over a fake issuer, which gives scripted answers
 * per command type and records what was enqueued, submitted, waited for and released. Tests set
 * the answers first, then call the factory, and check both the returned objects and the recorded
 * messages. Error texts are read back from the recorded Android log, and misuse that must be fatal
 * is covered by death tests.
 */
#include "command/buffer/quarn_buffer.h"

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "command/queue/command_queue_impl.h"
#include "command/testing/fake_issuer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace ipu {
namespace {

using ::testing::HasSubstr;
using Status = CommandStatusMessage;

// Joins the records logged since the last Clear, so callers look for a substring instead of
// comparing the whole text.
std::string BufferLogText() {
  std::string all;
  for (const android_log::Record& r : android_log::Records()) all += r.text;
  return all;
}

class QuarnBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log records are global, so those of an earlier test have to go before this one searches
    // them.
    android_log::Clear();
    factory_ = std::make_unique<QuarnBufferFactory>(CreateCommandQueue(&issuer_));
    // Each transfer sends a flush behind its read or write, so its answer is set up for every
    // test.
    issuer_.AnswerError(CommandMessage::CTRL_FLUSH_STATUSES, Status::ERROR_NONE);
  }

  // The executor answers allocations with `handle`.
  void AnswerAllocations(int32_t handle) {
    Status answer;
    answer.set_error(Status::ERROR_NONE);
    answer.mutable_buf_alloc()->set_handle(handle);
    issuer_.Answer(CommandMessage::BUFFER_ALLOC, answer);
  }

  // Handle 5 and alignment 8 are the values that the tests later expect in the alloc and free
  // messages.
  std::unique_ptr<BufferInterface> DeviceBuffer(uint64_t size) {
    AnswerAllocations(5);
    return factory_->CreateBuffer(BufferInterface::DEVICE, 8, size);
  }

  // Must stay above `factory_`: members are destroyed in reverse order, and the factory's queue
  // holds a pointer to the issuer. Device buffers are locals of the test bodies, so they are gone
  // before both.
  FakeIssuer issuer_;
  std::unique_ptr<QuarnBufferFactory> factory_;
};

TEST_F(QuarnBufferTest, HostBuffers) {
  std::unique_ptr<BufferInterface> host = factory_->CreateBuffer(BufferInterface::HOST, 64, 1000);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->GetType(), BufferInterface::HOST);
  EXPECT_EQ(host->GetSize(), 1000u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(host->GetHostAddress()) % 64, 0u);
  static_cast<uint8_t*>(host->GetHostAddress())[999] = 1;  // all of it is ours

  // An alignment of 3 is not a power of two, so posix_memalign returns EINVAL, the 22 in the log
  // text.
  EXPECT_EQ(factory_->CreateBuffer(BufferInterface::HOST, 3, 16), nullptr);
  EXPECT_THAT(BufferLogText(), HasSubstr("Failed to allocate host buffer. Error: 22\n"));

  // Wrapped memory stays the caller's.
  std::vector<uint8_t> memory(16, 7);
  { auto wrapped = factory_->WrapHostMemory(BufferInterface::HOST, memory.data(), 16); }
  memory[15] = 8;
  EXPECT_EQ(memory[0], 7);
  EXPECT_TRUE(issuer_.enqueued().empty());  // host buffers need no command
}

TEST_F(QuarnBufferTest, DeviceAllocationAndRelease) {
  std::unique_ptr<BufferInterface> device = DeviceBuffer(4096);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetType(), BufferInterface::DEVICE);
  EXPECT_EQ(device->GetHandle(), 5);
  EXPECT_EQ(device->GetSize(), 4096u);
  ASSERT_EQ(issuer_.waits().size(), 1u);
  EXPECT_EQ(issuer_.waits()[0].timeout, absl::Seconds(10));
  EXPECT_EQ(issuer_.enqueued()[0].buf_alloc().size(), 4096u);
  EXPECT_EQ(issuer_.enqueued()[0].buf_alloc().align(), 8u);

  // Taken before the buffer is destroyed, so the checks below measure the free alone: one more
  // submit and no more waits.
  const size_t waits = issuer_.waits().size();
  const int submits = issuer_.submit_calls();
  device.reset();
  EXPECT_EQ(issuer_.enqueued().back().type(), CommandMessage::BUFFER_FREE);
  EXPECT_EQ(issuer_.enqueued().back().buf_free().handle(), 5);
  EXPECT_EQ(issuer_.submit_calls(), submits + 1);
  EXPECT_EQ(issuer_.waits().size(), waits);  // not waited for
  // The command object is released although nobody waited for its answer.
  EXPECT_EQ(issuer_.released().back(), CommandMessage::BUFFER_FREE);
}

TEST_F(QuarnBufferTest, UnansweredOrFailedAllocationGivesNull) {
  // Never answered: the 10-second wait fails (the fake does not sleep).
  EXPECT_EQ(factory_->CreateBuffer(BufferInterface::DEVICE, 8, 64), nullptr);
  EXPECT_THAT(BufferLogText(), HasSubstr("Failed to allocate remote buffer.\n"));
  ASSERT_EQ(issuer_.waits().size(), 1u);
  EXPECT_EQ(issuer_.waits()[0].timeout, absl::Seconds(10));
  // Answered with a failure.
  issuer_.AnswerError(CommandMessage::BUFFER_ALLOC, Status::ERROR_FAILED);
  EXPECT_EQ(factory_->CreateBuffer(BufferInterface::DEVICE, 8, 64), nullptr);
  // Sizes the 32-bit wire fields cannot carry are refused before sending.
  AnswerAllocations(5);
  // The count must not change over the next two calls. Cut to 32 bits, the size 2^32 + 16 would
  // become 16 and the alignment 2^32 would become 0.
  const size_t sent = issuer_.enqueued().size();
  EXPECT_EQ(factory_->CreateBuffer(BufferInterface::DEVICE, 8, (1ull << 32) + 16), nullptr);
  EXPECT_EQ(factory_->CreateBuffer(BufferInterface::DEVICE, 1ull << 32, 64), nullptr);
  EXPECT_EQ(issuer_.enqueued().size(), sent);
  // UINT32_MAX is the largest alignment that the field can carry, so this one is sent. The
  // returned buffer is a temporary destroyed at the end of the statement, which sends the single
  // BUFFER_FREE counted below.
  EXPECT_NE(factory_->CreateBuffer(BufferInterface::DEVICE, UINT32_MAX, 64), nullptr);
  // Nothing to free but the last: one BUFFER_FREE was sent.
  int frees = 0;
  for (const CommandMessage& m : issuer_.enqueued())
    frees += m.type() == CommandMessage::BUFFER_FREE;
  EXPECT_EQ(frees, 1);
}

TEST_F(QuarnBufferTest, BytesGoToTheDeviceAndBack) {
  std::unique_ptr<BufferInterface> device = DeviceBuffer(32);
  ASSERT_NE(device, nullptr);
  std::vector<uint8_t> out(32), in(32, 0);
  // The values run from 1 to 218 without wrapping, so all 32 differ and none equals the zeros in
  // `in`; a shifted or missing copy cannot go unnoticed.
  for (int i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
  auto src = factory_->WrapHostMemory(BufferInterface::HOST, out.data(), out.size());
  auto dst = factory_->WrapHostMemory(BufferInterface::HOST, in.data(), in.size());
  issuer_.AnswerError(CommandMessage::BUFFER_WRITE, Status::ERROR_NONE);
  issuer_.AnswerError(CommandMessage::BUFFER_READ, Status::ERROR_NONE);

  auto write = factory_->CreateTransfer(src.get(), 0, device.get(), 0, 32);
  ASSERT_NE(write, nullptr);
  EXPECT_TRUE(write->Wait(absl::Seconds(1)));
  EXPECT_TRUE(write->Succeeded());
  // Different offsets on the two sides show that they are not mixed up: device bytes 8 to 31 land
  // in host bytes 4 to 27, so in[4] becomes out[8] = 57 and in[0] keeps its 0.
  auto read = factory_->CreateTransfer(device.get(), 8, dst.get(), 4, 24);
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->Wait(absl::Seconds(1)));
  EXPECT_TRUE(read->Succeeded());
  EXPECT_EQ(std::vector<uint8_t>(in.begin() + 4, in.begin() + 28),
            std::vector<uint8_t>(out.begin() + 8, out.end()));
  EXPECT_EQ(in[0], 0);

  // Each transfer: the command and a flush, in one submitted batch.
  const CommandMessages& batch = issuer_.batches().back();
  // The flush has to come after the command whose status it flushes, so the order is checked as
  // well as the count.
  ASSERT_EQ(batch.cmds_size(), 2);
  EXPECT_EQ(batch.cmds(0).type(), CommandMessage::BUFFER_READ);
  EXPECT_EQ(batch.cmds(0).buf_read().offset(), 8);
  EXPECT_EQ(batch.cmds(0).buf_read().size(), 24u);
  EXPECT_EQ(batch.cmds(1).type(), CommandMessage::CTRL_FLUSH_STATUSES);

  // A failed read is reported by Succeeded.
  issuer_.AnswerError(CommandMessage::BUFFER_READ, Status::ERROR_FAILED);
  auto failed = factory_->CreateTransfer(device.get(), 0, dst.get(), 0, 4);
  ASSERT_NE(failed, nullptr);
  // Wait only tells that an answer arrived, so it is true here even though the read failed.
  EXPECT_TRUE(failed->Wait(absl::Seconds(1)));
  EXPECT_FALSE(failed->Succeeded());
}

TEST_F(QuarnBufferTest, RefusedSubmitGivesNoTransfer) {
  std::unique_ptr<BufferInterface> device = DeviceBuffer(16);
  ASSERT_NE(device, nullptr);
  std::vector<uint8_t> memory(16);
  auto host = factory_->WrapHostMemory(BufferInterface::HOST, memory.data(), memory.size());
  // Set only after the device buffer exists, because the allocation itself needs a submit that
  // works.
  issuer_.set_submit_result(false);
  // The allocation has already released commands, so only entries past this index belong to the
  // refused transfer.
  const size_t released = issuer_.released().size();
  EXPECT_EQ(factory_->CreateTransfer(host.get(), 0, device.get(), 0, 16), nullptr);
  // Both the write and its flush were released.
  EXPECT_THAT(std::vector<CommandMessage::Type>(issuer_.released().begin() + released,
                                                issuer_.released().end()),
              ::testing::UnorderedElementsAre(CommandMessage::BUFFER_WRITE,
                                              CommandMessage::CTRL_FLUSH_STATUSES));
  // Restored before the test ends, because the destructor of `device` still submits its
  // BUFFER_FREE.
  issuer_.set_submit_result(true);
}

TEST_F(QuarnBufferTest, RangesUpToTheEndAreAccepted) {
  std::unique_ptr<BufferInterface> device = DeviceBuffer(16);
  ASSERT_NE(device, nullptr);
  std::vector<uint8_t> memory(16);
  auto host = factory_->WrapHostMemory(BufferInterface::HOST, memory.data(), memory.size());
  // The device range ends exactly at the limit: 10 + 6 = 16.
  EXPECT_NE(factory_->CreateTransfer(host.get(), 6, device.get(), 10, 6), nullptr);
  // An empty range may start at the very end, since 16 <= 16 - 0 holds on both sides.
  EXPECT_NE(factory_->CreateTransfer(device.get(), 16, host.get(), 16, 0), nullptr);
}

TEST_F(QuarnBufferTest, FatalMisuse) {
  std::unique_ptr<BufferInterface> device = DeviceBuffer(16);
  ASSERT_NE(device, nullptr);
  std::vector<uint8_t> memory(16);
  auto host = factory_->WrapHostMemory(BufferInterface::HOST, memory.data(), memory.size());
  auto other = factory_->WrapHostMemory(BufferInterface::HOST, memory.data(), memory.size());

  // One byte too many: 7 + 10 = 17 in a buffer of 16. The patterns are regular expressions, hence
  // the escaped plus signs, parentheses and braces.
  EXPECT_DEATH(factory_->CreateTransfer(host.get(), 7, device.get(), 0, 10),
               "Check failed: src_offset \\+ size <= src_buf->GetSize\\(\\) ");
  // The plain sum would wrap to 1 and seem to fit.
  EXPECT_DEATH(factory_->CreateTransfer(host.get(), UINT64_MAX, device.get(), 0, 2),
               "Check failed: src_offset \\+ size <= src_buf->GetSize\\(\\) ");
  EXPECT_DEATH(factory_->CreateTransfer(host.get(), 0, device.get(), 1, 16),
               "Check failed: dst_offset \\+ size <= dst_buf->GetSize\\(\\) ");
  // Both ranges are too long here, but the source is checked first, so the message names
  // src_offset.
  EXPECT_DEATH(factory_->CreateTransfer(host.get(), 0, device.get(), 2, UINT64_MAX),
               "Check failed: src_offset \\+ size <= src_buf->GetSize\\(\\) ");
  // Two host buffers: the host source selects the write branch, which requires a device
  // destination. The printed 0 is HOST, and the 1 in the next case is DEVICE.
  EXPECT_DEATH(factory_->CreateTransfer(host.get(), 0, other.get(), 0, 1),
               "Check failed: dst_buf->GetType\\(\\) == BufferInterface::DEVICE "
               "Un\\{known,supported\\} buffer type: 0");
  EXPECT_DEATH(factory_->CreateTransfer(device.get(), 0, device.get(), 0, 1),
               "Check failed: dst_buf->GetType\\(\\) == BufferInterface::HOST "
               "Un\\{known,supported\\} buffer type: 1");
  // The value 2 is neither enumerator, so it passes the HOST branch and stops at the check before
  // any allocation is sent.
  EXPECT_DEATH(factory_->CreateBuffer(static_cast<BufferInterface::Type>(2), 8, 8),
               "Check failed: type == BufferInterface::DEVICE Un\\{known,supported\\} buffer "
               "type: 2");
  EXPECT_DEATH(factory_->WrapHostMemory(BufferInterface::DEVICE, memory.data(), 1),
               "Check failed: type == BufferInterface::HOST ");
  EXPECT_DEATH(host->GetHandle(), "Unimplemented code ");
  EXPECT_DEATH(device->GetHostAddress(), "Unimplemented code ");
}

}  // namespace
}  // namespace ipu
