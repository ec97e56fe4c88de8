/*
 * Pins the conversions from stored graph messages to host structures, and one conversion in the
 * other direction. The reading cases build a message from protobuf text or with setters, convert
 * it and compare fields, so that unset fields, negative numbers and mismatched members are covered
 * beside ordinary values. Two tests serialize a message and let protoc decode the bytes against
 * the .proto file, which checks the stored form without relying on the reading conversions. The
 * last test covers the text form of the performance monitor configuration. The tests share no
 * state.
 */
#include "host_sw/api/precompiled_graph_conversions.h"

#include <fstream>
#include <sstream>
#include <string>

#include "common/end_point/testing/protoc_decode.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "host_sw/api/proto/performance_monitor_config.pb.h"

namespace {

namespace pgp = precompiled_graph_proto;

TEST(PrecompiledGraphConversionsTest, Padding) {
  struct Case {
    const char* text;
    hardware::PaddingMethod method;
    int32_t value;
    base::ImageRegion region;
  };
  // The region arguments run left, right, top, bottom, so (-4, 67, 0, 31) matches the second text,
  // and its negative left edge must survive the conversion.
  const Case cases[] = {
      // An absent region reads as the default instance's zeros.
      {"", hardware::CONSTANT, 0, base::ImageRegion(0, 0, 0, 0)},
      {"method: PERIODIC value_or_period: 3 padding_region { left: -4 right: 67 top: 0 bottom: 31 "
       "}",
       hardware::PERIODIC, 3, base::ImageRegion(-4, 67, 0, 31)},
      {"method: REPEAT_IMAGE", hardware::REPEAT_IMAGE, 0, base::ImageRegion(0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    pgp::PaddingParameter proto;
    // A text that does not parse ends the test here, because comparing a half-filled message would
    // only add misleading failures.
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.text, &proto)) << c.text;
    const hardware::PaddingParameter padding = PaddingParameterFromProto(proto);
    EXPECT_EQ(padding.method, c.method) << c.text;
    EXPECT_EQ(padding.value_or_period, c.value) << c.text;
    EXPECT_EQ(padding.padding_region, c.region) << c.text;
  }
  // A method number this build does not know is kept by proto2 as an
  // unknown field, so the message reads as its default, CONSTANT.
  pgp::PaddingParameter unknown;
  // In the wire format 0x08 is the key of field 1 as a varint (1 << 3 | 0) and 0x09 is the value
  // 9. Text format would reject an unknown enum value, so the case has to be given as bytes.
  ASSERT_TRUE(unknown.ParseFromString(std::string("\x08\x09", 2)));
  EXPECT_EQ(PaddingParameterFromProto(unknown).method, hardware::CONSTANT);
}

TEST(PrecompiledGraphConversionsTest, LineBufferSize) {
  struct Case {
    const char* text;
    LinebufferSize expected;
  };
  // Expected values come from the same factories the host code offers; Sliding takes fb_rows,
  // sb_rows, sb_cols, fb_offset and reuse_rows in that order. The last text sets a member but no
  // type, and the result must be Unknown instead of a form guessed from the member.
  const Case cases[] = {
      {"type: TYPE_FULLWIDTH fb_size { fb_rows: 8 reuse_rows: 2 }",
       LinebufferSize::Fullwidth(8, 2)},
      {"type: TYPE_SLIDING sb_size { fb_rows: 4 sb_rows: 16 sb_cols: 32 fb_offset: -4 reuse_rows: "
       "1 }",
       LinebufferSize::Sliding(4, 16, 32, -4, 1)},
      {"type: TYPE_CONSTANT cb_size { num_entries: 17 }", LinebufferSize::Constant(17)},
      // The type names the form; another set member leaves that form at zero.
      {"type: TYPE_SLIDING fb_size { fb_rows: 8 reuse_rows: 2 }",
       LinebufferSize::Sliding(0, 0, 0, 0, 0)},
      {"fb_size { fb_rows: 8 }", LinebufferSize::Unknown()},
  };
  for (const Case& c : cases) {
    pgp::LineBufferSize proto;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.text, &proto)) << c.text;
    const LinebufferSize size = LineBufferSizeFromProto(proto);
    // All five slots are compared, including those a form may not use, so a value left in the
    // wrong slot shows up.
    EXPECT_EQ(size.buffer_type, c.expected.buffer_type) << c.text;
    EXPECT_EQ(size.slot1, c.expected.slot1) << c.text;
    EXPECT_EQ(size.slot2, c.expected.slot2) << c.text;
    EXPECT_EQ(size.slot3, c.expected.slot3) << c.text;
    EXPECT_EQ(size.slot4, c.expected.slot4) << c.text;
    EXPECT_EQ(size.slot5, c.expected.slot5) << c.text;
  }
  // Here the other member is present but empty, and the expectations are plain numbers instead of
  // a factory result. A changed type number therefore fails this check even if factory and
  // conversion changed together.
  pgp::LineBufferSize wrong_member;
  wrong_member.set_type(pgp::LineBufferSize::TYPE_SLIDING);
  wrong_member.mutable_fb_size();
  const LinebufferSize size = LineBufferSizeFromProto(wrong_member);
  EXPECT_EQ(size.buffer_type, 2);
  EXPECT_EQ(size.slot1, 0);
  EXPECT_EQ(size.slot5, 0);
}

TEST(PrecompiledGraphConversionsTest, CoordinatesAndRegions) {
  // y stays unset and must read as 0, as must x of the pair and right and top of the region below.
  pgp::CoordinateTriple triple;
  triple.set_x(-4);
  triple.set_z(2);
  const LinebufferConfig::Offset offset = CoordinateTripleFromProto(triple);
  EXPECT_EQ(offset.x, -4);
  EXPECT_EQ(offset.y, 0);
  EXPECT_EQ(offset.z, 2);
  pgp::CoordinatePair pair;
  pair.set_y(9);
  EXPECT_EQ(CoordinatePairFromProto(pair), (CoordinatePair{0, 9}));
  pgp::ImageRegion region;
  // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit an int
  // before the minus is applied. Both extremes must come through without narrowing or a change of
  // sign.
  region.set_left(-2147483647 - 1);
  region.set_bottom(2147483647);
  EXPECT_EQ(ImageRegionFromProto(region), base::ImageRegion(INT32_MIN, 0, 0, INT32_MAX));
}

// The stored form, read back by protoc.
// A stored parameter type whose dimension count and dimension entries
// disagree is refused with the stored graph's own line, values included.
TEST(PrecompiledGraphConversionsTest, ParameterTypeDimensionsMatchTheirEntries) {
  // This message is the valid base for the refused cases: its count of 2 agrees with its two
  // entries, and each case changes the count alone.
  pgp::ParameterType proto;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "element_type: UINT16 shape { num_dimensions: 2 dimension { index: 0 kind: MAX_SIZE "
      "extent: 64 } dimension { index: 1 extent: 32 } }",
      &proto));
  const OskParameterType type = ParameterTypeFromProto(proto);
  EXPECT_EQ(type.shape.dimensions, 2u);
  EXPECT_EQ(type.shape.dim[0].kind, OSK_MAX_SIZE);
  EXPECT_EQ(type.shape.dim[0].extent, 64u);
  EXPECT_EQ(type.shape.dim[1].extent, 32u);

  // One count is above the two stored entries and one below, so a check for only too many or only
  // too few would not pass.
  const struct {
    int32_t num_dimensions;
    const char* line;
  } kRefused[] = {
      {3, "\\(3 vs. 2\\)"},
      {1, "\\(1 vs. 2\\)"},
  };
  for (const auto& c : kRefused) {
    pgp::ParameterType bad = proto;
    bad.mutable_shape()->set_num_dimensions(c.num_dimensions);
    // The failed CHECK ends the process, so the conversion runs in a child process and its error
    // output is matched as a regular expression. Dots and parentheses are escaped, and [0-9]+
    // keeps the test independent of where the check stands in its file.
    EXPECT_DEATH(ParameterTypeFromProto(bad),
                 std::string("precompiled_graph_conversions\\.cc:[0-9]+ Check failed: "
                             "parameter_type\\.shape\\.dimensions == "
                             "proto_shape\\.dimension_size\\(\\) ") +
                     c.line + " \n")
        << c.num_dimensions;
  }
}

TEST(PrecompiledGraphConversionsTest, StripeConfigurationIsReadByProtoc) {
  StripeConfiguration config;
  config.stripe_id = 2;
  // The outer key 1 is expected back as stp_id, and the inner pair as a name and a value. The
  // negative value shows that the sign is stored.
  config.stp_symbols[1]["__k.start.0"] = -16;
  LinebufferConfig lb;
  lb.image_width = 72;
  lb.sb_enable = true;
  lb.fb_offset = -4;
  lb.padding.method = hardware::CONSTANT;
  config.linebuffer_configurations[LinebufferIdentifier{0, 1}] = lb;
  DmaChannelInfo channel;
  channel.channel_id = 3;
  channel.image_region = base::ImageRegion(8, 20, 0, 31);
  channel.component_range = base::Range(0, 2);
  channel.sheet_size = CoordinatePair{64, 4};
  config.dma_channel_configurations[3] = channel;

  std::string bytes;
  ASSERT_TRUE(StripeConfigurationToProto(config).SerializeToString(&bytes));
  const std::string text =
      mosaro_testing::ProtocDecode("precompiled_graph_proto.StripeConfiguration", bytes,
                                   "host_sw/api/proto/precompiled_graph.proto");
  // These are substring searches: they prove that each field is written somewhere, not its order
  // or its parent message. The image_width of 72 is looked for under its stored name w.
  for (const char* expected :
       {"stripe_id: 2", "stp_id: 1", "name: \"__k.start.0\"", "value: -16", "lb_id: 1", "w: 72",
        "sb_enable: true", "fb_offset: -4", "method: CONSTANT", "channel_id: 3", "left: 8",
        "right: 20", "component_range {", "end: 2", "sheet_size {"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
  }
}

TEST(PrecompiledGraphMessagesTest, PipelineIrOnlyGraphDecodesWithProtoc) {
  pgp::PrecompiledGraph graph;
  graph.mutable_pipeline_ir()->set_pipeline_name("IpuCopyHalide_cluster0");
  graph.mutable_pipeline_ir()->set_target_device_hash(6);
  std::string bytes;
  ASSERT_TRUE(graph.SerializeToString(&bytes));
  const std::string text =
      mosaro_testing::ProtocDecode("precompiled_graph_proto.PrecompiledGraph", bytes,
                                   "host_sw/api/proto/precompiled_graph.proto");
  // The whole text is compared, so an additional field written for this graph would fail the test
  // as well as a missing one.
  EXPECT_EQ(
      text,
      "pipeline_ir {\n  pipeline_name: \"IpuCopyHalide_cluster0\"\n  target_device_hash: 6\n}\n");
  pgp::PrecompiledGraph back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  // A graph holding only pipeline_ir must count as complete, so no other part of the message may
  // be required.
  EXPECT_TRUE(back.IsInitialized());
  EXPECT_FALSE(back.has_pipeline_graph());
}

TEST(PerformanceMonitorConfigTest, TextFiles) {
  // The second entry leaves mode and value unset on purpose, so one text covers both a full
  // configuration and the defaults.
  const std::string text =
      "performance_monitor_config {\n"
      "  block: PERFORMANCE_MONITOR_DMA\n"
      "  mode: PERFORMANCE_MONITOR_INCREMENT\n"
      "  inc { sel: 5 match: 3 mask: 15 }\n"
      "  label: \"dma reads\"\n"
      "  value { core_id: 0 count: 1234567890123 job_id: 4 stripe_id: 1 }\n"
      "}\n"
      "performance_monitor_config { block: PERFORMANCE_MONITOR_STP core_mask: 6 }\n";
  proto::PerformanceMonitorConfigs configs;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &configs));
  ASSERT_EQ(configs.performance_monitor_config_size(), 2);
  // An unset core_mask reads as -1, which has all bits set, while the second entry keeps its
  // explicit 6.
  EXPECT_EQ(configs.performance_monitor_config(0).core_mask(), -1);
  EXPECT_EQ(configs.performance_monitor_config(1).core_mask(), 6);
  EXPECT_EQ(configs.performance_monitor_config(1).mode(), proto::PERFORMANCE_MONITOR_DISABLED);

  std::string printed;
  ASSERT_TRUE(google::protobuf::TextFormat::PrintToString(configs, &printed));
  proto::PerformanceMonitorConfigs again;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(printed, &again));
  // Printing and parsing again must lose nothing, and comparing the serialized bytes covers every
  // field at once. The count is checked separately because 1234567890123 is above the 32-bit
  // maximum of 4294967295 and would be cut by a narrower field.
  EXPECT_EQ(again.SerializeAsString(), configs.SerializeAsString());
  EXPECT_EQ(again.performance_monitor_config(0).value(0).count(), 1234567890123);

  // `block` is required: a configuration without it is refused.
  proto::PerformanceMonitorConfigs refused;
  EXPECT_FALSE(google::protobuf::TextFormat::ParseFromString(
      "performance_monitor_config { core_mask: 1 }", &refused));
}

}  // namespace
