// ThreadLocal<T>: each thread gets its own T, default-constructed on the
// thread's first Get() and destroyed when the thread exits or the ThreadLocal
// is destroyed, whichever comes first. Each ThreadLocal takes a small index
// into a per-thread array; indices of destroyed ThreadLocals are reused.
#ifndef THREAD_THREAD_LOCAL_H_
#define THREAD_THREAD_LOCAL_H_

#include <stdint.h>

#include <atomic>

namespace thread {
namespace local {
namespace internal {

struct PerThreadArray;

// One thread's object of one ThreadLocal, linked into that ThreadLocal's list.
class Instance {
 public:
  Instance() = default;
  virtual ~Instance() = default;
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  // Drops one reference; the last one deletes the instance.
  void Unref();

  Instance* prev = this;
  Instance* next = this;
  PerThreadArray* owner = nullptr;  // the thread's array holding it
  int32_t index = -1;

 private:
  std::atomic<int32_t> refcount_{1};
};

// A process-wide free index, or the next unused one.
int32_t AcquireIndex();

// Fast path of Get: the calling thread's instance at `index`, or null.
Instance* Lookup(int32_t index);

// Stores `instance` (one reference passes to the thread) at `index` of the
// calling thread's array and links it into `list`, under the mutex.
void Attach(int32_t index, Instance* list, Instance* instance);

// Unlinks every instance of `list` and clears their threads' entries, returns
// `index` to the free list, then drops each instance's reference. Does
// nothing while the process is exiting.
void Detach(int32_t index, Instance* list);

}  // namespace internal
}  // namespace local
}  // namespace thread

template <typename T>
class ThreadLocal {
 public:
  ThreadLocal() : index_(thread::local::internal::AcquireIndex()) {}
  ~ThreadLocal() { thread::local::internal::Detach(index_, &list_); }
  ThreadLocal(const ThreadLocal&) = delete;
  ThreadLocal& operator=(const ThreadLocal&) = delete;

  // The calling thread's object, created on first use. Valid until the thread
  // exits or this ThreadLocal is destroyed.
  T* pointer() {
    thread::local::internal::Instance* found = thread::local::internal::Lookup(index_);
    if (found == nullptr) {
      found = new DefaultObject;
      thread::local::internal::Attach(index_, &list_, found);
    }
    return &static_cast<DefaultObject*>(found)->value;
  }
  T& get() { return *pointer(); }

 private:
  struct DefaultObject : thread::local::internal::Instance {
    T value{};
  };

  const int32_t index_;
  thread::local::internal::Instance list_;  // list head; never a thread's object
};

#endif  // THREAD_THREAD_LOCAL_H_
