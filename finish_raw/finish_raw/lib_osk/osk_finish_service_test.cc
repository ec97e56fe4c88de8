/*
 * Drives the finish service the way a phone does: requests go over a fake link as protobuf
 * messages on numbered channels, and each test checks the answer, the log text, the input slots
 * and the count of live buffers. The fixture's upload helpers fill the slots, its request builders
 * make a valid request, and tests then change one thing and watch what the service does. A stub
 * stands in for the finish pipelines and shares the file-level finish_call record with the tests,
 * so the fixture resets that record for each test. A served request empties its slots and leaves
 * handles to Release, while a refused one leaves its inputs to be freed. One suite runs with the
 * co-processor mode on and off, the other with it off.
 */
#include "finish_raw/finish_raw/lib_osk/osk_finish_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "apps/halide/common/runtime_utils.h"
#include "common/end_point/dma_buffer.pb.h"
#include "common/end_point/testing/protoc_decode.h"
#include "common/end_point/testing/service_harness.h"
#include "finish_raw/finish_raw/finish_raw_externs.h"
#include "finish_raw/portrait_mode/rendering/ipu/portrait_depth_blur.h"
#include "finish_raw/portrait_mode/rendering/ipu/synthetic_portrait.h"
#include "finish_raw/proto/osk_depth_blur.pb.h"
#include "finish_raw/proto/osk_finish.pb.h"
#include "host_sw/api/device_buffer.h"
#include "platform/android/log.h"
#include "platform/fake_ion/fake_ion.h"
#include "platform/fake_mosaro/fake_mosaro.h"
#include "runtime/ipu/ipu_device.h"
#include "system/comm/quarn_comm_link_abi.h"
#include "tools/glazer_client/phone_client.h"

namespace tavik {
namespace {

using mosaro::HalideBuffer;
using mosaro_testing::Answer;
using mosaro_testing::ServiceHarness;
using osk::DepthBlurRequest;
using osk::DepthBlurResponse;
using osk::FinishRequest;
using osk::FinishResponse;

// Leak checks compare this count before and after a test or a round. The cast to int lets it be
// compared with signed sums such as `live + 2`.
int LiveDeviceBuffers() { return static_cast<int>(osk_internal::LiveDeviceBufferCount()); }

// Matches any part of any record, so a case can give just the stable start of a message, such as
// "frame_meta spans". Records pile up until android_log::Clear(), so a loop must clear them before
// each case or an earlier case's text would satisfy the check.
bool Logged(const std::string& text) {
  for (const android_log::Record& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// One dimension in the order of halide_dimension_t's constructor. Strides count elements, not
// bytes: a 32-wide row of 16-bit samples has a y stride of 32, not 64.
struct Dim {
  int32_t min, extent, stride;
};

// Builds the message form of a buffer's shape: the raw halide_dimension_t structs back to back,
// then the raw type. Without `memory` the field describes only a layout, which is how the requests
// refer to samples that lie in a slot or to an output still to be made.
HalideBuffer Field(halide_type_code_t code, int bits, std::vector<Dim> dims,
                   const std::string* memory = nullptr) {
  HalideBuffer f;
  std::string dim_bytes;
  for (const Dim& d : dims) {
    // halide_dimension_t also has a flags word, which this constructor sets to 0, so each
    // dimension adds 16 bytes and a three-dimensional field carries 48.
    halide_dimension_t h(d.min, d.extent, d.stride);
    dim_bytes.append(reinterpret_cast<const char*>(&h), sizeof(h));
  }
  f.set_dim(dim_bytes);
  f.set_dimensions(static_cast<int32_t>(dims.size()));
  // The type is sent as its 4 raw bytes. A request whose ccm is cleared is refused for exactly
  // this length, with "ccm type is not 4 bytes".
  halide_type_t type(code, bits);
  f.set_type(&type, sizeof(type));
  if (memory != nullptr) f.set_memory(*memory);
  return f;
}

// Element `i` of a float32 field with memory set to `value`.
void SetFloat(HalideBuffer* field, size_t i, float value) {
  // Copies the bytes because the string's storage holds chars, not floats. `i` counts floats and
  // is not checked: it must be below the memory size divided by 4, and the field must already have
  // its memory.
  std::memcpy(&(*field->mutable_memory())[i * sizeof(float)], &value, sizeof(value));
}

// Values a range test such as `x < 0` lets through for NaN, so the service has to look for them
// separately.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A dense field of `count` bytes-per-element zeros over `dims`.
HalideBuffer Table(halide_type_code_t code, int bits, std::vector<Dim> dims) {
  // The element count is the product of the extents, so the strides given must describe a layout
  // without gaps. Extents 4, 3 and 2 give 24 floats or 96 bytes, with 23 as the last index
  // SetFloat may take.
  size_t elements = 1;
  for (const Dim& d : dims) elements *= d.extent;
  const std::string bytes(elements * (bits / 8), '\0');
  return Field(code, bits, dims, &bytes);
}

// The finish pipeline of the tests: records what it was given and writes a
// pattern into `dithered`; a chromatic-aberration radius other than 6
// fails as the real pipelines' specialisation does (-31), except 7, which
// fails as the raw HDR stage does when it has no level plan: the frame's
// device side is freed first, and the output then gets an IPU allocation of
// its own, which may sit where the frame's was (ret 1).
struct FinishCall {
  // Staying at 0 is the proof that refused requests never reached the pipeline.
  int calls = 0;
  // The frame as the pipeline saw it, copied out because the frame's buffer may be gone by the
  // time a test compares it with raw_bytes_.
  std::vector<uint8_t> raw_bytes;
  int32_t bayer_pattern = 0;
  bool use_bgu = false;
  // The first colour matrix element, enough to tell that the request's own table arrived.
  float ccm0 = 0;
  // Runs inside the pipeline, before the handler answers.
  std::function<void()> during;
  // Whether the service asks the real pipelines' level plans (else every
  // size has one).
  bool real_plan = false;
} finish_call;

// With real_plan off every size passes, so the small 32 x 16 pictures of most tests reach the
// stub. The tests on level plans turn it on to get the true answer for a size.
bool TestPlanFits(int32_t width, int32_t height, int32_t curves, bool use_bgu) {
  return !finish_call.real_plan || RawHdrIpuPlanFits(width, height, curves, use_bgu ? 1 : 0);
}

// Serves as both the Bayer and the RGB pipeline, so its parameter list has to fit both. The
// unnamed parameters are ignored; what the named ones carry is recorded before the radius is
// looked at, so failing calls leave a record too.
int TestFinishPipeline(void*, halide_buffer_t* raw, int32_t bayer_pattern, int32_t, float,
                       halide_buffer_t*, halide_buffer_t*, halide_buffer_t*, halide_buffer_t*,
                       halide_buffer_t*, halide_buffer_t*, halide_buffer_t*, halide_buffer_t*,
                       halide_buffer_t*, halide_buffer_t* ccm, halide_buffer_t*, halide_buffer_t*,
                       halide_buffer_t*, halide_buffer_t*, halide_buffer_t*, bool use_bgu,
                       int32_t ca_radius, float, float, float, halide_buffer_t*, float, float,
                       float, int32_t, int32_t, halide_buffer_t* dithered) {
  ++finish_call.calls;
  if (finish_call.during) finish_call.during();
  // Wraps the caller's buffer without owning it, so dropping `r` at the end frees neither the
  // pixels nor the device side.
  Halide::Runtime::Buffer<uint16_t> r(*raw);
  finish_call.raw_bytes.assign(reinterpret_cast<uint8_t*>(r.data()),
                               reinterpret_cast<uint8_t*>(r.data()) + r.size_in_bytes());
  finish_call.bayer_pattern = bayer_pattern;
  finish_call.use_bgu = use_bgu;
  finish_call.ccm0 = reinterpret_cast<float*>(ccm->host)[0];
  if (ca_radius == 7) {
    // Freed before the output is allocated on the next lines; only in this order can the output
    // land in the frame's old place. Nothing is drawn into the output here, and the positive 1
    // still comes with a result, unlike the negative codes.
    halide_device_free(nullptr, raw);
    dithered->flags |= halide_buffer_flag_host_dirty;
    halide_copy_to_device(nullptr, dithered, halide_ipu_device_interface());
    return 1;
  }
  // Returns before touching the output, so the service has no picture to hand back.
  if (ca_radius != 6) return -31;
  Halide::Runtime::Buffer<uint8_t> out(*dithered);
  // The result wraps at 256: pixel (1, 1) of channel 2 is 3 + 5 + 2 = 10, and (63, 31) of channel
  // 2 is 346, stored as 90. Different weights for x, y and c let a swapped stride show up.
  out.for_each_element([&](int x, int y, int c) { out(x, y, c) = (x * 3 + y * 5 + c) & 0xff; });
  // As the IPU pipelines do, the result ends in an IPU allocation of its own.
  dithered->flags |= halide_buffer_flag_host_dirty;
  // Allocates the device side if there is none and copies only when the host side is marked dirty,
  // which is why the flag is set first. It returns 0 on success, and that becomes the pipeline's
  // own return value.
  return halide_copy_to_device(nullptr, dithered, halide_ipu_device_interface());
}

// The size of one frame plane. An RGB picture has this size and takes 32 x 16 x 3 = 1536 bytes; a
// Bayer picture is twice as wide and high. Going much smaller would bring the result to 1024 bytes
// or less, which the service refuses to send over the link.
constexpr int kW = 32, kH = 16;

// The bool parameter says whether the server acts as if it ran on the co-processor, so the same
// test body can check both ways of handling buffers.
class FinishServiceTest : public ::testing::TestWithParam<bool> {
 protected:
  // The fake devices and the server mode are set before the handlers are registered and the
  // harness starts. The log is cleared and finish_call reset last, so neither the set-up nor an
  // earlier test leaves traces that a check could mistake for its own.
  FinishServiceTest() : mosaro_(platform::FakeMosaroOptionsForHardwareId(6)) {
    platform::RegisterFakeDevice(fake_ion::kPath, &fake_ion::Instance());
    platform::RegisterFakeDevice("/dev/mosaro", &mosaro_);
    SetQuarnServerForTesting(GetParam());
    service_.RegisterDmaHandlers();
    service_.RegisterHandlers();
    harness_ = std::make_unique<ServiceHarness>("osk_finish_service", &service_);
    android_log::Clear();
    finish_call = FinishCall();
  }
  ~FinishServiceTest() override {
    // The harness goes first, while the device it may use is still registered. Then the device
    // path is taken back, since mosaro_ dies with this object and the registry holds a bare
    // pointer to it.
    harness_.reset();
    platform::RegisterFakeDevice("/dev/mosaro", nullptr);
  }

  // One full round trip: send, take the next answer on the same channel, parse it. The checks are
  // EXPECTs because the function returns a value, so after a failure the caller goes on with
  // whatever the response holds. `raw` receives the undecoded answer, the only way to see its
  // payload or its wire bytes.
  template <typename Response>
  Response Call(int32_t channel, const google::protobuf::MessageLite& request,
                const std::vector<uint8_t>* payload = nullptr, Answer* raw = nullptr) {
    std::unique_ptr<quarn::HardwareBuffer> buffer;
    // Stays null when there is no payload. Otherwise it lives until the end of the call and so
    // outlasts both the send and the wait for the answer. The const_cast is needed only because
    // Create takes a non-const pointer.
    if (payload != nullptr) {
      buffer =
          quarn::HardwareBuffer::Create(const_cast<uint8_t*>(payload->data()), payload->size(), 0);
    }
    EXPECT_EQ(harness_->client()->Send(channel, request, buffer.get()), 0);
    Answer answer;
    EXPECT_TRUE(harness_->answers().Next(channel, &answer));
    Response response;
    EXPECT_TRUE(response.ParseFromString(answer.body));
    if (raw != nullptr) *raw = answer;
    return response;
  }

  // Creates a buffer in `slot` and fills it as the phone does: lock with
  // skip, unlock with the bytes.
  // Buffers are made at least 2 KB: on the co-processor side only ION
  // buffers (above 1 KB) can take a payload.
  int64_t Upload(int slot, std::vector<uint8_t> bytes) {
    // Short inputs are padded with zeros, so a slot can be larger than the picture in it: a 16 x
    // 12 RGB image is 576 bytes in a 2048-byte buffer. Cases that want a picture too large for its
    // slot must exceed the padded size.
    if (bytes.size() < 2048) bytes.resize(2048);
    mosaro::CreateDmaBufferRequest create;
    create.set_size_bytes(bytes.size());
    // The one path element names the slot. The slot has to be empty, or the create is refused and
    // the checks below fail.
    create.add_buffer_id_path(slot);
    auto created = Call<mosaro::CreateDmaBufferResponse>(0, create);
    EXPECT_EQ(created.status().code(), 0) << created.status().message();
    mosaro::LockDmaBufferRequest lock;
    lock.set_buffer_handle(created.buffer_handle());
    // A new buffer has nothing worth reading, so the lock asks for no bytes back; the unlock then
    // carries the contents as its payload.
    lock.set_skip_buffer_transfer(true);
    EXPECT_EQ(Call<mosaro::LockDmaBufferResponse>(1, lock).status().code(), 0);
    mosaro::UnlockDmaBufferRequest unlock;
    unlock.set_buffer_handle(created.buffer_handle());
    EXPECT_EQ(Call<mosaro::UnlockDmaBufferResponse>(2, unlock, &bytes).status().code(), 0);
    return created.buffer_handle();
  }
  // A lock without the skip flag sends the buffer's bytes back as the answer's payload. The buffer
  // is not unlocked afterwards; callers free it straight away, and the tests expect that Free to
  // succeed.
  std::vector<uint8_t> Download(int64_t handle) {
    mosaro::LockDmaBufferRequest lock;
    lock.set_buffer_handle(handle);
    Answer raw;
    auto locked = Call<mosaro::LockDmaBufferResponse>(1, lock, nullptr, &raw);
    EXPECT_EQ(locked.status().code(), 0) << locked.status().message();
    return raw.payload;
  }
  // For buffers that still exist: outputs, and inputs no pipeline has consumed. On a consumed
  // input it is refused.
  mosaro::StatusProto Free(int64_t handle) {
    mosaro::FreeDmaBufferRequest free;
    free.set_buffer_handle(handle);
    return Call<mosaro::FreeDmaBufferResponse>(3, free).status();
  }
  // For inputs a request has consumed: their slots are empty, but the phone's handle stays known
  // until this call gives it up.
  mosaro::StatusProto Release(int64_t handle) {
    mosaro::ReleaseDmaBufferRequest release;
    release.set_buffer_handle(handle);
    return Call<mosaro::ReleaseDmaBufferResponse>(4, release).status();
  }
  // A snapshot of all slots, with 0 for an empty one. Comparing two of them shows that a refusal
  // neither emptied a slot nor put another buffer in it.
  std::vector<int64_t> Slots() {
    std::vector<int64_t> s;
    for (int i = 0; i < kMaxInputBuffers; ++i) s.push_back(service_.SlotHandle(i));
    return s;
  }

  // A portrait in slots 2-4 and a request for it.
  DepthBlurRequest PortraitRequest(const lumiform::depth_blur::SyntheticPortrait& p) {
    // Copies the pixels in memory order, so the strides in the metas below must be those of the
    // portrait's own buffers.
    auto bytes = [](const Halide::Runtime::Buffer<uint8_t>& b) {
      return std::vector<uint8_t>(b.begin(), b.end());
    };
    // The order matters to tests that index handles_: after a fresh call, 0 is the image, 1 the
    // disparity and 2 the mask.
    handles_.push_back(Upload(kImage, bytes(p.image)));
    handles_.push_back(Upload(kDisparity, bytes(p.disparity)));
    handles_.push_back(Upload(kMask, bytes(p.mask)));
    DepthBlurRequest r;
    // The image and output are interleaved: x steps by 3, channels by 1 and rows by w * 3. At 16 x
    // 12 that is a row stride of 48 and 576 bytes in all.
    const int w = p.image.width(), h = p.image.height();
    *r.mutable_image_meta() = Field(halide_type_uint, 8, {{0, w, 3}, {0, h, w * 3}, {0, 3, 1}});
    *r.mutable_disparity_meta() = Field(halide_type_uint, 8, {{0, w, 1}, {0, h, w}});
    *r.mutable_mask_meta() = Field(halide_type_uint, 8, {{0, w, 1}, {0, h, w}});
    *r.mutable_output_meta() = Field(halide_type_uint, 8, {{0, w, 3}, {0, h, w * 3}, {0, 3, 1}});
    for (float radius : lumiform::depth_blur::RadiiAroundFocus(200, 0.1f)) r.add_blur_radii(radius);
    // Tests that compare with the driver's own image pass this 1.0 and the cut-off of 40 to the
    // driver by hand, so a change here must be made there too.
    r.set_noise_sigma_max(1.0f);
    r.set_noise_luma_cutoff(40);
    return r;
  }

  // Four Bayer planes of 32 x 16 make one 64 x 32 picture, while the RGB road keeps the frame's
  // size.
  static int OutWidth(bool bayer) { return bayer ? kW * 2 : kW; }
  static int OutHeight(bool bayer) { return bayer ? kH * 2 : kH; }

  // A raw frame and gain map in slots 1 and 0 and a finish request for them.
  // The gain map is 4 x 4 x 4 floats, dense, zeros unless `gain_map` says.
  FinishRequest FrameRequest(bool bayer, std::vector<float> gain_map = {}) {
    // Four planes of 16-bit samples, 4096 bytes, for both roads. The fill steps by 7, which is
    // odd, so all 256 byte values come up before the pattern repeats, and a shifted or truncated
    // frame does not compare equal.
    std::vector<uint8_t> raw(kW * kH * 4 * 2);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7 + 1);
    raw_bytes_ = raw;
    // Fills a short or absent map up to 64 floats and leaves a longer one as it is, so the copy
    // never falls short of what gain_map_meta describes.
    gain_map.resize(std::max<size_t>(gain_map.size(), 4 * 4 * 4), 0.0f);
    std::vector<uint8_t> gain_bytes(gain_map.size() * sizeof(float));
    std::memcpy(gain_bytes.data(), gain_map.data(), gain_bytes.size());
    // The gain map goes first, so in a fresh request handles_[0] is the gain map and handles_[1]
    // the frame. Both slots must be empty by now, so a loop has to release or free the previous
    // round's inputs.
    handles_.push_back(Upload(kGainMap, gain_bytes));
    handles_.push_back(Upload(kFrame, raw));
    FinishRequest r;
    // The tests show 0, 1 and 3 being refused; 2 is the value that gets a request through.
    r.set_execute_on(2);
    r.set_is_bayer(bayer);
    // Checked again in the stub's record, to show that the number passes through unchanged.
    r.set_bayer_pattern(2);
    *r.mutable_frame_meta() =
        Field(halide_type_uint, 16, {{0, kW, 1}, {0, kH, kW}, {0, 4, kW * kH}});
    *r.mutable_gain_map_meta() = Field(halide_type_float, 32, {{0, 4, 1}, {0, 4, 4}, {0, 4, 16}});
    for (auto* f : {r.mutable_black_levels()}) *f = Table(halide_type_uint, 16, {{0, 4, 1}});
    for (auto* f :
         {r.mutable_channel_gains(), r.mutable_shot_noise_factor(), r.mutable_var_read_noise()}) {
      *f = Table(halide_type_float, 32, {{0, 4, 1}});
    }
    for (auto* f : {r.mutable_luma_denoise_strength(), r.mutable_chroma_denoise_strength(),
                    r.mutable_revert_denoise_factor()}) {
      *f = Table(halide_type_float, 32, {{0, 2, 1}});
    }
    *r.mutable_sharpen_curves() = Table(halide_type_float, 32, {{0, 4, 1}, {0, 3, 4}, {0, 2, 12}});
    // The first entry is 1.5 rather than 1, so that ccm0 tells this table apart from a plain
    // identity matrix.
    const float identity[9] = {1.5f, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::string ccm(reinterpret_cast<const char*>(identity), sizeof(identity));
    *r.mutable_ccm() = Field(halide_type_float, 32, {{0, 3, 1}, {0, 3, 3}}, &ccm);
    // Three curves of 4096 entries each, within the 1 to 5 the service accepts. The two tables
    // keep the same shape, and the case with too many curves changes both together.
    for (auto* f : {r.mutable_tonemap_curves(), r.mutable_weight_curves()}) {
      *f = Table(halide_type_int, 16, {{0, 4096, 1}, {0, 3, 4096}});
    }
    for (auto* f : {r.mutable_raw_sat_curve(), r.mutable_raw_sat_curve_inverse()}) {
      *f = Table(halide_type_int, 16, {{0, 4096, 1}});
    }
    *r.mutable_lcf_lerp_map() = Table(halide_type_uint, 8, {{0, kW, 1}, {0, kH, kW}});
    *r.mutable_adjustment_lut() =
        Table(halide_type_float, 32, {{0, 5, 1}, {-4, 9, 5}, {-4, 9, 45}, {0, 2, 405}});
    // The radius picks the stub's behaviour: 6 succeeds, 7 fails with a result and anything else
    // fails without one. Tests set it again after building the request to choose an outcome.
    r.set_chromatic_aberration_radius(6);
    r.set_use_bgu(true);
    // The Bayer planes are half the picture's size.
    const int out_w = OutWidth(bayer), out_h = OutHeight(bayer);
    // The output size is sent twice, here and in output_meta. The two must agree, so a test that
    // changes one has to change the other unless the mismatch is the point.
    r.set_output_width(out_w);
    r.set_output_height(out_h);
    *r.mutable_output_meta() =
        Field(halide_type_uint, 8, {{0, out_w, 3}, {0, out_h, out_w * 3}, {0, 3, 1}});
    return r;
  }

  // For use after a request has run, whether it succeeded or not. Clearing the list keeps the next
  // request's handles at the expected indices and stops a handle from being released twice.
  void ReleaseInputs() {
    for (int64_t h : handles_) EXPECT_EQ(Release(h).code(), 0);
    handles_.clear();
  }

  // Declared first so that it is destroyed last, after the service and the harness that work on
  // top of it.
  platform::FakeMosaro mosaro_;
  // Both roads lead to the same stub, so a test tells Bayer from RGB by the request and the
  // picture size, not by which function ran.
  OskFinishService service_{
      FinishPipelines{&TestFinishPipeline, &TestFinishPipeline, &TestPlanFits}};
  // Holds a pointer to service_, hence its place after it: members are destroyed in reverse order.
  std::unique_ptr<ServiceHarness> harness_;
  // Inputs uploaded by the request builders and not yet given back. A buffer a test uploads by
  // itself is not in here and needs its own Free.
  std::vector<int64_t> handles_;
  // What FrameRequest last uploaded as the frame, kept for comparison with finish_call.raw_bytes.
  std::vector<uint8_t> raw_bytes_;
};

TEST_P(FinishServiceTest, SlotsTakeOneBufferEachAndRefuseBadPaths) {
  const std::vector<uint8_t> bytes(2048, 1);
  const int64_t first = Upload(kDisparity, bytes);
  const std::vector<int64_t> before = Slots();
  EXPECT_EQ(before[kDisparity], first);
  // Counted with the first buffer in place, so a refused create that still allocated memory would
  // show as one more.
  const int live = LiveDeviceBuffers();
  // The slots run from 0 to 4, so 5 is the first number past the end and -1 the first before it.
  // The third path is valid in itself and fails only because the slot is in use.
  struct Case {
    std::vector<int32_t> path;
    const char* text;
  } cases[] = {
      {{5}, "Quarn invalid buffer id path"},
      {{-1}, "Quarn invalid buffer id path"},
      {{kDisparity}, "Quarn buffer slot taken"},
  };
  for (const Case& c : cases) {
    mosaro::CreateDmaBufferRequest create;
    create.set_size_bytes(2048);
    for (int32_t p : c.path) create.add_buffer_id_path(p);
    auto created = Call<mosaro::CreateDmaBufferResponse>(0, create);
    EXPECT_EQ(created.status().code(), 2);
    EXPECT_EQ(created.status().message(), c.text);
    // A refusal must not hand out a handle, since the phone could then try to lock or free it.
    EXPECT_EQ(created.buffer_handle(), 0);
    EXPECT_EQ(Slots(), before);
    EXPECT_EQ(LiveDeviceBuffers(), live);
  }
  // A slot whose buffer the phone freed takes the next one.
  EXPECT_EQ(Free(first).code(), 0);
  const int64_t second = Upload(kDisparity, bytes);
  EXPECT_EQ(service_.SlotHandle(kDisparity), second);
  EXPECT_EQ(Free(second).code(), 0);
}

// Every case starts from a request that would be served and changes one thing, so the logged
// reason shows which check caught it. All five slots are filled beforehand, which lets the slot
// comparison catch a refusal that consumed even one input.
TEST_P(FinishServiceTest, RefusedRequestsRunNothingAndKeepTheirSlots) {
  auto portrait = lumiform::depth_blur::MakeSyntheticPortrait(16, 12);
  const DepthBlurRequest blur = PortraitRequest(portrait);
  const FinishRequest finish = FrameRequest(true);
  const std::vector<int64_t> slots = Slots();
  const int live = LiveDeviceBuffers();
  // The IPU is never acquired: the fake driver sees no call at all.
  const size_t ipu_calls = mosaro_.Journal().size();

  // `logged` is part of the expected reason. For example, doubling the frame's rows makes it span
  // 32 x 32 x 4 x 2 = 8192 bytes against the 4096 uploaded, and the 40000 x 40000 output would
  // need 4.8 billion bytes, past what a signed 32-bit size can hold.
  struct FinishCase {
    const char* name;
    std::function<void(FinishRequest*)> change;
    const char* logged;
  } finish_cases[] = {
      {"execute_on 0", [](FinishRequest* r) { r->set_execute_on(0); }, "execute_on is 0"},
      {"execute_on 1", [](FinishRequest* r) { r->set_execute_on(1); }, "execute_on is 1"},
      {"execute_on 3", [](FinishRequest* r) { r->set_execute_on(3); }, "execute_on is 3"},
      {"no ccm", [](FinishRequest* r) { r->clear_ccm(); }, "ccm type is not 4 bytes"},
      {"short ccm memory", [](FinishRequest* r) { r->mutable_ccm()->mutable_memory()->resize(8); },
       "ccm memory is 8 bytes"},
      {"frame larger than its slot",
       [](FinishRequest* r) {
         *r->mutable_frame_meta() =
             Field(halide_type_uint, 16, {{0, kW, 1}, {0, kH * 2, kW}, {0, 4, kW * kH * 2}});
       },
       "frame_meta spans"},
      {"negative stride",
       [](FinishRequest* r) {
         *r->mutable_frame_meta() =
             Field(halide_type_uint, 16, {{0, kW, 1}, {0, kH, -kW}, {0, 4, kW * kH}});
       },
       "frame_meta has a negative stride"},
      {"min 2",
       [](FinishRequest* r) {
         *r->mutable_frame_meta() =
             Field(halide_type_uint, 16, {{2, kW - 2, 1}, {0, kH, kW}, {0, 4, kW * kH}});
       },
       "frame_meta has a min other than 0"},
      {"frame with two dimensions",
       [](FinishRequest* r) {
         *r->mutable_frame_meta() = Field(halide_type_uint, 16, {{0, kW, 1}, {0, kH, kW}});
       },
       "frame_meta has 2 dimensions"},
      {"zero extent",
       [](FinishRequest* r) {
         *r->mutable_output_meta() =
             Field(halide_type_uint, 8, {{0, 0, 3}, {0, kH, kW * 3}, {0, 3, 1}});
       },
       "output_meta has an extent below 1"},
      {"huge output",
       [](FinishRequest* r) {
         *r->mutable_output_meta() =
             Field(halide_type_uint, 8, {{0, 40000, 3}, {0, 40000, 120000}, {0, 3, 1}});
       },
       "output_meta spans more than 2147483647 bytes"},
      // The sizes the phone sends must describe one picture (the Bayer
      // frame's planes being half of it).
      {"output_width 0", [](FinishRequest* r) { r->set_output_width(0); },
       "output_width x output_height is 0 x 32, not at least 1 x 1"},
      {"output_height 0", [](FinishRequest* r) { r->set_output_height(0); },
       "output_width x output_height is 64 x 0, not at least 1 x 1"},
      {"output_width negative", [](FinishRequest* r) { r->set_output_width(-64); },
       "output_width x output_height is -64 x 32, not at least 1 x 1"},
      {"output_width below the meta's", [](FinishRequest* r) { r->set_output_width(60); },
       "output_width x output_height 60 x 32 does not match output_meta's 64 x 32"},
      {"output_width above the meta's", [](FinishRequest* r) { r->set_output_width(8000); },
       "output_width x output_height 8000 x 32 does not match output_meta's 64 x 32"},
      {"output larger than the frame",
       [](FinishRequest* r) {
         // Size and meta agree here and the 36,000,000 bytes fit in 32 bits, so the earlier output
         // checks pass and only the comparison with the frame can refuse it.
         r->set_output_width(4000);
         r->set_output_height(3000);
         *r->mutable_output_meta() =
             Field(halide_type_uint, 8, {{0, 4000, 3}, {0, 3000, 12000}, {0, 3, 1}});
       },
       "frame_meta is 32 x 16, an output of 4000 x 3000 needs 2000 x 1500"},
      {"frame rows overlap",
       [](FinishRequest* r) {
         *r->mutable_frame_meta() =
             Field(halide_type_uint, 16, {{0, kW, 1}, {0, kH, 3}, {0, 4, kW * kH}});
       },
       "frame_meta rows overlap: its y stride is smaller than a row"},
      {"output planes overlap",
       [](FinishRequest* r) {
         *r->mutable_output_meta() =
             Field(halide_type_uint, 8, {{0, 64, 3}, {0, 32, 192}, {0, 3, 0}});
       },
       "output_meta elements overlap"},
      // Buffers this small cannot go back over the link.
      {"4 x 4 result",
       [](FinishRequest* r) {
         // The frame shrinks to 2 x 2 planes together with the output, so the sizes still describe
         // one picture. What remains wrong is the result's size, 4 x 4 x 3 = 48 bytes.
         r->set_output_width(4);
         r->set_output_height(4);
         *r->mutable_output_meta() = Field(halide_type_uint, 8, {{0, 4, 3}, {0, 4, 12}, {0, 3, 1}});
         *r->mutable_frame_meta() = Field(halide_type_uint, 16, {{0, 2, 1}, {0, 2, 2}, {0, 4, 4}});
       },
       "output_meta spans 48 bytes; results of 1024 bytes or less cannot be sent over the link"},
      {"six tone curves",
       [](FinishRequest* r) {
         // Both tables grow to 6 curves, so they still match each other and the limit on the count
         // is what refuses them.
         for (auto* f : {r->mutable_tonemap_curves(), r->mutable_weight_curves()}) {
           *f = Table(halide_type_int, 16, {{0, 4096, 1}, {0, 6, 4096}});
         }
       },
       "tonemap_curves holds 6 curves, the pipelines take 1 to 5"},
      // Numbers the pipelines would compute with: a NaN or an infinity runs
      // to the end and answers a picture of garbage with ret 0.
      {"green imbalance NaN", [](FinishRequest* r) { r->set_green_imbalance_factor(kNaN); },
       "refused: green_imbalance_factor is "},
      {"luma threshold NaN",
       [](FinishRequest* r) { r->set_chromatic_aberration_luma_threshold(kNaN); },
       "refused: chromatic_aberration_luma_threshold is "},
      {"chroma threshold inf",
       [](FinishRequest* r) { r->set_chromatic_aberration_chroma_threshold(kInf); },
       "refused: chromatic_aberration_chroma_threshold is inf, not a finite number"},
      {"suppression -inf", [](FinishRequest* r) { r->set_chromatic_aberration_suppression(-kInf); },
       "refused: chromatic_aberration_suppression is -inf"},
      {"highlight saturation NaN", [](FinishRequest* r) { r->set_highlight_saturation(kNaN); },
       "refused: highlight_saturation is "},
      {"shadow saturation inf", [](FinishRequest* r) { r->set_shadow_saturation(kInf); },
       "refused: shadow_saturation is inf"},
      {"exposure inf", [](FinishRequest* r) { r->set_normalized_max_exposure(kInf); },
       "refused: normalized_max_exposure is inf"},
      {"channel gain NaN", [](FinishRequest* r) { SetFloat(r->mutable_channel_gains(), 3, kNaN); },
       "refused: channel_gains holds "},
      {"shot noise inf",
       [](FinishRequest* r) { SetFloat(r->mutable_shot_noise_factor(), 0, kInf); },
       "refused: shot_noise_factor holds inf at element 0"},
      {"read noise NaN", [](FinishRequest* r) { SetFloat(r->mutable_var_read_noise(), 1, kNaN); },
       "refused: var_read_noise holds "},
      {"luma denoise inf",
       [](FinishRequest* r) { SetFloat(r->mutable_luma_denoise_strength(), 1, kInf); },
       "refused: luma_denoise_strength holds inf at element 1"},
      {"chroma denoise NaN",
       [](FinishRequest* r) { SetFloat(r->mutable_chroma_denoise_strength(), 0, kNaN); },
       "refused: chroma_denoise_strength holds "},
      {"denoise revert inf",
       [](FinishRequest* r) { SetFloat(r->mutable_revert_denoise_factor(), 0, kInf); },
       "refused: revert_denoise_factor holds inf"},
      {"sharpening NaN", [](FinishRequest* r) { SetFloat(r->mutable_sharpen_curves(), 23, kNaN); },
       "refused: sharpen_curves holds "},
      {"colour matrix inf", [](FinishRequest* r) { SetFloat(r->mutable_ccm(), 4, -kInf); },
       "refused: ccm holds -inf at element 4"},
      {"adjustment table NaN",
       [](FinishRequest* r) { SetFloat(r->mutable_adjustment_lut(), 809, kNaN); },
       "refused: adjustment_lut holds "},
      // Finite numbers no capture can give, which would otherwise be
      // served as a black or white frame with ret 0.
      {"shot noise -1", [](FinishRequest* r) { SetFloat(r->mutable_shot_noise_factor(), 0, -1); },
       "refused: shot_noise_factor holds -1 at element 0, below 0"},
      {"read noise slightly negative",
       [](FinishRequest* r) { SetFloat(r->mutable_var_read_noise(), 2, -1e-6f); },
       "refused: var_read_noise holds -9.99999997e-07 at element 2, below 0"},
      {"negative gain", [](FinishRequest* r) { SetFloat(r->mutable_channel_gains(), 1, -2); },
       "refused: channel_gains holds -2 at element 1, below 0"},
      {"exposure -1", [](FinishRequest* r) { r->set_normalized_max_exposure(-1); },
       "refused: normalized_max_exposure is -1, below 0"},
      {"colour matrix FLT_MAX",
       [](FinishRequest* r) { SetFloat(r->mutable_ccm(), 0, std::numeric_limits<float>::max()); },
       "refused: ccm holds 3.40282347e+38 at element 0, above 64"},
      {"colour matrix -FLT_MAX",
       [](FinishRequest* r) { SetFloat(r->mutable_ccm(), 8, -std::numeric_limits<float>::max()); },
       "refused: ccm holds -3.40282347e+38 at element 8, below -64"},
      {"colour matrix just beyond its 16 bits",
       [](FinishRequest* r) { SetFloat(r->mutable_ccm(), 3, 64.5f); },
       "refused: ccm holds 64.5 at element 3, above 64"},
      // A NaN is named before a range in another table.
      {"NaN and a negative gain",
       [](FinishRequest* r) {
         // This alone would be refused as below 0. The expected text names the other table, so the
         // search for NaN has to cover all tables before the ranges are checked.
         SetFloat(r->mutable_channel_gains(), 0, -1);
         SetFloat(r->mutable_adjustment_lut(), 3, kNaN);
       },
       "refused: adjustment_lut holds "},
  };
  for (const FinishCase& c : finish_cases) {
    SCOPED_TRACE(c.name);
    // Without this the reason logged for an earlier case could satisfy this one, or a served
    // call's message could fail it.
    android_log::Clear();
    // A fresh copy for each case, so the changes do not add up.
    FinishRequest r = finish;
    c.change(&r);
    FinishResponse response = Call<FinishResponse>(kFinishChannel, r);
    EXPECT_EQ(response.ret(), -1);
    EXPECT_FALSE(response.has_output_meta());
    EXPECT_TRUE(Logged(c.logged));
    EXPECT_FALSE(Logged("Server calling FinishRawHalide"));
    EXPECT_EQ(Slots(), slots);
    EXPECT_EQ(LiveDeviceBuffers(), live);
    // The journal's length is compared with the one taken before the loop, so even a single driver
    // call by one refused request would show.
    EXPECT_EQ(mosaro_.Journal().size(), ipu_calls);
  }
  EXPECT_EQ(finish_call.calls, 0);

  // The slots hold 2048 bytes after padding, so the oversized image is 16 x 64 x 3 = 3072 bytes;
  // 16 x 32 would still fit. With planes 400000 apart, the output spans 2 x 400000 + 11 x 48 + 15
  // x 3 + 1 = 800574 bytes for its 576 bytes of pixels.
  struct BlurCase {
    const char* name;
    std::function<void(DepthBlurRequest*)> change;
    const char* logged;
  } blur_cases[] = {
      {"cut-off 300", [](DepthBlurRequest* r) { r->set_noise_luma_cutoff(300); },
       "noise_luma_cutoff is 300, above 255"},
      {"empty slot via wrong type",
       [](DepthBlurRequest* r) {
         *r->mutable_mask_meta() = Field(halide_type_uint, 16, {{0, 16, 1}, {0, 12, 16}});
       },
       "mask_meta has the wrong element type"},
      {"image larger than its slot",
       [](DepthBlurRequest* r) {
         *r->mutable_image_meta() =
             Field(halide_type_uint, 8, {{0, 16, 3}, {0, 64, 48}, {0, 3, 1}});
       },
       "image_meta spans"},
      {"mask min 2",
       [](DepthBlurRequest* r) {
         *r->mutable_mask_meta() = Field(halide_type_uint, 8, {{2, 14, 1}, {0, 12, 16}});
       },
       "mask_meta has a min other than 0"},
      {"image rows overlap",
       [](DepthBlurRequest* r) {
         *r->mutable_image_meta() = Field(halide_type_uint, 8, {{0, 16, 3}, {0, 12, 3}, {0, 3, 1}});
       },
       "image_meta rows overlap: its y stride is smaller than a row"},
      {"output rows overlap",
       [](DepthBlurRequest* r) {
         *r->mutable_output_meta() =
             Field(halide_type_uint, 8, {{0, 16, 3}, {0, 12, 3}, {0, 3, 1}});
       },
       "output_meta rows overlap"},
      // A fuzzer's find: planes 335 MB apart for 2400 bytes of pixels, an
      // allocation glazer made, and copied back to the phone.
      {"output planes far apart",
       [](DepthBlurRequest* r) {
         *r->mutable_output_meta() =
             Field(halide_type_uint, 8, {{0, 16, 3}, {0, 12, 48}, {0, 3, 400000}});
       },
       "bytes for 576 bytes of elements"},
      {"2 x 2 result",
       [](DepthBlurRequest* r) {
         // All four shapes shrink to 2 x 2, here and in the next loop, so they agree with each
         // other and are even. The refusal can then only come from the 12-byte result.
         for (auto* f : {r->mutable_image_meta(), r->mutable_output_meta()}) {
           *f = Field(halide_type_uint, 8, {{0, 2, 3}, {0, 2, 6}, {0, 3, 1}});
         }
         for (auto* f : {r->mutable_disparity_meta(), r->mutable_mask_meta()}) {
           *f = Field(halide_type_uint, 8, {{0, 2, 1}, {0, 2, 2}});
         }
       },
       "output_meta spans 12 bytes; results of 1024 bytes or less cannot be sent over the link"},
      // The driver takes the output as the image's size; made from
      // output_meta alone, this one would be 2.1 GB.
      {"output of 26754 x 26754",
       [](DepthBlurRequest* r) {
         *r->mutable_output_meta() =
             Field(halide_type_uint, 8, {{0, 26754, 3}, {0, 26754, 26754 * 3}, {0, 3, 1}});
       },
       "output_meta is 26754 x 26754, image_meta is 16 x 12"},
      {"disparity of another size",
       [](DepthBlurRequest* r) {
         *r->mutable_disparity_meta() = Field(halide_type_uint, 8, {{0, 8, 1}, {0, 12, 8}});
       },
       "disparity_meta is 8 x 12, image_meta is 16 x 12"},
      {"odd image",
       [](DepthBlurRequest* r) {
         // The rows keep their old strides of 48 and 16 while the width drops to 15, so rows do
         // not overlap and the buffers still fit. Only the odd width is left to object to.
         for (auto* f : {r->mutable_image_meta(), r->mutable_output_meta()}) {
           *f = Field(halide_type_uint, 8, {{0, 15, 3}, {0, 12, 48}, {0, 3, 1}});
         }
         for (auto* f : {r->mutable_disparity_meta(), r->mutable_mask_meta()}) {
           *f = Field(halide_type_uint, 8, {{0, 15, 1}, {0, 12, 16}});
         }
       },
       "image_meta is 15 x 12, not even"},
      {"output of one channel",
       [](DepthBlurRequest* r) {
         *r->mutable_output_meta() =
             Field(halide_type_uint, 8, {{0, 16, 1}, {0, 12, 16}, {0, 1, 192}});
       },
       "output_meta has 1 channels, image_meta 3"},
      {"255 radii", [](DepthBlurRequest* r) { r->mutable_blur_radii()->RemoveLast(); },
       "blur_radii holds 255 entries, not 256"},
      {"radius NaN", [](DepthBlurRequest* r) { r->set_blur_radii(17, kNaN); }, "blur_radii holds "},
      {"noise inf", [](DepthBlurRequest* r) { r->set_noise_sigma_max(kInf); },
       "noise_sigma_max is inf, not a finite number"},
      {"noise NaN", [](DepthBlurRequest* r) { r->set_noise_sigma_max(kNaN); },
       "noise_sigma_max is "},
      {"noise 1e30", [](DepthBlurRequest* r) { r->set_noise_sigma_max(1e30f); },
       "refused: noise_sigma_max is 1.00000002e+30, above 127"},
      {"noise -1e30", [](DepthBlurRequest* r) { r->set_noise_sigma_max(-1e30f); },
       "refused: noise_sigma_max is -1.00000002e+30, below 0"},
      {"noise -1", [](DepthBlurRequest* r) { r->set_noise_sigma_max(-1); },
       "refused: noise_sigma_max is -1, below 0"},
      // Its 16-bit Q8 form would wrap round to -32768.
      {"noise 128", [](DepthBlurRequest* r) { r->set_noise_sigma_max(128); },
       "refused: noise_sigma_max is 128, above 127"},
  };
  for (const BlurCase& c : blur_cases) {
    SCOPED_TRACE(c.name);
    android_log::Clear();
    // As with the finish cases, each change works on its own copy of the valid request.
    DepthBlurRequest r = blur;
    c.change(&r);
    DepthBlurResponse response = Call<DepthBlurResponse>(kDepthBlurChannel, r);
    EXPECT_EQ(response.ret(), -1);
    EXPECT_FALSE(response.has_output_meta());
    EXPECT_TRUE(Logged(c.logged));
    EXPECT_FALSE(Logged("Calling PortraitDepthBlur"));
    EXPECT_EQ(Slots(), slots);
    EXPECT_EQ(LiveDeviceBuffers(), live);
    EXPECT_EQ(mosaro_.Journal().size(), ipu_calls);
  }

  // An empty slot: the depth-blur inputs are taken away first.
  for (int64_t h : handles_) Free(h);
  handles_.clear();
  android_log::Clear();
  // This is the unchanged request that was valid before, so the empty slot is the only reason left
  // to refuse it.
  DepthBlurResponse empty = Call<DepthBlurResponse>(kDepthBlurChannel, blur);
  EXPECT_EQ(empty.ret(), -1);
  EXPECT_TRUE(Logged("image_meta needs input slot 2, which is empty"));
}

TEST_P(FinishServiceTest, FinishRoadWithoutItsPipelineIsRefused) {
  // A second service with no pipelines, used only through a direct call. FrameRequest uploads into
  // service_, so this one's slots are empty; the expected text therefore also shows that the
  // missing pipeline is reported ahead of any empty slot.
  OskFinishService without{FinishPipelines{}};
  FinishRequest r = FrameRequest(false);
  const std::vector<int64_t> slots = Slots();
  FinishResponse response;
  without.OskFinishOnQuarn(r, &response);
  EXPECT_EQ(response.ret(), -1);
  EXPECT_FALSE(response.has_output_meta());
  EXPECT_TRUE(Logged("the RGB FinishRawHalide pipeline is not part of this build"));
  EXPECT_EQ(Slots(), slots);
}

TEST_P(FinishServiceTest, DepthBlurFromTheDriversOwnRefusalEmptiesItsSlots) {
  // An output above 1 KB: on the co-processor side only ION buffers can go
  // back to the phone.
  auto portrait = lumiform::depth_blur::MakeSyntheticPortrait(32, 24);
  // Taken before the uploads, so at the end inputs, output and working buffers must all be gone.
  const int live = LiveDeviceBuffers();
  const size_t handles = service_.DmaBufferCount();
  // Lies in a slot the blur does not use, to show that a run empties its own three slots and no
  // other.
  const int64_t gain = Upload(kGainMap, std::vector<uint8_t>(2048, 3));
  DepthBlurRequest r = PortraitRequest(portrait);
  // Radii that fall: only the driver checks their order.
  for (int i = 0; i < r.blur_radii_size(); ++i) r.set_blur_radii(i, 10.0f - 0.1f * i);
  // The radii fall from 10.0 to -15.5, yet there are 256 of them and all are finite, so the
  // handler lets them through and the refusal comes from inside the driver.
  DepthBlurResponse response = Call<DepthBlurResponse>(kDepthBlurChannel, r);
  EXPECT_EQ(response.ret(), -1);
  // Unlike a refusal by the handler, a request that reached the driver consumes its inputs even
  // when it fails.
  EXPECT_EQ(service_.SlotHandle(kImage), 0);
  EXPECT_EQ(service_.SlotHandle(kDisparity), 0);
  EXPECT_EQ(service_.SlotHandle(kMask), 0);
  EXPECT_EQ(service_.SlotHandle(kGainMap), gain);
  EXPECT_TRUE(Logged(GetParam() ? "Quarn server running on IPU" : "Quarn server running on CPU"));
  EXPECT_TRUE(Logged("PortraitDepthBlur returned FAIL"));
  // A failed blur answers no handle; its output is freed at once.
  EXPECT_FALSE(response.has_output_meta());
  // The portrait's inputs were consumed, so their handles are released; the gain map was not, so
  // it is freed.
  ReleaseInputs();
  EXPECT_EQ(Free(gain).code(), 0);
  EXPECT_EQ(LiveDeviceBuffers(), live);
  EXPECT_EQ(service_.DmaBufferCount(), handles);
}

// On the co-processor the output's own IPU allocation becomes the result;
// elsewhere it is copied into a new DMA buffer and freed.
TEST_P(FinishServiceTest, FinishRunsTheChosenPipelineOnTheSlots) {
  const int live = LiveDeviceBuffers();
  const size_t handles = service_.DmaBufferCount();
  // The third case is a pipeline failure after the service accepted the request, which is why its
  // inputs are consumed although it answers no picture.
  struct Case {
    bool bayer;
    int32_t ca_radius;
    int ret;
  } cases[] = {{true, 6, 0}, {false, 6, 0}, {true, 5, -31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bayer ? "Bayer" : "RGB");
    android_log::Clear();
    // Sits in the depth blur's image slot and must still be there after a finish, which may only
    // take the gain map and the frame.
    const int64_t image = Upload(kImage, std::vector<uint8_t>(2048, 9));
    FinishRequest r = FrameRequest(c.bayer);
    r.set_chromatic_aberration_radius(c.ca_radius);
    FinishResponse response = Call<FinishResponse>(kFinishChannel, r);
    EXPECT_EQ(response.ret(), c.ret);
    // The finish answer carries its return code even when it is 0, unlike the depth-blur answer,
    // which leaves a 0 out.
    EXPECT_TRUE(response.has_ret());
    EXPECT_FALSE(response.has_status());
    // Holds for the failing case as well, because the stub records the frame before it looks at
    // the radius.
    EXPECT_EQ(finish_call.raw_bytes, raw_bytes_);
    EXPECT_EQ(service_.SlotHandle(kFrame), 0);
    if (c.ret < 0) {
      // A failure with nothing to show: no handle, and the output is gone.
      EXPECT_FALSE(response.has_output_meta());
      ReleaseInputs();
      EXPECT_EQ(Free(image).code(), 0);
      EXPECT_EQ(LiveDeviceBuffers(), live);
      EXPECT_EQ(service_.DmaBufferCount(), handles);
      // The checks below need a picture. The failed case has cleaned up and compared its counts
      // already.
      continue;
    }
    ASSERT_TRUE(response.has_output_meta());
    EXPECT_EQ(finish_call.bayer_pattern, 2);
    EXPECT_TRUE(finish_call.use_bgu);
    EXPECT_EQ(finish_call.ccm0, 1.5f);
    const std::vector<uint8_t> got = Download(response.output_meta().buffer_handle());
    const size_t out_w = OutWidth(c.bayer), out_h = OutHeight(c.bayer);
    // Exactly the picture with no padding: 64 x 32 x 3 = 6144 bytes for Bayer, 32 x 16 x 3 = 1536
    // for RGB.
    ASSERT_EQ(got.size(), out_w * out_h * 3);
    if (c.ret == 0) {
      // Row 1, pixel 1, channel 2 of an interleaved picture. For Bayer that is byte 192 + 3 + 2 =
      // 197, and the stub's formula gives 10 there.
      EXPECT_EQ(got[out_w * 3 + 3 * 1 + 2], (3 + 5 + 2) & 0xff);
    }
    EXPECT_EQ(service_.SlotHandle(kGainMap), 0);
    EXPECT_EQ(service_.SlotHandle(kFrame), 0);
    EXPECT_EQ(service_.SlotHandle(kImage), image);
    EXPECT_TRUE(Logged("Server calling FinishRawHalide"));
    EXPECT_TRUE(Logged("OskFinishOnQuarn took "));
    ReleaseInputs();
    EXPECT_EQ(Free(response.output_meta().buffer_handle()).code(), 0);
    EXPECT_EQ(Free(image).code(), 0);
    EXPECT_EQ(LiveDeviceBuffers(), live);
    EXPECT_EQ(service_.DmaBufferCount(), handles);
  }
}

// Results that no phone will fetch are freed while the phone stays
// connected: one whose answer could not be sent, and one whose phone gave up
// waiting and frees it when the late answer comes.
TEST_P(FinishServiceTest, ResultsThatCannotBeDeliveredAreFreed) {
  const int live = LiveDeviceBuffers();
  const size_t handles = service_.DmaBufferCount();
  // The server's answer fails in the link; the phone sees no answer at all.
  finish_call.during = [this] { harness_->fake().FailNextIoctl(quarn::kIoctlSendMessage, EIO); };
  // Sent without Call, which would wait for an answer that cannot arrive. The failure is armed
  // from inside the pipeline, when the request has already been received, so the next message to
  // use the link is the answer.
  ASSERT_EQ(harness_->client()->Send(kFinishChannel, FrameRequest(false), nullptr), 0);
  // The server works on its own time, so the log is polled every millisecond for up to about two
  // seconds, and the loop ends as soon as the text appears.
  for (int i = 0; i < 2000 && !Logged("could not be sent; its result buffer is freed"); ++i) {
    usleep(1000);
  }
  EXPECT_TRUE(Logged("The answer on channel 6 could not be sent; its result buffer is freed"));
  // Removed so that the requests below do not arm another link failure.
  finish_call.during = nullptr;
  ReleaseInputs();
  EXPECT_EQ(LiveDeviceBuffers(), live);
  EXPECT_EQ(service_.DmaBufferCount(), handles);

  // A phone gives up on a failing request (ret 1, still with a result)
  // and stays; its next request is served and answered with its own result.
  bool give_up = false;
  // The client gets its answers through this function, and false means none came. The flag resets
  // itself, so one wait is given up and later ones are served normally.
  glazer_client::PhoneClient phone(harness_->client(), [&](int32_t channel, Answer* answer) {
    if (give_up) {
      give_up = false;
      return false;
    }
    return harness_->answers().Next(channel, answer);
  });
  FinishRequest failing = FrameRequest(false);
  // A radius of 7 makes the stub fail and still leave a result, so the abandoned answer owns a
  // buffer that somebody has to free.
  failing.set_chromatic_aberration_radius(7);
  give_up = true;
  FinishResponse response;
  EXPECT_FALSE(phone.Call(kFinishChannel, failing, &response));
  // The client remembers the answer it stopped waiting for, which lets it recognise it when it
  // turns up later.
  EXPECT_EQ(phone.GivenUp(), 1u);
  ReleaseInputs();
  // Goes out on the same channel as the abandoned request, so the late answer comes first. The
  // client has to put it aside and return the answer to this request; ret 0 rather than 1 shows
  // that it did.
  ASSERT_TRUE(phone.Call(kFinishChannel, FrameRequest(false), &response));
  EXPECT_EQ(phone.GivenUp(), 0u);
  EXPECT_EQ(response.ret(), 0);
  std::vector<uint8_t> result;
  // There is no separate Free for this result, yet the counts below must match the start, so
  // fetching has to give the buffer back as well.
  EXPECT_TRUE(phone.Fetch(response.output_meta().buffer_handle(), &result));
  EXPECT_EQ(result.size(), size_t{kW} * kH * 3);
  ReleaseInputs();
  EXPECT_EQ(LiveDeviceBuffers(), live);
  EXPECT_EQ(service_.DmaBufferCount(), handles);
  // Nothing is left in the queue that a later call on the same channel could take for its own
  // answer.
  EXPECT_EQ(harness_->answers().Pending(), 0u);
}

// The raw HDR stage of the finish pipelines may free the frame's device
// buffer before it fails, and the output's allocation can then take the
// same place while the frame's handle still waits for its Release: the
// answer's handle is the output's own, never an input's, the phone fetches
// and frees it, and nothing is left behind.
TEST_P(FinishServiceTest, AFailedFinishNeverAnswersAnInputsHandle) {
  const int live = LiveDeviceBuffers();
  const size_t handles = service_.DmaBufferCount();
  // Counts how often a result took a frame's old device buffer, so the test can show that it met
  // the situation it is about.
  int reused = 0;
  for (int i = 0; i < 60; ++i) {
    SCOPED_TRACE(i);
    FinishRequest r = FrameRequest(true);
    // Rounds 0, 1 and 2 of each four fail and the fourth succeeds, so 45 of the 60 take the path
    // that frees the frame early, with successes mixed in between.
    const bool fails = i % 4 != 3;
    r.set_chromatic_aberration_radius(fails ? 7 : 6);
    // Has to be read before the call, since the request empties the slot and the handle could no
    // longer be looked up there.
    OskDeviceBufferHandle frame_device = service_.DmaDeviceBuffer(service_.SlotHandle(kFrame));
    FinishResponse response = Call<FinishResponse>(kFinishChannel, r);
    ASSERT_EQ(response.ret(), fails ? 1 : 0);
    ASSERT_TRUE(response.has_output_meta());
    const int64_t result = response.output_meta().buffer_handle();
    // Checked while the inputs' handles are still unreleased, which is when a clash between a
    // result and an input could happen.
    for (int64_t input : handles_) ASSERT_NE(result, input);
    // The frame's device buffer is gone by now, so an equal device handle means its place was used
    // again for the result.
    reused += service_.DmaDeviceBuffer(result) == frame_device ? 1 : 0;
    EXPECT_EQ(Download(result).size(), static_cast<size_t>(OutWidth(true) * OutHeight(true) * 3));
    ASSERT_EQ(Free(result).code(), 0);
    ReleaseInputs();
    ASSERT_EQ(LiveDeviceBuffers(), live);
  }
  // On the co-processor, where the output is its own IPU allocation, the
  // fixture did meet the case it is about.
  if (GetParam()) {
    // Asked for only on the co-processor, because elsewhere the result is copied into a new DMA
    // buffer and need not land in the frame's place.
    EXPECT_GT(reused, 0) << "no output took a frame's place";
  }
  EXPECT_EQ(service_.DmaBufferCount(), handles);
}

// A picture the pipelines' IPU level plans do not cover (small, long and
// thin, or its one-eighth copy with use_bgu) is refused with its reason
// before anything is made; one they cover runs.
TEST_P(FinishServiceTest, PicturesWithoutALevelPlanAreRefusedUpFront) {
  // Set inside the test because the fixture's constructor resets finish_call; otherwise every size
  // would count as covered.
  finish_call.real_plan = true;
  const int live = LiveDeviceBuffers();
  // The two 64 x 32 cases differ only in use_bgu: the picture itself has a plan, but its
  // one-eighth copy of 8 x 4 does not. The 64 x 8 case needs only 32 x 4 of each frame plane and
  // its result is 1536 bytes, so neither the frame check nor the link limit refuses it first.
  struct Case {
    bool bayer, use_bgu;
    int width, height;
    const char* logged;  // null: served
  } cases[] = {
      {false, false, kW, kH, "FinishRequest refused: No IPU level plan for 32 x 16"},
      {true, true, 64, 32,
       "FinishRequest refused: No IPU level plan for 64 x 32 (fused at one-eighth size with "
       "use_bgu)"},
      {true, false, 64, 8, "FinishRequest refused: No IPU level plan for 64 x 8"},
      {true, false, 64, 32, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    android_log::Clear();
    FinishRequest r = FrameRequest(c.bayer);
    r.set_use_bgu(c.use_bgu);
    r.set_output_width(c.width);
    r.set_output_height(c.height);
    *r.mutable_output_meta() =
        Field(halide_type_uint, 8, {{0, c.width, 3}, {0, c.height, c.width * 3}, {0, 3, 1}});
    const std::vector<int64_t> slots = Slots();
    // Taken after the uploads, so it includes the two inputs, which a refusal must leave alive.
    const int before = LiveDeviceBuffers();
    FinishResponse response = Call<FinishResponse>(kFinishChannel, r);
    if (c.logged != nullptr) {
      EXPECT_EQ(response.ret(), -1);
      EXPECT_FALSE(response.has_output_meta());
      EXPECT_TRUE(Logged(c.logged));
      EXPECT_FALSE(Logged("Server calling FinishRawHalide"));
      EXPECT_EQ(Slots(), slots);
      EXPECT_EQ(LiveDeviceBuffers(), before);
      // The inputs of a refused request are still in their slots, so they are freed rather than
      // released. That also empties the slots for the next case.
      for (int64_t h : handles_) EXPECT_EQ(Free(h).code(), 0);
      handles_.clear();
    } else {
      EXPECT_EQ(response.ret(), 0);
      ASSERT_TRUE(response.has_output_meta());
      EXPECT_EQ(Free(response.output_meta().buffer_handle()).code(), 0);
      ReleaseInputs();
    }
  }
  EXPECT_EQ(LiveDeviceBuffers(), live);
}

// The gain map comes through its slot: its samples are checked there, in
// the planes the pipeline reads and at the places the request's strides
// give, before anything is made or a slot emptied.
TEST_P(FinishServiceTest, GainMapSamplesNoLensGivesAreRefused) {
  const int live = LiveDeviceBuffers();
  // Sample (x, y, p) of the fixture's dense 4 x 4 x 4 map.
  auto at = [](int x, int y, int p) { return x + 4 * y + 16 * p; };
  // Rows 5 samples apart: sample 4 of each plane is padding.
  auto padded = [](FinishRequest* r) {
    *r->mutable_gain_map_meta() = Field(halide_type_float, 32, {{0, 4, 1}, {0, 3, 5}, {0, 4, 16}});
  };
  // In the padded layout, index 4 follows row 0 of plane 0, and 16 + 9 follows row 1 of plane 1,
  // so the pipeline reads neither. Index 16 + 10 is the first sample of row 2 in plane 1, reported
  // as (0, 2, 1).
  struct Case {
    const char* name;
    bool bayer;
    // Each pair is an index into the 64 floats and its value: (2, 1, 0) is 2 + 4 = 6, and (3, 3,
    // 3) is 63, the last one.
    std::vector<std::pair<int, float>> samples;  // the others stay 1.0
    std::function<void(FinishRequest*)> change;
    const char* logged;  // null: served
  } cases[] = {
      // Lens shading: 1 at the centre, several times that in the corners.
      {"a real lens's shading",
       true,
       {{at(0, 0, 0), 6.5f}, {at(3, 3, 3), 5.8f}, {at(0, 3, 1), 4.2f}, {at(1, 1, 2), 1.0f}},
       nullptr,
       nullptr},
      {"no gain anywhere", false, {{at(2, 2, 1), 0.0f}}, nullptr, nullptr},
      {"NaN",
       true,
       {{at(2, 1, 0), kNaN}},
       nullptr,
       "refused: gain_map_meta's slot buffer holds nan at (2, 1, 0), not a finite number"},
      {"inf in the last Bayer plane",
       true,
       {{at(3, 3, 3), kInf}},
       nullptr,
       "refused: gain_map_meta's slot buffer holds inf at (3, 3, 3), not a finite number"},
      {"negative",
       false,
       {{at(0, 2, 1), -0.5f}},
       nullptr,
       "refused: gain_map_meta's slot buffer holds -0.5 at (0, 2, 1), below 0"},
      // The RGB road reads three colours, the Bayer road four planes.
      {"NaN in a plane the RGB road does not read", false, {{at(1, 1, 3), kNaN}}, nullptr, nullptr},
      {"NaN in the padding between rows", true, {{4, kNaN}, {16 + 9, kNaN}}, padded, nullptr},
      {"NaN in a padded row",
       true,
       {{16 + 10, kNaN}},
       padded,
       "refused: gain_map_meta's slot buffer holds nan at (0, 2, 1), not a finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    android_log::Clear();
    // Starts from ones, a gain the service accepts, so the samples a case names are the only
    // unusual ones.
    std::vector<float> map(4 * 4 * 4, 1.0f);
    for (const auto& [index, value] : c.samples) map[index] = value;
    FinishRequest r = FrameRequest(c.bayer, map);
    // An empty std::function throws when called, and most cases leave it null to keep the dense
    // layout.
    if (c.change) c.change(&r);
    const std::vector<int64_t> slots = Slots();
    // A refused request never acquires the IPU.
    const size_t ipu_calls = mosaro_.Journal().size();
    FinishResponse response = Call<FinishResponse>(kFinishChannel, r);
    if (c.logged != nullptr) {
      EXPECT_EQ(response.ret(), -1);
      EXPECT_FALSE(response.has_output_meta());
      EXPECT_TRUE(Logged(c.logged));
      EXPECT_FALSE(Logged("Server calling FinishRawHalide"));
      EXPECT_EQ(Slots(), slots);
      // The two extra buffers are the gain map and the frame; a third would mean that something
      // was made before the samples were checked.
      EXPECT_EQ(LiveDeviceBuffers(), live + 2);
      EXPECT_EQ(mosaro_.Journal().size(), ipu_calls);
      for (int64_t h : handles_) EXPECT_EQ(Free(h).code(), 0);
      handles_.clear();
    } else {
      EXPECT_EQ(response.ret(), 0);
      ASSERT_TRUE(response.has_output_meta());
      EXPECT_EQ(Free(response.output_meta().buffer_handle()).code(), 0);
      ReleaseInputs();
    }
    EXPECT_EQ(LiveDeviceBuffers(), live);
  }
}

// What real captures send stays served, at the ends of the ranges too, and
// reaches the pipeline as sent.
TEST_P(FinishServiceTest, ValuesOfRealCapturesAreServed) {
  // Returns a function that runs later, inside the loop, so it captures the values by copy; a
  // reference to the argument would dangle by then.
  auto ccm = [](std::vector<float> m) {
    return [m](FinishRequest* r) {
      for (size_t i = 0; i < m.size(); ++i) SetFloat(r->mutable_ccm(), i, m[i]);
    };
  };
  // Takes the request's accessor as a pointer to member, so one helper can fill any float table.
  // Elements past the end of `v` keep the builder's values.
  auto each = [](HalideBuffer* (FinishRequest::*field)(), std::vector<float> v) {
    return [field, v](FinishRequest* r) {
      for (size_t i = 0; i < v.size(); ++i) SetFloat((r->*field)(), i, v[i]);
    };
  };
  // The ends of the ranges are included: colour matrix entries of 64 and -64 are served here,
  // while 64.5 is refused elsewhere, and an exposure of 0 is accepted where -1 is not.
  struct Case {
    const char* name;
    std::function<void(FinishRequest*)> change;
    float ccm0;  // what the pipeline reads as ccm element 0
  } cases[] = {
      {"the fixture's", [](FinishRequest*) {}, 1.5f},
      {"a low-light colour matrix",
       ccm({2.4f, -1.1f, -0.3f, -0.5f, 1.9f, -0.4f, -0.1f, -1.3f, 2.4f}), 2.4f},
      {"colour matrix entries at 64", ccm({64, 0, 0, 0, -64, 0, 0, 0, 1}), 64},
      {"high-gain shot noise",
       each(&FinishRequest::mutable_shot_noise_factor, {0.05f, 0.04f, 0.04f, 0.06f}), 1.5f},
      {"read noise", each(&FinishRequest::mutable_var_read_noise, {1e-3f, 0, 2e-6f, 1e-3f}), 1.5f},
      {"white-balance gains", each(&FinishRequest::mutable_channel_gains, {2.1f, 1.0f, 1.0f, 1.9f}),
       1.5f},
      {"no exposure", [](FinishRequest* r) { r->set_normalized_max_exposure(0); }, 1.5f},
      {"a night exposure", [](FinishRequest* r) { r->set_normalized_max_exposure(60000); }, 1.5f},
  };
  const int live = LiveDeviceBuffers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    android_log::Clear();
    // Starts the record afresh, so that one call and this case's own matrix element are what the
    // checks below see.
    finish_call = FinishCall();
    FinishRequest r = FrameRequest(true);
    c.change(&r);
    FinishResponse response = Call<FinishResponse>(kFinishChannel, r);
    EXPECT_EQ(response.ret(), 0);
    EXPECT_FALSE(Logged("refused"));
    EXPECT_EQ(finish_call.calls, 1);
    // An exact comparison is right here, since the float's bytes are passed along and nothing
    // computes with them.
    EXPECT_EQ(finish_call.ccm0, c.ccm0);
    ASSERT_TRUE(response.has_output_meta());
    EXPECT_EQ(Free(response.output_meta().buffer_handle()).code(), 0);
    ReleaseInputs();
  }
  EXPECT_EQ(LiveDeviceBuffers(), live);
}

// Runs every test declared for this fixture twice, with the co-processor mode off and on.
INSTANTIATE_TEST_SUITE_P(OnAndOffTheCoProcessor, FinishServiceTest, ::testing::Bool());

// The roads that run today off the co-processor: the CPU depth blur and the
// finish handler around a pipeline.
class FinishServiceCpuTest : public FinishServiceTest {};

TEST_P(FinishServiceCpuTest, DepthBlurAnswersTheDriversImage) {
  auto portrait = lumiform::depth_blur::MakeSyntheticPortrait(160, 64);
  const int64_t gain = Upload(kGainMap, std::vector<uint8_t>(2048, 3));
  DepthBlurRequest r = PortraitRequest(portrait);
  Answer raw;
  // The raw answer is kept because a parsed response cannot show whether a field was on the wire
  // or merely read as its default.
  DepthBlurResponse response = Call<DepthBlurResponse>(kDepthBlurChannel, r, nullptr, &raw);
  ASSERT_EQ(response.ret(), 0);
  // ret 0 is not on the wire, and the status never is.
  EXPECT_EQ(mosaro_testing::ProtocDecode("", raw.body).find("\n3:"), std::string::npos);
  EXPECT_FALSE(response.has_status());
  EXPECT_EQ(response.output_meta().dimensions(), 3);
  // The answer describes the picture's shape only; the pixels stay in a buffer that is fetched
  // through its handle.
  EXPECT_FALSE(response.output_meta().has_memory());
  const std::vector<uint8_t> got = Download(response.output_meta().buffer_handle());

  // The expected picture comes from calling the driver directly on the same inputs. It is
  // interleaved like output_meta, so the two can be compared byte for byte.
  Halide::Runtime::Buffer<uint8_t> expected =
      Halide::Runtime::Buffer<uint8_t>::make_interleaved(160, 64, 3);
  // Copied from the request, not computed again, so that both runs work with the same radii.
  std::vector<float> radii(r.blur_radii().begin(), r.blur_radii().end());
  // 40 and 1.0 repeat the cut-off and the noise strength that PortraitRequest sets; any other
  // values would make the images differ for no fault of the service.
  ASSERT_TRUE(lumiform::depth_blur::ipu::PortraitDepthBlur(
      portrait.image, portrait.disparity, portrait.mask, radii, 40, &expected,
      lumiform::depth_blur::ipu::FxpCpu, nullptr, 1.0f));
  EXPECT_EQ(got, std::vector<uint8_t>(expected.begin(), expected.end()));

  EXPECT_EQ(service_.SlotHandle(kImage), 0);
  EXPECT_EQ(service_.SlotHandle(kMask), 0);
  // The gain map belongs to the finish road and has to outlast a blur.
  EXPECT_EQ(service_.SlotHandle(kGainMap), gain);
  EXPECT_TRUE(Logged("Calling PortraitDepthBlur from Quarn server running on CPU"));
  EXPECT_TRUE(Logged("PortraitDepthBlur returned Success"));
  EXPECT_GT(mosaro_.Journal().size(), 0u);  // the IPU was acquired
  EXPECT_TRUE(Logged("OskDepthBlurOnQuarn took "));

  // The consumed inputs: Free, Lock and Unlock refuse them untouched, and
  // the server keeps serving; Release forgets them.
  EXPECT_EQ(Free(handles_[0]).message(), "Quarn invalid DMA buffer to free");
  mosaro::LockDmaBufferRequest lock;
  lock.set_buffer_handle(handles_[1]);
  EXPECT_EQ(Call<mosaro::LockDmaBufferResponse>(1, lock).status().message(),
            "Quarn invalid DMA buffer");
  // These are the same handles that Free and Lock have just refused; Release must still accept
  // them.
  ReleaseInputs();
  EXPECT_EQ(Free(response.output_meta().buffer_handle()).code(), 0);
  EXPECT_EQ(Free(gain).code(), 0);
}

// Grain strengths a phone sends, the ends of the range among them, reach
// the driver as sent: the answer is the driver's own image for them.
TEST_P(FinishServiceCpuTest, DepthBlurServesTheGrainStrengthsOfRealCaptures) {
  auto portrait = lumiform::depth_blur::MakeSyntheticPortrait(160, 64);
  // 0 and 127 are the ends of the accepted range; the refusal test covers -1 and 128, just outside
  // it.
  for (float sigma : {0.0f, 1.5f, 127.0f}) {
    SCOPED_TRACE(sigma);
    android_log::Clear();
    DepthBlurRequest r = PortraitRequest(portrait);
    r.set_noise_sigma_max(sigma);
    DepthBlurResponse response = Call<DepthBlurResponse>(kDepthBlurChannel, r);
    ASSERT_EQ(response.ret(), 0);
    EXPECT_FALSE(Logged("refused"));
    const std::vector<uint8_t> got = Download(response.output_meta().buffer_handle());
    Halide::Runtime::Buffer<uint8_t> expected =
        Halide::Runtime::Buffer<uint8_t>::make_interleaved(160, 64, 3);
    std::vector<float> radii(r.blur_radii().begin(), r.blur_radii().end());
    // The same strength goes to the driver directly, so a value clamped or rounded on its way
    // through the service would give another image.
    ASSERT_TRUE(lumiform::depth_blur::ipu::PortraitDepthBlur(
        portrait.image, portrait.disparity, portrait.mask, radii, 40, &expected,
        lumiform::depth_blur::ipu::FxpCpu, nullptr, sigma));
    EXPECT_EQ(got, std::vector<uint8_t>(expected.begin(), expected.end()));
    // Forgets the consumed inputs before the next strength uploads its own portrait into the same
    // slots.
    ReleaseInputs();
    EXPECT_EQ(Free(response.output_meta().buffer_handle()).code(), 0);
  }
}

TEST_P(FinishServiceCpuTest, HundredsOfRequestsLeaveNothingBehind) {
  auto portrait = lumiform::depth_blur::MakeSyntheticPortrait(160, 64);
  // One round first, so that lazily made state is out of the count.
  int live = 0;
  size_t handles = 0;
  for (int round = 0; round < 101; ++round) {
    // The baseline is taken once round 0 has given everything back, which leaves 100 measured
    // rounds with two requests each. Even one buffer lost in a single round shows in the final
    // comparison.
    if (round == 1) {
      live = LiveDeviceBuffers();
      handles = service_.DmaBufferCount();
    }
    DepthBlurResponse blurred =
        Call<DepthBlurResponse>(kDepthBlurChannel, PortraitRequest(portrait));
    ASSERT_EQ(blurred.ret(), 0);
    // The two requests use different slots, 2 to 4 and 0 to 1, so the inputs of both can be
    // released together at the end of the round.
    FinishResponse finished = Call<FinishResponse>(kFinishChannel, FrameRequest(true));
    ASSERT_EQ(finished.ret(), 0);
    ReleaseInputs();
    EXPECT_EQ(Free(blurred.output_meta().buffer_handle()).code(), 0);
    EXPECT_EQ(Free(finished.output_meta().buffer_handle()).code(), 0);
    if (round == 100) {
      EXPECT_EQ(LiveDeviceBuffers(), live);
      EXPECT_EQ(service_.DmaBufferCount(), handles);
    }
  }
}

// Shut-down waits for the running pipeline and the request is not answered.
// In a child process: the pipeline block lasts for good.
TEST_P(FinishServiceCpuTest, StoppingWaitsForTheRunningPipeline) {
  // In this style the child starts the test program anew and runs this test up to the statement
  // below, so it has its own working server threads. A plain fork would carry over only the
  // calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child waits up to about 5 seconds for the pipeline to start and exits with 2 if it does
  // not. The large portrait keeps it running long enough to be caught. StopPipelines must return
  // only once the run has ended; then 200 ms are allowed for an answer that must not come. Exit
  // code 0 means both held, 1 that one failed, and _exit skips the fixture's destructor.
  EXPECT_EXIT(
      {
        auto portrait = lumiform::depth_blur::MakeSyntheticPortrait(640, 480);
        const DepthBlurRequest r = PortraitRequest(portrait);
        harness_->client()->Send(kDepthBlurChannel, r, nullptr);
        int waited = 0;
        while (!OskFinishService::PipelineRunning() && waited++ < 50000) usleep(100);
        if (!OskFinishService::PipelineRunning()) _exit(2);
        OskFinishService::StopPipelines();
        const bool ended =
            !OskFinishService::PipelineRunning() && Logged("PortraitDepthBlur returned Success");
        usleep(200 * 1000);
        const bool unanswered = harness_->answers().Pending() == 0;
        _exit(ended && unanswered ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Only the off value, because these tests expect the blur to run on the CPU and compare it with
// the driver's CPU result.
INSTANTIATE_TEST_SUITE_P(OffTheCoProcessor, FinishServiceCpuTest, ::testing::Values(false));

}  // namespace
}  // namespace tavik
