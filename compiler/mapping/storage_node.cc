/*
 * Manages one line-buffer pool in two phases: slices are first accepted by count and bytes, then
 * given ids and addresses together. CanMapSlice answers whether a slice still fits, and MapSlice
 * records it and adds its bytes to used_size_. AllocateBufferResources works on the recorded
 * slices, writes the chosen ids into the buffers and fills allocation_map_, from which the reports
 * take their ids. ValidateAllocation compares rows and bytes with the pool's limits.
 */
#include "compiler/mapping/storage_node.h"

#include <algorithm>
#include <deque>
#include <sstream>
#include <vector>

#include "base/logging.h"
#include "base/math_helpers.h"
#include "compiler/common/hardware/linebuffer_size.h"

namespace mapping {

StorageNode::StorageNode(int32_t lbp_id, const hardware::LbpDescription& lbp_desc)
    : IpuNode(LBP_NODE, lbp_id, lbp_id), lbp_desc_(lbp_desc) {}

void StorageNode::AllocateStageResources() { CHECK(mapped_stages_.empty()); }

// With a limit of 8 consumers, 8 readers use a single line buffer, 9 to 16 need a chained pair and
// 17 are fatal. The 64-bit types keep the doubled limit from overflowing.
bool StorageNode::NeedsChainedLineBuffer(const PipelineBuffer* buffer) const {
  const int64_t num_readers = static_cast<int64_t>(buffer->readers().size());
  const int64_t max_num_readers = lbp_desc_.max_num_line_buffer_consumers;
  CHECK_LE(num_readers, max_num_readers * 2);
  return num_readers > max_num_readers;
}

void StorageNode::MapSlice(PipelineBuffer* buffer, int32_t slice_id) {
  IpuNode::MapSlice(buffer, slice_id);
  // The size is read here and again during allocation and validation, so a buffer's line-buffer
  // size should be final before its slices are mapped; otherwise used_size_ no longer agrees with
  // the layout.
  used_size_ += buffer->LinebufferSizeForSlice(slice_id);
}

bool StorageNode::CanMapSlice(const PipelineBuffer* buffer, int32_t slice_id) const {
  // The line-buffer test runs first, so its fatal checks on the reader count and on chaining apply
  // even to a slice that would not fit by its bytes.
  return HasFreeLineBuffer(buffer) && HasFreeSpace(buffer, slice_id);
}

bool StorageNode::HasFreeLineBuffer(const PipelineBuffer* buffer) const {
  const int64_t num_mapped = static_cast<int64_t>(mapped_slices_.size());
  if (NeedsChainedLineBuffer(buffer)) {
    CHECK(lbp_desc_.DoesSupportLineBufferChaining());
    // A chained buffer needs two places: with 8 line buffers and 6 slices mapped, 7 < 8 holds;
    // with 7 mapped, 8 < 8 fails.
    return num_mapped + 1 < lbp_desc_.max_num_line_buffers;
  }
  return num_mapped < lbp_desc_.max_num_line_buffers;
}

bool StorageNode::HasFreeSpace(const PipelineBuffer* buffer, int32_t slice_id) const {
  // A slice that fills the pool to the last byte still fits.
  return used_size_ + buffer->LinebufferSizeForSlice(slice_id) <= pool_bytes();
}

void StorageNode::AllocateBufferResources() {
  // The code below reads mapped_slices_.front(), which needs at least one slice.
  if (mapped_slices_.empty()) return;

  // Line-buffer ids. A pool that chains line buffers has twice the ids.
  int32_t num_ids = lbp_desc_.max_num_line_buffers;
  if (lbp_desc_.DoesSupportLineBufferChaining()) num_ids = base::CheckedInt32(int64_t{num_ids} * 2);
  std::vector<int32_t> free_ids;
  // The ids must stay in ascending order: the search for a pair looks at neighbours, and single
  // slices take the lowest id from the front.
  for (int32_t id = 0; id < num_ids; ++id) free_ids.push_back(id);

  std::vector<MappedSlice> assigned;
  // Chained slices go first: they need two adjacent ids, which grow scarce.
  std::deque<MappedSlice> pending;
  // Preset ids leave the free list before any id is chosen, so a chosen id cannot collide with
  // them. An id that is out of range or already taken is no longer in the list and fails the
  // check, which also protects the erase from an end iterator.
  for (const MappedSlice& slice : mapped_slices_) {
    const int32_t lb_id = slice.buffer->preferred_mapping().address.lb_id;
    if (lb_id >= 0) {
      assigned.push_back(slice);
      const auto it = std::find(free_ids.begin(), free_ids.end(), lb_id);
      CHECK(std::find(free_ids.begin(), free_ids.end(), lb_id) != free_ids.end());
      free_ids.erase(it);
    } else if (NeedsChainedLineBuffer(slice.buffer)) {
      // Pushing to the front reverses the chained slices among themselves: the one mapped last is
      // served first and gets the lowest pair.
      pending.push_front(slice);
    } else {
      pending.push_back(slice);
    }
  }
  while (!pending.empty()) {
    const MappedSlice slice = pending.front();
    pending.pop_front();
    int32_t lb_id = -1;
    // With ids 1 to 7 free, the neighbours 1 and 2 are passed over because 1 is odd; 2 and 3 are
    // taken and 2 is stored. A single slice served afterwards gets 1.
    if (NeedsChainedLineBuffer(slice.buffer)) {
      // A chained line buffer occupies an even id and the odd id after it.
      const auto pair = std::adjacent_find(
          free_ids.begin(), free_ids.end(),
          [](int32_t even, int32_t next) { return even % 2 == 0 && next == even + 1; });
      if (pair != free_ids.end()) {
        lb_id = *pair;
        free_ids.erase(pair, pair + 2);
      }
    } else if (!free_ids.empty()) {
      lb_id = free_ids.front();
      free_ids.erase(free_ids.begin());
    }
    // Fails when the ids run out, and also for a chained slice when free ids remain but no
    // even-odd pair among them, such as 1 and 2.
    CHECK_NE(lb_id, -1);
    slice.buffer->preferred_mapping().address.lb_id = lb_id;
    assigned.push_back(slice);
  }
  // The comparison reads the ids from the buffers, so it has to wait until the loop above has
  // stored them.
  std::stable_sort(assigned.begin(), assigned.end(),
                   [](const MappedSlice& a, const MappedSlice& b) {
                     return a.buffer->preferred_mapping().address.lb_id <
                            b.buffer->preferred_mapping().address.lb_id;
                   });
  CHECK_EQ(mapped_slices_.size(), assigned.size());
  mapped_slices_ = assigned;

  // Base addresses: the slices lie in the pool in line-buffer id order. The
  // running address is 64-bit so that an over-full pool cannot wrap it.
  int64_t allocated_size = 0;
  // The first slice decides the mode for the whole pool; the loop then requires the others to
  // agree.
  const bool manual = mapped_slices_.front().buffer->IsAllocated();
  for (const MappedSlice& slice : mapped_slices_) {
    const PipelineBuffer* buffer = slice.buffer;
    if (manual) {
      CHECK(slice.buffer->IsAllocated()) << "Manual and Affinity Mapping should not be mixed";
      // A given base address may leave a gap but not reach back: after 100 bytes, 256 moves the
      // running address on to 256, while 64 is fatal. A manual buffer without one follows directly
      // after its predecessor.
      if (buffer->preferred_mapping().base_address >= 0) {
        CHECK(buffer->preferred_mapping().base_address >= allocated_size)
            << "Linebuffer IDs should be organized in the same order they will be physically "
               "ordered in if base_addresses are specified.";
        allocated_size = buffer->preferred_mapping().base_address;
      }
    } else {
      CHECK(!slice.buffer->IsAllocated()) << "Manual and Affinity Mapping should not be mixed";
    }
    Allocation allocation;
    allocation.lb_id = buffer->preferred_mapping().address.lb_id;
    allocation.base_address = base::CheckedInt32(allocated_size);
    allocation_map_[slice] = allocation;
    allocated_size += buffer->LinebufferSizeForSlice(slice.slice_id);
  }
}

void StorageNode::ValidateAllocation() const {
  int64_t total = 0;
  for (const MappedSlice& slice : mapped_slices_) {
    const PipelineBuffer* buffer = slice.buffer;
    // The row limits concern INOUT and ACCUM buffers only; buffers of other kinds still count
    // towards the byte total below.
    if (buffer->kind() == PipelineBuffer::INOUT || buffer->kind() == PipelineBuffer::ACCUM) {
      const LinebufferSize& size = buffer->preferred_size();
      switch (size.buffer_type) {
        case LinebufferSize::MAPPING_FULLWIDTH:
          CHECK_LE(size.fb_rows(), lbp_desc_.max_num_line_buffer_fb_rows);
          CHECK_GE(size.reuse_rows(), 0);
          break;
        case LinebufferSize::MAPPING_SLIDING:
          CHECK_LE(size.fb_rows(), lbp_desc_.max_num_line_buffer_fb_rows);
          break;
        case LinebufferSize::MAPPING_CONSTANT:
          break;
        default:
          LOG_UNREACHABLE() << "Line buffer type is not set";
      }
    }
    total += buffer->LinebufferSizeForSlice(slice.slice_id);
  }
  // The total is summed anew from the current sizes, not taken from used_size_, so it reflects
  // sizes that changed after mapping.
  if (total > pool_bytes()) {
    LOG(FATAL) << "Allocated buffer size exceeds linebuffer pool size: allocated " << total
               << ", LBP" << id() << " size " << pool_bytes();
  }
}

int32_t StorageNode::GetLineBufferId(const MappedSlice& slice) const {
  CHECK(allocation_map_.find(slice) != allocation_map_.end());
  return allocation_map_.find(slice)->second.lb_id;
}

// Needs a finished allocation, since GetLineBufferId is fatal for a slice without an entry. The
// lines come in line-buffer id order because the allocation sorted mapped_slices_.
std::string StorageNode::AllocationReport() const {
  std::ostringstream os;
  os << "Storage node (lbp id) " << id() << ":\n";
  int64_t total = 0;
  for (const MappedSlice& slice : mapped_slices_) {
    const PipelineBuffer* buffer = slice.buffer;
    const int32_t slice_size = buffer->LinebufferSizeForSlice(slice.slice_id);
    total += slice_size;
    os << "lb_id: " << GetLineBufferId(slice) << " buffer_id: " << buffer->buffer_id()
       << " slice_id: " << slice.slice_id
       << " program_buffer_name: " << buffer->program_buffer_name();
    PrintLinebufferSize(os, buffer->preferred_size());
    os << " components: " << buffer->components().length()
       << " used_buffer_size (bytes): " << slice_size << "\n";
  }
  os << "Total used buffer size (bytes): " << total
     << " Total available buffer size (bytes): " << pool_bytes() << "\n\n";
  return os.str();
}

// A buffer mapped again with its old id still stored is treated as having a preset id by the next
// allocation.
void StorageNode::Reset() {
  IpuNode::Reset();
  allocation_map_.clear();
  used_size_ = 0;
}

std::string StorageNode::DebugString() const {
  std::ostringstream os;
  os << IpuNode::DebugString();
  os << "  Allocation Map: ( " << allocation_map_.size() << " entries)\n";
  // Walks the allocation map instead of the mapped slices, so it also works before allocation and
  // then lists nothing.
  for (const auto& [slice, allocation] : allocation_map_) {
    os << "    " << slice.buffer->name() << " slice " << slice.slice_id << ": "
       << "LB_ID: " << allocation.lb_id << " BaseAddr: " << allocation.base_address
       << " num_of_readers: " << slice.buffer->readers().size()
       << " used_buffer_size (bytes): " << slice.buffer->LinebufferSizeForSlice(slice.slice_id)
       << "\n";
  }
  os << "\n";
  return os.str();
}

}  // namespace mapping
