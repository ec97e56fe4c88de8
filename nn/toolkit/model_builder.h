// Builds compute-graph messages in code: inputs, parameters with their
// values, recurrent states, operators and outputs, with the parameters
// embedded in the message or written to a tensor pack. No trained model exists
// for this project; tests, benchmarks and tools make theirs with this.
//
//   ModelBuilder b;
//   b.Input("x").Parameter("w", {2, 1, 1, 3}, {...});
//   b.Op("Gemm", {"x", "w"}, {"y"});
//   b.Output("y");
//   ComputeGraphProto model = b.BuildEmbedded();
#ifndef NN_TOOLKIT_MODEL_BUILDER_H_
#define NN_TOOLKIT_MODEL_BUILDER_H_

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "nn/proto/model.pb.h"
#include "nn/toolkit/tensor_pack_writer.h"
#include "util/status/status.h"

namespace norvane {
namespace tessel {

// batch, height, width, depth.
using Shape = std::array<int32_t, 4>;

// A TensorProto of `shape` with `values` in `data` (uncompressed) and `name`
// (when not empty). The values are taken as they are; their count is not
// checked, so that malformed tensors can be made on purpose.
TensorProto MakeTensorProto(const std::string& name, const Shape& shape,
                            const std::vector<float>& values);

class ModelBuilder {
 public:
  ModelBuilder& Input(const std::string& name);
  ModelBuilder& Output(const std::string& name);
  // A declared parameter with its values.
  ModelBuilder& Parameter(const std::string& name, const Shape& shape,
                          const std::vector<float>& values);
  // A recurrent state with its initial value (batch 1; no values means zeros).
  ModelBuilder& RnnState(const std::string& name, const Shape& shape,
                         const std::vector<float>& values = {});
  ModelBuilder& LeanMode(bool on);
  // Appends an operator; the returned message (valid until the next Op call)
  // takes parameter extensions and ranges.
  OperatorProto* Op(const std::string& type, const std::vector<std::string>& inputs,
                    const std::vector<std::string>& outputs);

  // The model with the parameters embedded (source EMBEDDED when there are
  // any).
  ComputeGraphProto BuildEmbedded() const;
  // Writes the parameters to a pack at `pack_path` and fills `model` with a
  // model whose source is that pack.
  util::Status BuildWithPack(const std::string& pack_path, ComputeGraphProto* model) const;

 private:
  ComputeGraphProto graph_;  // everything but the parameter values
  std::vector<PackTensor> parameters_;
};

// Moves the embedded parameters of `model` into a pack at `pack_path` and
// points the model at it. INVALID_ARGUMENT when the model's parameters are
// not embedded float tensors.
util::Status ConvertToTensorPack(const std::string& pack_path, ComputeGraphProto* model);

}  // namespace tessel
}  // namespace norvane

#endif  // NN_TOOLKIT_MODEL_BUILDER_H_
