/*
 * Publishes one heap-allocated registry through an atomic slot and destroys it when a
 * function-local static gives up its reference. The thread whose swap succeeds attaches that
 * holder and then requests the logging singletons, which register themselves through the same
 * registry. Registration and lookup share a mutex, while the destructor walks the list without it.
 */
#include "util/ion/base/static_deleter.h"

#include "util/ion/port/logging.h"

namespace ion {
namespace base {
namespace {

// Keeps the registry's one reference and lets go at exit, after everything
// created before the registry's first request has been destroyed.
class ExitTimeHolder {
 public:
  explicit ExitTimeHolder(const StaticDeleterDeleter* registry) : registry_(registry) {
    registry_->IncrementRefCount();
  }
  ~ExitTimeHolder() { registry_->DecrementRefCount(); }

 private:
  const StaticDeleterDeleter* const registry_;
};

// The static is built on the first call only; a later argument would be ignored.
void HoldUntilExit(const StaticDeleterDeleter* registry) { static ExitTimeHolder holder(registry); }

std::atomic<StaticDeleterDeleter*> registry_slot{nullptr};

}  // namespace

StaticDeleterDeleter* StaticDeleterDeleter::GetInstance() {
  StaticDeleterDeleter* current = registry_slot.load(std::memory_order_acquire);
  if (current != nullptr) return current;
  StaticDeleterDeleter* mine = new StaticDeleterDeleter;
  StaticDeleterDeleter* expected = nullptr;
  // Publishing comes before the singletons are created: they call GetInstance again and must find
  // the slot filled, or each call would build another registry.
  if (!registry_slot.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) {
    delete mine;
    return expected;
  }
  HoldUntilExit(mine);
  // Registered before anything else, so they are deleted last.
  GetLoggingStringSet();
  port::GetDefaultLogEntryWriter();
  return mine;
}

void StaticDeleterDeleter::AddStaticDeleter(StaticDeleterBase* deleter) {
  std::lock_guard<std::mutex> lock(mutex_);
  deleters_.push_back(deleter);
}

size_t StaticDeleterDeleter::GetDeleterCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deleters_.size();
}

std::string StaticDeleterDeleter::GetDeleterName(size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // An index at or past the count makes at() throw std::out_of_range.
  return deleters_.at(index)->GetName();
}

StaticDeleterDeleter::~StaticDeleterDeleter() {
  for (auto it = deleters_.rbegin(); it != deleters_.rend(); ++it) delete *it;
}

std::set<std::string>* GetLoggingStringSet() {
  static std::atomic<std::set<std::string>*> strings{nullptr};
  return InstallStaticSingleton(&strings, "std::set<std::string>*",
                                StaticDeleterDeleter::GetInstance);
}

}  // namespace base
}  // namespace ion
