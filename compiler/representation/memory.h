// The memory interface of the processor model, and the memory that stands for
// every memory a processor lacks.
#ifndef COMPILER_REPRESENTATION_MEMORY_H_
#define COMPILER_REPRESENTATION_MEMORY_H_

#include <cstdint>
#include <string>

#include "base/commandlineflags.h"

DECLARE_bool(randomize_memory);

class Memory {
 public:
  virtual ~Memory() = default;

  virtual int64_t Read(int64_t index, int32_t x, int32_t y, const std::string& source) = 0;
  virtual void Write(int64_t index, int32_t x, int32_t y, int64_t value,
                     const std::string& source) = 0;
  virtual bool IsAccessible(int64_t index, int32_t x, int32_t y) const = 0;

  // The same at index base + offset.
  int64_t ReadAt(int64_t base, int64_t offset, int32_t x, int32_t y, const std::string& source) {
    return Read(base + offset, x, y, source);
  }
  void WriteAt(int64_t base, int64_t offset, int32_t x, int32_t y, int64_t value,
               const std::string& source) {
    Write(base + offset, x, y, value, source);
  }
  bool IsAccessibleAt(int64_t base, int64_t offset, int32_t x, int32_t y) const {
    return IsAccessible(base + offset, x, y);
  }
};

// Every access is fatal: "Trying to read from inaccessible memory, index=..."
// / "Trying to write to inaccessible memory, index=...", with the coordinates
// and the source. Nothing is accessible.
class InaccessibleMemory : public Memory {
 public:
  // The one shared instance, created on first use (thread-safe).
  static InaccessibleMemory* Get();

  int64_t Read(int64_t index, int32_t x, int32_t y, const std::string& source) override;
  void Write(int64_t index, int32_t x, int32_t y, int64_t value,
             const std::string& source) override;
  bool IsAccessible(int64_t index, int32_t x, int32_t y) const override { return false; }
};

// The descriptor of "/dev/urandom" for memory randomisation, opened on the
// first call and kept open for the process; -1 when it cannot be opened.
// Nothing in this system calls it, so a process never opens the device.
int RandomDeviceDescriptor();

#endif  // COMPILER_REPRESENTATION_MEMORY_H_
