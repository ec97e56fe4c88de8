// Renders the portrait depth blur of an image, on the CPU or (--ipu) on the
// IPU pipelines.
//
// Usage: depth_blur_tool [flags] IMAGE.ppm DISPARITY.pgm MASK.pgm OUT.png
//
// With --ipu the IPU is the fake IPU driver, with the fake ION and the
// depth-blur cluster models, registered in this process; with
// --ipu_fakes_in_process=false it is whatever "/dev/mosaro" is (in
// whole-process runs, the preload shim's fakes from CALYRA_FAKE_DRIVERS).
// As the server does, the tool prepares the cluster programs' graphs at
// start when HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH is "load".
//
// The blur radius grows by --blur_per_level pixels for every disparity code
// away from the focus (--focus_disparity, or by default the mean disparity
// under the mask): negative (behind) below it, positive (in front) above it.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "base/commandlineflags.h"
#include "base/file_util.h"
#include "base/init.h"
#include "base/logging.h"
#include "finish_raw/portrait_mode/measure_time.h"
#include "finish_raw/portrait_mode/rendering/ipu/portrait_depth_blur.h"
#include "image_io/image_helper.h"
#include "pipelines/depth_blur/ipu_depth_blur_fake_models.h"
#include "platform/device/device.h"
#include "platform/fake_ion/fake_ion.h"
#include "platform/fake_mosaro/fake_mosaro.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_internal.h"

DEFINE_int32(focus_disparity, -1,
             "Disparity code in focus; -1 takes the mean disparity under the mask.");
DEFINE_double(blur_per_level, 0.1, "Blur radius in pixels per disparity code away from focus.");
DEFINE_double(noise_sigma_max, 1.0, "Strength of the grain added to blurred areas.");
DEFINE_int32(noise_luma_cutoff, 40, "Luma divisor of the grain curve (0 to 255).");
DEFINE_string(dump_dir, "", "Directory for TMP dumps of the intermediate images; empty for none.");
DEFINE_bool(log_stage_times, false, "Log the time of every pipeline stage.");
DEFINE_bool(ipu, false, "Run the IPU pipelines (on the fake IPU driver) instead of the CPU ones.");
DEFINE_bool(ipu_fakes_in_process, true,
            "With --ipu, register the fake IPU driver, the fake ION and the cluster models in "
            "this process; false uses the devices as the process finds them.");

namespace {

using Halide::Runtime::Buffer;

// Far above any picture the tool is meant for (a 12-megapixel PPM is 36 MB).
constexpr size_t kMaxInputBytes = size_t{1} << 30;

// Reads a binary PPM (channels 3) or PGM (channels 1) into an interleaved
// buffer; an empty buffer after an ERROR line on failure.
Buffer<uint8_t> ReadPortableMap(const std::string& path, int channels) {
  std::string bytes;
  if (!ReadRegularFile(path, kMaxInputBytes, &bytes)) {
    LOG(ERROR) << "Cannot read " << path;
    return Buffer<uint8_t>();
  }
  const tavik::InterleavedReadViewU8 view =
      tavik::ReadPpmFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (view.empty() || view.num_channels() != channels) {
    LOG(ERROR) << path << " is not a binary " << (channels == 3 ? "PPM" : "PGM") << " image";
    return Buffer<uint8_t>();
  }
  Buffer<uint8_t> b = channels == 1
                          ? Buffer<uint8_t>(view.width(), view.height())
                          : Buffer<uint8_t>::make_interleaved(view.width(), view.height(), 3);
  for (int y = 0; y < view.height(); ++y) {
    for (int x = 0; x < view.width(); ++x) {
      for (int c = 0; c < channels; ++c) {
        if (channels == 1) {
          b(x, y) = view.at(x, y, 0);
        } else {
          b(x, y, c) = view.at(x, y, c);
        }
      }
    }
  }
  return b;
}

// The IPU of this process: the fakes on their nodes, the server's start-up.
void StartIpu() {
  if (FLAGS_ipu_fakes_in_process) {
    static platform::FakeMosaro* fake =
        new platform::FakeMosaro(platform::FakeMosaroOptionsForHardwareId(6));
    platform::RegisterFakeDevice("/dev/mosaro", fake);
    platform::RegisterFakeDevice(fake_ion::kPath, &fake_ion::Instance());
    depth_blur::RegisterDepthBlurFakeModels();
  }
  halide_ipu_set_async_execution(0);
  halide_ipu_preload_precompiled_graphs();
  if (*get_precompiled_graphs_handle() != nullptr) LOG(INFO) << "IPU graphs prepared at start";
}

int FocusFromMask(const Buffer<uint8_t>& disparity, const Buffer<uint8_t>& mask) {
  double sum = 0, weight = 0;
  for (int y = 0; y < disparity.height() && y < mask.height(); ++y) {
    for (int x = 0; x < disparity.width() && x < mask.width(); ++x) {
      sum += double{1} * disparity(x, y) * mask(x, y);
      weight += mask(x, y);
    }
  }
  return weight > 0 ? static_cast<int>(std::lround(sum / weight)) : 128;
}

}  // namespace

int main(int argc, char** argv) {
  base::InitCalyraWithUsage(
      "usage: depth_blur_tool [flags] IMAGE.ppm DISPARITY.pgm MASK.pgm OUT.png", &argc, &argv,
      true);
  if (argc != 5) {
    fprintf(stderr, "usage: %s [flags] IMAGE.ppm DISPARITY.pgm MASK.pgm OUT.png\n", argv[0]);
    return 2;
  }
  Buffer<uint8_t> image = ReadPortableMap(argv[1], 3);
  Buffer<uint8_t> disparity = ReadPortableMap(argv[2], 1);
  Buffer<uint8_t> mask = ReadPortableMap(argv[3], 1);
  if (image.data() == nullptr || disparity.data() == nullptr || mask.data() == nullptr) return 1;
  if (FLAGS_noise_luma_cutoff < 0 || FLAGS_noise_luma_cutoff > 255) {
    LOG(ERROR) << "--noise_luma_cutoff must lie in 0..255";
    return 2;
  }
  const int focus =
      FLAGS_focus_disparity >= 0 ? FLAGS_focus_disparity : FocusFromMask(disparity, mask);
  std::vector<float> radii(256);
  for (int d = 0; d < 256; ++d) radii[d] = static_cast<float>((d - focus) * FLAGS_blur_per_level);
  lumiform::SetTimingEnabled(FLAGS_log_stage_times);
  if (!FLAGS_dump_dir.empty()) setenv("TEST_UNDECLARED_OUTPUTS_DIR", FLAGS_dump_dir.c_str(), 1);

  Buffer<uint8_t> output = Buffer<uint8_t>::make_interleaved(image.width(), image.height(), 3);
  if (FLAGS_ipu) {
    StartIpu();
    halide_ipu_acquire_hardware();
  }
  // What was read goes to the IPU with the buffers.
  for (Buffer<uint8_t>* b : {&image, &disparity, &mask}) b->set_host_dirty();
  const bool ok = lumiform::depth_blur::ipu::PortraitDepthBlur(
      image, disparity, mask, radii, FLAGS_noise_luma_cutoff, &output,
      FLAGS_ipu ? lumiform::depth_blur::ipu::FxpIpu : lumiform::depth_blur::ipu::FxpCpu, nullptr,
      static_cast<float>(FLAGS_noise_sigma_max));
  if (FLAGS_ipu) {
    halide_ipu_wait_for_job_queue_empty(nullptr);
    // The device sides go while the device is held.
    for (Buffer<uint8_t>* b : {&image, &disparity, &mask, &output}) b->device_free();
    halide_ipu_release_hardware();
  }
  if (!ok) {
    LOG(ERROR) << "Depth blur failed";
    return 1;
  }
  const tavik::InterleavedReadViewU8 view(output.data(), output.width(), output.height(), 3);
  return tavik::WritePng(argv[4], view, nullptr) ? 0 : 1;
}
