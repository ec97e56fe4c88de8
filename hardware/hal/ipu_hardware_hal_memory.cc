// Line buffers and on-chip memories of the hardware access layer.
#include <errno.h>

#include <vector>

#include "base/commandlineflags.h"
#include "base/logging.h"
#include "hardware/hal/ioctl_result.h"
#include "hardware/hal/ipu_driver_commands.h"
#include "hardware/hal/ipu_hardware_hal.h"

// Programs line buffers and moves data between host RAM and the on-chip memories by filling driver
// records and issuing ioctls. Transfers are routed by node type first and memory type second: line
// buffer, instruction and scalar memories take one linear record, sheet-like memories and
// registers take one ioctl per lane group, and broadcast memory takes a single replicated record.
// Vector writes and reads share the same address calculation and lane group walk, so data comes
// back to the place it was gathered from. Unsupported combinations return -EOPNOTSUPP, while
// broken preconditions abort through CHECK. The flag is read at each linear write, so a change
// applies from the next one.
DEFINE_bool(sram_write_pad_to_align, false,
            "Pad unaligned or short SRAM writes through the WriteBlobToMemory() and "
            "WriteBlobToLineBufferMemory() with zeros instead of doing a read-modify-write.");

namespace hardware {

using namespace mosaro_driver;  // NOLINT: the driver's command names.
using internal::IoctlResult;

namespace {

// Row and column settings of a line buffer must be multiples of these. The remainder test accepts
// zero and negative multiples (-4 % 4 is 0), so SetupLineBuffer checks signs separately where they
// matter.
constexpr int32_t kNocBlockWidth = 4;
constexpr int32_t kNocBlockHeight = 4;
bool IsAlignedToNocWidth(int32_t v) { return v % kNocBlockWidth == 0; }
bool IsAlignedToNocHeight(int32_t v) { return v % kNocBlockHeight == 0; }

// Dies on a remainder instead of rounding, so a byte offset inside an entry, or an image that is
// not whole lane groups, cannot slip to a neighbouring address. The divisor must not be zero.
int64_t ExactDivide(int64_t a, int64_t b) {
  CHECK_EQ(0, a % b);
  return a / b;
}

// The answer selects the sheet size, and with it both the divisor in VectorAddress and the shape
// of the buffer in ReadVectorMemory.
bool HasHalo(IpuMemoryType type) { return type == STP_SHEET_MEMORY || type == STP_SHIFT_REGISTER; }
// Registers travel through the same ioctls as the vector memories, so this result has to reach the
// driver in the record's is_register field.
bool IsRegister(IpuMemoryType type) {
  return type == STP_VECTOR_REGISTER || type == STP_SHIFT_REGISTER || type == STP_TEMP_REGISTER;
}

// Memories written and read lane group by lane group, rather than linearly.
bool IsLaneGroupMemory(IpuMemoryType type) {
  switch (type) {
    case STP_VECTOR_MEMORY:
    case STP_SHEET_MEMORY:
    case STP_SPILL_MEMORY:
    case STP_VECTOR_REGISTER:
    case STP_SHIFT_REGISTER:
    case STP_TEMP_REGISTER:
      return true;
    default:
      return false;
  }
}

// The record of a linear transfer of `length` bytes at host_address to or from
// the memory `id` names.
MemoryAccess LinearAccess(const MemoryIdentifier& id, uintptr_t host_address, int64_t length) {
  // Zeroing first means that stp_memory_kind, is_instruction and pad_to_align stay 0 unless a
  // caller sets them. Reads rely on this for pad_to_align.
  MemoryAccess record = {};
  record.host_address = host_address;
  record.length = static_cast<int32_t>(length);
  record.offset = id.memory.offset;
  record.node_id = id.node.id;
  return record;
}

// Calls transfer(plane, gx, gy) for every lane group of every plane of
// `image`, whose sides are whole lane groups; stops at the first negative
// result and returns it, else 0.
template <typename Transfer>
int ForEachLaneGroup(const StpDescription& stp, const BufferDescription& image, Transfer transfer) {
  // A 16x16 image with 4x2 lane groups gives 4 groups across and 8 down, so 32 transfers per
  // plane, with x moving fastest and the plane slowest. When one fails, the groups before it have
  // already been transferred.
  const int64_t groups_y = ExactDivide(image.height_, stp.lane_group_height_);
  const int64_t groups_x = ExactDivide(image.width_, stp.lane_group_width_);
  for (int64_t p = 0; p < image.planes_; ++p) {
    for (int64_t gy = 0; gy < groups_y; ++gy) {
      for (int64_t gx = 0; gx < groups_x; ++gx) {
        const int ret = transfer(p, gx, gy);
        if (ret < 0) return ret;
      }
    }
  }
  return 0;
}

// The access record of one lane group, whose values are in `values`.
VectorAccess LaneGroupAccess(const MemoryIdentifier& id, std::vector<uint16_t>& values, int64_t gx,
                             int64_t gy, int32_t vector_address) {
  VectorAccess record = {};
  // The record holds a bare pointer into the vector, so the vector must stay alive and keep its
  // size until the ioctl has returned.
  record.host_address = reinterpret_cast<uintptr_t>(values.data());
  // The length is in bytes at two per value: a 4x2 lane group is 8 values, or 16 bytes.
  record.length = static_cast<int64_t>(2 * values.size());
  record.lane_group_x = static_cast<int32_t>(gx);
  record.lane_group_y = static_cast<int32_t>(gy);
  record.vector_address = vector_address;
  record.stp_id = id.node.id;
  record.is_register = IsRegister(id.memory.type) ? 1 : 0;
  return record;
}

}  // namespace

int IpuHardwareHal::SetupLineBuffer(int32_t pool_id, int32_t lb_id,
                                    const LinebufferConfig& config) {
  CHECK_GE(config.fb_rows, 0);
  CHECK_GE(config.sb_rows, 0);
  // Zero columns would pass the alignment check below, so the positive check is needed, but just
  // when sb_enable is set.
  if (config.sb_enable) CHECK_GT(config.sb_cols, 0);
  CHECK(IsAlignedToNocHeight(config.fb_rows));
  CHECK(IsAlignedToNocHeight(config.sb_rows));
  CHECK(IsAlignedToNocHeight(config.fb_offset));
  CHECK(IsAlignedToNocWidth(config.sb_cols));
  CHECK_GE(config.num_reuse_rows, 0);
  CHECK(IsAlignedToNocWidth(config.image_offset.x));
  CHECK(IsAlignedToNocHeight(config.image_offset.y));

  // The V2 record contains the V1 record, so the common fields are filled once through r and serve
  // both ioctls.
  LineBufferV2 record = {};
  LineBufferV1& r = record.v1;
  r.image_offset_x = config.image_offset.x;
  r.image_offset_y = config.image_offset.y;
  r.fb_offset = config.fb_offset;
  r.pool_id = static_cast<uint8_t>(pool_id);
  r.lb_id = static_cast<uint8_t>(lb_id);
  r.num_consumers = static_cast<uint8_t>(config.num_consumers);
  r.num_reuse_rows = static_cast<uint8_t>(config.num_reuse_rows);
  r.num_components = static_cast<uint8_t>(config.num_components);
  r.image_offset_z = static_cast<uint8_t>(config.image_offset.z);
  r.fb_rows = static_cast<uint16_t>(config.fb_rows);
  r.image_width = static_cast<uint16_t>(config.image_width);
  r.image_height = static_cast<uint16_t>(config.image_height);
  r.sb_rows = static_cast<uint16_t>(config.sb_rows);
  r.sb_cols = static_cast<uint16_t>(config.sb_cols);
  r.fb_base_addr = config.fb_base_addr;
  r.sb_base_addr = config.sb_base_addr;
  r.padding_method = config.padding.method;
  r.padding_value_or_period = static_cast<uint16_t>(config.padding.value_or_period);

  int ret;
  // Hardware before major version 2 receives the embedded V1 part alone, so enable_chaining and
  // addr_mode have no effect there.
  if (ipu_desc_->hardware_version_major >= 2) {
    record.enable_chaining = config.enable_chaining ? 1 : 0;
    // Just mode 1 sets this. Another nonzero mode, such as 2, is sent as 0.
    record.physical_addressing = config.addr_mode == 1 ? 1 : 0;
    ret = Ioctl(MO_SETUP_LINE_BUFFER_V2, &record);
  } else {
    ret = Ioctl(MO_SETUP_LINE_BUFFER, &record.v1);
  }
  return IoctlResult(ret, "setup line buffer");
}

int IpuHardwareHal::WriteBlobToLineBufferMemory(const BufferDescription& blob,
                                                const MemoryIdentifier& memory_identifier) {
  // A wrong node type aborts here instead of returning an error. The blob must also be in host
  // RAM, since its base address goes into the record as the host address; WriteBlobToMemory has
  // tested both before it calls.
  CHECK_EQ(LBP_NODE, memory_identifier.node.type);
  MemoryAccess record = LinearAccess(memory_identifier, blob.base_address_, blob.ComputeSize());
  // Zero is free for this use because the STP memory kinds start at 1.
  record.stp_memory_kind = 0;
  record.pad_to_align = FLAGS_sram_write_pad_to_align ? 1 : 0;
  return IoctlResult(Ioctl(MO_WRITE_LBP_MEMORY, &record), "lbp write");
}

// Turns a byte offset into an entry address by dividing by the size of one whole sheet, then steps
// one entry per plane. With 2-byte entries and a 16x16 sheet, offset 2560 is entry 2560 / 512 = 5,
// and plane 1 goes to entry 6.
int32_t IpuHardwareHal::VectorAddress(const MemoryIdentifier& id, int32_t entry_size,
                                      int32_t plane) const {
  const StpDescription& stp = ipu_desc_->stp_desc;
  const bool halo = HasHalo(id.memory.type);
  const int64_t w = stp.GetSheetWidth(halo);
  const int64_t h = stp.GetSheetHeight(halo);
  int64_t address = ExactDivide(id.memory.offset, entry_size * w * h) + plane;
  // Spill offsets count from the end of the private halo entries, so spill offset 0 becomes
  // address private_memory_halo_entries_. Temp registers are shifted in the same way below, by a
  // storage class size.
  if (id.memory.type == STP_SPILL_MEMORY) address += stp.private_memory_halo_entries_;
  if (id.memory.type == STP_TEMP_REGISTER) address += stp.storage_class_sizes_[2];
  return static_cast<int32_t>(address);
}

// Gathers one lane group at a time into a staging buffer and sends it with its own ioctl. The
// blob's sides must be whole lane groups, or ForEachLaneGroup aborts before anything is sent.
int IpuHardwareHal::WriteVectorMemory(const BufferDescription& blob, const MemoryIdentifier& id) {
  const StpDescription& stp = ipu_desc_->stp_desc;
  const int32_t lgw = stp.lane_group_width_;
  const int32_t lgh = stp.lane_group_height_;
  // One buffer serves all the groups, because the ioctl for a group has returned before the next
  // group overwrites it.
  std::vector<uint16_t> values(static_cast<size_t>(lgw) * lgh);
  return ForEachLaneGroup(stp, blob, [&](int64_t p, int64_t gx, int64_t gy) {
    size_t k = 0;
    for (int32_t j = 0; j < lgh; ++j) {
      for (int32_t i = 0; i < lgw; ++i) {
        // Values are packed row by row within the group. With 4x2 groups, value k = 5 of group (1,
        // 3) comes from x = 1 * 4 + 1 = 5 and y = 3 * 2 + 1 = 7. ReadVectorMemory must unpack in
        // the same order.
        values[k++] = static_cast<uint16_t>(blob.ReadComponent(gx * lgw + i, gy * lgh + j, p));
      }
    }
    const int32_t entry_size = MemoryEntrySizeInBytes(id.memory.type);
    // The staging buffer holds 16-bit values, so another entry size would make the record length
    // disagree with the address calculation.
    CHECK_EQ(entry_size, 2);
    VectorAccess record =
        LaneGroupAccess(id, values, gx, gy, VectorAddress(id, entry_size, static_cast<int32_t>(p)));
    return IoctlResult(Ioctl(MO_WRITE_VECTOR_MEMORY, &record), "stp vector write");
  });
}

int IpuHardwareHal::WriteBlobToMemory(const BufferDescription& blob,
                                      const MemoryIdentifier& memory_identifier) {
  if (blob.memory_space_ != BUFFER_MEMORY_SPACE_HOST) {
    LOG(ERROR) << "write blob from other than host RAM is not supported";
    return -EOPNOTSUPP;
  }
  const IpuMemoryType type = memory_identifier.memory.type;
  // The node is tested before the memory type, which is not looked at for line buffer nodes.
  if (memory_identifier.node.type == LBP_NODE) {
    return WriteBlobToLineBufferMemory(blob, memory_identifier);
  }
  if (memory_identifier.node.type != STP_NODE) {
    LOG(ERROR) << "write blob to unsupported node type";
    return -EOPNOTSUPP;
  }
  switch (type) {
    case STP_INSTRUCTION_MEMORY:
    case STP_SCALAR_CONSTANT_MEMORY:
    case STP_SCALAR_DATA_MEMORY: {
      CHECK_NE(blob.memory_space_, BUFFER_MEMORY_SPACE_NONE);
      const DramType dram_type = MakeDramBuffer(blob).dram_type;
      CHECK_EQ(HOST_DRAM, dram_type);
      CHECK_EQ(STP_NODE, memory_identifier.node.type);
      MemoryAccess record = LinearAccess(memory_identifier, blob.base_address_, blob.ComputeSize());
      // The driver's kinds are the enum values plus one: instruction memory is 1, scalar constants
      // 2 and scalar data 3. ReadBlobFromMemory must use the same numbering.
      record.stp_memory_kind = static_cast<int32_t>(type) + 1;
      record.is_instruction = type == STP_INSTRUCTION_MEMORY ? 1 : 0;
      record.pad_to_align = FLAGS_sram_write_pad_to_align ? 1 : 0;
      return IoctlResult(Ioctl(MO_WRITE_STP_MEMORY, &record), "stp linear write");
    }
    // One record covers the whole transfer, and the driver gets the blob's own address, so nothing
    // is regathered and the blob's layout in memory is what it sees. The address counts entries of
    // simd width by simd height: with 2-byte entries and 16x16 lanes, offset 1536 is entry 3.
    case STP_VECTOR_BROADCAST_MEMORY: {
      const StpDescription& stp = ipu_desc_->stp_desc;
      const int32_t entry_size = MemoryEntrySizeInBytes(type);
      ReplicatedVectorAccess record = {};
      record.host_address = blob.base_address_;
      record.length = blob.ComputeSize();
      record.vector_address = static_cast<int32_t>(
          ExactDivide(memory_identifier.memory.offset,
                      static_cast<int64_t>(entry_size) * stp.simd_width_ * stp.simd_height_));
      record.stp_id = memory_identifier.node.id;
      return IoctlResult(Ioctl(MO_WRITE_VECTOR_MEMORY_REPLICATED, &record), "stp vector write");
    }
    default:
      if (IsLaneGroupMemory(type)) return WriteVectorMemory(blob, memory_identifier);
      LOG(ERROR) << "unsupported memory type";
      return -EOPNOTSUPP;
  }
}

// Lays a tiled buffer description over the caller's memory and scatters each lane group into it,
// so the result is in tiled order and not plain row order.
int IpuHardwareHal::ReadVectorMemory(const MemoryIdentifier& id, int64_t size, void* dest_address) {
  const StpDescription& stp = ipu_desc_->stp_desc;
  const bool has_halo = HasHalo(id.memory.type);
  const int32_t entry_size = MemoryEntrySizeInBytes(id.memory.type);
  CHECK_EQ(entry_size, 2);
  const int64_t w = stp.GetSheetWidth(has_halo);
  const int64_t h = stp.GetSheetHeight(has_halo);
  // The plane count comes from the size: 1024 bytes of 2-byte entries in a 16x16 sheet are 1024 /
  // 512 = 2 planes.
  BufferDescription dest =
      MakeBufferDescription(BUFFER_LAYOUT_TILED, w, h, size / (entry_size * w * h), 16, 1);
  dest.memory_space_ = BUFFER_MEMORY_SPACE_HOST;
  dest.base_address_ = reinterpret_cast<uintptr_t>(dest_address);
  // ForEachLaneGroup walks the sides of dest, so a side that differed from the sheet would change
  // which lane groups are requested.
  CHECK_EQ(dest.width_, ipu_desc_->stp_desc.GetSheetWidth(has_halo));
  CHECK_EQ(dest.height_, ipu_desc_->stp_desc.GetSheetHeight(has_halo));
  // The tiled layout may round the sheet up; never store past the caller's buffer.
  CHECK_LE(dest.ComputeSize(), size);

  const int32_t lgw = stp.lane_group_width_;
  const int32_t lgh = stp.lane_group_height_;
  std::vector<uint16_t> values(static_cast<size_t>(lgw) * lgh);
  return ForEachLaneGroup(stp, dest, [&](int64_t p, int64_t gx, int64_t gy) {
    VectorAccess record =
        LaneGroupAccess(id, values, gx, gy, VectorAddress(id, entry_size, static_cast<int32_t>(p)));
    const int ret = IoctlResult(Ioctl(MO_READ_VECTOR_MEMORY, &record), "stp vector read");
    // Leaving before the scatter keeps stale staging values out of the caller's buffer. Groups
    // read earlier remain stored there.
    if (ret < 0) return ret;
    size_t k = 0;
    for (int32_t j = 0; j < lgh; ++j) {
      for (int32_t i = 0; i < lgw; ++i) {
        dest.WriteComponent(gx * lgw + i, gy * lgh + j, p, values[k++]);
      }
    }
    return 0;
  });
}

int IpuHardwareHal::ReadBlobFromMemory(const MemoryIdentifier& memory_identifier, int64_t size,
                                       const DramBuffer& dram_buffer) {
  if (dram_buffer.dram_type != HOST_DRAM) {
    LOG(ERROR) << "write blob from other than host RAM is not supported";
    return -EOPNOTSUPP;
  }
  const IpuMemoryType type = memory_identifier.memory.type;
  // Shared by the line buffer and the linear STP reads. The lane group path ignores it and builds
  // a record per group.
  MemoryAccess record =
      LinearAccess(memory_identifier, reinterpret_cast<uintptr_t>(dram_buffer.address), size);
  if (memory_identifier.node.type == LBP_NODE) {
    VLOG(2) << "Reading blob from lbp memory " << memory_identifier.memory.offset << " " << size
            << "\n";
    return IoctlResult(Ioctl(MO_READ_LBP_MEMORY, &record), "lbp read");
  }
  if (memory_identifier.node.type != STP_NODE) {
    LOG(ERROR) << "write blob to unsupported node type";
    return -EOPNOTSUPP;
  }
  switch (type) {
    case STP_INSTRUCTION_MEMORY:
    case STP_SCALAR_CONSTANT_MEMORY:
    case STP_SCALAR_DATA_MEMORY: {
      record.stp_memory_kind = static_cast<int32_t>(type) + 1;
      record.is_instruction = type == STP_INSTRUCTION_MEMORY ? 1 : 0;
      VLOG(2) << "Reading blob from stp scalar " << record.stp_memory_kind << " "
              << memory_identifier.memory.offset << " " << size << "\n";
      return IoctlResult(Ioctl(MO_READ_STP_MEMORY, &record), "stp linear read");
    }
    default:
      // Broadcast memory is not a lane group memory and has no case of its own here, so reading it
      // ends in -EOPNOTSUPP although writing it works.
      if (IsLaneGroupMemory(type)) {
        return ReadVectorMemory(memory_identifier, size, dram_buffer.address);
      }
      LOG(ERROR) << "unsupported memory type";
      return -EOPNOTSUPP;
  }
}

}  // namespace hardware
