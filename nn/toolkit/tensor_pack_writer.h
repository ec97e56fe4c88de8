// Writes tensor packs (the layout is described in nn/tensor_pack.h). Models
// of this project are made by the project; this is how their parameters get
// into a pack.
#ifndef NN_TOOLKIT_TENSOR_PACK_WRITER_H_
#define NN_TOOLKIT_TENSOR_PACK_WRITER_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "util/status/status.h"

namespace norvane {
namespace tessel {

struct PackTensor {
  std::string name;
  int32_t batch = 0;
  int32_t height = 0;
  int32_t width = 0;
  int32_t depth = 0;
  std::vector<float> values;  // batch*height*width*depth of them, tensor order
};

// The bytes of a pack holding `tensors` in order. INVALID_ARGUMENT when a
// shape is negative or does not match its values, or a size does not fit the
// 32-bit fields.
util::Status EncodeTensorPack(const std::vector<PackTensor>& tensors, std::string* bytes);

// EncodeTensorPack written to `path` (created or truncated).
util::Status WriteTensorPack(const std::string& path, const std::vector<PackTensor>& tensors);

}  // namespace tessel
}  // namespace norvane

#endif  // NN_TOOLKIT_TENSOR_PACK_WRITER_H_
