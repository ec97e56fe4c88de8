// Runs a model once and prints its outputs:
//
//   nn_run --model M.pb --input X.pb[,Y.pb...]
//
// M is a serialised ComputeGraphProto, each input a serialised TensorProto,
// one per graph input in graph order. For every graph output it prints
//   output <index> <name> shape <batch> <height> <width> <depth>
// and then one line of depth values per (batch, row, column) position.
// Unreadable files and input counts that do not match give an error and exit
// status 1; a model that is structurally broken stops the inference library
// with its own check message.
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "base/commandlineflags.h"
#include "base/init.h"
#include "nn/compute_context.h"
#include "nn/compute_graph.h"
#include "nn/proto/model.pb.h"
#include "nn/testing/test_operators.h"
#include "util/files/file.h"

DEFINE_string(model, "", "serialised ComputeGraphProto to run");
DEFINE_string(input, "", "comma-separated serialised TensorProto files, one per graph input");

namespace {

using norvane::tessel::ComputeContext;
using norvane::tessel::ComputeGraph;
using norvane::tessel::ComputeGraphProto;
using norvane::tessel::GenericTensor;
using norvane::tessel::Tensor;
using norvane::tessel::TensorProto;

bool ReadFile(const std::string& path, std::string* bytes) {
  util::Status status = file::GetContents(path, bytes, file::Defaults());
  if (!status.ok()) {
    fprintf(stderr, "nn_run: cannot read %s: %s\n", path.c_str(), status.ToString().c_str());
    return false;
  }
  return true;
}

void PrintTensor(int index, const std::string& name, const GenericTensor* t) {
  if (t == nullptr || t->empty()) {
    printf("output %d %s empty\n", index, name.c_str());
    return;
  }
  const Tensor<float>& f = t->Get<float>();
  printf("output %d %s shape %d %d %d %d\n", index, name.c_str(), f.batch(), f.height(), f.width(),
         f.depth());
  const int64_t rows = static_cast<int64_t>(f.batch()) * f.height() * f.width();
  for (int64_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < f.depth(); ++c) {
      printf(c == 0 ? "  %g" : " %g", f.data()[r * f.depth() + c]);
    }
    printf("\n");
  }
}

int Run() {
  if (FLAGS_model.empty()) {
    fprintf(stderr, "nn_run: --model is required\n");
    return 1;
  }
  std::string bytes;
  if (!ReadFile(FLAGS_model, &bytes)) return 1;
  ComputeGraphProto model;
  if (!model.ParseFromString(bytes)) {
    fprintf(stderr, "nn_run: %s is not a compute graph message\n", FLAGS_model.c_str());
    return 1;
  }
  std::vector<std::string> paths;
  if (!FLAGS_input.empty()) paths = absl::StrSplit(FLAGS_input, ',');
  if (static_cast<int>(paths.size()) != model.input_size()) {
    fprintf(stderr, "nn_run: the model has %d inputs, %zu given\n", model.input_size(),
            paths.size());
    return 1;
  }
  std::vector<std::unique_ptr<GenericTensor>> inputs;
  for (const std::string& path : paths) {
    if (!ReadFile(path, &bytes)) return 1;
    TensorProto proto;
    if (!proto.ParseFromString(bytes)) {
      fprintf(stderr, "nn_run: %s is not a tensor message\n", path.c_str());
      return 1;
    }
    auto* t = new Tensor<float>;
    inputs.emplace_back(new GenericTensor(t));
    t->LoadFromProto(proto);
  }
  ComputeGraph graph(model);
  std::unique_ptr<ComputeContext> context(graph.NewContext());
  std::vector<const GenericTensor*> in;
  for (const auto& t : inputs) in.push_back(t.get());
  context->ComputeWithTensor(in);
  for (int i = 0; i < context->num_outputs(); ++i) {
    PrintTensor(i, graph.outputs()[i], context->GetOutput(i));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  base::init_settings::quiet = true;
  base::InitCalyraWithUsage("usage: nn_run --model M --input X[,Y...]", &argc, &argv, true);
  norvane::tessel::testing::LinkTestOperators();
  return Run();
}
