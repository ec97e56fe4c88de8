/*
 * Turns a ComputeGraphProto into a checked graph that contexts are created from. The constructor
 * takes inputs, recurrent states, parameters, operators and outputs in that order, testing each
 * name against those already entered, and loads the parameter values last. On the way it counts
 * the readers of every tensor, with a special count for tensors that must not be emptied. A broken
 * model is fatal there, whereas Loads goes through the rules without building anything and returns
 * a reason. The two must be changed together.
 */
#include "nn/compute_graph.h"

#include <string.h>

#include <algorithm>

#include "base/logging.h"
#include "nn/compute_context.h"
#include "nn/tensor_storage.h"

namespace norvane {
namespace tessel {

// Before C++17 a static constexpr member needs this definition outside the class as soon as
// something binds a reference to it.
constexpr int32_t ComputeGraph::kKeepCount;

namespace {
// 2^24 is 16777216 values, or 64 MiB of floats.
constexpr int64_t kMaxZeroStateElements = int64_t{1} << 24;
}  // namespace

ComputeGraph::ComputeGraph(const ComputeGraphProto& proto) {
  lean_mode_ = proto.lean_mode();
  for (const std::string& name : proto.input()) {
    VLOG(1) << "Adding input " << name;
    inputs_.push_back(name);
    data_tensors_.insert(name);
  }
  for (const TensorProto& state : proto.rnn_state()) {
    const std::string& n = state.name();
    VLOG(1) << "Adding rnn state " << n;
    data_tensors_.insert(n);
    CHECK(rnn_init_states_.count(n) == 0) << "Rnn state " << n << " defined twice.";
    rnn_init_states_[n] = MakeRnnInitialState(state);
    // Only a starting value: the loop after the outputs sets every state's count to kKeepCount.
    usage_counts_[n] += 1;
  }
  for (const std::string& p : proto.parameter()) {
    CHECK(data_tensors_.count(p) == 0)
        << "Parameter " << p
        << " also defined as a normal data tensor. This should not happen: a tensor can only be "
           "defined once.";
    CHECK(parameter_map_.count(p) == 0) << "Parameter " << p << " defined twice.";
    // The entry is empty for now. It has to exist before the operators are checked, and
    // LoadParamsFromSource fills it at the end.
    parameter_map_[p].reset(new GenericTensor);
  }
  operators_.reserve(proto.ops_size());
  for (int i = 0; i < proto.ops_size(); ++i) {
    const OperatorProto& op = proto.ops(i);
    VLOG(1) << "Creating operator #" << i << ": " << op.name();
    operators_.push_back(op);
    for (const std::string& input_str : op.input()) {
      // Tested before this operator's own outputs are entered, so an operator cannot read what it
      // produces itself unless that is a recurrent state. Operators must therefore be listed in an
      // order in which they can run.
      CHECK(data_tensors_.count(input_str) == 1 || parameter_map_.count(input_str) == 1)
          << "Input " << input_str << " does not exist.";
      VLOG(1) << "<" << input_str;
      // Starts at zero for a new name. Parameters are counted as well, and a name listed twice by
      // one operator counts twice.
      int32_t& uses = usage_counts_[input_str];
      // A tensor read more often than int32 counts stays for good.
      if (uses < kKeepCount) ++uses;
    }
    for (const std::string& output_str : op.output()) {
      // Each ordinary data tensor has one writer, and an input has none. A recurrent state already
      // exists at this point and may be written, even by several operators.
      CHECK(data_tensors_.count(output_str) == 0 || rnn_init_states_.count(output_str) == 1)
          << "Output " << output_str << " already exists, and is not an RNN state.";
      // Contexts look data tensors up before parameters: an output named like
      // a parameter would take the place of the parameter for every reader.
      CHECK(parameter_map_.count(output_str) == 0)
          << "Output " << output_str << " already exists, and is not an RNN state.";
      VLOG(1) << ">" << output_str;
      data_tensors_.insert(output_str);
    }
  }
  for (const std::string& output_str : proto.output()) {
    VLOG(1) << "Pushing output " << output_str;
    // Only data tensors qualify, so naming a parameter as a graph output is fatal.
    CHECK(1 == data_tensors_.count(output_str)) << "Output not found: " << output_str;
    outputs_.push_back(output_str);
    // Replaces the reader count, so that the output is still filled after its last reader has run
    // and the caller can fetch it.
    usage_counts_[output_str] = kKeepCount;
  }
  // A state is read again by the next run, so it must not be emptied after its last reader in this
  // one.
  for (const auto& state : rnn_init_states_) usage_counts_[state.first] = kKeepCount;
  if (VLOG_IS_ON(1)) {
    for (const auto& it : usage_counts_) {
      VLOG(1) << "Usage Count: " << it.first << ": " << it.second;
    }
  }
  annotations_.assign(proto.annotation().begin(), proto.annotation().end());
  CHECK(LoadParamsFromSource(proto));
}

// Returns false at the first broken rule, with the text in *why; on success *why is not written.
// No tensor is allocated and no file is opened.
bool ComputeGraph::Loads(const ComputeGraphProto& proto, std::string* why) {
  std::set<std::string> data;
  std::set<std::string> states;
  data.insert(proto.input().begin(), proto.input().end());
  for (const TensorProto& state : proto.rnn_state()) {
    if (!states.insert(state.name()).second) {
      *why = "Rnn state " + state.name() + " defined twice.";
      return false;
    }
    data.insert(state.name());
    if (state.batch() != 1) {
      *why = "The initialization state has to have batch size 1.";
      return false;
    }
    // The same bounded products as MakeRnnInitialState.
    const int64_t limit = state.data_size() > 0 ? state.data_size() : kMaxZeroStateElements;
    int64_t count = 1;
    for (int32_t d : {state.height(), state.width(), state.depth()}) {
      // A negative size counts as zero.
      count *= std::max(0, d);
      // Stopping here keeps the product in range: count is at most 2^31 before each step and is
      // multiplied by less than 2^31, which fits in int64.
      if (count > limit) break;
    }
    // With data the product must match exactly: 2 x 3 x 4 needs 24 values. Without data only the
    // upper bound applies: 4096 x 4096 x 1 is just allowed, 4096 x 4096 x 2 is not.
    if (state.data_size() > 0 ? count != state.data_size() : count > kMaxZeroStateElements) {
      *why = state.data_size() > 0 ? std::string("Source state has incorrect size of data.")
                                   : "Initial state without data is too large: at most " +
                                         std::to_string(kMaxZeroStateElements) + " values.";
      return false;
    }
  }
  std::set<std::string> params;
  for (const std::string& p : proto.parameter()) {
    if (data.count(p) != 0) {
      *why = "Parameter " + p + " also defined as a normal data tensor.";
      return false;
    }
    if (!params.insert(p).second) {
      *why = "Parameter " + p + " defined twice.";
      return false;
    }
  }
  for (const OperatorProto& op : proto.ops()) {
    for (const std::string& in : op.input()) {
      // As in the constructor, inputs are looked up before this operator's outputs are added, so
      // the order of the operators counts.
      if (data.count(in) == 0 && params.count(in) == 0) {
        *why = "Input " + in + " does not exist.";
        return false;
      }
    }
    for (const std::string& out : op.output()) {
      if ((data.count(out) != 0 && states.count(out) == 0) || params.count(out) != 0) {
        *why = "Output " + out + " already exists, and is not an RNN state.";
        return false;
      }
      data.insert(out);
    }
  }
  for (const std::string& out : proto.output()) {
    if (data.count(out) == 0) {
      *why = "Output not found: " + out;
      return false;
    }
  }
  // Without parameters the source fields are not looked at, and embedded tensors are ignored.
  if (params.empty()) return true;
  if (!proto.has_source_type()) {
    *why = "The compute graph has parameters, but no source provided.";
    return false;
  }
  switch (proto.source_type()) {
    case ComputeGraphProto::SSTABLE:
      *why = "Android does not support sstable source yet.";
      return false;
    // The pack is not opened, so true says nothing about its contents: the constructor can still
    // fail on a name that is missing from it or not declared.
    case ComputeGraphProto::TENSOR_PACK:
      return true;
    case ComputeGraphProto::EMBEDDED:
      break;
  }
  std::set<std::string> remaining = params;
  for (const TensorProto& tensor : proto.embedded_params()) {
    if (!tensor.has_name()) {
      *why = "tensor.has_name()";
      return false;
    }
    // erase returns 0 both for a name that was never declared and for one already taken by an
    // earlier tensor, so one test covers both.
    if (remaining.erase(tensor.name()) != 1) {
      *why = "Found unused or duplicate parameter: " + tensor.name();
      return false;
    }
    std::string sizes;
    if (!TensorProtoLoads(tensor, &sizes)) {
      *why = sizes + " (" + tensor.name() + ")";
      return false;
    }
  }
  // Only the first missing name in sorted order is reported.
  if (!remaining.empty()) {
    *why = "Some parameters are not initialized from sources: " + *remaining.begin();
    return false;
  }
  return true;
}

ComputeGraph::~ComputeGraph() {
  // Parameters loaded from a pack can be views over the pack's memory, so they must go before
  // tensor_pack_ is reset.
  parameter_map_.clear();
  rnn_init_states_.clear();
  ReleaseFreeTensorBuffers();
  tensor_pack_.reset();
  default_context_.reset();
}

// Builds the state for a batch of one; a context repeats it for every row of its input batch on
// the first run.
std::unique_ptr<GenericTensor> ComputeGraph::MakeRnnInitialState(const TensorProto& src_state) {
  CHECK(src_state.batch() == 1) << "The initialization state has to have batch size 1.";
  // The GenericTensor holds the new tensor; the raw pointer stays in use only to size and fill it.
  auto* float_state = new Tensor<float>;
  std::unique_ptr<GenericTensor> state(new GenericTensor(float_state));
  if (src_state.data_size() > 0) {
    // Compared before the resize, so that the message's own payload bounds
    // what it can make us allocate.
    int64_t count = 1;
    for (int32_t d : {src_state.height(), src_state.width(), src_state.depth()}) {
      count *= std::max(0, d);
      // Once past the payload size the answer is settled, as a count above data_size() fails the
      // check below.
      if (count > src_state.data_size()) break;  // also keeps the product in range
    }
    CHECK_AS(count == src_state.data_size(), "float_state->count() == src_state.data_size()")
        << "Source state has incorrect size of data.";
  } else {
    // A state without data is zero-filled at its shape's size: bound what a
    // model file can make us allocate that way (a real state is a few
    // thousand values).
    int64_t count = 1;
    for (int32_t d : {src_state.height(), src_state.width(), src_state.depth()}) {
      count *= std::max(0, d);
      if (count > kMaxZeroStateElements) break;
    }
    CHECK(count <= kMaxZeroStateElements)
        << "Initial state without data is too large: at most " << kMaxZeroStateElements
        << " values.";
  }
  // The tensor is new, so there are no old values to copy. One of the branches below sets all of
  // its values.
  float_state->Resize(src_state.batch(), src_state.height(), src_state.width(), src_state.depth(),
                      /*skip_copy=*/true);
  const int32_t n = float_state->count();
  if (src_state.data_size() > 0) {
    // Compares the tensor's real size this time, since n is the length of both the read and the
    // write in the memcpy.
    CHECK(float_state->count() == src_state.data_size())
        << "Source state has incorrect size of data.";
    memcpy(float_state->data(), src_state.data().data(), static_cast<size_t>(n) * sizeof(float));
  } else if (n > 0) {
    memset(float_state->data(), 0, static_cast<size_t>(n) * sizeof(float));
  }
  return state;
}

// Fills the entries of parameter_map_. A missing or unsupported source, or a parameter left
// without values, is logged and gives false, which the constructor makes fatal; a tensor with an
// undeclared name is fatal at once.
bool ComputeGraph::LoadParamsFromSource(const ComputeGraphProto& proto) {
  if (proto.parameter_size() == 0) {
    VLOG(1) << "No parameters to load.";
    return true;
  }
  if (!proto.has_source_type()) {
    LOG(ERROR) << "The compute graph has parameters, but no source provided.";
    return false;
  }
  // The names still waiting for values; each is erased when its tensor has been loaded.
  std::set<std::string> remaining(proto.parameter().begin(), proto.parameter().end());
  switch (proto.source_type()) {
    case ComputeGraphProto::SSTABLE:
      LOG(ERROR) << "Android does not support sstable source yet.";
      return false;
    case ComputeGraphProto::EMBEDDED:
      VLOG(1) << "Loading from embedded parameters. ";
      for (const TensorProto& tensor : proto.embedded_params()) {
        CHECK(tensor.has_name());
        const std::string& name = tensor.name();
        // A name leaves the set once loaded, so a second tensor of the same name fails here too.
        CHECK(remaining.count(name) == 1) << "Found unused or duplicate parameter: " << name;
        VLOG(1) << "Loading " << name;
        CHECK(1 == parameter_map_.count(name));
        GenericTensor* param = parameter_map_[name].get();
        if (param->empty()) param->Reset(new Tensor<float>);
        param->GetMutable<float>()->LoadFromProto(tensor);
        VLOG(1) << "Loaded parameter with float type: " << name;
        remaining.erase(name);
      }
      break;
    case ComputeGraphProto::TENSOR_PACK: {
      VLOG(1) << "Loading parameters from the tensor pack: " << proto.source_path();
      tensor_pack_.reset(new TensorPack(proto.source_path()));
      for (const std::string& key : tensor_pack_->Names()) {
        VLOG(1) << "Loading " << key;
        // Without this check the lookup by [] would insert a null entry for an unknown name, and
        // the Reset below would go through it. A pack with a tensor the graph does not declare is
        // therefore fatal.
        CHECK(1 == parameter_map_.count(key));
        const Tensor<float>* src = tensor_pack_->Get(key);
        std::unique_ptr<Tensor<float>> t;
        // A tensor that owns its data is copied. Otherwise the parameter is a view of the pack's
        // memory, which saves the copy but means tensor_pack_ must live as long as the parameter.
        if (src->owns_data()) {
          t.reset(src->Clone());
        } else {
          t = Tensor<float>::Borrow(src->batch(), src->height(), src->width(), src->depth(),
                                    const_cast<float*>(src->data()));
        }
        // Borrow is given only the sizes and the data pointer, so the scale has to be carried over
        // separately.
        t->set_scale(src->scale());
        // Resets the existing GenericTensor instead of replacing it, so the map entry keeps its
        // address.
        parameter_map_[key]->Reset(t.release());
        remaining.erase(key);
      }
      break;
    }
  }
  if (!remaining.empty()) {
    LOG(ERROR) << "Some parameters are not initialized from sources:";
    for (const std::string& name : remaining) LOG(ERROR) << "\t" << name;
    return false;
  }
  return true;
}

// The caller owns the result and deletes it.
ComputeContext* ComputeGraph::NewContext() const { return new ComputeContext(this, lean_mode_); }

ComputeContext* ComputeGraph::DefaultContext() {
  // Created on the first call and then kept, so its recurrent states carry over between all users
  // of the default context.
  if (!default_context_) default_context_.reset(NewContext());
  return default_context_.get();
}

GenericTensor* ComputeGraph::FindParameter(const std::string& name) const {
  auto it = parameter_map_.find(name);
  // Null means the name was not declared as a parameter; data tensors are found through a context
  // instead.
  return it == parameter_map_.end() ? nullptr : it->second.get();
}

}  // namespace tessel
}  // namespace norvane
