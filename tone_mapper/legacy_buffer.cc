/*
 * Bridges buffer_t and the Halide runtime's own buffer type: DescribeHost() builds the former,
 * LegacyBufferView presents one as the latter, and SyncBack() afterwards carries the host dirty
 * flag back.
 */
#include "tone_mapper/legacy_buffer.h"

namespace tone_mapper {

buffer_t DescribeHost(uint8_t* host, int32_t elem_size, std::initializer_list<LegacyDim> dims) {
  buffer_t b = {};
  b.host = host;
  b.elem_size = elem_size;
  int d = 0;
  for (const LegacyDim& dim : dims) {
    // buffer_t has room for four dimensions; further ones are dropped.
    if (d == 4) break;
    b.extent[d] = dim.extent;
    b.stride[d] = dim.stride;
    ++d;
  }
  return b;
}

LegacyBufferView::LegacyBufferView(buffer_t* legacy) : legacy_(legacy), dims_(), buffer_() {
  if (legacy_ == nullptr) return;
  int dimensions = 0;
  // The first zero extent ends the count: extents 640, 480, 3, 0 give three dimensions, and a
  // leading 0 gives none.
  while (dimensions < 4 && legacy_->extent[dimensions] != 0) {
    dims_[dimensions].min = legacy_->min[dimensions];
    dims_[dimensions].extent = legacy_->extent[dimensions];
    dims_[dimensions].stride = legacy_->stride[dimensions];
    ++dimensions;
  }
  // Sizes above 16 bytes would overflow the 8-bit bit count; 0 bits is a
  // type that no pipeline accepts.
  int32_t size = legacy_->elem_size;
  uint8_t bits = (size > 0 && size <= 16) ? static_cast<uint8_t>(size * 8) : 0;
  buffer_.host = legacy_->host;
  buffer_.type = halide_type_t(halide_type_uint, bits);
  buffer_.dimensions = dimensions;
  // Points into this object, so the view must outlive every use of buffer_.
  buffer_.dim = dims_;
  buffer_.flags = legacy_->host_dirty ? halide_buffer_flag_host_dirty : 0;
}

void LegacyBufferView::SyncBack() {
  if (legacy_ == nullptr) return;
  legacy_->host_dirty = (buffer_.flags & halide_buffer_flag_host_dirty) != 0;
}

}  // namespace tone_mapper
