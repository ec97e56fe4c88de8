// ExecutionContext: per-request state that follows work across threads. Each
// thread has a current context; every one-shot callback captures the context
// of the thread that created it and installs it while it runs, so a deadline,
// a status text (shown in stack dumps) and a shared attachment travel with the
// work from the creating thread to a pool worker or the timer thread.
#ifndef THREAD_EXECUTION_CONTEXT_H_
#define THREAD_EXECUTION_CONTEXT_H_

#include <stdint.h>

#include <atomic>
#include <memory>

#include "absl/time/time.h"
#include "base/thread_support_trace_record.h"

// An object shared by every copy of a context; deleted with the last copy.
class ExecutionContextAttachment {
 public:
  virtual ~ExecutionContextAttachment() = default;
};

class ExecutionContext {
 public:
  // With `capture`, a copy of the calling thread's current context (sharing
  // its attachment and trace object); without, an empty context: no status
  // text, no attachment, the infinite deadline.
  explicit ExecutionContext(bool capture);
  ExecutionContext(const ExecutionContext& other);
  ExecutionContext& operator=(const ExecutionContext&) = delete;
  // Drops this copy's references.
  ~ExecutionContext();

  // The calling thread's current context, created empty on first use and
  // destroyed when the thread exits. Never null.
  static ExecutionContext* Current();
  // The calling thread's current context, or null when it has none; creates
  // nothing and is safe inside a signal handler.
  static ExecutionContext* PeekCurrent();
  // Exchanges the contents of `context` and the current context; the matching
  // RestoreCurrent(context) exchanges them back.
  static void SwapWithCurrent(ExecutionContext* context);
  static void RestoreCurrent(ExecutionContext* context);

  absl::Time deadline() const { return deadline_; }
  void set_deadline(absl::Time deadline) { deadline_ = deadline; }

  // A C string that must outlive every copy of the context (a literal, or
  // storage the caller keeps); null when none.
  const char* status_text() const { return trace_.status_text; }
  void set_status_text(const char* text) { trace_.status_text = text; }

  // The shared attachment, or null. Setting one replaces this copy's.
  ExecutionContextAttachment* attachment() const;
  void set_attachment(std::unique_ptr<ExecutionContextAttachment> attachment);

 private:
  struct AttachmentHolder {
    std::unique_ptr<ExecutionContextAttachment> object;
    std::atomic<int64_t> refcount{1};
  };

  void Swap(ExecutionContext* other);
  static void Unref(AttachmentHolder* holder);

  base::ExecutionTraceRecord trace_;
  AttachmentHolder* attachment_ = nullptr;
  absl::Time deadline_ = absl::InfiniteFuture();
};

// Installs a copy of a context as the current one for its own lifetime, and
// puts the previous one back at its end. Used to create a callback under
// another callback's context.
class ScopedExecutionContextCopy {
 public:
  explicit ScopedExecutionContextCopy(const ExecutionContext& context);
  ~ScopedExecutionContextCopy();
  ScopedExecutionContextCopy(const ScopedExecutionContextCopy&) = delete;
  ScopedExecutionContextCopy& operator=(const ScopedExecutionContextCopy&) = delete;

 private:
  ExecutionContext copy_;
};

#endif  // THREAD_EXECUTION_CONTEXT_H_
