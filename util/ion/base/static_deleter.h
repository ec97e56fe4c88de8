// Process-wide objects deleted at exit in a fixed order: each registers a
// StaticDeleter in the one StaticDeleterDeleter, which deletes them from the
// last registered to the first when the process ends.
#ifndef UTIL_ION_BASE_STATIC_DELETER_H_
#define UTIL_ION_BASE_STATIC_DELETER_H_

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "util/ion/base/shareable.h"

namespace ion {
namespace base {

class StaticDeleterBase {
 public:
  // `name` says what is deleted, for diagnostics.
  explicit StaticDeleterBase(std::string name) : name_(std::move(name)) {}
  StaticDeleterBase(const StaticDeleterBase&) = delete;
  StaticDeleterBase& operator=(const StaticDeleterBase&) = delete;
  virtual ~StaticDeleterBase() = default;

  const std::string& GetName() const { return name_; }

 private:
  const std::string name_;
};

// Owns `object` (may be null) and deletes it when deleted itself.
template <typename T>
class StaticDeleter : public StaticDeleterBase {
 public:
  StaticDeleter(std::string name, T* object)
      : StaticDeleterBase(std::move(name)), object_(object) {}
  ~StaticDeleter() override { delete object_; }

  T* GetObject() const { return object_; }

 private:
  T* const object_;
};

class StaticDeleterDeleter : public Shareable {
 public:
  StaticDeleterDeleter() = default;

  // The process-wide registry, created on first use (lock-free) and held by
  // an exit-time holder whose reference is the last one. Creating it creates
  // and registers the logging string set and the log entry writer first.
  static StaticDeleterDeleter* GetInstance();

  // Takes ownership of `deleter` (must not be null) and deletes it, with its
  // object, when the registry goes; later registrations go first.
  void AddStaticDeleter(StaticDeleterBase* deleter);

  size_t GetDeleterCount() const;
  // The name of the deleter registered `index`-th (must be < the count).
  std::string GetDeleterName(size_t index) const;

 protected:
  // Deletes the deleters in reverse registration order.
  ~StaticDeleterDeleter() override;

 private:
  mutable std::mutex mutex_;
  std::vector<StaticDeleterBase*> deleters_;
};

// The process-wide set of strings of the logging facility; registered as
// "std::set<std::string>*". Never null. Nothing in this library fills it;
// callers that do must serialise their own access.
std::set<std::string>* GetLoggingStringSet();

// Returns the object in `*slot`, first creating an `Impl` and installing it
// with one compare-and-swap from null when there is none. A creator whose
// swap fails deletes its own object and returns the installed one, so racing
// creators agree on one object and only the winner registers a
// StaticDeleter named `name` in the registry that `registry()` returns.
template <typename T, typename Impl = T>
T* InstallStaticSingleton(std::atomic<T*>* slot, const char* name,
                          StaticDeleterDeleter* (*registry)()) {
  T* current = slot->load(std::memory_order_acquire);
  if (current != nullptr) return current;
  T* mine = new Impl;
  T* expected = nullptr;
  if (!slot->compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) {
    delete mine;
    return expected;
  }
  registry()->AddStaticDeleter(new StaticDeleter<T>(name, mine));
  return mine;
}

}  // namespace base
}  // namespace ion

#endif  // UTIL_ION_BASE_STATIC_DELETER_H_
