/*
 * Accumulates a graph message and, beside it, the values of its parameters, and joins the two at
 * build time. Declaring a parameter puts its name in the graph and its shape and values in a
 * separate list, so one builder can yield either an embedded model or one that points at a tensor
 * pack. Building works on a copy of the graph, so a builder can be built more than once and
 * extended in between. A free function turns a finished embedded model into the pack form.
 */
#include "nn/toolkit/model_builder.h"

namespace norvane {
namespace tessel {

TensorProto MakeTensorProto(const std::string& name, const Shape& shape,
                            const std::vector<float>& values) {
  TensorProto t;
  if (!name.empty()) t.set_name(name);
  t.set_batch(shape[0]);
  t.set_height(shape[1]);
  t.set_width(shape[2]);
  t.set_depth(shape[3]);
  for (float v : values) t.add_data(v);
  return t;
}

ModelBuilder& ModelBuilder::Input(const std::string& name) {
  graph_.add_input(name);
  return *this;
}

ModelBuilder& ModelBuilder::Output(const std::string& name) {
  graph_.add_output(name);
  return *this;
}

ModelBuilder& ModelBuilder::Parameter(const std::string& name, const Shape& shape,
                                      const std::vector<float>& values) {
  graph_.add_parameter(name);
  PackTensor t;
  t.name = name;
  t.batch = shape[0];
  t.height = shape[1];
  t.width = shape[2];
  t.depth = shape[3];
  t.values = values;
  parameters_.push_back(std::move(t));
  return *this;
}

ModelBuilder& ModelBuilder::RnnState(const std::string& name, const Shape& shape,
                                     const std::vector<float>& values) {
  *graph_.add_rnn_state() = MakeTensorProto(name, shape, values);
  return *this;
}

ModelBuilder& ModelBuilder::LeanMode(bool on) {
  graph_.set_lean_mode(on);
  return *this;
}

OperatorProto* ModelBuilder::Op(const std::string& type, const std::vector<std::string>& inputs,
                                const std::vector<std::string>& outputs) {
  OperatorProto* op = graph_.add_ops();
  op->set_name(type);
  for (const std::string& in : inputs) op->add_input(in);
  for (const std::string& out : outputs) op->add_output(out);
  return op;
}

ComputeGraphProto ModelBuilder::BuildEmbedded() const {
  ComputeGraphProto model = graph_;
  // Without parameters the source type stays unset, since no values are embedded.
  if (!parameters_.empty()) model.set_source_type(ComputeGraphProto::EMBEDDED);
  for (const PackTensor& p : parameters_) {
    *model.add_embedded_params() =
        MakeTensorProto(p.name, {p.batch, p.height, p.width, p.depth}, p.values);
  }
  return model;
}

util::Status ModelBuilder::BuildWithPack(const std::string& pack_path,
                                         ComputeGraphProto* model) const {
  // The pack is written first, so a failure returns with *model untouched. An empty parameter list
  // still goes through the writer and gives a TENSOR_PACK model.
  util::Status status = WriteTensorPack(pack_path, parameters_);
  if (!status.ok()) return status;
  *model = graph_;
  model->set_source_type(ComputeGraphProto::TENSOR_PACK);
  model->set_source_path(pack_path);
  return util::Status();
}

util::Status ConvertToTensorPack(const std::string& pack_path, ComputeGraphProto* model) {
  // Only a model that declares parameters has to be EMBEDDED; one that declares none passes
  // whatever its source type.
  if (model->parameter_size() > 0 && model->source_type() != ComputeGraphProto::EMBEDDED) {
    return util::Status(util::error::INVALID_ARGUMENT, "the model's parameters are not embedded");
  }
  std::vector<PackTensor> tensors;
  for (const TensorProto& e : model->embedded_params()) {
    // A single compressed tensor refuses the whole conversion, before a file is written or the
    // model is changed.
    if (e.compress_mode() != TensorProto::NONE) {
      return util::Status(util::error::INVALID_ARGUMENT,
                          "parameter " + e.name() + " is compressed; only float data is packed");
    }
    PackTensor t;
    t.name = e.name();
    t.batch = e.batch();
    t.height = e.height();
    t.width = e.width();
    t.depth = e.depth();
    t.values.assign(e.data().begin(), e.data().end());
    tensors.push_back(std::move(t));
  }
  util::Status status = WriteTensorPack(pack_path, tensors);
  if (!status.ok()) return status;
  // Reached only after the pack was written without error: clearing the tensors earlier would lose
  // their values when the write fails.
  model->clear_embedded_params();
  model->set_source_type(ComputeGraphProto::TENSOR_PACK);
  model->set_source_path(pack_path);
  return util::Status();
}

}  // namespace tessel
}  // namespace norvane
