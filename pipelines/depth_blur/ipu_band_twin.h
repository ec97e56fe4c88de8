// What the two band-blur twins share: their argument checks, in the order a
// generated CPU pipeline makes them, and their small scalar rows.
#ifndef PIPELINES_DEPTH_BLUR_IPU_BAND_TWIN_H_
#define PIPELINES_DEPTH_BLUR_IPU_BAND_TWIN_H_

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "pipelines/ipu_twin/twin_call.h"

namespace depth_blur {
namespace band_twin {

inline int32_t Clamp(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<int32_t>(std::min(std::max(v, lo), hi));
}

inline ipu_twin::Parameter Unsigned(const char* name, int bits, uint64_t value) {
  return ipu_twin::Parameter{name, ipu_twin::kScalar, halide_type_uint, bits, 0, ipu_twin::kNone,
                             value};
}

// A constraint "var" = "constrained" with both values.
struct Rule {
  const char* var;
  int32_t value;
  const char* constrained;
  int32_t required;
};

// A buffer argument with the texts its reports use.
struct Arg {
  halide_buffer_t* buffer;
  const char* text;  // "Input buffer image"
  const char* name;  // "image"
  halide_type_t type;
  int dims;
};

// A required region of one dimension of an argument.
struct Cover {
  const Arg* arg;
  int dim;
  ipu_twin::Range range;
};

// Types and dimension counts, regions, constraints and sizes; the first
// failure's code, or 0.
inline int CheckArguments(ipu_twin::TwinCall& call, std::initializer_list<Arg> args,
                          std::initializer_list<Cover> covers, std::initializer_list<Rule> rules) {
  for (const Arg& a : args) {
    if (int e = call.Type(a.buffer, a.text, a.type)) return e;
    if (int e = call.Dimensions(a.buffer, a.text, a.dims)) return e;
  }
  for (const Cover& c : covers) {
    if (int e = call.Covers(c.arg->buffer, c.arg->text, c.dim, c.range)) return e;
  }
  for (const Rule& r : rules) {
    if (int e = call.Constraint(r.var, r.value, r.constrained, r.required)) return e;
  }
  for (const Arg& a : args) {
    if (int e = call.Size(a.buffer, a.name)) return e;
  }
  return 0;
}

// An IPU-only image buffer over `region` (dense, planar), for
// halide_device_malloc.
inline void Describe(halide_buffer_t* buffer, halide_dimension_t* dims, halide_type_t type,
                     std::initializer_list<ipu_twin::Range> region) {
  *buffer = halide_buffer_t{};
  buffer->type = type;
  buffer->dim = dims;
  buffer->dimensions = static_cast<int32_t>(region.size());
  int32_t stride = 1, d = 0;
  for (const ipu_twin::Range& r : region) {
    dims[d++] = halide_dimension_t(r.min, r.extent, stride);
    stride *= r.extent;
  }
}

}  // namespace band_twin
}  // namespace depth_blur

#endif  // PIPELINES_DEPTH_BLUR_IPU_BAND_TWIN_H_
