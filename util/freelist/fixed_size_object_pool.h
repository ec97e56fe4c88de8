// A pool that bounds how many objects of one kind are in use at once. Objects
// are made by a factory (some up front), handed out by Get and returned by
// Release for the next caller; a caller beyond the bound waits until an
// object is released.
#ifndef UTIL_FREELIST_FIXED_SIZE_OBJECT_POOL_H_
#define UTIL_FREELIST_FIXED_SIZE_OBJECT_POOL_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "base/logging.h"
#include "thread/callback.h"

template <typename T>
class FixedSizeObjectPool {
 public:
  // Repeatable callback returning a new object (owned by the caller), or null
  // when none can be made.
  using Factory = ResultCallback<T*>;

  // At most `maximum_size` objects are handed out at once; `initial_num_created`
  // of them are made now. Takes ownership of `factory` (a permanent callback,
  // not null). Fatal unless 0 <= initial_num_created <= maximum_size and
  // maximum_size > 0.
  FixedSizeObjectPool(int maximum_size, int initial_num_created, Factory* factory)
      : maximum_size_(maximum_size), factory_(factory) {
    CHECK(maximum_size > 0) << ": must have positive maximum size";
    CHECK(initial_num_created >= 0) << ": must have non-negative initial num created";
    CHECK(initial_num_created <= maximum_size)
        << ": can't have initial num created greater than maximum size";
    CHECK(factory_ != nullptr);
    free_.reserve(maximum_size);
    for (int i = 0; i < initial_num_created; ++i) {
      // A factory that made nothing leaves the place to a later Get.
      if (T* object = factory_->Run()) free_.emplace_back(object);
    }
  }
  FixedSizeObjectPool(const FixedSizeObjectPool&) = delete;
  FixedSizeObjectPool& operator=(const FixedSizeObjectPool&) = delete;

  // Objects still out at destruction belong to their holders.
  ~FixedSizeObjectPool() {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.clear();
  }

  // An object for the caller, who gives it back with Release. Waits while
  // maximum_size objects are out. Returns null, counting nothing, when no
  // object was free and the factory made none: a caller that cannot release
  // what it never got must not use up a place.
  T* Get() {
    std::unique_lock<std::mutex> lock(mutex_);
    available_.wait(lock, [this] { return num_out_ < maximum_size_; });
    T* object = nullptr;
    if (!free_.empty()) {
      object = free_.back().release();
      free_.pop_back();
    } else {
      object = factory_->Run();
    }
    if (object != nullptr) ++num_out_;
    return object;
  }

  // Takes back an object from Get. Null, or more releases than objects out,
  // are logged (the surplus object is deleted).
  void Release(T* object) {
    if (object == nullptr) {
      LOG(ERROR) << "Can't release null object";
      return;
    }
    std::unique_ptr<T> owned(object);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (num_out_ > 0) {
        free_.push_back(std::move(owned));
        --num_out_;
      } else {
        LOG(ERROR) << "Can't release more objects than were allocated in the object pool";
      }
    }
    available_.notify_one();
  }

  // For tests: objects now handed out, objects waiting on the free list.
  int num_out() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return num_out_;
  }
  int num_free() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(free_.size());
  }

 private:
  const int maximum_size_;
  const std::unique_ptr<Factory> factory_;
  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<T>> free_;
  int num_out_ = 0;
};

#endif  // UTIL_FREELIST_FIXED_SIZE_OBJECT_POOL_H_
