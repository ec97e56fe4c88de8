// ThreadOptions: how a Thread is created. Copied into each thread at
// construction; changes after Start have no effect.
#ifndef THREAD_THREAD_OPTIONS_H_
#define THREAD_THREAD_OPTIONS_H_

#include <stdint.h>

class ThreadOptions {
 public:
  static constexpr int32_t kNormalPriority = 1;
  // First-in-first-out real-time scheduling at the policy's highest priority
  // minus one. A process that may not use it gets normal scheduling.
  static constexpr int32_t kRealtimePriority = 3;
  // What a stack size of 0 means.
  static constexpr int64_t kDefaultStackSize = 1998848;  // 0x1E8000
  // What a guard size of 0 means.
  static constexpr int64_t kDefaultGuardSize = 1048576;

  ThreadOptions() = default;

  // Bytes; 0 means kDefaultStackSize. Sizes up to 16384 (or the C library's
  // smallest stack, when larger: 128 KiB on 64-bit ARM) become that size; all
  // are rounded up to whole pages.
  int64_t stack_size() const { return stack_size_; }
  void set_stack_size(int64_t bytes) { stack_size_ = bytes; }
  // Bytes; 0 means kDefaultGuardSize; rounded up to whole pages.
  int64_t guard_size() const { return guard_size_; }
  void set_guard_size(int64_t bytes) { guard_size_ = bytes; }
  // Added to a non-zero stack size at start.
  int64_t stack_offset() const { return stack_offset_; }
  void set_stack_offset(int64_t bytes) { stack_offset_ = bytes; }
  int32_t priority() const { return priority_; }
  void set_priority(int32_t priority) { priority_ = priority; }
  // Added to the thread's nice value when it starts.
  int32_t nice_level() const { return nice_level_; }
  void set_nice_level(int32_t level) { nice_level_ = level; }
  // A joinable thread must be joined exactly once.
  bool joinable() const { return joinable_; }
  void set_joinable(bool joinable) { joinable_ = joinable; }

 private:
  int64_t stack_size_ = 0;
  int64_t guard_size_ = 0;
  int64_t stack_offset_ = 0;
  int32_t priority_ = kNormalPriority;
  int32_t nice_level_ = 0;
  bool joinable_ = false;
};

#endif  // THREAD_THREAD_OPTIONS_H_
