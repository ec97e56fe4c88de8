#include "finish_raw/portrait_mode/rendering/ipu/portrait_depth_blur.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "DepthBlurBandAcceleratedHalideFxp.h"
#include "DepthBlurBandBruteForceHalideFxp.h"
#include "DepthBlurFinishHalideFxp.h"
#include "DepthBlurPreambleHalideFxp.h"
#include "apps/halide/common/buffer_utils.h"
#include "base/logging.h"
#include "finish_raw/portrait_mode/data/embedded_noise_patches.h"
#include "finish_raw/portrait_mode/measure_time.h"
#include "finish_raw/portrait_mode/rendering/ipu/band_list.h"
#include "finish_raw/portrait_mode/rendering/ipu/transfer_curves.h"
#include "image_io/image_helper.h"
#include "pipelines/depth_blur/debug_dump.h"
#include "pipelines/depth_blur/ipu_depth_blur.h"
#include "pipelines/depth_blur/tmp_file.h"
#include "pipelines/halide_error_handler.h"
#include "pipelines/ipu_twin/twin_runtime.h"
#include "runtime/ipu/ipu.h"
#include "tonemap/host_image.h"

DEFINE_string(depth_blur_exec_mode, "FxpIpu",
              "Algorithm to use for depth blur when executing on AP.");

namespace lumiform {
namespace depth_blur {
namespace ipu {
namespace {

using Halide::Runtime::Buffer;

constexpr int kRadiusEntries = 256;
constexpr float kMaxRadius = 15.0f;
// Larger disks do not fit the IPU's kernels; the CPU path keeps the same limit
// so that both give the same picture.
constexpr int kMaxDiskRadius = 15;
constexpr int kMinKernelRadius = 3;
constexpr float kSmallRadius = 3.0f;  // bands within it take the brute-force blur
constexpr float kStages = 7.0f;       // preamble, at most five bands, finish

template <typename T>
using HostImage = tavik::HostImage<T>;

// A planar image (two-dimensional when `channels` is 0), zero-filled so that
// an accumulator no band reaches reads as empty: dense host memory for the
// CPU pipelines, zero-copy IPU memory with rows on 64-byte boundaries for
// the IPU ones. False after an ERROR line when the size cannot be had.
template <typename T>
bool AllocateZeroed(HostImage<T>* image, int width, int height, int channels, bool on_ipu) {
  if (on_ipu) {
    image->View(AllocateIpuBuffer<T>(width, height, channels));
  } else if (!image->Allocate(width, height, channels)) {
    LOG(ERROR) << "Cannot allocate an image of " << width << "x" << height << "x" << channels;
    return false;
  }
  Buffer<T>& b = image->buffer();
  // Planes lie row stride x height apart: the whole span, padding included.
  const halide_buffer_t* raw = b.raw_buffer();
  int64_t last = 0;
  for (int d = 0; d < raw->dimensions; ++d) {
    last += int64_t{raw->dim[d].extent - 1} * raw->dim[d].stride;
  }
  memset(b.data(), 0, static_cast<size_t>(last + 1) * sizeof(T));
  return true;
}

// The four stages of one configuration; both forms of a stage take the
// same arguments.
struct Pipelines {
  decltype(&DepthBlurPreambleHalideFxp) preamble;
  decltype(&DepthBlurBandBruteForceHalideFxp) brute_force;
  decltype(&DepthBlurBandAcceleratedHalideFxp) accelerated;
  decltype(&DepthBlurFinishHalideFxp) finish;
};
constexpr Pipelines kCpuPipelines = {&DepthBlurPreambleHalideFxp, &DepthBlurBandBruteForceHalideFxp,
                                     &DepthBlurBandAcceleratedHalideFxp, &DepthBlurFinishHalideFxp};
constexpr Pipelines kIpuPipelines = {
    &ipu_DepthBlurPreambleHalideFxp, &ipu_DepthBlurBandBruteForceHalideFxp,
    &ipu_DepthBlurBandAcceleratedHalideFxp, &ipu_DepthBlurFinishHalideFxp};

// What the host wrote into an input goes to its IPU memory before the
// pipelines read it there.
bool CopyToIpuIfHostDirty(const char* name, halide_buffer_t* b) {
  if ((b->flags & halide_buffer_flag_host_dirty) == 0) return true;
  ipu_twin::TwinRuntime& runtime = ipu_twin::CurrentTwinRuntime();
  if (int code = runtime.CopyToDevice(nullptr, b, runtime.DeviceInterface())) {
    LOG(ERROR) << "Cannot copy the " << name << " to the IPU: " << code;
    return false;
  }
  return true;
}

// The pipelines take non-const descriptors of the inputs they only read.
template <typename T>
halide_buffer_t* Raw(const Buffer<T>& b) {
  return const_cast<halide_buffer_t*>(b.raw_buffer());
}

int Extent(const Buffer<uint8_t>& b, int d) { return b.dimensions() > d ? b.dim(d).extent() : 1; }

// A two-dimensional view of a one-channel image; no copy, no ownership.
Buffer<const uint8_t> SingleChannelToHalideBuffer(const tavik::InterleavedReadViewU8& im) {
  CHECK_EQ(im.num_channels(), 1);
  halide_dimension_t shape[3] = {{0, im.width(), static_cast<int32_t>(im.x_stride()), 0},
                                 {0, im.height(), static_cast<int32_t>(im.y_stride()), 0},
                                 {0, im.num_channels(), static_cast<int32_t>(im.c_stride()), 0}};
  Buffer<const uint8_t> b(im.base(), 3, shape);
  return b.sliced(2, 0);
}

// Debug dumps are diagnostics: one that fails is logged and the blur goes on.
void Dump(const char* dir, const std::string& name, const halide_buffer_t* b) {
  if (dir == nullptr) return;
  const std::string path = std::string("/") + dir + "/" + name;
  if (!::depth_blur::WriteTmpFile(path, *b)) LOG(ERROR) << "Failed to write " << path;
}

// The brute-force band writes its own dumps while this is alive.
class ScopedBandDumps {
 public:
  explicit ScopedBandDumps(const char* dir) : previous_(::depth_blur::DepthBlurDumpDirectory()) {
    if (dir != nullptr) ::depth_blur::SetDepthBlurDumpDirectory(dir);
  }
  ~ScopedBandDumps() { ::depth_blur::SetDepthBlurDumpDirectory(previous_); }

 private:
  std::string previous_;
};

bool CheckShapes(const Buffer<uint8_t>& image, const Buffer<uint8_t>& disparity,
                 const Buffer<uint8_t>& mask, const std::vector<float>& blur_radii,
                 const Buffer<uint8_t>& output) {
  const int w = Extent(image, 0), h = Extent(image, 1);
  if (w % 2 != 0 || h % 2 != 0) {
    LOG(ERROR) << "Image size " << w << "x" << h << " must be even";
    return false;
  }
  const struct {
    const char* name;
    const Buffer<uint8_t>& b;
  } others[] = {{"disparity", disparity}, {"mask", mask}, {"output", output}};
  for (const auto& o : others) {
    if (o.b.dimensions() < 2 || o.b.dim(0).extent() != w || o.b.dim(1).extent() != h) {
      LOG(ERROR) << "The " << o.name << " must be " << w << "x" << h << " like the image";
      return false;
    }
  }
  if (Extent(output, 2) != Extent(image, 2)) {
    LOG(ERROR) << "The output must have the image's " << Extent(image, 2) << " channels";
    return false;
  }
  // A buffer without memory would make the pipelines answer a bounds query
  // and report success without computing anything.
  for (const Buffer<uint8_t>* b : {&image, &disparity, &mask, &output}) {
    if (b->data() == nullptr) {
      LOG(ERROR) << "Depth blur buffers need host memory";
      return false;
    }
  }
  if (blur_radii.size() != kRadiusEntries) {
    LOG(ERROR) << "blur_radii must hold " << kRadiusEntries << " entries, not "
               << blur_radii.size();
    return false;
  }
  for (float r : blur_radii) {
    if (!std::isfinite(r)) {
      LOG(ERROR) << "blur_radii must be finite.";
      return false;
    }
  }
  return true;
}

// The radii the kernels reach, checked to grow with the disparity. False
// after an ERROR line when they fall.
bool ClampRadii(const std::vector<float>& blur_radii, float radii[kRadiusEntries]) {
  for (int i = 0; i < kRadiusEntries; ++i) {
    radii[i] = std::min(blur_radii[i], kMaxRadius);
    if (i > 0 && radii[i] < radii[i - 1]) {
      LOG(ERROR) << "blur_radii must be monotonically increasing.";
      return false;
    }
  }
  return true;
}

// The largest disk the blur draws: the widest end of the radii, cut to what
// the IPU's kernels fit.
int DiskRadius(const std::vector<float>& blur_radii) {
  const float largest = std::max(std::fabs(blur_radii.front()), std::fabs(blur_radii.back()));
  int r = static_cast<int>(std::min(largest, 1e9f));
  if (r > kMaxDiskRadius) {
    LOG(INFO) << "Reducing maximum radius from " << r << " to " << kMaxDiskRadius
              << " to satisfy Ipu";
    r = kMaxDiskRadius;
  }
  return r;
}

// The stages of the configuration, with the inputs moved to the IPU when
// they run there. Null after an ERROR line.
const Pipelines* SelectPipelines(PortraitDepthBlurConfig config, const Buffer<uint8_t>& image,
                                 const Buffer<uint8_t>& disparity, const Buffer<uint8_t>& mask) {
  switch (config) {
    case FxpCpu:
      return &kCpuPipelines;
    case FxpIpu:
      // A program without the runtime (the binding to the Halide IPU
      // runtime installs itself before main) refuses the IPU road instead
      // of stopping in the first IPU pipeline.
      if (!ipu_twin::HasTwinRuntime()) {
        LOG(ERROR) << "The IPU depth-blur pipelines are not part of this build";
        return nullptr;
      }
      if (!CopyToIpuIfHostDirty("image", Raw(image)) ||
          !CopyToIpuIfHostDirty("disparity", Raw(disparity)) ||
          !CopyToIpuIfHostDirty("mask", Raw(mask))) {
        return nullptr;
      }
      return &kIpuPipelines;
    default:
      LOG(FATAL) << "Unexpected config " << static_cast<int>(config);
  }
  return nullptr;
}

// The noise patches the finish grains the blur with, decoded from the
// images built into the program.
void LoadNoisePatches(Buffer<const uint8_t> patches[kNumNoiseImages]) {
  LOG(INFO) << "Creating noise images";
  CHECK_EQ(embedded_noise_patch_images_size(), kNumNoiseImages);
  for (size_t i = 0; i < kNumNoiseImages; ++i) {
    const EmbeddedFile& file = embedded_noise_patch_images()[i];
    const tavik::InterleavedReadViewU8 view = tavik::ReadPpmFromMemory(file.data, file.size);
    CHECK(!view.empty()) << "Bad embedded noise patch " << file.name;
    patches[i] = SingleChannelToHalideBuffer(view);
  }
  LOG(INFO) << "Done creating noise images";
}

// One blur of a checked image, its steps in the order they run: the
// preamble makes the half-size linear image, the disparity each pixel takes
// and the kernels; each band blurs into the background or the foreground
// accumulator; the finish blends both over the image.
class DepthBlurRun {
 public:
  DepthBlurRun(const Buffer<uint8_t>& image, const Buffer<uint8_t>& disparity,
               const Buffer<uint8_t>& mask, const Pipelines* pipelines, const char* dump_dir,
               ProgressReporter* progress)
      : image_(image),
        disparity_(disparity),
        mask_(mask),
        pipelines_(pipelines),
        on_ipu_(pipelines == &kIpuPipelines),
        dump_dir_(dump_dir),
        progress_(progress),
        w_(Extent(image, 0)),
        h_(Extent(image, 1)),
        channels_(Extent(image, 2)),
        half_w_(w_ / 2),
        half_h_(h_ / 2) {}

  // The lookup tables and the preamble's outputs. False after an ERROR line.
  bool Prepare(const float radii[kRadiusEntries], int r);
  bool RunPreamble();
  bool RunBands();
  bool RunFinish(int noise_luma_cutoff, float noise_sigma_max, Buffer<uint8_t>* output);

 private:
  // One band blurred into its accumulator. False after an ERROR line.
  bool RunBand(int j, const Band& band, bool pending, bool in_background);

  const Buffer<uint8_t>& image_;
  const Buffer<uint8_t>& disparity_;
  const Buffer<uint8_t>& mask_;
  const Pipelines* const pipelines_;
  const bool on_ipu_;
  const char* const dump_dir_;
  ProgressReporter* const progress_;
  const int w_, h_, channels_, half_w_, half_h_;
  float radii_[kRadiusEntries];
  int r_ = 0;

  Buffer<uint16_t> preblur_lut_, postblur_lut_;
  Buffer<float> radius_lut_;
  HostImage<uint16_t> linear_;
  HostImage<uint8_t> effective_, augmented_;
  Buffer<float> kernels_;
  Buffer<int16_t> envelopes_;
  Buffer<float> kernel_weights_;
  Buffer<uint8_t> min_max_;
  HostImage<uint32_t> background_, foreground_;
  bool foreground_initialized_ = false;
};

bool DepthBlurRun::Prepare(const float radii[kRadiusEntries], int r) {
  std::copy(radii, radii + kRadiusEntries, radii_);
  r_ = r;
  preblur_lut_ = Buffer<uint16_t>(kPreblurLutSize);
  postblur_lut_ = Buffer<uint16_t>(kPostblurLutSize);
  MakePreblurLut(preblur_lut_.data());
  MakePostblurLut(postblur_lut_.data());
  radius_lut_ = Buffer<float>(kRadiusEntries);
  std::copy(radii_, radii_ + kRadiusEntries, radius_lut_.data());
  // Fresh tables: the IPU pipelines move them to the IPU before reading.
  preblur_lut_.set_host_dirty();
  postblur_lut_.set_host_dirty();

  if (!AllocateZeroed(&linear_, half_w_, half_h_, channels_, on_ipu_) ||
      !AllocateZeroed(&effective_, half_w_, half_h_, 0, on_ipu_) ||
      !AllocateZeroed(&augmented_, w_, h_, 0, on_ipu_)) {
    return false;
  }
  const int k = std::max(r_, kMinKernelRadius);
  kernels_ = Buffer<float>(2 * k + 1, 2 * k + 1, 256);
  kernels_.set_min(-k, -k);
  envelopes_ = Buffer<int16_t>(2 * k + 1, 256, 2);
  envelopes_.set_min(-k);
  kernel_weights_ = Buffer<float>(256);
  min_max_ = Buffer<uint8_t>(2);
  return true;
}

bool DepthBlurRun::RunPreamble() {
  const uint8_t augment_falloff_min = static_cast<uint8_t>(LowerIndex(radii_, -0.25f));
  const uint8_t augment_min = static_cast<uint8_t>(LowerIndex(radii_, -0.1f));
  const uint8_t augment_max = static_cast<uint8_t>(UpperIndex(radii_, 0.1f));
  const uint8_t augment_falloff_max = static_cast<uint8_t>(UpperIndex(radii_, 0.25f));

  if (progress_ != nullptr) progress_->SetTotal(kStages);
  int code;
  halide_ipu_profiler_set_phase_name("preamble");
  {
    LUMIFORM_TIMED_SCOPE(timer, "PortraitDepthBlur::DepthBlurPreambleHalide()");
    code = pipelines_->preamble(
        nullptr, Raw(image_), Raw(disparity_), Raw(mask_), preblur_lut_.raw_buffer(),
        radius_lut_.raw_buffer(), augment_falloff_min, augment_min, augment_max,
        augment_falloff_max, static_cast<uint16_t>(r_), linear_.buffer().raw_buffer(),
        effective_.buffer().raw_buffer(), augmented_.buffer().raw_buffer(), kernels_.raw_buffer(),
        envelopes_.raw_buffer(), kernel_weights_.raw_buffer(), min_max_.raw_buffer());
  }
  if (code != 0) {
    LOG(ERROR) << "Preamble failure: " << code;
    return false;
  }
  if (progress_ != nullptr) progress_->AddProgress(1.0f);
  return true;
}

bool DepthBlurRun::RunBands() {
  const BandList list = MakeBandList(radii_);
  for (const Band& b : list.bands) {
    VLOG(2) << "  Band: hard_min=" << b.hard_min << " soft_min=" << b.soft_min
            << " soft_max=" << b.soft_max << " hard_max=" << b.hard_max;
  }
  if (!AllocateZeroed(&background_, half_w_, half_h_, channels_ + 1, on_ipu_) ||
      !AllocateZeroed(&foreground_, half_w_, half_h_, channels_ + 1, on_ipu_)) {
    return false;
  }
  radius_lut_.set_host_dirty();
  Dump(dump_dir_, "preprocessed_image.tmp", linear_.buffer().raw_buffer());
  Dump(dump_dir_, "preprocessed_disparity.tmp", effective_.buffer().raw_buffer());

  bool pending = true;
  ScopedBandDumps band_dumps(dump_dir_);
  for (int j = 0; j < static_cast<int>(list.bands.size()); ++j) {
    const Band& band = list.bands[j];
    pending = pending || j == 0 || j == list.background_count + 1;
    if (band.hard_min > min_max_(1) || band.hard_max < min_max_(0)) {
      LOG(INFO) << "Skipping empty band " << j << " " << band.hard_min << " - " << band.hard_max
                << " data range " << +min_max_(0) << " - " << +min_max_(1);
      continue;
    }
    const bool in_background = j <= list.background_count;
    if (pending && !in_background) foreground_initialized_ = true;
    if (!RunBand(j, band, pending, in_background)) return false;
    pending = false;
  }
  return true;
}

bool DepthBlurRun::RunBand(int j, const Band& band, bool pending, bool in_background) {
  // The first middle band keeps unclamped limits (up to 256 and down to -1).
  const auto radius_at = [&](int d) { return radii_[std::min(std::max(d, 0), 255)]; };
  const bool brute_force =
      radius_at(band.soft_min) >= -kSmallRadius && radius_at(band.soft_max) <= kSmallRadius;
  std::unique_ptr<TimedScope> timer;
  if (brute_force) {
    LUMIFORM_TIMED_SCOPE(scope, "PortraitDepthBlur::DepthBlurBandBruteForceHalide()");
    timer = std::move(scope);
  } else {
    LUMIFORM_TIMED_SCOPE(scope, "PortraitDepthBlur::DepthBlurBandAcceleratedHalide()");
    timer = std::move(scope);
  }
  const std::string phase = (brute_force ? "brute_force_" : "accelerated_") + std::to_string(j);
  halide_ipu_profiler_set_phase_name(phase.c_str());
  if (!on_ipu_) {
    VLOG(1) << (brute_force ? "Brute force blur " : "Accelerated blur ") << r_ << " "
            << band.hard_min << ", " << band.soft_min << ", " << band.soft_max << ", "
            << band.hard_max;
  }
  Buffer<uint32_t>& accumulator = in_background ? background_.buffer() : foreground_.buffer();
  auto* pipeline = brute_force ? pipelines_->brute_force : pipelines_->accelerated;
  const int code =
      pipeline(nullptr, linear_.buffer().raw_buffer(), effective_.buffer().raw_buffer(),
               radius_lut_.raw_buffer(), pending, in_background ? 1u : 0u,
               static_cast<uint8_t>(band.hard_min), static_cast<uint8_t>(band.soft_min),
               static_cast<uint8_t>(band.soft_max), static_cast<uint8_t>(band.hard_max),
               static_cast<int16_t>(r_), accumulator.raw_buffer(), accumulator.raw_buffer());
  if (code != 0) {
    LOG(ERROR) << (brute_force ? "BandBruteForce failure: " : "BandAccelerated failure: ") << code
               << " on band " << j;
    return false;
  }
  timer.reset();
  Dump(dump_dir_, "background_" + std::to_string(j) + ".tmp", background_.buffer().raw_buffer());
  Dump(dump_dir_, "foreground_" + std::to_string(j) + ".tmp", foreground_.buffer().raw_buffer());
  if (progress_ != nullptr) progress_->AddProgress(1.0f);
  return true;
}

bool DepthBlurRun::RunFinish(int noise_luma_cutoff, float noise_sigma_max,
                             Buffer<uint8_t>* output) {
  Buffer<const uint8_t> patches[kNumNoiseImages];
  LoadNoisePatches(patches);
  for (auto& patch : patches) patch.set_host_dirty();
  preblur_lut_.set_host_dirty();
  postblur_lut_.set_host_dirty();

  LUMIFORM_TIMED_SCOPE(finish_timer, "PortraitDepthBlur::DepthBlurFinishHalide()");
  halide_ipu_profiler_set_phase_name("finish");
  int code = pipelines_->finish(
      nullptr, background_.buffer().raw_buffer(), Raw(image_), augmented_.buffer().raw_buffer(),
      foreground_.buffer().raw_buffer(), preblur_lut_.raw_buffer(), postblur_lut_.raw_buffer(),
      Raw(patches[0]), noise_sigma_max, Raw(patches[1]), Raw(patches[2]),
      static_cast<uint8_t>(noise_luma_cutoff), foreground_initialized_, output->raw_buffer());
  if (code == 0 && output->device_dirty()) {
    code = ipu_twin::CurrentTwinRuntime().CopyToHost(nullptr, output->raw_buffer());
  }
  finish_timer.reset();
  if (progress_ != nullptr) progress_->SetDone();
  if (code != 0) {
    LOG(ERROR) << "Vodudo failure: " << code;
    return false;
  }
  return true;
}

}  // namespace

bool PortraitDepthBlur(const Buffer<uint8_t>& image, const Buffer<uint8_t>& disparity,
                       const Buffer<uint8_t>& mask, const std::vector<float>& blur_radii,
                       int noise_luma_cutoff, Buffer<uint8_t>* output,
                       PortraitDepthBlurConfig config, ProgressReporter* progress,
                       float noise_sigma_max) {
  const char* dump_dir = getenv("TEST_UNDECLARED_OUTPUTS_DIR");
  if (output == nullptr || !CheckShapes(image, disparity, mask, blur_radii, *output)) return false;
  float radii[kRadiusEntries];
  if (!ClampRadii(blur_radii, radii)) return false;
  const int r = DiskRadius(blur_radii);

  const Pipelines* pipelines = SelectPipelines(config, image, disparity, mask);
  if (pipelines == nullptr) return false;
  if (pipelines == &kIpuPipelines) dump_dir = nullptr;
  pipelines::InstallHalideErrorHandler();

  DepthBlurRun run(image, disparity, mask, pipelines, dump_dir, progress);
  return run.Prepare(radii, r) && run.RunPreamble() && run.RunBands() &&
         run.RunFinish(noise_luma_cutoff, noise_sigma_max, output);
}

}  // namespace ipu
}  // namespace depth_blur
}  // namespace lumiform
