#include "ocr/scene/classifiers/graph_checks.h"

#include <initializer_list>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "nn/proto/operator_params.pb.h"
#include "nn/tensor.h"

namespace ocr {
namespace scene {
namespace {

// Operators whose output is as wide as their first input.
bool KeepsWidth(const std::string& op) {
  static const std::set<std::string>* const kinds = new std::set<std::string>{"SoftmaxActivation",
                                                                              "LogisticActivation",
                                                                              "TanhActivation",
                                                                              "SoftsignActivation",
                                                                              "Relu",
                                                                              "Relu1",
                                                                              "Relu6",
                                                                              "Copy",
                                                                              "Dropout",
                                                                              "L2Normalization"};
  return kinds->count(op) != 0;
}

// What one tensor holds: for a parameter its whole shape, for data one
// batch row's (the batch passes through every operator the walk follows).
struct Dims {
  int64_t batch = 1, height = 1, width = 1, depth = 1;
  int64_t row() const { return height * width * depth; }
  int64_t count() const { return batch * row(); }
};

constexpr int64_t kMaxTensorCount = std::numeric_limits<int32_t>::max();

// False for a negative size, or sizes whose non-zero ones multiply past what
// a tensor can count: then every product of some of them is in range.
bool SizesInRange(std::initializer_list<int64_t> sizes) {
  int64_t product = 1;
  for (int64_t d : sizes) {
    if (d < 0) return false;
    if (d == 0) continue;
    if (product > kMaxTensorCount / d) return false;
    product *= d;
  }
  return true;
}

// The shape an embedded parameter loads with, or false when the tensor
// loader would stop on it.
bool ParamDims(const norvane::tessel::TensorProto& t, Dims* dims, std::string* why) {
  std::string loads;
  if (!SizesInRange({t.batch(), t.height(), t.width(), t.depth()})) {
    *why = "parameter " + t.name() + " has a negative or too large shape";
    return false;
  }
  if (!norvane::tessel::TensorProtoLoads(t, &loads)) {
    *why = "parameter " + t.name() + " has values that do not fill its shape (" + loads + ")";
    return false;
  }
  *dims = Dims{t.batch(), t.height(), t.width(), t.depth()};
  return true;
}

// Follows one sample of `input` through the graph as the operators would
// size their outputs, and refuses the first operator whose inputs it would
// stop on: weights that do not fit their input, per-channel values fewer
// than the channels, a reshape to another size, a pool that does not divide
// the depth. Only the operators an image classifier of this road is made of
// are followed; any other is refused, since its sizes cannot be vouched for.
bool FollowShapes(const norvane::tessel::ComputeGraphProto& graph, const Dims& sample,
                  std::string* why) {
  std::map<std::string, Dims> params, data;
  for (const auto& t : graph.embedded_params()) {
    if (!ParamDims(t, &params[t.name()], why)) return false;
  }
  // The classifier feeds one tensor of samples.
  if (graph.input_size() != 1) {
    *why = "not one input tensor";
    return false;
  }
  data[graph.input(0)] = sample;
  for (const auto& op : graph.ops()) {
    const std::string& kind = op.name();
    const int inputs = op.input_size();
    auto fail = [&](const std::string& reason) {
      *why =
          "operator " + kind + " (" + (op.output_size() > 0 ? op.output(0) : "") + "): " + reason;
      return false;
    };
    if (op.output_size() != 1 || inputs == 0) return fail("not one output");
    const auto in = data.find(op.input(0));
    if (in == data.end()) return fail("its first input is not image data");
    const Dims x = in->second;
    // The named parameter input `i`, or null.
    auto param = [&](int i) -> const Dims* {
      const auto p = params.find(op.input(i));
      return p == params.end() ? nullptr : &p->second;
    };
    Dims y = x;
    if (KeepsWidth(kind)) {
      if (inputs != 1) return fail("more than one input");
    } else if (kind == "ScaleAndBias") {
      if (inputs != 3 || param(1) == nullptr || param(2) == nullptr) {
        return fail("scale and bias must be parameters");
      }
      if (param(1)->count() < x.depth || param(2)->count() < x.depth) {
        return fail("fewer scales or biases than channels");
      }
    } else if (kind == "Reshape") {
      if (inputs != 1 || !op.HasExtension(norvane::tessel::OutputShapeParam::ext)) {
        return fail("no target shape");
      }
      const auto& s = op.GetExtension(norvane::tessel::OutputShapeParam::ext);
      y = Dims{1, s.height(), s.width(), s.depth()};
      if (!SizesInRange({s.height(), s.width(), s.depth()}) || y.row() != x.row()) {
        return fail("a target shape of another size");
      }
    } else if (kind == "Gemm") {
      const Dims* w = param(1);
      if ((inputs != 2 && inputs != 3) || w == nullptr) return fail("weights must be a parameter");
      if (w->row() != x.row()) return fail("weight rows not as long as the input rows");
      y = Dims{1, 1, 1, w->batch};
      if (op.HasExtension(norvane::tessel::OutputShapeParam::ext)) {
        const auto& s = op.GetExtension(norvane::tessel::OutputShapeParam::ext);
        y = Dims{1, s.height(), s.width(), s.depth()};
        if (!SizesInRange({s.height(), s.width(), s.depth()}) || y.row() != w->batch) {
          return fail("an output shape other than its weight count");
        }
      }
      if (inputs == 3 && (param(2) == nullptr || param(2)->count() != y.row())) {
        return fail("not one bias per output");
      }
    } else if (kind == "DepthwiseMax") {
      const int64_t pool =
          op.HasExtension(norvane::tessel::DepthwiseMaxParam::ext)
              ? op.GetExtension(norvane::tessel::DepthwiseMaxParam::ext).pool_size()
              : 0;
      if (inputs != 1 || pool <= 0 || x.depth % pool != 0) {
        return fail("a pool size that does not divide the depth");
      }
      y.depth = x.depth / pool;
    } else {
      return fail("not an operator of an image classifier");
    }
    data[op.output(0)] = y;
  }
  return true;
}

}  // namespace

bool CheckImageClassifierShapes(const norvane::tessel::ComputeGraphProto& graph, int64_t height,
                                int64_t width, std::string* why) {
  return FollowShapes(graph, Dims{1, height, width, 1}, why);
}

int64_t GraphOutputWidth(const norvane::tessel::ComputeGraphProto& graph) {
  if (graph.output_size() == 0) return -1;
  std::string tensor = graph.output(0);
  int64_t divisor = 1;
  // Each step moves to an earlier operator: at most as many steps as there
  // are operators.
  for (int steps = 0; steps <= graph.ops_size(); ++steps) {
    const norvane::tessel::OperatorProto* producer = nullptr;
    for (const auto& op : graph.ops()) {
      for (const std::string& out : op.output()) {
        if (out == tensor) producer = &op;
      }
    }
    if (producer == nullptr || producer->input_size() == 0) return -1;
    if (KeepsWidth(producer->name())) {
      tensor = producer->input(0);
      continue;
    }
    if (producer->name() == "DepthwiseMax") {
      const int pool = producer->GetExtension(norvane::tessel::DepthwiseMaxParam::ext).pool_size();
      if (pool <= 0) return -1;
      divisor *= pool;
      tensor = producer->input(0);
      continue;
    }
    if (producer->name() != "Gemm" || producer->input_size() < 2) return -1;
    int64_t width = -1;
    if (producer->HasExtension(norvane::tessel::OutputShapeParam::ext)) {
      const auto& shape = producer->GetExtension(norvane::tessel::OutputShapeParam::ext);
      width = int64_t{shape.height()} * shape.width() * shape.depth();
    } else {
      for (const auto& t : graph.embedded_params()) {
        if (t.name() == producer->input(1)) width = t.batch();
      }
    }
    if (width < 0 || width % divisor != 0) return -1;
    return width / divisor;
  }
  return -1;
}

bool CheckComputeGraph(const norvane::tessel::ComputeGraphProto& graph, std::string* error) {
  if (graph.input_size() == 0 || graph.ops_size() == 0 || graph.output_size() == 0) {
    *error = "no inputs, operators or outputs";
    return false;
  }
  std::set<std::string> data(graph.input().begin(), graph.input().end());
  std::set<std::string> states;
  for (const auto& s : graph.rnn_state()) {
    if (!states.insert(s.name()).second) {
      *error = "state " + s.name() + " defined twice";
      return false;
    }
    data.insert(s.name());
  }
  std::set<std::string> params;
  for (const std::string& p : graph.parameter()) {
    if (data.count(p) != 0 || !params.insert(p).second) {
      *error = "parameter " + p + " defined twice";
      return false;
    }
  }
  for (const auto& op : graph.ops()) {
    for (const std::string& in : op.input()) {
      if (data.count(in) == 0 && params.count(in) == 0) {
        *error = "operator " + op.name() + " reads " + in + ", which is not defined before it";
        return false;
      }
    }
    for (const std::string& out : op.output()) {
      if ((data.count(out) != 0 && states.count(out) == 0) || params.count(out) != 0) {
        *error = "tensor " + out + " defined twice";
        return false;
      }
      data.insert(out);
    }
  }
  for (const std::string& out : graph.output()) {
    if (data.count(out) == 0) {
      *error = "output " + out + " is not defined";
      return false;
    }
  }
  if (params.empty()) return true;
  // Parameters from a tensor pack are the pack loader's to check.
  if (graph.source_type() == norvane::tessel::ComputeGraphProto::TENSOR_PACK) return true;
  if (graph.source_type() != norvane::tessel::ComputeGraphProto::EMBEDDED) {
    *error = "parameters without a source";
    return false;
  }
  std::set<std::string> remaining = params;
  for (const auto& t : graph.embedded_params()) {
    if (!t.has_name() || remaining.erase(t.name()) != 1) {
      *error = "embedded parameter " + t.name() + " undeclared or given twice";
      return false;
    }
  }
  if (!remaining.empty()) {
    *error = "parameter " + *remaining.begin() + " has no values";
    return false;
  }
  return true;
}

}  // namespace scene
}  // namespace ocr
