#include "tone_mapper/pipelines.h"

#include <initializer_list>

#include "HalideRuntime.h"
#include "pipelines/halide_error_handler.h"
#include "planar_to_pixel_halide.h"
#include "rgba_to_uv_halide.h"
#include "rgba_to_y_halide.h"

namespace tone_mapper {
namespace {

struct Named {
  const buffer_t* buffer;
  const char* name;
};

// The runtime takes a buffer without host memory for a bounds query and
// returns success without writing; these pipelines have no bounds queries,
// so such a buffer is refused with the runtime's own error.
int RefuseMissingHost(std::initializer_list<Named> buffers) {
  for (const Named& b : buffers) {
    if (b.buffer != nullptr && b.buffer->host == nullptr) {
      return halide_error_host_is_null(nullptr, b.name);
    }
  }
  return 0;
}

}  // namespace

int RgbaToYHalide(buffer_t* rgba_in_, buffer_t* output_y) {
  pipelines::InstallHalideErrorHandler();
  if (int refused = RefuseMissingHost({{rgba_in_, "rgba_in_"}, {output_y, "output_y"}})) {
    return refused;
  }
  LegacyBufferView in(rgba_in_), out(output_y);
  int result = rgba_to_y_halide(in.get(), out.get());
  out.SyncBack();
  return result;
}

int RgbaToUvHalide(buffer_t* input_rgba_, buffer_t* output_u, buffer_t* output_v) {
  pipelines::InstallHalideErrorHandler();
  if (int refused = RefuseMissingHost(
          {{input_rgba_, "input_rgba_"}, {output_u, "output_uv.0"}, {output_v, "output_uv.1"}})) {
    return refused;
  }
  LegacyBufferView in(input_rgba_), u(output_u), v(output_v);
  int result = rgba_to_uv_halide(in.get(), u.get(), v.get());
  u.SyncBack();
  v.SyncBack();
  return result;
}

int PlanarToPixelHalide(buffer_t* input_img, buffer_t* f0) {
  pipelines::InstallHalideErrorHandler();
  if (int refused = RefuseMissingHost({{input_img, "input_img"}, {f0, "f0"}})) return refused;
  LegacyBufferView in(input_img), out(f0);
  int result = planar_to_pixel_halide(in.get(), out.get());
  out.SyncBack();
  return result;
}

}  // namespace tone_mapper
