// libFuzzer entry point: one input is a tensor pack file, opened, indexed and
// read through every tensor it names. Malformed packs stop at the pack's
// designed fatal checks; nothing may be read outside the mapping.
#include <cstddef>
#include <cstdint>
#include <string>

#include "nn/tensor_pack.h"
#include "tests/fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty file cannot be mapped and stops at once; libFuzzer tries the
  // empty input first even when it only replays a corpus.
  if (size == 0) return 0;
  fuzzing::MemoryFile file("tensor_pack_fuzzer", data, size);
  if (file.path().empty()) return 0;
  norvane::tessel::TensorPack pack(file.path());
  float sum = 0;
  for (const std::string& name : pack.Names()) {
    const auto* tensor = pack.Get(name);
    for (int32_t i = 0; i < tensor->count(); ++i) sum += tensor->data()[i];
  }
  // Every value is read, not optimised away.
  volatile float sink = sum;
  (void)sink;
  return 0;
}
