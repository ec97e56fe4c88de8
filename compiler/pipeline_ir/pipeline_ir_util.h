// Shape, map and program-binary helpers on pipeline IR messages.
#ifndef COMPILER_PIPELINE_IR_PIPELINE_IR_UTIL_H_
#define COMPILER_PIPELINE_IR_PIPELINE_IR_UTIL_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/image_region.h"
#include "base/logging.h"
#include "base/range.h"
#include "compiler/pipeline_ir/proto/pipeline_ir.pb.h"

namespace pipeline_ir {

// The keys of a protobuf map, ascending (byte order for string keys).
template <typename Key, typename Value>
std::vector<Key> GetSortedKeys(const google::protobuf::Map<Key, Value>& m) {
  std::vector<Key> keys;
  keys.reserve(m.size());
  for (const auto& entry : m) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The value under `key`; fatal "Check failed: it != m.end() Cannot find key: <key>".
template <typename Key, typename Value, typename K>
const Value& FindOrDie(const google::protobuf::Map<Key, Value>& m, const K& key) {
  auto it = m.find(key);
  CHECK(it != m.end()) << "Cannot find key: " << key;
  return it->second;
}

// Dimension `index` of `shape`; needs 0 <= index < dimension_size().
base::Range GetDimensionRange(const ImageShape& shape, int index);

// Left/right from dimension 0, top/bottom from dimension 1 (0, 0 for a
// one-dimensional shape). Needs at least one dimension.
base::ImageRegion GetImageRegion(const ImageShape& shape);

// A Range message with both start and end set.
Range MakeRangeMessage(const base::Range& range);

// Drops the binary of every compute stage, leaving the program with no
// member of its oneof set (the name stays). Every compute stage must carry a
// binary. Creates an empty graph when the IR has none.
void ClearPisaBinaries(PipelineIr* pipeline_ir);

}  // namespace pipeline_ir

#endif  // COMPILER_PIPELINE_IR_PIPELINE_IR_UTIL_H_
