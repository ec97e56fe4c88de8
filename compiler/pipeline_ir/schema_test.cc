/*
 * Pins down how the generated messages treat presence, oneofs, repeated integers, unknown enum
 * values and negative numbers, comparing encoded bytes or sizes where the wire form matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "compiler/pipeline_ir/proto/pipeline_ir.pb.h"
#include "compiler/pipeline_ir/test_util.h"

namespace pipeline_ir {
namespace {

using ::pipeline_ir::testing::ParseText;

TEST(SchemaTest, PresenceAndOneofs) {
  PipelineIr ir;
  ASSERT_TRUE(ir.ParseFromString(""));
  EXPECT_FALSE(ir.has_target_device_hash());
  EXPECT_EQ(ir.pipeline_graph().stage_map_size(), 0);
  // Zero equals the value read from an unset field, yet setting it makes the field present.
  ir.set_target_device_hash(0);
  EXPECT_TRUE(ir.has_target_device_hash());

  PaddingParameter padding = ParseText<PaddingParameter>("method: CONSTANT period: 3");
  // value and period share a oneof, so setting one clears the other.
  padding.set_value(1);
  EXPECT_FALSE(padding.has_period());

  LineBufferSizeParameter size = ParseText<LineBufferSizeParameter>("sb_size { sb_rows: 4 }");
  size.mutable_fb_size()->set_fb_rows(8);
  EXPECT_FALSE(size.has_sb_size());
  // Reading the cleared member gives a default message, not the old 4.
  EXPECT_EQ(size.sb_size().sb_rows(), 0);
}

TEST(SchemaTest, RepeatedIntsAreWrittenUnpackedAndReadPacked) {
  Stage stage;
  stage.add_input_buffer_id(1);
  stage.add_input_buffer_id(300);
  // Field 3, wire type 0, once per element.
  EXPECT_EQ(stage.SerializeAsString(), std::string("\x18\x01\x18\xac\x02", 5));
  Stage packed;
  // Here field 3 has wire type 2 with a three-byte payload: 01 is 1 and ac 02 is 300.
  ASSERT_TRUE(packed.ParseFromString(std::string("\x1a\x03\x01\xac\x02", 5)));
  ASSERT_EQ(packed.input_buffer_id_size(), 2);
  EXPECT_EQ(packed.input_buffer_id(1), 300);
}

TEST(SchemaTest, UnknownEnumValueSurvivesAsUnknownField) {
  // ArrayLayout.element_type = 12, outside NumericType.
  const std::string wire("\x08\x0c\x10\x01", 4);
  ArrayLayout layout;
  ASSERT_TRUE(layout.ParseFromString(wire));
  EXPECT_FALSE(layout.has_element_type());
  EXPECT_EQ(layout.num_dimensions(), 1);
  const std::string again = layout.SerializeAsString();
  ArrayLayout reparsed;
  ASSERT_TRUE(reparsed.ParseFromString(again));
  EXPECT_EQ(reparsed.unknown_fields().field_count(), 1);
  // Only the size is compared, because the unknown field may be written back in another position.
  EXPECT_EQ(again.size(), wire.size());
}

TEST(SchemaTest, NegativeStartIsATenByteVarint) {
  Range range;
  range.set_start(-4);
  range.set_end(643);
  const std::string wire = range.SerializeAsString();
  // One tag byte per field; -4 is sign-extended to 64 bits and takes ten bytes, while 643 is above
  // 127 and takes two.
  EXPECT_EQ(wire.size(), 1u + 10u + 1u + 2u);
  Range back;
  ASSERT_TRUE(back.ParseFromString(wire));
  EXPECT_EQ(back.start(), -4);
}

}  // namespace
}  // namespace pipeline_ir
