// A 2-megapixel depth blur served by the finish service over a private fake
// link (inputs uploaded into their slots, the request, the result fetched and
// freed, the inputs released), against PortraitDepthBlur called in this
// process on the same inputs. The ratio of the two times is the messaging
// and copying overhead of serving the blur.
#include <vector>

#include "apps/halide/common/runtime_utils.h"
#include "benchmark/benchmark.h"
#include "common/end_point/testing/service_harness.h"
#include "finish_raw/finish_raw/lib_osk/osk_finish_service.h"
#include "finish_raw/portrait_mode/rendering/ipu/portrait_depth_blur.h"
#include "finish_raw/portrait_mode/rendering/ipu/synthetic_portrait.h"
#include "finish_raw/proto/osk_depth_blur.pb.h"
#include "platform/fake_ion/fake_ion.h"
#include "platform/fake_mosaro/fake_mosaro.h"
#include "runtime/ipu/ipu_device.h"
#include "tools/glazer_client/phone_client.h"

namespace {

using Halide::Runtime::Buffer;
namespace db = lumiform::depth_blur;

// A frame is 2,073,600 pixels, so the three-channel image takes 6,220,800 bytes and the disparity
// and mask planes 2,073,600 bytes each.
constexpr int kWidth = 1920, kHeight = 1080;

// The same pixels in two forms: Halide buffers for the direct calls and flat byte vectors for the
// uploads. Members initialise in declaration order, so `portrait` must stay first, because the
// vectors copy from it.
struct Inputs {
  Inputs()
      : portrait(db::MakeSyntheticPortrait(kWidth, kHeight)),
        radii(db::RadiiAroundFocus(200, 0.08f)),
        image(portrait.image.begin(), portrait.image.end()),
        disparity(portrait.disparity.begin(), portrait.disparity.end()),
        mask(portrait.mask.begin(), portrait.mask.end()) {}
  db::SyntheticPortrait portrait;
  std::vector<float> radii;
  std::vector<uint8_t> image, disparity, mask;
};

const Inputs& SharedInputs() {
  // Built on the first call and kept for the whole process. Each benchmark calls this before its
  // timed loop, so generating the portrait is not measured.
  static const Inputs* inputs = new Inputs;
  return *inputs;
}

// Describes a dense uint8 buffer by its layout alone; no pixels and no host pointer are set. Each
// dimension is {min, extent, stride} in bytes, so the interleaved image is {0, 1920, 3}, {0, 1080,
// 5760}, {0, 3, 1}.
mosaro::HalideBuffer Shape(std::vector<halide_dimension_t> dims) {
  mosaro::HalideBuffer f;
  // The dimensions travel as raw structs of 16 bytes each, 48 bytes for the image, so both ends
  // must agree on the layout of halide_dimension_t.
  f.set_dim(dims.data(), dims.size() * sizeof(halide_dimension_t));
  f.set_dimensions(static_cast<int32_t>(dims.size()));
  halide_type_t type(halide_type_uint, 8);
  f.set_type(&type, sizeof(type));
  return f;
}

void BM_PortraitDepthBlurInProcess(benchmark::State& state) {
  const Inputs& in = SharedInputs();
  // Allocated once outside the loop, so this time holds no allocation of the output.
  Buffer<uint8_t> out = Buffer<uint8_t>::make_interleaved(kWidth, kHeight, 3);
  for (auto _ : state) {
    if (!db::ipu::PortraitDepthBlur(in.portrait.image, in.portrait.disparity, in.portrait.mask,
                                    in.radii, 40, &out, db::ipu::FxpCpu, nullptr, 1.0f)) {
      state.SkipWithError("depth blur failed");
      break;
    }
  }
  // Only the image's bytes are counted, not the disparity or mask, in all four benchmarks, which
  // keeps their throughputs comparable.
  state.SetBytesProcessed(state.iterations() * in.image.size());
}
// Wall time is the measure, since CPU time would count only the calling thread and miss work done
// on others.
BENCHMARK(BM_PortraitDepthBlurInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same blur written into an IPU buffer with mapped host memory over the
// fake ION allocator, as the service allocates its output.
void BM_PortraitDepthBlurIntoIpuBuffer(benchmark::State& state) {
  const Inputs& in = SharedInputs();
  platform::RegisterFakeDevice(fake_ion::kPath, &fake_ion::Instance());
  for (auto _ : state) {
    Buffer<uint8_t> out = Buffer<uint8_t>::make_interleaved(kWidth, kHeight, 3);
    // A shallow copy whose `dim` still points into `out`, so `out` has to outlive `shape`.
    // Clearing `host` lets the device interface supply the memory, while `out` keeps and frees its
    // own.
    halide_buffer_t shape = *out.raw_buffer();
    shape.host = nullptr;
    const halide_device_interface_t* ipu = halide_ipu_device_interface();
    if (ipu->device_and_host_malloc(nullptr, &shape, ipu) != 0) {
      state.SkipWithError("allocation failed");
      break;
    }
    // Unmanaged leaves the device allocation to the explicit free below; an owning buffer would
    // release it a second time.
    Buffer<uint8_t> mapped(shape, Halide::Runtime::BufferDeviceOwnership::Unmanaged);
    const bool ok =
        db::ipu::PortraitDepthBlur(in.portrait.image, in.portrait.disparity, in.portrait.mask,
                                   in.radii, 40, &mapped, db::ipu::FxpCpu, nullptr, 1.0f);
    // Freed before `ok` is examined, so a failed blur gives its memory back too.
    ipu->device_and_host_free(nullptr, &shape);
    if (!ok) {
      state.SkipWithError("depth blur failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * in.image.size());
}
BENCHMARK(BM_PortraitDepthBlurIntoIpuBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DepthBlurRequestThroughLink(benchmark::State& state) {
  const Inputs& in = SharedInputs();
  platform::RegisterFakeDevice(fake_ion::kPath, &fake_ion::Instance());
  platform::FakeMosaro mosaro(platform::FakeMosaroOptionsForHardwareId(6));
  platform::RegisterFakeDevice("/dev/mosaro", &mosaro);
  // The CPU road: off the co-processor the service copies the slots.
  SetQuarnServerForTesting(false);
  tavik::OskFinishService service;
  service.RegisterDmaHandlers();
  service.RegisterHandlers();
  {
    // The inner block ends the phone and the harness while the service and the fake device they
    // work with still exist.
    mosaro_testing::ServiceHarness harness("glazer_depth_blur_bench", &service);
    glazer_client::PhoneClient phone(harness.client(), &harness.answers());
    tavik::osk::DepthBlurRequest request;
    *request.mutable_image_meta() = Shape({{0, kWidth, 3}, {0, kHeight, kWidth * 3}, {0, 3, 1}});
    *request.mutable_disparity_meta() = Shape({{0, kWidth, 1}, {0, kHeight, kWidth}});
    *request.mutable_mask_meta() = Shape({{0, kWidth, 1}, {0, kHeight, kWidth}});
    *request.mutable_output_meta() = request.image_meta();
    for (float r : in.radii) request.add_blur_radii(r);
    // These two values match the 1.0f and 40 passed to the in-process blur, so both sides are
    // asked for the same work.
    request.set_noise_sigma_max(1.0f);
    request.set_noise_luma_cutoff(40);
    std::vector<uint8_t> result;
    for (auto _ : state) {
      tavik::osk::DepthBlurResponse response;
      // Upload returns 0 on failure, and the chain stops at the first failing step. The output
      // handle is therefore read only from a response whose call succeeded with ret 0.
      bool ok = phone.Upload(tavik::kImage, in.image) != 0 &&
                phone.Upload(tavik::kDisparity, in.disparity) != 0 &&
                phone.Upload(tavik::kMask, in.mask) != 0 &&
                phone.Call(tavik::kDepthBlurChannel, request, &response) && response.ret() == 0 &&
                phone.Fetch(response.output_meta().buffer_handle(), &result);
      // Outside the chain, so that inputs already uploaded are released even when a later step
      // failed.
      phone.ReleaseInputs();
      // Checks the size only, 6,220,800 bytes; the pixels are not compared.
      if (!ok || result.size() != in.image.size()) {
        state.SkipWithError("request failed");
        break;
      }
    }
  }
  // `mosaro` lives on this stack frame, so its registration is withdrawn before the function
  // returns and leaves a dangling pointer.
  platform::RegisterFakeDevice("/dev/mosaro", nullptr);
  state.SetBytesProcessed(state.iterations() * in.image.size());
}
BENCHMARK(BM_DepthBlurRequestThroughLink)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same traffic without the blur: the three inputs up, a picture-sized
// buffer down and freed. Its time over the in-process blur's is the share of
// the link in a served request.
void BM_DepthBlurTrafficThroughLink(benchmark::State& state) {
  const Inputs& in = SharedInputs();
  platform::RegisterFakeDevice(fake_ion::kPath, &fake_ion::Instance());
  SetQuarnServerForTesting(false);
  tavik::OskFinishService service;
  service.RegisterDmaHandlers();
  service.RegisterHandlers();
  {
    mosaro_testing::ServiceHarness harness("glazer_traffic_bench", &service);
    glazer_client::PhoneClient phone(harness.client(), &harness.answers());
    std::vector<uint8_t> result;
    for (auto _ : state) {
      // No input slot is named here, unlike in the request benchmark; the returned handles alone
      // identify the buffers to fetch.
      const int64_t image = phone.Upload(-1, in.image);
      const int64_t disparity = phone.Upload(-1, in.disparity);
      const int64_t mask = phone.Upload(-1, in.mask);
      // All three buffers come back, so 10,368,000 bytes travel in each direction per iteration.
      const bool ok = image != 0 && disparity != 0 && mask != 0 && phone.Fetch(image, &result) &&
                      phone.Fetch(disparity, &result) && phone.Fetch(mask, &result);
      if (!ok) {
        state.SkipWithError("traffic failed");
        break;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * in.image.size());
}
BENCHMARK(BM_DepthBlurTrafficThroughLink)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
