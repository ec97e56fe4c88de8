/*
 * Tests the remote buffer at three levels. Most tests use a scripted factory that moves bytes in
 * plain memory and lets public switches decide whether allocation, start, wait and success go
 * well. One test then runs the buffer over the command layer's own factory with a fake issuer
 * answering the commands, and the last obtains buffers from the remote allocator, which reaches
 * its issuer through the session. In the last two, answers are set on the issuer before anything
 * is created that might need them.
 */
#include "host_sw/api/device_buffer_remote.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command/buffer/quarn_buffer.h"
#include "command/queue/command_queue_impl.h"
#include "command/testing/fake_issuer.h"
#include "gtest/gtest.h"
#include "host_sw/api/memory_allocator.h"
#include "host_sw/api/session.h"
#include "host_sw/api/testing/log_records.h"
#include "platform/android/log.h"

namespace {

using osk_testing::CountLogged;

using osk_internal::DeviceBufferRemote;

// A factory whose buffers are plain memory and whose transfers finish (or
// not) as the test says; it records every transfer.
class ScriptedFactory : public ipu::BufferFactoryInterface,
                        public ipu::BufferTransferFactoryInterface {
 public:
  class Buffer : public ipu::BufferInterface {
   public:
    Buffer(Type type, uint64_t size, void* data) : type_(type), size_(size), data_(data) {
      // Without a pointer the buffer owns zero-filled storage; with one it only borrows the
      // memory, as WrapHostMemory needs.
      if (data_ == nullptr) {
        owned_.resize(size);
        data_ = owned_.data();
      }
    }
    int32_t GetHandle() override { return type_ == DEVICE ? 77 : -1; }
    uint64_t GetSize() override { return size_; }
    Type GetType() override { return type_; }
    // A device buffer gives no host address, so code under test cannot reach its bytes directly;
    // the factory uses data() instead.
    void* GetHostAddress() override { return type_ == HOST ? data_ : nullptr; }
    void* data() { return data_; }

   private:
    Type type_;
    uint64_t size_;
    void* data_;
    std::vector<uint8_t> owned_;
  };
  class Transfer : public ipu::BufferTransferInterface {
   public:
    Transfer(bool finishes, bool succeeds) : finishes_(finishes), succeeds_(succeeds) {}
    // The duration is ignored: a timeout is played by returning false at once, so no test has to
    // sit through the 10 seconds of CopyToHost.
    bool Wait(absl::Duration) override { return finishes_; }
    bool Succeeded() override { return succeeds_; }

   private:
    bool finishes_, succeeds_;
  };

  std::unique_ptr<ipu::BufferInterface> CreateBuffer(ipu::BufferInterface::Type type, uint64_t,
                                                     uint64_t size) override {
    // Only the device side can be refused. The staging buffer is created first and succeeds, which
    // leads the test into the path that has to undo it.
    if (type == ipu::BufferInterface::DEVICE && !device_allocations) return nullptr;
    return std::make_unique<Buffer>(type, size, nullptr);
  }
  std::unique_ptr<ipu::BufferInterface> WrapHostMemory(ipu::BufferInterface::Type type, void* data,
                                                       uint64_t size) override {
    return std::make_unique<Buffer>(type, size, data);
  }
  std::unique_ptr<ipu::BufferTransferInterface> CreateTransfer(ipu::BufferInterface* src, uint64_t,
                                                               ipu::BufferInterface* dst, uint64_t,
                                                               uint64_t size) override {
    // Counted before the refusal below, so the number covers attempts and not just started
    // transfers.
    ++transfers;
    if (!transfers_start) return nullptr;
    // Moves the bytes at once, as a finished transfer would.
    std::memcpy(static_cast<Buffer*>(dst)->data(), static_cast<Buffer*>(src)->data(), size);
    // Lets a test tell the staging buffer from wrapped caller memory by address.
    last_source = static_cast<Buffer*>(src)->data();
    return std::make_unique<Transfer>(transfers_finish, transfers_succeed);
  }

  bool device_allocations = true;
  bool transfers_start = true;
  bool transfers_finish = true;
  bool transfers_succeed = true;
  int transfers = 0;
  void* last_source = nullptr;
};

class DeviceBufferRemoteTest : public ::testing::Test {
 protected:
  void SetUp() override { android_log::Clear(); }
  ScriptedFactory factory_;
  // One object plays both factories. It is declared before the buffer and so outlives it, as the
  // buffer requires.
  DeviceBufferRemote buffer_{&factory_, &factory_};
};

TEST_F(DeviceBufferRemoteTest, CopiesGoThroughTheStagingBuffer) {
  ASSERT_EQ(buffer_.Allocate(16, 0), 0);
  EXPECT_EQ(buffer_.GetSizeBytes(), 16u);
  EXPECT_EQ(buffer_.TypeName(), "remote");
  int fd = -1;
  EXPECT_EQ(buffer_.GetShareFd(&fd), 0);
  EXPECT_EQ(fd, 77);
  EXPECT_EQ(buffer_.CloseShareFd(77), 0);

  void* staging = nullptr;
  ASSERT_EQ(buffer_.Map(16, &staging), 0);
  ASSERT_NE(staging, nullptr);
  std::memset(staging, 0x5A, 16);
  // A wait without a start copies the staging buffer.
  EXPECT_EQ(buffer_.PrepareCopyFromHost(nullptr, nullptr), 0);
  // Preparing must not start a transfer; the single one counted next comes from the wait.
  EXPECT_EQ(factory_.transfers, 0);
  EXPECT_EQ(buffer_.WaitCopyFromHost(nullptr, absl::Seconds(1)), 0);
  EXPECT_EQ(factory_.transfers, 1);
  EXPECT_EQ(factory_.last_source, staging);

  // The caller's memory, started then waited for.
  std::vector<uint8_t> source(16, 3);
  EXPECT_EQ(buffer_.StartCopyFromHost(source.data(), nullptr), 0);
  // The caller's vector was wrapped, not first copied into staging, so its own address is the
  // source.
  EXPECT_EQ(factory_.last_source, source.data());
  EXPECT_EQ(buffer_.WaitCopyFromHost(nullptr, absl::Seconds(1)), 0);

  std::vector<uint8_t> destination(16, 0);
  EXPECT_EQ(buffer_.CopyToHost(nullptr, destination.data()), 0);
  // The device buffer now holds the 3s of the second copy, no longer the 0x5A bytes of the first.
  EXPECT_EQ(destination, source);
  EXPECT_EQ(buffer_.CopyToHost(nullptr, nullptr), 0);  // Into the staging buffer.
  // Staging was last filled with 0x5A, so a 3 here can only have come from the device buffer.
  EXPECT_EQ(static_cast<uint8_t*>(staging)[0], 3);
}

TEST_F(DeviceBufferRemoteTest, TransferFailuresReturnMinusOneWithTheirLines) {
  ASSERT_EQ(buffer_.Allocate(8, 0), 0);
  struct Case {
    bool start, finish, succeed;
    const char* to_host;
    const char* from_host;
  };
  // Each row breaks one step and leaves the other two working, so each error line is tied to its
  // own step.
  const Case cases[] = {
      {false, true, true, "Failed to start device-to-host copy.",
       "Failed to start host-to-device copy."},
      {true, false, true, "Device-to-host copy timed out.", "Host-to-device copy timed out."},
      {true, true, false, "Device-to-host copy failed.", "Host-to-device copy failed."},
  };
  for (const Case& c : cases) {
    factory_.transfers_start = c.start;
    factory_.transfers_finish = c.finish;
    factory_.transfers_succeed = c.succeed;
    // Cleared on each round, so that the counts of 1 below belong to this row alone.
    android_log::Clear();
    EXPECT_EQ(buffer_.CopyToHost(nullptr, nullptr), -1) << c.to_host;
    EXPECT_EQ(CountLogged(c.to_host), 1);
    // No copy was started, so the wait starts one itself; in the first row the error therefore
    // comes from StartCopyFromHost, called inside the wait.
    EXPECT_EQ(buffer_.WaitCopyFromHost(nullptr, absl::Seconds(1)), -1) << c.from_host;
    EXPECT_EQ(CountLogged(c.from_host), 1);
  }
  // A failed copy leaves no transfer behind: the next start is allowed.
  factory_.transfers_start = factory_.transfers_finish = factory_.transfers_succeed = true;
  EXPECT_EQ(buffer_.StartCopyFromHost(nullptr, nullptr), 0);
}

TEST_F(DeviceBufferRemoteTest, NoDeviceBufferMeansNoAllocation) {
  factory_.device_allocations = false;
  EXPECT_EQ(buffer_.Allocate(8, 0), -1);
  // The size is stored only after both buffers exist, so a failed allocation still reports 0.
  EXPECT_EQ(buffer_.GetSizeBytes(), 0u);
  factory_.device_allocations = true;
  EXPECT_EQ(buffer_.Allocate(8, 0), 0);
}

TEST_F(DeviceBufferRemoteTest, MisuseIsFatal) {
  EXPECT_DEATH(buffer_.StartCopyFromHost(nullptr, nullptr), "Check failed: device_buf_ ");
  ASSERT_EQ(buffer_.Allocate(8, 0), 0);
  // EXPECT_DEATH runs its statement in a child process, so this buffer keeps its single allocation
  // for the checks that follow.
  EXPECT_DEATH(buffer_.Allocate(8, 0), "Check failed: !device_buf_ ");
  // Both starts happen in the child; here no copy is left pending.
  EXPECT_DEATH(
      {
        buffer_.StartCopyFromHost(nullptr, nullptr);
        buffer_.StartCopyFromHost(nullptr, nullptr);
      },
      "Check failed: !host_to_device_copy_ ");
  void* staging = nullptr;
  buffer_.Map(8, &staging);
  EXPECT_DEATH(buffer_.CopyToHost(nullptr, staging), "host_vaddr != host_vaddr_");
  EXPECT_DEATH(buffer_.CloseShareFd(3), "share_fd == device_buf_->GetHandle\\(\\)");
  EXPECT_DEATH(buffer_.BindIonFd(3), "Unimplemented code ");
}

// Once over the command layer's own factory, with a test issuer as the far
// side: the bytes arrive in the executor's buffer and come back.
TEST(DeviceBufferRemoteOverCommandsTest, BytesReachTheExecutorAndComeBack) {
  ipu::FakeIssuer issuer;
  issuer.AnswerError(ipu::CommandMessage::CTRL_FLUSH_STATUSES, ipu::CommandStatusMessage::ERROR_NONE);
  ipu::CommandStatusMessage allocated;
  allocated.set_error(ipu::CommandStatusMessage::ERROR_NONE);
  allocated.mutable_buf_alloc()->set_handle(9);
  issuer.Answer(ipu::CommandMessage::BUFFER_ALLOC, allocated);
  issuer.AnswerError(ipu::CommandMessage::BUFFER_WRITE, ipu::CommandStatusMessage::ERROR_NONE);
  issuer.AnswerError(ipu::CommandMessage::BUFFER_READ, ipu::CommandStatusMessage::ERROR_NONE);
  issuer.AnswerError(ipu::CommandMessage::BUFFER_FREE, ipu::CommandStatusMessage::ERROR_NONE);
  ipu::QuarnBufferFactory factory(ipu::CreateCommandQueue(&issuer));
  {
    // The inner block destroys the buffer while the factory and the issuer are still alive.
    DeviceBufferRemote buffer(&factory, &factory);
    ASSERT_EQ(buffer.Allocate(4, 0), 0);
    int fd = -1;
    buffer.GetShareFd(&fd);
    EXPECT_EQ(fd, 9);
    uint8_t bytes[4] = {1, 2, 3, 4};
    // `bytes` is wrapped rather than copied by the buffer, so it has to stay in place until the
    // wait below returns.
    ASSERT_EQ(buffer.StartCopyFromHost(bytes, nullptr), 0);
    ASSERT_EQ(buffer.WaitCopyFromHost(nullptr, absl::Seconds(1)), 0);
    // The fake files the written bytes under handle 9, the one its allocation answer gave out.
    EXPECT_EQ(issuer.buffers().at(9), (std::vector<uint8_t>{1, 2, 3, 4}));
    uint8_t back[4] = {};
    ASSERT_EQ(buffer.CopyToHost(nullptr, back), 0);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  }
}

// The remote allocator: its buffers go through a queue on the session's
// issuer.
TEST(RemoteAllocatorTest, BuffersOverTheSessionIssuer) {
  ipu::FakeIssuer issuer;
  issuer.AnswerError(ipu::CommandMessage::CTRL_FLUSH_STATUSES, ipu::CommandStatusMessage::ERROR_NONE);
  ipu::CommandStatusMessage allocated;
  allocated.set_error(ipu::CommandStatusMessage::ERROR_NONE);
  allocated.mutable_buf_alloc()->set_handle(4);
  issuer.Answer(ipu::CommandMessage::BUFFER_ALLOC, allocated);
  issuer.AnswerError(ipu::CommandMessage::BUFFER_FREE, ipu::CommandStatusMessage::ERROR_NONE);
  // The allocator is not passed an issuer; it finds the one set on the session.
  Session::Get().set_issuer(&issuer);
  OskMemoryAllocator* allocator = nullptr;
  ASSERT_EQ(OskQuarnGetMemoryAllocator(OSK_MEMORY_ALLOCATOR_REMOTE, &allocator), 0);
  ASSERT_NE(allocator, nullptr);
  {
    std::unique_ptr<osk_internal::DeviceBuffer> buffer = allocator->CreateUnallocatedDeviceBuffer();
    EXPECT_EQ(buffer->TypeName(), "remote");
    ASSERT_EQ(buffer->Allocate(64, 0), 0);
    int fd = -1;
    buffer->GetShareFd(&fd);
    EXPECT_EQ(fd, 4);
  }
  delete allocator;

  // An issuer without queues: no allocator.
  issuer.set_allocate_result(false);
  // The pointer still holds the deleted allocator's address, so it is cleared for the null check
  // below to mean something.
  allocator = nullptr;
  EXPECT_EQ(OskQuarnGetMemoryAllocator(OSK_MEMORY_ALLOCATOR_REMOTE, &allocator), 1);
  EXPECT_EQ(allocator, nullptr);
  // The issuer is a local of this test while the session lives on, so the session must not keep
  // its address.
  Session::Get().set_issuer(nullptr);
}

}  // namespace
