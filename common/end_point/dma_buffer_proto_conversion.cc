/*
 * Copies a Halide buffer's type and dimension structs to and from message bytes. Reading treats
 * the message as untrusted: counts and sizes are checked before anything is copied, and the span
 * computed from the shape then limits both the allocation and the bytes accepted into it. Writing
 * uses the same span to decide how much host memory to send.
 */
#include "common/end_point/dma_buffer_proto_conversion.h"

#include <cstring>
#include <new>

#include "base/logging.h"
#include "common/end_point/dma_buffer.pb.h"

namespace mosaro {

// Both structs are copied as raw bytes, so a change of size would change the message format.
static_assert(sizeof(halide_type_t) == 4, "halide_type_t travels as 4 bytes");
static_assert(sizeof(halide_dimension_t) == 16, "a dimension travels as 16 bytes");

bool DmaBufferSpanBytes(const halide_buffer_t& buffer, uint64_t* bytes) {
  int64_t elements = 1;
  for (int i = 0; i < buffer.dimensions; ++i) {
    const halide_dimension_t& d = buffer.dim[i];
    if (d.extent < 1) return false;
    // Widened before negation, because the lowest 32-bit stride has no positive 32-bit
    // counterpart.
    int64_t stride = d.stride < 0 ? -static_cast<int64_t>(d.stride) : d.stride;
    int64_t reach;
    // For 640x480 with strides 1 and 640, elements goes 1, then 1 + 639 = 640, then 640 + 479 *
    // 640 = 307200.
    if (__builtin_mul_overflow(static_cast<int64_t>(d.extent) - 1, stride, &reach) ||
        __builtin_add_overflow(elements, reach, &elements)) {
      return false;
    }
  }
  int64_t total;
  if (__builtin_mul_overflow(elements, static_cast<int64_t>((buffer.type.bits + 7) / 8), &total)) {
    return false;
  }
  *bytes = static_cast<uint64_t>(total);
  return true;
}

uint64_t DmaBufferSpanBytes(const halide_buffer_t& buffer) {
  uint64_t bytes = 0;
  CHECK(DmaBufferSpanBytes(buffer, &bytes)) << "buffer span does not fit";
  return bytes;
}

void HalideBufferToProto(const halide_buffer_t& buffer, HalideBuffer* out, bool skip_memory) {
  if (!skip_memory) {
    const uint8_t* ptr = buffer.host;
    CHECK(ptr != nullptr);
    out->set_memory(ptr, DmaBufferSpanBytes(buffer));
  }
  const halide_dimension_t* ptr = buffer.dim;
  if (buffer.dimensions > 0) CHECK(ptr != nullptr);
  out->set_dim(ptr, static_cast<size_t>(buffer.dimensions) * sizeof(halide_dimension_t));
  out->set_dimensions(buffer.dimensions);
  out->set_type(&buffer.type, sizeof(halide_type_t));
}

namespace {

halide_buffer_t* Fail(halide_buffer_t* buffer, std::string* error, const char* text) {
  DeleteHalideBuffer(buffer);
  if (error != nullptr) *error = text;
  return nullptr;
}

}  // namespace

halide_buffer_t* HalideBufferFromProto(const HalideBuffer& in, bool skip_memory, bool allocate,
                                       std::string* error) {
  if (in.dimensions() < 0 || in.dimensions() > kMaxHalideDimensions) {
    return Fail(nullptr, error, "HalideBuffer dimensions out of range");
  }
  size_t dim_bytes = static_cast<size_t>(in.dimensions()) * sizeof(halide_dimension_t);
  if (in.dim().size() != dim_bytes) {
    return Fail(nullptr, error, "HalideBuffer dim does not match its dimensions");
  }
  if (in.type().size() != sizeof(halide_type_t)) {
    return Fail(nullptr, error, "HalideBuffer type is not 4 bytes");
  }
  // Value-initialised, so host is null and flags are 0; Fail can then delete a half-built buffer
  // at any later step.
  auto* buffer = new halide_buffer_t();
  buffer->dimensions = in.dimensions();
  // At least one element, so dim is a real array even for a zero-dimensional buffer.
  buffer->dim = new halide_dimension_t[in.dimensions() > 0 ? in.dimensions() : 1]();
  if (dim_bytes > 0) std::memcpy(buffer->dim, in.dim().data(), dim_bytes);
  std::memcpy(&buffer->type, in.type().data(), sizeof(halide_type_t));
  uint64_t span = 0;
  if (!DmaBufferSpanBytes(*buffer, &span) || span > SIZE_MAX / 2) {
    return Fail(buffer, error, "HalideBuffer span does not fit");
  }
  // Without a host array, memory that is present is refused even when empty. Shorter memory is
  // accepted and fills only the front.
  if (!skip_memory && in.has_memory() && (!allocate || in.memory().size() > span)) {
    return Fail(buffer, error, "HalideBuffer memory does not fit its buffer");
  }
  if (allocate) {
    // Checked before the allocation, so a small message with a huge shape cannot claim the memory.
    if (span > kMaxAllocatedHalideBufferBytes) {
      return Fail(buffer, error, "HalideBuffer span does not fit");
    }
    buffer->host = new (std::nothrow) uint8_t[span > 0 ? span : 1];
    if (buffer->host == nullptr) return Fail(buffer, error, "HalideBuffer span does not fit");
  }
  if (!skip_memory && allocate) {
    std::memcpy(buffer->host, in.memory().data(), in.memory().size());
    buffer->flags |= halide_buffer_flag_host_dirty;
  }
  return buffer;
}

void DeleteHalideBuffer(halide_buffer_t* buffer) {
  if (buffer == nullptr) return;
  delete[] buffer->host;
  delete[] buffer->dim;
  delete buffer;
}

}  // namespace mosaro
