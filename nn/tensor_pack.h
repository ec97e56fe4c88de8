// A tensor pack: one read-only, memory-mapped file of named float tensors that
// are used in place. The file (all integers little-endian):
//
//   0   8  kTensorPackHeaderMagic
//   8   4  tensor count (unsigned)
//   12     the records, back to back:
//          0  4  kTensorHeaderMagic
//          4  4  name length (unsigned)
//          8  4  data length in bytes (unsigned)
//          12 16 batch, height, width, depth (signed 32-bit)
//          28    the name, then padding to the next file offset that is a
//                multiple of 16, then the data: 32-bit floats in tensor order.
//   After the last record the file ends.
#ifndef NN_TENSOR_PACK_H_
#define NN_TENSOR_PACK_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "nn/tensor.h"

namespace norvane {
namespace tessel {

constexpr uint64_t kTensorPackHeaderMagic = 0xD54D78D841B48D48ull;
constexpr uint32_t kTensorHeaderMagic = 0x858A2B79u;
// Byte sizes of the fixed parts, and the alignment of every data block.
constexpr size_t kTensorPackHeaderSize = 12;
constexpr size_t kTensorRecordHeaderSize = 28;
constexpr size_t kTensorDataAlignment = 16;

class TensorPack {
 public:
  // Opens, maps and indexes the pack at `path`. Every failure is fatal: a file
  // that cannot be opened or mapped, a wrong magic number, a record that runs
  // past the end of the file, a record whose shape does not match its data
  // length, or bytes left after the last record. Nothing is read outside the
  // mapping. Of two records with the same name the first is kept.
  explicit TensorPack(const std::string& path);
  // Unmaps and closes the file; the tensors become invalid.
  ~TensorPack();
  TensorPack(const TensorPack&) = delete;
  TensorPack& operator=(const TensorPack&) = delete;

  // All tensor names, in no fixed order.
  std::vector<std::string> Names() const;
  // The borrowed tensor of a name from Names(), valid while the pack lives;
  // null for any other name.
  const Tensor<float>* Get(const std::string& name) const;
  // Tells the system the mapped pages are not needed for now; they are read
  // from the file again on the next access. Safe while other threads read.
  void Release() const;

 private:
  std::unordered_map<std::string, std::unique_ptr<Tensor<float>>> tensors_;
  int fd_ = -1;
  void* mmapped_array_ = nullptr;
  size_t length_ = 0;
};

}  // namespace tessel
}  // namespace norvane

#endif  // NN_TENSOR_PACK_H_
