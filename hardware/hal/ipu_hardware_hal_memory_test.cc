// Line-buffer records and the linear, vector and replicated memory accesses.
#include <errno.h>

#include <numeric>

#include "base/commandlineflags.h"
#include "gtest/gtest.h"
#include "hardware/hal/hal_test_fixture.h"
#include "hardware/hal/ipu_driver_commands.h"

// Runs the hardware access layer against a fake device and inspects the raw ioctl records in its
// journal by byte offset, which pins the record layouts as well as the values. Line buffer setup
// is checked for both record versions, and memory transfers are written, read back and compared,
// with separate cases for addresses, refusals and driver errors. The journal gathers calls until
// it is cleared, so tests clear it where an earlier record could be mistaken for the new one. The
// padding flag is process-wide state, which the test that changes it sets back.
DECLARE_bool(sram_write_pad_to_align);

namespace hardware {
namespace {

using namespace mosaro_driver;  // NOLINT
using testing::At;
using testing::FakeIpu;
using testing::Logged;

// A configuration that passes the checks in SetupLineBuffer: the offsets, rows and columns that
// must be aligned are multiples of 4. Tests change one field at a time from here.
LinebufferConfig Full() {
  LinebufferConfig c;
  c.image_offset = {4, 8, 3};
  c.fb_offset = 12;
  c.num_consumers = 2;
  c.num_reuse_rows = 1;
  c.num_components = 3;
  c.fb_rows = 16;
  c.image_width = 70000;
  c.image_height = 480;
  c.sb_rows = 4;
  c.sb_cols = 8;
  c.fb_base_addr = 1024;
  c.sb_base_addr = 2048;
  c.padding.method = PERIODIC;
  c.padding.value_or_period = 5;
  c.enable_chaining = true;
  // Neither 0 nor 1, which shows that physical addressing depends on equality with 1 and not on
  // the mode being nonzero.
  c.addr_mode = 2;
  return c;
}

// Checks the fields common to both records, so it applies unchanged to the V2 record. The caller
// must have used pool 1 and line buffer 2.
void ExpectFirst44(const std::vector<uint8_t>& r) {
  EXPECT_EQ(At<int32_t>(r, 0), 4);
  EXPECT_EQ(At<int32_t>(r, 4), 8);
  EXPECT_EQ(At<int32_t>(r, 8), 12);
  // Bytes 12 to 17 in order: pool, line buffer, consumers, reuse rows, components and the z
  // offset.
  const uint8_t small[] = {1, 2, 2, 1, 3, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(At<uint8_t>(r, 12 + i), small[i]) << i;
  EXPECT_EQ(At<uint16_t>(r, 18), 16);
  EXPECT_EQ(At<uint16_t>(r, 20), 4464);  // 70000 in 16 bits.
  EXPECT_EQ(At<uint16_t>(r, 22), 480);
  EXPECT_EQ(At<uint16_t>(r, 24), 4);
  EXPECT_EQ(At<uint16_t>(r, 26), 8);
  EXPECT_EQ(At<int32_t>(r, 28), 1024);
  EXPECT_EQ(At<int32_t>(r, 32), 2048);
  EXPECT_EQ(At<int32_t>(r, 36), PERIODIC);
  EXPECT_EQ(At<uint16_t>(r, 40), 5);
}

TEST(HalLineBuffer, BothGenerations) {
  {
    // Device 6 takes the branch for major versions below 2, and device 12 further down takes the
    // other one.
    FakeIpu ipu(6);
    ASSERT_EQ(ipu.hal->SetupLineBuffer(1, 2, Full()), 0);
    auto r = ipu.Record(MO_SETUP_LINE_BUFFER);
    ASSERT_EQ(r.size(), 44u);
    ExpectFirst44(r);
  }
  {
    FakeIpu ipu(12);
    ASSERT_EQ(ipu.hal->SetupLineBuffer(1, 2, Full()), 0);
    auto r = ipu.Record(MO_SETUP_LINE_BUFFER_V2);
    ASSERT_EQ(r.size(), 48u);
    ExpectFirst44(r);
    // The two V2 fields follow directly after the 44 common bytes.
    EXPECT_EQ(At<uint8_t>(r, 44), 1);
    EXPECT_EQ(At<uint8_t>(r, 45), 0);  // addr_mode 2 is not physical addressing.
    LinebufferConfig physical = Full();
    physical.addr_mode = 1;
    // Without this the journal would still hold the first setup, whose byte 45 is 0.
    ipu.fake.ClearJournal();
    ASSERT_EQ(ipu.hal->SetupLineBuffer(1, 2, physical), 0);
    EXPECT_EQ(At<uint8_t>(ipu.Record(MO_SETUP_LINE_BUFFER_V2), 45), 1);
  }
}

// Starts again from Full() for each case, so exactly the changed setting can cause the abort. The
// patterns match the text of the failing CHECK, with its parentheses escaped for the regular
// expression.
TEST(HalLineBufferDeathTest, Checks) {
  FakeIpu ipu(6);
  LinebufferConfig c = Full();
  // 6 % 4 is 2, so the row count fails on alignment, having passed the sign check.
  c.fb_rows = 6;
  EXPECT_DEATH(ipu.hal->SetupLineBuffer(0, 0, c), "IsAlignedToNocHeight\\(config.fb_rows\\)");
  c = Full();
  c.sb_enable = true;
  // Zero is a multiple of 4, so just the positive check tied to sb_enable can catch it.
  c.sb_cols = 0;
  EXPECT_DEATH(ipu.hal->SetupLineBuffer(0, 0, c), "config.sb_cols > 0");
  c = Full();
  c.image_offset.x = 2;
  EXPECT_DEATH(ipu.hal->SetupLineBuffer(0, 0, c), "IsAlignedToNocWidth\\(config.image_offset.x\\)");
  c = Full();
  c.sb_cols = 0;  // Sub-buffer disabled: passes.
  EXPECT_EQ(ipu.hal->SetupLineBuffer(0, 0, c), 0);
}

// The description points into the vector, so the vector must outlive it and must not be resized
// afterwards.
BufferDescription HostBlob(std::vector<uint8_t>* bytes, int64_t width, int64_t height,
                           int64_t planes, int64_t bits) {
  BufferDescription d = MakeBufferDescription(width, height, planes, bits);
  // Sized by ComputeSize() and not by width times height, so that any rounding by the layout fits
  // too. It has to come before data() is taken, since assign may reallocate.
  bytes->assign(static_cast<size_t>(d.ComputeSize()), 0);
  d.memory_space_ = BUFFER_MEMORY_SPACE_HOST;
  d.base_address_ = reinterpret_cast<uintptr_t>(bytes->data());
  return d;
}

TEST(HalMemory, LinearWritesAndReadsMoveRealBytes) {
  FakeIpu ipu(6);
  std::vector<uint8_t> in;
  BufferDescription blob = HostBlob(&in, 32, 1, 1, 8);
  // Fills in 1 to 32, so each byte is distinct and none equals the zeros that the output buffer
  // starts with.
  std::iota(in.begin(), in.end(), 1);
  // The kind column is the enum value plus one for STP memories and 0 for the line buffer memory.
  struct {
    IpuNodeType node;
    IpuMemoryType memory;
    unsigned long write, read;
    int32_t kind;
    uint8_t instruction;
  } cases[] = {
      {STP_NODE, STP_INSTRUCTION_MEMORY, MO_WRITE_STP_MEMORY, MO_READ_STP_MEMORY, 1, 1},
      {STP_NODE, STP_SCALAR_CONSTANT_MEMORY, MO_WRITE_STP_MEMORY, MO_READ_STP_MEMORY, 2, 0},
      {STP_NODE, STP_SCALAR_DATA_MEMORY, MO_WRITE_STP_MEMORY, MO_READ_STP_MEMORY, 3, 0},
      {LBP_NODE, LBP_MEMORY, MO_WRITE_LBP_MEMORY, MO_READ_LBP_MEMORY, 0, 0},
  };
  // The flag must show up in byte 29 of the write record and nowhere else: the data round trip is
  // the same for both settings, and reads keep that byte at 0.
  for (bool pad : {false, true}) {
    FLAGS_sram_write_pad_to_align = pad;
    for (const auto& c : cases) {
      ipu.fake.ClearJournal();
      MemoryIdentifier id{{c.node, 2}, {c.memory, 64}};
      ASSERT_EQ(ipu.hal->WriteBlobToMemory(blob, id), 0);
      auto w = ipu.Record(c.write);
      EXPECT_EQ(At<uint64_t>(w, 0), blob.base_address_);
      EXPECT_EQ(At<int64_t>(w, 8), 32);
      EXPECT_EQ(At<int32_t>(w, 16), 64);
      EXPECT_EQ(At<int32_t>(w, 20), 2);
      EXPECT_EQ(At<int32_t>(w, 24), c.kind);
      EXPECT_EQ(At<uint8_t>(w, 28), c.instruction);
      EXPECT_EQ(At<uint8_t>(w, 29), pad ? 1 : 0);
      std::vector<uint8_t> out(32, 0);
      DramBuffer dram{HOST_DRAM, out.data(), 0};
      ASSERT_EQ(ipu.hal->ReadBlobFromMemory(id, 32, dram), 0);
      EXPECT_EQ(At<uint8_t>(ipu.Record(c.read), 29), 0);
      EXPECT_EQ(out, in) << c.kind;
    }
  }
  FLAGS_sram_write_pad_to_align = false;
}

TEST(HalMemory, VectorWriteOrderAddressesAndRoundTrip) {
  FakeIpu ipu(6);
  const StpDescription& stp = ipu.setup->GetIpuDescription()->stp_desc;
  // The literals below depend on this geometry: 4 lane groups across and 8 down make 32 per plane.
  ASSERT_EQ(stp.simd_width_, 16);
  ASSERT_EQ(stp.lane_group_width_, 4);
  ASSERT_EQ(stp.lane_group_height_, 2);
  std::vector<uint8_t> in;
  BufferDescription sheet = HostBlob(&in, 16, 16, 2, 16);
  // Plane 0 ends at 255 and plane 1 starts at 1000, so a misplaced value cannot equal the right
  // one.
  for (int64_t p = 0; p < 2; ++p)
    for (int64_t y = 0; y < 16; ++y)
      for (int64_t x = 0; x < 16; ++x) sheet.WriteComponent(x, y, p, 1000 * p + 16 * y + x);
  // Five whole sheets of 512 bytes, so plane 0 lands at vector address 5 and plane 1 at 6.
  MemoryIdentifier id{{STP_NODE, 3}, {STP_VECTOR_MEMORY, 2 * 16 * 16 * 5}};
  ASSERT_EQ(ipu.hal->WriteBlobToMemory(sheet, id), 0);
  auto writes = ipu.fake.JournalOf(MO_WRITE_VECTOR_MEMORY);
  ASSERT_EQ(writes.size(), 64u);  // 32 lane groups per plane.
  // The call number alone gives the expected position. Call 37 is x = 37 % 4 = 1, y = 37 % 32 / 4
  // = 1 and plane 37 / 32 = 1, hence address 6.
  for (size_t k = 0; k < writes.size(); ++k) {
    const auto& r = writes[k].record;
    EXPECT_EQ(At<int64_t>(r, 8), 16);
    EXPECT_EQ(At<int32_t>(r, 16), static_cast<int32_t>(k % 4));
    EXPECT_EQ(At<int32_t>(r, 20), static_cast<int32_t>(k % 32 / 4));
    EXPECT_EQ(At<int32_t>(r, 24), 5 + static_cast<int32_t>(k / 32));
    EXPECT_EQ(At<int32_t>(r, 32), 3);
    EXPECT_EQ(At<uint8_t>(r, 36), 0);
  }
  // Lane groups read back into a host sheet land where they were gathered.
  std::vector<uint16_t> out(16 * 16 * 2, 0);
  ASSERT_EQ(ipu.hal->ReadBlobFromMemory(id, 2 * 16 * 16 * 2, {HOST_DRAM, out.data(), 0}), 0);
  // Must match the tiled layout that the read uses for its destination. Comparing out directly in
  // row order would test the wrong positions.
  BufferDescription back = MakeBufferDescription(BUFFER_LAYOUT_TILED, 16, 16, 2, 16, 1);
  back.memory_space_ = BUFFER_MEMORY_SPACE_HOST;
  back.base_address_ = reinterpret_cast<uintptr_t>(out.data());
  for (int64_t p = 0; p < 2; ++p)
    for (int64_t y = 0; y < 16; ++y)
      for (int64_t x = 0; x < 16; ++x)
        ASSERT_EQ(back.ReadComponent(x, y, p), 1000 * p + 16 * y + x) << x << "," << y;
}

// Offset 0 leaves just the base shift of each memory in the address, and entry 0 of the journal is
// the first lane group of plane 0.
TEST(HalMemory, SpillTempAndReplicatedAddresses) {
  FakeIpu ipu(6);
  const StpDescription& stp = ipu.setup->GetIpuDescription()->stp_desc;
  std::vector<uint8_t> in;
  BufferDescription sheet = HostBlob(&in, 16, 16, 1, 16);
  ASSERT_EQ(ipu.hal->WriteBlobToMemory(sheet, {{STP_NODE, 1}, {STP_SPILL_MEMORY, 0}}), 0);
  EXPECT_EQ(At<int32_t>(ipu.fake.JournalOf(MO_WRITE_VECTOR_MEMORY)[0].record, 24),
            stp.private_memory_halo_entries_);
  // Both memories use the same ioctl, so index 0 would otherwise still be the spill write.
  ipu.fake.ClearJournal();
  ASSERT_EQ(ipu.hal->WriteBlobToMemory(sheet, {{STP_NODE, 1}, {STP_TEMP_REGISTER, 0}}), 0);
  auto temp = ipu.fake.JournalOf(MO_WRITE_VECTOR_MEMORY)[0].record;
  EXPECT_EQ(At<int32_t>(temp, 24), static_cast<int32_t>(stp.storage_class_sizes_[2]));
  EXPECT_EQ(At<uint8_t>(temp, 36), 1);

  // No clearing is needed here, because the replicated write has its own command. Offset 1536 over
  // 512 bytes per entry gives address 3, and the full 512-byte sheet goes out in one record.
  ASSERT_EQ(ipu.hal->WriteBlobToMemory(sheet,
                                       {{STP_NODE, 1}, {STP_VECTOR_BROADCAST_MEMORY, 2 * 256 * 3}}),
            0);
  auto rep = ipu.Record(MO_WRITE_VECTOR_MEMORY_REPLICATED);
  ASSERT_EQ(rep.size(), 32u);
  EXPECT_EQ(At<uint64_t>(rep, 0), sheet.base_address_);
  EXPECT_EQ(At<int64_t>(rep, 8), 512);
  EXPECT_EQ(At<int32_t>(rep, 16), 3);
  EXPECT_EQ(At<int32_t>(rep, 24), 1);
}

TEST(HalMemory, UnsupportedSourcesAndTargets) {
  FakeIpu ipu(6);
  std::vector<uint8_t> in;
  BufferDescription blob = HostBlob(&in, 32, 1, 1, 8);
  // Shares the bytes and shape of the good blob, so the memory space alone explains the refusal.
  BufferDescription ipu_blob = blob;
  ipu_blob.memory_space_ = BUFFER_MEMORY_SPACE_IPU;
  EXPECT_EQ(ipu.hal->WriteBlobToMemory(ipu_blob, {{STP_NODE, 1}, {STP_SCALAR_DATA_MEMORY, 0}}),
            -EOPNOTSUPP);
  EXPECT_TRUE(Logged("write blob from other than host RAM is not supported"));
  EXPECT_EQ(ipu.hal->WriteBlobToMemory(blob, {{DMA_NODE, 0}, {STP_SCALAR_DATA_MEMORY, 0}}),
            -EOPNOTSUPP);
  EXPECT_TRUE(Logged("write blob to unsupported node type"));
  EXPECT_EQ(ipu.hal->WriteBlobToMemory(blob, {{STP_NODE, 1}, {LBP_MEMORY, 0}}), -EOPNOTSUPP);
  EXPECT_TRUE(Logged("unsupported memory type"));
  EXPECT_EQ(ipu.hal->ReadBlobFromMemory({{STP_NODE, 1}, {STP_SCALAR_DATA_MEMORY, 0}}, 4,
                                        {DEVICE_DRAM, in.data(), 0}),
            -EOPNOTSUPP);
  // Each refusal above has to happen before an ioctl is issued, so the driver sees none of these
  // requests.
  EXPECT_TRUE(ipu.fake.Journal().empty());
}

TEST(HalMemory, SizesPastTheMemoryAreRefusedByTheDriver) {
  FakeIpu ipu(6);
  std::vector<uint8_t> in;
  BufferDescription blob = HostBlob(&in, 64, 1, 1, 8);
  size_t size = 0;
  ipu.fake.StpMemory(1, 3, &size);
  // Starts 8 bytes before the end and writes 64, so it overshoots by 56. The access layer does no
  // range check of its own and passes on the driver's error.
  EXPECT_EQ(ipu.hal->WriteBlobToMemory(
                blob, {{STP_NODE, 1}, {STP_SCALAR_DATA_MEMORY, static_cast<int32_t>(size) - 8}}),
            -EINVAL);
  EXPECT_TRUE(Logged("stp linear write failed, error = -22"));
  std::vector<uint8_t> out(8);
  // The negative offset also reaches the driver unchanged and is refused there.
  EXPECT_EQ(
      ipu.hal->ReadBlobFromMemory({{LBP_NODE, 0}, {LBP_MEMORY, -8}}, 8, {HOST_DRAM, out.data(), 0}),
      -EINVAL);
}

}  // namespace
}  // namespace hardware
