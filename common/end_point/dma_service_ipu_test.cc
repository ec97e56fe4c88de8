// The DMA buffer service on the co-processor side with the Halide IPU
// runtime: the phone's DMA buffer lent to a pipeline without a copy, and the
// pipeline's output handed back as a DMA buffer, over the fake link with the
// server node present and the fake IPU driver running the copy cluster.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "apps/halide/common/runtime_utils.h"
#include "common/end_point/dma_buffer.pb.h"
#include "common/end_point/dma_service.h"
#include "common/end_point/testing/service_harness.h"
#include "common/end_point/testing/slot_table_service.h"
#include "host_sw/api/device_buffer.h"
#include "host_sw/api/precompiled_graph_loader.h"
#include "platform/fake_ion/fake_ion.h"
#include "platform/fake_mosaro/cluster_model.h"
#include "platform/fake_mosaro/fake_mosaro.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/testing/ipu_test_copy_halide.h"

namespace mosaro {
namespace {

using mosaro_testing::Answer;
using mosaro_testing::ServiceHarness;
using mosaro_testing::SlotTableService;

constexpr char kCluster[] = "IpuTestCopyHalide_cluster0";
constexpr int kWidth = 1000, kHeight = 480;
constexpr uint64_t kBytes = uint64_t{kWidth} * kHeight * 2;

int LiveDeviceBuffers() { return static_cast<int>(osk_internal::LiveDeviceBufferCount()); }

// A 1000 x 480 uint16 image of one plane without memory.
struct Image {
  Image() {
    buf.type = halide_type_t(halide_type_uint, 16);
    buf.dimensions = 3;
    buf.dim = dim;
  }
  halide_dimension_t dim[3] = {{0, kWidth, 1}, {0, kHeight, kWidth}, {0, 1, kWidth* kHeight}};
  halide_buffer_t buf{};
};

class CoprocessorDmaTest : public ::testing::Test {
 protected:
  CoprocessorDmaTest() : fake_(platform::FakeMosaroOptionsForHardwareId(6)) {
    platform::RegisterFakeDevice(fake_ion::kPath, &fake_ion::Instance());
    platform::RegisterFakeDevice("/dev/mosaro", &fake_);
    platform::RegisterClusterModel(kCluster, &platform::CopyClusterModel);
    SetQuarnServerForTesting(true);
    service_.RegisterDmaHandlers();
    // The server's start-up.
    setenv("HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH", "load", 1);
    halide_ipu_set_default_timeout_ms(2000);
    halide_ipu_preload_precompiled_graphs();
  }
  ~CoprocessorDmaTest() override {
    halide_ipu_free_precompiled_graphs();
    platform::RegisterClusterModel(kCluster, nullptr);
    platform::RegisterFakeDevice("/dev/mosaro", nullptr);
    SetQuarnServerForTesting(false);
  }

  template <typename Response>
  Response Call(int32_t channel, const google::protobuf::MessageLite& request,
                const std::vector<uint8_t>* payload = nullptr, Answer* raw = nullptr) {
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
    if (raw != nullptr) *raw = answer;
    return response;
  }
  int64_t Create(uint64_t size) {
    CreateDmaBufferRequest request;
    request.set_size_bytes(size);
    return Call<CreateDmaBufferResponse>(0, request).buffer_handle();
  }
  int32_t Fill(int64_t handle, const std::vector<uint8_t>& bytes) {
    LockDmaBufferRequest lock;
    lock.set_buffer_handle(handle);
    lock.set_skip_buffer_transfer(true);
    Call<LockDmaBufferResponse>(1, lock);
    UnlockDmaBufferRequest unlock;
    unlock.set_buffer_handle(handle);
    unlock.set_skip_buffer_transfer(false);
    return Call<UnlockDmaBufferResponse>(2, unlock, &bytes).status().code();
  }
  std::vector<uint8_t> Fetch(int64_t handle) {
    LockDmaBufferRequest lock;
    lock.set_buffer_handle(handle);
    lock.set_skip_buffer_transfer(false);
    Answer raw;
    EXPECT_EQ(Call<LockDmaBufferResponse>(1, lock, nullptr, &raw).status().code(), 0);
    return raw.payload;
  }
  int32_t Free(int64_t handle) {
    FreeDmaBufferRequest request;
    request.set_buffer_handle(handle);
    return Call<FreeDmaBufferResponse>(3, request).status().code();
  }

  platform::FakeMosaro fake_;
  SlotTableService service_;
  ServiceHarness harness_{"dma_service", &service_};
};

TEST_F(CoprocessorDmaTest, PhoneBuffersRunThroughAPipelineWithoutCopies) {
  const int before = LiveDeviceBuffers();
  std::vector<uint8_t> bytes(kBytes);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
  const int64_t input_handle = Create(kBytes);
  ASSERT_EQ(Fill(input_handle, bytes), 0);

  // The request handler: wrap, run, hand back. (The device keeps buffers
  // of its own while it is held.)
  halide_ipu_acquire_hardware();
  const int live = LiveDeviceBuffers();
  Image input, output;
  ASSERT_TRUE(service_.WrapDmaBufferInHalideBuffer(&input.buf, input_handle).Ok());
  EXPECT_EQ(LiveDeviceBuffers(), live);
  EXPECT_EQ(halide_ipu_get_device_handle(nullptr, &input.buf),
            service_.DmaDeviceBuffer(input_handle));
  EXPECT_TRUE(halide_ipu_is_zero_copy(nullptr, &input.buf));
  EXPECT_TRUE(input.buf.flags & halide_buffer_flag_device_dirty);
  EXPECT_EQ(memcmp(input.buf.host, bytes.data(), kBytes), 0);
  // The output gets its device side (and its mapping as host memory)
  // before the call, as the finish handlers allocate theirs; it is the only
  // new device buffer.
  ASSERT_EQ(halide_device_malloc(nullptr, &output.buf, halide_ipu_device_interface()), 0);
  EXPECT_EQ(LiveDeviceBuffers(), live + 1);
  ASSERT_EQ(IpuTestCopyHalide(nullptr, &input.buf, &output.buf), 0);
  EXPECT_EQ(LiveDeviceBuffers(), live + 1);
  int64_t output_handle = 0;
  Status handed = service_.CopyToNewDmaBuffer(&output.buf, &output_handle);
  ASSERT_TRUE(handed.Ok()) << handed.message();
  EXPECT_EQ(service_.DmaDeviceBuffer(output_handle),
            halide_ipu_get_device_handle(nullptr, &output.buf));
  // Both device buffers are the service's now: detached, not freed.
  EXPECT_EQ(halide_device_detach_native(nullptr, &output.buf), 0);
  EXPECT_EQ(halide_device_detach_native(nullptr, &input.buf), 0);
  halide_ipu_wait_for_job_queue_empty(nullptr);
  halide_ipu_release_hardware();

  EXPECT_EQ(Fetch(output_handle), bytes);
  EXPECT_EQ(Free(output_handle), 0);
  EXPECT_EQ(Free(input_handle), 0);
  EXPECT_EQ(LiveDeviceBuffers(), before);
}

TEST_F(CoprocessorDmaTest, BuffersThatDoNotFitAreRefusedAndWrapNothing) {
  const int64_t small = Create(kBytes - 2);
  Image image;
  Status status = service_.WrapDmaBufferInHalideBuffer(&image.buf, small);
  EXPECT_EQ(status.code(), 2);
  EXPECT_EQ(status.message(), "HalideBuffer does not fit its DMA buffer");
  EXPECT_EQ(image.buf.device, 0u);
  EXPECT_EQ(image.buf.host, nullptr);
  EXPECT_EQ(image.buf.flags, 0u);
  EXPECT_EQ(service_.WrapDmaBufferInHalideBuffer(&image.buf, small + 8).message(),
            "Quarn invalid DMA buffer");
  // Rows stored bottom up are refused too, where the runtime would stop.
  Image flipped;
  flipped.dim[1] = {0, kHeight / 2, -kWidth};
  flipped.dim[2].extent = 1;
  EXPECT_EQ(service_.WrapDmaBufferInHalideBuffer(&flipped.buf, small).code(), 2);
  EXPECT_EQ(flipped.buf.device, 0u);

  // A buffer whose IPU device buffer is smaller than its span is not
  // handed to the phone.
  halide_ipu_acquire_hardware();
  Image crop;
  crop.dim[1].extent = kHeight / 2;
  ASSERT_EQ(halide_ipu_device_malloc(nullptr, &crop.buf), 0);
  crop.dim[1].extent = kHeight;
  int64_t handle = 7;
  EXPECT_EQ(service_.CopyToNewDmaBuffer(&crop.buf, &handle).message(),
            "HalideBuffer does not fit its IPU device buffer");
  EXPECT_EQ(handle, 7);
  crop.dim[1].extent = kHeight / 2;
  // Nor one whose bytes start further in: the phone reads from the start.
  Image lower;
  lower.dim[1] = {kHeight / 4, kHeight / 4, kWidth};
  ASSERT_EQ(halide_device_crop(nullptr, &crop.buf, &lower.buf), 0);
  EXPECT_EQ(service_.CopyToNewDmaBuffer(&lower.buf, &handle).message(),
            "HalideBuffer does not fit its IPU device buffer");
  EXPECT_EQ(halide_device_release_crop(nullptr, &lower.buf), 0);
  EXPECT_EQ(handle, 7);
  EXPECT_EQ(halide_device_free(nullptr, &crop.buf), 0);
  halide_ipu_release_hardware();
  EXPECT_EQ(Free(small), 0);
}

}  // namespace
}  // namespace mosaro
