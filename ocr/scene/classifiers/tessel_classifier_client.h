// The client of small fixed-input image classifiers of the inference
// library: a 3 x 3 convolution with K kernels, ReLU, a 3 x 3 max pool with
// stride 2, a 1 x 1 projection with P kernels, ReLU, dense ("Gemm") layers
// and a final softmax. The model is prepared once into one of three modes:
//   general        the whole graph runs in the inference library;
//   front layer    the first five operators run in the hand-written kernels
//                  below and the graph is cut down to the rest;
//   full           the front layer and the dense layers (float, 16-bit or
//                  eight-bit) run here, followed by our own softmax.
// Model defects found while preparing are fatal, as for every model of the
// library; classification is read-only and may run on several threads.
#ifndef OCR_SCENE_CLASSIFIERS_TESSEL_CLASSIFIER_CLIENT_H_
#define OCR_SCENE_CLASSIFIERS_TESSEL_CLASSIFIER_CLIENT_H_

#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "base/logging.h"
#include "nn/compute_context.h"
#include "nn/compute_graph.h"
#include "nn/proto/model.pb.h"
#include "nn/tensor.h"

struct Pix;

namespace ocr {
namespace scene {

constexpr int kConvHeight = 3;
constexpr int kConvWidth = 3;
extern const char kSoftmaxOpName[];  // "SoftmaxActivation"

// Per sample: (score, class) pairs in ascending class order, a kept top
// class last.
using SparseScores = absl::InlinedVector<std::pair<float, int32_t>, 16>;

// The arithmetic of the dense layers; every layer of a network shares it.
enum Quantization { NONE = 0, INT8 = 1, INT16 = 2 };

struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};
template <typename T>
using AlignedArray = std::unique_ptr<T[], FreeDeleter>;

// `count` elements on a 16-byte boundary, released with free.
template <typename T>
AlignedArray<T> AllocateAligned(size_t count) {
  const size_t bytes = ((count * sizeof(T)) + 15) & ~static_cast<size_t>(15);
  void* p = aligned_alloc(16, bytes == 0 ? 16 : bytes);
  CHECK(p != nullptr) << "Out of memory for " << bytes << " bytes.";
  return AlignedArray<T>(static_cast<T*>(p));
}

// One dense layer.
struct GemmParams {
  // out_dim rows of in_dim weights, then out_dim biases. Null for eight-bit
  // weights read from the model, and after conversion to 16 or 8 bits.
  AlignedArray<float> weights;
  // The same values with 8 fractional bits (16-bit mode).
  AlignedArray<int16_t> weights_int16;
  // Interleaved by four output units and 16 inputs (eight-bit mode).
  AlignedArray<int8_t> weights_int8;
  AlignedArray<int32_t> bias_int32;  // eight-bit mode
  float input_scale = 0;
  float weight_scale = 0;
  int32_t in_dim = 0;
  int32_t out_dim = 0;
  bool use_relu6 = false;

  Quantization quantization() const {
    if (weights_int8 != nullptr) return INT8;
    if (weights_int16 != nullptr) return INT16;
    return NONE;
  }
};

struct SpecializedNetParams {
  // Per kernel 9 weights (row-major 3 x 3), then the bias.
  std::vector<float> specialized_conv_weights;
  std::vector<int16_t> specialized_conv_weights_int16;  // 9 fractional bits
  int32_t specialized_conv_kernels = 0;
  // Per projection kernel K weights, then the bias.
  std::vector<float> projection_conv_weights;
  std::vector<int16_t> projection_conv_weights_int16;
  int32_t projection_conv_kernels = 0;
  std::vector<GemmParams> gemm_layers;  // in execution order
  float softmax_scale = 1.0f;
  bool use_relu6 = false;
};

class TesselClassifierClient {
 public:
  // Builds the graph of `proto`; with softmax_scale > 0 from a copy whose
  // softmax operators multiply by it.
  TesselClassifierClient(const norvane::tessel::ComputeGraphProto& proto, float softmax_scale);
  virtual ~TesselClassifierClient();
  TesselClassifierClient(const TesselClassifierClient&) = delete;
  TesselClassifierClient& operator=(const TesselClassifierClient&) = delete;

  // False when the model starts with a dense layer (it takes feature
  // vectors, not images).
  bool image_input() const { return image_input_; }
  const norvane::tessel::ComputeGraph* graph() const { return graph_.get(); }

  // Fills `nnp` from `cg_proto` and, without full specialisation, cuts the
  // front layer out of `cg_proto`. Eight-bit mode when `int8_input_scales`
  // is given (with quantize_weights), 16-bit with quantize_weights alone.
  static void PrepareSpecializedNetwork(bool full_specialization, bool quantize_weights,
                                        bool use_relu6, const std::vector<float>* int8_input_scales,
                                        const std::vector<float>* int8_weight_scales,
                                        norvane::tessel::ComputeGraphProto* cg_proto,
                                        SpecializedNetParams* nnp);

  // Scores the samples of tensor_vec[0] in a context of their own. With
  // `sparse_scores` only the sparse output is made. False only for a graph
  // output that is empty or does not divide into the samples.
  bool Classify(const std::vector<const norvane::tessel::GenericTensor*>& tensor_vec,
                const SpecializedNetParams* nnp, bool keep_top, int32_t first_class,
                std::vector<std::vector<float>>* dense_scores,
                std::vector<SparseScores>* sparse_scores, float threshold) const;
  // The same in the graph's shared context: one caller at a time.
  bool ClassifyWithSharedContext(
      const std::vector<const norvane::tessel::GenericTensor*>& tensor_vec,
      const SpecializedNetParams* nnp, bool keep_top, int32_t first_class,
      std::vector<std::vector<float>>* dense_scores, std::vector<SparseScores>* sparse_scores,
      float threshold);

  static bool ComputeScores(const std::vector<const norvane::tessel::GenericTensor*>& tensor_vec,
                            norvane::tessel::ComputeContext* context,
                            const SpecializedNetParams* nnp, bool keep_top, int32_t first_class,
                            std::vector<std::vector<float>>* dense_scores,
                            std::vector<SparseScores>* sparse_scores, float threshold);

  // Classify, ClassifyWithSharedContext and ComputeScores on inputs that are
  // taken over instead of copied into the context, for a caller that builds
  // its batch only to hand it over: the same scores, and every entry of
  // `tensor_vec` is left empty (also on false).
  bool ClassifyTaking(const std::vector<norvane::tessel::GenericTensor*>& tensor_vec,
                      const SpecializedNetParams* nnp, bool keep_top, int32_t first_class,
                      std::vector<std::vector<float>>* dense_scores,
                      std::vector<SparseScores>* sparse_scores, float threshold) const;
  bool ClassifyWithSharedContextTaking(
      const std::vector<norvane::tessel::GenericTensor*>& tensor_vec,
      const SpecializedNetParams* nnp, bool keep_top, int32_t first_class,
      std::vector<std::vector<float>>* dense_scores, std::vector<SparseScores>* sparse_scores,
      float threshold);
  static bool ComputeScoresTaking(const std::vector<norvane::tessel::GenericTensor*>& tensor_vec,
                                  norvane::tessel::ComputeContext* context,
                                  const SpecializedNetParams* nnp, bool keep_top,
                                  int32_t first_class,
                                  std::vector<std::vector<float>>* dense_scores,
                                  std::vector<SparseScores>* sparse_scores, float threshold);

 private:
  std::unique_ptr<norvane::tessel::ComputeGraph> graph_;
  bool image_input_ = true;
};

// The front layer of one sample: an 8-bit grey image of 24 x 24 (K = 8, 12
// or 16; 16-bit when the int16 weights are present) or 36 x 24 (K = 8, float)
// to (height / 2) x (width / 2) x P floats at `output`, interleaved by
// projection kernel.
void RunSpecializedLayer24x24(const Pix* pix, const SpecializedNetParams& nnp, float* output);
void RunSpecializedLayer36x24(const Pix* pix, const SpecializedNetParams& nnp, float* output);

// What one grey level is worth in a network's input.
constexpr float kGreyLevelInput = 1.0f / 255.0f;

// Writes an 8-bit grey image into sample `batch_num` of `output`, pixels
// times kGreyLevelInput, row after row.
void CopyPixToTensor(const Pix* pix, int32_t batch_num, norvane::tessel::Tensor<float>* output);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_CLASSIFIERS_TESSEL_CLASSIFIER_CLIENT_H_
