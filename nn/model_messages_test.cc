// The model messages on the wire: defaults, enum values out of range, packed
// and unpacked floats, registered and unknown extensions, and fixtures that
// protoc encoded from text at build time.
#include <string>

#include "gtest/gtest.h"
#include "nn/proto/model.pb.h"
#include "nn/proto/operator_params.pb.h"
#include "util/files/file.h"

namespace norvane {
namespace tessel {
namespace {

// Wire helpers: a varint field and a fixed32 field.
std::string Varint(uint64_t v) {
  // Seven bits go into each byte, lowest group first, with the high bit set while more follow: 300
  // gives 0xAC 0x02. Zero skips the loop and still yields the one byte a value needs.
  std::string s;
  while (v >= 0x80) {
    s.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  s.push_back(static_cast<char>(v));
  return s;
}
std::string VarintField(int number, uint64_t v) { return Varint(number << 3) + Varint(v); }
std::string Fixed32Field(int number, float f) {
  std::string s = Varint((number << 3) | 5);
  // The float's bytes are copied in host order while the wire wants little-endian, so this helper
  // relies on a little-endian host.
  s.append(reinterpret_cast<const char*>(&f), 4);
  return s;
}
std::string BytesField(int number, const std::string& payload) {
  // The number is widened before the shift because the largest field numbers need 32 bits once
  // moved up by three, more than a signed int holds. The length is the payload's own size, so even
  // a cut payload forms a complete field.
  return Varint((static_cast<uint64_t>(number) << 3) | 2) + Varint(payload.size()) + payload;
}

// Field 6 carries 3, which its enum does not declare: parsing still succeeds, but the value joins
// the unknown fields, so the accessor gives the default and presence stays false.
TEST(ModelMessagesTest, TensorDefaultsAndOutOfRangeMode) {
  TensorProto t;
  ASSERT_TRUE(t.ParseFromString(VarintField(1, 2) + VarintField(6, 3)));
  EXPECT_EQ(t.scale(), 1.0f);
  EXPECT_EQ(t.batch(), 2);
  EXPECT_EQ(t.compress_mode(), TensorProto::NONE);
  EXPECT_FALSE(t.has_compress_mode());
  // The unknown value goes back out unchanged, after the known fields.
  EXPECT_EQ(t.SerializeAsString(), VarintField(1, 2) + VarintField(6, 3));
  EXPECT_EQ(t.GetTypeName(), "norvane.tessel.TensorProto");
}

TEST(ModelMessagesTest, FloatDataPackedOrNotParsesAlikeAndIsWrittenPacked) {
  // Both encodings take ten bytes: two one-byte tags with four bytes each, against one tag, one
  // length byte (8) and eight bytes of data. Only comparing content tells them apart.
  const std::string unpacked = Fixed32Field(5, 1.5f) + Fixed32Field(5, -2.0f);
  std::string packed_payload;
  for (float f : {1.5f, -2.0f}) packed_payload.append(reinterpret_cast<const char*>(&f), 4);
  const std::string packed = BytesField(5, packed_payload);
  TensorProto a, b;
  ASSERT_TRUE(a.ParseFromString(unpacked));
  ASSERT_TRUE(b.ParseFromString(packed));
  ASSERT_EQ(a.data_size(), 2);
  EXPECT_EQ(a.data(1), -2.0f);
  EXPECT_EQ(a.SerializeAsString(), b.SerializeAsString());
  EXPECT_EQ(a.SerializeAsString(), packed);
  // A packed block whose length is not a multiple of 4 is malformed.
  TensorProto bad;
  // The length prefix says 7 and seven bytes follow, so the field is not truncated; one float
  // fits, and the three bytes left over make the parse fail.
  EXPECT_FALSE(bad.ParseFromString(BytesField(5, packed_payload.substr(0, 7))));
}

TEST(ModelMessagesTest, OperatorRangesAreWrittenUnpacked) {
  OperatorProto op;
  // The zero must appear in the output too: elements of a repeated field are written whatever
  // their value, here each under its own tag 0x25.
  op.add_input_mins(0.0f);
  op.add_input_mins(-1.0f);
  EXPECT_EQ(op.SerializeAsString(), Fixed32Field(4, 0.0f) + Fixed32Field(4, -1.0f));
}

TEST(ModelMessagesTest, SourceTypeOutsideItsValuesStaysUnset) {
  // 0 is not a declared value either, so a zero on the wire must not pass for the default,
  // SSTABLE.
  for (uint64_t value : {0, 4}) {
    ComputeGraphProto g;
    ASSERT_TRUE(g.ParseFromString(VarintField(5, value)));
    EXPECT_FALSE(g.has_source_type()) << value;
    EXPECT_EQ(g.source_type(), ComputeGraphProto::SSTABLE);
    EXPECT_EQ(g.SerializeAsString(), VarintField(5, value));
  }
}

TEST(ModelMessagesTest, ParameterMessagesHaveTheirNumbersAndNames) {
  struct Case {
    int number;
    std::string type_name;
  };
  // Rows pair with the expected ones by position and the loop is bounded by this table alone, so a
  // new message needs a row at the same place in both.
  const Case cases[] = {
      {OutputShapeParam::ext.number(), OutputShapeParam().GetTypeName()},
      {ConcatParam::ext.number(), ConcatParam().GetTypeName()},
      {DepthConcatParam::ext.number(), DepthConcatParam().GetTypeName()},
      {DepthSplitParam::ext.number(), DepthSplitParam().GetTypeName()},
      {Local2DConnection::ext.number(), Local2DConnection().GetTypeName()},
      {LocalRespNormParam::ext.number(), LocalRespNormParam().GetTypeName()},
      {SoftmaxActivationParam::ext.number(), SoftmaxActivationParam().GetTypeName()},
      {DepthwiseMaxParam::ext.number(), DepthwiseMaxParam().GetTypeName()},
      {GemmParam::ext.number(), GemmParam().GetTypeName()},
      {LSTMParam::ext.number(), LSTMParam().GetTypeName()},
      {InterpParam::ext.number(), InterpParam().GetTypeName()},
      {BatchNormalizationParam::ext.number(), BatchNormalizationParam().GetTypeName()},
      {DepthwiseConvParam::ext.number(), DepthwiseConvParam().GetTypeName()},
      {ComputeGraphMyriad2Param::ext.number(), ComputeGraphMyriad2Param().GetTypeName()},
  };
  // Literals pin the schema: an extension is found on the wire by its number, so renumbering one
  // would leave existing models' parameters among the unknown fields.
  const Case expected[] = {
      {76096650, "norvane.tessel.OutputShapeParam"},
      {173413095, "norvane.tessel.ConcatParam"},
      {76197318, "norvane.tessel.DepthConcatParam"},
      {85919150, "norvane.tessel.DepthSplitParam"},
      {66070909, "norvane.tessel.Local2DConnection"},
      {66070951, "norvane.tessel.LocalRespNormParam"},
      {74101090, "norvane.tessel.SoftmaxActivationParam"},
      {74877767, "norvane.tessel.DepthwiseMaxParam"},
      {85355879, "norvane.tessel.GemmParam"},
      {78123273, "norvane.tessel.LSTMParam"},
      {79077767, "norvane.tessel.InterpParam"},
      {93265411, "norvane.tessel.BatchNormalizationParam"},
      {37961023, "norvane.tessel.DepthwiseConvParam"},
      {183701617, "norvane.tessel.ComputeGraphMyriad2Param"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    EXPECT_EQ(cases[i].number, expected[i].number) << expected[i].type_name;
    EXPECT_EQ(cases[i].type_name, expected[i].type_name);
  }
}

// Each field first gets a value other than its default, so a Clear that did nothing, or that
// zeroed the numbers instead of restoring 1 or 2, would fail.
TEST(ModelMessagesTest, ParameterDefaultsComeBackAfterClear) {
  DepthSplitParam split;
  split.set_groups(4);
  split.Clear();
  EXPECT_EQ(split.groups(), 1);
  InterpParam interp;
  interp.set_zoom_factor(3);
  interp.Clear();
  EXPECT_EQ(interp.zoom_factor(), 1);
  DepthwiseConvParam dw;
  dw.set_depth_multiplier(2);
  dw.Clear();
  EXPECT_EQ(dw.depth_multiplier(), 1);
  DepthwiseMaxParam max;
  max.set_pool_size(5);
  max.Clear();
  EXPECT_EQ(max.pool_size(), 2);
  Local2DConnection conn;
  conn.set_stride(3);
  conn.set_padding(Local2DConnection::SAME);
  conn.Clear();
  EXPECT_EQ(conn.stride(), 1);
  EXPECT_EQ(conn.padding(), Local2DConnection::VALID);
}

TEST(ModelMessagesTest, SoftmaxBetaDefaultsToOneWithOrWithoutTheExtension) {
  OperatorProto with, without;
  // Calling this without setting a field already makes the extension present: it is written as a
  // tag and a zero length, so presence survives the round trip.
  with.MutableExtension(SoftmaxActivationParam::ext);
  OperatorProto parsed;
  ASSERT_TRUE(parsed.ParseFromString(with.SerializeAsString()));
  EXPECT_TRUE(parsed.HasExtension(SoftmaxActivationParam::ext));
  EXPECT_EQ(parsed.GetExtension(SoftmaxActivationParam::ext).beta(), 1.0f);
  EXPECT_FALSE(without.HasExtension(SoftmaxActivationParam::ext));
  EXPECT_EQ(without.GetExtension(SoftmaxActivationParam::ext).beta(), 1.0f);
}

TEST(ModelMessagesTest, RegionTypeOutsideItsValuesStaysUnset) {
  LocalRespNormParam p;
  ASSERT_TRUE(p.ParseFromString(VarintField(5, 2)));
  EXPECT_FALSE(p.has_region_type());
  EXPECT_EQ(p.region_type(), LocalRespNormParam::ACROSS_CHANNELS);
  EXPECT_EQ(p.SerializeAsString(), VarintField(5, 2));
}

TEST(ModelMessagesTest, UnregisteredExtensionIsKeptVerbatim) {
  // No extension is registered under 12345, so its bytes stay uninterpreted. The exact match also
  // depends on the order here, since the known name is written before unknown fields.
  const std::string wire = BytesField(1, "Conv") + BytesField(12345, VarintField(1, 7));
  OperatorProto op;
  ASSERT_TRUE(op.ParseFromString(wire));
  EXPECT_EQ(op.name(), "Conv");
  EXPECT_EQ(op.SerializeAsString(), wire);
}

// Fixtures written as text and encoded by protoc: what protoc makes of the
// schema is what this library reads.
TEST(ModelMessagesTest, ProtocEncodedFixtureParsesAndRoundTrips) {
  std::string bytes;
  ASSERT_TRUE(
      file::GetContents(std::string(NN_FIXTURE_DIR) + "/small_mlp.pb", &bytes, file::Defaults())
          .ok());
  ComputeGraphProto g;
  ASSERT_TRUE(g.ParseFromString(bytes));
  EXPECT_EQ(g.source_type(), ComputeGraphProto::EMBEDDED);
  ASSERT_EQ(g.embedded_params_size(), 2);
  EXPECT_EQ(g.embedded_params(0).data_size(), 6);
  ASSERT_EQ(g.ops_size(), 2);
  // Were the extension not registered, its bytes would land among the unknown fields and the final
  // byte comparison could still pass, so presence is checked separately.
  EXPECT_TRUE(g.ops(0).HasExtension(GemmParam::ext));
  ASSERT_TRUE(g.HasExtension(ComputeGraphMyriad2Param::ext));
  EXPECT_EQ(g.GetExtension(ComputeGraphMyriad2Param::ext).value_a(), 7);
  EXPECT_EQ(g.GetExtension(ComputeGraphMyriad2Param::ext).value_b(), 9);
  ASSERT_EQ(g.annotation_size(), 1);
  EXPECT_EQ(g.SerializeAsString(), bytes);
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
