// The two operators whose product can run on eight-bit operands: Gemm (fully
// connected) and Conv (2-D convolution), registered as "Gemm" and "Conv".
//
// Both keep value ranges of their data input, weights and raw product (before
// the bias). Ranges come from the model (input_mins/input_maxs with two
// entries each, output_mins/output_maxs with one) or are recorded while a
// range calibration is active (range_calibration_active()); later calibration
// runs widen the data and output ranges. In an eight-bit product mode
// (PreferEightBitBuffers()) the operands are quantised with these ranges, the
// product runs on bytes and the result is converted back before the bias. A
// range that is empty or not finite is widened to take in 0 before use, so it
// never divides by zero. An eight-bit run without ranges is fatal: the compute
// context calibrates first.
#ifndef NN_OPS_GEMM_AND_CONV_DEFAULT_H_
#define NN_OPS_GEMM_AND_CONV_DEFAULT_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "nn/matrix_product.h"
#include "nn/operator.h"
#include "nn/proto/operator_params.pb.h"

namespace norvane {
namespace tessel {

// The range record and byte buffers shared by Gemm and Conv.
class EightBitProductOperator : public Operator {
 public:
  explicit EightBitProductOperator(const OperatorProto& proto);

  // False (lists untouched) until ranges are known; then the lists become
  // (in_min, w_min), (in_max, w_max), (out_min), (out_max).
  bool GetMinMaxRanges(std::vector<float>* input_mins, std::vector<float>* input_maxs,
                       std::vector<float>* output_mins, std::vector<float>* output_maxs) override;

 protected:
  // Records (first time) or widens (later) the ranges from this run's input,
  // weights and raw product; only while a calibration is active.
  void RecordRanges(const Tensor<float>& input, const Tensor<float>& weights, const float* product,
                    int64_t product_count);
  // Quantises the weights once per operator object (again only for weights
  // of another element count), over the weight range or, with `weight_mins`,
  // one slice per entry. Later changes of the weight values are not seen.
  void QuantizeWeightsOnce(const Tensor<float>& weights, const std::vector<float>* weight_mins,
                           const std::vector<float>* weight_maxs);
  // Quantises `count` data values over the input range into the input buffer.
  const uint8_t* QuantizeInput(const float* data, int64_t count);
  uint8_t* ResultBytes(int64_t count);
  // Attaches the (usable) data, weight and output ranges to the three
  // operands, when ranges are known.
  void AttachRanges(MatrixDescriptor* left, MatrixDescriptor* right,
                    MatrixDescriptor* result) const;
  // For a float product of `n` left columns in `mode` whose right operand
  // (`right.data`, K = right.rows by M = right.cols) is input `index`, the
  // graph's parameter: points `right` at the graph's one packed copy of it,
  // made on the first request, and returns that copy (the caller holds it
  // while the product runs). Null, with `right` left alone, for weights the
  // graph computes (they may change from run to run), for modes other than
  // 0 and 3, and for shapes the packed kernel never serves.
  std::shared_ptr<const std::vector<float>> AttachPackedWeights(const InputList& in, size_t index,
                                                                int32_t mode, int32_t n,
                                                                MatrixDescriptor* right) const;

  bool ranges_known_ = false;
  float in_min_ = 0, in_max_ = 0, w_min_ = 0, w_max_ = 0, out_min_ = 0, out_max_ = 0;
  std::vector<uint8_t> weight_bytes_;
  std::vector<uint8_t> input_bytes_;
  std::vector<uint8_t> result_bytes_;
};

class Gemm : public EightBitProductOperator {
 public:
  explicit Gemm(const OperatorProto& proto);

  // Inputs: x (N rows of K features), weights (J rows of K), optional bias of
  // J values. Output (N, 1, 1, J), or (N, height, width, depth) of the
  // OutputShapeParam whose product must be J. With transpose_input each row's
  // (height, width, depth) features are taken in (depth, height, width)
  // order. Weight rows of another length than K are refused.
  void Compute(const InputList& in, OutputList* out) override;
  int32_t EstimateOperationCount(const InputList& in, const OutputList& out) const override;

 private:
  bool has_shape_ = false;
  OutputShapeParam shape_;
  bool transpose_input_ = false;
  // Weights that are not the graph's parameters (computed by the graph, or
  // given to an operator run without one) as K rows of J for
  // SparseLeftProduct, regrouped on each sparse run: they may change from
  // run to run. The graph's own weights are regrouped once, in its store.
  std::vector<float> by_feature_;
};

class Conv : public EightBitProductOperator {
 public:
  explicit Conv(const OperatorProto& proto);

  // Inputs: x (B, H, W, C), filter (O, KH, KW, C), optional bias of one value
  // or at least O values. Output (B, OH, OW, O) by the window geometry of the
  // operator's connection with the filter's window size.
  void Compute(const InputList& in, OutputList* out) override;
  int32_t EstimateOperationCount(const InputList& in, const OutputList& out) const override;
  void SetSlicedRangeRecording(bool on) override { record_sliced_ranges_ = on; }
  // The recorded (or model) per-channel ranges as (O, 1, 1, 4) rows of
  // weight min, weight max, output min, output max.
  bool GetSlicedRanges(Tensor<float>* ranges) override;

 private:
  void RecordSlicedRanges(const Tensor<float>& filter, const float* product, int32_t pixels);

  Local2DConnection conn_;
  std::vector<float> patches_;
  std::vector<uint8_t> patch_bytes_;
  bool use_sliced_ranges_ = false;
  std::vector<float> weight_mins_, weight_maxs_, output_mins_, output_maxs_;
  Tensor<float> sliced_ranges_;
  bool record_sliced_ranges_ = false;
};

}  // namespace tessel
}  // namespace norvane

#endif  // NN_OPS_GEMM_AND_CONV_DEFAULT_H_
