// libFuzzer entry point: the finish service's requests on channels 6 and 7
// as the end point hands them to the handlers, over a private fake link, on
// the fake IPU driver, with small images.
//   byte 0: bit 0 clear: a finish request (channel 6), set: a depth-blur
//           request (channel 7); bits 1-5: the input slots 0-4 the phone
//           fills first; bit 6 clear: the gain map's slot holds gains a
//           lens gives (finite, from 1), so that the finish road gets past
//           the check of its samples; set: the same byte pattern as the
//           other slots, NaNs and negative floats among it
//   bytes 1-10: the byte size of each slot's buffer, 2048 + a 16-bit LE value
//   then the request body
// A body that parses as the channel's request travels as that message; any
// other travels as raw bytes, which the end point must refuse with an answer.
// The finish pipeline is a stand-in that reads every element of every buffer
// it is given and writes every element of its output, so that a request the
// service lets through with a buffer its memory does not hold is a sanitizer
// report; the depth blur runs for real, on the CPU road. After each input
// every buffer is released and freed again: the DMA service holds as many
// buffers as before, so that inputs stay independent and nothing leaks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "HalideRuntime.h"
#include "apps/halide/common/runtime_utils.h"
#include "common/end_point/dma_buffer.pb.h"
#include "common/end_point/testing/service_harness.h"
#include "finish_raw/finish_raw/lib_osk/osk_finish_service.h"
#include "finish_raw/proto/osk_depth_blur.pb.h"
#include "finish_raw/proto/osk_finish.pb.h"
#include "host_sw/api/device_buffer_ion.h"
#include "platform/fake_ion/fake_ion.h"
#include "platform/fake_mosaro/fake_mosaro.h"
#include "runtime/ipu/ipu_device.h"

namespace {

using mosaro_testing::Answer;

// Calls `fn` with the address of every element of `b` (dimension d from
// its last down to 0), as the pipelines address them.
template <typename Fn>
void ForEachElement(const halide_buffer_t* b, int d, int64_t offset, Fn&& fn) {
  if (d < 0) {
    fn(b->host + offset * b->type.bytes());
    return;
  }
  const halide_dimension_t& dim = b->dim[d];
  for (int32_t i = 0; i < dim.extent; ++i) {
    ForEachElement(b, d - 1, offset + int64_t{i} * dim.stride, fn);
  }
}

// Every byte of every element of `b`, summed: a buffer whose shape runs past
// its memory is read out of bounds here.
double Touch(const halide_buffer_t* b) {
  if (b == nullptr || b->host == nullptr) return 0;
  double sum = 0;
  const int bytes = b->type.bytes();
  ForEachElement(b, b->dimensions - 1, 0, [&](const uint8_t* p) {
    for (int i = 0; i < bytes; ++i) sum += p[i];
  });
  return sum;
}

int StandInFinish(void*, halide_buffer_t* raw, int32_t, int32_t, float, halide_buffer_t* a,
                  halide_buffer_t* b, halide_buffer_t* c, halide_buffer_t* d, halide_buffer_t* e,
                  halide_buffer_t* f, halide_buffer_t* g, halide_buffer_t* h, halide_buffer_t* i,
                  halide_buffer_t* j, halide_buffer_t* k, halide_buffer_t* l, halide_buffer_t* m,
                  halide_buffer_t* n, halide_buffer_t* o, bool, int32_t, float, float, float,
                  halide_buffer_t* p, float, float, float, int32_t, int32_t,
                  halide_buffer_t* dithered) {
  double sum = 0;
  for (halide_buffer_t* in : {raw, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p}) {
    sum += Touch(in);
  }
  volatile double sink = sum;
  (void)sink;
  // Whatever type and shape the service gave the output, every byte of
  // every element is written.
  const int out_bytes = dithered->type.bytes();
  ForEachElement(dithered, dithered->dimensions - 1, 0, [&](uint8_t* q) {
    for (int i = 0; i < out_bytes; ++i) q[i] = static_cast<uint8_t>(i * 37);
  });
  // As the IPU pipelines do, the result ends in an IPU allocation of its own.
  dithered->flags |= halide_buffer_flag_host_dirty;
  return halide_copy_to_device(nullptr, dithered, halide_ipu_device_interface());
}

struct Server {
  Server() : mosaro(platform::FakeMosaroOptionsForHardwareId(6)) {
    platform::RegisterFakeDevice(fake_ion::kPath, &fake_ion::Instance());
    platform::RegisterFakeDevice("/dev/mosaro", &mosaro);
    SetQuarnServerForTesting(false);
    service.RegisterDmaHandlers();
    service.RegisterHandlers();
    harness = std::make_unique<mosaro_testing::ServiceHarness>("finish_request_fuzzer", &service);
  }
  platform::FakeMosaro mosaro;
  tavik::OskFinishService service{tavik::FinishPipelines{&StandInFinish, &StandInFinish}};
  std::unique_ptr<mosaro_testing::ServiceHarness> harness;
};

template <typename Response>
bool Call(Server* s, int32_t channel, const google::protobuf::MessageLite& request,
          const quarn::HardwareBuffer* payload, Response* response) {
  if (s->harness->client()->Send(channel, request, payload) != 0) __builtin_trap();
  Answer answer;
  // Every request on these channels is answered.
  if (!s->harness->answers().Next(channel, &answer)) __builtin_trap();
  return response->ParseFromString(answer.body);
}

// Creates a buffer of `size` bytes in `slot` and fills it as the phone does
// (lock with skip, unlock with the bytes); 0 when refused. With `gains`,
// the bytes are floats 1 to 4.75.
int64_t Upload(Server* s, int slot, size_t size, bool gains) {
  mosaro::CreateDmaBufferRequest create;
  create.set_size_bytes(size);
  create.add_buffer_id_path(slot);
  mosaro::CreateDmaBufferResponse created;
  if (!Call(s, 0, create, nullptr, &created) || created.buffer_handle() == 0) return 0;
  mosaro::LockDmaBufferRequest lock;
  lock.set_buffer_handle(created.buffer_handle());
  lock.set_skip_buffer_transfer(true);
  mosaro::LockDmaBufferResponse locked;
  Call(s, 1, lock, nullptr, &locked);
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + slot);
  for (size_t i = 0; gains && i + sizeof(float) <= size; i += sizeof(float)) {
    const float gain = 1.0f + static_cast<float>(i / sizeof(float) % 16) / 4.0f;
    std::memcpy(&bytes[i], &gain, sizeof(gain));
  }
  auto buffer = quarn::HardwareBuffer::Create(bytes.data(), bytes.size(), 0);
  mosaro::UnlockDmaBufferRequest unlock;
  unlock.set_buffer_handle(created.buffer_handle());
  mosaro::UnlockDmaBufferResponse unlocked;
  Call(s, 2, unlock, buffer.get(), &unlocked);
  return created.buffer_handle();
}

// Frees a buffer, or releases its handle when the service consumed it (and
// so refuses the free). A live buffer released instead stays with the
// service until the phone leaves, which this one never does: every input
// kept its output's ION buffer and descriptors.
void Drop(Server* s, int64_t handle) {
  mosaro::FreeDmaBufferRequest free_request;
  free_request.set_buffer_handle(handle);
  mosaro::FreeDmaBufferResponse freed;
  if (Call(s, 3, free_request, nullptr, &freed) && freed.status().code() == 0) return;
  mosaro::ReleaseDmaBufferRequest release;
  release.set_buffer_handle(handle);
  mosaro::ReleaseDmaBufferResponse released;
  Call(s, 4, release, nullptr, &released);
}

template <typename Request, typename Response>
int64_t Send(Server* s, int32_t channel, const uint8_t* body, size_t size) {
  Request request;
  if (!request.ParseFromArray(body, static_cast<int>(size))) {
    if (s->harness->client()->Send(channel, body, size, nullptr) != 0) __builtin_trap();
    Answer answer;
    if (!s->harness->answers().Next(channel, &answer)) __builtin_trap();
    return 0;
  }
  Response response;
  if (!Call(s, channel, request, nullptr, &response)) return 0;
  return response.has_output_meta() ? response.output_meta().buffer_handle() : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Lives for the process: the fuzzer never returns through exit handlers
  // that would tear the link down under a running receiver.
  static Server* server = new Server;
  constexpr size_t kHeader = 1 + 2 * tavik::kMaxInputBuffers;
  if (size < kHeader) return 0;
  const size_t buffers_before = server->service.DmaBufferCount();
  const uint64_t ion_bytes_before = osk_internal::DeviceBufferIon::current_allocation_bytes();
  std::vector<int64_t> handles;
  for (int slot = 0; slot < tavik::kMaxInputBuffers; ++slot) {
    if ((data[0] >> (1 + slot) & 1) == 0) continue;
    uint16_t extra;
    std::memcpy(&extra, data + 1 + 2 * slot, 2);
    const bool gains = slot == tavik::kGainMap && (data[0] >> 6 & 1) == 0;
    const int64_t handle = Upload(server, slot, 2048 + size_t{extra}, gains);
    if (handle != 0) handles.push_back(handle);
  }
  const uint8_t* body = data + kHeader;
  const size_t body_size = size - kHeader;
  const int64_t output = (data[0] & 1) == 0
                             ? Send<tavik::osk::FinishRequest, tavik::osk::FinishResponse>(
                                   server, tavik::kFinishChannel, body, body_size)
                             : Send<tavik::osk::DepthBlurRequest, tavik::osk::DepthBlurResponse>(
                                   server, tavik::kDepthBlurChannel, body, body_size);
  if (output != 0) handles.push_back(output);
  for (int64_t handle : handles) Drop(server, handle);
  // Everything the input made is gone again.
  if (server->service.DmaBufferCount() != buffers_before) __builtin_trap();
  if (osk_internal::DeviceBufferIon::current_allocation_bytes() != ion_bytes_before) {
    __builtin_trap();
  }
  return 0;
}
