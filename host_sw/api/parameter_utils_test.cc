/*
 * Checks the translations between host API data and hardware buffer descriptions, and the writers
 * that lay blobs into a vector-memory image. The first tests are plain functions over small
 * tables: shapes, numeric types, blob descriptions and host memory, transfer strides, node records
 * and printing. The image tests share a fixture that builds a small locked image and floods it
 * with a marker byte, so that written, copied and untouched lanes can be told apart by reading
 * them back at computed byte offsets. Fatal preconditions are checked with death tests that match
 * the failed check's text, while refusals that return false are checked through the log and an
 * unchanged image.
 */
#include "host_sw/api/parameter_utils.h"

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/math_helpers.h"
#include "gtest/gtest.h"
#include "hardware/lib/ion/ion.h"
#include "host_sw/api/device_buffer.h"
#include "host_sw/api/node.h"
#include "host_sw/api/numeric_type.h"
#include "host_sw/api/testing/log_records.h"
#include "host_sw/api/testing/osk_shape.h"
#include "host_sw/api/testing/recording_ion.h"

namespace {

using common::software::DATA_TYPE_INT16;
using common::software::DATA_TYPE_INT32;
using common::software::DATA_TYPE_INT8;
using common::software::DATA_TYPE_UINT8;

using osk_testing::Shape;

// Builds a location on an STP node. The offset is in bytes, as the image tests rely on: 512 there
// moves a blob by one whole 16 x 16 plane.
mapping::IpuMemoryLocation Location(int32_t memory_type, int32_t offset = 0, int32_t stp = 0) {
  mapping::IpuMemoryLocation location;
  location.memory_identifier.node.node_type = mapping::STP_NODE;
  location.memory_identifier.node.id = stp;
  location.memory_identifier.type = memory_type;
  location.offset = offset;
  return location;
}

// A blob of 16-bit values 0, 1, 2, ... with the given extents.
std::unique_ptr<mapping::DataBlob> Blob(int32_t data_type, std::vector<int32_t> extents,
                                        int32_t memory_type, bool with_memory = true) {
  auto blob = std::make_unique<mapping::DataBlob>("blob", "buffer");
  blob->set_data_type(data_type);
  blob->set_dimensions(static_cast<int32_t>(extents.size()));
  for (size_t i = 0; i < extents.size(); ++i) blob->set_extent(i, extents[i]);
  blob->AddLocation(Location(memory_type));
  // Without memory the blob keeps only its type, extents and location, which is the state
  // AllocateDataBlobHostMemory looks for.
  if (with_memory) {
    // Two bytes are reserved per entry whatever `data_type` says, because the values written below
    // are 16 bits wide.
    const int32_t size = static_cast<int32_t>(2 * blob->num_entries());
    std::unique_ptr<uint8_t[]> memory(new uint8_t[size]);
    for (int32_t i = 0; i < size / 2; ++i) {
      const uint16_t v = static_cast<uint16_t>(i);
      // Copying the bytes avoids reading or writing a uint16_t through a byte pointer, and leaves
      // the value in the host's byte order, which At() reads back the same way.
      memcpy(memory.get() + 2 * i, &v, 2);
    }
    // The blob takes ownership here, so `memory` is empty afterwards. The size passed is in bytes,
    // not entries.
    blob->SetHostMemory(std::move(memory), size);
  }
  return blob;
}

TEST(ShapeDescriptionTest, ExtentsBecomeWidthHeightPlanesAndComponents) {
  const hardware::BufferDescription d =
      ParameterUtils::ShapeToBufferDescription(Shape({640, 480, 3, 2}), 8);
  EXPECT_EQ(d.width_, 640);
  EXPECT_EQ(d.height_, 480);
  EXPECT_EQ(d.planes_, 3);
  EXPECT_EQ(d.components_per_plane_, 2);
  EXPECT_EQ(d.bits_per_component_, 8);
  EXPECT_EQ(d.layout_, hardware::BUFFER_LAYOUT_LINEAR);
  EXPECT_EQ(d.memory_space_, hardware::BUFFER_MEMORY_SPACE_NONE);
  EXPECT_EQ(d.share_fd, -1);
  // Dimensions that the shape does not have count as extent 1, so a one-dimensional shape of 7
  // becomes a single row.
  const hardware::BufferDescription one = ParameterUtils::ShapeToBufferDescription(Shape({7}), 16);
  EXPECT_EQ(one.width_, 7);
  EXPECT_EQ(one.height_, 1);
}

TEST(ShapeDescriptionDeathTest, RefusesBadShapes) {
  // Four extents are filled in and only the count is raised to 5, so the check on the number of
  // dimensions is what stops the call.
  OskShape five = Shape({4, 4, 4, 4});
  five.dimensions = 5;
  EXPECT_DEATH(ParameterUtils::ShapeToBufferDescription(five, 8),
               "Unimplemented code Invalid dimension: 5");
  EXPECT_DEATH(ParameterUtils::ShapeToBufferDescription(Shape({}), 8), "Invalid dimension: 0");
  // Both extents are valid here; only the kind of dimension 1 differs from OSK_ACTUAL_SIZE, which
  // shows that dimensions after the first are checked too.
  OskShape max_kind = Shape({4, 4});
  max_kind.dim[1].kind = OSK_MAX_SIZE;
  EXPECT_DEATH(ParameterUtils::ShapeToBufferDescription(max_kind, 8),
               "shape.dim\\[i\\].kind == OSK_ACTUAL_SIZE");
  // 2^31 would wrap to a negative width.
  EXPECT_DEATH(ParameterUtils::ShapeToBufferDescription(Shape({1ull << 31, 2}), 8),
               "extent of dimension 0 too large: 2147483648");
}

TEST(ShapeDescriptionTest, DmaLimits) {
  hardware::IpuDescription ipu;
  // The limits are inclusive: 4 planes of 2 components pass, while 5 planes or 3 components fail.
  // Width and height are not limited by this check, so 2^20 x 2^20 fits, and absent dimensions
  // cannot exceed a limit.
  ipu.dma_desc.max_planes = 4;
  ipu.dma_desc.max_components_per_plane = 2;
  struct Case {
    std::vector<uint64_t> extents;
    bool fits;
  } cases[] = {
      {{1u << 20, 1u << 20}, true}, {{8, 8, 4, 2}, true}, {{8, 8, 5}, false},
      {{8, 8, 4, 3}, false},        {{8}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParameterUtils::ShapeFitsDmaLimits(Shape(c.extents), ipu), c.fits)
        << c.extents.size() << " dims";
  }
}

TEST(NumericTypeTableTest, BitsAndBufferTypes) {
  struct Case {
    OskNumericType type;
    int32_t bits;
    hardware::BufferNumericType numeric;
  } cases[] = {
      {OSK_INT8, 8, hardware::BUFFER_NUMERIC_TYPE_SINT},
      {OSK_UINT8, 8, hardware::BUFFER_NUMERIC_TYPE_UINT},
      {OSK_INT16, 16, hardware::BUFFER_NUMERIC_TYPE_SINT},
      {OSK_UINT16, 16, hardware::BUFFER_NUMERIC_TYPE_UINT},
      {OSK_INT32, 32, hardware::BUFFER_NUMERIC_TYPE_SINT},
      {OSK_UINT32, 32, hardware::BUFFER_NUMERIC_TYPE_UINT},
      {OSK_FLOAT16, 16, hardware::BUFFER_NUMERIC_TYPE_FLOAT},
      {OSK_FLOAT32, 32, hardware::BUFFER_NUMERIC_TYPE_FLOAT},
      {OSK_UINT10, 10, hardware::BUFFER_NUMERIC_TYPE_UINT},
      {OSK_UINT12, 12, hardware::BUFFER_NUMERIC_TYPE_UINT},
  };
  // Storage types are allowed throughout, since the table includes UINT10 and UINT12, which are
  // refused otherwise. Their widths are the exact 10 and 12 bits, not rounded up to 16.
  for (const Case& c : cases) {
    EXPECT_EQ(ParameterUtils::BitsPerComponent(c.type, true), c.bits) << c.type;
    EXPECT_EQ(ParameterUtils::ToBufferNumericType(c.type, true), c.numeric) << c.type;
  }
}

TEST(NumericTypeTableDeathTest, StorageAndPackedTypes) {
  // UINT10 lies beyond the processor types 0-7, so it is fatal without the storage permission. The
  // packed type in the next two checks is fatal even with that permission.
  EXPECT_DEATH(ParameterUtils::BitsPerComponent(OSK_UINT10, false),
               "osk_numeric_type < OSK_kMaxProcessorNumericType");
  EXPECT_DEATH(ParameterUtils::ToBufferNumericType(OSK_PACKED_UINT_6_5_6, true),
               "Converting OSK_NUMERIC_TYPE to BUFFER_NUMERIC_TYPE not supported for: ");
  EXPECT_DEATH(ParameterUtils::BitsPerComponent(OSK_PACKED_UINT_6_5_6, true),
               "Determining BitsPerComponent not supported for OSK_NUMERIC_TYPE: ");
}

TEST(DataBlobDescriptionTest, EntryWidthAndEmulation) {
  // A component is as wide as the larger of the element and the memory's entry. Ten 8-bit values
  // therefore become ten 16-bit components. Ten 32-bit values stay ten components of 32 bits, or
  // become 20 of 16 bits when emulated, so the total size is the same either way.
  struct Case {
    int32_t data_type;
    bool emulate;
    int64_t width;
    int64_t bits;
  } cases[] = {
      {DATA_TYPE_INT8, false, 10, 16},
      {DATA_TYPE_INT32, true, 20, 16},
      {DATA_TYPE_INT32, false, 10, 32},
  };
  for (const Case& c : cases) {
    auto blob = Blob(c.data_type, {10}, mapping::STP_SCALAR_CONSTANT_MEMORY);
    const hardware::BufferDescription d =
        ParameterUtils::DataBlobDescription(*blob, false, c.emulate);
    EXPECT_EQ(d.width_, c.width) << c.data_type;
    EXPECT_EQ(d.bits_per_component_, c.bits) << c.data_type;
    EXPECT_EQ(d.memory_space_, hardware::BUFFER_MEMORY_SPACE_HOST);
    // Nothing is allocated when the second argument is false: the description points at the blob's
    // own memory and must not outlive it.
    EXPECT_EQ(d.GetBaseAddressAsPointer(), blob->host_address());
  }
  // Fresh memory is zeroed and is not the blob's.
  auto blob = Blob(DATA_TYPE_INT16, {4, 4}, mapping::STP_SCALAR_DATA_MEMORY);
  // Here the description owns a separate allocation of 4 x 4 entries of 2 bytes, 32 bytes in all.
  // The blob's own values start 0, 1, 2, so the zero check below also shows that they were not
  // copied.
  hardware::BufferDescription fresh = ParameterUtils::DataBlobDescription(*blob, true, false);
  ASSERT_NE(fresh.GetBaseAddressAsPointer(), blob->host_address());
  ASSERT_EQ(fresh.ComputeSize(), 32);
  const uint8_t* p = static_cast<const uint8_t*>(fresh.GetBaseAddressAsPointer());
  EXPECT_EQ(std::vector<uint8_t>(p, p + 32), std::vector<uint8_t>(32, 0));
  // The blob never received this memory, so the caller has to free it.
  fresh.FreeHostMemory();
}

TEST(DataBlobHostMemoryTest, AllocatesZeroedOncePerBlob) {
  mapping::CompiledApplication application(1);
  // The first blob has no memory and needs 3 x 2 entries of 4 bytes, 24 bytes. The second already
  // has memory and must keep it.
  application.AddDataBlob(Blob(DATA_TYPE_INT32, {3, 2}, mapping::STP_SCALAR_DATA_MEMORY, false));
  application.AddDataBlob(Blob(DATA_TYPE_INT16, {4}, mapping::STP_SCALAR_DATA_MEMORY, true));
  const mapping::CompiledMemoryBlob* fresh = application.memory_blobs()[0].get();
  const mapping::CompiledMemoryBlob* kept = application.memory_blobs()[1].get();
  // Taken before the call, so that a replaced array would show up as a changed pointer.
  const uint8_t* kept_memory = kept->host_address();
  EXPECT_EQ(ParameterUtils::AllocateDataBlobHostMemory(&application), OSK_SUCCESS);
  ASSERT_EQ(fresh->host_size_in_bytes(), 24);
  EXPECT_EQ(std::vector<uint8_t>(fresh->host_address(), fresh->host_address() + 24),
            std::vector<uint8_t>(24, 0));
  EXPECT_EQ(kept->host_address(), kept_memory);
  const uint8_t* first = fresh->host_address();
  // A second call finds memory on both blobs and must leave it in place, so pointers handed out
  // after the first call stay valid.
  ParameterUtils::AllocateDataBlobHostMemory(&application);
  EXPECT_EQ(fresh->host_address(), first);
}

// Vector memory entries are 16 bits wide: an 8-bit blob placed there gets
// two bytes an entry, as its image writers read; elsewhere it keeps one.
// The upload writers read every processor-memory blob with its entry-wide
// description, scalar constants included.
TEST(DataBlobHostMemoryTest, ProcessorMemoryBlobsAreEntryWide) {
  const struct {
    int32_t memory_type;
    int32_t bytes;
  } cases[] = {{mapping::STP_VECTOR_BROADCAST_MEMORY, 512},
               {mapping::STP_VECTOR_MEMORY, 512},
               {mapping::STP_SCALAR_CONSTANT_MEMORY, 512}};
  for (const auto& c : cases) {
    // Adds the memory type to any failure message, since the expected size is the same in the
    // three cases.
    SCOPED_TRACE(c.memory_type);
    mapping::CompiledApplication application(1);
    // The blob starts without memory, so the size read below is the one the allocation chose: 256
    // entries of 2 bytes, not 256 bytes.
    application.AddDataBlob(Blob(DATA_TYPE_UINT8, {256}, c.memory_type, false));
    ParameterUtils::AllocateDataBlobHostMemory(&application);
    EXPECT_EQ(application.memory_blobs()[0]->host_size_in_bytes(), c.bytes);
  }
}

// A fake device buffer is not needed for the geometry: the span helper
// applies the same strides as the bound description.
TEST(TransferDescriptionTest, StridesSetRowAndPlaneStride) {
  JobTransfer transfer;
  transfer.source = DMA_CHANNEL_TERMINAL_DRAM;
  transfer.destination = DMA_CHANNEL_TERMINAL_LBP;
  transfer.shape = Shape({640, 480, 1, 1});
  transfer.kernel_element_type = OSK_UINT16;
  transfer.storage_element_type = OSK_UINT16;
  // Strides are in bytes: 2 for a 16-bit pixel and 640 x 2 = 1280 for a tightly packed row. The
  // span is then 1280 x 480 = 614400.
  transfer.late_buffer.strides[0] = 2;
  transfer.late_buffer.strides[1] = 1280;
  transfer.late_buffer.strides[2] = 0;
  transfer.late_buffer.strides[3] = 2;
  EXPECT_EQ(ParameterUtils::TransferNodeSpanBytes(transfer), 614400);
  // A larger row stride spans more bytes.
  transfer.late_buffer.strides[1] = 2048;
  // The last row counts with its full stride: 2048 x 480 = 983040 bytes, not 2048 x 479 + 1280 =
  // 982272. Code that sizes a buffer from this span must include the padding after the last row.
  EXPECT_EQ(ParameterUtils::TransferNodeSpanBytes(transfer), 2048 * 480);
}

TEST(TransferDescriptionDeathTest, StrideMismatches) {
  JobTransfer transfer;
  transfer.source = DMA_CHANNEL_TERMINAL_DRAM;
  transfer.shape = Shape({640, 480, 1, 1});
  // A pixel stride of 4 bytes is 32 bits, which does not agree with the element size that the
  // description derives from the node's types.
  transfer.late_buffer.strides[0] = 4;
  EXPECT_DEATH(ParameterUtils::TransferNodeSpanBytes(transfer),
               "buffer_desc.pixelgroup_stride_in_bits_ == 8 \\* stride|pixelgroup_stride_in_bits_");
  // The stride goes back to 0 so that the differing storage and kernel types are what stops the
  // second call, not the stride check.
  transfer.late_buffer.strides[0] = 0;
  transfer.storage_element_type = OSK_UINT8;
  EXPECT_DEATH(ParameterUtils::TransferNodeSpanBytes(transfer), "storage == kernel");
}

// Ten-bit and packed kernels have no geometry of their own.
TEST(TransferDescriptionDeathTest, KernelTypesWithoutAGeometry) {
  for (OskNumericType type : {OSK_UINT10, OSK_PACKED_UINT_6_5_6}) {
    JobTransfer transfer;
    transfer.source = DMA_CHANNEL_TERMINAL_DRAM;
    transfer.shape = Shape({640, 480, 1, 1});
    // Kernel and storage get the same type, so the check that the two match cannot be the cause;
    // the death has to come from the list of supported kernel types.
    transfer.kernel_element_type = type;
    transfer.storage_element_type = type;
    EXPECT_DEATH(ParameterUtils::TransferNodeSpanBytes(transfer),
                 "parameter_utils\\.cc:[0-9]+ Check failed: "
                 "node\\.kernel_element_type == OSK_INT8 \\|\\| "
                 "node\\.kernel_element_type == OSK_INT16 \\|\\| "
                 "node\\.kernel_element_type == OSK_INT32 \\|\\| "
                 "node\\.kernel_element_type == OSK_UINT8 \\|\\| "
                 "node\\.kernel_element_type == OSK_UINT16 \\|\\| "
                 "node\\.kernel_element_type == OSK_UINT32 \\|\\| "
                 "node\\.kernel_element_type == OSK_FLOAT32 \\|\\| "
                 "node\\.kernel_element_type == OSK_FLOAT16 \n")
        << type;
  }
}

// The second list given to Shape holds the dimension starts. Region bounds are inclusive, so a
// start of 8 and an extent of 480 give rows 8 to 8 + 480 - 1 = 487, and columns 0 to 639. A node
// used for OSK_MEMORY_WRITE is reported as an output.
TEST(ResolveTransferNodeTest, OutputNodeRegion) {
  OskCreateTransferNodeInfo info;
  OskQuarnDefaultCreateTransferNodeInfo(&info);
  info.use = OSK_MEMORY_WRITE;
  info.parameter_type.shape = Shape({640, 480}, {0, 8});
  OskNodeHandle node = nullptr;
  ASSERT_EQ(OskQuarnCreateTransferNode(&info, &node), OSK_SUCCESS);
  const std::list<TransferNodeParameter> parameters =
      ParameterUtils::ResolveTransferNodeParameter({node}, {"out"});
  ASSERT_EQ(parameters.size(), 1u);
  const TransferNodeParameter& p = parameters.front();
  EXPECT_EQ(p.name, "__osk_internal_node_outout");
  EXPECT_FALSE(p.is_input);
  EXPECT_EQ(p.region.left, 0);
  EXPECT_EQ(p.region.right, 639);
  EXPECT_EQ(p.region.top, 8);
  EXPECT_EQ(p.region.bottom, 487);
  // The returned records are separate from the node handle, which the test created and so has to
  // delete.
  OskQuarnDeleteNode(node);
}

TEST(MemoryPrintingTest, IdentifiersLocationsAndTypes) {
  std::ostringstream location;
  // The text reads node and id, then memory, then byte offset, each of the last two in brackets.
  location << Location(mapping::STP_SCALAR_CONSTANT_MEMORY, 64, 1);
  EXPECT_EQ(location.str(), "stp1[stp_const][64]");
  std::ostringstream types;
  // The value 9 is outside the enumeration and prints nothing, which leaves the two commas side by
  // side in the expected string.
  types << DATA_TYPE_INT8 << "," << common::software::DATA_TYPE_FLOAT32 << ","
        << static_cast<common::software::DataType>(9) << ",";
  EXPECT_EQ(types.str(), "int8,float32,,");
  // Log lines print names too, not the numbers behind the enumerations.
  std::string text;
  LOG_TO_STRING(INFO, &text) << DATA_TYPE_INT8 << " " << OSK_UINT16 << " "
                             << Location(mapping::STP_VECTOR_MEMORY, 8, 2);
  // The log line may carry a prefix of its own, so the text is searched for rather than compared
  // whole.
  EXPECT_NE(text.find("int8 uint16 stp2[stp_vector_memory][8]"), std::string::npos) << text;
}

// --- Vector memory images, W = H = 16.

class VramImageTest : public ::testing::Test {
 protected:
  // One plane is 16 x 16 lanes of 2 bytes, 512 bytes, and 4 entries give 4 planes, 2048 bytes.
  // Lane groups of 4 x 2 hold 8 lanes, 16 bytes, so a plane has 32 groups in 8 rows of 4. The
  // expected numbers in the image tests depend on these sizes.
  void SetUp() override {
    ion_internal::ResetInterfaceGeneration();
    osk_testing::InstallRecordingIon(false);
    stp_.simd_width_ = 16;
    stp_.simd_height_ = 16;
    stp_.private_memory_entries_ = 4;
    stp_.lane_group_width_ = 4;
    stp_.lane_group_height_ = 2;
    image_.Initialize(stp_);
    image_.Lock();
    Base();
    // An untouched lane now reads 0xeeee. Without this marker, padding zeros could not be told
    // from lanes that were never written.
    memset(Base(), 0xee, Size());
  }
  // Pairs with the Lock() in SetUp and runs before image_ is destroyed.
  void TearDown() override { image_.Unlock(); }

  uint8_t* Base() {
    return static_cast<uint8_t*>(image_.ImageDescriptionForHost().GetBaseAddressAsPointer());
  }
  int64_t Size() { return image_.ImageDescriptionForHost().ComputeSize(); }
  // Takes a byte offset into the image, not a lane index, so lane n of plane 0 in stored order is
  // At(2 * n).
  uint16_t At(int64_t byte) {
    uint16_t v;
    memcpy(&v, Base() + byte, 2);
    return v;
  }
  // The 16-bit lanes of lane group `g` (8 lanes each) of plane 0.
  std::vector<uint16_t> Group(int32_t g) {
    std::vector<uint16_t> lanes;
    // A group's lanes lie next to each other because a 4 x 2 group is exactly half of a 4 x 4
    // tile. The upper and lower halves of one tile are thus groups g and g + 1 for even g.
    for (int k = 0; k < 8; ++k) lanes.push_back(At(16 * g + 2 * k));
    return lanes;
  }

  hardware::StpDescription stp_;
  VectorRamImage image_;
};

TEST_F(VramImageTest, TiledLayoutPlacesEachLane) {
  auto blob = Blob(DATA_TYPE_INT16, {16, 16, 2}, mapping::STP_VECTOR_MEMORY);
  ParameterUtils::WriteBlobToVramImage(stp_, &image_, *blob, blob->first_location());
  // Value (x 5, y 6) of plane 1 is 256 + 6 * 16 + 5.
  EXPECT_EQ(At(690), 256 + 6 * 16 + 5);
  for (int32_t p = 0; p < 2; ++p) {
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t x = 0; x < 16; ++x) {
        // Each term steps over a larger unit: 2 bytes a lane, 8 a tile row, 32 a tile, with 4
        // tiles across the array, and 512 a plane.
        const int64_t byte = 512 * p + ((y / 4) * 4 + x / 4) * 32 + (y % 4) * 8 + (x % 4) * 2;
        ASSERT_EQ(At(byte), p * 256 + y * 16 + x) << p << " " << x << " " << y;
      }
    }
  }
  // Nothing past the two planes.
  EXPECT_EQ(At(1024), 0xeeee);
}

// Stored blobs whose shape, partitions or place do not fit the lane array
// or the image: each is refused naming the check it breaks, and the image
// keeps every byte.
TEST_F(VramImageTest, BlobsThatDoNotFitAreRefused) {
  auto narrow = Blob(DATA_TYPE_INT16, {8, 16}, mapping::STP_VECTOR_MEMORY);
  auto short_rows = Blob(DATA_TYPE_INT16, {16, 8}, mapping::STP_VECTOR_MEMORY);
  auto flat = Blob(DATA_TYPE_INT16, {256}, mapping::STP_VECTOR_MEMORY);
  // Four planes fit only from offset 0.
  auto full = Blob(DATA_TYPE_INT16, {16, 16, 4}, mapping::STP_VECTOR_MEMORY);
  mapping::IpuMemoryLocation shifted = full->first_location();
  // One plane further on, the blob would end at 512 + 4 * 512 = 2560, past the 2048 bytes of the
  // image.
  shifted.offset = 512;
  mapping::IpuMemoryLocation negative = full->first_location();
  negative.offset = -32;
  // 40 values need 5 planes; the image holds 4.
  auto many = Blob(DATA_TYPE_INT16, {40}, mapping::STP_VECTOR_BROADCAST_MEMORY);
  // 16 partitions repeat after 16 lane-group rows; the array has 8.
  auto sixteen = Blob(DATA_TYPE_INT16, {16}, mapping::STP_VECTOR_BROADCAST_MEMORY);
  sixteen->partition_parameters().partition_bits_ = 4;
  auto no_partitions = Blob(DATA_TYPE_INT16, {16}, mapping::STP_VECTOR_BROADCAST_MEMORY);
  // The accepted range is 0 to 15, so 16 is the first value refused.
  no_partitions->partition_parameters().partition_bits_ = 16;
  const struct {
    const char* what;
    const mapping::DataBlob* blob;
    mapping::IpuMemoryLocation location;
    bool partitioned;
    const char* logged;
  } cases[] = {
      {"narrow", narrow.get(), narrow->first_location(), false,
       "data_blob->extent(0) == stp_desc.simd_width_: blob blob"},
      {"short rows", short_rows.get(), short_rows->first_location(), false,
       "data_blob->extent(1) == stp_desc.simd_height_: blob blob"},
      {"one dimension", flat.get(), flat->first_location(), false,
       "blob.dimensions() >= 2: blob blob"},
      {"shifted", full.get(), shifted, false, "blob blob at 512 with 4 planes does not fit"},
      {"before the image", full.get(), negative, false,
       "blob blob at -32 with 4 planes does not fit"},
      {"five planes", many.get(), many->first_location(), true, "with 5 planes does not fit"},
      {"sixteen partitions", sixteen.get(), sixteen->first_location(), true,
       "num_lane_group_rows % num_unique_lane_group_rows == 0: blob blob of 16 partitions"},
      {"partition bits", no_partitions.get(), no_partitions->first_location(), true,
       "partition_bits >= 0 && partition_bits < 16 partition bits 16: blob blob"},
  };
  // One snapshot serves the whole table because no case may change the image; a stray write would
  // also fail the cases after it.
  const std::vector<uint8_t> untouched(Base(), Base() + Size());
  for (const auto& c : cases) {
    // Clearing first keeps a message logged by an earlier case from satisfying this one.
    android_log::Clear();
    const bool written =
        c.partitioned
            ? ParameterUtils::WritePartitionedBlobToVramImage(stp_, &image_, *c.blob, c.location)
            : ParameterUtils::WriteBlobToVramImage(stp_, &image_, *c.blob, c.location);
    EXPECT_FALSE(written) << c.what;
    EXPECT_TRUE(osk_testing::Logged(c.logged)) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(Base(), Base() + Size()), untouched) << c.what;
  }
}

TEST_F(VramImageTest, WritesNeedALockedImage) {
  // The blob itself fits the image exactly, so only the missing lock, and then the null image, can
  // stop the calls below.
  auto full = Blob(DATA_TYPE_INT16, {16, 16, 4}, mapping::STP_VECTOR_MEMORY);
  VectorRamImage unlocked;
  unlocked.Initialize(stp_);
  EXPECT_DEATH(ParameterUtils::WriteBlobToVramImage(stp_, &unlocked, *full, full->first_location()),
               "locked");
  EXPECT_DEATH(ParameterUtils::WriteBlobToVramImage(stp_, nullptr, *full, full->first_location()),
               "vram_image != nullptr");
}

TEST_F(VramImageTest, BroadcastOfThreeValuesFillsEveryGroup) {
  auto blob = Blob(DATA_TYPE_INT16, {3}, mapping::STP_VECTOR_BROADCAST_MEMORY);
  ParameterUtils::WritePartitionedBlobToVramImage(stp_, &image_, *blob, blob->first_location());
  // Three values fill lanes 0 to 2 of a group, and the other five are written as 0 rather than
  // left at the marker. One plane is enough, so plane 1, from byte 512, stays untouched.
  const std::vector<uint16_t> expected = {0, 1, 2, 0, 0, 0, 0, 0};
  for (int32_t g = 0; g < 32; ++g) ASSERT_EQ(Group(g), expected) << g;
  EXPECT_EQ(At(512), 0xeeee);
}

TEST_F(VramImageTest, FullPlaneWritesUniqueRowsAndCopiesThem) {
  // Eight values fill a group exactly: no padding, and still a single plane.
  auto blob = Blob(DATA_TYPE_INT16, {8}, mapping::STP_VECTOR_BROADCAST_MEMORY);
  ParameterUtils::WritePartitionedBlobToVramImage(stp_, &image_, *blob, blob->first_location());
  const std::vector<uint16_t> expected = {0, 1, 2, 3, 4, 5, 6, 7};
  // Rows 0-1 are the first 8 groups; rows 2-7 are copies of them.
  for (int32_t g = 0; g < 32; ++g) ASSERT_EQ(Group(g), expected) << g;
}

TEST_F(VramImageTest, TwoPartitionsAlternateByRow) {
  auto blob = Blob(DATA_TYPE_INT16, {16}, mapping::STP_VECTOR_BROADCAST_MEMORY);
  // One bit gives 2 partitions, and value i goes to partition i % 2, lane i / 2: value 5 lands in
  // partition 1, lane 2. With 2 x 8 lanes, the 16 values fit in one plane.
  blob->partition_parameters().partition_bits_ = 1;
  ParameterUtils::WritePartitionedBlobToVramImage(stp_, &image_, *blob, blob->first_location());
  const std::vector<uint16_t> even = {0, 2, 4, 6, 8, 10, 12, 14};
  const std::vector<uint16_t> odd = {1, 3, 5, 7, 9, 11, 13, 15};
  // Each pair of rows is 8 groups: column j's row r, then its row r + 1.
  for (int32_t g = 0; g < 32; ++g) ASSERT_EQ(Group(g), g % 2 == 0 ? even : odd) << g;
}

TEST_F(VramImageTest, PartitionedRefusals) {
  auto blob = Blob(DATA_TYPE_INT16, {8}, mapping::STP_VECTOR_BROADCAST_MEMORY);
  hardware::StpDescription tall = stp_;
  // Groups of 1 x 8 still hold 8 lanes and have power-of-two sides, so they pass that check and
  // fail on the remainder instead, the same condition that round_up_to_remainder enforces.
  tall.lane_group_height_ = 8;
  tall.lane_group_width_ = 1;
  EXPECT_DEATH(
      ParameterUtils::WritePartitionedBlobToVramImage(tall, &image_, *blob, blob->first_location()),
      "remainder < modulo");
  hardware::StpDescription odd = stp_;
  // A width of 3 breaks the power-of-two precondition. This is a fatal check, unlike a blob that
  // does not fit, which is refused with false.
  odd.lane_group_width_ = 3;
  EXPECT_DEATH(
      ParameterUtils::WritePartitionedBlobToVramImage(odd, &image_, *blob, blob->first_location()),
      "is_power_of_two\\(stp_desc.lane_group_width_\\)");
}

TEST(FillLaneGroupRowsDeathTest, OddLength) {
  uint8_t destination[64];
  const uint8_t source[4] = {};
  // The length counts bytes of 16-bit values, so an odd one would end in the middle of a value.
  EXPECT_DEATH(ParameterUtils::FillLaneGroupRows(destination, source, 3, 4, 0, 1, 1),
               "\\(n & 1\\) == 0");
  // Two rows of 2 columns make 4 groups of 4 lanes, 8 bytes each, so the result lies 32 bytes on.
  // The position depends on the groups written, not on the 4 source bytes.
  EXPECT_EQ(ParameterUtils::FillLaneGroupRows(destination, source, 4, 4, 0, 2, 1),
            destination + 4 * 8);
}

TEST(RoundUpToRemainderTest, Table) {
  // The result is the smallest number not below the first argument that leaves the given
  // remainder: 13 = 3 * 4 + 1. A number that already fits is returned as it is, and negative input
  // also rounds upwards, from -5 to -4. A remainder equal to the modulo can never occur, so it is
  // fatal.
  EXPECT_EQ(base::round_up_to_remainder(10, 4, 1), 13);
  EXPECT_EQ(base::round_up_to_remainder(13, 4, 1), 13);
  EXPECT_EQ(base::round_up_to_remainder(-5, 4, 0), -4);
  EXPECT_DEATH(base::round_up_to_remainder(3, 4, 4), "remainder < modulo");
}

}  // namespace
