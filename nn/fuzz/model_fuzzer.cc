// libFuzzer entry point: one input is a model file and the input tensors it
// is run on, as the OCR library loads and runs its models.
//   bytes 0-3: model length M (LE), then M bytes of ComputeGraphProto, then
//   one serialised TensorProto for each of the model's inputs, each preceded
//   by its length (LE, 4 bytes)
// Malformed models stop at the graph's designed fatal checks; nothing may
// read or write out of bounds, overflow or allocate without bound first.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nn/compute_context.h"
#include "nn/compute_graph.h"
#include "nn/proto/model.pb.h"

namespace {

bool TakeChunk(const uint8_t** data, size_t* size, std::string* out) {
  if (*size < 4) return false;
  uint32_t n;
  std::memcpy(&n, *data, 4);
  *data += 4;
  *size -= 4;
  if (n > *size) return false;
  out->assign(reinterpret_cast<const char*>(*data), n);
  *data += n;
  *size -= n;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvane::tessel;
  std::string bytes;
  if (!TakeChunk(&data, &size, &bytes)) return 0;
  ComputeGraphProto model;
  if (!model.ParseFromString(bytes)) return 0;
  // A model that names a weights file would make the fuzzer open paths.
  if (model.has_source_path()) return 0;
  std::vector<std::string> inputs;
  for (int i = 0; i < model.input_size(); ++i) {
    if (!TakeChunk(&data, &size, &bytes)) return 0;
    inputs.push_back(bytes);
  }
  ComputeGraph graph(model);
  std::unique_ptr<ComputeContext> context(graph.NewContext());
  context->ComputeWithTensorProtos(inputs);
  return 0;
}
