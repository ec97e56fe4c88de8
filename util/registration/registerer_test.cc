/*
 * Exercises registration by name and by alias, then the hash map that holds both tables. The
 * Widget registry is one process-wide object shared by the tests, so each test removes the names
 * and aliases it adds. Conflicts are fatal and run inside EXPECT_DEATH, whose statement executes
 * in a child process, so entries made there never reach the parent's registry. The map tests use
 * local maps with their own hash.
 */
#include "util/registration/registerer.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/gtl/lockfree_hashmap.h"

namespace registration {
namespace {

struct Widget {
  virtual ~Widget() = default;
  virtual int id() const = 0;
};
// The id tells which factory ran, since each N gives a distinct class and a distinct NewWidget
// function.
template <int N>
struct WidgetN : Widget {
  int id() const override { return N; }
};
template <int N>
Widget* NewWidget() {
  return new WidgetN<N>;
}

using WidgetRegisterer = Registerer<Widget>;

TEST(RegistererTest, SameFileTwiceKeepsFirst) {
  EXPECT_TRUE(WidgetRegisterer::Register("a", NewPermanentCallback(&NewWidget<1>), "x.cc"));
  auto* second = NewPermanentCallback(&NewWidget<2>);
  EXPECT_FALSE(WidgetRegisterer::Register("a", second, "x.cc"));
  // Register returned false and so did not take the callback; it still belongs to the test.
  delete second;
  std::unique_ptr<Widget> w(WidgetRegisterer::FindOrDie("a").factory->Run());
  EXPECT_EQ(w->id(), 1);
  EXPECT_EQ(WidgetRegisterer::FindOrDie("a").filename, "x.cc");
  // Unregister hands the factory back, so the caller has to delete it.
  delete WidgetRegisterer::Unregister("a");
  EXPECT_FALSE(WidgetRegisterer::IsValidName("a"));
  EXPECT_EQ(WidgetRegisterer::Unregister("a"), nullptr);
  // Once removed, any file may register the name again.
  EXPECT_TRUE(WidgetRegisterer::Register("a", NewPermanentCallback(&NewWidget<3>), "y.cc"));
  delete WidgetRegisterer::Unregister("a");
}

TEST(RegistererTest, RegistrantDeletesRejectedCallbackAndUnregisters) {
  {
    Registrant<Widget> r1("b", "f.h", &NewWidget<1>);
    // Same file, so no conflict: the constructor deletes its rejected callback. At the end of the
    // scope r2 goes first and removes the entry with r1's factory; r1 then gets null from
    // Unregister, and deleting null does nothing.
    Registrant<Widget> r2("b", "f.h", &NewWidget<2>);
    std::unique_ptr<Widget> w(WidgetRegisterer::FindOrDie("b").factory->Run());
    EXPECT_EQ(w->id(), 1);
  }
  EXPECT_FALSE(WidgetRegisterer::IsValidName("b"));
}

TEST(RegistererDeathTest, Conflicts) {
  EXPECT_DEATH(
      {
        WidgetRegisterer::Register("c", NewPermanentCallback(&NewWidget<1>), "one.cc");
        WidgetRegisterer::Register("c", NewPermanentCallback(&NewWidget<1>), "two.cc");
      },
      "one.cc vs. two.cc.*: Object c is defined in different files. Please fix the name "
      "conflict.");
  EXPECT_FALSE(WidgetRegisterer::IsValidName("nope"));
  EXPECT_DEATH(WidgetRegisterer::FindOrDie("nope"),
               "Check failed: item != objects_.end\\(\\) : Object \"nope\" hasn't been defined");
  EXPECT_DEATH(WidgetRegisterer::FindAliasOrDie("nope"), "Alias nope hasn't been defined");
  EXPECT_DEATH(
      {
        WidgetRegisterer::RegisterAlias("al", "A", "one.cc");
        WidgetRegisterer::RegisterAlias("al", "A", "two.cc");
      },
      "defined in two different files");
  // Both calls name the same file because RegisterAlias compares files before names.
  EXPECT_DEATH(
      {
        WidgetRegisterer::RegisterAlias("al", "A", "one.cc");
        WidgetRegisterer::RegisterAlias("al", "B", "one.cc");
      },
      "was defined for two different names");
}

TEST(RegistererTest, Aliases) {
  WidgetRegisterer::RegisterAlias("digit", "digitWrapper", "p.cc");
  WidgetRegisterer::RegisterAlias("digit", "digitWrapper", "p.cc");  // Same: unchanged.
  EXPECT_TRUE(WidgetRegisterer::IsValidAlias("digit"));
  EXPECT_EQ(WidgetRegisterer::FindAliasOrDie("digit").first, "digitWrapper");
  WidgetRegisterer::UnregisterAlias("digit");
  EXPECT_FALSE(WidgetRegisterer::IsValidAlias("digit"));
  { AliasRegistrant<Widget> empty("X", "p.cc", ""); }
  EXPECT_FALSE(WidgetRegisterer::IsValidAlias(""));
}

struct StdHash {
  uint64_t operator()(const std::string& s) const { return std::hash<std::string>()(s); }
};

TEST(LockFreeHashMapTest, GrowthKeepsOldIteratorsAndArraysValid) {
  gtl::LockFreeHashMap<std::string, int, StdHash> map;
  // Buckets expected after a running total of inserts. The table doubles when an insert would take
  // it past three quarters full: 4 buckets hold 3 elements, 8 hold 6 and 16 hold 12, so the 4th,
  // 7th and 13th inserts grow it.
  struct Step {
    int inserts;
    uint64_t buckets;
  } steps[] = {{3, 4}, {4, 8}, {6, 8}, {7, 16}, {12, 16}, {13, 32}};
  std::vector<gtl::LockFreeHashMap<std::string, int, StdHash>::iterator> early;
  int n = 0;
  for (const Step& s : steps) {
    while (n < s.inserts) {
      auto p = map.Insert("k" + std::to_string(n), n);
      ASSERT_TRUE(p.second);
      early.push_back(p.first);
      ++n;
    }
    EXPECT_EQ(map.bucket_count(), s.buckets) << s.inserts;
  }
  for (int i = 0; i < n; ++i) {
    auto it = map.Find("k" + std::to_string(i));
    ASSERT_FALSE(map.IsEnd(it));
    EXPECT_EQ(it.value(), i);
    EXPECT_EQ(early[i].value(), i);  // Iterators from superseded arrays still read.
  }
  EXPECT_FALSE(map.Insert("k0", 99).second);
  EXPECT_EQ(map.Find("k0").value(), 0);
  // Erase needs an iterator into the current array, so it comes from a new Find rather than from
  // `early`.
  auto it = map.Find("k5");
  map.Erase(&it);
  EXPECT_TRUE(map.IsEnd(map.Find("k5")));
  EXPECT_EQ(map.size(), static_cast<uint64_t>(n - 1));
  // Every other element is still reachable after the erase.
  int seen = 0;
  map.ForEach([&](const std::string&, int) { ++seen; });
  EXPECT_EQ(seen, n - 1);
}

TEST(LockFreeHashMapDeathTest, EraseThroughSupersededIterator) {
  gtl::LockFreeHashMap<std::string, int, StdHash> map;
  auto old = map.Insert("a", 1).first;
  // Eleven elements need 16 buckets, so the array that `old` points into has been replaced.
  for (int i = 0; i < 10; ++i) map.Insert("b" + std::to_string(i), i);
  EXPECT_DEATH(map.Erase(&old),
               "Check failed: iter->array == array_.load\\(std::memory_order_acquire\\) Invalid "
               "iterator");
}

}  // namespace
}  // namespace registration
