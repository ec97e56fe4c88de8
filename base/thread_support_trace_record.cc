/*
 * Copies, swaps and empties trace records while keeping the shared object's count right: CopyFrom
 * adds a reference, Swap moves them and Release drops one.
 */
#include "base/thread_support_trace_record.h"

#include <utility>

namespace base {

void ExecutionTraceRecord::MakeEmpty() {
  words[0] = words[1] = words[2] = 0;
  status_text = nullptr;
  flags = 0;
  counted = nullptr;
  last_word = 0;
}

void ExecutionTraceRecord::CopyFrom(const ExecutionTraceRecord& other) {
  if (other.counted != nullptr) other.counted->refcount.fetch_add(1, std::memory_order_relaxed);
  *this = other;
}

void ExecutionTraceRecord::Swap(ExecutionTraceRecord* other) { std::swap(*this, *other); }

void ExecutionTraceRecord::Release() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
  if (counted != nullptr && counted->refcount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete counted;
  }
  MakeEmpty();
}

}  // namespace base
