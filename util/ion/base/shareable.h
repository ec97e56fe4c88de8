// An intrusive, atomically counted reference for objects that delete
// themselves when the last holder lets go.
#ifndef UTIL_ION_BASE_SHAREABLE_H_
#define UTIL_ION_BASE_SHAREABLE_H_

#include <atomic>
#include <cstdint>

namespace ion {
namespace base {

class Shareable {
 public:
  Shareable(const Shareable&) = delete;
  Shareable& operator=(const Shareable&) = delete;

  void IncrementRefCount() const { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; the last one deletes the object, which must then
  // have been created with new.
  void DecrementRefCount() const {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) OnZeroRefCount();
  }
  int32_t GetRefCount() const { return ref_count_.load(std::memory_order_acquire); }

 protected:
  Shareable() = default;
  virtual ~Shareable() = default;

 private:
  void OnZeroRefCount() const { delete this; }

  mutable std::atomic<int32_t> ref_count_{0};
};

}  // namespace base
}  // namespace ion

#endif  // UTIL_ION_BASE_SHAREABLE_H_
