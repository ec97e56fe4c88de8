// libFuzzer entry point: one input is a PGM or PPM file read from memory.
// A view that is returned must lie inside the input, every sample readable.
#include <cstddef>
#include <cstdint>

#include "image_io/image_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavik::InterleavedReadViewU8 view = tavik::ReadPpmFromMemory(data, size);
  if (view.base() == nullptr) return 0;
  if (!view.IsSelfConsistent()) __builtin_trap();
  for (int32_t y = 0; y < view.height(); ++y) {
    for (int32_t x = 0; x < view.width(); ++x) {
      for (int32_t c = 0; c < view.num_channels(); ++c) {
        const uint8_t* sample = &view.at(x, y, c);
        if (sample < data || sample >= data + size) __builtin_trap();
      }
    }
  }
  return 0;
}
