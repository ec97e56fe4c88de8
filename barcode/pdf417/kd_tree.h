// A k-d tree over points of eight signed 8-bit coordinates, each with an
// int32 value, searched best-bin-first for the nearest point under the
// squared Euclidean distance.
#ifndef BARCODE_PDF417_KD_TREE_H_
#define BARCODE_PDF417_KD_TREE_H_

#include <cstdint>
#include <memory>
#include <vector>

namespace barcode {

constexpr int32_t kKdDimensions = 8;

// A node: word 0 bit 0 is the leaf flag; an inner node holds the split
// dimension in bits 1..23 and the signed split value in bits 24..31, a leaf
// its point count in bits 1..31. Word 1 is the left child (the right one
// follows it) or the leaf's first point.
struct KdNode {
  uint32_t word0 = 0;
  uint32_t word1 = 0;
};

// The search result; the caller initialises it. Written only when a point
// closer than the bound is found; the pointers point into the tree.
struct KdMatch {
  int32_t distance = 0;
  const int8_t* point = nullptr;
  const int32_t* value = nullptr;
};

class KdTree {
 public:
  KdTree(std::vector<KdNode> nodes, std::vector<int8_t> coordinates, std::vector<int32_t> values);

  // The nearest point whose squared distance to `query` (8 coordinates) is
  // below `best`; stops once more than `max_checks` points were compared.
  void Nearest(const int8_t* query, int32_t best, int32_t max_checks, KdMatch* out) const;

  int32_t point_count() const { return static_cast<int32_t>(values_.size()); }

 private:
  std::vector<KdNode> nodes_;
  std::vector<int8_t> coordinates_;
  std::vector<int32_t> values_;
};

class KdTreeBuilder {
 public:
  // Leaves hold at most `leaf_size` points (>= 1) unless all theirs are equal.
  explicit KdTreeBuilder(int32_t leaf_size) : leaf_size_(leaf_size) {}

  void AddPoint(const int8_t coordinates[kKdDimensions], int32_t value);
  // A new tree over the points added (at least one), owned by the caller.
  std::unique_ptr<KdTree> Build();

 private:
  void BuildNode(int32_t index, int32_t first, int32_t end);
  // False when no dimension varies over the range.
  bool ChooseSplit(int32_t first, int32_t end, int32_t* dimension, int8_t* value);
  int32_t Partition(int32_t first, int32_t end, int32_t dimension, int8_t value);
  void MakeLeaf(int32_t index, int32_t first, int32_t end);

  int32_t leaf_size_;
  std::vector<int8_t> coordinates_;
  std::vector<int32_t> values_;
  std::vector<KdNode> nodes_;
};

}  // namespace barcode

#endif  // BARCODE_PDF417_KD_TREE_H_
