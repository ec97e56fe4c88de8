// Watches a stretch of the process's life for growth of its resident memory
// and of its ION memory.
#ifndef SYSTEM_UTILS_MEMORY_CHECKER_H_
#define SYSTEM_UTILS_MEMORY_CHECKER_H_

#include <cstdint>
#include <functional>
#include <string>

namespace mosaro {

// The four figures of a check, in this order on the wire.
struct MemoryReport {
  uint64_t sys_memory_bytes_at_start = 0;
  uint64_t ion_memory_bytes_at_start = 0;
  uint64_t sys_memory_bytes_now = 0;
  uint64_t ion_memory_bytes_now = 0;
};

// Resident set size of this process in bytes (pages of 4096 bytes); 0 after
// an ERROR line when "/proc/self/statm" cannot be read.
uint64_t SysMemoryBytes();
// As SysMemoryBytes, from a statm-format file at `path`.
uint64_t SysMemoryBytesFrom(const std::string& path);

// ION memory in bytes: on the co-processor side (the link's server node
// exists; looked up once per process) the carveout heap's total, else the
// sum over this thread's ION client files. 0 when it cannot be measured.
uint64_t IonMemoryBytes();
// The number after the first line that begins with "          total" (ten
// blanks) of the heap file at `path`; 0 after an ERROR line when there is
// none or the file cannot be read.
uint64_t IonCarveoutBytes(const std::string& path);
// The sum of the hexadecimal sizes in the files of `directory` named
// "<thread_id>-<digits>": after the header line, each line is a heap name and
// a size; each line is logged at WARNING (header first). A file with another
// first line makes the whole result 0 and is reported at ERROR once per
// process. No matching file: 0.
uint64_t IonClientBytes(const std::string& directory, int64_t thread_id);

class ScopedMemoryLeakChecker {
 public:
  using Measure = std::function<uint64_t()>;
  // Records the start figures with `sys` and `ion`.
  explicit ScopedMemoryLeakChecker(std::string name, Measure sys = SysMemoryBytes,
                                   Measure ion = IonMemoryBytes);
  // Checks once more (warnings only).
  ~ScopedMemoryLeakChecker();
  ScopedMemoryLeakChecker(const ScopedMemoryLeakChecker&) = delete;
  ScopedMemoryLeakChecker& operator=(const ScopedMemoryLeakChecker&) = delete;

  // Measures again and logs a WARNING for system memory grown by more than
  // 4096 bytes and for any ION growth. Fills `report` when not null.
  void Check(MemoryReport* report);

 private:
  std::string name_;
  Measure sys_;
  Measure ion_;
  uint64_t sys_at_start_;
  uint64_t ion_at_start_;
};

}  // namespace mosaro

#endif  // SYSTEM_UTILS_MEMORY_CHECKER_H_
