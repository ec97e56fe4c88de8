// libFuzzer entry point: one input is a serialised HalideBuffer message as
// the phone sends it; it is converted with and without its memory, and what
// converts is written back and must describe the same buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/end_point/dma_buffer.pb.h"
#include "common/end_point/dma_buffer_proto_conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mosaro::HalideBuffer message;
  if (!message.ParseFromArray(data, static_cast<int>(size))) return 0;
  for (bool skip_memory : {true, false}) {
    halide_buffer_t* buffer = mosaro::HalideBufferFromProto(message, skip_memory, true);
    if (buffer == nullptr) continue;
    // What converted is sound: its span is computable and the copy back
    // reads only inside it.
    uint64_t span = 0;
    if (!mosaro::DmaBufferSpanBytes(*buffer, &span)) __builtin_trap();
    // The copy back doubles the memory of a large span (up to the 1 GiB a
    // message may ask for); the shape alone is compared then.
    const bool copy_memory = !skip_memory && span <= (uint64_t{64} << 20);
    mosaro::HalideBuffer back;
    mosaro::HalideBufferToProto(*buffer, &back, !copy_memory);
    if (back.dimensions() != message.dimensions() || back.dim() != message.dim()) {
      __builtin_trap();
    }
    if (copy_memory && back.memory().size() != span) __builtin_trap();
    mosaro::DeleteHalideBuffer(buffer);
  }
  return 0;
}
