/*
 * Exercises data blobs on their own and then an application that owns and indexes them. The blob
 * tests cover the bounds of int16 access, the registration of names and locations, and the limits
 * on extents. The application tests hand over blobs with AddDataBlob, call IndexBlobsByLocation
 * and only then query by processor. Rule violations are fatal checks, so they are tested as deaths
 * whose message must contain the text of the check.
 */
#include "compiler/mapping/compiled_application.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace mapping {
namespace {

using ::testing::HasSubstr;

// The four arguments are all int32_t, so the compiler does not notice a swap: node type, node id,
// memory type, then offset.
IpuMemoryLocation Location(int32_t node_type, int32_t id, int32_t type, int32_t offset) {
  IpuMemoryLocation location;
  location.memory_identifier.node = {node_type, id};
  location.memory_identifier.type = type;
  location.offset = offset;
  return location;
}

// An int16 blob of `entries` entries with `host_bytes` bytes of host memory.
std::unique_ptr<DataBlob> Int16Blob(int32_t entries, int32_t host_bytes) {
  // The order of the calls below matters: set_extent needs the dimension count, and
  // SetParameterEntry needs the extents, since index 0 must be below num_entries(). `entries` must
  // therefore be at least 1.
  auto blob = std::make_unique<DataBlob>("p.data", "p");
  blob->set_data_type(common::software::DATA_TYPE_INT16);
  blob->set_dimensions(1);
  blob->set_extent(0, entries);
  blob->SetParameterEntry("p", 0);
  // With 0 bytes nothing is attached, and the blob's host address stays null. Otherwise the memory
  // starts out zeroed.
  if (host_bytes > 0)
    blob->SetHostMemory(std::unique_ptr<uint8_t[]>(new uint8_t[host_bytes]()), host_bytes);
  return blob;
}

// The name "p" sits at base index 0, so the index of a case is also the entry it reaches.
TEST(DataBlobTest, Int16Bounds) {
  struct Case {
    const char* what;
    int32_t entries, host_bytes, index;
    const char* failure;  // null: accepted
  };
  // Entry 15 covers bytes 30 and 31, so it needs 32 bytes of host memory. With 31 bytes its first
  // byte still fits and its second does not. Index 16 already fails the entry check, which comes
  // before the one on memory.
  const std::vector<Case> cases = {
      {"last entry", 16, 32, 15, nullptr},
      {"past the entries", 16, 32, 16, "index < num_entries()"},
      {"short host memory", 16, 30, 15, "int64_t{host_size_in_bytes()}"},
      // With an odd size the last entry would straddle the end of the memory.
      {"straddling an odd end", 16, 31, 15, "int64_t{host_size_in_bytes()}"},
      {"negative index", 16, 32, -1, "index >= 0"},
  };
  for (const Case& c : cases) {
    auto blob = Int16Blob(c.entries, c.host_bytes);
    if (c.failure == nullptr) {
      // The two bytes of 0x0102 differ from each other and from the zeroed memory, so a write or
      // read of only one byte would show.
      blob->SetParameter("p", 0x0102, c.index);
      EXPECT_EQ(blob->GetParameter("p", c.index), 0x0102) << c.what;
    } else {
      // The write and the read go through the same checks and must fail with the same text.
      EXPECT_DEATH(blob->SetParameter("p", 1, c.index), HasSubstr(c.failure)) << c.what;
      EXPECT_DEATH(blob->GetParameter("p", c.index), HasSubstr(c.failure)) << c.what;
    }
  }
}

TEST(DataBlobTest, ParametersAndLocations) {
  auto blob = Int16Blob(4, 8);
  blob->SetParameterEntry("p", 0);  // the same index again is fine
  blob->SetParameterEntry("b", 2);
  // Names come back in byte order, not in the order of registration: "p" was registered first.
  EXPECT_EQ(blob->GetParameterNames(), (std::vector<std::string>{"b", "p"}));
  EXPECT_EQ(blob->GetParameterName(2), "b");
  EXPECT_DEATH(blob->SetParameterEntry("p", 1),
               HasSubstr("data_parameter_to_location_map_.at(parameter_name) == base_index"));
  // The blob has 4 entries, so 4 is the first index out of range.
  EXPECT_DEATH(blob->SetParameterEntry("c", 4),
               HasSubstr("base_index < num_entries() (4 vs. 4) c"));
  EXPECT_DEATH(blob->SetParameterEntry("c", -1), HasSubstr("base_index >= 0"));
  // Two names are registered by now, "p" and "b", so there is no single one.
  EXPECT_DEATH(blob->GetSingleParameterName(),
               HasSubstr("data_parameter_to_location_map_.size() == 1"));
  EXPECT_DEATH(blob->SetParameter("q", 1, 0),
               HasSubstr("Check failed: HasParameter(parameter_name) "));

  // Equal memory type and offset are fine as long as the node differs.
  blob->AddLocation(Location(STP_NODE, 1, STP_SCALAR_CONSTANT_MEMORY, 0));
  blob->AddLocation(Location(STP_NODE, 2, STP_SCALAR_CONSTANT_MEMORY, 0));
  EXPECT_DEATH(blob->AddLocation(Location(STP_NODE, 1, STP_SCALAR_CONSTANT_MEMORY, 0)),
               HasSubstr("location != l (stp1[stp_const][0] vs. stp1[stp_const][0])"));
  // Node 3 is new, so this location is no duplicate and only the memory type can be at fault.
  EXPECT_DEATH(blob->AddLocation(Location(STP_NODE, 3, STP_VECTOR_MEMORY, 0)),
               HasSubstr("location.memory_identifier.type == l.memory_identifier.type"));

  // This blob has neither dimensions nor host memory, yet both accesses must complain about the
  // data type, which is checked before the index and the memory.
  auto int32_blob = std::make_unique<DataBlob>("w.data", "w");
  int32_blob->set_data_type(common::software::DATA_TYPE_INT32);
  int32_blob->SetParameterEntry("w", 0);
  EXPECT_EQ(int32_blob->num_entries(), 1);  // no dimension: one entry
  EXPECT_DEATH(int32_blob->SetParameter("w", 1, 0),
               HasSubstr("DATA_TYPE_INT16 == data_type_ (int16 vs. int32)"));
  EXPECT_DEATH(int32_blob->GetParameter("w", 0), HasSubstr("(int16 vs. int32)"));
}

TEST(DataBlobTest, ExtentsAreChecked) {
  DataBlob blob("b.data", "b");
  EXPECT_DEATH(blob.set_dimensions(5), HasSubstr("num_dimensions <= kMaxDimensions"));
  blob.set_dimensions(3);
  // After set_dimensions(3) the valid indices are 0 to 2, although a blob has room for four
  // extents.
  EXPECT_DEATH(blob.set_extent(3, 1), HasSubstr("index < dimensions_"));
  EXPECT_DEATH(blob.set_extent(0, -1), HasSubstr("Negative extent"));
  // Extents not yet set are 0, so the product over all three dimensions stays 0 until the last one
  // is given.
  blob.set_extent(0, 16);
  blob.set_extent(1, 16);
  // 16 x 16 x 2^23 entries cannot be held by an int32 host size.
  EXPECT_DEATH(blob.set_extent(2, 1 << 23), HasSubstr("Data blob too large: b.data"));
}

TEST(CompiledApplicationTest, IndexByLocation) {
  CompiledApplication application(1);
  auto scalar = Int16Blob(4, 0);
  scalar->AddLocation(Location(STP_NODE, 3, STP_SCALAR_CONSTANT_MEMORY, 64));
  scalar->AddLocation(Location(STP_NODE, 1, STP_SCALAR_CONSTANT_MEMORY, 32));
  auto second = Int16Blob(4, 0);
  second->AddLocation(Location(STP_NODE, 1, STP_SCALAR_DATA_MEMORY, 0));
  auto vector = Int16Blob(4, 0);
  vector->AddLocation(Location(STP_NODE, 1, STP_VECTOR_MEMORY, 0));
  // The unique_ptrs are moved into the application below, so raw pointers are kept for the
  // comparisons.
  DataBlob* scalar_ptr = scalar.get();
  DataBlob* second_ptr = second.get();
  application.AddDataBlob(std::move(scalar));
  application.AddDataBlob(std::move(second));
  application.AddDataBlob(std::move(vector));
  // Ids follow the order of adding, starting at 0: the three blobs have 0, 1 and 2, and 3 is the
  // first unknown id.
  EXPECT_EQ(application.GetDataBlobById(1), second_ptr);
  EXPECT_DEATH(application.GetDataBlobById(3), HasSubstr("it != data_blob_by_id_map_.end()"));

  application.IndexBlobsByLocation();
  EXPECT_TRUE(application.indexed());
  EXPECT_TRUE(application.HasStpScalarConstants(1));
  EXPECT_FALSE(application.HasStpScalarConstants(2));
  EXPECT_TRUE(application.HasStpScalarConstants(3));
  // Processor 3 is the highest one with a scalar blob. For 4 the question is answered with false,
  // while fetching the list is fatal.
  EXPECT_FALSE(application.HasStpScalarConstants(4));
  EXPECT_DEATH(application.GetStpScalarConstants(4),
               HasSubstr("stp_id <= stp_scalar_constants_.size()"));
  EXPECT_DEATH(application.HasStpScalarConstants(0), HasSubstr("stp_id >= 1"));
  // Scalar data memory counts here along with scalar constant memory, but vector memory does not.
  // The blob at offset 0 comes before the one at offset 32, although it was added later.
  const auto& stp1 = application.GetStpScalarConstants(1);
  ASSERT_EQ(stp1.size(), 2u);
  EXPECT_EQ(stp1[0].first, second_ptr);
  EXPECT_EQ(stp1[1].first, scalar_ptr);
  EXPECT_EQ(application.vector_blobs().size(), 1u);

  EXPECT_EQ(application.FindBlobsWithParameter("p").size(), 3u);
  EXPECT_EQ(application.FindDataBlob({STP_NODE, 3}, "p"), scalar_ptr);
  // The node type has to match too, and a miss gives null instead of a fatal check.
  EXPECT_EQ(application.FindDataBlob({LBP_NODE, 3}, "p"), nullptr);

  // Locations print in the order they were added, 3 before 1, whatever the index by processor
  // looks like.
  std::ostringstream os;
  os << application;
  EXPECT_THAT(os.str(), HasSubstr("Application: \n  [p.data:p:data:int16:null:size 0:"
                                  "stp3[stp_const][64]:stp1[stp_const][32]:]\n"));
}

TEST(CompiledApplicationTest, ScalarLocationOfProcessorZeroIsRejected) {
  CompiledApplication application(1);
  auto blob = Int16Blob(1, 0);
  blob->AddLocation(Location(STP_NODE, 0, STP_SCALAR_CONSTANT_MEMORY, 0));
  // Adding the blob succeeds; the bad processor id is only noticed while indexing. Ids of stencil
  // processors start at 1.
  application.AddDataBlob(std::move(blob));
  EXPECT_DEATH(application.IndexBlobsByLocation(), HasSubstr("stp_id >= 1"));
}

}  // namespace
}  // namespace mapping
