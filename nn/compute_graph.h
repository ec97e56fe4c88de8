// The loaded, read-only form of one model. Built once from a compute-graph
// message: every tensor name must be defined once and every operator input
// must exist (operators read only graph inputs, recurrent states, parameters
// and outputs of earlier operators). Structural errors are fatal. Parameters
// come from the message or from a tensor pack that stays mapped while the
// graph lives. The graph then makes compute contexts that run the model; they
// only read the graph and must be destroyed before it.
#ifndef NN_COMPUTE_GRAPH_H_
#define NN_COMPUTE_GRAPH_H_

#include <stdint.h>

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "nn/derived_parameters.h"
#include "nn/proto/model.pb.h"
#include "nn/tensor.h"
#include "nn/tensor_pack.h"

namespace norvane {
namespace tessel {

class ComputeContext;

class ComputeGraph {
 public:
  // The usage count of tensors that are never discarded (graph outputs and
  // recurrent states).
  static constexpr int32_t kKeepCount = 2147483647;

  // Builds the graph; fatal on structural errors and when the parameters
  // cannot be loaded ("Check failed: LoadParamsFromSource(proto) ").
  explicit ComputeGraph(const ComputeGraphProto& proto);
  // Whether the constructor takes `proto`: the tensors, operators, recurrent
  // states and embedded parameters as it checks them. A graph read from a
  // model file is asked first, so that a damaged one is refused instead of
  // stopping the process. A tensor pack is opened and checked only by the
  // constructor. False with `*why` (the constructor's own words) otherwise.
  static bool Loads(const ComputeGraphProto& proto, std::string* why);
  // Destroys the default context; every other context must be gone already.
  ~ComputeGraph();
  ComputeGraph(const ComputeGraph&) = delete;
  ComputeGraph& operator=(const ComputeGraph&) = delete;

  // Loads the declared parameters from the message's source. False, with an
  // ERROR line, when there is no source, an unsupported one, or parameters
  // that the source does not provide. Undeclared or duplicate embedded
  // parameters and undeclared pack tensors are fatal.
  bool LoadParamsFromSource(const ComputeGraphProto& proto);

  // A new context for this graph, owned by the caller.
  ComputeContext* NewContext() const;
  // The graph's own context, made on first call (not synchronised).
  ComputeContext* DefaultContext();

  const std::vector<std::string>& inputs() const { return inputs_; }
  const std::vector<std::string>& outputs() const { return outputs_; }
  const std::vector<OperatorProto>& operators() const { return operators_; }
  const std::set<std::string>& data_tensors() const { return data_tensors_; }
  const std::unordered_map<std::string, int32_t>& usage_counts() const { return usage_counts_; }
  const std::vector<std::string>& annotations() const { return annotations_; }
  bool lean_mode() const { return lean_mode_; }
  // The parameter of that name, or null.
  GenericTensor* FindParameter(const std::string& name) const;
  // Initial values of the recurrent states (batch 1), by name.
  const std::unordered_map<std::string, std::unique_ptr<GenericTensor>>& rnn_init_states() const {
    return rnn_init_states_;
  }
  // The open tensor pack, or null.
  const TensorPack* tensor_pack() const { return tensor_pack_.get(); }
  // Forms derived from the parameters, kept for the graph's lifetime and
  // shared by its contexts.
  DerivedParameters* derived_parameters() const { return &derived_parameters_; }

 private:
  static std::unique_ptr<GenericTensor> MakeRnnInitialState(const TensorProto& src_state);

  std::unordered_map<std::string, std::unique_ptr<GenericTensor>> parameter_map_;
  // Before the default context, whose operators point at it.
  mutable DerivedParameters derived_parameters_;
  std::unordered_map<std::string, std::unique_ptr<GenericTensor>> rnn_init_states_;
  std::set<std::string> data_tensors_;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
  std::vector<OperatorProto> operators_;
  std::unique_ptr<ComputeContext> default_context_;
  std::vector<std::string> annotations_;
  std::unique_ptr<TensorPack> tensor_pack_;
  bool lean_mode_ = false;
  std::unordered_map<std::string, int32_t> usage_counts_;
};

}  // namespace tessel
}  // namespace norvane

#endif  // NN_COMPUTE_GRAPH_H_
