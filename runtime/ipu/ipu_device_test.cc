// The IPU device interface: Halide's implementation table as Halide's own
// generic entries call it, and device allocations, copies, crops and
// wrapped handles on IPU device buffers of the fake driver.
#include "runtime/ipu/ipu_device.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "HalideRuntime.h"
#include "gtest/gtest.h"
#include "host_sw/api/device_buffer.h"
#include "host_sw/api/testing/recording_ion.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device_internal.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/testing/halide_error_capture.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace {

using ipu_testing::HalideErrorCapture;

// An implementation table whose slots name themselves: calling Halide's
// generic entries through it shows which slot each one reads, so a table
// declared with another layout than Halide's fails here.
std::vector<std::string>& Calls() {
  // A function-local static is built on first use, so the table's slots and the tests share one
  // log without depending on the order in which globals are initialized.
  static std::vector<std::string> calls;
  return calls;
}
// Declared ahead because the table and the interface refer to each other: slots store this
// interface in buffers, while the interface holds the table's address.
const halide_device_interface_t* RecordingInterface();

// Makes a slot that records its own name and reports success without touching the buffer. The
// lambda captures nothing, so it converts to the plain function pointer the table needs.
#define SLOT(name, ...)       \
  [](__VA_ARGS__) -> int {    \
    Calls().push_back(#name); \
    return 0;                 \
  }

// The initializers are positional and have to follow the member order of
// halide_device_interface_impl_t. Slots that create or drop a device side also update device and
// device_interface, because Halide's generic entries find the table of an already allocated buffer
// through those two fields.
const halide_device_interface_impl_t kRecordingImpl = {
    [] { Calls().push_back("use_module"); },
    [] { Calls().push_back("release_module"); },
    [](void*, halide_buffer_t* b) -> int {
      Calls().push_back("device_malloc");
      // A nonzero device marks the buffer as allocated. The sync, copy, crop and slice cases that
      // follow rely on it, and on the interface set next to it, to be dispatched back to this
      // table.
      b->device = 1;
      b->device_interface = RecordingInterface();
      return 0;
    },
    [](void*, halide_buffer_t* b) -> int {
      Calls().push_back("device_free");
      // Device and interface are cleared together, which leaves the buffer without a device side
      // for the wrap_native case that reuses it.
      b->device = 0;
      b->device_interface = nullptr;
      return 0;
    },
    SLOT(device_sync, void*, halide_buffer_t*),
    SLOT(device_release, void*),
    SLOT(copy_to_host, void*, halide_buffer_t*),
    SLOT(copy_to_device, void*, halide_buffer_t*),
    [](void*, halide_buffer_t* b) -> int {
      Calls().push_back("device_and_host_malloc");
      b->device = 1;
      b->device_interface = RecordingInterface();
      return 0;
    },
    [](void*, halide_buffer_t* b) -> int {
      Calls().push_back("device_and_host_free");
      b->device = 0;
      b->device_interface = nullptr;
      return 0;
    },
    SLOT(buffer_copy, void*, halide_buffer_t*, const halide_device_interface_t*, halide_buffer_t*),
    [](void*, const halide_buffer_t*, halide_buffer_t* dst) -> int {
      Calls().push_back("device_crop");
      // The crop needs its own device and interface, because halide_device_release_crop is later
      // given just the crop and has to find the table through it.
      dst->device = 2;
      dst->device_interface = RecordingInterface();
      return 0;
    },
    [](void*, const halide_buffer_t*, int, int, halide_buffer_t* dst) -> int {
      Calls().push_back("device_slice");
      dst->device = 3;
      dst->device_interface = RecordingInterface();
      return 0;
    },
    SLOT(device_release_crop, void*, halide_buffer_t*),
    [](void*, halide_buffer_t* b, uint64_t handle) -> int {
      Calls().push_back("wrap_native");
      // The native handle is stored as it is, so the value 7 passed by the test becomes the
      // buffer's device.
      b->device = handle;
      b->device_interface = RecordingInterface();
      return 0;
    },
    [](void*, halide_buffer_t* b) -> int {
      Calls().push_back("detach_native");
      b->device = 0;
      b->device_interface = nullptr;
      return 0;
    },
};

// Pairs Halide's own generic entries with the recording table, so a call goes through Halide's
// real dispatch before it reaches a slot. The null member is compute_capability, which this test
// does not call; the table comes last.
const halide_device_interface_t* RecordingInterface() {
  static const halide_device_interface_t interface = {halide_device_malloc,
                                                      halide_device_free,
                                                      halide_device_sync,
                                                      halide_device_release,
                                                      halide_copy_to_host,
                                                      halide_copy_to_device,
                                                      halide_device_and_host_malloc,
                                                      halide_device_and_host_free,
                                                      halide_buffer_copy,
                                                      halide_device_crop,
                                                      halide_device_slice,
                                                      halide_device_release_crop,
                                                      halide_device_wrap_native,
                                                      halide_device_detach_native,
                                                      nullptr,
                                                      &kRecordingImpl};
  return &interface;
}

// The slot names the calls reached, without the module bracketing.
std::vector<std::string> SlotsCalled() {
  // Reading empties the log, so a second call without new activity returns nothing. The module
  // calls are filtered out so that the first name left is the slot that did the work.
  std::vector<std::string> slots;
  for (const std::string& c : Calls()) {
    if (c != "use_module" && c != "release_module") slots.push_back(c);
  }
  Calls().clear();
  return slots;
}

// The cases run in order on one shared buffer, and each depends on the state the earlier ones
// left: malloc supplies the device that sync, the copies, crop and slice need, free clears it
// before wrap_native, and detach_native clears it again before the joint allocation.
TEST(IpuDeviceTableTest, HalidesGenericEntriesReachTheSlotsOfTheirNames) {
  HalideErrorCapture errors;
  const halide_device_interface_t* rec = RecordingInterface();
  uint16_t host[16] = {};
  // Each dimension is min, extent, stride. Four columns at stride 1 and four rows at stride 4
  // cover exactly the 16 elements of the host array.
  halide_dimension_t dim[2] = {{0, 4, 1}, {0, 4, 4}};
  halide_buffer_t buf{};
  buf.host = reinterpret_cast<uint8_t*>(host);
  buf.type = halide_type_t(halide_type_uint, 16);
  buf.dimensions = 2;
  buf.dim = dim;
  // A 2 by 2 window starting at column 1, row 1, which lies inside the 4 by 4 parent as a crop has
  // to.
  halide_dimension_t sub_dim[2] = {{1, 2, 1}, {1, 2, 4}};
  halide_buffer_t sub = buf;
  sub.dim = sub_dim;
  // The crop starts without a device side of its own; the device_crop slot fills it in.
  sub.device = 0;
  halide_buffer_t row = buf;
  // With one dimension, the slice reads just the first entry of the array it shares with the crop.
  // The sliced-away dimension is named in the call instead: dimension 1 at position 2.
  row.dimensions = 1;
  row.dim = sub_dim;

  const struct {
    const char* slot;
    std::function<int()> call;
  } cases[] = {
      {"device_malloc", [&] { return halide_device_malloc(nullptr, &buf, rec); }},
      {"device_sync", [&] { return halide_device_sync(nullptr, &buf); }},
      {"copy_to_device",
       [&] {
         // Halide calls the copy slot only for a dirty host side; without this flag the entry
         // would succeed with nothing recorded.
         buf.flags = halide_buffer_flag_host_dirty;
         return halide_copy_to_device(nullptr, &buf, rec);
       }},
      {"copy_to_host",
       [&] {
         // Assigning the whole flag word also drops any host-dirty bit, so the buffer is dirty on
         // the device side alone, which is the state in which Halide copies back.
         buf.flags = halide_buffer_flag_device_dirty;
         return halide_copy_to_host(nullptr, &buf);
       }},
      {"buffer_copy", [&] { return halide_buffer_copy(nullptr, &buf, rec, &buf); }},
      {"device_crop", [&] { return halide_device_crop(nullptr, &buf, &sub); }},
      {"device_release_crop", [&] { return halide_device_release_crop(nullptr, &sub); }},
      {"device_slice", [&] { return halide_device_slice(nullptr, &buf, 1, 2, &row); }},
      {"device_release_crop", [&] { return halide_device_release_crop(nullptr, &row); }},
      {"device_free", [&] { return halide_device_free(nullptr, &buf); }},
      {"wrap_native", [&] { return halide_device_wrap_native(nullptr, &buf, 7, rec); }},
      {"detach_native", [&] { return halide_device_detach_native(nullptr, &buf); }},
      {"device_and_host_malloc",
       [&] {
         // The joint allocation is responsible for the host side as well, so the buffer no longer
         // points at the stack array when it goes in.
         buf.host = nullptr;
         return halide_device_and_host_malloc(nullptr, &buf, rec);
       }},
      {"device_and_host_free", [&] { return halide_device_and_host_free(nullptr, &buf); }},
      {"device_release",
       [&] {
         // halide_device_release returns nothing, so the wrapper supplies the zero that the loop
         // expects.
         halide_device_release(nullptr, rec);
         return 0;
       }},
  };
  for (const auto& c : cases) {
    // Starts each case with an empty log, so a slot reached by an earlier case cannot satisfy this
    // one.
    Calls().clear();
    EXPECT_EQ(c.call(), 0) << c.slot;
    const std::vector<std::string> slots = SlotsCalled();
    ASSERT_FALSE(slots.empty()) << c.slot;
    // Just the first slot is compared, so an entry may go on to call further slots without
    // failing. The ASSERT above keeps front() from being called on an empty vector.
    EXPECT_EQ(slots.front(), c.slot);
  }
  // The streamed front() is evaluated only when the expectation fails, that is, when there is at
  // least one error to show.
  EXPECT_TRUE(HalideErrorCapture::Errors().empty()) << HalideErrorCapture::Errors().front();
}

// Checks both layers: the public members have to be Halide's generic entries, which do the
// dirty-flag and module handling, while the table behind them has to hold the IPU functions.
// Swapping the two would skip that handling or send the calls in circles.
TEST(IpuDeviceTableTest, TheInterfaceHoldsTheGenericEntriesAndTheTableOurs) {
  const halide_device_interface_t* i = halide_ipu_device_interface();
  EXPECT_EQ(i->device_malloc, &halide_device_malloc);
  EXPECT_EQ(i->copy_to_device, &halide_copy_to_device);
  EXPECT_EQ(i->buffer_copy, &halide_buffer_copy);
  EXPECT_EQ(i->detach_native, &halide_device_detach_native);
  const halide_device_interface_impl_t* t = i->impl;
  // The slots have different function types, so they are compared as untyped addresses in one
  // array.
  const struct {
    const void* slot;
    const void* expected;
  } slots[] = {
      {reinterpret_cast<const void*>(t->device_malloc),
       reinterpret_cast<const void*>(&halide_ipu_device_malloc)},
      {reinterpret_cast<const void*>(t->device_free),
       reinterpret_cast<const void*>(&halide_ipu_device_free)},
      {reinterpret_cast<const void*>(t->device_sync),
       reinterpret_cast<const void*>(&halide_ipu_device_sync)},
      {reinterpret_cast<const void*>(t->device_release),
       reinterpret_cast<const void*>(&halide_ipu_device_release)},
      {reinterpret_cast<const void*>(t->copy_to_host),
       reinterpret_cast<const void*>(&halide_ipu_copy_to_host)},
      {reinterpret_cast<const void*>(t->copy_to_device),
       reinterpret_cast<const void*>(&halide_ipu_copy_to_device)},
      {reinterpret_cast<const void*>(t->device_and_host_malloc),
       reinterpret_cast<const void*>(&halide_ipu_device_and_host_malloc)},
      {reinterpret_cast<const void*>(t->device_and_host_free),
       reinterpret_cast<const void*>(&halide_ipu_device_and_host_free)},
      {reinterpret_cast<const void*>(t->buffer_copy),
       reinterpret_cast<const void*>(&halide_default_buffer_copy)},
      {reinterpret_cast<const void*>(t->device_crop),
       reinterpret_cast<const void*>(&halide_ipu_device_crop)},
      {reinterpret_cast<const void*>(t->device_slice),
       reinterpret_cast<const void*>(&halide_ipu_device_slice)},
      {reinterpret_cast<const void*>(t->device_release_crop),
       reinterpret_cast<const void*>(&halide_ipu_device_release_crop)},
      {reinterpret_cast<const void*>(t->wrap_native),
       reinterpret_cast<const void*>(&halide_ipu_wrap_native)},
      {reinterpret_cast<const void*>(t->detach_native),
       reinterpret_cast<const void*>(&halide_ipu_detach_native)},
  };
  for (size_t k = 0; k < sizeof(slots) / sizeof(slots[0]); ++k) {
    // The list begins at device_malloc, which follows use_module and release_module in the table.
    // Adding 2 therefore gives the zero-based position in the table: k = 0 is slot 2.
    EXPECT_EQ(slots[k].slot, slots[k].expected) << "slot " << k + 2;
  }
  // Starting from -1 shows that the call really writes both zeros instead of leaving the variables
  // alone.
  int major = -1, minor = -1;
  EXPECT_EQ(i->compute_capability(nullptr, &major, &minor), 0);
  EXPECT_EQ(major, 0);
  EXPECT_EQ(minor, 0);
}

TEST(IpuDeviceTableTest, PackedTypeBits) {
  HalideErrorCapture errors;
  // Indexed by type code. The two zero entries, at codes 0 and 6, match the two errors expected
  // after the loop.
  const int expected[] = {0, 10, 12, 14, 10, 10, 0};
  for (int code = 0; code <= 6; ++code) {
    EXPECT_EQ(IPU::get_bits_for_packed_type(nullptr, code), expected[code]) << code;
  }
  ASSERT_EQ(HalideErrorCapture::Errors().size(), 2u);
  EXPECT_EQ(HalideErrorCapture::Errors()[0], "get_bits_for_packed_type called for unknown type");
}

// The generic release entry returns nothing, so the IPU function is called directly to see its
// nonzero result along with the message.
TEST(IpuDeviceTableTest, ReleaseIsNotImplemented) {
  HalideErrorCapture errors;
  EXPECT_EQ(halide_ipu_device_release(nullptr), 1);
  ASSERT_EQ(HalideErrorCapture::Errors().size(), 1u);
  EXPECT_EQ(HalideErrorCapture::Errors()[0], "halide_ipu_device_release not implemented!\n");
}

// A raw Halide buffer over its own dimensions.
struct RawBuffer {
  // The parameter shadows the member and has been moved from by the time the body runs, hence
  // this->dims. The buffer points into the vector's storage, so resizing dims or copying a
  // RawBuffer would leave buf.dim pointing at the wrong array.
  RawBuffer(halide_type_t type, std::vector<halide_dimension_t> dims) : dims(std::move(dims)) {
    buf.type = type;
    buf.dimensions = static_cast<int32_t>(this->dims.size());
    buf.dim = this->dims.data();
  }
  std::vector<halide_dimension_t> dims;
  halide_buffer_t buf{};
};

class IpuDeviceBufferTest : public ipu_testing::RuntimeFakeDeviceTest {
 protected:
  void TearDown() override {
    // Copies acquired the device without a reference: a counted pair
    // deletes it again.
    halide_ipu_acquire_hardware();
    halide_ipu_release_hardware();
    // The base teardown comes last, after the pair above has let go of the device the test body
    // may have left behind.
    RuntimeFakeDeviceTest::TearDown();
  }
  static OskDeviceBufferHandle Handle(halide_buffer_t* b) {
    return halide_ipu_get_device_handle(nullptr, b);
  }
  // The address of the device buffer's own mapping. It differs from b->host when the caller
  // brought host memory, which lets tests inspect both sides separately.
  static uint8_t* Mapped(halide_buffer_t* b) {
    return static_cast<uint8_t*>(IPU::get_mapped_host_address(nullptr, b));
  }
};

TEST_F(IpuDeviceBufferTest, MallocAsksForTheSpanAndMapsAMissingHost) {
  // The span is 1 + 99 * 1 + 49 * 100 + 2 * 5000 = 15000 elements of one byte, which is the size
  // expected below.
  RawBuffer b(halide_type_t(halide_type_uint, 8), {{0, 100, 1}, {0, 50, 100}, {0, 3, 5000}});
  ASSERT_EQ(halide_ipu_device_malloc(nullptr, &b.buf), 0);
  ASSERT_NE(Handle(&b.buf), nullptr);
  EXPECT_EQ(Handle(&b.buf)->GetSizeBytes(), 15000u);
  EXPECT_EQ(b.buf.device_interface, halide_ipu_device_interface());
  EXPECT_TRUE(halide_ipu_is_zero_copy(nullptr, &b.buf));
  EXPECT_EQ(IPU::get_packed_type(nullptr, &b.buf), 0);

  // A second malloc on an allocated buffer has to succeed and keep the same device value;
  // replacing it would lose the first allocation.
  const uint64_t device = b.buf.device;
  EXPECT_EQ(halide_ipu_device_malloc(nullptr, &b.buf), 0);
  EXPECT_EQ(b.buf.device, device);

  // The host pointer was the mapping of the device buffer, so freeing the device side has to clear
  // it too, or it would dangle.
  EXPECT_EQ(halide_device_free(nullptr, &b.buf), 0);
  EXPECT_EQ(b.buf.device, 0u);
  EXPECT_EQ(b.buf.host, nullptr);
  EXPECT_EQ(b.buf.device_interface, nullptr);
  EXPECT_EQ(halide_ipu_get_device_handle(nullptr, &b.buf), nullptr);
}

TEST_F(IpuDeviceBufferTest, MallocRefusesSizesThatDoNotFit64Bits) {
  // Each dimension adds (2^31 - 2) * (2^31 - 1), just under 2^62. Three of them exceed a signed
  // 64-bit sum. Two stay just below 2^63, so the second case gets through the sum and overflows
  // only when multiplied by 4 bytes per element.
  const int32_t big = INT32_MAX;
  const struct {
    const char* what;
    uint8_t bits;
    std::vector<halide_dimension_t> dims;
  } cases[] = {
      {"sum of the dimensions", 8, {{0, big, big}, {0, big, big}, {0, big, big}}},
      {"sum times the element size", 32, {{0, big, big}, {0, big, big}}},
  };
  for (const auto& c : cases) {
    HalideErrorCapture errors;
    RawBuffer b(halide_type_t(halide_type_int, c.bits), c.dims);
    // A refused allocation must leave the buffer as it was, with neither a device nor a host
    // pointer.
    EXPECT_EQ(halide_ipu_device_malloc(nullptr, &b.buf), -1) << c.what;
    EXPECT_EQ(b.buf.device, 0u) << c.what;
    EXPECT_EQ(b.buf.host, nullptr) << c.what;
    EXPECT_TRUE(HalideErrorCapture::Reported("size overflows")) << c.what;
  }
}

TEST_F(IpuDeviceBufferTest, MallocRetriesOnceWhenMemoryRunsOutThenReports) {
  HalideErrorCapture errors;
  osk_testing::RecordingIon& ion = osk_testing::InstallRecordingIon(false);
  ion.SetFailure(fake_ion::kIocAllocLegacy, ENOMEM);
  // Taken before the call so that only this test's attempts are counted. The difference of 2
  // checked at the end shows that the recorder logs failed allocations as well.
  const size_t attempts = ion.allocations().size();
  // Large enough for an ION buffer.
  RawBuffer b(halide_type_t(halide_type_uint, 8), {{0, 1 << 20, 1}});
  EXPECT_EQ(halide_ipu_device_malloc(nullptr, &b.buf), -1);
  // Lifted before the ASSERT below, which could leave the test early with the failure still
  // installed.
  ion.ResetFailures();
  EXPECT_EQ(b.buf.device, 0u);
  // Two failed attempts yield a single report, so the first failure stays silent and the error is
  // raised only after the retry.
  ASSERT_EQ(HalideErrorCapture::Errors().size(), 1u);
  EXPECT_EQ(HalideErrorCapture::Errors()[0],
            "Error: Could not create OskDeviceBuffer; error code= 4\n");
  // Running out of memory is worth the queue wait and one retry.
  EXPECT_EQ(ion.allocations().size() - attempts, 2u);
}

TEST_F(IpuDeviceBufferTest, ZeroCopyBuffersCopyNothingButRecordTheTransfers) {
  RawBuffer b(halide_type_t(halide_type_uint, 16), {{0, 64, 1}, {0, 8, 64}});
  ASSERT_EQ(halide_device_and_host_malloc(nullptr, &b.buf, halide_ipu_device_interface()), 0);
  ASSERT_TRUE(halide_ipu_is_zero_copy(nullptr, &b.buf));
  OskDeviceBufferHandle handle = Handle(&b.buf);
  // A baseline for the copy counter, compared once both directions have run.
  const uint64_t copies = IPU::host_copy_count();
  // Halide's generic entries skip clean buffers, so each direction needs its dirty flag set by
  // hand before the call.
  b.buf.flags = halide_buffer_flag_host_dirty;
  ASSERT_EQ(halide_copy_to_device(nullptr, &b.buf, halide_ipu_device_interface()), 0);
  EXPECT_TRUE(handle->HasDeferredCopyHostToDevice(get_ipu_hardware_handle()));
  // Puts the buffer in the on-device state, so that the following copy to host has a transition to
  // record even though no bytes move.
  handle->SetOnDevice();
  b.buf.flags = halide_buffer_flag_device_dirty;
  ASSERT_EQ(halide_copy_to_host(nullptr, &b.buf), 0);
  EXPECT_FALSE(handle->IsOnDevice(true));
  EXPECT_EQ(IPU::host_copy_count(), copies);
  EXPECT_EQ(halide_device_and_host_free(nullptr, &b.buf), 0);
  EXPECT_EQ(b.buf.host, nullptr);
}

TEST_F(IpuDeviceBufferTest, HostBuffersMoveTheirBytesAndFlagsAsHalideExpects) {
  // Dense layout with stride 1 in x and 40 in y, so element (x, y) sits at index y * 40 + x. The
  // expected values and offsets below are built on this.
  Halide::Runtime::Buffer<uint16_t> in(40, 30);
  in.for_each_value([](uint16_t& v) { v = static_cast<uint16_t>(rand()); });
  in.set_host_dirty();
  const uint64_t copies = IPU::host_copy_count();
  ASSERT_EQ(in.copy_to_device(halide_ipu_device_interface()), 0);
  EXPECT_EQ(IPU::host_copy_count(), copies + 1);
  EXPECT_FALSE(in.host_dirty());
  // The Buffer brought its own host memory, so the device buffer is a separate mapping and the
  // copy really moves bytes.
  EXPECT_FALSE(halide_ipu_is_zero_copy(nullptr, in.raw_buffer()));
  EXPECT_EQ(memcmp(Mapped(in.raw_buffer()), in.data(), in.size_in_bytes()), 0);

  // The device side changes; copying back brings exactly those bytes.
  uint16_t* mapped = reinterpret_cast<uint16_t*>(Mapped(in.raw_buffer()));
  // Each element gets its own index, so a value read back tells where it came from: (7, 3) must
  // hold 3 * 40 + 7 = 127.
  for (int i = 0; i < 40 * 30; ++i) mapped[i] = static_cast<uint16_t>(i);
  in.set_device_dirty();
  ASSERT_EQ(halide_copy_to_host(nullptr, in.raw_buffer()), 0);
  EXPECT_FALSE(in.device_dirty());
  EXPECT_EQ(in(7, 3), 3 * 40 + 7);

  // Buffer<>'s crops and slices make their device sides through
  // halide_device_crop and halide_device_slice, sharing the device buffer
  // at their offsets, and release them when they go.
  Halide::Runtime::Buffer<uint16_t> crop = in.cropped(0, 10, 8).cropped(1, 5, 4);
  halide_buffer_t* c = crop.raw_buffer();
  EXPECT_EQ(Handle(c), Handle(in.raw_buffer()));
  // The crop starts at column 10, row 5, which is element 210, or 420 bytes at two bytes per
  // element.
  EXPECT_EQ(IPU::get_device_offset(nullptr, c), (5 * 40 + 10) * 2);
  Halide::Runtime::Buffer<uint16_t> row = in.sliced(1, 6);
  EXPECT_EQ(Handle(row.raw_buffer()), Handle(in.raw_buffer()));
  // Row 6 starts at element 240, or byte 480.
  EXPECT_EQ(IPU::get_device_offset(nullptr, row.raw_buffer()), 6 * 40 * 2);

  // Only the crop's elements travel: its neighbours keep their values.
  for (int i = 0; i < 40 * 30; ++i) mapped[i] = 0xdead & 0xffff;
  // The flag is set on the crop's own buffer, so the copy covers columns 10 to 17 and rows 5 to 8.
  // The checks below read two opposite corners and the elements just left, right and below.
  c->flags = halide_buffer_flag_device_dirty;
  ASSERT_EQ(halide_copy_to_host(nullptr, c), 0);
  EXPECT_EQ(in(10, 5), 0xdead);
  EXPECT_EQ(in(17, 8), 0xdead);
  EXPECT_EQ(in(9, 5), 5 * 40 + 9);
  EXPECT_EQ(in(18, 8), 8 * 40 + 18);
  EXPECT_EQ(in(10, 9), 9 * 40 + 10);

  // Halide's buffer copy: to host memory it copies on the host; the
  // default device copy in the table refuses a device destination, which
  // Halide reports without touching the destination's bytes.
  Halide::Runtime::Buffer<uint16_t> out(40, 30);
  out.fill(0);
  // A null destination interface asks for the result in host memory.
  ASSERT_EQ(halide_buffer_copy(nullptr, in.raw_buffer(), nullptr, out.raw_buffer()), 0);
  EXPECT_EQ(memcmp(out.data(), in.data(), in.size_in_bytes()), 0);
  Halide::Runtime::Buffer<uint16_t> on_device(40, 30);
  on_device.fill(7);
  EXPECT_EQ(halide_buffer_copy(nullptr, in.raw_buffer(), halide_ipu_device_interface(),
                               on_device.raw_buffer()),
            halide_error_code_device_buffer_copy_failed);
  EXPECT_EQ(on_device(3, 3), 7);
  EXPECT_FALSE(on_device.device_dirty());
  // Both Buffers free their device sides when they go.
}

TEST_F(IpuDeviceBufferTest, WrappingWithAnOffsetMapsAMissingHostPastIt) {
  // The test creates this buffer and remains its owner; wrapping only lends it to the Halide
  // buffer.
  OskDeviceBufferHandle handle = nullptr;
  ASSERT_EQ(OskCreateDeviceBufferSimple(4096, 0, &handle), OSK_SUCCESS);
  RawBuffer b(halide_type_t(halide_type_uint, 8), {{0, 64, 1}, {0, 8, 64}});
  EXPECT_EQ(halide_ipu_get_device_handle(nullptr, &b.buf), nullptr);
  // 64 columns by 8 rows take 512 bytes, which after the 64-byte offset end at 576, well within
  // the 4096 bytes.
  ASSERT_EQ(halide_ipu_wrap_device_handle(nullptr, &b.buf, handle, 64), 0);
  void* base = nullptr;
  ASSERT_EQ(OskGetDeviceBufferHostAddress(handle, &base), OSK_SUCCESS);
  EXPECT_EQ(b.buf.host, static_cast<uint8_t*>(base) + 64);
  EXPECT_EQ(halide_ipu_get_device_handle(nullptr, &b.buf), handle);
  EXPECT_TRUE(halide_ipu_is_zero_copy(nullptr, &b.buf));
  // Detaching clears the Halide buffer's device but leaves the wrapped buffer alive, which is why
  // the test can, and has to, delete it itself afterwards.
  EXPECT_EQ(halide_device_detach_native(nullptr, &b.buf), 0);
  EXPECT_EQ(b.buf.device, 0u);
  EXPECT_EQ(OskDeleteDeviceBuffer(handle), OSK_SUCCESS);
}

TEST_F(IpuDeviceBufferTest, WrappingRefusesBuffersOutsideTheDeviceBuffer) {
  OskDeviceBufferHandle handle = nullptr;
  ASSERT_EQ(OskCreateDeviceBufferSimple(4096, 0, &handle), OSK_SUCCESS);
  // The device buffer holds 4096 bytes. 64 rows of 64 fill it exactly, and after an offset of 64
  // there is room for 63 rows. Widening a row to 65 at stride 64 makes the span 1 + 64 + 63 * 64 =
  // 4097, one byte over.
  const struct {
    const char* what;
    int offset;
    std::vector<halide_dimension_t> dims;
    int result;
  } cases[] = {
      {"fits exactly", 0, {{0, 64, 1}, {0, 64, 64}}, 0},
      {"fits exactly after the offset", 64, {{0, 64, 1}, {0, 63, 64}}, 0},
      {"one byte too many", 0, {{0, 65, 1}, {0, 64, 64}}, -1},
      {"one row too many after the offset", 64, {{0, 64, 1}, {0, 64, 64}}, -1},
      {"offset at the end", 4096, {{0, 1, 1}}, -1},
      {"negative offset", -64, {{0, 1, 1}}, -1},
      {"span past 64 bits", 0, {{0, INT32_MAX, INT32_MAX}, {0, INT32_MAX, INT32_MAX}}, -1},
  };
  for (const auto& c : cases) {
    HalideErrorCapture errors;
    RawBuffer b(halide_type_t(halide_type_uint, 8), c.dims);
    EXPECT_EQ(halide_ipu_wrap_device_handle(nullptr, &b.buf, handle, c.offset), c.result) << c.what;
    // An error is reported exactly when the wrap is refused.
    EXPECT_EQ(HalideErrorCapture::Errors().empty(), c.result == 0) << c.what;
    if (c.result != 0) {
      EXPECT_EQ(b.buf.device, 0u) << c.what;
      EXPECT_EQ(b.buf.host, nullptr) << c.what;
    }
    // Ends the loan before the next case wraps the same handle. It runs after refusals too, where
    // nothing is attached, and its result is not checked.
    halide_device_detach_native(nullptr, &b.buf);
  }
  EXPECT_EQ(OskDeleteDeviceBuffer(handle), OSK_SUCCESS);
}

TEST_F(IpuDeviceBufferTest, PackedBuffersRefuseHostCopies) {
  HalideErrorCapture errors;
  RawBuffer b(halide_type_t(halide_type_uint, 16), {{0, 64, 1}, {0, 4, 64}});
  ASSERT_EQ(halide_ipu_device_and_host_malloc(nullptr, &b.buf), 0);
  std::vector<uint16_t> host(64 * 4);
  // The mapping is kept aside and the host pointer swapped for separate memory, so host and device
  // are distinct and a copy would have bytes to move. The pointer has to be put back before the
  // buffer is freed.
  uint8_t* mapped = b.buf.host;
  b.buf.host = reinterpret_cast<uint8_t*>(host.data());
  ASSERT_EQ(halide_ipu_set_packed_type(nullptr, &b.buf, 1), 0);
  // Both refusals return 0 and are visible only through the error handler, so a caller cannot
  // detect them from the result.
  EXPECT_EQ(halide_ipu_copy_to_host(nullptr, &b.buf), 0);
  EXPECT_EQ(halide_ipu_copy_to_device(nullptr, &b.buf), 0);
  ASSERT_EQ(HalideErrorCapture::Errors().size(), 2u);
  EXPECT_EQ(HalideErrorCapture::Errors()[0],
            "Copying to host a packed type buffer is not implemented.\n");
  EXPECT_EQ(HalideErrorCapture::Errors()[1],
            "Copying to device a packed type buffer is not implemented.\n");
  b.buf.host = mapped;
  EXPECT_EQ(halide_ipu_device_and_host_free(nullptr, &b.buf), 0);

  // Raw 10-bit rows (type 4) go to the device as the host holds them, row
  // stride after row stride, up to the end of the device buffer (the last
  // row's padding lies past the buffer's span).
  RawBuffer raw(halide_type_t(halide_type_uint, 16), {{0, 64, 1}, {0, 4, 80}});
  ASSERT_EQ(halide_ipu_device_malloc(nullptr, &raw.buf), 0);
  // The host holds four full rows of 80 elements, 640 bytes, of which the last 16 elements are
  // padding after the final row.
  std::vector<uint16_t> rows(80 * 4);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint16_t>(i * 3);
  uint8_t* raw_mapped = raw.buf.host;
  raw.buf.host = reinterpret_cast<uint8_t*>(rows.data());
  // The packed type is kept with the device buffer, so it can be set only after the allocation.
  ASSERT_EQ(halide_ipu_set_packed_type(nullptr, &raw.buf, 4), 0);
  EXPECT_EQ(halide_ipu_copy_to_device(nullptr, &raw.buf), 0);
  // Three full strides plus the 64 used elements of the last row make 304 elements, or 608 bytes.
  // That is 32 bytes less than the host vector, so copying four whole strides would overrun the
  // device buffer.
  const size_t span_bytes = (3 * 80 + 64) * 2;
  ASSERT_EQ(halide_ipu_get_device_handle(nullptr, &raw.buf)->GetSizeBytes(), span_bytes);
  EXPECT_EQ(memcmp(raw_mapped, rows.data(), span_bytes), 0);
  // Still the two errors from the first half, so the raw copy reported none.
  EXPECT_EQ(HalideErrorCapture::Errors().size(), 2u);
  raw.buf.host = raw_mapped;
  EXPECT_EQ(halide_ipu_device_free(nullptr, &raw.buf), 0);
}

TEST_F(IpuDeviceBufferTest, AsynchronousModeDeletesAfterTheQueuedJobs) {
  halide_ipu_set_async_execution(1);
  // A counted reference keeps the device in place for the whole test; the matching release comes
  // after the queue has drained.
  halide_ipu_acquire_hardware();
  const size_t live = osk_internal::LiveDeviceBufferCount();
  RawBuffer b(halide_type_t(halide_type_uint, 8), {{0, 4096, 1}});
  ASSERT_EQ(halide_ipu_device_malloc(nullptr, &b.buf), 0);
  EXPECT_EQ(osk_internal::LiveDeviceBufferCount(), live + 1);
  // The free may return while the device buffer is still alive, so the live count is compared only
  // after waiting for the queue.
  ASSERT_EQ(halide_device_free(nullptr, &b.buf), 0);
  EXPECT_EQ(halide_ipu_wait_for_job_queue_empty(nullptr), 0);
  EXPECT_EQ(osk_internal::LiveDeviceBufferCount(), live);
  halide_ipu_release_hardware();
  // The mode is process-wide and would otherwise carry over into later tests.
  halide_ipu_set_async_execution(0);
}

using IpuDeviceBufferDeathTest = IpuDeviceBufferTest;

// GoogleTest runs suites whose names end in DeathTest before the others. Each EXPECT_DEATH
// statement runs in a child process, so what it allocates or sets does not reach this one. The
// crop case starts 3 columns in, which a buffer of packed type 2 refuses because 3 is odd.
TEST_F(IpuDeviceBufferDeathTest, BrokenInvariantsStopTheProcess) {
  RawBuffer negative(halide_type_t(halide_type_uint, 8), {{0, 4, 1}, {0, 4, -4}});
  EXPECT_DEATH(halide_ipu_device_malloc(nullptr, &negative.buf),
               "runtime/ipu/ipu_device:[0-9]+ Assert failed: buf->dim\\[i\\].stride >= 0");

  EXPECT_DEATH(
      {
        RawBuffer b(halide_type_t(halide_type_uint, 16), {{0, 64, 1}, {0, 4, 64}});
        halide_ipu_device_malloc(nullptr, &b.buf);
        halide_ipu_set_packed_type(nullptr, &b.buf, 2);
        RawBuffer crop(halide_type_t(halide_type_uint, 16), {{3, 8, 1}, {0, 4, 64}});
        halide_ipu_device_crop(nullptr, &b.buf, &crop.buf);
      },
      "Assert failed: offset_x % 2 == 0");

  // A nonzero device without the IPU interface could belong to another runtime, so its value must
  // not be read as an IPU handle.
  RawBuffer plain(halide_type_t(halide_type_uint, 8), {{0, 4, 1}});
  plain.buf.device = 1;
  EXPECT_DEATH(halide_ipu_get_device_handle(nullptr, &plain.buf),
               "Assert failed: buf->device_interface == &ipu_device_interface");
  // With no device side there is no handle, and so nowhere to keep a packed type.
  RawBuffer none(halide_type_t(halide_type_uint, 8), {{0, 4, 1}});
  EXPECT_DEATH(halide_ipu_set_packed_type(nullptr, &none.buf, 1), "Assert failed: handle != NULL");
}

}  // namespace
