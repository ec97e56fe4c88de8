#include "thread/cancellable_closure.h"

#include <chrono>

#include "absl/time/clock.h"
#include "base/logging.h"

namespace util {
namespace callback {
CancellableClosure::CancellableClosure(Closure* closure) : Closure(false), closure_(closure) {
  if (closure == nullptr) return;
  // Take a copy of the wrapped closure's context as our own, through the
  // current slot, and leave the current context as it was.
  ExecutionContext copy(closure->execution_context());
  ExecutionContext::SwapWithCurrent(&copy);      // current: the copy
  ExecutionContext::SwapWithCurrent(&context_);  // ours: the copy; current: empty
  ExecutionContext::RestoreCurrent(&copy);       // current: as before
}

void CancellableClosure::CheckRepeatable() const {
  const bool repeatable = false;
  CHECK(repeatable);
}

void CancellableClosure::RunWrappedLocked(std::unique_lock<std::mutex>* lock) {
  if (state_ == 0) {
    Closure* c = closure_;
    closure_ = nullptr;
    state_ = 2;
    lock->unlock();
    if (c != nullptr) c->Run();
    lock->lock();
  }
  state_ = 3;
  cv_.notify_all();
}

void CancellableClosure::Run() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    RunWrappedLocked(&lock);
  }
  Unref();
}

bool CancellableClosure::WaitUntil(int64_t deadline_ms, bool run_if_not_started) {
  std::unique_lock<std::mutex> lock(mu_);
  CHECK(this->refcount_ > 0) << "Call to CancellableClosure::WaitUntil with reference count==0";
  if (run_if_not_started && state_ == 0) {
    RunWrappedLocked(&lock);
    return true;
  }
  if (deadline_ms == kNoDeadline) {
    cv_.wait(lock, [this] { return state_ == 3; });
    return true;
  }
  for (;;) {
    if (state_ == 3) return true;
    const int64_t left = deadline_ms - absl::ToUnixMillis(absl::Now());
    if (left <= 0) return false;
    cv_.wait_for(lock, std::chrono::milliseconds(left));
  }
}

void CancellableClosure::Unref() {
  bool last;
  {
    std::lock_guard<std::mutex> lock(mu_);
    --refcount_;
    CHECK(this->refcount_ >= 0);
    last = refcount_ == 0;
  }
  if (last) delete this;
}

}  // namespace callback
}  // namespace util
