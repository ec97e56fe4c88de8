// libFuzzer entry point: one input is a tensor pack file, opened, indexed and
// read through every tensor it names. Malformed packs stop at the pack's
// designed fatal checks; nothing may be read outside the mapping.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "nn/tensor_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("tensor_pack_fuzzer", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  {
    norvane::tessel::TensorPack pack("/proc/self/fd/" + std::to_string(fd));
    float sum = 0;
    for (const std::string& name : pack.Names()) {
      const auto* tensor = pack.Get(name);
      const float* values = tensor->data();
      for (int32_t i = 0; i < tensor->count(); ++i) sum += values[i];
    }
    if (sum != sum) sum = 0;  // NaN weights are the pack's business
  }
  close(fd);
  return 0;
}
