// Conversion between mosaro::HalideBuffer and halide_buffer_t.
#ifndef COMMON_END_POINT_DMA_BUFFER_PROTO_CONVERSION_H_
#define COMMON_END_POINT_DMA_BUFFER_PROTO_CONVERSION_H_

#include <cstdint>
#include <string>

#include "HalideRuntime.h"

namespace mosaro {

class HalideBuffer;

// Most dimensions a wire description may name.
inline constexpr int32_t kMaxHalideDimensions = 16;
// Largest span, in bytes, that a wire description may make us allocate: well
// above any camera frame (a 50 MP four-channel float image is 800 MB), and a
// bound on what one message can ask of the server's memory.
inline constexpr uint64_t kMaxAllocatedHalideBufferBytes = uint64_t{1} << 30;

// Bytes of the buffer's memory span: element bytes ((bits + 7) / 8) times
// 1 + sum of (extent - 1) * |stride|. False when an extent is below 1 or the
// span overflows 63 bits; `*bytes` is then untouched.
bool DmaBufferSpanBytes(const halide_buffer_t& buffer, uint64_t* bytes);
// The same for a buffer known to be sound; overflow is a fatal check.
uint64_t DmaBufferSpanBytes(const halide_buffer_t& buffer);

// Writes shape and type of `buffer` into `out` and, unless `skip_memory`, the
// bytes of its span from the host pointer. buffer_handle is left alone.
void HalideBufferToProto(const halide_buffer_t& buffer, HalideBuffer* out, bool skip_memory);

// A new buffer with the message's shape and type, owned by the caller (free
// host and dim with delete[], the buffer with delete; see
// DeleteHalideBuffer). With `allocate`, host is an uninitialised array of the
// span; unless `skip_memory` the message's bytes are copied in and host-dirty
// is set. Null, with the reason in `*error` (may be null), when the message
// does not describe a buffer that fits: dimensions outside 0..16, dim not
// dimensions x 16 bytes, type not 4 bytes, a span that overflows (or, with
// `allocate`, exceeds kMaxAllocatedHalideBufferBytes), or memory longer than
// the span or present without a host array.
halide_buffer_t* HalideBufferFromProto(const HalideBuffer& in, bool skip_memory, bool allocate,
                                       std::string* error = nullptr);

// Frees what HalideBufferFromProto made. Null is fine.
void DeleteHalideBuffer(halide_buffer_t* buffer);

}  // namespace mosaro

#endif  // COMMON_END_POINT_DMA_BUFFER_PROTO_CONVERSION_H_
