/*
 * Stores each thread's objects in an array indexed by the owning ThreadLocal's number. An instance
 * sits in two places at once: its thread's array and its ThreadLocal's circular list. One
 * process-wide mutex guards the lists, the indices and all changes to the arrays; Lookup reads
 * without it, which works because only the owning thread ever resizes its array.
 */
#include "thread/thread_local.h"

#include <mutex>
#include <vector>

#include "base/thread_support_per_thread.h"
#include "base/thread_support_process.h"
#include "thread/leak_exempt.h"

namespace thread {
namespace local {
namespace internal {

struct PerThreadArray {
  std::vector<Instance*> entries;
};

namespace {

// Allocated once and never deleted, so it stays usable while static objects are being destroyed.
std::mutex& Mutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

std::vector<int32_t>& FreeIndices() {
  static auto* list = new std::vector<int32_t>;
  return *list;
}
int32_t g_next_index = 0;

// The caller holds the mutex. Linking the instance to itself leaves it a valid list of one.
void Unlink(Instance* i) {
  i->prev->next = i->next;
  i->next->prev = i->prev;
  i->prev = i->next = i;
}

// Thread exit: exactly one of this and Detach removes an instance from its
// list, and that one drops the thread's reference.
void DestroyArray(void* value) {
  PerThreadArray* array = static_cast<PerThreadArray*>(value);
  std::vector<Instance*> dropped;
  {
    std::lock_guard<std::mutex> lock(Mutex());
    for (Instance* i : array->entries) {
      if (i == nullptr) continue;
      Unlink(i);
      i->owner = nullptr;
      dropped.push_back(i);
    }
  }
  // Done after the mutex is released: deleting an instance runs the destructor of a T, which may
  // destroy another ThreadLocal and so take the same non-recursive mutex.
  for (Instance* i : dropped) i->Unref();
  delete array;
}

int ArraySlot() {
  static const int slot = base::PerThread::AllocateSlot(&DestroyArray);
  return slot;
}
// Lets Lookup read a plain constant and skip the initialization check in ArraySlot.
const int kArraySlotAtLoad = ArraySlot();

}  // namespace

void Instance::Unref() {
  if (refcount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// The most recently freed index goes out first: with 0, 1 and 2 taken and 1 returned, the next
// calls give 1, then 3.
int32_t AcquireIndex() {
  std::lock_guard<std::mutex> lock(Mutex());
  std::vector<int32_t>& free_list = FreeIndices();
  if (free_list.empty()) return g_next_index++;
  const int32_t index = free_list.back();
  free_list.pop_back();
  return index;
}

Instance* Lookup(int32_t index) {
  const PerThreadArray* array =
      static_cast<const PerThreadArray*>(base::PerThread::ReadSlot(kArraySlotAtLoad));
  if (array == nullptr || index >= static_cast<int32_t>(array->entries.size())) return nullptr;
  return array->entries[index];
}

void Attach(int32_t index, Instance* list, Instance* instance) {
  void** slot = base::PerThread::GetSlots(ArraySlot());
  // Lives as long as its thread, which may be the whole process.
  if (*slot == nullptr) *slot = ExemptFromLeakReports(new PerThreadArray);
  PerThreadArray* array = static_cast<PerThreadArray*>(*slot);
  std::lock_guard<std::mutex> lock(Mutex());
  // Grows only as far as needed: index 5 in an array of 2 makes it 6 long, with null in the gaps.
  if (index >= static_cast<int32_t>(array->entries.size())) array->entries.resize(index + 1);
  array->entries[index] = instance;
  instance->owner = array;
  instance->index = index;
  instance->prev = list->prev;
  instance->next = list;
  list->prev->next = instance;
  list->prev = instance;
}

void Detach(int32_t index, Instance* list) {
  // At exit other threads may still use their objects; leave them be.
  if (base::ProcessIsExiting()) return;
  std::vector<Instance*> dropped;
  {
    std::lock_guard<std::mutex> lock(Mutex());
    while (list->next != list) {
      Instance* i = list->next;
      Unlink(i);
      // Must happen before the index is freed; otherwise the next ThreadLocal given this index
      // would find the old object, perhaps of another type, in Lookup.
      if (i->owner != nullptr) i->owner->entries[i->index] = nullptr;
      i->owner = nullptr;
      dropped.push_back(i);
    }
    FreeIndices().push_back(index);
  }
  for (Instance* i : dropped) i->Unref();
}

}  // namespace internal
}  // namespace local
}  // namespace thread
