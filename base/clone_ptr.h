// An owning pointer with value semantics: copying it clones the pointee.
#ifndef BASE_CLONE_PTR_H_
#define BASE_CLONE_PTR_H_

#include <memory>
#include <utility>

namespace base {

// T must offer `T* Clone() const` returning a new object owned by the caller
// (a virtual Clone lets a clone_ptr<Base> copy the concrete class). Destroying
// or resetting deletes the held object through T's (virtual) destructor.
template <typename T>
class clone_ptr : public std::unique_ptr<T> {
 public:
  clone_ptr() = default;
  explicit clone_ptr(T* p) : std::unique_ptr<T>(p) {}
  clone_ptr(const clone_ptr& other)
      : std::unique_ptr<T>(other ? static_cast<T*>(other->Clone()) : nullptr) {}
  clone_ptr(clone_ptr&&) noexcept = default;
  clone_ptr& operator=(const clone_ptr& other) {
    if (this != &other) this->reset(other ? static_cast<T*>(other->Clone()) : nullptr);
    return *this;
  }
  clone_ptr& operator=(clone_ptr&&) noexcept = default;
  virtual ~clone_ptr() = default;
};

}  // namespace base

#endif  // BASE_CLONE_PTR_H_
