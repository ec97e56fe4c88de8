// The operator interface: one layer of a compute graph, made from its operator
// message, computing output tensors from input tensors. A compute context
// owns its operators and runs each on its own thread, one call at a time.
#ifndef NN_OPERATOR_H_
#define NN_OPERATOR_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "nn/derived_parameters.h"
#include "nn/proto/model.pb.h"
#include "nn/tensor.h"

namespace norvane {
namespace tessel {

class Operator {
 public:
  using InputList = std::vector<const GenericTensor*>;
  using OutputList = std::vector<GenericTensor*>;

  // Keeps a copy of `proto`; its parameter extensions are read from the copy.
  explicit Operator(const OperatorProto& proto) : proto_(proto) {}
  virtual ~Operator() = default;
  Operator(const Operator&) = delete;
  Operator& operator=(const Operator&) = delete;

  // Reads `in` (owned by the context or the graph) and writes the tensors of
  // `out`, creating or replacing them through GenericTensor::GetMutable.
  virtual void Compute(const InputList& in, OutputList* out) = 0;
  // The operator's arithmetic cost for these tensors; 0 unless overridden.
  virtual int32_t EstimateOperationCount(const InputList& in, const OutputList& out) const;
  // Eight-bit ranges of the inputs and outputs. False, with the lists left
  // alone, unless the operator has ranges.
  virtual bool GetMinMaxRanges(std::vector<float>* input_mins, std::vector<float>* input_maxs,
                               std::vector<float>* output_mins, std::vector<float>* output_maxs);
  // Switches recording of per-slice ranges; ignored unless overridden.
  virtual void SetSlicedRangeRecording(bool on);
  // Fills `ranges` with recorded per-slice ranges; false unless overridden.
  virtual bool GetSlicedRanges(Tensor<float>* ranges);

  // "Operator '<type>'".
  std::string DebugString() const;
  const OperatorProto& proto() const { return proto_; }

  // Set by a compute context as it wires the operator: the graph's store of
  // derived parameter forms, and which inputs are the graph's parameters.
  // An operator made and run without a graph has neither.
  void BindGraphParameters(DerivedParameters* store, std::vector<bool> parameter_inputs);

 protected:
  // The graph's store when input `index` is a parameter of the graph (and so
  // the same tensor, unchanged, for the graph's lifetime); otherwise null.
  DerivedParameters* DerivedStoreFor(size_t index) const;

 private:
  OperatorProto proto_;
  DerivedParameters* derived_ = nullptr;  // not owned
  std::vector<bool> parameter_inputs_;
};

}  // namespace tessel
}  // namespace norvane

#endif  // NN_OPERATOR_H_
