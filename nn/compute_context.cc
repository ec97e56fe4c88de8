/*
 * Runs a neural network graph: the constructor resolves the operators' tensor names to pointers
 * once, and a run fills the input tensors and calls the operators in graph order. The ComputeWith
 * methods differ in how they fill the inputs, which they pass down to Compute as a callback.
 * Compute may run the graph twice, because eight-bit products need value ranges that a first float
 * run can record. The settings at the top are shared by all contexts in the process and are read
 * under their mutex during a run.
 */
#include "nn/compute_context.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "base/logging.h"
#include "nn/compute_graph.h"
#include "nn/matrix_product.h"
#include "nn/registry.h"
#include "nn/tensor_storage.h"

namespace norvane {
namespace tessel {
namespace {

// Process-wide switches, guarded by mu. An override index of -1 means no override.
struct RunSettings {
  std::mutex mu;
  std::string sliced_range_ops;
  int32_t mode_override_op_index = -1;
  bool tensor_timing_enabled = false;
};

RunSettings& Settings() {
  static RunSettings* const settings = new RunSettings;
  return *settings;
}

double NowMilliseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec * 1e-6;
}

}  // namespace

void set_sliced_range_ops(const std::string& ops) {
  std::lock_guard<std::mutex> lock(Settings().mu);
  Settings().sliced_range_ops = ops;
}

void set_mode_override_op_index(int32_t index) {
  std::lock_guard<std::mutex> lock(Settings().mu);
  Settings().mode_override_op_index = index;
}

void set_tensor_timing_enabled(bool enabled) {
  std::lock_guard<std::mutex> lock(Settings().mu);
  Settings().tensor_timing_enabled = enabled;
}

namespace internal {

// Reads comma-separated indices up to the first piece that is not a whole int32 number: "3,7"
// gives {3, 7}, "3,x,7" gives {3}, and an empty text gives the empty set. "all" gives the empty
// set too, so the caller has to test for it separately.
std::set<int32_t> ParseOperatorIndexList(const std::string& text) {
  std::set<int32_t> indices;
  if (text == "all") return indices;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string piece = text.substr(start, comma - start);
    char* end = nullptr;
    // strtoll reports overflow through errno and leaves it alone on success, so an old value would
    // reject a good number.
    errno = 0;
    const long long v = strtoll(piece.c_str(), &end, 10);
    if (piece.empty() || end == piece.c_str() || *end != '\0' || errno != 0 ||
        v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
      break;
    }
    indices.insert(static_cast<int32_t>(v));
    start = comma + 1;
  }
  return indices;
}

}  // namespace internal

ComputeContext::ComputeContext(const ComputeGraph* graph, bool lean_mode) : graph_(graph) {
  VLOG(1) << "Lean Mode: " << lean_mode;
  // tensors_ owns the data tensors; inputs_, outputs_ and the records keep plain pointers into it.
  for (const std::string& name : graph->data_tensors()) tensors_[name].reset(new GenericTensor);
  for (const std::string& name : graph->inputs()) inputs_.push_back(tensors_[name].get());
  for (const std::string& name : graph->outputs()) outputs_.push_back(tensors_[name].get());
  std::unordered_map<std::string, int32_t> counts = graph->usage_counts();
  records_.reserve(graph->operators().size());
  for (const OperatorProto& proto : graph->operators()) {
    records_.emplace_back();
    OperatorRecord& record = records_.back();
    record.op.reset(OperatorRegistry::CreateOperator(proto));
    std::vector<bool> parameter_inputs;
    for (const std::string& x : proto.input()) {
      auto it = tensors_.find(x);
      if (it != tensors_.end()) {
        record.inputs.push_back(it->second.get());
        parameter_inputs.push_back(false);
        // The count falls with each use in operator order, so zero marks the last reader: a tensor
        // counted twice and read by operators 0 and 2 goes on the discard list of operator 2.
        if (--counts[x] == 0 && lean_mode) {
          VLOG(1) << "Discarding tensor " << x;
          record.discards.push_back(it->second.get());
        }
      } else {
        // A name that is neither a tensor nor a parameter is kept as null, so positions still
        // match the proto's inputs.
        record.inputs.push_back(graph->FindParameter(x));
        parameter_inputs.push_back(record.inputs.back() != nullptr);
      }
    }
    record.op->BindGraphParameters(graph->derived_parameters(), std::move(parameter_inputs));
    for (const std::string& y : proto.output()) record.outputs.push_back(tensors_[y].get());
  }
}

ComputeContext::~ComputeContext() {
  // From here the records' tensor pointers dangle, so no operator may run before the records are
  // cleared.
  tensors_.clear();
  ReleaseFreeTensorBuffers();
  records_.clear();
}

std::vector<Operator*> ComputeContext::operators() const {
  std::vector<Operator*> ops;
  for (const OperatorRecord& r : records_) ops.push_back(r.op.get());
  return ops;
}

ComputeContext::OperatorBinding ComputeContext::operator_binding(int32_t index) {
  CHECK(index >= 0 && index < num_operators()) << "operator index " << index;
  OperatorRecord& record = records_[index];
  return {record.op.get(), &record.inputs, &record.outputs};
}

void ComputeContext::ComputeWithTensor(const std::vector<const GenericTensor*>& inputs) {
  CHECK(inputs.size() == inputs_.size());
  Compute([&](bool) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (inputs[i] != nullptr && !inputs[i]->empty()) {
        // Copying leaves the caller's tensor intact and lets the inputs be filled again after a
        // calibrating run.
        inputs_[i]->Reset(inputs[i]->tensor()->Clone());
      } else {
        inputs_[i]->Reset(nullptr);
      }
    }
  });
}

void ComputeContext::ComputeWithTakenTensors(const std::vector<GenericTensor*>& inputs) {
  CHECK(inputs.size() == inputs_.size());
  Compute([&](bool calibrating) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (inputs[i] == nullptr || inputs[i]->empty()) {
        inputs_[i]->Reset(nullptr);
      } else if (calibrating) {
        // The run after the calibration reads the inputs again; a lean
        // context empties them as it goes.
        inputs_[i]->Reset(inputs[i]->tensor()->Clone());
      } else {
        // Hands the tensor over without a copy, which works because this is the last time the call
        // sets its inputs.
        inputs_[i]->Reset(inputs[i]->Release());
      }
    }
  });
}

// Fills the inputs and runs the operators, twice when eight-bit buffers are preferred and no
// operator has ranges yet. set_inputs must therefore be able to supply the same inputs again after
// a call with calibrating true.
void ComputeContext::Compute(const std::function<void(bool calibrating)>& set_inputs) {
  bool timing;
  {
    std::lock_guard<std::mutex> lock(Settings().mu);
    timing = Settings().tensor_timing_enabled;
  }
  const double start = timing ? NowMilliseconds() : 0.0;
  if (PreferEightBitBuffers() && !ranges_known_) {
    if (HasMinMax()) {
      ranges_known_ = true;
    } else {
      LOG(INFO) << "Tessel - Dynamically calculating min/max ranges on the"
                << " first compute run. This path is only intended for"
                << " initial speed evaluations of eight bit on existing"
                << " models.";
      {
        // Float products with recording, on this thread only: runs of other
        // contexts on other threads keep their mode meanwhile.
        ScopedThreadProductMode calibration(0, /*calibrating=*/true);
        set_inputs(/*calibrating=*/true);
        RunOperators();
      }
      // The calibrating run has to leave ranges in at least one operator, or the process stops
      // here.
      CHECK(HasMinMax());
      ranges_known_ = true;
    }
  }
  set_inputs(/*calibrating=*/false);
  RunOperators();
  if (timing) {
    LOG(INFO) << "ComputeContext::ComputeWithTensor"
              << " took " << NowMilliseconds() - start << "ms.";
  }
}

void ComputeContext::ComputeWithTensorProtos(const std::vector<std::string>& inputs) {
  std::vector<std::unique_ptr<GenericTensor>> tensors;
  std::vector<GenericTensor*> pointers;
  for (size_t i = 0; i < inputs.size(); ++i) {
    TensorProto tensor_proto;
    CHECK(tensor_proto.ParseFromString(inputs[i]));
    auto* t = new Tensor<float>;
    tensors.emplace_back(new GenericTensor(t));
    t->LoadFromProto(tensor_proto);
    pointers.push_back(tensors.back().get());
  }
  ComputeWithTakenTensors(pointers);
}

void ComputeContext::RunOperators() {
  if (!states_ready_) InitializeRnnStates();
  std::string sliced;
  int32_t override_index;
  {
    // Both settings are copied under one lock, so the whole run uses the same values and does not
    // hold the lock while computing.
    std::lock_guard<std::mutex> lock(Settings().mu);
    sliced = Settings().sliced_range_ops;
    override_index = Settings().mode_override_op_index;
  }
  const bool all_sliced = sliced == "all";
  const std::set<int32_t> sliced_indices = internal::ParseOperatorIndexList(sliced);
  for (size_t i = 0; i < records_.size(); ++i) {
    OperatorRecord& record = records_[i];
    const int32_t index = static_cast<int32_t>(i);
    // With the index set to 2, operators other than 2 run in mode 3, and operator 2 keeps the
    // thread's mode.
    const bool override_mode = override_index != -1 && override_index != index;
    std::unique_ptr<ScopedThreadProductMode> mode_override;
    if (override_mode) {
      // Passing on the current calibration state keeps range recording active when the override
      // applies during a calibrating run.
      mode_override.reset(new ScopedThreadProductMode(3, range_calibration_active()));
    }
    // "all" needs its own flag because the parsed set is empty for it. Operators not named "Conv"
    // ignore the setting, even when their index is listed.
    const bool record_sliced =
        record.op->proto().name() == "Conv" && (all_sliced || sliced_indices.count(index) != 0);
    if (record_sliced) {
      record.op->SetSlicedRangeRecording(true);
      record.op->Compute(record.inputs, &record.outputs);
      record.op->SetSlicedRangeRecording(false);
    } else {
      record.op->Compute(record.inputs, &record.outputs);
    }
    for (GenericTensor* t : record.discards) t->Reset(nullptr);
    mode_override.reset();
    if (graph_->tensor_pack() != nullptr) graph_->tensor_pack()->Release();
  }
}

void ComputeContext::InitializeRnnStates() {
  const auto& states = graph_->rnn_init_states();
  if (states.empty()) {
    states_ready_ = true;
    return;
  }
  // The states take the batch of the first input: a recurrent model needs one.
  CHECK(!inputs_.empty()) << "A recurrent model needs a graph input to take its batch from";
  const int32_t b = inputs_[0]->Get<float>().batch();
  VLOG(1) << "Initializing RNN states with input batch " << b;
  for (const auto& it : states) {
    const Tensor<float>& src = it.second->Get<float>();
    Tensor<float>* state = tensors_[it.first]->GetMutable<float>();
    state->Resize(b, src.height(), src.width(), src.depth(), /*skip_copy=*/false);
    const size_t slice = static_cast<size_t>(src.height()) * src.width() * src.depth();
    // Each batch entry gets its own copy of the initial state: with b = 2 and a 1 x 1 x 3 state,
    // slice is 3 and the copies start at elements 0 and 3.
    for (int32_t j = 0; j < b; ++j) {
      if (slice > 0) memcpy(state->data() + j * slice, src.data(), slice * sizeof(float));
    }
  }
  states_ready_ = true;
}

// The context keeps ownership of the returned tensor, so the pointer must not be used after the
// context is destroyed.
GenericTensor* ComputeContext::GetOutput(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(outputs_.size())) {
    LOG(ERROR) << "Index exceeds output size.";
    return nullptr;
  }
  return outputs_[index];
}

GenericTensor* ComputeContext::FindTensor(const std::string& name) {
  auto it = tensors_.find(name);
  return it == tensors_.end() ? nullptr : it->second.get();
}

// True as soon as one operator reports ranges; operators without any do not hold it back. The four
// vectors are scratch space and their contents are dropped.
bool ComputeContext::HasMinMax() {
  for (OperatorRecord& record : records_) {
    std::vector<float> in_min, in_max, out_min, out_max;
    if (record.op->GetMinMaxRanges(&in_min, &in_max, &out_min, &out_max)) return true;
  }
  return false;
}

}  // namespace tessel
}  // namespace norvane
