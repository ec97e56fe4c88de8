/*
 * Supplies the shared memory object whose reads and writes are fatal, the flag for randomizing
 * memory, and a lazily opened random device descriptor.
 */
#include "compiler/representation/memory.h"

#include <fcntl.h>

#include "base/logging.h"

DEFINE_bool(randomize_memory, true,
            "Randomize memory to detect unsafe use of uninitialized memory");

InaccessibleMemory* InaccessibleMemory::Get() {
  // Never deleted, so the pointer stays valid even while other statics are destroyed at exit.
  static InaccessibleMemory* const memory = new InaccessibleMemory();
  return memory;
}

int64_t InaccessibleMemory::Read(int64_t index, int32_t x, int32_t y, const std::string& source) {
  CHECK(false) << "Trying to read from inaccessible memory, index=" << index << ", x=" << x
               << ", y=" << y << " from " << source;
  return 0;
}

void InaccessibleMemory::Write(int64_t index, int32_t x, int32_t y, int64_t value,
                               const std::string& source) {
  CHECK(false) << "Trying to write to inaccessible memory, index=" << index << ", x=" << x
               << ", y=" << y << " from " << source;
}

int RandomDeviceDescriptor() {
  // Opened lazily: a process must not fail, nor hold the device, only
  // because this file is linked in.
  static const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  return fd;
}
