// Wire behaviour of the ocr.scene lite messages that callers rely on:
// required fields, out-of-range enumerations, packed and unpacked repeated
// scalars, unknown fields and the non-zero defaults.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "ocr/scene/proto/classifier_portable.pb.h"
#include "ocr/scene/proto/compute_resource.pb.h"
#include "ocr/scene/proto/detector_settings.pb.h"
#include "ocr/scene/proto/engine_settings.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"
#include "ocr/scene/proto/language_model.pb.h"
#include "ocr/scene/proto/lattice_portable.pb.h"
#include "ocr/scene/proto/recognizer_settings.pb.h"
#include "ocr/scene/proto/word_segmenter_portable.pb.h"

namespace ocr {
namespace scene {
namespace {

// Hand-made wire bytes, so the tests do not depend on the encoder under test.
std::string Varint(uint64_t v) {
  std::string out;
  // Seven bits go out per byte, lowest group first, with the top bit marking that more follow. 300
  // gives 0xAC, then 300 >> 7 leaves 2, so the bytes are AC 02.
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  // Zero skips the loop and still produces the one byte a varint needs.
  out.push_back(static_cast<char>(v));
  return out;
}
// The wire type fills the low three bits: 0 is a varint, 1 eight bytes, 2 length-delimited and 5
// four bytes. The tag is itself a varint, so Tag(24, 2), which is 194, takes two bytes, C2 01.
std::string Tag(int field, int wire_type) { return Varint((field << 3) | wire_type); }
std::string VarintField(int field, uint64_t v) { return Tag(field, 0) + Varint(v); }
std::string Fixed32Field(int field, float f) {
  uint32_t bits;
  // Copies the bit pattern; a cast would convert the number instead.
  std::memcpy(&bits, &f, 4);
  std::string out = Tag(field, 5);
  // Shifting puts the low byte first whatever the byte order of the host. 1.0f is 0x3F800000 and
  // goes out as 00 00 80 3F.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
  return out;
}
// The body may be text, a nested message or a packed list, since all three share wire type 2.
std::string BytesField(int field, const std::string& body) {
  return Tag(field, 2) + Varint(body.size()) + body;
}

TEST(MessageRulesTest, MissingRequiredFieldsFailToParse) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below must stay free of captures to convert to it.
    bool (*parse)(const std::string&);
    std::string bytes;
    bool parses;
  };
  // Each lambda parses into a new temporary, so no field set by one row can satisfy a requirement
  // in another.
  auto engine = [](const std::string& b) { return OcrEngineSettings().ParseFromString(b); };
  auto grouping = [](const std::string& b) { return GroupingSettings().ParseFromString(b); };
  auto trie = [](const std::string& b) { return ArrayTrieModel().ParseFromString(b); };
  auto recognizer = [](const std::string& b) {
    return WordRecognizerSettings().ParseFromString(b);
  };
  auto beam = [](const std::string& b) { return BeamSearchSettings().ParseFromString(b); };
  auto language = [](const std::string& b) {
    return LanguageModelSettings().ParseFromString(b);
  };
  auto cjk = [](const std::string& b) { return CJKBeamSearchSettings().ParseFromString(b); };
  auto text_image = [](const std::string& b) { return TextImage().ParseFromString(b); };
  auto detection = [](const std::string& b) { return DetectionBox().ParseFromString(b); };
  auto lstm = [](const std::string& b) {
    return TesselLstmRecognizerSettings().ParseFromString(b);
  };
  auto script = [](const std::string& b) { return ScriptDetectorSettings().ParseFromString(b); };
  // Left and top are 0 but written out: a required field is satisfied by its presence on the wire,
  // not by its value.
  std::string box = VarintField(1, 0) + VarintField(2, 0) + VarintField(3, 4) + VarintField(4, 5);
  std::string box_no_height = VarintField(1, 0) + VarintField(2, 0) + VarintField(3, 4);
  // Many rows come in pairs that differ by the required field. Rows with nested messages show that
  // the check reaches into submessages, such as field 17 of the beam search. In the complete trie
  // row, Tag(3, 1) and eight zero bytes make vocabulary_size present with value 0, and an empty
  // image_data also counts as present.
  const Case cases[] = {
      {"engine settings with only field 2", engine, BytesField(2, "x"), false},
      {"engine settings with its name", engine, BytesField(1, "LexigramEngine"), true},
      {"grouping without field 1", grouping, Fixed32Field(2, 1.5f), false},
      {"grouping with field 1", grouping, Fixed32Field(1, 0.5f), true},
      {"trie without vocabulary_size", trie,
       VarintField(2, 3) + BytesField(4, Varint(65)) + BytesField(8, Varint(0) + Varint(1)),
       false},
      {"trie with both required fields", trie,
       VarintField(2, 3) + Tag(3, 1) + std::string(8, '\0'), true},
      {"recognizer without field 1", recognizer, BytesField(2, "settings"), false},
      {"recognizer with field 1 only", recognizer, BytesField(1, "BeamSearch"), true},
      {"beam search whose pairwise settings lack field 2", beam,
       BytesField(17, Fixed32Field(1, 1.0f)), false},
      {"beam search with complete pairwise settings", beam,
       BytesField(17, Fixed32Field(1, 1.0f) + Fixed32Field(2, 0.5f)), true},
      {"language model without its weight", language, Fixed32Field(3, 2.0f), false},
      {"CJK settings whose dictionary lacks field 2", cjk, BytesField(1, Fixed32Field(1, 1.0f)),
       false},
      {"text image without image_data", text_image, BytesField(2, "aux"), false},
      {"text image whose only word lacks a box", text_image,
       BytesField(1, "") + BytesField(3, BytesField(1, BytesField(4, "w"))), false},
      {"text image with a boxed word", text_image,
       BytesField(1, "") + BytesField(3, BytesField(1, BytesField(2, box))), true},
      {"detection whose nugget lacks its height", detection,
       BytesField(1, box) + BytesField(12, box_no_height), false},
      {"sequence-model recognizer without its model name", lstm, VarintField(3, 32), false},
      {"sequence-model recognizer whose client lacks field 1", lstm,
       BytesField(1, Fixed32Field(2, 1.0f)) + BytesField(2, "m"), false},
      {"sequence-model recognizer with a complete client", lstm,
       BytesField(1, BytesField(1, "graph")) + BytesField(2, "m"), true},
      {"script detector without its classifier settings", script, BytesField(1, "c"), false},
      {"script detector with both classifier fields", script,
       BytesField(1, "c") + BytesField(2, ""), true},
  };
  // All rows share this line, so the text names the one that failed. EXPECT lets the remaining
  // rows run.
  for (const Case& c : cases) EXPECT_EQ(c.parse(c.bytes), c.parses) << c.what;
}

// Enumerations in proto2 are closed: an undeclared number still parses, but it is kept among the
// unknown fields instead of being stored in its own. The has method then reports false, and
// serialising writes the number back.
TEST(MessageRulesTest, OutOfRangeEnumerationsStayUnknownAndRoundTrip) {
  LexigramSettings lexigram;
  ASSERT_TRUE(lexigram.ParseFromString(VarintField(15, 5)));
  EXPECT_FALSE(lexigram.has_detection_mode());
  // The getter falls back to the default, not to the 5 that was read.
  EXPECT_EQ(lexigram.detection_mode(), DETECTION_MODE_4);
  EXPECT_EQ(lexigram.SerializeAsString(), VarintField(15, 5));

  ComputeResource resource;
  ASSERT_TRUE(resource.ParseFromString(VarintField(1, 4) + VarintField(2, 3)));
  EXPECT_FALSE(resource.has_type());
  EXPECT_FALSE(resource.has_mode());
  EXPECT_EQ(resource.SerializeAsString(), VarintField(1, 4) + VarintField(2, 3));

  // A packed list 1, 7, 2: the valid values stay in order, 7 goes behind the
  // known fields.
  QueryMetaResults meta;
  // Field 3 is placed ahead of field 2 so that the reordering on output shows.
  ASSERT_TRUE(meta.ParseFromString(BytesField(3, Varint(1) + Varint(7) + Varint(2)) +
                                   VarintField(2, 13)));
  ASSERT_EQ(meta.failed_compute_resources_size(), 2);
  EXPECT_EQ(meta.failed_compute_resources(0), COMPUTE_RESOURCE_IPU);
  EXPECT_EQ(meta.failed_compute_resources(1), COMPUTE_RESOURCE_COMPILED_MODEL);
  // Known fields come out by number, so field 2 leads. The list arrived packed but is written with
  // one tag per value, and the 7 becomes a varint entry of its own for field 3.
  EXPECT_EQ(meta.SerializeAsString(),
            VarintField(2, 13) + VarintField(3, 1) + VarintField(3, 2) + VarintField(3, 7));

  LanguageModelSettings language;
  // Field 1 is the required weight; without it the parse would fail before the enumeration could
  // be checked.
  ASSERT_TRUE(language.ParseFromString(Fixed32Field(1, 1.0f) + VarintField(2, 2)));
  EXPECT_FALSE(language.has_kind());
  EXPECT_EQ(language.SerializeAsString(), Fixed32Field(1, 1.0f) + VarintField(2, 2));

  TesselTextClassifierSettings classifier;
  ASSERT_TRUE(classifier.ParseFromString(BytesField(1, "g") + VarintField(10, 2)));
  EXPECT_EQ(classifier.score_combination(), MAX);
  EXPECT_FALSE(classifier.has_score_combination());
}

// Parsers must accept a repeated scalar both packed and with one tag per value, whichever the
// schema declares, while the writer uses the declared form. Both inputs of a pair must therefore
// serialise to the same bytes.
TEST(MessageRulesTest, RepeatedScalarsParseBothFormsAndWriteTheirOwn) {
  // Unpacked on the wire, either form read.
  std::string unpacked = Fixed32Field(24, 0.5f) + Fixed32Field(24, 2.0f);
  // Fixed32Field(1, x) starts with a one-byte tag, so substr(1) leaves the four value bytes. Two
  // floats make the length 8.
  std::string packed = Tag(24, 2) + Varint(8) + Fixed32Field(1, 0.5f).substr(1) +
                       Fixed32Field(1, 2.0f).substr(1);
  // The script detector's thresholds, multipliers and upside-down classes.
  std::string script_unpacked = Fixed32Field(4, 0.5f) + Fixed32Field(5, 2.0f) +
                                VarintField(10, 1) + VarintField(10, 3);
  // Fields 4 and 5 hold one float each, hence length 4. Field 10 packs two one-byte varints under
  // a single tag.
  std::string script_packed = Tag(4, 2) + Varint(4) + Fixed32Field(1, 0.5f).substr(1) +
                              Tag(5, 2) + Varint(4) + Fixed32Field(1, 2.0f).substr(1) +
                              BytesField(10, Varint(1) + Varint(3));
  for (const std::string& bytes : {script_unpacked, script_packed}) {
    ScriptDetectorSettings script;
    // The required classifier fields are left out, so the full parse would return false. The
    // partial calls skip that check on reading and writing.
    ASSERT_TRUE(script.ParsePartialFromString(bytes));
    ASSERT_EQ(script.upsidedown_classes_size(), 2);
    EXPECT_EQ(script.upsidedown_classes(1), 3);
    EXPECT_EQ(script.score_multipliers(0), 2.0f);
    EXPECT_EQ(script.SerializePartialAsString(), script_unpacked);
  }
  for (const std::string& bytes : {unpacked, packed}) {
    BeamSearchSettings beam;
    ASSERT_TRUE(beam.ParseFromString(bytes));
    ASSERT_EQ(beam.alt_box_width_factors_size(), 2);
    EXPECT_EQ(beam.alt_box_width_factors(1), 2.0f);
    EXPECT_EQ(beam.SerializeAsString(), unpacked);
  }
  SymbolBox symbol;
  symbol.set_code(65);
  symbol.mutable_box()->set_left(0);
  symbol.mutable_box()->set_top(0);
  symbol.mutable_box()->set_width(1);
  symbol.mutable_box()->set_height(1);
  symbol.add_aux_values(3);
  symbol.add_aux_values(4);
  std::string wire = symbol.SerializeAsString();
  // Searches for the two adjacent entries alone, so the bytes of the code and the box do not
  // matter here.
  EXPECT_NE(wire.find(VarintField(12, 3) + VarintField(12, 4)), std::string::npos);

  // The language model's arrays are the packed exception.
  ArrayTrieModel trie;
  trie.set_max_order(2);
  trie.set_vocabulary_size(10);
  trie.add_node_label(65);
  trie.add_node_label(66);
  std::string trie_wire = trie.SerializeAsString();
  // One tag covers both labels: 22 02 41 42, that is field 4 with wire type 2, length 2, then 65
  // and 66.
  EXPECT_NE(trie_wire.find(BytesField(4, Varint(65) + Varint(66))), std::string::npos);
  ArrayTrieModel unpacked_trie;
  // Fields 2 and 3 are the required ones and are there only to let the parse succeed; the labels
  // carry a tag each.
  ASSERT_TRUE(unpacked_trie.ParseFromString(VarintField(2, 2) + Tag(3, 1) + std::string(8, '\0') +
                                            VarintField(4, 65) + VarintField(4, 66)));
  EXPECT_EQ(unpacked_trie.node_label_size(), 2);
}

TEST(MessageRulesTest, BoxesOnTheWire) {
  BoundingBox box;
  box.set_left(1);
  box.set_top(2);
  box.set_width(3);
  box.set_height(4);
  EXPECT_EQ(box.SerializeAsString(),
            VarintField(1, 1) + VarintField(2, 2) + VarintField(3, 3) + VarintField(4, 4));
  box.set_left(-1);  // int32, not zigzag: ten bytes
  // A negative int32 is sign-extended to 64 bits, and at seven bits per byte that takes ten bytes.
  // With its tag, and two bytes for each of the other three fields, the total is 17.
  EXPECT_EQ(box.SerializeAsString().size(), 1u + 10u + 6u);

  // A field of a newer schema survives and follows the known fields.
  BoundingBox newer;
  std::string curved = BytesField(6, BytesField(2, Tag(1, 1) + std::string(8, '\0')));
  // Field 7 comes first in the input, so finding it last in the output proves that it was moved.
  ASSERT_TRUE(newer.ParseFromString(VarintField(7, 9) + VarintField(1, 1) + VarintField(2, 2) +
                                    VarintField(3, 3) + VarintField(4, 4) + curved));
  EXPECT_EQ(newer.SerializeAsString(), VarintField(1, 1) + VarintField(2, 2) +
                                           VarintField(3, 3) + VarintField(4, 4) + curved +
                                           VarintField(7, 9));

  // Merging a curved box creates it and appends the points.
  BoundingBox target = box;
  BoundingBox source = box;
  // The first mutable call creates the nested messages and the next line reuses them, so source
  // ends up with one curve of two points.
  source.mutable_curved_box()->mutable_curve()->add_points()->set_x(1);
  source.mutable_curved_box()->mutable_curve()->add_points()->set_x(2);
  target.MergeFrom(source);
  target.MergeFrom(source);
  ASSERT_TRUE(target.has_curved_box());
  // Merging concatenates repeated fields without looking for duplicates: two points from each of
  // two merges make 4.
  EXPECT_EQ(target.curved_box().curve().points_size(), 4);

  // An angle of 0 that is present overwrites on merge.
  BoundingBox turned = box;
  turned.set_angle(30);
  BoundingBox flat = box;
  // The setter records presence even for 0. Had the angle been left unset, the merge would have
  // kept 30.
  flat.set_angle(0);
  turned.MergeFrom(flat);
  EXPECT_TRUE(turned.has_angle());
  EXPECT_EQ(turned.angle(), 0.0f);
}

// A default belongs to the schema, not to the message: the getter returns it while the field is
// absent, no bytes are written for it, and clearing restores it in place of zero.
TEST(MessageRulesTest, NonZeroDefaultsAreNotWrittenAndComeBackOnClear) {
  SymbolBox symbol;
  WordBox word;
  CharNodeScores scores;
  EXPECT_TRUE(symbol.aux_flag());
  EXPECT_TRUE(word.space_after());
  // A word requires a box, so an empty one is serialised with the partial call.
  EXPECT_EQ(word.SerializePartialAsString(), "");
  ASSERT_TRUE(scores.ParseFromString(""));
  EXPECT_EQ(scores.index_a(), -1);
  EXPECT_FALSE(scores.has_index_a());

  Breakpoint bp;
  EXPECT_EQ(bp.match_index(), -1);
  EXPECT_EQ(bp.top(), -1.0f);
  // Defaults do not satisfy a required field, so the message is incomplete until x is set.
  EXPECT_FALSE(bp.IsInitialized());
  bp.set_x(3.5f);
  EXPECT_EQ(bp.SerializeAsString(), Fixed32Field(1, 3.5f));
  // One tag byte and four float bytes; match_index and top add nothing, although they read as -1.
  EXPECT_EQ(bp.SerializeAsString().size(), 5u);

  CostType cost;
  cost.set_weight(3);
  cost.Clear();
  EXPECT_EQ(cost.weight(), 1.0);

  RegionProposalTextDetectorSettings region;
  region.set_detector_client_class("CompaxDetectorClient");
  region.mutable_client_settings()->set_model("m");
  // Clear has to restore the string's own default, not an empty string, and drop the presence of
  // the submessage.
  region.Clear();
  EXPECT_EQ(region.detector_client_class(), "TensorflowDetectorClient");
  EXPECT_FALSE(region.has_client_settings());
  // Reading an absent submessage yields its default instance and does not create one, so the
  // nested default is visible too.
  EXPECT_EQ(region.client_settings().output_name(), "output");

  GroupingSettings grouping;
  // Set against the default, so that Clear has something to undo.
  grouping.set_strict_overlap_ignore_zero_angle_boxes(false);
  grouping.Clear();
  EXPECT_TRUE(grouping.strict_overlap_ignore_zero_angle_boxes());

  CJKBeamSearchSettings cjk;
  cjk.set_param_13("x");
  // Clearing a single field follows the same rule; the default here is one space, which differs
  // from empty.
  cjk.clear_param_13();
  EXPECT_EQ(cjk.param_13(), " ");
  GlossarDetectorSettings glossar;
  EXPECT_EQ(glossar.language_code(), "en");
}

TEST(MessageRulesTest, TypeNamesCarryThePackage) {
  // A nested message is named through its parent, with dots. Lite messages carry no descriptors,
  // so this string is how their type can be identified at run time.
  EXPECT_EQ(Curve::Point().GetTypeName(), "ocr.scene.Curve.Point");
  EXPECT_EQ(ArrayTrieModel().GetTypeName(), "ocr.scene.ArrayTrieModel");
  EXPECT_EQ(ComputeResourcePreferences().GetTypeName(), "ocr.scene.ComputeResourcePreferences");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
