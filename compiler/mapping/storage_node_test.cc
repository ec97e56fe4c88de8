/*
 * Checks how a storage node shares out one line buffer pool: which ids the mapped slices get,
 * where they lie in pool memory, and which shortages are fatal. The fixture builds pipeline
 * buffers whose byte size follows from their width, and a test maps them onto a node and then runs
 * the allocation. Allocation writes the chosen ids back into the buffers and fills the node's
 * allocation map, so ids and addresses are read after it. Capacity questions and validation work
 * from the mapped slices and can also be asked before it. Fatal cases run as death tests, whose
 * child process leaves the node in the parent unchanged.
 */
#include "compiler/mapping/storage_node.h"

#include <string>
#include <vector>

#include "compiler/mapping/ipu_target_test_util.h"
#include "compiler/representation/testing/pipeline_builder.h"
#include "gtest/gtest.h"

namespace mapping {
namespace {

using representation_testing::BufferNamed;
using representation_testing::PipelineBuilder;

// The limits here are the ones the fatal cases run into: 2 readers per line buffer and 64 rows.
// Chaining is switched by the version alone, so both kinds of pool otherwise have equal limits.
hardware::LbpDescription Pool(bool chaining, int32_t max_num_line_buffers = 15,
                              int32_t size_kbytes = 128) {
  hardware::LbpDescription desc;
  desc.lbp_version = chaining ? 1 : 0;
  desc.max_num_line_buffers = max_num_line_buffers;
  desc.max_num_line_buffer_consumers = 2;
  desc.max_num_line_buffer_fb_rows = 64;
  desc.size_kbytes = size_kbytes;
  return desc;
}

// Buffers of full-width line buffers, 4 rows over a region `width` wide with
// one component: width / 4 blocks of 32 bytes.
class StorageNodeTest : public testing::Test {
 protected:
  // An lb_id of -1 leaves the choice to the allocation; another value is a preset that the
  // allocation has to honour. A width of 16 gives 4 blocks, so 128 bytes per slice.
  PipelineBuffer* Buffer(int64_t width, int32_t num_readers = 1, int32_t lb_id = -1) {
    PipelineBuffer* buffer = b_.AddBuffer(BufferNamed("b" + std::to_string(count_++)));
    // Both bounds are inclusive, so the region is `width` columns by 8 rows, and the component
    // range 0 to 0 holds one component.
    buffer->set_image_region(base::ImageRegion(0, width - 1, 0, 7));
    buffer->set_components(base::Range(0, 0));
    buffer->set_preferred_size(LinebufferSize::Fullwidth(4, 0));
    buffer->preferred_mapping().address.lb_id = lb_id;
    // Every reader is a stage of its own, because the number of reading stages decides whether one
    // line buffer can serve the buffer: up to 2 fit, 3 or 4 need chaining.
    for (int32_t i = 0; i < num_readers; ++i) {
      b_.Read(b_.AddComputeStage("reader" + std::to_string(readers_++)), buffer);
    }
    return buffer;
  }
  // A manual mapping onto pool 1, with a base address (-1: none given).
  PipelineBuffer* ManualBuffer(int64_t width, int32_t base_address) {
    // Starts with lb_id -1, so a manual mapping fixes the pool, and possibly the address, but
    // still leaves the id to the allocation.
    PipelineBuffer* buffer = Buffer(width);
    buffer->preferred_mapping().address.pool_id = 1;
    buffer->preferred_mapping().base_address = base_address;
    return buffer;
  }
  int32_t LbId(const PipelineBuffer* buffer) const {
    return buffer->preferred_mapping().address.lb_id;
  }
  // Looks up slice 0, which must already have been allocated: at() does not add a missing entry.
  int32_t BaseAddress(const StorageNode& node, PipelineBuffer* buffer) const {
    return node.allocation_map().at(MappedSlice{buffer, 0}).base_address;
  }

  PipelineBuilder b_;
  // Separate running numbers keep the names of buffers and reader stages distinct within a test.
  // The buffer names b0, b1 and so on show up in the expected report texts.
  int count_ = 0;
  int readers_ = 0;
};

TEST_F(StorageNodeTest, OffersEveryLineBufferId) {
  struct Case {
    bool chaining;
    int32_t expected_ids;
  };
  // A chaining pool offers two ids per line buffer, so 15 line buffers give ids 0 to 29 instead of
  // 0 to 14.
  for (const Case& c : {Case{false, 15}, Case{true, 30}}) {
    SCOPED_TRACE(c.chaining ? "chaining" : "no chaining");
    StorageNode node(1, Pool(c.chaining));
    std::vector<PipelineBuffer*> buffers;
    for (int32_t i = 0; i < c.expected_ids; ++i) {
      buffers.push_back(Buffer(16));
      MapSliceOn(&node, buffers.back());
    }
    node.AllocateBufferResources();
    for (int32_t i = 0; i < c.expected_ids; ++i) EXPECT_EQ(LbId(buffers[i]), i);
    // One slice more than there are ids.
    MapSliceOn(&node, Buffer(16));
    // The first allocation stored its ids in the buffers. Clearing them makes the next call choose
    // afresh instead of treating them as presets, and it then runs out at the last slice.
    for (PipelineBuffer* buffer : buffers) buffer->preferred_mapping().address.lb_id = -1;
    EXPECT_DEATH(node.AllocateBufferResources(), "Check failed: lb_id != -1 \\(-1 vs. -1\\)");
  }
}

// Pool version 1 with 3 line buffers: ids 0..5. Preset ids take some of them.
TEST_F(StorageNodeTest, ChainedSlicesTakeAnEvenOddPairFirst) {
  // Mapped in the order preset0, plain, chained, preset3, which differs from the id order, so the
  // layout checks below can tell the two apart.
  StorageNode node(1, Pool(true, 3));
  PipelineBuffer* preset0 = Buffer(16, 1, 0);
  PipelineBuffer* plain = Buffer(16, 1);
  PipelineBuffer* chained = Buffer(16, 3);  // 3 readers: more than one line buffer serves.
  PipelineBuffer* preset3 = Buffer(16, 1, 3);
  for (PipelineBuffer* buffer : {preset0, plain, chained, preset3}) MapSliceOn(&node, buffer);
  // Free ids 1, 2, 4, 5: 2 has no free partner 3, so the pair is 4 and 5.
  node.AllocateBufferResources();
  // Id 4 is the even half of the pair and stands for the whole chained slice; 5 is its partner.
  // The plain slice gets 1, the lowest free id.
  EXPECT_EQ(LbId(chained), 4);
  EXPECT_EQ(LbId(plain), 1);
  EXPECT_EQ(LbId(preset0), 0);
  EXPECT_EQ(LbId(preset3), 3);
  // The slices are laid out in id order.
  std::vector<PipelineBuffer*> order;
  for (const MappedSlice& slice : node.mapped_slices()) order.push_back(slice.buffer);
  EXPECT_EQ(order, (std::vector<PipelineBuffer*>{preset0, plain, preset3, chained}));
  // Each slice takes 128 bytes, so addresses grow by 128 in id order. The unused id 2 leaves no
  // gap, and the chained slice is stored once although it holds two ids.
  EXPECT_EQ(BaseAddress(node, preset0), 0);
  EXPECT_EQ(BaseAddress(node, plain), 128);
  EXPECT_EQ(BaseAddress(node, preset3), 256);
  EXPECT_EQ(BaseAddress(node, chained), 384);
  EXPECT_EQ(node.GetLineBufferId(MappedSlice{chained, 0}), 4);
}

TEST_F(StorageNodeTest, IdShortagesAndConflictsAreFatal) {
  {
    // Free ids 1 and 2 only: no even id with a free odd partner.
    StorageNode node(1, Pool(true, 3));
    // Two ids stay free, yet they cannot form a pair: 1 is odd, and the partner of 2 is the preset
    // 3. The number of free ids alone is therefore not enough for a chained slice.
    for (int32_t id : {0, 3, 4, 5}) MapSliceOn(&node, Buffer(16, 1, id));
    MapSliceOn(&node, Buffer(16, 3));
    EXPECT_DEATH(node.AllocateBufferResources(), "Check failed: lb_id != -1 ");
  }
  {
    StorageNode node(1, Pool(false));
    // The first slice takes id 2 out of the free list, so the second one with the same preset no
    // longer finds it there.
    MapSliceOn(&node, Buffer(16, 1, 2));
    MapSliceOn(&node, Buffer(16, 1, 2));
    EXPECT_DEATH(node.AllocateBufferResources(),
                 "Check failed: std::find\\(free_ids.begin\\(\\), free_ids.end\\(\\), lb_id\\) "
                 "!= free_ids.end\\(\\) ");
  }
  // Nothing has been allocated on this node, so the allocation map has no entry and asking for an
  // id is fatal rather than answered with -1.
  StorageNode node(1, Pool(false));
  EXPECT_DEATH(node.GetLineBufferId(MappedSlice{Buffer(16), 0}),
               "Check failed: allocation_map_.find\\(slice\\) != allocation_map_.end\\(\\) ");
}

TEST_F(StorageNodeTest, ManualBaseAddresses) {
  // 72 columns: 18 blocks, 576 bytes per slice.
  struct Case {
    int32_t second_base_address;
    int32_t expected_second;
  };
  // An address of 600 leaves a gap of 24 bytes behind the first slice, 576 adjoins it exactly, and
  // -1 falls back to the running end, which is also 576.
  for (const Case& c : {Case{600, 600}, Case{576, 576}, Case{-1, 576}}) {
    SCOPED_TRACE(c.second_base_address);
    StorageNode node(1, Pool(false));
    PipelineBuffer* first = ManualBuffer(72, 0);
    PipelineBuffer* second = ManualBuffer(72, c.second_base_address);
    PipelineBuffer* third = ManualBuffer(72, -1);
    for (PipelineBuffer* buffer : {first, second, third}) MapSliceOn(&node, buffer);
    node.AllocateBufferResources();
    EXPECT_EQ(BaseAddress(node, first), 0);
    // With the second slice at 600 the third starts at 1176: the running end counts from the given
    // address, gap included, not from the sum of the slice sizes.
    EXPECT_EQ(BaseAddress(node, second), c.expected_second);
    // Not given: continues behind the slice before it.
    EXPECT_EQ(BaseAddress(node, third), c.expected_second + 576);
  }
  StorageNode node(1, Pool(false));
  MapSliceOn(&node, ManualBuffer(72, 0));
  // The first slice ends at 576, so a start at 512 would overlap its last 64 bytes. Given
  // addresses may leave gaps but must not go backwards in id order.
  MapSliceOn(&node, ManualBuffer(72, 512));
  EXPECT_DEATH(node.AllocateBufferResources(),
               "Check failed: buffer->preferred_mapping\\(\\).base_address >= allocated_size "
               "Linebuffer IDs should be organized in the same order they will be physically "
               "ordered in if base_addresses are specified.");
}

// Both orders are tried because each trips a different check: a manual slice followed by an
// automatic one, and the reverse.
TEST_F(StorageNodeTest, ManualAndAffinityMappingDoNotMix) {
  {
    StorageNode node(1, Pool(false));
    MapSliceOn(&node, ManualBuffer(16, -1));
    MapSliceOn(&node, Buffer(16));
    EXPECT_DEATH(node.AllocateBufferResources(),
                 "Check failed: slice.buffer->IsAllocated\\(\\) "
                 "Manual and Affinity Mapping should not be mixed");
  }
  StorageNode node(1, Pool(false));
  MapSliceOn(&node, Buffer(16));
  MapSliceOn(&node, ManualBuffer(16, -1));
  EXPECT_DEATH(node.AllocateBufferResources(),
               "Check failed: !slice.buffer->IsAllocated\\(\\) "
               "Manual and Affinity Mapping should not be mixed");
}

TEST_F(StorageNodeTest, FreeLineBuffers) {
  StorageNode plain_pool(1, Pool(false, 2));
  StorageNode chaining_pool(1, Pool(true, 2));
  // 2 readers are exactly what one line buffer serves, while 4 are the most a chained pair can
  // serve.
  PipelineBuffer* single = Buffer(16, 2);
  PipelineBuffer* chained = Buffer(16, 4);
  EXPECT_TRUE(plain_pool.HasFreeLineBuffer(single));
  EXPECT_TRUE(chaining_pool.HasFreeLineBuffer(chained));
  // In a pool without chaining, a buffer with too many readers for one line buffer is a fatal
  // error, not a plain "no room".
  EXPECT_DEATH(plain_pool.HasFreeLineBuffer(chained),
               "Check failed: lbp_desc_.DoesSupportLineBufferChaining\\(\\) ");
  MapSliceOn(&plain_pool, Buffer(16));
  MapSliceOn(&chaining_pool, Buffer(16));
  // One mapped slice of two: room for a plain one, not for a chained pair.
  EXPECT_TRUE(plain_pool.HasFreeLineBuffer(single));
  EXPECT_FALSE(chaining_pool.HasFreeLineBuffer(chained));
  MapSliceOn(&plain_pool, Buffer(16));
  EXPECT_FALSE(plain_pool.HasFreeLineBuffer(single));
  // Two slices of 128 bytes are far below the 128 KiB of the pool, so it is the missing line
  // buffer that makes the answer false, not space.
  EXPECT_FALSE(plain_pool.CanMapSlice(single, 0));
}

TEST_F(StorageNodeTest, TooManyReadersAreFatalWherever_readers_AreLookedAt) {
  StorageNode node(1, Pool(true));
  // The limit is 2 readers times 2 for chaining, so 6 exceeds 4 even in a chaining pool. Both
  // queries and the allocation itself refuse it with the same message.
  PipelineBuffer* buffer = Buffer(16, 6);  // Three times the 2 readers of a line buffer.
  const char kReaders[] = "Check failed: num_readers <= max_num_readers \\* 2 \\(6 vs. 4\\)";
  EXPECT_DEATH(node.HasFreeLineBuffer(buffer), kReaders);
  EXPECT_DEATH(node.CanMapSlice(buffer, 0), kReaders);
  MapSliceOn(&node, buffer);
  EXPECT_DEATH(node.AllocateBufferResources(), kReaders);
  // Twice the limit is still one chained line buffer.
  StorageNode other(1, Pool(true));
  PipelineBuffer* four = Buffer(16, 4);
  MapSliceOn(&other, four);
  other.AllocateBufferResources();
  EXPECT_EQ(LbId(four), 0);
}

TEST_F(StorageNodeTest, PoolBytes) {
  // A 1 KiB pool and two 512-byte slices (64 columns).
  StorageNode node(1, Pool(false, 15, 1));
  PipelineBuffer* first = Buffer(64);
  PipelineBuffer* second = Buffer(64);
  PipelineBuffer* granule = Buffer(4);  // The smallest slice: 32 bytes.
  ASSERT_EQ(first->LinebufferSizeForSlice(0), 512);
  ASSERT_EQ(granule->LinebufferSizeForSlice(0), 32);
  MapSliceOn(&node, first);
  // 512 bytes are used and 512 are wanted: filling the pool to the last byte is allowed.
  EXPECT_TRUE(node.HasFreeSpace(second, 0));
  EXPECT_TRUE(node.CanMapSlice(second, 0));
  MapSliceOn(&node, second);
  EXPECT_EQ(node.used_size(), 1024);
  node.AllocateBufferResources();
  node.ValidateAllocation();
  EXPECT_FALSE(node.HasFreeSpace(granule, 0));
  EXPECT_FALSE(node.CanMapSlice(granule, 0));
  // The slice is mapped although CanMapSlice has just refused it. Allocation still lays it out; it
  // is ValidateAllocation that compares 1024 + 32 = 1056 bytes with the pool and stops.
  MapSliceOn(&node, granule);
  node.AllocateBufferResources();
  EXPECT_DEATH(
      node.ValidateAllocation(),
      "Allocated buffer size exceeds linebuffer pool size: allocated 1056, LBP1 size 1024");
}

// Slice sizes are 32-bit; their sums are not. A pool of 2 GiB less 1 KiB
// with two 1 GiB slices mapped is over-full, and stays so for a third slice
// (a 32-bit used size would have wrapped to -2^31 and let it in).
TEST_F(StorageNodeTest, SumsDoNotWrap) {
  // 2^21 - 1 KiB are 2147482624 bytes, which still fits in 32 bits, while two slices of 2^30 bytes
  // add up to 2^31, which does not.
  StorageNode node(1, Pool(false, 15, (1 << 21) - 1));
  PipelineBuffer* huge[3];
  for (PipelineBuffer*& buffer : huge) {
    // 2^27 columns make 2^25 blocks of 32 bytes, hence 2^30 bytes, so a single slice size still
    // fits in 32 bits.
    buffer = Buffer(int64_t{1} << 27);
    ASSERT_EQ(buffer->LinebufferSizeForSlice(0), 1 << 30);
  }
  EXPECT_TRUE(node.HasFreeSpace(huge[0], 0));
  MapSliceOn(&node, huge[0]);
  EXPECT_FALSE(node.HasFreeSpace(huge[1], 0));  // 2^31 bytes in all: 1 KiB too many.
  MapSliceOn(&node, huge[1]);
  EXPECT_EQ(node.used_size(), int64_t{1} << 31);
  EXPECT_FALSE(node.HasFreeSpace(huge[2], 0));
  EXPECT_DEATH(node.ValidateAllocation(),
               "Allocated buffer size exceeds linebuffer pool size: allocated 2147483648, LBP1 "
               "size 2147482624");
  // The third slice would start at 2^31: refused rather than wrapped.
  MapSliceOn(&node, huge[2]);
  // The first two slices start at 0 and 2^30. Base addresses are 32-bit, so the running end of
  // 2^31 fails the range check before it can be stored.
  EXPECT_DEATH(node.AllocateBufferResources(), "value fits in int32: 2147483648");
}

TEST_F(StorageNodeTest, RowLimitsOfImageBuffers) {
  StorageNode node(1, Pool(false));
  PipelineBuffer* buffer = Buffer(16);
  MapSliceOn(&node, buffer);
  struct Case {
    LinebufferSize size;
    const char* death;  // Null: valid.
  };
  const Case cases[] = {
      {LinebufferSize::Fullwidth(64, 0), nullptr},
      {LinebufferSize::Fullwidth(65, 0),
       "Check failed: size.fb_rows\\(\\) <= lbp_desc_.max_num_line_buffer_fb_rows "},
      {LinebufferSize::Fullwidth(8, -1), "Check failed: size.reuse_rows\\(\\) >= 0 "},
      {LinebufferSize::Sliding(64, 4, 16, 0, 0), nullptr},
      {LinebufferSize::Sliding(68, 4, 16, 0, 0),
       "Check failed: size.fb_rows\\(\\) <= lbp_desc_.max_num_line_buffer_fb_rows "},
      {LinebufferSize::Constant(4), nullptr},
  };
  for (const Case& c : cases) {
    // Validation reads the buffer's current size at each call, so one mapped buffer can be given
    // every size in turn without being mapped or allocated again.
    buffer->set_preferred_size(c.size);
    if (c.death == nullptr) {
      node.ValidateAllocation();
    } else {
      EXPECT_DEATH(node.ValidateAllocation(), c.death);
    }
  }
  // Only image buffers are looked at.
  PipelineBuffer* lut = b_.AddBuffer(BufferNamed("lut", PipelineBuffer::LUT));
  StorageNode other(1, Pool(false));
  MapSliceOn(&other, lut);
  other.ValidateAllocation();
}

TEST_F(StorageNodeTest, AllocationReportAndDebugString) {
  StorageNode node(2, Pool(true, 4, 4));
  // 3 readers exceed the 2 of one line buffer, so this slice needs a pair of ids. It is mapped
  // second but still gets id 0 with partner 1, and the plain slice gets 2.
  PipelineBuffer* chained = Buffer(32, 3);
  PipelineBuffer* plain = Buffer(16);
  chained->set_components(base::Range(0, 2));
  MapSliceOn(&node, plain);
  MapSliceOn(&node, chained);
  node.AllocateBufferResources();
  // plain: 4 blocks, 128 bytes; chained: 3 components x 8 blocks, 768 bytes.
  EXPECT_EQ(node.AllocationReport(),
            "Storage node (lbp id) 2:\n"
            "lb_id: 0 buffer_id: 0 slice_id: 0 program_buffer_name: b0 buffer_type: "
            "MAPPING_FULLWIDTH fb_rows: 4 reuse_rows: 0 components: 3 used_buffer_size (bytes): "
            "768\n"
            "lb_id: 2 buffer_id: 1 slice_id: 0 program_buffer_name: b1 buffer_type: "
            "MAPPING_FULLWIDTH fb_rows: 4 reuse_rows: 0 components: 1 used_buffer_size (bytes): "
            "128\n"
            "Total used buffer size (bytes): 896 Total available buffer size (bytes): 4096\n"
            "\n");
  // Entries appear in id order, not mapping order: the chained slice fills bytes 0 to 767, so the
  // plain one starts at 768.
  EXPECT_EQ(node.DebugString(),
            "lbp2\n"
            "  Mapped Buffers: ( 2 entries)\n"
            "    buffer0(b0)[INOUT:(0,31:0,7),(0:2), buffer_type: MAPPING_FULLWIDTH fb_rows: 4 "
            "reuse_rows: 0, bytes 768][Padding: no_pad(0)(0,-1:0,-1)][0]\n"
            "    buffer1(b1)[INOUT:(0,15:0,7),(0:0), buffer_type: MAPPING_FULLWIDTH fb_rows: 4 "
            "reuse_rows: 0, bytes 128][Padding: no_pad(0)(0,-1:0,-1)][0]\n"
            "\n"
            "  Allocation Map: ( 2 entries)\n"
            "    buffer0 slice 0: LB_ID: 0 BaseAddr: 0 num_of_readers: 3 used_buffer_size "
            "(bytes): 768\n"
            "    buffer1 slice 0: LB_ID: 2 BaseAddr: 768 num_of_readers: 1 used_buffer_size "
            "(bytes): 128\n"
            "\n");
}

}  // namespace
}  // namespace mapping
