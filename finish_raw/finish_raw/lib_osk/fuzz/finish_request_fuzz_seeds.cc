// Writes the finish request fuzzer's seeds: a Bayer and an RGB finish of a
// 32 x 16 frame (and the Bayer one over a gain map of raw bytes, which holds
// NaNs), a finish whose numbers sit on the bounds the service keeps, and a
// depth blur of a 16 x 12 and a 40 x 20 portrait, each with the slots its
// request reads, in the fuzzer's framing.
//   finish_request_fuzz_seeds OUT_DIR
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "HalideRuntime.h"
#include "common/end_point/dma_buffer.pb.h"
#include "finish_raw/proto/osk_depth_blur.pb.h"
#include "finish_raw/proto/osk_finish.pb.h"

namespace {

using mosaro::HalideBuffer;

// The service's input slots.
enum Slot { kGainMap = 0, kFrame = 1, kImage = 2, kDisparity = 3, kMask = 4, kSlots = 5 };

struct Dim {
  int32_t min, extent, stride;
};

HalideBuffer Field(halide_type_code_t code, int bits, std::vector<Dim> dims, bool dense) {
  HalideBuffer f;
  std::string dim_bytes;
  size_t elements = 1;
  for (const Dim& d : dims) {
    halide_dimension_t h(d.min, d.extent, d.stride);
    dim_bytes.append(reinterpret_cast<const char*>(&h), sizeof(h));
    elements *= d.extent;
  }
  f.set_dim(dim_bytes);
  f.set_dimensions(static_cast<int32_t>(dims.size()));
  halide_type_t type(code, bits);
  f.set_type(&type, sizeof(type));
  if (dense) f.set_memory(std::string(elements * (bits / 8), '\0'));
  return f;
}

// Slot sizes above the 2048 bytes every buffer has. `raw_gain_map`: the
// gain map's slot gets the fuzzer's byte pattern instead of gains.
void Write(const std::string& path, bool blur, const std::vector<int>& slots,
           const std::vector<size_t>& sizes, const google::protobuf::MessageLite& request,
           bool raw_gain_map = false) {
  std::string out(1 + 2 * kSlots, '\0');
  out[0] = static_cast<char>((blur ? 1 : 0) | (raw_gain_map ? 1 << 6 : 0));
  for (size_t i = 0; i < slots.size(); ++i) {
    out[0] = static_cast<char>(out[0] | (1 << (1 + slots[i])));
    const size_t extra = sizes[i] > 2048 ? sizes[i] - 2048 : 0;
    out[1 + 2 * slots[i]] = static_cast<char>(extra & 0xff);
    out[2 + 2 * slots[i]] = static_cast<char>(extra >> 8);
  }
  std::ofstream(path, std::ios::binary) << out << request.SerializeAsString();
}

tavik::osk::FinishRequest Finish(bool bayer) {
  constexpr int kW = 32, kH = 16;
  tavik::osk::FinishRequest r;
  r.set_execute_on(2);
  r.set_is_bayer(bayer);
  r.set_bayer_pattern(2);
  *r.mutable_frame_meta() =
      Field(halide_type_uint, 16, {{0, kW, 1}, {0, kH, kW}, {0, 4, kW * kH}}, false);
  *r.mutable_gain_map_meta() =
      Field(halide_type_float, 32, {{0, 4, 1}, {0, 4, 4}, {0, 4, 16}}, false);
  *r.mutable_black_levels() = Field(halide_type_uint, 16, {{0, 4, 1}}, true);
  for (auto* f :
       {r.mutable_channel_gains(), r.mutable_shot_noise_factor(), r.mutable_var_read_noise()}) {
    *f = Field(halide_type_float, 32, {{0, 4, 1}}, true);
  }
  for (auto* f : {r.mutable_luma_denoise_strength(), r.mutable_chroma_denoise_strength(),
                  r.mutable_revert_denoise_factor()}) {
    *f = Field(halide_type_float, 32, {{0, 2, 1}}, true);
  }
  *r.mutable_sharpen_curves() =
      Field(halide_type_float, 32, {{0, 4, 1}, {0, 3, 4}, {0, 2, 12}}, true);
  *r.mutable_ccm() = Field(halide_type_float, 32, {{0, 3, 1}, {0, 3, 3}}, true);
  for (auto* f : {r.mutable_tonemap_curves(), r.mutable_weight_curves()}) {
    *f = Field(halide_type_int, 16, {{0, 4096, 1}, {0, 3, 4096}}, true);
  }
  for (auto* f : {r.mutable_raw_sat_curve(), r.mutable_raw_sat_curve_inverse()}) {
    *f = Field(halide_type_int, 16, {{0, 4096, 1}}, true);
  }
  *r.mutable_lcf_lerp_map() = Field(halide_type_uint, 8, {{0, kW, 1}, {0, kH, kW}}, true);
  *r.mutable_adjustment_lut() =
      Field(halide_type_float, 32, {{0, 5, 1}, {-4, 9, 5}, {-4, 9, 45}, {0, 2, 405}}, true);
  r.set_chromatic_aberration_radius(6);
  r.set_use_bgu(true);
  // The Bayer planes are half the picture's size.
  const int out_w = bayer ? kW * 2 : kW, out_h = bayer ? kH * 2 : kH;
  r.set_output_width(out_w);
  r.set_output_height(out_h);
  *r.mutable_output_meta() =
      Field(halide_type_uint, 8, {{0, out_w, 3}, {0, out_h, out_w * 3}, {0, 3, 1}}, false);
  return r;
}

tavik::osk::DepthBlurRequest Blur(int w, int h) {
  tavik::osk::DepthBlurRequest r;
  *r.mutable_image_meta() =
      Field(halide_type_uint, 8, {{0, w, 3}, {0, h, w * 3}, {0, 3, 1}}, false);
  *r.mutable_disparity_meta() = Field(halide_type_uint, 8, {{0, w, 1}, {0, h, w}}, false);
  *r.mutable_mask_meta() = Field(halide_type_uint, 8, {{0, w, 1}, {0, h, w}}, false);
  *r.mutable_output_meta() =
      Field(halide_type_uint, 8, {{0, w, 3}, {0, h, w * 3}, {0, 3, 1}}, false);
  // Radii from 0 at the focus to 8 at either end of the disparity range.
  for (int i = 0; i < 256; ++i) r.add_blur_radii(std::abs(i - 200) * 8.0f / 200);
  r.set_noise_sigma_max(1.0f);
  r.set_noise_luma_cutoff(40);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  Write(dir + "/finish_bayer", false, {kGainMap, kFrame}, {256, 32 * 16 * 4 * 2}, Finish(true));
  Write(dir + "/finish_rgb", false, {kGainMap, kFrame}, {256, 32 * 16 * 4 * 2}, Finish(false));
  Write(dir + "/finish_bayer_raw_gain_map", false, {kGainMap, kFrame}, {256, 32 * 16 * 4 * 2},
        Finish(true), true);
  // The numbers at the service's bounds: a colour matrix of +-64, an
  // exposure of 0, gains and noise of 0 (the fixture's zeros).
  tavik::osk::FinishRequest bounds = Finish(false);
  const float ccm[9] = {64, 0, 0, 0, -64, 0, 0, 0, 1};
  bounds.mutable_ccm()->set_memory(std::string(reinterpret_cast<const char*>(ccm), sizeof(ccm)));
  bounds.set_normalized_max_exposure(0);
  Write(dir + "/finish_bounds", false, {kGainMap, kFrame}, {256, 32 * 16 * 4 * 2}, bounds);
  Write(dir + "/depth_blur", true, {kImage, kDisparity, kMask}, {16 * 12 * 3, 16 * 12, 16 * 12},
        Blur(16, 12));
  Write(dir + "/depth_blur_wide", true, {kImage, kDisparity, kMask},
        {40 * 20 * 3, 40 * 20, 40 * 20}, Blur(40, 20));
  return 0;
}
