/*
 * Pins down the hardware configuration schema as generated code sees it: default values, field
 * numbers, and how messages parse, serialize and merge. Several tests compare against
 * hand-assembled wire bytes, because a round trip through the same schema would not notice a
 * renumbered field. The tests share no state.
 */
#include <string>

#include "gtest/gtest.h"
#include "hardware/proto/hardware_config.pb.h"

namespace proto {
namespace {

// hardware_id is a required field: its default of -1 can be read, yet the message counts as
// uninitialized until it is set. Defaults are not written, hence the empty wire form, and the
// partial serializer is used because the id is still missing.
TEST(HardwareConfigProtoTest, DefaultsAndEmptyWireForm) {
  HardwareConfig c;
  EXPECT_EQ(c.num_stencil_processors(), 1);
  EXPECT_EQ(c.num_line_buffer_pools(), 1);
  EXPECT_EQ(c.clock_period_ps(), 2000);
  EXPECT_EQ(c.hardware_id(), -1);
  EXPECT_EQ(c.isa_version(), HardwareConfig::QUARN);
  EXPECT_EQ(c.execution_platform(), HardwareConfig::UNKNOWN);
  EXPECT_EQ(c.memory_base_addr(), 536870912);
  EXPECT_EQ(c.memory_space_size(), 512);
  EXPECT_EQ(c.stencil_processor_config_size(), 0);
  EXPECT_EQ(c.SerializePartialAsString(), "");
  EXPECT_EQ(c.ByteSizeLong(), 0u);
  EXPECT_FALSE(c.IsInitialized());
  c.set_hardware_id(6);
  EXPECT_TRUE(c.IsInitialized());
}

TEST(HardwareConfigProtoTest, SubMessageDefaultsReadWithoutBeingSet) {
  DmaConfig dma;
  ASSERT_TRUE(dma.ParseFromString(""));
  EXPECT_TRUE(dma.storage_enable());
  EXPECT_TRUE(dma.aligned_offsets());
  EXPECT_EQ(dma.max_planes(), 64);
  EXPECT_FALSE(dma.has_storage_enable());
  EXPECT_FALSE(dma.has_aligned_offsets());
  EXPECT_FALSE(dma.has_max_planes());

  // Reading an unset sub-message returns its default instance, so nested defaults can be read even
  // on a const object.
  const HardwareConfig c;
  EXPECT_EQ(c.dma_config().num_channels(), 16);
  EXPECT_EQ(c.noc_config().type(), "simple");
  EXPECT_EQ(c.mmu_config().type(), "complex");
  EXPECT_EQ(c.interrupt_controller_config().name(), "interrupt controller");
  EXPECT_EQ(c.compiler_config().osk_api_translator_config(), CompilerConfig::API_DEFAULT);
  EXPECT_EQ(c.mipi_config().mipi_output_first_dma_channel_id(), 14);
  EXPECT_EQ(c.cache_config().type(), "bypass");
  EXPECT_FLOAT_EQ(StencilProcessorConfig().request_throttle_window(), 10.0f);
  EXPECT_TRUE(StencilProcessorConfig().sheet_generator_config().check_unimplemented_fields());
  EXPECT_EQ(LineBufferPoolConfig().lbp_version(), LineBufferPoolConfig::SILTHORN);
}

// Hand-assembled wire bytes, so the field numbers are checked, not assumed.
TEST(HardwareConfigProtoTest, UnknownEnumValueIsKeptAsUnknownField) {
  // hardware_id (13) = 6, isa_version (19) = 7.
  const std::string wire("\x68\x06\x98\x01\x07", 5);
  HardwareConfig c;
  ASSERT_TRUE(c.ParseFromString(wire));
  EXPECT_FALSE(c.has_isa_version());
  EXPECT_EQ(c.isa_version(), HardwareConfig::QUARN);
  // The exact match holds because the kept field 19 is written after the known field 13, which is
  // also the input order.
  EXPECT_EQ(c.SerializeAsString(), wire);
}

TEST(HardwareConfigProtoTest, RetiredDmaFieldsSurviveARoundTrip) {
  // num_channels (3) = 2, field 5 = 1, field 6 = 1, max_planes (20) = 8.
  const std::string wire("\x18\x02\x28\x01\x30\x01\xa0\x01\x08", 9);
  DmaConfig dma;
  ASSERT_TRUE(dma.ParseFromString(wire));
  EXPECT_EQ(dma.num_channels(), 2);
  EXPECT_EQ(dma.max_planes(), 8);
  // Known fields come out first, in number order, then the kept unknown ones.
  EXPECT_EQ(dma.SerializeAsString(), std::string("\x18\x02\xa0\x01\x08\x28\x01\x30\x01", 9));
}

// A negative int32 is sign-extended to 64 bits, which takes ten varint bytes. The address
// 0x80000000 does not fit a positive int32 and takes five. The byte counts are passed explicitly
// because the last literal contains zero bytes.
TEST(HardwareConfigProtoTest, FieldNumbersOnTheWire) {
  HardwareConfig c;
  c.set_hardware_id(-1);
  c.set_memory_base_addr(0x80000000);
  // Field 13, ten-byte negative varint; field 23, int64.
  const std::string expected(
      "\x68\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"
      "\xb8\x01\x80\x80\x80\x80\x08",
      18);
  EXPECT_EQ(c.SerializeAsString(), expected);
  StencilProcessorConfig stp;
  stp.set_request_throttle_rate(0.5f);
  // Tag d5 01 is 213 = 26 * 8 + 5: field 26 as four fixed bytes, holding 0.5f (0x3f000000) low
  // byte first.
  EXPECT_EQ(stp.SerializeAsString(), std::string("\xd5\x01\x00\x00\x00\x3f", 6));
}

// Merging appends repeated entries after the existing ones, while a singular field is overwritten
// only if the source has it set. b has no hardware_id, so a keeps 9.
TEST(HardwareConfigProtoTest, RepeatedUnitsKeepOrderAndMergeAppends) {
  HardwareConfig a;
  a.set_hardware_id(9);
  a.add_stencil_processor_config()->set_name("first");
  a.add_stencil_processor_config()->set_name("second");
  HardwareConfig b;
  b.add_stencil_processor_config()->set_name("third");
  b.mutable_dma_config()->set_num_channels(32);
  a.mutable_dma_config()->set_type("complex");
  a.MergeFrom(b);
  ASSERT_EQ(a.stencil_processor_config_size(), 3);
  EXPECT_EQ(a.stencil_processor_config(0).name(), "first");
  EXPECT_EQ(a.stencil_processor_config(1).name(), "second");
  EXPECT_EQ(a.stencil_processor_config(2).name(), "third");
  // Sub-messages merge field by field.
  EXPECT_EQ(a.dma_config().type(), "complex");
  EXPECT_EQ(a.dma_config().num_channels(), 32);
  EXPECT_EQ(a.hardware_id(), 9);
}

TEST(HardwareConfigProtoTest, MissingRequiredIdFailsWholeParseOnly) {
  HardwareConfig c;
  c.set_num_stencil_processors(8);
  const std::string wire = c.SerializePartialAsString();
  HardwareConfig parsed;
  // The same bytes fail here only for the missing id; the partial parse below accepts them and
  // keeps the other field.
  EXPECT_FALSE(parsed.ParseFromString(wire));
  EXPECT_TRUE(parsed.ParsePartialFromString(wire));
  EXPECT_EQ(parsed.num_stencil_processors(), 8);
  // Truncated input: a length-delimited field that runs past the end.
  EXPECT_FALSE(parsed.ParseFromString(std::string("\x68\x06\x2a\x05\x0a", 5)));
}

}  // namespace
}  // namespace proto
