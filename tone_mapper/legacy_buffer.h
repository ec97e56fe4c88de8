// The older Halide buffer description, `buffer_t`, which the tone mapper's
// pipelines take, and its translation into the `halide_buffer_t` that the
// Halide 14 runtime checks and runs on.
#ifndef TONE_MAPPER_LEGACY_BUFFER_H_
#define TONE_MAPPER_LEGACY_BUFFER_H_

#include <stdint.h>

#include <initializer_list>

#include "HalideRuntime.h"

// Up to four dimensions; the dimension count is the number of leading
// dimensions with a non-zero extent. Strides count elements, not bytes.
// The description never owns `host`.
struct buffer_t {
  uint64_t dev;
  uint8_t* host;
  int32_t extent[4];
  int32_t stride[4];
  int32_t min[4];
  int32_t elem_size;
  bool host_dirty;
  bool dev_dirty;
};

#if UINTPTR_MAX == UINT64_MAX
static_assert(sizeof(buffer_t) == 72, "buffer_t is the 72-byte record of the older interface");
#endif

namespace tone_mapper {

struct LegacyDim {
  int32_t extent;
  int32_t stride;  // in elements
};

// A description of elements of elem_size bytes at `host`, with the given
// dimensions in order (at most four are kept), minimum 0 in each, nothing
// on a device and nothing dirty.
buffer_t DescribeHost(uint8_t* host, int32_t elem_size, std::initializer_list<LegacyDim> dims);

// A `halide_buffer_t` describing the same memory as a `buffer_t`, for the
// duration of one pipeline call. Element type: unsigned integer of
// elem_size bytes (an implausible elem_size gives a type no pipeline takes,
// so the runtime refuses it). There is no device memory here: `dev` and
// `dev_dirty` are not carried over.
//
// A null `buffer_t` gives a null get(), which the pipeline reports as a null
// buffer argument. The `buffer_t` must outlive this object.
class LegacyBufferView {
 public:
  explicit LegacyBufferView(buffer_t* legacy);
  LegacyBufferView(const LegacyBufferView&) = delete;
  LegacyBufferView& operator=(const LegacyBufferView&) = delete;

  halide_buffer_t* get() { return legacy_ != nullptr ? &buffer_ : nullptr; }

  // Copies the host-dirty flag back, as the older runtime left it on outputs.
  void SyncBack();

 private:
  buffer_t* legacy_;
  halide_dimension_t dims_[4];
  halide_buffer_t buffer_;
};

}  // namespace tone_mapper

#endif  // TONE_MAPPER_LEGACY_BUFFER_H_
