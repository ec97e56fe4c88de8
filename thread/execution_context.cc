/*
 * Keeps one current context per thread in a per-thread slot and installs others by exchanging
 * contents, so the slot's pointer stays the same. Copies share an attachment through an atomic
 * count in its holder, and the last one to let go deletes it. A swap into the current context
 * needs a matching restore on the same thread to bring the earlier contents back.
 */
#include "thread/execution_context.h"

#include <utility>

#include "base/thread_support_per_thread.h"
#include "thread/leak_exempt.h"

namespace {

void DeleteContext(void* value) { delete static_cast<ExecutionContext*>(value); }

int ContextSlot() {
  static const int slot = base::PerThread::AllocateSlot(&DeleteContext);
  return slot;
}

// Allocated before any thread can ask, so that PeekCurrent never allocates.
const int kContextSlotAtLoad = ContextSlot();

}  // namespace

ExecutionContext::ExecutionContext(bool capture) {
  trace_.MakeEmpty();
  if (!capture) return;
  // Current() may have to build a context here, but it does so with capture off, so this does not
  // recurse.
  const ExecutionContext* current = Current();
  trace_.CopyFrom(current->trace_);
  attachment_ = current->attachment_;
  if (attachment_ != nullptr) attachment_->refcount.fetch_add(1, std::memory_order_relaxed);
  deadline_ = current->deadline_;
}

ExecutionContext::ExecutionContext(const ExecutionContext& other)
    : attachment_(other.attachment_), deadline_(other.deadline_) {
  trace_.MakeEmpty();
  trace_.CopyFrom(other.trace_);
  if (attachment_ != nullptr) attachment_->refcount.fetch_add(1, std::memory_order_relaxed);
}

ExecutionContext::~ExecutionContext() {
  Unref(attachment_);
  trace_.Release();
}

void ExecutionContext::Unref(AttachmentHolder* holder) {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
  // Acquire-release ordering makes the other holders' earlier writes visible before the delete.
  if (holder != nullptr && holder->refcount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete holder;
  }
}

ExecutionContext* ExecutionContext::Current() {
  (void)kContextSlotAtLoad;
  void** slot = base::PerThread::GetSlots(ContextSlot());
  // Lives as long as its thread, which may be the whole process.
  if (*slot == nullptr) *slot = ExemptFromLeakReports(new ExecutionContext(false));
  return static_cast<ExecutionContext*>(*slot);
}

ExecutionContext* ExecutionContext::PeekCurrent() {
  return static_cast<ExecutionContext*>(base::PerThread::ReadSlot(kContextSlotAtLoad));
}

void ExecutionContext::Swap(ExecutionContext* other) {
  trace_.Swap(&other->trace_);
  std::swap(attachment_, other->attachment_);
  std::swap(deadline_, other->deadline_);
}

void ExecutionContext::SwapWithCurrent(ExecutionContext* context) { context->Swap(Current()); }

void ExecutionContext::RestoreCurrent(ExecutionContext* context) { context->Swap(Current()); }

ExecutionContextAttachment* ExecutionContext::attachment() const {
  return attachment_ != nullptr ? attachment_->object.get() : nullptr;
}

void ExecutionContext::set_attachment(std::unique_ptr<ExecutionContextAttachment> attachment) {
  // Gives up this context's reference only: with two other copies the count falls from 3 to 2 and
  // they keep the old attachment.
  Unref(attachment_);
  attachment_ = nullptr;
  if (attachment != nullptr) {
    attachment_ = new AttachmentHolder;
    attachment_->object = std::move(attachment);
  }
}

ScopedExecutionContextCopy::ScopedExecutionContextCopy(const ExecutionContext& context)
    : copy_(context) {
  // From here copy_ holds the thread's previous context, until the destructor exchanges it back.
  ExecutionContext::SwapWithCurrent(&copy_);
}

ScopedExecutionContextCopy::~ScopedExecutionContextCopy() {
  ExecutionContext::RestoreCurrent(&copy_);
}
