#include "common/end_point/dma_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apps/halide/common/runtime_utils.h"
#include "common/end_point/dma_buffer.pb.h"
#include "common/end_point/testing/protoc_decode.h"
#include "common/end_point/testing/service_harness.h"
#include "common/end_point/testing/slot_table_service.h"
#include "host_sw/api/device_buffer.h"
#include "platform/android/log.h"
#include "platform/fake_ion/fake_ion.h"
#include "runtime/ipu/ipu_device.h"

namespace mosaro {
namespace {

using mosaro_testing::Answer;
using mosaro_testing::ProtocDecode;
using mosaro_testing::ServiceHarness;
using mosaro_testing::SlotTableService;

// Device buffers made and not yet deleted.
int LiveDeviceBuffers() { return static_cast<int>(osk_internal::LiveDeviceBufferCount()); }
bool IsDeviceBufferLocked(OskDeviceBufferHandle device) {
  return device != nullptr && device->IsLocked();
}

// Buffers over 1024 bytes are ION buffers, shareable with the link by
// descriptor; smaller ones are malloc'd and are not.
constexpr uint64_t kIonBytes = 4096;

class DmaServiceTest : public ::testing::Test {
 protected:
  DmaServiceTest() {
    // The real device buffers over the fake ION allocator (the session keeps
    // its descriptor of the process-wide fake open).
    platform::RegisterFakeDevice(fake_ion::kPath, &fake_ion::Instance());
    fake_ion::Instance().ResetFailures();
    service_.RegisterDmaHandlers();
  }
  // The next ION allocation fails, as the allocator runs out of memory.
  void FailNextIonAllocation() {
    fake_ion::Instance().SetFailure(fake_ion::kIocAllocLegacy, ENOMEM);
  }

  // Sends `request` on `channel` (with `payload`, may be null) and returns
  // the answer; `type` names the response for protoc, which must read it.
  template <typename Response>
  Response Call(int32_t channel, const google::protobuf::MessageLite& request, const char* type,
                Answer* raw = nullptr, const std::vector<uint8_t>* payload = nullptr) {
    std::unique_ptr<quarn::HardwareBuffer> buffer;
    if (payload != nullptr) {
      buffer =
          quarn::HardwareBuffer::Create(const_cast<uint8_t*>(payload->data()), payload->size(), 0);
    }
    EXPECT_EQ(harness_.client()->Send(channel, request, buffer.get()), 0);
    Answer answer;
    EXPECT_TRUE(harness_.answers().Next(channel, &answer));
    Response response;
    EXPECT_TRUE(response.ParseFromString(answer.body));
    EXPECT_NE(ProtocDecode(type, answer.body), "") << type;
    if (raw != nullptr) *raw = answer;
    return response;
  }

  CreateDmaBufferResponse Create(uint64_t size, std::vector<int32_t> path = {}) {
    CreateDmaBufferRequest request;
    request.set_size_bytes(size);
    for (int32_t p : path) request.add_buffer_id_path(p);
    return Call<CreateDmaBufferResponse>(0, request, "mosaro.CreateDmaBufferResponse");
  }
  template <typename Request, typename Response>
  Response ByHandle(int32_t channel, int64_t handle, const char* type) {
    Request request;
    request.set_buffer_handle(handle);
    return Call<Response>(channel, request, type);
  }
  FreeDmaBufferResponse Free(int64_t handle) {
    return ByHandle<FreeDmaBufferRequest, FreeDmaBufferResponse>(3, handle,
                                                                 "mosaro.FreeDmaBufferResponse");
  }
  UnlockDmaBufferResponse Unlock(int64_t handle, const std::vector<uint8_t>* bytes) {
    UnlockDmaBufferRequest request;
    request.set_buffer_handle(handle);
    request.set_skip_buffer_transfer(bytes == nullptr);
    return Call<UnlockDmaBufferResponse>(2, request, "mosaro.UnlockDmaBufferResponse", nullptr,
                                         bytes);
  }
  LockDmaBufferResponse Lock(int64_t handle, bool skip, Answer* raw) {
    LockDmaBufferRequest request;
    request.set_buffer_handle(handle);
    request.set_skip_buffer_transfer(skip);
    return Call<LockDmaBufferResponse>(1, request, "mosaro.LockDmaBufferResponse", raw);
  }

  SlotTableService service_;
  ServiceHarness harness_{"dma_service", &service_};
};

TEST_F(DmaServiceTest, BufferLifeFromThePhone) {
  int live = LiveDeviceBuffers();
  CreateDmaBufferResponse created = Create(4096, {1});
  ASSERT_EQ(created.status().code(), 0);
  ASSERT_NE(created.buffer_handle(), 0);
  int64_t handle = created.buffer_handle();
  EXPECT_EQ(service_.Slot(1), handle);

  std::vector<uint8_t> bytes(4096);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  Answer raw;
  EXPECT_EQ(Lock(handle, true, &raw).status().code(), 0);
  EXPECT_FALSE(raw.has_payload);
  EXPECT_EQ(Unlock(handle, &bytes).status().code(), 0);
  EXPECT_EQ(Lock(handle, false, &raw).status().code(), 0);
  ASSERT_TRUE(raw.has_payload);
  EXPECT_EQ(raw.payload, bytes);
  // The lock leaves the device buffer locked for the phone.
  EXPECT_TRUE(IsDeviceBufferLocked(service_.DmaDeviceBuffer(handle)));

  EXPECT_EQ(Free(handle).status().code(), 0);
  FreeDmaBufferResponse again = Free(handle);
  EXPECT_EQ(again.status().code(), 2);
  EXPECT_EQ(again.status().message(), "Quarn invalid DMA buffer to free");
  EXPECT_EQ(LiveDeviceBuffers(), live);

  // Release forgets the handle and leaves the device buffer alone.
  int64_t second = Create(64).buffer_handle();
  OskDeviceBufferHandle second_device = service_.DmaDeviceBuffer(second);
  EXPECT_NE(second, handle) << "a handle came back";
  EXPECT_EQ(service_.Dispatches(), 1);
  EXPECT_EQ((ByHandle<ReleaseDmaBufferRequest, ReleaseDmaBufferResponse>(
                 4, second, "mosaro.ReleaseDmaBufferResponse")
                 .status()
                 .code()),
            0);
  EXPECT_EQ(Free(second).status().message(), "Quarn invalid DMA buffer to free");
  EXPECT_EQ(LiveDeviceBuffers(), live + 1);
  // It is deleted when the phone leaves (see WhatAPhoneMadeGoesWithItHoweverItLetGo).
  EXPECT_NE(second_device, nullptr);

  AllocatedMemoryStatsResponse stats = Call<AllocatedMemoryStatsResponse>(
      5, AllocatedMemoryStatsRequest(), "mosaro.AllocatedMemoryStatsResponse");
  EXPECT_EQ(stats.status().code(), 2);
  EXPECT_EQ(stats.status().message(), "Quarn DMA service no memory leak checker");
}

TEST_F(DmaServiceTest, MemoryStatisticsComeFromTheInstalledChecker) {
  uint64_t sys = 1 << 20, ion = 4096;
  service_.SetMemoryLeakChecker(std::make_unique<ScopedMemoryLeakChecker>(
      "stats", [&] { return sys; }, [&] { return ion; }));
  sys += 8192;
  ion += 1;
  AllocatedMemoryStatsResponse stats = Call<AllocatedMemoryStatsResponse>(
      5, AllocatedMemoryStatsRequest(), "mosaro.AllocatedMemoryStatsResponse");
  EXPECT_EQ(stats.status().code(), 0);
  EXPECT_EQ(stats.sys_memory_bytes_at_start(), 1u << 20);
  EXPECT_EQ(stats.ion_memory_bytes_at_start(), 4096u);
  EXPECT_EQ(stats.sys_memory_bytes_now(), (1u << 20) + 8192);
  EXPECT_EQ(stats.ion_memory_bytes_now(), 4097u);
  service_.SetMemoryLeakChecker(nullptr);
  stats = Call<AllocatedMemoryStatsResponse>(5, AllocatedMemoryStatsRequest(),
                                             "mosaro.AllocatedMemoryStatsResponse");
  EXPECT_EQ(stats.status().message(), "Quarn DMA service no memory leak checker");
}

TEST_F(DmaServiceTest, UnknownHandlesAndBadPayloadsAreAnsweredWithErrors) {
  std::vector<uint8_t> bytes(16, 3);
  struct Case {
    int32_t channel;
    const char* text;
  } unknown[] = {{1, "Quarn invalid DMA buffer"},
                 {2, "Quarn invalid DMA buffer"},
                 {3, "Quarn invalid DMA buffer to free"},
                 {4, "Quarn invalid DMA buffer to release"}};
  for (const Case& c : unknown) {
    LockDmaBufferRequest request;  // field 1 is the handle in every one of these
    request.set_buffer_handle(0x1234);
    Answer raw;
    FreeDmaBufferResponse response =
        Call<FreeDmaBufferResponse>(c.channel, request, "mosaro.FreeDmaBufferResponse", &raw,
                                    c.channel == 2 ? &bytes : nullptr);
    EXPECT_EQ(response.status().code(), 2) << c.channel;
    EXPECT_EQ(response.status().message(), c.text) << c.channel;
    EXPECT_FALSE(raw.has_payload);
  }

  // A malloc'd buffer has no descriptor for the link to send from.
  int64_t small = Create(32).buffer_handle();
  Answer refused;
  EXPECT_EQ(Lock(small, false, &refused).status().message(), "Quarn cannot share DMA buffer");
  EXPECT_FALSE(refused.has_payload);
  EXPECT_EQ(Free(small).status().code(), 0);

  // A payload of the wrong size, or none, leaves the buffer as it was.
  int64_t handle = Create(kIonBytes).buffer_handle();
  Answer raw;
  ASSERT_EQ(Lock(handle, true, &raw).status().code(), 0);
  for (const std::vector<uint8_t>* payload :
       {&bytes, static_cast<std::vector<uint8_t>*>(nullptr)}) {
    UnlockDmaBufferRequest request;
    request.set_buffer_handle(handle);
    UnlockDmaBufferResponse response = Call<UnlockDmaBufferResponse>(
        2, request, "mosaro.UnlockDmaBufferResponse", nullptr, payload);
    EXPECT_EQ(response.status().message(), "Quarn could not receive DMA payload");
  }
  EXPECT_TRUE(IsDeviceBufferLocked(service_.DmaDeviceBuffer(handle)));
  EXPECT_EQ(harness_.fake().PendingPayloads(mosaro_testing::kService), 0u);
  EXPECT_EQ(Free(handle).status().code(), 0);
}

TEST_F(DmaServiceTest, RefusedCreationsLeaveNothingBehind) {
  int live = LiveDeviceBuffers();
  ASSERT_EQ(Create(16, {2}).status().code(), 0);
  struct Case {
    std::vector<int32_t> path;
    const char* text;
  } cases[] = {{{5}, "Quarn invalid buffer id path"},
               {{-1}, "Quarn invalid buffer id path"},
               {{2}, "Quarn buffer slot taken"}};
  for (const Case& c : cases) {
    CreateDmaBufferResponse response = Create(16, c.path);
    EXPECT_EQ(response.status().code(), 2);
    EXPECT_EQ(response.status().message(), c.text);
    EXPECT_FALSE(response.has_buffer_handle());
  }
  FailNextIonAllocation();
  CreateDmaBufferResponse failed = Create(kIonBytes);
  fake_ion::Instance().ResetFailures();
  EXPECT_EQ(failed.status().message(), "Osk call failed.");
  EXPECT_FALSE(failed.has_buffer_handle());
  EXPECT_EQ(LiveDeviceBuffers(), live + 1);
  EXPECT_EQ(Free(service_.Slot(2)).status().code(), 0);

  // A body that does not parse as the request gets the channel's response.
  HalideBuffer garbage;
  garbage.set_dim("\xff");  // field 2: a packed list with a truncated varint
  CreateDmaBufferResponse unparsed =
      Call<CreateDmaBufferResponse>(0, garbage, "mosaro.CreateDmaBufferResponse");
  EXPECT_EQ(unparsed.status().message(), kUnparsableRequest);
  EXPECT_EQ(LiveDeviceBuffers(), live);
}

TEST_F(DmaServiceTest, ConcurrentClientsAndServerSideCopiesDoNotDeadlock) {
  int64_t shared = Create(kIonBytes).buffer_handle();
  Answer mapped;
  ASSERT_EQ(Lock(shared, true, &mapped).status().code(), 0);
  std::atomic<bool> stop{false};
  // Server-side copies take the handle-map mutex while handlers hold it
  // around their sends.
  std::thread copier([&] {
    std::vector<uint8_t> host(256);
    halide_dimension_t dim{0, 256, 1, 0};
    halide_buffer_t buffer{};
    buffer.type = {halide_type_uint, 8, 1};
    buffer.dimensions = 1;
    buffer.dim = &dim;
    buffer.host = host.data();
    while (!stop.load()) EXPECT_TRUE(service_.CopyDmaBufferToHalideBuffer(shared, &buffer).Ok());
  });
  constexpr int kThreads = 4;
  constexpr int kRounds = 8;
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        CreateDmaBufferRequest create;
        create.set_size_bytes(128);
        EXPECT_EQ(harness_.client()->Send(0, create, nullptr), 0);
        LockDmaBufferRequest lock;
        lock.set_buffer_handle(shared);
        EXPECT_EQ(harness_.client()->Send(1, lock, nullptr), 0);
      }
    });
  }
  // Meanwhile this thread sends straight through the service.
  for (int i = 0; i < 50; ++i) {
    FreeDmaBufferResponse response;
    EXPECT_TRUE(service_.Send(6, response, nullptr).Ok());
  }
  for (std::thread& t : clients) t.join();
  std::set<int64_t> handles;
  for (int i = 0; i < kThreads * kRounds; ++i) {
    Answer created, locked;
    ASSERT_TRUE(harness_.answers().Next(0, &created));
    ASSERT_TRUE(harness_.answers().Next(1, &locked));
    CreateDmaBufferResponse response;
    ASSERT_TRUE(response.ParseFromString(created.body));
    EXPECT_EQ(response.status().code(), 0);
    handles.insert(response.buffer_handle());
    EXPECT_EQ(locked.payload.size(), kIonBytes);
  }
  stop = true;
  copier.join();
  EXPECT_EQ(handles.size(), static_cast<size_t>(kThreads * kRounds));
  for (int64_t handle : handles) EXPECT_EQ(Free(handle).status().code(), 0);
  EXPECT_EQ(Free(shared).status().code(), 0);
}

// A dense uint8 width x height halide_buffer_t over bytes of its own.
struct ByteImage {
  ByteImage(int width, int height, size_t bytes) : host(bytes) {
    dims[0] = {0, width, 1, 0};
    dims[1] = {0, height, width, 0};
    buffer.type = {halide_type_uint, 8, 1};
    buffer.dimensions = 2;
    buffer.dim = dims;
    buffer.host = host.data();
  }
  ByteImage(const ByteImage&) = delete;
  std::vector<uint8_t> host;
  halide_dimension_t dims[2];
  halide_buffer_t buffer{};
};

TEST_F(DmaServiceTest, HalideBuffersLargerThanTheirDmaBufferAreRefused) {
  int64_t handle = Create(100).buffer_handle();
  ByteImage image(10, 11, 400);
  halide_buffer_t& buffer = image.buffer;
  halide_dimension_t* dims = image.dims;
  // Nothing to copy from before the phone has locked the buffer once.
  dims[1].extent = 10;
  EXPECT_EQ(service_.CopyDmaBufferToHalideBuffer(handle, &buffer).message(),
            "Quarn invalid DMA buffer");
  Answer raw;
  ASSERT_EQ(Lock(handle, true, &raw).status().code(), 0);
  dims[1].extent = 11;
  EXPECT_EQ(service_.CopyDmaBufferToHalideBuffer(handle, &buffer).code(), 2);
  dims[1].extent = 10;
  EXPECT_TRUE(service_.CopyDmaBufferToHalideBuffer(handle, &buffer).Ok());
  EXPECT_EQ(service_.CopyDmaBufferToHalideBuffer(handle + 8, &buffer).code(), 2);
  EXPECT_EQ(Free(handle).status().code(), 0);
}

TEST_F(DmaServiceTest, CopiesOfHalideBuffersReachThePhone) {
  // Large enough for an ION buffer, which the phone's lock can receive.
  ByteImage image(40, 30, 40 * 30);
  std::vector<uint8_t>& host = image.host;
  for (size_t i = 0; i < host.size(); ++i) host[i] = static_cast<uint8_t>(i * 13);
  halide_buffer_t& buffer = image.buffer;
  const int live = LiveDeviceBuffers();
  int64_t handle = 0;
  // On the co-processor side (this process serves the link) the DMA buffer
  // is the buffer's own IPU device side, which a buffer in host memory
  // lacks. Where the process runs is asked once per process, so the test
  // steers the answer.
  SetQuarnServerForTesting(true);
  EXPECT_EQ(service_.CopyToNewDmaBuffer(&buffer, &handle).message(),
            "HalideBuffer has no IPU device buffer");
  // Off it the bytes are copied into a new device buffer.
  SetQuarnServerForTesting(false);
  Status copied = service_.CopyToNewDmaBuffer(&buffer, &handle);
  SetQuarnServerForTesting(true);
  ASSERT_TRUE(copied.Ok()) << copied.message();
  ASSERT_NE(service_.DmaDeviceBuffer(handle), nullptr);
  EXPECT_FALSE(IsDeviceBufferLocked(service_.DmaDeviceBuffer(handle)));
  Answer raw;
  ASSERT_EQ(Lock(handle, false, &raw).status().code(), 0);
  ASSERT_TRUE(raw.has_payload);
  EXPECT_EQ(raw.payload, host);
  EXPECT_EQ(Free(handle).status().code(), 0);
  EXPECT_EQ(LiveDeviceBuffers(), live);

  // Refused without leaving anything behind: no host memory, a failed creation.
  int64_t untouched = 7;
  SetQuarnServerForTesting(false);
  buffer.host = nullptr;
  EXPECT_EQ(service_.CopyToNewDmaBuffer(&buffer, &untouched).code(), 2);
  buffer.host = host.data();
  FailNextIonAllocation();
  EXPECT_EQ(service_.CopyToNewDmaBuffer(&buffer, &untouched).code(), 2);
  fake_ion::Instance().ResetFailures();
  EXPECT_EQ(service_.CopyToNewDmaBuffer(nullptr, &untouched).code(), 2);
  SetQuarnServerForTesting(true);
  EXPECT_EQ(untouched, 7);
  EXPECT_EQ(LiveDeviceBuffers(), live);
}

TEST_F(DmaServiceTest, ConsumedBuffersWaitOnlyForRelease) {
  const int live = LiveDeviceBuffers();
  const size_t handles = service_.DmaBufferCount();
  const int64_t used = Create(4096, {2}).buffer_handle();
  const int64_t kept = Create(4096).buffer_handle();
  uint64_t size = 0;
  ASSERT_TRUE(service_.DmaBufferSize(used, &size));
  EXPECT_EQ(size, 4096u);

  // A request used the buffer up: it is deleted, its handle stays.
  service_.ConsumeDmaBuffer(used, true);
  EXPECT_EQ(LiveDeviceBuffers(), live + 1);
  EXPECT_EQ(service_.DmaBufferCount(), handles + 2);
  EXPECT_FALSE(service_.DmaBufferSize(used, &size));
  // Consuming again must not delete twice.
  service_.ConsumeDmaBuffer(used, true);
  EXPECT_EQ(LiveDeviceBuffers(), live + 1);

  Answer raw;
  EXPECT_EQ(Free(used).status().message(), "Quarn invalid DMA buffer to free");
  EXPECT_EQ(Lock(used, true, &raw).status().message(), "Quarn invalid DMA buffer");
  const std::vector<uint8_t> bytes(4096, 5);
  EXPECT_EQ(Unlock(used, &bytes).status().message(), "Quarn invalid DMA buffer");
  halide_buffer_t buffer = {};
  EXPECT_EQ(service_.CopyDmaBufferToHalideBuffer(used, &buffer).message(),
            "Quarn invalid DMA buffer");
  // The service keeps serving the others.
  EXPECT_EQ(Lock(kept, true, &raw).status().code(), 0);
  EXPECT_EQ((ByHandle<ReleaseDmaBufferRequest, ReleaseDmaBufferResponse>(
                 4, used, "mosaro.ReleaseDmaBufferResponse")
                 .status()
                 .code()),
            0);
  EXPECT_EQ(service_.DmaBufferCount(), handles + 1);
  EXPECT_EQ(Free(kept).status().code(), 0);
  EXPECT_EQ(LiveDeviceBuffers(), live);
  EXPECT_EQ(service_.DmaBufferCount(), handles);
}

// A consumed buffer's device buffer can come back as a pipeline's output
// (the pipeline deleted it and the output was allocated at the same place)
// while the consumed handle still waits for its Release: the output gets a
// handle of its own, the consumed one stays consumed, and each release
// takes only its own entry.
TEST_F(DmaServiceTest, AReusedDeviceBufferGetsAHandleOfItsOwn) {
  const int live = LiveDeviceBuffers();
  const size_t handles = service_.DmaBufferCount();
  const int64_t used = Create(4096, {2}).buffer_handle();
  OskDeviceBufferHandle device = service_.DmaDeviceBuffer(used);
  ASSERT_NE(device, nullptr);
  service_.ConsumeDmaBuffer(used, false);
  EXPECT_EQ(service_.DmaDeviceBuffer(used), nullptr);
  ByteImage image(64, 64, 4096);
  SetQuarnServerForTesting(true);
  ASSERT_EQ(halide_ipu_wrap_device_handle(nullptr, &image.buffer, device, 0), 0);
  int64_t output = 0;
  ASSERT_TRUE(service_.CopyToNewDmaBuffer(&image.buffer, &output).Ok());
  halide_device_detach_native(nullptr, &image.buffer);
  EXPECT_NE(output, used);
  EXPECT_EQ(service_.DmaDeviceBuffer(output), device);
  // Consuming the old handle again (a request ending late) leaves the output.
  service_.ConsumeDmaBuffer(used, true);
  uint64_t size = 0;
  EXPECT_TRUE(service_.DmaBufferSize(output, &size)) << "the output was taken as consumed";
  EXPECT_EQ(LiveDeviceBuffers(), live + 1);
  const auto release = [&](int64_t h) {
    return ByHandle<ReleaseDmaBufferRequest, ReleaseDmaBufferResponse>(
               4, h, "mosaro.ReleaseDmaBufferResponse")
        .status()
        .code();
  };
  EXPECT_EQ(release(used), 0);
  EXPECT_TRUE(service_.DmaBufferSize(output, &size)) << "the output was forgotten";
  EXPECT_EQ(Free(output).status().code(), 0);
  EXPECT_EQ(service_.DmaBufferCount(), handles);
  EXPECT_EQ(LiveDeviceBuffers(), live);
}

// A phone that goes away without freeing what it made (here: one buffer in
// a slot and locked mid-upload, one plain, one a request consumed) leaves
// nothing taken: the buffers are deleted, the slot is empty, and the old
// handles mean nothing to the next phone.
TEST_F(DmaServiceTest, WhatALeavingPhoneLeftIsFreed) {
  const int live = LiveDeviceBuffers();
  const int64_t in_slot = Create(kIonBytes, {1}).buffer_handle();
  const int64_t plain = Create(64).buffer_handle();
  const int64_t consumed = Create(4096, {2}).buffer_handle();
  service_.ConsumeDmaBuffer(consumed, true);
  Answer raw;
  ASSERT_EQ(Lock(in_slot, true, &raw).status().code(), 0);
  ASSERT_EQ(LiveDeviceBuffers(), live + 2);
  ASSERT_NE(service_.Slot(1), 0);
  android_log::Clear();

  harness_.Reconnect();
  ASSERT_TRUE(harness_.connected());
  // The service has seen the old phone leave before the new one's first
  // request.
  EXPECT_EQ(Free(plain).status().message(), "Quarn invalid DMA buffer to free");
  EXPECT_EQ(service_.DmaBufferCount(), 0u);
  EXPECT_EQ(LiveDeviceBuffers(), live);
  EXPECT_EQ(service_.Slot(1), 0);
  bool logged = false;
  for (const android_log::Record& r : android_log::Records()) {
    logged |= r.text.find("The phone left with 2 DMA buffers not freed") != std::string::npos;
  }
  EXPECT_TRUE(logged);

  CreateDmaBufferResponse again = Create(kIonBytes, {1});
  EXPECT_EQ(again.status().code(), 0) << again.status().message();
  EXPECT_EQ(Free(again.buffer_handle()).status().code(), 0);
  EXPECT_EQ(LiveDeviceBuffers(), live);
}

// Every buffer made for a phone goes when it leaves, whether it freed it,
// released it (which during the connection only forgets the handle, as for
// a buffer that is someone else's), or forgot it; so does a result it
// released instead of freeing. Nothing is deleted twice: a buffer a request
// consumed was deleted then.
TEST_F(DmaServiceTest, WhatAPhoneMadeGoesWithItHoweverItLetGo) {
  enum Action { kFree, kRelease, kReleaseLocked, kForget, kConsumeThenRelease, kReleaseResult };
  struct Case {
    const char* name;
    Action action;
    int live_after;  // device buffers of the case's own still there before the phone leaves
  };
  const Case cases[] = {{"freed", kFree, 0},
                        {"released", kRelease, 1},
                        {"released while locked", kReleaseLocked, 1},
                        {"forgotten", kForget, 1},
                        {"consumed, then released", kConsumeThenRelease, 0},
                        {"a result, released", kReleaseResult, 1}};
  ByteImage image(40, 30, 40 * 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int live = LiveDeviceBuffers();
    int64_t handle = 0;
    if (c.action == kReleaseResult) {
      SetQuarnServerForTesting(false);
      Status copied = service_.CopyToNewDmaBuffer(&image.buffer, &handle);
      SetQuarnServerForTesting(true);
      ASSERT_TRUE(copied.Ok()) << copied.message();
    } else {
      handle = Create(kIonBytes, {1}).buffer_handle();
      ASSERT_NE(handle, 0);
    }
    Answer raw;
    switch (c.action) {
      case kFree:
        EXPECT_EQ(Free(handle).status().code(), 0);
        break;
      case kReleaseLocked:
        ASSERT_EQ(Lock(handle, true, &raw).status().code(), 0);
        [[fallthrough]];
      case kRelease:
      case kReleaseResult:
      case kConsumeThenRelease:
        if (c.action == kConsumeThenRelease) service_.ConsumeDmaBuffer(handle, true);
        EXPECT_EQ((ByHandle<ReleaseDmaBufferRequest, ReleaseDmaBufferResponse>(
                       4, handle, "mosaro.ReleaseDmaBufferResponse")
                       .status()
                       .code()),
                  0);
        EXPECT_EQ(service_.Slot(1), 0);
        break;
      case kForget:
        break;
    }
    EXPECT_EQ(LiveDeviceBuffers(), live + c.live_after);
    harness_.Reconnect();
    ASSERT_TRUE(harness_.connected());
    // The service has seen the old phone leave before the new one's first
    // request.
    EXPECT_EQ(Free(handle).status().code(), 2);
    EXPECT_EQ(LiveDeviceBuffers(), live);
    EXPECT_EQ(service_.DmaBufferCount(), 0u);
  }
}

}  // namespace
}  // namespace mosaro
