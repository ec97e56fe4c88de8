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

// Failure lines name the driver also when they come from its steps.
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

namespace {

// One fusion's pyramids and the steps that build them, in the order they
// run: the begin step makes Laplacian level 0 and Gaussian level 1, the walk
// down one band and the next Gaussian level per level, the top blends the
// coarsest level's exposures, the walk up collapses the bands back to level
// 1 and the end step adds band 0. Each step is false after an error line.
class HdrFusionRun {
 public:
  HdrFusionRun(bool use_ipu, void* user_context, int32_t width, int32_t height, int32_t n,
               int32_t max_ipu_level_size, Buffer<int16_t>& tonemap_curves,
               Buffer<int16_t>& weight_curves, Buffer<uint8_t>& lcf_lerp_map)
      : use_ipu_(use_ipu),
        user_context_(user_context),
        width_(width),
        height_(height),
        n_(n),
        channels_(2 * n - 1),
        plan_(PlanHdrLevels(width, height, max_ipu_level_size)),
        tonemap_curves_(tonemap_curves),
        weight_curves_(weight_curves),
        lcf_lerp_map_(lcf_lerp_map) {}

  bool AllocateBegin();
  bool Begin(Buffer<int16_t>& input);
  bool WalkDown();
  bool FuseTop();
  bool WalkUp();
  bool End(Buffer<int16_t>& input, Buffer<int16_t>& inverse_raw_tonemap_curve,
           Buffer<int16_t>& output);

 private:
  int32_t LevelWidth(int32_t level) const { return HdrLevelExtent(width_, level); }
  int32_t LevelHeight(int32_t level) const { return HdrLevelExtent(height_, level); }
  bool Allocate(HostImage<int16_t>* image, int32_t level, int32_t planes, bool on_ipu = false);
  static bool Failed(const char* pipeline) {
    HDR_LOG_ERROR("%s failed.\n", pipeline);
    return false;
  }
  // One level of the walk down: its band, and the next Gaussian level.
  bool WalkDownLevel(int32_t level);

  const bool use_ipu_;
  void* const user_context_;
  const int32_t width_, height_, n_, channels_;
  const HdrLevelPlan plan_;
  Buffer<int16_t>& tonemap_curves_;
  Buffer<int16_t>& weight_curves_;
  Buffer<uint8_t>& lcf_lerp_map_;

  std::vector<HostImage<int16_t>> l_pyramid_;
  HostImage<int16_t> gaussian_;
  HostImage<uint8_t> lerp_;
  // Levels below the switch stay on the IPU.
  bool use_ipu_next_launch_ = false;
};

bool HdrFusionRun::Allocate(HostImage<int16_t>* image, int32_t level, int32_t planes, bool on_ipu) {
  if (on_ipu) {
    image->View(AllocateIpuBuffer<int16_t>(LevelWidth(level), LevelHeight(level), planes));
    return true;
  }
  if (image->Allocate(LevelWidth(level), LevelHeight(level), planes)) return true;
  HDR_LOG_ERROR("Cannot allocate pyramid level %d", level);
  return false;
}

bool HdrFusionRun::AllocateBegin() {
  l_pyramid_.resize(1);
  return Allocate(&l_pyramid_[0], 0, 0, use_ipu_) && Allocate(&gaussian_, 1, channels_, use_ipu_);
}

bool HdrFusionRun::Begin(Buffer<int16_t>& input) {
  const HdrLevelOptions options = OptionsForHdrLevel(std::max(width_, height_));
  if (!ResizeLcfLerpMap(lcf_lerp_map_, input, options.apply_lcf, use_ipu_, &lerp_)) return false;
  auto begin = use_ipu_ ? IpuBeginExposureFusionHalide : BeginExposureFusionHalide;
  if (begin(user_context_, input, tonemap_curves_, weight_curves_, options.apply_lcf,
            lerp_.buffer(), options.apply_dhs, l_pyramid_[0].buffer(), gaussian_.buffer()) != 0) {
    return Failed("BeginExposureFusionHalide");
  }
  return true;
}

// At the switch the level moves to host memory once (zero copy: a sync, not
// a copy).
bool HdrFusionRun::WalkDown() {
  use_ipu_next_launch_ = use_ipu_;
  for (int32_t level = 1; level < plan_.level_count; ++level) {
    if (static_cast<int32_t>(l_pyramid_.size()) == plan_.ipu_level_switch) {
      if (gaussian_.buffer().device_dirty() && gaussian_.buffer().copy_to_host() != 0) {
        HDR_LOG_ERROR("Cannot bring pyramid level %d to the host", level);
        return false;
      }
      use_ipu_next_launch_ = false;
    }
    if (!WalkDownLevel(level)) return false;
  }
  return true;
}

bool HdrFusionRun::WalkDownLevel(int32_t level) {
  HostImage<int16_t> band, next;
  if (!Allocate(&band, level, 0, use_ipu_next_launch_) ||
      !Allocate(&next, level + 1, channels_, use_ipu_next_launch_)) {
    return false;
  }
  if (plan_.fraction > 0.0f && level == plan_.level_count - 1) {
    CHECK(!use_ipu_next_launch_);
    // The last band stops part of the way: its level is moved towards the
    // fused image by the missing fraction of a level.
    HostImage<int16_t> partial;
    if (!Allocate(&partial, level, channels_)) return false;
    if (PartialFuseExposuresHalide(user_context_, gaussian_.buffer(), n_, 1.0f - plan_.fraction,
                                   partial.buffer()) != 0) {
      return Failed("PartialFuseExposuresHalide");
    }
    gaussian_ = std::move(partial);
  }
  const HdrLevelOptions options =
      OptionsForHdrLevel(std::max(LevelWidth(level), LevelHeight(level)));
  if (!ResizeLcfLerpMap(lcf_lerp_map_, gaussian_.buffer(), options.apply_lcf, use_ipu_, &lerp_)) {
    return false;
  }
  auto next_step =
      use_ipu_next_launch_ ? IpuContinueExposureFusionHalide : ContinueExposureFusionHalide;
  if (next_step(user_context_, gaussian_.buffer(), tonemap_curves_, weight_curves_,
                options.apply_lcf, lerp_.buffer(), options.apply_dhs, band.buffer(),
                next.buffer()) != 0) {
    return Failed("ContinueExposureFusionHalide");
  }
  if (use_ipu_next_launch_) gaussian_.buffer().device_free();
  gaussian_ = std::move(next);
  l_pyramid_.push_back(std::move(band));
  return true;
}

bool HdrFusionRun::FuseTop() {
  if (n_ < 2) return true;
  HostImage<int16_t> top;
  if (!Allocate(&top, static_cast<int32_t>(l_pyramid_.size()), 0)) return false;
  if (FuseExposuresHalide(user_context_, gaussian_.buffer(), n_, top.buffer()) != 0) {
    return Failed("FuseExposuresHalide");
  }
  gaussian_ = std::move(top);
  return true;
}

bool HdrFusionRun::WalkUp() {
  while (l_pyramid_.size() >= 2) {
    const int32_t level = static_cast<int32_t>(l_pyramid_.size()) - 1;
    HostImage<int16_t> collapsed;
    if (!Allocate(&collapsed, level, 0, use_ipu_next_launch_)) return false;
    Buffer<int16_t> g_pyramid_top_slice0 = FirstPlane(gaussian_.buffer());
    Buffer<int16_t> l_pyramid_slice0 = FirstPlane(l_pyramid_.back().buffer());
    CHECK_EQ(g_pyramid_top_slice0.dimensions(), 2);
    CHECK_EQ(l_pyramid_slice0.dimensions(), 2);
    auto collapse =
        use_ipu_next_launch_ ? IpuCollapseLaplacianPyramidHalide : CollapseLaplacianPyramidHalide;
    if (collapse(user_context_, g_pyramid_top_slice0, l_pyramid_slice0, collapsed.buffer()) != 0) {
      return Failed("CollapseLaplacianPyramidHalide");
    }
    if (use_ipu_next_launch_) {
      // The plane views share the device allocations: they go first.
      g_pyramid_top_slice0 = Buffer<int16_t>();
      l_pyramid_slice0 = Buffer<int16_t>();
      gaussian_.buffer().device_free();
      l_pyramid_.back().buffer().device_free();
    }
    gaussian_ = std::move(collapsed);
    l_pyramid_.pop_back();
    if (static_cast<int32_t>(l_pyramid_.size()) == plan_.ipu_level_switch) {
      // Back below the switch: the twins copy the level in.
      gaussian_.buffer().set_host_dirty();
      use_ipu_next_launch_ = use_ipu_;
    }
  }
  return true;
}

// With one exposure and one level the Gaussian level 1 is still the
// one-plane level of the begin step.
bool HdrFusionRun::End(Buffer<int16_t>& input, Buffer<int16_t>& inverse_raw_tonemap_curve,
                       Buffer<int16_t>& output) {
  auto end = use_ipu_ ? IpuEndExposureFusionHalide : EndExposureFusionHalide;
  if (end(user_context_, input, FirstPlane(gaussian_.buffer()), l_pyramid_[0].buffer(),
          inverse_raw_tonemap_curve, output) != 0) {
    return Failed("EndExposureFusionHalide");
  }
  if (use_ipu_) {
    gaussian_.buffer().device_free();
    l_pyramid_[0].buffer().device_free();
  }
  l_pyramid_.clear();
  return true;
}

}  // namespace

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
  // A plan the IPU road cannot run is refused before anything is made.
  if (use_ipu && !IpuLevelPlanFits(width, height, n, max_ipu_level_size)) return false;
  HdrFusionRun run(use_ipu, user_context, width, height, n, max_ipu_level_size, tonemap_curves,
                   weight_curves, lcf_lerp_map);

  if (!run.AllocateBegin()) return false;
  const double t1 = ElapsedSeconds();
  if (!run.Begin(input)) return false;
  timing("   Exposure fusion - begin", t1);

  const double t2 = ElapsedSeconds();
  if (!run.WalkDown() || !run.FuseTop() || !run.WalkUp()) return false;
  timing("   Exposure fusion - middle", t2);

  const double t3 = ElapsedSeconds();
  if (!run.End(input, inverse_raw_tonemap_curve, output)) return false;
  timing("   Exposure fusion - end", t3);

  if (image_saver != nullptr && FLAGS_debug_save_hdr) SaveFusedImage(output, image_saver);
  timing("  Local tonemapping - total", t0);
  return true;
}

}  // namespace tavik
