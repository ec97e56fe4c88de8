/*
 * Checks the rules of HardwareBuffer from outside: which buffers count as valid or as ION, who
 * closes which descriptor, and that the id reaches a message built over the buffer. A memfd takes
 * the place of an ION descriptor, which works because the buffer code shown only duplicates and
 * closes it.
 */
#include "system/comm/quarn_comm_hardware_buffer_impl.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "gtest/gtest.h"
#include "system/comm/quarn_comm_message_impl.h"

namespace quarn {
namespace {

// F_GETFD fails on a number that names no open descriptor, so this probes without changing
// anything.
bool FdOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(HardwareBuffer, ValidityAndKind) {
  char memory[16];
  int ion = memfd_create("ion", MFD_CLOEXEC);
  ASSERT_GE(ion, 0);
  // Validity and kind are independent: the ION row of size 0 is still an ION buffer though
  // invalid. The last row asks for 2^63-1 bytes, which malloc cannot supply.
  struct Case {
    const char* name;
    std::unique_ptr<HardwareBuffer> buffer;
    bool valid, is_ion;
  } cases[] = {
      {"address, size 0", HardwareBuffer::Create(memory, 0, 0), false, false},
      {"address, size 10", HardwareBuffer::Create(memory, 10, 0), true, false},
      {"ion, size 10", HardwareBuffer::Create(ion, 10, 0), true, true},
      {"ion, size 0", HardwareBuffer::Create(ion, 0, 0), false, true},
      {"allocated", HardwareBuffer::Allocate(32, 0), true, false},
      {"allocation failed", HardwareBuffer::Allocate(~uint64_t{0} >> 1, 0), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.buffer->IsValid(), c.valid) << c.name;
    EXPECT_EQ(c.buffer->IsIonBuffer(), c.is_ion) << c.name;
  }
  EXPECT_EQ(cases[2].buffer->GetWidth(), 10u);
  EXPECT_EQ(cases[2].buffer->GetStride(), 10u);
  EXPECT_EQ(cases[2].buffer->GetOffset(), 0u);
  close(ion);
}

TEST(HardwareBuffer, IonBufferOwnsOnlyItsDuplicate) {
  int ion = memfd_create("ion", MFD_CLOEXEC);
  int dup_fd;
  {
    auto buffer = HardwareBuffer::Create(ion, 64, 3);
    // The number is kept outside the scope so that it can be probed once the buffer is gone.
    dup_fd = buffer->GetIonFd();
    EXPECT_NE(dup_fd, ion);
    EXPECT_TRUE(FdOpen(dup_fd));
  }
  EXPECT_FALSE(FdOpen(dup_fd));
  EXPECT_TRUE(FdOpen(ion));
  close(ion);

  // A descriptor that cannot be duplicated leaves an invalid buffer.
  HardwareBufferImpl broken(ion, 0, 64, 64, 64, 0);
  // The caller's descriptor was closed just above, so dup fails and leaves both the address and
  // the descriptor missing.
  EXPECT_LT(broken.GetIonFd(), 0);
  EXPECT_FALSE(broken.IsValid());
  EXPECT_FALSE(broken.IsIonBuffer());
}

TEST(HardwareBuffer, IdTravelsInTheMessageHeader) {
  char memory[8];
  auto buffer = HardwareBuffer::Create(memory, sizeof(memory), 0);
  // The id changes from 0 to 7 before the message is built, so the header must show the buffer's
  // current id, not the one given at creation.
  buffer->SetId(7);
  EXPECT_EQ(buffer->GetId(), 7);
  MessageImpl message(3, buffer.get());
  EXPECT_EQ(message.GetPayloadId(), 7);
}

TEST(HardwareBufferDeathTest, FactoriesRefuseMissingMemory) {
  EXPECT_DEATH(HardwareBuffer::Create(static_cast<void*>(nullptr), 10, 0),
               "Check failed: vaddr != nullptr Create: vaddr should not be nullptr!");
  EXPECT_DEATH(HardwareBuffer::Create(-1, 10, 0), "ion_fd >= 0");
}

}  // namespace
}  // namespace quarn
