#include "finish_raw/finish_raw/finish_raw_externs.h"

#include <cmath>
#include <vector>

#include "HalideBuffer.h"
#include "apps/halide/common/buffer_utils.h"
#include "base/check.h"
#include "finish_raw/finish_raw/finish_user_context.h"
#include "image/tavik/tavik_log.h"
#include "pipelines/finish_raw/bgu.h"
#include "pipelines/ipu_twin/packed12.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/ipu_device_internal.h"
#include "tonemap/hdr_level_plan.h"
#include "tonemap/hdr_raw.h"
#include "tonemap/host_image.h"

namespace tavik {
namespace {

using Halide::Runtime::Buffer;

constexpr int32_t kCurveLength = 4096;
constexpr int32_t kInputChannels = 3;
constexpr float kUpsamplingFactor = 8.0f;
constexpr int32_t kMaxIpuLevelPixels = 40000;
constexpr int32_t kSSigma = 16;
constexpr float kRSigma = 0.0625f;
constexpr float kColor2Luma[3] = {0.25f, 0.5f, 0.25f};
constexpr float kCurveAlpha = 0.8f;
constexpr float kLambda = 0.001f;
constexpr int16_t kBlack[3] = {0, 0, 0};
constexpr int16_t kWhite[3] = {4095, 4095, 4095};

bool HasMemory(const halide_buffer_t* b) { return b->host != nullptr || b->device != 0; }

// A buffer the stage may read the shape of: present, of the element type and
// with exactly `dimensions` dimensions described.
bool Shaped(const halide_buffer_t* b, halide_type_code_t code, int bits, int dimensions) {
  return b != nullptr && b->type.code == code && b->type.bits == bits && b->type.lanes == 1 &&
         b->dimensions == dimensions && (dimensions == 0 || b->dim != nullptr);
}

void SetDim(halide_buffer_t* b, int d, int32_t extent) {
  b->dim[d].min = 0;
  b->dim[d].extent = extent;
}

// [min, min + extent) of dimension d lies inside the buffer and is not empty.
bool CoversFromMin(const halide_buffer_t* b, int d, int32_t extent) {
  return extent >= 1 && extent <= b->dim[d].extent;
}

// The packed layout of `b`'s IPU memory (2: 12-bit rows); 0 for memory of
// no IPU allocation.
int32_t PackedType(const halide_buffer_t* b) {
  if (b->device == 0 || b->device_interface != halide_ipu_device_interface()) return 0;
  return IPU::get_packed_type(nullptr, b);
}

// Whether `b`'s host memory is its IPU allocation: a write there is on the
// device side too. Host memory of its own reaches the IPU only by a copy.
bool HostIsIpuMemory(halide_buffer_t* b) {
  return b->device != 0 && b->device_interface == halide_ipu_device_interface() &&
         halide_ipu_is_zero_copy(nullptr, b);
}

// What the upsampling stages take: host int16 samples, x stride 1, unpacked.
bool DensePlanarHost(const halide_buffer_t* b) {
  return b->host != nullptr && b->dim[0].stride == 1 && PackedType(b) == 0;
}

// Plane c of row y (from the buffer's mins) of an int16 buffer of any
// strides, packed or not, as samples in memory order. Packed memory
// (packed12.h) is rows of 12-bit samples 2 x row stride bytes apart, the
// row stride counting 16-bit elements of the packed memory: the channels
// of an interleaved buffer lie within its rows, the planes of a planar one
// (channel stride a multiple of the row stride) are further rows.
class SampleRows {
 public:
  explicit SampleRows(halide_buffer_t* b)
      : b_(b),
        packed_(PackedType(b) == 2),
        in_row_(b->dim[2].stride < b->dim[1].stride),
        row_(packed_ ? RowSamples(b) : 0) {}
  int16_t* Read(int32_t y, int32_t c) {
    if (!packed_) {
      return reinterpret_cast<int16_t*>(b_->host) + int64_t{y} * b_->dim[1].stride +
             int64_t{c} * b_->dim[2].stride;
    }
    const int64_t row =
        int64_t{y} + (in_row_ ? 0 : int64_t{c} * (b_->dim[2].stride / b_->dim[1].stride));
    if (row != loaded_) {
      ipu_twin::Unpack12Row(RowBytes(row), static_cast<int64_t>(row_.size()), row_.data());
      loaded_ = row;
    }
    return row_.data() + (in_row_ ? int64_t{c} * b_->dim[2].stride : 0);
  }
  // Stores the row Read(y, c) gave after it was changed.
  void Write() {
    if (packed_ && loaded_ >= 0) {
      ipu_twin::Pack12Row(row_.data(), static_cast<int64_t>(row_.size()), RowBytes(loaded_));
    }
  }
  // Index of x from the buffer's min within what Read() gave.
  int64_t At(int32_t x) const { return int64_t{x} * b_->dim[0].stride; }

 private:
  // The samples of one packed row: those of the x extent (with the
  // channels of an interleaved buffer), rounded up to even.
  static size_t RowSamples(const halide_buffer_t* b) {
    int64_t n = int64_t{b->dim[0].extent - 1} * b->dim[0].stride + 1;
    if (b->dim[2].stride < b->dim[1].stride) n += int64_t{b->dim[2].extent - 1} * b->dim[2].stride;
    return static_cast<size_t>((n + 1) & ~int64_t{1});
  }
  uint8_t* RowBytes(int64_t row) { return b_->host + row * 2 * int64_t{b_->dim[1].stride}; }
  halide_buffer_t* b_;
  bool packed_;
  bool in_row_;
  std::vector<int16_t> row_;
  int64_t loaded_ = -1;
};

// Brings a device-dirty `b` to the host before the CPU reads it; false,
// with the ERROR line, when the copy fails.
bool ToHost(void* user_context, halide_buffer_t* b) {
  if (!b->device_dirty() || halide_copy_to_host(user_context, b) == 0) return true;
  TAVIK_LOG_ERROR("Cannot bring the input to the host");
  return false;
}

// The first width x height x 3 samples of `b` into the planar `planar`.
void CopyToPlanar(halide_buffer_t* b, int32_t width, int32_t height, Buffer<int16_t>& planar) {
  SampleRows rows(b);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t c = 0; c < kInputChannels; ++c) {
      const int16_t* row = rows.Read(y, c);
      for (int32_t x = 0; x < width; ++x) planar(x, y, c) = row[rows.At(x)];
    }
}

// The planar `planar` into the first width x height x 3 samples of `b`.
void CopyFromPlanar(const Buffer<int16_t>& planar, int32_t width, int32_t height,
                    halide_buffer_t* b) {
  SampleRows rows(b);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t c = 0; c < kInputChannels; ++c) {
      int16_t* row = rows.Read(y, c);
      for (int32_t x = 0; x < width; ++x) row[rows.At(x)] = planar(x, y, c);
      rows.Write();
    }
}

int32_t Extent(const Buffer<int16_t>& b, int d) {
  return d < b.dimensions() ? b.dim(d).extent() : 1;
}

}  // namespace

int32_t BguSmallExtent(int32_t extent) {
  return static_cast<int32_t>(std::ceil(static_cast<float>(extent) / kUpsamplingFactor));
}

bool RawHdrIpuPlanFits(int32_t width, int32_t height, int32_t curve_count, int32_t use_bgu) {
  const bool small_copy = (use_bgu & 1) != 0;
  const int32_t w = small_copy ? BguSmallExtent(width) : width;
  const int32_t h = small_copy ? BguSmallExtent(height) : height;
  return w >= 1 && h >= 1 && IpuRoadFits(PlanHdrLevels(w, h, kMaxIpuLevelPixels), curve_count);
}

namespace {

// The steps of ApplyRawHDR log under the stage's own name, as its lines
// read when it was one function.
#define LOG_AS_STAGE(...) \
  ::tavik::TavikLog(::tavik::TavikLogLevel::kError, __FILE__, __LINE__, "ApplyRawHDR", __VA_ARGS__)

// Whether each buffer is of the element type and dimension count the raw HDR
// stage reads; logs when one is not.
bool RawHdrBuffersShaped(const halide_buffer_t* input, const halide_buffer_t* tonemap_curves,
                         const halide_buffer_t* weight_curves,
                         const halide_buffer_t* inverse_raw_tonemap_curve,
                         const halide_buffer_t* lcf_lerp_map, const halide_buffer_t* output) {
  if (!Shaped(input, halide_type_int, 16, 3) || !Shaped(tonemap_curves, halide_type_int, 16, 2) ||
      !Shaped(weight_curves, halide_type_int, 16, 2) ||
      !Shaped(inverse_raw_tonemap_curve, halide_type_int, 16, 1) ||
      !Shaped(lcf_lerp_map, halide_type_uint, 8, 2) || !Shaped(output, halide_type_int, 16, 3)) {
    LOG_AS_STAGE("Unexpected buffer type or dimensions");
    return false;
  }
  return true;
}

// The bounds query: the regions of its inputs that the stage reads for a
// width x height output.
void AnswerRawHdrBoundsQuery(int32_t width, int32_t height, int32_t curve_count,
                             int32_t lerp_map_width, int32_t lerp_map_height,
                             halide_buffer_t* input, halide_buffer_t* tonemap_curves,
                             halide_buffer_t* weight_curves,
                             halide_buffer_t* inverse_raw_tonemap_curve,
                             halide_buffer_t* lcf_lerp_map) {
  SetDim(input, 0, width);
  SetDim(input, 1, height);
  SetDim(input, 2, kInputChannels);
  for (halide_buffer_t* curves : {tonemap_curves, weight_curves}) {
    SetDim(curves, 0, kCurveLength);
    SetDim(curves, 1, curve_count);
  }
  SetDim(inverse_raw_tonemap_curve, 0, kCurveLength);
  SetDim(lcf_lerp_map, 0, lerp_map_width);
  SetDim(lcf_lerp_map, 1, lerp_map_height);
}

// Whether every buffer has host memory and the input and output hold the
// width x height region; logs when not.
bool RawHdrRegionsOnHost(int32_t width, int32_t height, const halide_buffer_t* input,
                         const halide_buffer_t* tonemap_curves,
                         const halide_buffer_t* weight_curves,
                         const halide_buffer_t* inverse_raw_tonemap_curve,
                         const halide_buffer_t* lcf_lerp_map, const halide_buffer_t* output) {
  // Every buffer is read or written on the CPU here.
  for (const halide_buffer_t* b :
       {input, tonemap_curves, weight_curves, inverse_raw_tonemap_curve, lcf_lerp_map, output}) {
    if (b->host == nullptr) {
      LOG_AS_STAGE("A buffer has no host memory");
      return false;
    }
  }
  // Three channels of each: the planar copies move exactly those.
  if (!CoversFromMin(input, 0, width) || !CoversFromMin(input, 1, height) ||
      !CoversFromMin(input, 2, kInputChannels) || !CoversFromMin(output, 0, width) ||
      !CoversFromMin(output, 1, height) || !CoversFromMin(output, 2, kInputChannels)) {
    LOG_AS_STAGE(
        "Region %d x %d x %d does not fit the input (%d x %d x %d) and output (%d x %d x %d)",
        width, height, kInputChannels, input->dim[0].extent, input->dim[1].extent,
        input->dim[2].extent, output->dim[0].extent, output->dim[1].extent, output->dim[2].extent);
    return false;
  }
  return true;
}

// The fusion over a small copy of the image: the input box-downsampled, the
// small copy fused, and the output sliced from it by guided upsampling.
// Logs the step that fails and returns false.
bool FuseThroughSmallCopy(bool use_ipu, Buffer<int16_t>& full_input, Buffer<int16_t>& tone,
                          Buffer<int16_t>& weights, Buffer<int16_t>& inverse, Buffer<uint8_t>& lerp,
                          void* user_context, TimingTable* timing_table, ImageSaver* image_saver,
                          Buffer<int16_t>& output_cropped) {
  const int32_t small_width = BguSmallExtent(Extent(full_input, 0));
  const int32_t small_height = BguSmallExtent(Extent(full_input, 1));
  HostImage<int16_t> small_input, small_output;
  // On the IPU road the fusion's end step writes the small result in
  // place, in zero-copy IPU memory, where the slicing reads it.
  if (use_ipu) {
    small_output.View(
        AllocateIpuBuffer<int16_t>(small_width, small_height, Extent(output_cropped, 2)));
  }
  if (!small_input.Allocate(small_width, small_height, Extent(full_input, 2)) ||
      (!use_ipu && !small_output.Allocate(small_width, small_height, Extent(output_cropped, 2)))) {
    LOG_AS_STAGE("Cannot allocate the %d x %d images", small_width, small_height);
    return false;
  }
  if (!bgu::BoxDownsample(full_input, small_input.buffer(), user_context)) {
    LOG_AS_STAGE("bgu::BoxDownsample failed");
    return false;
  }
  if (!RunHdrAndLcaRaw(use_ipu, small_input.buffer(), tone, weights, inverse, lerp, user_context,
                       timing_table, image_saver, small_output.buffer(), kMaxIpuLevelPixels)) {
    return false;  // the driver has said which step failed
  }
  if (!bgu::FitAndSlice(kSSigma, kBlack, kWhite, kBlack, kWhite, kColor2Luma, small_input.buffer(),
                        small_output.buffer(), kRSigma, kCurveAlpha, kLambda, full_input,
                        output_cropped, user_context)) {
    LOG_AS_STAGE("bgu::FitAndSlice failed");
    return false;
  }
  return true;
}

}  // namespace

#undef LOG_AS_STAGE

int32_t ApplyRawHDR(void* user_context, int32_t use_ipu, int32_t use_bgu, halide_buffer_t* input,
                    int32_t width, int32_t height, int32_t curve_count,
                    halide_buffer_t* tonemap_curves, halide_buffer_t* weight_curves,
                    halide_buffer_t* inverse_raw_tonemap_curve, halide_buffer_t* lcf_lerp_map,
                    int32_t lerp_map_width, int32_t lerp_map_height, halide_buffer_t* output) {
  // The shapes are read and written before anything else, so each buffer is
  // checked first: a bad one is an error, never a stray write.
  if (!RawHdrBuffersShaped(input, tonemap_curves, weight_curves, inverse_raw_tonemap_curve,
                           lcf_lerp_map, output)) {
    return 1;
  }
  if (!HasMemory(input)) {
    AnswerRawHdrBoundsQuery(width, height, curve_count, lerp_map_width, lerp_map_height, input,
                            tonemap_curves, weight_curves, inverse_raw_tonemap_curve, lcf_lerp_map);
    return 0;
  }
  if (!HasMemory(output)) return 0;
  if (!RawHdrRegionsOnHost(width, height, input, tonemap_curves, weight_curves,
                           inverse_raw_tonemap_curve, lcf_lerp_map, output)) {
    return 1;
  }

  // On the IPU road a level plan the road cannot run (a small fusion, the
  // small copy's too, or a long, thin one) is refused before anything is
  // allocated; a curve count the driver refuses allocates nothing either.
  const int32_t curves = tonemap_curves->dim[1].extent;
  const bool curves_usable = curves >= 1 && curves <= 5;
  const bool small_copy = (use_bgu & 1) != 0;
  if (use_ipu != 0 && curves_usable &&
      !IpuLevelPlanFits(small_copy ? BguSmallExtent(width) : width,
                        small_copy ? BguSmallExtent(height) : height, curves, kMaxIpuLevelPixels)) {
    return 1;
  }
  // The fusion pipelines and the upsampling stages read and write planar
  // samples (x stride 1, unpacked): an interleaved or packed image crosses
  // through planar copies. Without upsampling on the IPU road they are IPU
  // images, which the twins work on in place; otherwise the end step writes
  // the output's device side there: an output without an IPU allocation
  // gets one first, or the step would write one of its own that nothing
  // here sees.
  const bool planar_copies =
      (small_copy || curves_usable) && (!DensePlanarHost(input) || !DensePlanarHost(output));
  const bool planar_on_ipu = use_ipu != 0 && !small_copy;
  if (planar_on_ipu && curves_usable && !planar_copies && output->device == 0 &&
      halide_device_malloc(user_context, output, halide_ipu_device_interface()) != 0) {
    TAVIK_LOG_ERROR("Cannot allocate the output on the IPU");
    return 1;
  }
  Buffer<int16_t> full_input(*input), output_cropped(*output);
  full_input.crop(0, full_input.dim(0).min(), width);
  full_input.crop(1, full_input.dim(1).min(), height);
  output_cropped.crop(0, output_cropped.dim(0).min(), width);
  output_cropped.crop(1, output_cropped.dim(1).min(), height);
  Buffer<int16_t> tone(*tonemap_curves), weights(*weight_curves),
      inverse(*inverse_raw_tonemap_curve);
  Buffer<uint8_t> lerp(*lcf_lerp_map);

  auto* context = static_cast<FinishUserContext*>(user_context);
  TimingTable* timing_table = context != nullptr ? context->timing_table : nullptr;
  ImageSaver* image_saver = context != nullptr ? context->image_saver : nullptr;
  if (context != nullptr) context->stage = 0;

  HostImage<int16_t> planar_input, planar_output;
  if (planar_copies) {
    if (planar_on_ipu) {
      planar_input.View(AllocateIpuBuffer<int16_t>(width, height, kInputChannels));
      planar_output.View(AllocateIpuBuffer<int16_t>(width, height, kInputChannels));
    } else if (!planar_input.Allocate(width, height, kInputChannels) ||
               !planar_output.Allocate(width, height, kInputChannels)) {
      TAVIK_LOG_ERROR("Cannot allocate the %d x %d planar images", width, height);
      return 1;
    }
    if (!ToHost(user_context, input)) return 1;
    CopyToPlanar(input, width, height, planar_input.buffer());
    full_input = planar_input.buffer();
    output_cropped = planar_output.buffer();
  }

  // Whether the result was written on the IPU side of the output.
  bool result_on_device = false;
  if (!small_copy) {
    if (!RunHdrAndLcaRaw(use_ipu != 0, full_input, tone, weights, inverse, lerp, user_context,
                         timing_table, image_saver, output_cropped, kMaxIpuLevelPixels)) {
      return 1;  // the driver has said which step failed
    }
    result_on_device = use_ipu != 0;
    if (planar_copies && planar_on_ipu) {
      // The end step marked only the driver's view of the planar output.
      Buffer<int16_t>& fused = planar_output.buffer();
      fused.set_host_dirty(false);
      fused.set_device_dirty(true);
      if (fused.copy_to_host() != 0) {
        TAVIK_LOG_ERROR("Cannot bring the fused image to the host");
        return 1;
      }
    }
  } else if (!FuseThroughSmallCopy(use_ipu != 0, full_input, tone, weights, inverse, lerp,
                                   user_context, timing_table, image_saver, output_cropped)) {
    return 1;
  }
  if (planar_copies) {
    CopyFromPlanar(planar_output.buffer(), width, height, output);
    result_on_device = HostIsIpuMemory(output);
  }

  // Where the result lies: on the device side when the fusion's end step ran
  // on the IPU (it marked only the driver's copy of the output), else in
  // host memory, whatever the flags said on entry; other flag bits stay.
  if (result_on_device) {
    output->set_device_dirty(true);
    output->set_host_dirty(false);
  } else {
    output->set_host_dirty(true);
    output->set_device_dirty(false);
  }
  if (use_ipu != 0) {
    // The finish pipeline's next cluster reads the output on the IPU.
    halide_buffer_t* const out = output;
    halide_copy_to_device(user_context, out, halide_ipu_device_interface());
    CHECK_NE(out->device, 0) << "No device allocation.";
    CHECK(!out->host_dirty());
  }
  if (context != nullptr) {
    if (context->progress) context->progress(3, 1.0f);
    context->stage = 4;
  }
  return 0;
}

}  // namespace tavik
