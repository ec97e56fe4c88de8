#include "finish_raw/finish_raw/lib_osk/osk_finish_service.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include "HalideBuffer.h"
#include "HalideRuntime.h"
#include "apps/halide/common/runtime_utils.h"
#include "base/logging.h"
#include "common/end_point/dma_buffer.pb.h"
#include "common/end_point/dma_buffer_proto_conversion.h"
#include "finish_raw/portrait_mode/rendering/ipu/portrait_depth_blur.h"
#include "finish_raw/proto/osk_depth_blur.pb.h"
#include "finish_raw/proto/osk_finish.pb.h"
#include "host_sw/api/device_buffer.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"

namespace tavik {

namespace {

using mosaro::HalideBuffer;

// The pipelines' own limit on one buffer's bytes.
constexpr uint64_t kMaxRequestBufferBytes = uint64_t{INT32_MAX};
// The span an output may have beyond twice its elements' bytes.
constexpr uint64_t kOutputSlackBytes = 4096;
constexpr uint64_t kLinkServerOnService10 = (uint64_t{10} << 32) | 1;
constexpr int32_t kLinkChannels = 8;

// How a request hands over an image (see the message schemas).
enum class Use {
  kSlot,    // shape only; the pixels are a slot's DMA buffer
  kBytes,   // shape and pixels in `memory`
  kOutput,  // shape only; the server allocates the result
};

struct FieldRule {
  const char* name;
  halide_type_code_t code;
  int bits;
  int dimensions;
  Use use;
  int slot;  // for kSlot
};

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The pipeline lock: held while a request runs its pipeline, so that
// shut-down can wait for the IPU to fall idle before it frees the graphs.
std::mutex& PipelineMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::atomic<bool> pipeline_running{false};
std::atomic<bool> stopping{false};

// A shape-only runtime buffer with its dimension array, from HalideBuffer
// conversion; frees what it owns (not a device side, which is given away or
// freed explicitly before).
struct OwnedBuffer {
  halide_buffer_t* raw = nullptr;
  OwnedBuffer() = default;
  explicit OwnedBuffer(halide_buffer_t* b) : raw(b) {}
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  ~OwnedBuffer() { mosaro::DeleteHalideBuffer(raw); }
  halide_buffer_t* get() const { return raw; }
};

}  // namespace

OskFinishService::OskFinishService(FinishPipelines pipelines) : pipelines_(pipelines) {
  for (auto& h : input_handles_) h.store(0);
}

int64_t OskFinishService::SlotHandle(int slot) const {
  if (slot < 0 || slot >= kMaxInputBuffers) return 0;
  return input_handles_[slot].load();
}

bool OskFinishService::PipelineRunning() { return pipeline_running.load(); }

void OskFinishService::StopPipelines() {
  stopping.store(true);
  // Never unlocked: no request starts a pipeline after this.
  PipelineMutex().lock();
}

mosaro::Status OskFinishService::CheckBufferIdPath(const std::vector<int32_t>& path) {
  if (path.empty() || path[0] < 0 || path[0] >= kMaxInputBuffers) {
    return mosaro::ErrorStatus("Quarn invalid buffer id path");
  }
  if (input_handles_[path[0]].load() != 0) return mosaro::ErrorStatus("Quarn buffer slot taken");
  return mosaro::OkStatus();
}

mosaro::Status OskFinishService::DispatchBufferHandle(int64_t handle,
                                                      const std::vector<int32_t>& path) {
  mosaro::Status checked = CheckBufferIdPath(path);
  if (!checked.Ok()) return checked;
  input_handles_[path[0]].store(handle);
  return mosaro::OkStatus();
}

void OskFinishService::ForgetBufferHandle(int64_t handle) {
  // A buffer the phone gave back before any request used it leaves its
  // slot.
  for (auto& slot : input_handles_) {
    int64_t expected = handle;
    slot.compare_exchange_strong(expected, 0);
  }
}

namespace {

// Why an image's elements would alias one another, or null when each
// element has a place of its own. The IPU and the depth-blur driver read
// such a buffer as some other layout, so it is refused rather than run: with
// the dimensions ordered by stride, each must step over the whole of the
// ones inside it.
const char* OverlapProblem(const halide_dimension_t* dims, int dimensions) {
  int order[4] = {0, 1, 2, 3};
  std::stable_sort(order, order + dimensions,
                   [&](int a, int b) { return dims[a].stride < dims[b].stride; });
  int64_t covered = 1;  // elements spanned by the dimensions inside
  for (int i = 0; i < dimensions; ++i) {
    const halide_dimension_t& d = dims[order[i]];
    if (d.extent == 1) continue;
    if (d.stride < covered) {
      return order[i] == 1 ? " rows overlap: its y stride is smaller than a row"
                           : " elements overlap: a stride is smaller than what it steps over";
    }
    covered = int64_t{d.stride} * d.extent;
  }
  return nullptr;
}

// Why `field` breaks `rule`, or "" when it is sound. `slot_size` is the
// recorded size of the slot's DMA buffer (0 when the slot holds none).
std::string FieldProblem(const HalideBuffer& field, const FieldRule& rule, int64_t slot_handle,
                         uint64_t slot_size) {
  const std::string name = rule.name;
  if (field.type().size() != sizeof(halide_type_t)) return name + " type is not 4 bytes";
  halide_type_t type;
  std::memcpy(&type, field.type().data(), sizeof(type));
  if (type.code != rule.code || type.bits != rule.bits || type.lanes != 1) {
    return name + " has the wrong element type";
  }
  if (field.dimensions() != rule.dimensions) {
    return name + " has " + std::to_string(field.dimensions()) +
           " dimensions, the pipeline takes " + std::to_string(rule.dimensions);
  }
  if (field.dim().size() != static_cast<size_t>(rule.dimensions) * sizeof(halide_dimension_t)) {
    return name + " dim does not match its dimensions";
  }
  halide_dimension_t dims[4] = {};
  std::memcpy(dims, field.dim().data(), field.dim().size());
  for (int i = 0; i < rule.dimensions; ++i) {
    if (dims[i].extent < 1) return name + " has an extent below 1";
    if (dims[i].stride < 0) return name + " has a negative stride";
    // The IPU clamps at the images' mins, which must sit on the tiles.
    if (rule.use != Use::kBytes && dims[i].min != 0) return name + " has a min other than 0";
  }
  if (rule.use != Use::kBytes) {
    if (const char* overlap = OverlapProblem(dims, rule.dimensions)) return name + overlap;
  }
  halide_buffer_t shape = {};
  shape.type = type;
  shape.dimensions = rule.dimensions;
  shape.dim = dims;
  uint64_t span = 0;
  if (!mosaro::DmaBufferSpanBytes(shape, &span) || span > kMaxRequestBufferBytes) {
    return name + " spans more than 2147483647 bytes";
  }
  switch (rule.use) {
    case Use::kBytes:
      if (field.memory().size() != span) {
        return name + " memory is " + std::to_string(field.memory().size()) +
               " bytes, its shape spans " + std::to_string(span);
      }
      break;
    case Use::kSlot:
      if (slot_handle == 0 || slot_size == 0) {
        return name + " needs input slot " + std::to_string(rule.slot) + ", which is empty";
      }
      if (span > slot_size) {
        return name + " spans " + std::to_string(span) + " bytes, its slot buffer holds " +
               std::to_string(slot_size);
      }
      break;
    case Use::kOutput: {
      // Glazer allocates an output as the phone lays it out, and hands all
      // of it back: strides that leave most of the span unused would make a
      // few pixels cost up to the span limit. Rows padded for alignment fit.
      uint64_t bytes = (rule.bits + 7) / 8;
      for (int i = 0; i < rule.dimensions && bytes <= span; ++i) {
        bytes *= static_cast<uint64_t>(dims[i].extent);
      }
      if (span > 2 * bytes + kOutputSlackBytes) {
        return name + " spans " + std::to_string(span) + " bytes for " + std::to_string(bytes) +
               " bytes of elements";
      }
      break;
    }
  }
  return "";
}

// The extents of a field that passed FieldProblem.
halide_dimension_t DimOf(const HalideBuffer& field, int d) {
  halide_dimension_t dim = {};
  std::memcpy(&dim, field.dim().data() + d * sizeof(dim), sizeof(dim));
  return dim;
}

// The bytes of an output field that passed FieldProblem.
uint64_t SpanOf(const HalideBuffer& output) {
  halide_dimension_t dims[3] = {DimOf(output, 0), DimOf(output, 1), DimOf(output, 2)};
  halide_buffer_t shape = {};
  shape.type = halide_type_t(halide_type_uint, 8);
  shape.dimensions = 3;
  shape.dim = dims;
  return mosaro::DmaBufferSpanBytes(shape);
}

// A result the phone could not fetch: buffers this small live in plain
// memory, which the link cannot carry, so the request is refused before any
// work rather than answered with a handle that Lock then refuses.
std::string ResultProblem(const HalideBuffer& output) {
  const uint64_t span = SpanOf(output);
  if (span > kMaxMallocDeviceBufferBytes) return "";
  return "output_meta spans " + std::to_string(span) + " bytes; results of " +
         std::to_string(kMaxMallocDeviceBufferBytes) +
         " bytes or less cannot be sent over the link";
}

// Why the finish request's sizes disagree, or "" when they fit together:
// the pipelines take output_width and output_height as the picture's size
// and output_meta as the buffer they fill, so those must agree, and they
// read the picture's rows and columns of the frame (the Bayer frame's
// planes are half its size), which must hold them; a larger frame is only
// partly read.
std::string FinishSizeProblem(const osk::FinishRequest& request) {
  const int32_t w = request.output_width(), h = request.output_height();
  const std::string size = std::to_string(w) + " x " + std::to_string(h);
  if (w < 1 || h < 1) return "output_width x output_height is " + size + ", not at least 1 x 1";
  const halide_dimension_t out_x = DimOf(request.output_meta(), 0);
  const halide_dimension_t out_y = DimOf(request.output_meta(), 1);
  if (out_x.extent != w || out_y.extent != h) {
    return "output_width x output_height " + size + " does not match output_meta's " +
           std::to_string(out_x.extent) + " x " + std::to_string(out_y.extent);
  }
  const int32_t scale = request.is_bayer() ? 2 : 1;
  const int32_t want_x = (w + scale - 1) / scale, want_y = (h + scale - 1) / scale;
  const halide_dimension_t frame_x = DimOf(request.frame_meta(), 0);
  const halide_dimension_t frame_y = DimOf(request.frame_meta(), 1);
  if (frame_x.extent < want_x || frame_y.extent < want_y) {
    return "frame_meta is " + std::to_string(frame_x.extent) + " x " +
           std::to_string(frame_y.extent) + ", an output of " + size + " needs " +
           std::to_string(want_x) + " x " + std::to_string(want_y);
  }
  return ResultProblem(request.output_meta());
}

// Why a float the pipelines would compute with is unusable, or "": a NaN or
// an infinity runs to the end and answers ret 0 with a picture of garbage.
std::string NonFiniteScalar(const char* name, float value) {
  if (std::isfinite(value)) return "";
  return std::string(name) + " is " + std::to_string(value) + ", not a finite number";
}

// The same for every element of a float32 table that passed FieldProblem.
std::string NonFiniteTable(const char* name, const HalideBuffer& field) {
  const std::string& bytes = field.memory();
  for (size_t i = 0; i + sizeof(float) <= bytes.size(); i += sizeof(float)) {
    float value;
    std::memcpy(&value, bytes.data() + i, sizeof(value));
    if (!std::isfinite(value)) {
      return std::string(name) + " holds " + std::to_string(value) + " at element " +
             std::to_string(i / sizeof(float)) + ", not a finite number";
    }
  }
  return "";
}

// A float as the refusals print it: short, and exact enough to find the
// value the phone sent.
std::string FloatText(float value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.9g", value);
  return text;
}

// Why a finite number lies outside [lo, hi], or "". The bounds are what a
// real capture can give, not what looks usual: a value outside is a broken
// request, and it would otherwise be served as a black, white or noisy
// frame with ret 0.
std::string OutOfRange(float value, float lo, float hi) {
  if (value < lo) return ", below " + FloatText(lo);
  if (value > hi) return ", above " + FloatText(hi);
  return "";
}

constexpr float kUnbounded = std::numeric_limits<float>::infinity();

std::string FinishScalarProblem(const osk::FinishRequest& r) {
  const struct {
    const char* name;
    float value;
    float lo, hi;
  } scalars[] = {
      {"green_imbalance_factor", r.green_imbalance_factor(), -kUnbounded, kUnbounded},
      {"chromatic_aberration_luma_threshold", r.chromatic_aberration_luma_threshold(), -kUnbounded,
       kUnbounded},
      {"chromatic_aberration_chroma_threshold", r.chromatic_aberration_chroma_threshold(),
       -kUnbounded, kUnbounded},
      {"chromatic_aberration_suppression", r.chromatic_aberration_suppression(), -kUnbounded,
       kUnbounded},
      {"highlight_saturation", r.highlight_saturation(), -kUnbounded, kUnbounded},
      {"shadow_saturation", r.shadow_saturation(), -kUnbounded, kUnbounded},
      // Exposure time by gain: never negative. No upper bound, since the
      // black-level curve saturates at 7850 and long night exposures at high
      // gain reach far beyond.
      {"normalized_max_exposure", r.normalized_max_exposure(), 0, kUnbounded},
  };
  for (const auto& s : scalars) {
    if (std::string problem = NonFiniteScalar(s.name, s.value); !problem.empty()) return problem;
  }
  for (const auto& s : scalars) {
    if (std::string why = OutOfRange(s.value, s.lo, s.hi); !why.empty()) {
      return std::string(s.name) + " is " + FloatText(s.value) + why;
    }
  }
  return "";
}

// The image fields a finish request reads, with the pipeline's argument
// types and dimension counts.
struct FinishField {
  FieldRule rule;
  const HalideBuffer& (osk::FinishRequest::*get)() const;
};

const FinishField kFinishFields[] = {
    {{"frame_meta", halide_type_uint, 16, 3, Use::kSlot, kFrame}, &osk::FinishRequest::frame_meta},
    {{"gain_map_meta", halide_type_float, 32, 3, Use::kSlot, kGainMap},
     &osk::FinishRequest::gain_map_meta},
    {{"black_levels", halide_type_uint, 16, 1, Use::kBytes, -1}, &osk::FinishRequest::black_levels},
    {{"channel_gains", halide_type_float, 32, 1, Use::kBytes, -1},
     &osk::FinishRequest::channel_gains},
    {{"shot_noise_factor", halide_type_float, 32, 1, Use::kBytes, -1},
     &osk::FinishRequest::shot_noise_factor},
    {{"var_read_noise", halide_type_float, 32, 1, Use::kBytes, -1},
     &osk::FinishRequest::var_read_noise},
    {{"luma_denoise_strength", halide_type_float, 32, 1, Use::kBytes, -1},
     &osk::FinishRequest::luma_denoise_strength},
    {{"chroma_denoise_strength", halide_type_float, 32, 1, Use::kBytes, -1},
     &osk::FinishRequest::chroma_denoise_strength},
    {{"revert_denoise_factor", halide_type_float, 32, 1, Use::kBytes, -1},
     &osk::FinishRequest::revert_denoise_factor},
    {{"sharpen_curves", halide_type_float, 32, 3, Use::kBytes, -1},
     &osk::FinishRequest::sharpen_curves},
    {{"ccm", halide_type_float, 32, 2, Use::kBytes, -1}, &osk::FinishRequest::ccm},
    {{"tonemap_curves", halide_type_int, 16, 2, Use::kBytes, -1},
     &osk::FinishRequest::tonemap_curves},
    {{"weight_curves", halide_type_int, 16, 2, Use::kBytes, -1},
     &osk::FinishRequest::weight_curves},
    {{"raw_sat_curve", halide_type_int, 16, 1, Use::kBytes, -1},
     &osk::FinishRequest::raw_sat_curve},
    {{"raw_sat_curve_inverse", halide_type_int, 16, 1, Use::kBytes, -1},
     &osk::FinishRequest::raw_sat_curve_inverse},
    {{"lcf_lerp_map", halide_type_uint, 8, 2, Use::kBytes, -1}, &osk::FinishRequest::lcf_lerp_map},
    {{"adjustment_lut", halide_type_float, 32, 4, Use::kBytes, -1},
     &osk::FinishRequest::adjustment_lut},
    {{"output_meta", halide_type_uint, 8, 3, Use::kOutput, -1}, &osk::FinishRequest::output_meta},
};

// The float tables whose entries a real capture keeps within bounds; the
// others are only required finite.
const struct {
  const char* name;
  const HalideBuffer& (osk::FinishRequest::*get)() const;
  float lo, hi;
} kFinishTableBounds[] = {
    // White-balance gains scale a channel: a negative one turns it black.
    {"channel_gains", &osk::FinishRequest::channel_gains, 0, kUnbounded},
    // The noise model's shot factor and read variance: never negative (the
    // square root of the model turns them into NaN). No upper bound: a dark
    // frame at high gain is that noisy, and the denoise constants saturate.
    {"shot_noise_factor", &osk::FinishRequest::shot_noise_factor, 0, kUnbounded},
    {"var_read_noise", &osk::FinishRequest::var_read_noise, 0, kUnbounded},
    // The pipelines carry the colour matrix in 16-bit Q9, which holds
    // entries up to 64 in magnitude; a sensor's matrix stays within about 8
    // even in low light, so anything beyond would only be clipped silently.
    {"ccm", &osk::FinishRequest::ccm, -64, 64},
};

// Why the float table `field` (which passed FieldProblem and NonFiniteTable)
// holds an element outside [lo, hi], or "".
std::string OutOfRangeTable(const char* name, const HalideBuffer& field, float lo, float hi) {
  const std::string& bytes = field.memory();
  for (size_t i = 0; i + sizeof(float) <= bytes.size(); i += sizeof(float)) {
    float value;
    std::memcpy(&value, bytes.data() + i, sizeof(value));
    if (std::string why = OutOfRange(value, lo, hi); !why.empty()) {
      return std::string(name) + " holds " + FloatText(value) + " at element " +
             std::to_string(i / sizeof(float)) + why;
    }
  }
  return "";
}

// Why a float table of the request holds an unusable value, or "".
std::string FinishTableProblem(const osk::FinishRequest& request) {
  for (const FinishField& f : kFinishFields) {
    if (f.rule.use != Use::kBytes || f.rule.code != halide_type_float) continue;
    const std::string problem = NonFiniteTable(f.rule.name, (request.*f.get)());
    if (!problem.empty()) return problem;
  }
  for (const auto& b : kFinishTableBounds) {
    const std::string problem = OutOfRangeTable(b.name, (request.*b.get)(), b.lo, b.hi);
    if (!problem.empty()) return problem;
  }
  return "";
}

// Why the gain map in slot 0 holds a value no lens can have, or "": its
// samples are gains, never negative, and a NaN or an infinity would come
// out of the quantiser as some arbitrary gain. `gain_map` is the slot's
// device buffer (null when none); the request's gain_map_meta passed
// FieldProblem, so its span lies inside the buffer. Only the planes the
// pipeline reads are looked at: four Bayer planes, or three colours.
// A buffer the phone never locked has no mapping and none of the phone's
// bytes: it is served as before, unchecked.
std::string GainMapProblem(const osk::FinishRequest& request, OskDeviceBufferHandle gain_map) {
  void* address = nullptr;
  if (gain_map == nullptr ||
      OskQuarnGetDeviceBufferHostAddress(gain_map, &address) != OSK_SUCCESS || address == nullptr) {
    return "";
  }
  const float* samples = static_cast<const float*>(address);
  const halide_dimension_t x = DimOf(request.gain_map_meta(), 0);
  const halide_dimension_t y = DimOf(request.gain_map_meta(), 1);
  const halide_dimension_t c = DimOf(request.gain_map_meta(), 2);
  const int32_t planes = std::min(c.extent, request.is_bayer() ? 4 : 3);
  for (int32_t p = 0; p < planes; ++p) {
    for (int32_t j = 0; j < y.extent; ++j) {
      for (int32_t i = 0; i < x.extent; ++i) {
        float value;
        std::memcpy(&value,
                    samples + int64_t{p} * c.stride + int64_t{j} * y.stride + int64_t{i} * x.stride,
                    sizeof(value));
        if (std::isfinite(value) && value >= 0) continue;
        const std::string where =
            " at (" + std::to_string(i) + ", " + std::to_string(j) + ", " + std::to_string(p) + ")";
        return "gain_map_meta's slot buffer holds " + FloatText(value) + where +
               (std::isfinite(value) ? ", below 0" : ", not a finite number");
      }
    }
  }
  return "";
}

// The raw HDR stage fuses between 1 and 5 exposures.
constexpr int32_t kMaxCurves = 5;

// Why the pipelines cannot finish a picture of the request's size, or "":
// asked before anything is allocated, so that a picture the IPU road has no
// level plan for is refused with its reason rather than answered with a
// result of undefined content.
std::string FinishPlanProblem(const osk::FinishRequest& request, FinishPlanFitsFn plan_fits) {
  const int32_t curves = DimOf(request.tonemap_curves(), 1).extent;
  if (curves > kMaxCurves) {
    return "tonemap_curves holds " + std::to_string(curves) + " curves, the pipelines take 1 to " +
           std::to_string(kMaxCurves);
  }
  const int32_t w = request.output_width(), h = request.output_height();
  if (plan_fits == nullptr || plan_fits(w, h, curves, request.use_bgu())) return "";
  std::string why = "No IPU level plan for " + std::to_string(w) + " x " + std::to_string(h);
  if (request.use_bgu()) why += " (fused at one-eighth size with use_bgu)";
  return why;
}

struct DepthBlurField {
  FieldRule rule;
  const HalideBuffer& (osk::DepthBlurRequest::*get)() const;
};

const DepthBlurField kDepthBlurFields[] = {
    {{"image_meta", halide_type_uint, 8, 3, Use::kSlot, kImage},
     &osk::DepthBlurRequest::image_meta},
    {{"disparity_meta", halide_type_uint, 8, 2, Use::kSlot, kDisparity},
     &osk::DepthBlurRequest::disparity_meta},
    {{"mask_meta", halide_type_uint, 8, 2, Use::kSlot, kMask}, &osk::DepthBlurRequest::mask_meta},
    {{"output_meta", halide_type_uint, 8, 3, Use::kOutput, -1},
     &osk::DepthBlurRequest::output_meta},
};

// The depth-blur driver's entries of blur_radii, one for each disparity code.
constexpr int kBlurRadii = 256;
// The largest noise_sigma_max whose Q8 form fits in 16 bits, rounded down.
constexpr float kMaxNoiseSigma = 127;

// Why the depth-blur driver would refuse the request's shapes or numbers,
// or "": asked before anything is allocated, since the output is made from
// output_meta alone (26754 x 26754 x 3 for a 64 x 48 picture is 2 GB).
// The fields passed FieldProblem.
std::string DepthBlurShapeProblem(const osk::DepthBlurRequest& request) {
  const halide_dimension_t x = DimOf(request.image_meta(), 0), y = DimOf(request.image_meta(), 1);
  const std::string size = std::to_string(x.extent) + " x " + std::to_string(y.extent);
  if (x.extent % 2 != 0 || y.extent % 2 != 0) return "image_meta is " + size + ", not even";
  const struct {
    const char* name;
    const HalideBuffer& field;
  } others[] = {{"disparity_meta", request.disparity_meta()},
                {"mask_meta", request.mask_meta()},
                {"output_meta", request.output_meta()}};
  for (const auto& o : others) {
    const int32_t w = DimOf(o.field, 0).extent, h = DimOf(o.field, 1).extent;
    if (w != x.extent || h != y.extent) {
      return std::string(o.name) + " is " + std::to_string(w) + " x " + std::to_string(h) +
             ", image_meta is " + size;
    }
  }
  const int32_t channels = DimOf(request.image_meta(), 2).extent;
  if (DimOf(request.output_meta(), 2).extent != channels) {
    return "output_meta has " + std::to_string(DimOf(request.output_meta(), 2).extent) +
           " channels, image_meta " + std::to_string(channels);
  }
  if (request.blur_radii_size() != kBlurRadii) {
    return "blur_radii holds " + std::to_string(request.blur_radii_size()) + " entries, not " +
           std::to_string(kBlurRadii);
  }
  for (int i = 0; i < request.blur_radii_size(); ++i) {
    if (!std::isfinite(request.blur_radii(i))) {
      return "blur_radii holds " + std::to_string(request.blur_radii(i)) + " at entry " +
             std::to_string(i) + ", not a finite number";
    }
  }
  const float sigma = request.noise_sigma_max();
  if (std::string problem = NonFiniteScalar("noise_sigma_max", sigma); !problem.empty()) {
    return problem;
  }
  // A deviation is never negative, and the finish stage holds it in 16-bit
  // Q8, where 128 and more wrap round to a negative strength. The grain a
  // phone adds is a level or two of 255.
  if (std::string why = OutOfRange(sigma, 0, kMaxNoiseSigma); !why.empty()) {
    return "noise_sigma_max is " + FloatText(sigma) + why;
  }
  return "";
}

// A shape-only buffer for a field that passed FieldProblem; with
// `allocate`, with host memory of its span (and the field's bytes unless
// `skip_memory`). Null only when the allocation fails.
halide_buffer_t* FromField(const HalideBuffer& field, bool skip_memory, bool allocate) {
  std::string error;
  halide_buffer_t* b = mosaro::HalideBufferFromProto(field, skip_memory, allocate, &error);
  if (b == nullptr) LOG(ERROR) << "Cannot build buffer: " << error;
  return b;
}

}  // namespace

// Makes the slot's DMA buffer the device side of `buffer` (its host pointer
// the buffer's mapping), device-dirty. On the co-processor the DMA service
// lends it; elsewhere the runtime wraps the same device buffer directly, so
// that the copy to host of the finish road reads it through its mapping.
static bool WrapSlotBuffer(mosaro::DmaService* service, bool on_server, int64_t handle,
                           halide_buffer_t* buffer) {
  if (on_server) {
    mosaro::Status lent = service->WrapDmaBufferInHalideBuffer(buffer, handle);
    if (!lent.Ok()) {
      LOG(ERROR) << "Cannot wrap slot buffer: " << lent.message();
      return false;
    }
    // Wrapping locked the buffer for its host address; from here on it is
    // the IPU's input, so the CPU's hold ends (the mapping stays, for the
    // host tables that read it). A buffer still locked when a job starts is
    // then a real fault again.
    if (OskQuarnUnlockDeviceBuffer(service->DmaDeviceBuffer(handle)) != OSK_SUCCESS) {
      LOG(ERROR) << "Cannot unlock slot buffer";
      return false;
    }
    return true;
  }
  OskDeviceBufferHandle device = service->DmaDeviceBuffer(handle);
  if (device == nullptr || halide_ipu_wrap_device_handle(nullptr, buffer, device, 0) != 0) {
    return false;
  }
  buffer->flags |= halide_buffer_flag_device_dirty;
  return true;
}

// Ends the use of a slot buffer wrapped into `buffer`: the runtime's
// record is taken off and the DMA buffer deleted, unless the pipeline freed
// the device side itself (that deleted it). Either way its handle is marked
// consumed, so that only Release still takes it.
static void ConsumeWrapped(mosaro::DmaService* service, int64_t handle, halide_buffer_t* buffer) {
  const bool still_attached = buffer->device != 0;
  if (still_attached) halide_device_detach_native(nullptr, buffer);
  // The host pointer was the mapping, not ours to free.
  buffer->host = nullptr;
  service->ConsumeDmaBuffer(handle, still_attached);
}

void OskFinishService::OskFinishOnQuarn(const osk::FinishRequest& request,
                                        osk::FinishResponse* response) {
  const auto start = std::chrono::steady_clock::now();
  auto refuse = [&](const std::string& why) {
    LOG(ERROR) << "FinishRequest refused: " << why;
    response->set_ret(-1);
  };
  // Every limit is checked before the IPU is acquired or a slot emptied.
  if (request.execute_on() != 2) {
    refuse("execute_on is " + std::to_string(request.execute_on()) + ", only 2 (kIpu) is served");
    return;
  }
  FinishPipelineFn pipeline = request.is_bayer() ? pipelines_.bayer : pipelines_.rgb;
  if (pipeline == nullptr) {
    refuse(std::string(request.is_bayer() ? "the Bayer" : "the RGB") +
           " FinishRawHalide pipeline is not part of this build");
    return;
  }
  for (const FinishField& f : kFinishFields) {
    int64_t handle = f.rule.use == Use::kSlot ? input_handles_[f.rule.slot].load() : 0;
    uint64_t size = 0;
    if (handle != 0 && !DmaBufferSize(handle, &size)) size = 0;
    const std::string problem = FieldProblem((request.*f.get)(), f.rule, handle, size);
    if (!problem.empty()) {
      refuse(problem);
      return;
    }
  }
  for (const std::string& problem :
       {FinishSizeProblem(request), FinishScalarProblem(request), FinishTableProblem(request),
        GainMapProblem(request, DmaDeviceBuffer(input_handles_[kGainMap].load())),
        FinishPlanProblem(request, pipelines_.plan_fits)}) {
    if (!problem.empty()) {
      refuse(problem);
      return;
    }
  }
  const int64_t gain_handle = input_handles_[kGainMap].load();
  const int64_t frame_handle = input_handles_[kFrame].load();
  OwnedBuffer gain_map(FromField(request.gain_map_meta(), true, false));
  OwnedBuffer frame(FromField(request.frame_meta(), true, false));
  OwnedBuffer output(FromField(request.output_meta(), true, true));
  if (gain_map.get() == nullptr || frame.get() == nullptr || output.get() == nullptr) {
    refuse("the request's buffers cannot be allocated");
    return;
  }
  std::unique_lock<std::mutex> pipeline_lock(PipelineMutex());
  pipeline_running.store(true);
  halide_ipu_acquire_hardware();
  halide_ipu_profiler_set_phase_name("DariroVere: ");
  const bool on_server = IsQuarnServer();
  const bool wrapped = WrapSlotBuffer(this, on_server, gain_handle, gain_map.get()) &&
                       WrapSlotBuffer(this, on_server, frame_handle, frame.get());
  if (wrapped && !on_server) {
    halide_copy_to_host(nullptr, frame.get());
    halide_copy_to_host(nullptr, gain_map.get());
  }
  input_handles_[kGainMap].store(0);
  input_handles_[kFrame].store(0);

  LOG(INFO) << "Server calling FinishRawHalide";
  int ret = -1;
  if (wrapped) {
    std::vector<std::unique_ptr<OwnedBuffer>> tables;
    bool built = true;
    for (const FinishField& f : kFinishFields) {
      if (f.rule.use != Use::kBytes) continue;
      tables.push_back(std::make_unique<OwnedBuffer>(FromField((request.*f.get)(), false, true)));
      built = built && tables.back()->get() != nullptr;
    }
    if (built) {
      // In the order of kFinishFields.
      halide_buffer_t* const* t = nullptr;
      std::vector<halide_buffer_t*> b;
      for (const auto& o : tables) b.push_back(o->get());
      t = b.data();
      ret = pipeline(
          nullptr, frame.get(), request.bayer_pattern(), request.white_level(),
          request.green_imbalance_factor(), t[0], t[1], gain_map.get(), t[2], t[3], t[4], t[5],
          t[6], t[7], t[8], t[9], t[10], t[11], t[12], t[13], request.use_bgu(),
          request.chromatic_aberration_radius(), request.chromatic_aberration_luma_threshold(),
          request.chromatic_aberration_chroma_threshold(),
          request.chromatic_aberration_suppression(), t[14], request.highlight_saturation(),
          request.shadow_saturation(), request.normalized_max_exposure(), request.output_width(),
          request.output_height(), output.get());
    } else {
      LOG(ERROR) << "FinishRequest parameter tables cannot be allocated";
    }
  } else {
    LOG(ERROR) << "FinishRequest slot buffers cannot be wrapped";
  }
  halide_ipu_wait_for_job_queue_empty(nullptr);
  pipeline_running.store(false);
  pipeline_lock.unlock();
  response->set_ret(ret);

  halide_buffer_t* out = output.get();
  // A negative ret (a Halide error, or the buffers above) leaves nothing the
  // phone could use: the answer carries no handle and the output goes. A
  // positive one is the pipeline's own code, answered with the buffer.
  const bool hand_over = ret >= 0;
  if (hand_over && !on_server && out->device != 0) halide_copy_to_host(nullptr, out);
  if (hand_over && on_server && out->device == 0) {
    // A pipeline that failed before its last cluster has no IPU allocation
    // of the output; the phone still gets the buffer, with what it holds.
    out->flags |= halide_buffer_flag_host_dirty;
    halide_copy_to_device(nullptr, out, halide_ipu_device_interface());
  }
  int64_t result_handle = 0;
  mosaro::Status handed =
      hand_over ? CopyToNewDmaBuffer(out, &result_handle) : mosaro::ErrorStatus("failed");
  if (handed.Ok()) {
    mosaro::HalideBufferToProto(*out, response->mutable_output_meta(), true);
    response->mutable_output_meta()->set_buffer_handle(result_handle);
  } else if (hand_over) {
    LOG(ERROR) << "FinishRequest output cannot be handed over: " << handed.message();
    if (ret == 0) response->set_ret(-1);
  }
  if (out->device != 0) {
    if (on_server && handed.Ok()) {
      // The DMA service owns the device buffer now; only the runtime's
      // record of it goes.
      halide_device_detach_native(nullptr, out);
    } else {
      // Copied (or not handed over at all): the IPU allocation is ours.
      halide_device_free(nullptr, out);
    }
  }
  halide_ipu_release_hardware();
  LOG(INFO) << "OskFinishOnQuarn took " << MillisecondsSince(start) << "ms";

  if (wrapped) {
    ConsumeWrapped(this, frame_handle, frame.get());
    ConsumeWrapped(this, gain_handle, gain_map.get());
  } else {
    // A half-wrapped pair: take off what was attached, then consume both.
    if (frame.get()->device != 0) halide_device_detach_native(nullptr, frame.get());
    if (gain_map.get()->device != 0) halide_device_detach_native(nullptr, gain_map.get());
    frame.get()->host = nullptr;
    gain_map.get()->host = nullptr;
    ConsumeDmaBuffer(frame_handle, true);
    ConsumeDmaBuffer(gain_handle, true);
  }
}

void OskFinishService::OskDepthBlurOnQuarn(const osk::DepthBlurRequest& request,
                                           osk::DepthBlurResponse* response) {
  using Halide::Runtime::Buffer;
  const auto start = std::chrono::steady_clock::now();
  auto refuse = [&](const std::string& why) {
    LOG(ERROR) << "DepthBlurRequest refused: " << why;
    response->set_ret(-1);
  };
  // The driver takes the cut-off's low 8 bits: a larger value would
  // silently become another one.
  if (request.noise_luma_cutoff() > 255) {
    refuse("noise_luma_cutoff is " + std::to_string(request.noise_luma_cutoff()) + ", above 255");
    return;
  }
  int64_t handles[3] = {};
  for (int i = 0; i < 4; ++i) {
    const DepthBlurField& f = kDepthBlurFields[i];
    int64_t handle = f.rule.use == Use::kSlot ? input_handles_[f.rule.slot].load() : 0;
    uint64_t size = 0;
    if (handle != 0 && !DmaBufferSize(handle, &size)) size = 0;
    const std::string problem = FieldProblem((request.*f.get)(), f.rule, handle, size);
    if (!problem.empty()) {
      refuse(problem);
      return;
    }
    if (i < 3) handles[i] = handle;
  }
  for (const std::string& problem :
       {DepthBlurShapeProblem(request), ResultProblem(request.output_meta())}) {
    if (!problem.empty()) {
      refuse(problem);
      return;
    }
  }
  const bool on_server = IsQuarnServer();
  // image, disparity, mask: shape only on the co-processor (the slot
  // buffers are wrapped), with host memory elsewhere.
  OwnedBuffer inputs[3];
  for (int i = 0; i < 3; ++i) {
    inputs[i].raw = FromField((request.*kDepthBlurFields[i].get)(), true, !on_server);
    if (inputs[i].get() == nullptr) {
      refuse("the request's buffers cannot be allocated");
      return;
    }
  }
  if (!on_server) {
    // Copied before anything is acquired or emptied, so that a slot buffer
    // the phone never filled through a lock refuses the request cleanly.
    for (int i = 0; i < 3; ++i) {
      mosaro::Status copied = CopyDmaBufferToHalideBuffer(handles[i], inputs[i].get());
      if (!copied.Ok()) {
        refuse(std::string(kDepthBlurFields[i].rule.name) + " slot buffer: " + copied.message());
        return;
      }
    }
  }
  OwnedBuffer output(FromField(request.output_meta(), true, false));
  if (output.get() == nullptr) {
    refuse("the request's buffers cannot be allocated");
    return;
  }

  std::unique_lock<std::mutex> pipeline_lock(PipelineMutex());
  pipeline_running.store(true);
  halide_ipu_acquire_hardware();
  bool wrapped = true;
  bool attached[3] = {false, false, false};
  if (on_server) {
    for (int i = 0; i < 3 && wrapped; ++i) {
      attached[i] = WrapSlotBuffer(this, true, handles[i], inputs[i].get());
      wrapped = attached[i];
    }
  }
  input_handles_[kImage].store(0);
  input_handles_[kDisparity].store(0);
  input_handles_[kMask].store(0);

  bool ok = false;
  const bool allocated = halide_ipu_device_interface()->device_and_host_malloc(
                             nullptr, output.get(), halide_ipu_device_interface()) == 0;
  if (wrapped && allocated) {
    Buffer<uint8_t> image(*inputs[0].get());
    Buffer<uint8_t> disparity(*inputs[1].get());
    Buffer<uint8_t> mask(*inputs[2].get());
    // Unmanaged: destroying the wrapper leaves the device allocation alone.
    Buffer<uint8_t> out(*output.get(), Halide::Runtime::BufferDeviceOwnership::Unmanaged);
    std::vector<float> radii;
    radii.reserve(request.blur_radii_size());
    for (float r : request.blur_radii()) radii.push_back(r);
    LOG(INFO) << "Calling PortraitDepthBlur from Quarn server running on "
              << (on_server ? "IPU" : "CPU");
    ok = lumiform::depth_blur::ipu::PortraitDepthBlur(
        image, disparity, mask, radii, static_cast<int>(request.noise_luma_cutoff()), &out,
        on_server ? lumiform::depth_blur::ipu::FxpIpu : lumiform::depth_blur::ipu::FxpCpu, nullptr,
        request.noise_sigma_max());
    LOG(INFO) << "PortraitDepthBlur returned " << (ok ? "Success" : "FAIL");
  } else {
    LOG(ERROR) << "DepthBlurRequest buffers cannot be prepared";
  }
  halide_ipu_wait_for_job_queue_empty(nullptr);
  pipeline_running.store(false);
  pipeline_lock.unlock();
  response->set_ret(ok ? 0 : -1);

  halide_buffer_t* out = output.get();
  if (allocated) {
    // A failed blur (ret -1) answers no handle: its output is freed here.
    int64_t result_handle = 0;
    mosaro::Status handed =
        ok ? CopyToNewDmaBuffer(out, &result_handle) : mosaro::ErrorStatus("failed");
    if (handed.Ok()) {
      mosaro::HalideBufferToProto(*out, response->mutable_output_meta(), true);
      response->mutable_output_meta()->set_buffer_handle(result_handle);
    } else if (ok) {
      LOG(ERROR) << "DepthBlurRequest output cannot be handed over: " << handed.message();
      response->set_ret(-1);
    }
    if (on_server && handed.Ok()) {
      // The device buffer is the result now; the runtime's record goes.
      halide_device_detach_native(nullptr, out);
      out->host = nullptr;
    } else {
      // Copied into a new DMA buffer (or not handed over): ours to free.
      halide_ipu_device_interface()->device_and_host_free(nullptr, out);
    }
  }
  halide_ipu_release_hardware();
  LOG(INFO) << "OskDepthBlurOnQuarn took " << MillisecondsSince(start) << "ms";

  for (int i = 0; i < 3; ++i) {
    if (attached[i]) {
      ConsumeWrapped(this, handles[i], inputs[i].get());
    } else {
      // Copied, or never lent: the DMA buffer is still whole.
      ConsumeDmaBuffer(handles[i], true);
    }
  }
}

mosaro::Status OskFinishService::Answer(int32_t channel,
                                        const google::protobuf::MessageLite& response,
                                        int64_t result_handle) {
  mosaro::Status sent = Send(channel, response, nullptr);
  // The phone learns a result's handle only from the answer: one that was
  // not sent names a buffer nobody can fetch or free, so it goes now rather
  // than when the phone leaves.
  if (!sent.Ok() && result_handle != 0 && DiscardDmaBuffer(result_handle)) {
    LOG(WARNING) << "The answer on channel " << channel
                 << " could not be sent; its result buffer is freed";
  }
  return sent;
}

void OskFinishService::RegisterHandlers() {
  RegisterHandler<osk::FinishRequest, osk::FinishResponse>(
      kFinishChannel,
      [this](const osk::FinishRequest& request, const quarn::Message&) -> mosaro::Status {
        osk::FinishRequest copy(request);
        osk::FinishResponse response;
        OskFinishOnQuarn(copy, &response);
        // A request overtaken by shut-down is not answered.
        if (stopping.load()) return mosaro::OkStatus();
        return Answer(kFinishChannel, response, response.output_meta().buffer_handle());
      });
  RegisterHandler<osk::DepthBlurRequest, osk::DepthBlurResponse>(
      kDepthBlurChannel,
      [this](const osk::DepthBlurRequest& request, const quarn::Message&) -> mosaro::Status {
        osk::DepthBlurRequest copy(request);
        osk::DepthBlurResponse response;
        OskDepthBlurOnQuarn(copy, &response);
        if (stopping.load()) return mosaro::OkStatus();
        return Answer(kDepthBlurChannel, response, response.output_meta().buffer_handle());
      });
}

std::unique_ptr<OskFinishService> CreateOskFinishService() {
  auto service = std::make_unique<OskFinishService>();
  service->RegisterDmaHandlers();
  service->RegisterHandlers();
  mosaro::Status status = service->Open(kLinkServerOnService10, kLinkChannels);
  if (!status.Ok()) {
    LOG(ERROR) << status.message();
    return nullptr;
  }
  return service;
}

}  // namespace tavik
