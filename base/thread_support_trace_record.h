// The trace record carried by every execution context: seven words copied and
// swapped as a unit. One of them is the thread's current status text (shown in
// stack dumps); another points at an optional reference-counted object whose
// count copies take and releases drop. Nothing in this library attaches such
// an object, but copies keep the counting right for code that does.
#ifndef BASE_THREAD_SUPPORT_TRACE_RECORD_H_
#define BASE_THREAD_SUPPORT_TRACE_RECORD_H_

#include <stdint.h>

#include <atomic>

namespace base {

// The counted object a trace record may point at.
struct TraceRefCounted {
  std::atomic<int32_t> refcount{1};
  virtual ~TraceRefCounted() = default;
};

struct ExecutionTraceRecord {
  uint64_t words[3];
  const char* status_text;  // not owned; a C string that outlives the record
  uint32_t flags;
  TraceRefCounted* counted;  // one reference held by this record, or null
  uint64_t last_word;

  // An all-zero record.
  void MakeEmpty();
  // Becomes a copy of `other`, taking a reference on its counted object.
  // Must be empty (or released) before.
  void CopyFrom(const ExecutionTraceRecord& other);
  // Exchanges the contents of the two records; no counts change.
  void Swap(ExecutionTraceRecord* other);
  // Drops the reference (deleting the object on the last one) and empties.
  void Release();
};

}  // namespace base

#endif  // BASE_THREAD_SUPPORT_TRACE_RECORD_H_
