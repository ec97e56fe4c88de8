// A size-bounded cache with reference pinning: a looked-up value stays valid
// until the caller releases it, even when its entry is replaced or evicted in
// the meantime, and the least recently used unpinned entries are evicted
// while the total size exceeds the bound.
//
// Entry states: listed (in the table, unpinned, on the LRU list), pinned (in
// the table, looked up and not yet released, off the list), deferred (no
// longer in the table but still pinned; disposed of by its last Release).
//
// The cache does no locking: its user serialises every call, including the
// reads of a looked-up value while other threads may insert. Misuse (a
// release without a lookup, disposing of a pinned entry, destroying with
// deferred entries) is fatal.
#ifndef UTIL_CACHE_SIMPLE_LRU_CACHE_H_
#define UTIL_CACHE_SIMPLE_LRU_CACHE_H_

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <memory>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "base/logging.h"
#include "util/timer/cycle_timer.h"

namespace util {
namespace cache {

// Last-use stamps in cycle-clock ticks.
struct CycleClockTimer {
  int64_t Now() const { return ::CycleTimer::Now(); }
};

template <class Key, class Value, class H = std::hash<Key>, class EQ = std::equal_to<Key>>
class SimpleLRUCacheBase {
 public:
  // A cache that keeps at most `max_units` units (the sum of the units given
  // to Insert) of unpinned entries.
  explicit SimpleLRUCacheBase(int64_t max_units) : max_units_(max_units) {
    head_.older = head_.newer = &head_;
  }
  // The maps must be empty: call Clear() first.
  virtual ~SimpleLRUCacheBase() {
    CHECK_EQ(table_.size(), 0u) << "Need to call Clear() before destructing";
    CHECK_EQ(defer_.size(), 0u) << "Need to call Clear() before destructing";
  }
  SimpleLRUCacheBase(const SimpleLRUCacheBase&) = delete;
  SimpleLRUCacheBase& operator=(const SimpleLRUCacheBase&) = delete;

  // The value of `key`, pinned until the matching Release, or null.
  Value* Lookup(const Key& key) {
    auto it = table_.find(key);
    if (it == table_.end()) return nullptr;
    Elem* e = it->second;
    if (e->pin == 0) {
      pinned_units_ += e->units;
      Unlink(e);
    }
    ++e->pin;
    return e->value;
  }

  // Ends one Lookup of exactly `value` under `key` (whether its entry is
  // still in the table or was replaced or removed since).
  void Release(const Key& key, Value* value) {
    auto d = defer_.find(key);
    if (d != defer_.end()) {
      Elem* first = d->second;
      Elem* e = first;
      do {
        if (e->value == value) {
          CHECK_GT(e->pin, 0);
          if (--e->pin > 0) return;
          if (e == first) {
            if (e->newer == e) {
              defer_.erase(d);
            } else {
              d->second = e->newer;
            }
          }
          RingRemove(e);
          Dispose(e);
          return;
        }
        e = e->newer;
      } while (e != first);
    }
    auto it = table_.find(key);
    Elem* e = it == table_.end() ? nullptr : it->second;
    CHECK(e != nullptr) << ": Tried to release an element not in the cache: "
                        << static_cast<const void*>(value);
    CHECK_EQ(e->value, value);
    CHECK_GT(e->pin, 0);
    e->last_use = timer_.Now();
    if (--e->pin > 0) return;
    LinkNewest(e);
    pinned_units_ -= e->units;
    // A value released into an overfull cache is not kept.
    if (IsOverfull()) Remove(key);
  }

  // Takes ownership of `value` under `key` with `units` of size; an earlier
  // entry of the key is removed first (deferred while it is pinned). The
  // value may be removed again at once when it does not fit.
  void Insert(const Key& key, Value* value, int64_t units) {
    Elem* added = new Elem;
    added->value = value;
    added->key = key;
    added->units = units;
    added->pin = 1;
    added->last_use = timer_.Now();
    Remove(key);
    units_ += units;
    pinned_units_ += units;
    table_[key] = added;
    // Evict from the oldest end while over the bound; pinned entries are
    // never on the list.
    Elem* next = head_.newer;
    while (next != &head_ && IsOverfull()) {
      Elem* e = next;
      next = e->newer;
      if (e->pin != 0) continue;
      auto iter = table_.find(e->key);
      CHECK(iter != table_.end());
      CHECK(iter->second == e);
      table_.erase(iter);
      Unlink(e);
      Dispose(e);
    }
    Release(key, value);
  }

  // Drops `key`'s entry from the table: disposed of when unpinned, deferred
  // until its last Release otherwise.
  void Remove(const Key& key) {
    auto it = table_.find(key);
    if (it == table_.end()) return;
    Elem* e = it->second;
    table_.erase(it);
    if (e->pin == 0) {
      Unlink(e);
      Dispose(e);
      return;
    }
    pinned_units_ -= e->units;
    e->older = e->newer = e;
    auto d = defer_.find(key);
    if (d == defer_.end()) {
      defer_[key] = e;
    } else {
      RingInsertBefore(d->second, e);
    }
  }

  // Disposes of every entry; every entry must be released, and none deferred.
  void Clear() {
    for (auto& kv : table_) {
      Elem* e = kv.second;
      CHECK_EQ(e->pin, 0);
      units_ -= e->units;
      RemoveElement(e->key, e->value);
      delete e;
    }
    CHECK(defer_.empty()) << "Not all entries have been released.";
    if (table_.capacity() >= 128) {
      absl::flat_hash_map<Key, Elem*, H, EQ>().swap(table_);
    } else {
      table_.clear();
    }
    units_ = 0;
    pinned_units_ = 0;
    head_.older = head_.newer = &head_;
  }

  int64_t units() const { return units_; }
  int64_t max_units() const { return max_units_; }
  int64_t pinned_units() const { return pinned_units_; }
  size_t size() const { return table_.size(); }

  // One line per entry of the table, then per deferred entry.
  std::string DebugString() const {
    std::string out;
    for (const auto& kv : table_) DebugElement(kv.second, false, &out);
    for (const auto& kv : defer_) {
      const Elem* e = kv.second;
      do {
        DebugElement(e, true, &out);
        e = e->newer;
      } while (e != kv.second);
    }
    return out;
  }

 protected:
  // Disposes of a value that left the cache.
  virtual void RemoveElement(const Key& key, Value* value) = 0;
  // True while the cache must shed entries.
  virtual bool IsOverfull() const { return units_ > max_units_; }

 private:
  struct Elem {
    Value* value = nullptr;
    // Towards older and newer entries on the LRU list; a ring while deferred.
    Elem* older = nullptr;
    Elem* newer = nullptr;
    int64_t last_use = 0;
    int64_t units = 0;
    Key key{};
    int32_t pin = 0;
  };

  void DebugElement(const Elem* e, bool deferred, std::string* out) const {
    char line[96];
    snprintf(line, sizeof(line), "0x%p: pin: %d, is_deferred: %d\n",
             static_cast<const void*>(e->value), e->pin, deferred ? 1 : 0);
    out->append(line);
  }

  // The list runs oldest (head_.newer) to newest (head_.older).
  void Unlink(Elem* e) {
    if (e->older == nullptr) return;
    e->older->newer = e->newer;
    e->newer->older = e->older;
    e->older = e->newer = nullptr;
  }
  void LinkNewest(Elem* e) {
    e->newer = &head_;
    e->older = head_.older;
    head_.older->newer = e;
    head_.older = e;
  }
  static void RingInsertBefore(Elem* at, Elem* e) {
    e->newer = at;
    e->older = at->older;
    at->older->newer = e;
    at->older = e;
  }
  static void RingRemove(Elem* e) {
    e->older->newer = e->newer;
    e->newer->older = e->older;
    e->older = e->newer = nullptr;
  }
  void Dispose(Elem* e) {
    CHECK_EQ(e->pin, 0);
    units_ -= e->units;
    RemoveElement(e->key, e->value);
    delete e;
  }

  absl::flat_hash_map<Key, Elem*, H, EQ> table_;
  absl::flat_hash_map<Key, Elem*, H, EQ> defer_;
  int64_t units_ = 0;
  const int64_t max_units_;
  int64_t pinned_units_ = 0;
  Elem head_;
  CycleClockTimer timer_;
};

// A cache whose values are disposed of by `Deleter` (called with the value).
template <class Key, class Value, class H = std::hash<Key>, class EQ = std::equal_to<Key>,
          class Deleter = std::default_delete<Value>>
class SimpleLRUCacheWithDeleter : public SimpleLRUCacheBase<Key, Value, H, EQ> {
 public:
  explicit SimpleLRUCacheWithDeleter(int64_t max_units, Deleter deleter = Deleter())
      : SimpleLRUCacheBase<Key, Value, H, EQ>(max_units), deleter_(deleter) {}
  // Clears the cache (fatal while entries are pinned or deferred).
  ~SimpleLRUCacheWithDeleter() override { this->Clear(); }

 protected:
  void RemoveElement(const Key& key, Value* value) override { deleter_(value); }

 private:
  Deleter deleter_;
};

// A cache that deletes its values with plain delete.
template <class Key, class Value, class H = std::hash<Key>, class EQ = std::equal_to<Key>>
class SimpleLRUCache : public SimpleLRUCacheWithDeleter<Key, Value, H, EQ> {
 public:
  explicit SimpleLRUCache(int64_t max_units)
      : SimpleLRUCacheWithDeleter<Key, Value, H, EQ>(max_units) {}
};

}  // namespace cache
}  // namespace util

#endif  // UTIL_CACHE_SIMPLE_LRU_CACHE_H_
