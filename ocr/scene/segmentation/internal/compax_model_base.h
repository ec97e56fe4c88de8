// What every compiled model shares: the owned weights blob and its check, the
// constant answers of the interface, and the entry checks of a run.
#ifndef OCR_SCENE_SEGMENTATION_INTERNAL_COMPAX_MODEL_BASE_H_
#define OCR_SCENE_SEGMENTATION_INTERNAL_COMPAX_MODEL_BASE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "ocr/scene/segmentation/compax_model_interface.h"

namespace ocr {
namespace scene {
namespace internal {

// The largest bias magnitude a blob may hold for values that `depth` products
// are summed into. Each product of two offset eight-bit values is at most
// 255 x 255 in magnitude, and the int32 accumulator holds bias plus sum: so a
// bias up to INT32_MAX - depth x 255 x 255 can never overflow it, while a
// larger one could for some input.
constexpr int64_t MaxBiasMagnitude(uint32_t depth) {
  return int64_t{INT32_MAX} - int64_t{depth} * 255 * 255;
}

// An int32 bias tensor of an eight-bit model, checked when a blob is accepted.
struct BiasTensor {
  uint32_t offset = 0;  // bytes from the start of the data region
  uint32_t count = 0;   // values
  uint32_t depth = 0;   // products summed into each value
};

// The blob rules of one model class.
struct BlobSpec {
  const char* model_name;   // the signature is this followed by "_model"
  const char* source_file;  // the model's source, named by its log lines
  uint32_t data_size;
  const BiasTensor* biases;  // num_biases entries; none in float models
  int num_biases;
};

// n * per_item bytes in *bytes; false when n is negative or the product does
// not fit a size_t.
bool BatchBytes(size_t per_item, int n, size_t* bytes);

class CompaxModelBase : public CompaxModelInterface {
 public:
  // The strings and bias list of `blob` must outlive the model (the models
  // pass constexpr tables).
  explicit CompaxModelBase(const BlobSpec& blob) : model_blob_(blob) {}
  ~CompaxModelBase() override;
  CompaxModelBase(const CompaxModelBase&) = delete;
  CompaxModelBase& operator=(const CompaxModelBase&) = delete;

  int ScratchAlignment() const override { return 64; }
  int NumOutputs() const override { return 1; }
  bool UsesExternalWeights() const override { return true; }
  std::string ModelName() const override { return model_blob_.model_name; }
  // Bytes of the data region a blob must carry.
  uint32_t DataSize() const { return model_blob_.data_size; }

  // In this order, the first failure logging at ERROR and returning false: a
  // null blob; a length below the 64-byte header; the signature; the size
  // field against the model's data size; a length short of header plus data;
  // a data region off an 8-byte boundary; a bias beyond MaxBiasMagnitude of
  // its tensor.
  bool SetExternalWeights(const void* blob, size_t length) override;

 protected:
  // The accepted data region (blob + 64), or null. Each object reads its own
  // blob, so destroying one model never leaves another reading freed memory.
  const uint8_t* weights() const { return weights_; }
  template <typename T>
  const T* Tensor(uint32_t offset) const {
    return reinterpret_cast<const T*>(weights_ + offset);
  }

  // The entry checks of every run: weights accepted, a 64-byte aligned
  // scratch, and a batch whose scratch span fits a size_t and whose
  // `positions_per_item` times the batch fits an int (the matrix sizes of the
  // products).
  bool ReadyToRun(const void* scratch, int batch, int positions_per_item) const;

  // Aborts with "Out-of-bounds index", logged from the model's source file.
  [[noreturn]] void DieOutOfBounds() const;

 private:
  const BlobSpec model_blob_;
  void* blob_ = nullptr;  // Owned; released with free().
  const uint8_t* weights_ = nullptr;
};

}  // namespace internal
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_INTERNAL_COMPAX_MODEL_BASE_H_
