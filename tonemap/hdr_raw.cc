#include "tonemap/hdr_raw.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "BeginExposureFusionHalide.h"
#include "CollapseLaplacianPyramidHalide.h"
#include "ContinueExposureFusionHalide.h"
#include "EndExposureFusionHalide.h"
#include "FuseExposuresHalide.h"
#include "PartialFuseExposuresHalide.h"
#include "apps/halide/common/buffer_utils.h"
#include "base/commandlineflags.h"
#include "base/logging.h"
#include "image/tavik/t_image.h"
#include "image/tavik/tavik_log.h"
#include "pipelines/exposure_fusion/ipu_exposure_fusion.h"
#include "pipelines/halide_error_handler.h"
#include "tonemap/hdr_level_plan.h"

DEFINE_bool(allow_under_exposure, false,
            "Allow AE to expose the final image less than the base frame.  This will give more "
            "visibility into what AE would ideally do to the shot, but it sometimes causes "
            "highlights to turn pink.");
DEFINE_bool(debug_save_hdr, false, "Save HDR intermediate results.");

// Failure lines name the driver also when they come from its helper lambdas.
#define HDR_LOG_ERROR(...)                                                                 \
  ::tavik::TavikLog(::tavik::TavikLogLevel::kError, __FILE__, __LINE__, "RunHdrAndLcaRaw", \
                    __VA_ARGS__)

namespace tavik {
namespace {

using Halide::Runtime::Buffer;

int32_t Extent(const halide_buffer_t* buffer, int d) {
  return d < buffer->dimensions ? buffer->dim[d].extent : 1;
}

// Moves a view to level coordinates from 0 in place: the samples and the
// device allocation stay where they are. Buffer::translate would let go of
// the device side, and with it a zero-copy IPU image's link to its memory:
// the twins would then work on a copy that the caller never sees.
template <typename T>
void MoveToOrigin(Buffer<T>* image) {
  halide_buffer_t* b = image->raw_buffer();
  for (int d = 0; d < 2 && d < b->dimensions; ++d) b->dim[d].min = 0;
}

// A 2-D view of the first plane of a 3-D level; 2-D levels pass unchanged.
Buffer<int16_t> FirstPlane(Buffer<int16_t> level) {
  if (level.dimensions() == 3) return level.sliced(2, level.dim(2).min());
  return level;
}

// The 8-bit debug copy: each sample divided by 16 towards zero, low 8 bits.
// `output` is three-dimensional (the end step accepted it).
void SaveFusedImage(const Buffer<int16_t>& output, ImageSaver* image_saver) {
  const int32_t width = Extent(output.raw_buffer(), 0), height = Extent(output.raw_buffer(), 1),
                channels = Extent(output.raw_buffer(), 2);
  InterleavedImageU8 image(width, height, channels);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      for (int32_t c = 0; c < channels; ++c) {
        const int16_t sample =
            output(output.dim(0).min() + x, output.dim(1).min() + y, output.dim(2).min() + c);
        image.at(x, y, c) = static_cast<uint8_t>(sample / 16);
      }
    }
  }
  image_saver->Save(image, "hdr_fused.png");
}

}  // namespace

bool ResizeLcfLerpMap(const Buffer<uint8_t>& lcf_lerp_map, const Buffer<int16_t>& reference,
                      bool apply, bool on_ipu, HostImage<uint8_t>* result) {
  const int32_t w = Extent(reference.raw_buffer(), 0), h = Extent(reference.raw_buffer(), 1);
  if (!apply) {
    // The pipelines do not read the map then; any host memory of w x h bytes
    // serves, and the reference's own samples are at least that large.
    halide_dimension_t shape[2] = {{0, w, 1, 0}, {0, h, w, 0}};
    result->View(
        Buffer<uint8_t>(reinterpret_cast<uint8_t*>(reference.raw_buffer()->host), 2, shape));
    return true;
  }
  const int32_t e = Extent(lcf_lerp_map.raw_buffer(), 0), n = Extent(lcf_lerp_map.raw_buffer(), 1);
  if (e < 1 || n < 1 || lcf_lerp_map.data() == nullptr) {
    TAVIK_LOG_ERROR("Empty LCF lerp map (%d x %d)", e, n);
    return false;
  }
  const int32_t width = std::max(w, 16), height = std::max(h, 16);
  if (on_ipu) {
    // Its host memory is its IPU allocation, as the twins stream it.
    result->View(AllocateIpuBuffer<uint8_t>(width, height, 0));
  } else if (!result->Allocate(width, height, 0)) {
    TAVIK_LOG_ERROR("Cannot allocate a %d x %d lerp map", width, height);
    return false;
  }
  Buffer<uint8_t>& map = result->buffer();
  memset(map.data(), 0, map.size_in_bytes());
  // Straight from the map: an intermediate of w x (map rows) could be far
  // larger than both images.
  const int32_t x0 = lcf_lerp_map.dim(0).min();
  const int32_t y0 = lcf_lerp_map.dimensions() > 1 ? lcf_lerp_map.dim(1).min() : 0;
  std::vector<int32_t> source_x(w);
  for (int32_t x = 0; x < w; ++x) {
    const int64_t sx = (w / 2 + static_cast<int64_t>(x) * e) / w;
    source_x[x] = x0 + static_cast<int32_t>(std::min<int64_t>(sx, e - 1));
  }
  for (int32_t y = 0; y < h; ++y) {
    const int64_t sy = (h / 2 + static_cast<int64_t>(y) * n) / h;
    const int32_t row = y0 + static_cast<int32_t>(std::min<int64_t>(sy, n - 1));
    for (int32_t x = 0; x < w; ++x) {
      map(x, y) = lcf_lerp_map.dimensions() > 1 ? lcf_lerp_map(source_x[x], row)
                                                : lcf_lerp_map(source_x[x]);
    }
  }
  map.set_host_dirty();
  return true;
}

bool IpuLevelPlanFits(int32_t width, int32_t height, int32_t curves, int32_t max_ipu_level_size) {
  // The IPU road hands the levels to the CPU at the switch and back on the
  // way up: it needs levels on both sides of the switch. A small or a long,
  // thin image has none.
  const HdrLevelPlan plan = PlanHdrLevels(width, height, max_ipu_level_size);
  if (IpuRoadFits(plan, curves)) return true;
  HDR_LOG_ERROR("No IPU level plan for %d x %d: %d levels, switch at level %d", width, height,
                plan.level_count, plan.ipu_level_switch);
  return false;
}

bool RunHdrAndLcaRaw(bool use_ipu, Buffer<int16_t> input, Buffer<int16_t> tonemap_curves,
                     Buffer<int16_t> weight_curves, Buffer<int16_t> inverse_raw_tonemap_curve,
                     Buffer<uint8_t> lcf_lerp_map, void* user_context, TimingTable* timing_table,
                     ImageSaver* image_saver, Buffer<int16_t> output, int32_t max_ipu_level_size) {
  pipelines::InstallHalideErrorHandler();
  const double t0 = ElapsedSeconds();
  auto timing = [&](const char* phase, double start) {
    if (timing_table != nullptr) timing_table->AddElapsedLine(phase, start);
  };
  const int32_t n = Extent(tonemap_curves.raw_buffer(), 1);
  const int32_t width = Extent(input.raw_buffer(), 0), height = Extent(input.raw_buffer(), 1);
  if (n < 1 || n > 5) {
    HDR_LOG_ERROR("Unsupported number of tone curves: %d, the fusion takes 1 to 5", n);
    return false;
  }
  if (width < 1 || height < 1 || input.data() == nullptr) {
    HDR_LOG_ERROR("Empty input image");
    return false;
  }
  // The pipelines work in level coordinates from 0: views of a region
  // elsewhere in a larger image are moved there, without moving samples.
  MoveToOrigin(&input);
  MoveToOrigin(&output);
  const int32_t channels = 2 * n - 1;
  // A plan the IPU road cannot run is refused before anything is made.
  if (use_ipu && !IpuLevelPlanFits(width, height, n, max_ipu_level_size)) return false;
  const HdrLevelPlan plan = PlanHdrLevels(width, height, max_ipu_level_size);
  auto level_width = [&](int32_t level) { return HdrLevelExtent(width, level); };
  auto level_height = [&](int32_t level) { return HdrLevelExtent(height, level); };
  auto allocate = [&](HostImage<int16_t>* image, int32_t level, int32_t planes,
                      bool on_ipu = false) {
    if (on_ipu) {
      image->View(AllocateIpuBuffer<int16_t>(level_width(level), level_height(level), planes));
      return true;
    }
    if (image->Allocate(level_width(level), level_height(level), planes)) return true;
    HDR_LOG_ERROR("Cannot allocate pyramid level %d", level);
    return false;
  };
  auto failed = [](const char* pipeline) {
    HDR_LOG_ERROR("%s failed.\n", pipeline);
    return false;
  };

  // Begin: fused Laplacian level 0 and Gaussian level 1.
  std::vector<HostImage<int16_t>> l_pyramid(1);
  HostImage<int16_t> gaussian;
  if (!allocate(&l_pyramid[0], 0, 0, use_ipu) || !allocate(&gaussian, 1, channels, use_ipu)) {
    return false;
  }
  const double t1 = ElapsedSeconds();
  HdrLevelOptions options = OptionsForHdrLevel(std::max(width, height));
  HostImage<uint8_t> lerp;
  if (!ResizeLcfLerpMap(lcf_lerp_map, input, options.apply_lcf, use_ipu, &lerp)) return false;
  auto begin = use_ipu ? IpuBeginExposureFusionHalide : BeginExposureFusionHalide;
  if (begin(user_context, input, tonemap_curves, weight_curves, options.apply_lcf, lerp.buffer(),
            options.apply_dhs, l_pyramid[0].buffer(), gaussian.buffer()) != 0) {
    return failed("BeginExposureFusionHalide");
  }
  timing("   Exposure fusion - begin", t1);
  const double t2 = ElapsedSeconds();

  // Walking down: one band and the next Gaussian level per level.
  // Levels below the switch stay on the IPU; at the switch the level moves
  // to host memory once (zero copy: a sync, not a copy).
  bool use_ipu_next_launch = use_ipu;
  for (int32_t level = 1; level < plan.level_count; ++level) {
    if (static_cast<int32_t>(l_pyramid.size()) == plan.ipu_level_switch) {
      if (gaussian.buffer().device_dirty() && gaussian.buffer().copy_to_host() != 0) {
        HDR_LOG_ERROR("Cannot bring pyramid level %d to the host", level);
        return false;
      }
      use_ipu_next_launch = false;
    }
    HostImage<int16_t> band, next;
    if (!allocate(&band, level, 0, use_ipu_next_launch) ||
        !allocate(&next, level + 1, channels, use_ipu_next_launch)) {
      return false;
    }
    if (plan.fraction > 0.0f && level == plan.level_count - 1) {
      CHECK(!use_ipu_next_launch);
      // The last band stops part of the way: its level is moved towards the
      // fused image by the missing fraction of a level.
      HostImage<int16_t> partial;
      if (!allocate(&partial, level, channels)) return false;
      if (PartialFuseExposuresHalide(user_context, gaussian.buffer(), n, 1.0f - plan.fraction,
                                     partial.buffer()) != 0) {
        return failed("PartialFuseExposuresHalide");
      }
      gaussian = std::move(partial);
    }
    options = OptionsForHdrLevel(std::max(level_width(level), level_height(level)));
    if (!ResizeLcfLerpMap(lcf_lerp_map, gaussian.buffer(), options.apply_lcf, use_ipu, &lerp)) {
      return false;
    }
    auto next_step =
        use_ipu_next_launch ? IpuContinueExposureFusionHalide : ContinueExposureFusionHalide;
    if (next_step(user_context, gaussian.buffer(), tonemap_curves, weight_curves,
                  options.apply_lcf, lerp.buffer(), options.apply_dhs, band.buffer(),
                  next.buffer()) != 0) {
      return failed("ContinueExposureFusionHalide");
    }
    if (use_ipu_next_launch) gaussian.buffer().device_free();
    gaussian = std::move(next);
    l_pyramid.push_back(std::move(band));
  }

  // Top: the exposures of the coarsest level blended into one image.
  if (n >= 2) {
    HostImage<int16_t> top;
    if (!allocate(&top, static_cast<int32_t>(l_pyramid.size()), 0)) return false;
    if (FuseExposuresHalide(user_context, gaussian.buffer(), n, top.buffer()) != 0) {
      return failed("FuseExposuresHalide");
    }
    gaussian = std::move(top);
  }

  // Walking up to level 1; band 0 is added by the end step.
  while (l_pyramid.size() >= 2) {
    const int32_t level = static_cast<int32_t>(l_pyramid.size()) - 1;
    HostImage<int16_t> collapsed;
    if (!allocate(&collapsed, level, 0, use_ipu_next_launch)) return false;
    Buffer<int16_t> g_pyramid_top_slice0 = FirstPlane(gaussian.buffer());
    Buffer<int16_t> l_pyramid_slice0 = FirstPlane(l_pyramid.back().buffer());
    CHECK_EQ(g_pyramid_top_slice0.dimensions(), 2);
    CHECK_EQ(l_pyramid_slice0.dimensions(), 2);
    auto collapse =
        use_ipu_next_launch ? IpuCollapseLaplacianPyramidHalide : CollapseLaplacianPyramidHalide;
    if (collapse(user_context, g_pyramid_top_slice0, l_pyramid_slice0, collapsed.buffer()) != 0) {
      return failed("CollapseLaplacianPyramidHalide");
    }
    if (use_ipu_next_launch) {
      // The plane views share the device allocations: they go first.
      g_pyramid_top_slice0 = Buffer<int16_t>();
      l_pyramid_slice0 = Buffer<int16_t>();
      gaussian.buffer().device_free();
      l_pyramid.back().buffer().device_free();
    }
    gaussian = std::move(collapsed);
    l_pyramid.pop_back();
    if (static_cast<int32_t>(l_pyramid.size()) == plan.ipu_level_switch) {
      // Back below the switch: the twins copy the level in.
      gaussian.buffer().set_host_dirty();
      use_ipu_next_launch = use_ipu;
    }
  }
  timing("   Exposure fusion - middle", t2);

  // End. With one exposure and one level the Gaussian level 1 is still the
  // one-plane level of the begin step.
  const double t3 = ElapsedSeconds();
  auto end = use_ipu ? IpuEndExposureFusionHalide : EndExposureFusionHalide;
  if (end(user_context, input, FirstPlane(gaussian.buffer()), l_pyramid[0].buffer(),
          inverse_raw_tonemap_curve, output) != 0) {
    return failed("EndExposureFusionHalide");
  }
  if (use_ipu) {
    gaussian.buffer().device_free();
    l_pyramid[0].buffer().device_free();
  }
  l_pyramid.clear();
  timing("   Exposure fusion - end", t3);

  if (image_saver != nullptr && FLAGS_debug_save_hdr) SaveFusedImage(output, image_saver);
  timing("  Local tonemapping - total", t0);
  return true;
}

}  // namespace tavik
