/*
 * Builds a k-d tree over eight-coordinate points and searches it lowest bound first. The builder
 * splits a range of points at the median of its most varied dimension until ranges are small or
 * cannot be divided, reordering coordinates and values in step so that a leaf is just a contiguous
 * range. Build moves these arrays into the tree. A search descends from node 0 to a leaf, queues
 * the siblings it passes with a distance bound, and resumes from the lowest bound while that is
 * within the best distance.
 */
#include "barcode/pdf417/kd_tree.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

namespace barcode {

KdTree::KdTree(std::vector<KdNode> nodes, std::vector<int8_t> coordinates,
               std::vector<int32_t> values)
    : nodes_(std::move(nodes)), coordinates_(std::move(coordinates)), values_(std::move(values)) {}

void KdTree::Nearest(const int8_t* query, int32_t best, int32_t max_checks, KdMatch* out) const {
  if (nodes_.empty()) return;
  using Entry = std::pair<int64_t, uint32_t>;  // (bound, node)
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
  heap.push({0, 0});
  int64_t compared = 0;
  // The check limit is tested between leaves only, so a leaf once begun is scanned whole, and a
  // limit of 0 still scans one.
  while (!heap.empty() && compared <= max_checks) {
    const Entry top = heap.top();
    heap.pop();
    if (top.first > best) break;
    uint32_t n = top.second;
    while ((nodes_[n].word0 & 1) == 0) {
      const int32_t dimension = static_cast<int32_t>((nodes_[n].word0 >> 1) & 0x7FFFFF);
      // The cast restores the sign: a split of -3 is stored as 0xFD.
      const int32_t split = static_cast<int8_t>(nodes_[n].word0 >> 24);
      const int32_t diff = query[dimension] - split;
      const uint32_t left = nodes_[n].word1;
      // Matches Partition, which puts coordinates equal to the split on the left.
      const uint32_t other = diff <= 0 ? left + 1 : left;
      n = diff <= 0 ? left : left + 1;
      // From bound 16, a split 3 away queues the sibling with 16 + 9 = 25.
      const int64_t bound = top.first + static_cast<int64_t>(diff) * diff;
      if (bound <= best) heap.push({bound, other});
    }
    const uint32_t count = nodes_[n].word0 >> 1;
    const uint32_t first = nodes_[n].word1;
    for (uint32_t p = first; p < first + count; ++p) {
      const int8_t* point = &coordinates_[static_cast<size_t>(p) * kKdDimensions];
      int32_t d = 0;
      for (int32_t k = 0; k < kKdDimensions; ++k) {
        const int32_t delta = query[k] - point[k];
        d += delta * delta;
      }
      // Strict, so the first found of equally near points is kept.
      if (d < best) {
        best = d;
        out->distance = d;
        out->point = point;
        out->value = &values_[p];
      }
    }
    compared += count;
  }
}

void KdTreeBuilder::AddPoint(const int8_t coordinates[kKdDimensions], int32_t value) {
  coordinates_.insert(coordinates_.end(), coordinates, coordinates + kKdDimensions);
  values_.push_back(value);
}

std::unique_ptr<KdTree> KdTreeBuilder::Build() {
  nodes_.assign(1, KdNode{});
  BuildNode(0, 0, static_cast<int32_t>(values_.size()));
  auto tree =
      std::make_unique<KdTree>(std::move(nodes_), std::move(coordinates_), std::move(values_));
  nodes_.clear();
  coordinates_.clear();
  values_.clear();
  return tree;
}

void KdTreeBuilder::MakeLeaf(int32_t index, int32_t first, int32_t end) {
  nodes_[index].word0 = (static_cast<uint32_t>(end - first) << 1) | 1;
  nodes_[index].word1 = static_cast<uint32_t>(first);
}

bool KdTreeBuilder::ChooseSplit(int32_t first, int32_t end, int32_t* dimension, int8_t* value) {
  const int32_t n = end - first;
  double best_variance = 0;
  int32_t best = -1;
  for (int32_t k = 0; k < kKdDimensions; ++k) {
    int32_t sum = 0, squares = 0;
    for (int32_t p = first; p < end; ++p) {
      const int32_t c = coordinates_[static_cast<size_t>(p) * kKdDimensions + k];
      sum += c;
      squares += c * c;
    }
    const double mean = static_cast<double>(sum) / n;
    const double variance = static_cast<double>(squares) / n - mean * mean;
    if (variance > best_variance) {
      best_variance = variance;
      best = k;
    }
  }
  if (best < 0) return false;
  std::vector<int8_t> scratch(n);
  for (int32_t p = first; p < end; ++p) {
    scratch[p - first] = coordinates_[static_cast<size_t>(p) * kKdDimensions + best];
  }
  std::nth_element(scratch.begin(), scratch.begin() + n / 2, scratch.end());
  *dimension = best;
  *value = scratch[n / 2];
  return true;
}

int32_t KdTreeBuilder::Partition(int32_t first, int32_t end, int32_t dimension, int8_t value) {
  int32_t i = first, j = end;
  while (i < j) {
    if (coordinates_[static_cast<size_t>(i) * kKdDimensions + dimension] <= value) {
      ++i;
    } else {
      // i stays put, since the point swapped in from the end is still untested.
      std::swap_ranges(coordinates_.begin() + static_cast<size_t>(i) * kKdDimensions,
                       coordinates_.begin() + static_cast<size_t>(i + 1) * kKdDimensions,
                       coordinates_.begin() + static_cast<size_t>(j - 1) * kKdDimensions);
      std::swap(values_[i], values_[j - 1]);
      --j;
    }
  }
  return i;
}

void KdTreeBuilder::BuildNode(int32_t index, int32_t first, int32_t end) {
  if (end - first <= leaf_size_) {
    MakeLeaf(index, first, end);
    return;
  }
  int32_t dimension;
  int8_t value;
  if (!ChooseSplit(first, end, &dimension, &value)) {
    MakeLeaf(index, first, end);
    return;
  }
  const int32_t m = Partition(first, end, dimension, value);
  // The median may also be the largest value: 1, 5, 5, 5 splits at 5 and leaves the right side
  // empty. Making a leaf here stops the recursion from repeating the same range forever.
  if (m == first || m == end) {
    MakeLeaf(index, first, end);
    return;
  }
  // Both children are reserved before recursing, as the search expects the right one at c + 1. The
  // resize can move the nodes, so the parent is reached by index afterwards.
  const int32_t c = static_cast<int32_t>(nodes_.size());
  nodes_.resize(nodes_.size() + 2);
  BuildNode(c, first, m);
  BuildNode(c + 1, m, end);
  nodes_[index].word0 = (static_cast<uint32_t>(static_cast<uint8_t>(value)) << 24) |
                        (static_cast<uint32_t>(dimension) << 1);
  nodes_[index].word1 = static_cast<uint32_t>(c);
}

}  // namespace barcode
