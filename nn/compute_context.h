// The per-run state of a compute graph: a tensor for every data tensor name,
// one instance of every operator wired to its tensors, and the recurrent
// states that carry over from one run to the next. A context is used by one
// thread at a time; contexts of one graph may run on different threads. In
// lean mode a tensor is emptied as soon as its last reader has run.
#ifndef NN_COMPUTE_CONTEXT_H_
#define NN_COMPUTE_CONTEXT_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "nn/operator.h"
#include "nn/tensor.h"

namespace norvane {
namespace tessel {

class ComputeGraph;

class ComputeContext {
 public:
  // Creates every operator of `graph` (an unregistered type is fatal). The
  // graph must outlive the context.
  ComputeContext(const ComputeGraph* graph, bool lean_mode);
  ~ComputeContext();
  ComputeContext(const ComputeContext&) = delete;
  ComputeContext& operator=(const ComputeContext&) = delete;

  // Runs the graph once on copies of `inputs`: one entry per graph input, in
  // graph order (fatal otherwise); an empty entry makes that input empty. In
  // an eight-bit product mode, a model without ranges is first run once in
  // float to record them.
  void ComputeWithTensor(const std::vector<const GenericTensor*>& inputs);
  // ComputeWithTensor on `inputs` taken over instead of copied, for a caller
  // that builds its inputs only to hand them over (a classifier's batch is a
  // megabyte or more): each entry's tensor moves into the context, and every
  // entry is left empty. A null or empty entry makes that input empty. The
  // results are those of ComputeWithTensor on the same tensors.
  void ComputeWithTakenTensors(const std::vector<GenericTensor*>& inputs);
  // ComputeWithTensor on inputs given as serialised TensorProto messages; a
  // message that does not parse is fatal.
  void ComputeWithTensorProtos(const std::vector<std::string>& inputs);
  // The output at `index`, or null (with an ERROR line) when out of range.
  GenericTensor* GetOutput(int32_t index);
  // The tensor of a data tensor name (input, recurrent state, operator
  // output), or null; parameters are not found here.
  GenericTensor* FindTensor(const std::string& name);
  // True when some operator reports eight-bit ranges.
  bool HasMinMax();

  int32_t num_outputs() const { return static_cast<int32_t>(outputs_.size()); }
  // The operators in graph order, for inspection.
  std::vector<Operator*> operators() const;

  // Operator `index` in graph order with the tensors it is wired to, for
  // callers that run a step operator by operator themselves. Such a caller
  // sets the graph inputs and recurrent states (FindTensor) before the
  // operators; a state may be replaced by a view over the caller's memory
  // (GenericTensor::Reset with a borrowed tensor) and rebound the same way.
  struct OperatorBinding {
    Operator* op;
    const Operator::InputList* inputs;
    Operator::OutputList* outputs;
  };
  int32_t num_operators() const { return static_cast<int32_t>(records_.size()); }
  OperatorBinding operator_binding(int32_t index);

 private:
  struct OperatorRecord {
    std::unique_ptr<Operator> op;
    Operator::InputList inputs;
    Operator::OutputList outputs;
    std::vector<GenericTensor*> discards;  // emptied after the operator ran
  };

  // Sets the graph inputs with `set_inputs(calibrating)` and runs the
  // operators, after a calibration run first when one is due.
  void Compute(const std::function<void(bool calibrating)>& set_inputs);
  void RunOperators();
  void InitializeRnnStates();

  const ComputeGraph* graph_;
  std::unordered_map<std::string, std::unique_ptr<GenericTensor>> tensors_;
  std::vector<GenericTensor*> inputs_;
  std::vector<GenericTensor*> outputs_;
  bool states_ready_ = false;
  std::vector<OperatorRecord> records_;
  bool ranges_known_ = false;
};

// Process-wide run settings; their defaults leave them inactive.
// Operators of type "Conv" whose graph index is listed ("all", or decimal
// indices separated by commas) record per-slice ranges while they run.
void set_sliced_range_ops(const std::string& ops);
// When not -1, every operator except the one at this index runs in product
// mode 3.
void set_mode_override_op_index(int32_t index);
// Logs the duration of every run.
void set_tensor_timing_enabled(bool enabled);

namespace internal {

// The indices of a sliced_range_ops text: empty for "all"; otherwise the
// comma-separated pieces read as decimal integers up to the first that is not.
std::set<int32_t> ParseOperatorIndexList(const std::string& text);

}  // namespace internal
}  // namespace tessel
}  // namespace norvane

#endif  // NN_COMPUTE_CONTEXT_H_
