// 12-megapixel requests served as glazer serves them, on the co-processor
// road: the finish service over a private fake link, the slot buffers lent
// to the IPU without copies, every cluster a job of the Halide IPU runtime on
// the fake IPU driver, whose cluster models compute the pixels. Each is timed
// in the same iteration as its CPU pipeline on the same frame (ours / peer):
//   depth blur  the request against PortraitDepthBlur's CPU configuration,
//               which depth_blur_tool runs;
//   finish      the non-Bayer request against the same pipeline with every
//               cluster's CPU pipeline called at the twin seam.
// The ratio is what the emulation costs over the pixels' own work; the
// counters upload_ms, serve_ms and fetch_ms split our side's time between
// moving the inputs over the link, serving the request and fetching the
// result (then freeing it). Run with 2>/dev/null: the runtime logs.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "apps/halide/common/runtime_utils.h"
#include "bench/fake_ipu.h"
#include "bench/paired_timing.h"
#include "benchmark/benchmark.h"
#include "common/end_point/dma_buffer_proto_conversion.h"
#include "common/end_point/testing/service_harness.h"
#include "finish_raw/finish_raw/lib_osk/osk_finish_service.h"
#include "finish_raw/portrait_mode/rendering/ipu/portrait_depth_blur.h"
#include "finish_raw/portrait_mode/rendering/ipu/synthetic_portrait.h"
#include "finish_raw/proto/osk_depth_blur.pb.h"
#include "finish_raw/proto/osk_finish.pb.h"
#include "pipelines/depth_blur/ipu_depth_blur_fake_models.h"
#include "pipelines/exposure_fusion/cluster_models.h"
#include "pipelines/finish_raw/finish_rgb_cluster_models.h"
#include "pipelines/finish_raw/testing/emulated_finish.h"
#include "runtime/ipu/ipu.h"
#include "tools/glazer_client/phone_client.h"

namespace {

using Halide::Runtime::Buffer;
namespace db = lumiform::depth_blur;

constexpr int kBlurWidth = 4032, kBlurHeight = 3024;
constexpr int kFinishWidth = 4000, kFinishHeight = 3000;

// glazer's start-up, once: the fake drivers with every family's cluster
// models, the preloaded graphs, the co-processor side.
void StartUp() {
  static const bool started = [] {
    bench::StartFakeIpu([] {
      finish_raw::RegisterFinishRgbClusterModels();
      exposure_fusion::RegisterExposureFusionClusterModels();
      depth_blur::RegisterDepthBlurFakeModels();
    });
    SetQuarnServerForTesting(true);
    return true;
  }();
  (void)started;
}

mosaro::HalideBuffer Shape(const halide_buffer_t& b) {
  mosaro::HalideBuffer f;
  mosaro::HalideBufferToProto(b, &f, true);
  return f;
}
mosaro::HalideBuffer WithBytes(const halide_buffer_t& b) {
  mosaro::HalideBuffer f;
  mosaro::HalideBufferToProto(b, &f, false);
  return f;
}
template <typename T>
std::vector<uint8_t> BytesOf(const Buffer<T>& b) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(b.data());
  return std::vector<uint8_t>(p, p + b.size_in_bytes());
}

struct RegisteredService : tavik::OskFinishService {
  RegisteredService() {
    RegisterDmaHandlers();
    RegisterHandlers();
  }
};

// Our side's time by phase, reported per iteration.
class Phases {
 public:
  void Start() { last_ = Clock::now(); }
  // Adds the time since the last Start or Mark to `*total`.
  void Mark(double* total) {
    const Clock::time_point now = Clock::now();
    *total += std::chrono::duration<double, std::milli>(now - last_).count();
    last_ = now;
  }
  double upload = 0, serve = 0, fetch = 0;
  void Report(benchmark::State& state) const {
    const double n = static_cast<double>(state.iterations());
    if (n == 0) return;
    state.counters["upload_ms"] = upload / n;
    state.counters["serve_ms"] = serve / n;
    state.counters["fetch_ms"] = fetch / n;
  }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point last_;
};

// The service and a phone connected to it, for one benchmark's run.
struct Served {
  // The queue waits 20 s at a time; a 12 MP request may take longer.
  Served()
      : harness("glazer_ipu_road_bench", &service),
        phone(harness.client(), [this](int32_t channel, mosaro_testing::Answer* answer) {
          for (int wait = 0; wait < 30; ++wait) {
            if (harness.answers().Next(channel, answer)) return true;
          }
          return false;
        }) {}
  RegisteredService service;
  mosaro_testing::ServiceHarness harness;
  glazer_client::PhoneClient phone;
};

void BM_DepthBlurThroughGlazerVsCpu(benchmark::State& state) {
  StartUp();
  const db::SyntheticPortrait portrait = db::MakeSyntheticPortrait(kBlurWidth, kBlurHeight);
  const std::vector<float> radii = db::RadiiAroundFocus(200, 0.08f);
  const std::vector<uint8_t> image = BytesOf(portrait.image),
                             disparity = BytesOf(portrait.disparity), mask = BytesOf(portrait.mask);
  Served served;
  tavik::osk::DepthBlurRequest request;
  *request.mutable_image_meta() = Shape(*portrait.image.raw_buffer());
  *request.mutable_disparity_meta() = Shape(*portrait.disparity.raw_buffer());
  *request.mutable_mask_meta() = Shape(*portrait.mask.raw_buffer());
  *request.mutable_output_meta() = request.image_meta();
  for (float r : radii) request.add_blur_radii(r);
  request.set_noise_sigma_max(1.0f);
  request.set_noise_luma_cutoff(40);
  Buffer<uint8_t> cpu = Buffer<uint8_t>::make_interleaved(kBlurWidth, kBlurHeight, 3);
  std::vector<uint8_t> result;
  bool ok = true;
  Phases phases;
  bench::TimePaired(
      state,
      [&] {
        tavik::osk::DepthBlurResponse response;
        glazer_client::PhoneClient& phone = served.phone;
        phases.Start();
        ok = ok && phone.Upload(tavik::kImage, image) != 0 &&
             phone.Upload(tavik::kDisparity, disparity) != 0 &&
             phone.Upload(tavik::kMask, mask) != 0;
        phases.Mark(&phases.upload);
        ok = ok && phone.Call(tavik::kDepthBlurChannel, request, &response) && response.ret() == 0;
        phases.Mark(&phases.serve);
        ok = ok && phone.Fetch(response.output_meta().buffer_handle(), &result);
        phone.ReleaseInputs();
        phases.Mark(&phases.fetch);
      },
      [&] {
        ok = ok && db::ipu::PortraitDepthBlur(portrait.image, portrait.disparity, portrait.mask,
                                              radii, 40, &cpu, db::ipu::FxpCpu, nullptr, 1.0f);
      });
  phases.Report(state);
  if (!ok) {
    state.SkipWithError("a blur failed");
  } else if (result.size() != image.size() ||
             std::memcmp(result.data(), cpu.data(), image.size()) != 0) {
    state.SkipWithError("the served blur differs from the CPU's");
  }
}
BENCHMARK(BM_DepthBlurThroughGlazerVsCpu)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FinishThroughGlazerVsCpuClusters(benchmark::State& state) {
  StartUp();
  finish_raw::testing::Request frame(kFinishWidth, kFinishHeight);
  frame.raw.for_each_element([&](int x, int y, int c) {
    frame.raw(x, y, c) = static_cast<uint16_t>((200 + 3 * x + 5 * y + 700 * c) % 4000);
  });
  const std::vector<uint8_t> raw = BytesOf(frame.raw), gain_map = BytesOf(frame.gain_map);
  tavik::osk::FinishRequest request;
  request.set_execute_on(2);
  request.set_is_bayer(false);
  *request.mutable_frame_meta() = Shape(*frame.raw.raw_buffer());
  *request.mutable_gain_map_meta() = Shape(*frame.gain_map.raw_buffer());
  request.set_bayer_pattern(frame.bayer_pattern);
  request.set_white_level(4095);
  request.set_green_imbalance_factor(1.0f);
  *request.mutable_black_levels() = WithBytes(*frame.black.raw_buffer());
  *request.mutable_channel_gains() = WithBytes(*frame.gains.raw_buffer());
  *request.mutable_shot_noise_factor() = WithBytes(*frame.shot.raw_buffer());
  *request.mutable_var_read_noise() = WithBytes(*frame.read.raw_buffer());
  *request.mutable_luma_denoise_strength() = WithBytes(*frame.luma.raw_buffer());
  *request.mutable_chroma_denoise_strength() = WithBytes(*frame.chroma.raw_buffer());
  *request.mutable_revert_denoise_factor() = WithBytes(*frame.revert.raw_buffer());
  *request.mutable_sharpen_curves() = WithBytes(*frame.sharpen.raw_buffer());
  *request.mutable_ccm() = WithBytes(*frame.ccm.raw_buffer());
  *request.mutable_tonemap_curves() = WithBytes(*frame.tone.raw_buffer());
  *request.mutable_weight_curves() = WithBytes(*frame.weight.raw_buffer());
  *request.mutable_raw_sat_curve() = WithBytes(*frame.sat.raw_buffer());
  *request.mutable_raw_sat_curve_inverse() = WithBytes(*frame.sat_inverse.raw_buffer());
  *request.mutable_lcf_lerp_map() = WithBytes(*frame.lerp.raw_buffer());
  *request.mutable_adjustment_lut() = WithBytes(*frame.lut.raw_buffer());
  request.set_use_bgu(false);
  request.set_chromatic_aberration_radius(6);
  request.set_chromatic_aberration_luma_threshold(0.1f);
  request.set_chromatic_aberration_chroma_threshold(0.05f);
  request.set_chromatic_aberration_suppression(1.0f);
  request.set_highlight_saturation(1.0f);
  request.set_shadow_saturation(1.0f);
  request.set_normalized_max_exposure(5000.0f);
  request.set_output_width(kFinishWidth);
  request.set_output_height(kFinishHeight);
  *request.mutable_output_meta() = Shape(*frame.dithered.raw_buffer());
  Served served;
  std::vector<uint8_t> result;
  bool ok = true;
  Phases phases;
  bench::TimePaired(
      state,
      [&] {
        tavik::osk::FinishResponse response;
        glazer_client::PhoneClient& phone = served.phone;
        phases.Start();
        ok = ok && phone.Upload(tavik::kGainMap, gain_map) != 0 &&
             phone.Upload(tavik::kFrame, raw) != 0;
        phases.Mark(&phases.upload);
        ok = ok && phone.Call(tavik::kFinishChannel, request, &response) && response.ret() == 0;
        phases.Mark(&phases.serve);
        ok = ok && phone.Fetch(response.output_meta().buffer_handle(), &result);
        phone.ReleaseInputs();
        phases.Mark(&phases.fetch);
      },
      [&] {
        // Every cluster's CPU pipeline at the seam, the device held as a
        // request holds it.
        finish_raw::testing::EmulatedTwinRuntime seam;
        halide_ipu_acquire_hardware();
        ok = ok && frame.RunOnIpu(false) == 0;
        halide_ipu_wait_for_job_queue_empty(nullptr);
        halide_ipu_release_hardware();
        frame.FreeDeviceSides();
      });
  phases.Report(state);
  const size_t bytes = frame.dithered.size_in_bytes();
  if (!ok) {
    state.SkipWithError("a finish failed");
  } else if (result.size() != bytes ||
             std::memcmp(result.data(), frame.dithered.data(), bytes) != 0) {
    state.SkipWithError("the served finish differs from the CPU clusters'");
  }
}
BENCHMARK(BM_FinishThroughGlazerVsCpuClusters)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
