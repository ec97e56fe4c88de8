/*
 * Checks that IndexedList keeps insertion order with duplicates, finds the earliest copy, and
 * gives a copied list an index into its own elements.
 */
#include "base/indexed_list.h"

#include <iterator>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(IndexedListTest, KeepsInsertionOrderAndFindsEarliestCopy) {
  IndexedList<int> list;
  for (int v : {5, 1, 5, 3}) list.PushBack(v);
  EXPECT_EQ(std::vector<int>(list.begin(), list.end()), (std::vector<int>{5, 1, 5, 3}));
  EXPECT_EQ(list.size(), 4u);
  // Both copies of 5 are stored, at positions 0 and 2; Find must return the first.
  EXPECT_EQ(std::distance(list.begin(), list.Find(5)), 0);
  EXPECT_EQ(std::distance(list.begin(), list.Find(3)), 3);
  EXPECT_EQ(list.Find(4), list.end());
  EXPECT_FALSE(list.Contains(0));
}

TEST(IndexedListTest, CopyFindsAtItsOwnPositions) {
  IndexedList<int> original;
  for (int v : {2, 7, 2}) original.PushBack(v);
  const IndexedList<int> copy(original);
  // Added after the copy was made, so finding 9 in the copy would mean shared state.
  original.PushBack(9);
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(std::distance(copy.begin(), copy.Find(7)), 1);
  EXPECT_EQ(copy.Find(9), copy.end());
  // The position must belong to the copy: advancing it reaches the copy's end.
  auto it = copy.Find(2);
  EXPECT_EQ(std::distance(it, copy.end()), 3);
}

}  // namespace
}  // namespace base
