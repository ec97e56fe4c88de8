// Synthetic weights blobs for the compiled-model tests and tools.
#ifndef OCR_SCENE_SEGMENTATION_TESTING_COMPAX_BLOB_H_
#define OCR_SCENE_SEGMENTATION_TESTING_COMPAX_BLOB_H_

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <string>

namespace ocr {
namespace scene {
namespace testing {

struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};

// A blob from aligned_alloc(64, ...), so that a model may take it over and
// free it. Give it to a model with blob.release() once it was accepted.
struct CompaxBlob {
  std::unique_ptr<uint8_t, FreeDeleter> bytes;
  size_t length = 0;  // header plus data

  uint8_t* data() const { return bytes.get(); }
  void* release() { return bytes.release(); }
};

// A valid blob for `class_name` (a class of testing::TestModels()): the
// signature (model name and "_model", NUL-padded, no NUL when it fills all 60
// bytes), the data size, and tensors drawn per tensor from a generator seeded
// by `seed`: eight-bit filters a few steps either side of their zero point
// with biases that centre and spread each layer's outputs, float weights
// N(0, 1/sqrt(fan in)). Aborts on an unknown class.
CompaxBlob MakeCompaxBlob(const std::string& class_name, uint32_t seed);

// A probe blob: every eight-bit filter byte at its zero point (so every sum
// is the bias alone) and distinct biases whose requantised values lie inside
// 1..254 (float: zero filters, biases inside (0, 6)).
CompaxBlob MakeCompaxProbeBlob(const std::string& class_name);

// A blob of `length` bytes with the header of `model_name` and data size
// `data_size`; the data is zero. For tests of the blob check.
CompaxBlob MakeCompaxHeaderBlob(const std::string& model_name, uint32_t data_size, size_t length);

}  // namespace testing
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_TESTING_COMPAX_BLOB_H_
