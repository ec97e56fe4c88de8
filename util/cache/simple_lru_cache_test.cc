/*
 * Checks the cache through a deleter that records which ids were disposed of. Small hand-traced
 * cases cover oversized values, replacement under a pin, counted pins, eviction and fatal misuse.
 * A long random run then makes the same calls on the cache and on a simple model, comparing
 * looked-up ids and total units on the way and the surviving ids at the end.
 */
#include "util/cache/simple_lru_cache.h"

#include <stdint.h>

#include <algorithm>
#include <list>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "gtest/gtest.h"

namespace util {
namespace cache {
namespace {

// Values carry an id; the deleter records every id it disposes of.
struct Value {
  int id;
};
// Holds a pointer to the set, so copies of the deleter still record into the same place. An id
// that is already present means a second disposal and fails the test.
struct RecordingDeleter {
  std::set<int>* deleted;
  void operator()(Value* v) const {
    EXPECT_TRUE(deleted->insert(v->id).second) << "deleted twice: " << v->id;
    delete v;
  }
};
using Cache =
    SimpleLRUCacheWithDeleter<int, Value, std::hash<int>, std::equal_to<int>, RecordingDeleter>;

class SimpleLRUCacheTest : public ::testing::Test {
 protected:
  std::set<int> deleted_;  // Outlives the cache, whose destruction deletes.
  Cache cache_{5000000, RecordingDeleter{&deleted_}};
};

// Insert pins the new entry while it evicts, so the eviction loop cannot take it. Its closing
// Release then finds 6000000 units over the bound of 5000000 and removes the entry, which brings
// the total back to 0.
TEST_F(SimpleLRUCacheTest, ValueLargerThanTheBoundIsDroppedAtOnce) {
  cache_.Insert(1, new Value{1}, 6000000);
  EXPECT_EQ(cache_.units(), 0);
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_EQ(deleted_, std::set<int>{1});
  EXPECT_EQ(cache_.Lookup(1), nullptr);
}

TEST_F(SimpleLRUCacheTest, ReplacedValueStaysReadableUntilReleased) {
  cache_.Insert(7, new Value{1}, 10);
  Value* old = cache_.Lookup(7);
  ASSERT_NE(old, nullptr);
  cache_.Insert(7, new Value{2}, 20);
  EXPECT_EQ(old->id, 1);  // still alive: deferred
  EXPECT_TRUE(deleted_.empty());
  // A deferred value still counts until its last release: 10 + 20 = 30, then 20.
  EXPECT_EQ(cache_.units(), 30);
  EXPECT_NE(cache_.DebugString().find("pin: 1, is_deferred: 1"), std::string::npos);
  cache_.Release(7, old);
  EXPECT_EQ(deleted_, std::set<int>{1});
  EXPECT_EQ(cache_.units(), 20);
  Value* now = cache_.Lookup(7);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->id, 2);
  cache_.Release(7, now);
}

TEST_F(SimpleLRUCacheTest, TwoLookupsNeedTwoReleases) {
  Cache small(100, RecordingDeleter{&deleted_});
  small.Insert(1, new Value{1}, 40);
  small.Insert(2, new Value{2}, 40);
  Value* a = small.Lookup(1);
  Value* b = small.Lookup(1);
  EXPECT_EQ(a, b);
  small.Release(1, a);
  EXPECT_EQ(small.pinned_units(), 40);
  // Becoming unpinned puts 1 at the newest end, behind 2. The next insert reaches 120 units, and
  // evicting 2 brings the total to 80, within the bound of 100.
  small.Release(1, b);  // now 1 is the newest
  EXPECT_EQ(small.pinned_units(), 0);
  small.Insert(3, new Value{3}, 40);  // evicts the oldest: 2
  EXPECT_EQ(deleted_, std::set<int>{2});
  // This lookup leaves a pin behind. The next line adds and drops another, and the last one drops
  // the first through the same pointer; the destructor is fatal while a pin remains.
  EXPECT_NE(small.Lookup(1), nullptr);
  small.Release(1, small.Lookup(1));
  small.Release(1, a);
}

TEST_F(SimpleLRUCacheTest, PinnedEntrySurvivesEvictionOfAListedOne) {
  Cache small(100, RecordingDeleter{&deleted_});
  small.Insert(1, new Value{1}, 50);  // A, older
  small.Insert(2, new Value{2}, 40);  // B
  Value* a = small.Lookup(1);
  small.Insert(3, new Value{3}, 40);  // 130 > 100: B goes, A is pinned
  EXPECT_EQ(deleted_, std::set<int>{2});
  EXPECT_EQ(a->id, 1);
  EXPECT_EQ(small.units(), 90);
  // The eviction left 90 units, within the bound of 100, so the released entry goes back on the
  // list and is kept.
  small.Release(1, a);
  EXPECT_EQ(small.size(), 2u);
}

TEST_F(SimpleLRUCacheTest, MisuseIsFatal) {
  // The first release takes the pin to 0 and keeps the entry, so the second one finds the value
  // but no pin to drop.
  EXPECT_DEATH(
      {
        Cache c(100, RecordingDeleter{&deleted_});
        c.Insert(1, new Value{1}, 1);
        Value* v = c.Lookup(1);
        c.Release(1, v);
        c.Release(1, v);
      },
      "e->pin > 0");
  // Replacing the pinned value defers it. The new entry is unpinned, so Clear gets through the
  // table and stops at the deferred one.
  EXPECT_DEATH(
      {
        Cache c(100, RecordingDeleter{&deleted_});
        c.Insert(1, new Value{1}, 1);
        c.Lookup(1);
        c.Insert(1, new Value{2}, 1);
        c.Clear();
      },
      "Not all entries have been released.");
  EXPECT_DEATH(
      {
        Cache c(100, RecordingDeleter{&deleted_});
        Value v{1};
        c.Release(5, &v);
      },
      "Tried to release an element not in the cache");
}

// A plain model of the same rules: a list of unpinned keys oldest first,
// pins per table entry, and deferred (key, id) pins.
class ReferenceLru {
 public:
  explicit ReferenceLru(int64_t max_units) : max_units_(max_units) {}

  // Returns -1 where the cache returns null; ids in the run start at 0, so the two cannot be
  // confused.
  int Lookup(int key) {
    auto it = table_.find(key);
    if (it == table_.end()) return -1;
    if (it->second.pin == 0) order_.remove(key);
    ++it->second.pin;
    return it->second.id;
  }
  // Deferred entries are searched first and matched by id, since the key may meanwhile have a
  // newer entry in the table.
  void Release(int key, int id) {
    for (auto d = deferred_.begin(); d != deferred_.end(); ++d) {
      if (d->key == key && d->id == id) {
        if (--d->pin == 0) {
          units_ -= d->units;
          live_.erase(d->id);
          deferred_.erase(d);
        }
        return;
      }
    }
    Entry& e = table_.at(key);
    if (--e.pin > 0) return;
    order_.push_back(key);
    if (units_ > max_units_) Remove(key);
  }
  void Insert(int key, int id, int64_t units) {
    Remove(key);
    units_ += units;
    live_.insert(id);
    // Starts with one pin and outside the order list, so the eviction loop cannot pick it. The
    // closing Release lists it, or drops it if the total is still over the bound.
    table_[key] = Entry{key, id, units, 1};
    for (auto it = order_.begin(); it != order_.end() && units_ > max_units_;) {
      Entry& e = table_.at(*it);
      units_ -= e.units;
      live_.erase(e.id);
      table_.erase(*it);
      it = order_.erase(it);
    }
    Release(key, id);
  }
  void Remove(int key) {
    auto it = table_.find(key);
    if (it == table_.end()) return;
    // Copied because erasing from the table destroys the original. A pinned entry keeps its units
    // counted and its id live until the deferred release.
    Entry e = it->second;
    table_.erase(it);
    if (e.pin == 0) {
      order_.remove(key);
      units_ -= e.units;
      live_.erase(e.id);
    } else {
      deferred_.push_back(e);
    }
  }
  int64_t units() const { return units_; }
  const std::set<int>& live() const { return live_; }

 private:
  struct Entry {
    int key, id;
    int64_t units;
    int pin;
  };
  const int64_t max_units_;
  int64_t units_ = 0;
  std::map<int, Entry> table_;
  std::list<int> order_;
  std::list<Entry> deferred_;
  // Ids whose values must still exist, whether listed, pinned or deferred.
  std::set<int> live_;
};

TEST_F(SimpleLRUCacheTest, RandomisedRunMatchesReference) {
  // The fixed seed repeats the same sequence in each run.
  std::mt19937 rng(1815);
  Cache cache(1000, RecordingDeleter{&deleted_});
  ReferenceLru ref(1000);
  struct Held {
    int key;
    Value* value;
  };
  // One element per successful lookup and so one per pin; a value looked up twice appears twice.
  std::vector<Held> held;
  int next_id = 0;
  std::set<int> all_ids;
  for (int step = 0; step < 20000; ++step) {
    // Sizes average about 150 units, so 24 keys would need some 3600 against a bound of 1000,
    // which keeps eviction busy.
    int key = static_cast<int>(rng() % 24);
    switch (rng() % 5) {
      case 0:
      case 1: {
        int id = next_id++;
        all_ids.insert(id);
        int64_t units = 1 + rng() % 300;
        cache.Insert(key, new Value{id}, units);
        ref.Insert(key, id, units);
        break;
      }
      case 2: {
        Value* v = cache.Lookup(key);
        int want = ref.Lookup(key);
        ASSERT_EQ(v == nullptr ? -1 : v->id, want) << step;
        if (v != nullptr) held.push_back({key, v});
        break;
      }
      case 3:
        if (!held.empty()) {
          size_t i = rng() % held.size();
          ASSERT_EQ(deleted_.count(held[i].value->id), 0u) << "held value deleted";
          // The model goes first, because the cache's release may delete the value whose id is
          // read here.
          ref.Release(held[i].key, held[i].value->id);
          cache.Release(held[i].key, held[i].value);
          held.erase(held.begin() + i);
        }
        break;
      case 4:
        cache.Remove(key);
        ref.Remove(key);
        break;
    }
    ASSERT_EQ(cache.units(), ref.units()) << step;
  }
  std::set<int> live;
  std::set_difference(all_ids.begin(), all_ids.end(), deleted_.begin(), deleted_.end(),
                      std::inserter(live, live.begin()));
  EXPECT_EQ(live, ref.live());
  // Comes after the comparison, since these releases may delete values, and before the cache is
  // destroyed, which is fatal while pins remain.
  for (const Held& h : held) cache.Release(h.key, h.value);
}

}  // namespace
}  // namespace cache
}  // namespace util
