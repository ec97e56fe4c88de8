// Every message of the ocr.scene schemas against the documented layout:
// which field numbers exist, which are required, which repeated scalars are
// packed, and the default of every singular field (zero unless listed).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptorSet;

// One table row describes one message of the schema. What a row leaves out is a claim too: a
// number not in `required` must be optional or repeated, and a singular field not in `defaults`
// must default to zero, false or the empty string.
struct Expected {
  // Name relative to the ocr.scene package. A nested message is written with its parent, as in
  // "Curve.Point".
  const char* message;
  // Field numbers, as "1-17,19-31".
  const char* numbers;
  // Compared in both directions: a listed field that is not required fails, and so does a required
  // field that is not listed.
  std::set<int> required;
  // Non-zero defaults, as text: numbers, "true", or a string in quotes.
  std::map<int, std::string> defaults;
};

// Built on the first call and never freed, so no destructor runs at exit. As an example of a row,
// CharNodeScores has fields 1, 2, 3, 4 and 6, none of them required; fields 1 and 2 default to -1
// and the rest to zero. Enum defaults are written as the number of the value, not its name.
const std::vector<Expected>& Table() {
  static const auto* table = new std::vector<Expected>{
      // Engine settings and measurements.
      {"OcrEngineSettings", "1-2", {1}, {}},
      {"LexigramSettings", "1-17,19-31,33-38,40-50", {},
       {{7, "0.5"}, {8, "0.5"}, {9, "1.0"}, {10, "1"}, {11, "true"}, {14, "0.4"}, {15, "4"},
        {37, "true"}, {42, "1.0"}, {45, "1"}}},
      {"OcrEngineMeasurements", "1-19", {}, {}},
      // Detection.
      {"TextDetectorSettings", "1-2", {1}, {}},
      {"GlossarDetectorSettings", "1-30", {},
       {{1, "true"}, {7, "true"}, {9, "1.0"}, {16, "3.0"}, {17, "3.0"}, {18, "1.25"},
        {22, "0.5"}, {23, "1.5"}, {25, "\"en\""}, {27, "12.0"}, {28, "45.0"},
        {30, "67108864"}}},
      {"GroupingSettings", "1-18", {1}, {{9, "true"}}},
      {"RegionProposalTextDetectorSettings", "1-66", {},
       {{2, "0.5"},   {3, "25"},    {4, "1.0"},   {5, "0.5"},   {6, "1.5"},  {7, "0.3"},
        {11, "0.5"},  {13, "-1.0"}, {14, "8.0"},  {15, "36"},   {16, "true"}, {19, "0.1"},
        {20, "12345"}, {21, "10.0"}, {22, "1.5"},  {23, "10.0"}, {25, "5"},   {26, "2.0"},
        {27, "2.0"},  {29, "256"},  {30, "192"},  {31, "5"},    {32, "2.0"}, {34, "0.4"},
        {35, "0.7"},  {36, "\"TensorflowDetectorClient\""},    {37, "true"}, {39, "true"},
        {42, "true"}, {48, "0.5"},  {52, "2.7"},  {54, "20.0"}, {56, "0.1"}, {57, "0.05"},
        {58, "500"},  {59, "2.0"},  {62, "10.0"}, {63, "0.5"},  {64, "0.203125"}}},
      {"TensorflowTextDetectorClientSettings", "1-2,4-29", {},
       {{2, "0.1"}, {5, "1"}, {7, "256"}, {9, "1"}, {14, "16"}, {17, "true"}, {20, "0.1"},
        {24, "\"output\""}}},
      // Compute resources.
      {"ComputeResource", "1-4", {}, {}},
      {"ComputeResourcePreferences", "1-2", {}, {}},
      // Language model.
      {"ArrayTrieModel", "1-8", {2, 3}, {}},
      // Word recognisers.
      {"WordRecognizerSettings", "1-2", {1}, {}},
      {"BeamSearchSettings", "1-25,27-30,33-53,55-57", {},
       {{3, "1000"}, {6, "1.0"}, {7, "0.1"}, {8, "0.1"}, {9, "5"}, {15, "0.05"}, {20, "-1"},
        {28, "3.0"}, {35, "1.0"}, {57, "-1"}}},
      {"TransformedImageRun", "1-8", {}, {}},
      {"GaussianSettings", "1-4", {}, {}},
      {"BeamSearchStats", "1-12", {}, {}},
      {"PairwiseBeamSearchSettings", "1-9", {1, 2}, {}},
      {"LanguageModelSettings", "1-8", {1}, {{1, "1.0"}, {3, "1.0"}, {4, "1.0"}}},
      {"DictionarySettings", "1-7", {1, 2}, {{2, "0.5"}}},
      {"WordSizeModelSettings", "1-10", {},
       {{2, "true"}, {3, "true"}, {4, "true"}, {5, "1.0"}, {6, "1.0"}, {8, "true"}}},
      {"LearnedWordSizeModelSettings", "1", {1}, {}},
      {"CJKSizeModelSettings", "1-7", {},
       {{3, "-1.0"}, {4, "-2.0"}, {5, "0.01"}, {6, "1.0"}, {7, "4"}}},
      {"CJKBeamSearchSettings", "1,3-79", {},
       {{3, "2"},     {4, "100"},   {5, "3.0"},   {6, "0.06"},  {7, "0.5"},   {8, "0.25"},
        {9, "0.25"},  {10, "0.2"},  {11, "1.5"},  {12, "3.0"},  {13, "\" \""}, {14, "0.25"},
        {15, "3"},    {16, "0.4"},  {17, "0.2"},  {18, "0.25"}, {19, "0.35"}, {20, "2.0"},
        {21, "0.1"},  {22, "0.25"}, {23, "0.85"}, {24, "0.7"},  {25, "0.5"},  {26, "0.6"},
        {27, "0.2"},  {28, "0.5"},  {29, "0.5"},  {30, "0.7"},  {31, "0.1"},  {32, "0.5"},
        {34, "1.2"},  {35, "25.0"}, {36, "0.1"},  {37, "1.5"},  {38, "3"},    {39, "1.0"},
        {41, "true"}, {47, "3"},    {49, "1"},    {50, "2"},    {51, "0.9"},  {52, "0.9"},
        {53, "0.3"},  {54, "0.6"},  {55, "0.1"},  {56, "0.3"},  {57, "0.35"}, {58, "1.2"},
        {59, "1.5"},  {60, "0.6"},  {61, "0.3"},  {62, "0.5"},  {63, "3"},    {66, "2"},
        {67, "0.1"},  {68, "2.0"},  {71, "5"},    {72, "5"},    {73, "0.01"}, {74, "0.2"},
        {75, "0.2"},  {76, "0.5"},  {77, "0.2"},  {78, "0.35"}}},
      {"MutatorSettings", "1-11", {}, {{8, "true"}}},
      {"FilterJunkMutatorSettings", "1-20", {},
       {{5, "2"}, {6, "true"}, {10, "true"}, {16, "true"}, {19, "true"}}},
      {"TesselLstmRecognizerSettings", "1-28", {2},
       {{3, "24"}, {5, "100"}, {6, "0.4"}, {7, "4.0"}, {11, "1.0"}, {18, "1"}, {23, "1.2"},
        {25, "true"}}},
      {"ScriptDetectorSettings", "1-20", {1, 2},
       {{12, "true"}, {17, "11"}, {18, "24"}, {19, "2.0"}}},
      {"ScriptDetectorSettings.MergedClassifiers", "1-2", {}, {}},
      {"AssistRecognizerSettings", "1-9", {},
       {{1, "0.6"}, {2, "0.18"}, {3, "0.18"}, {4, "0.68"}, {5, "1.02"}, {6, "2.0"}, {7, "5.0"},
        {8, "2300.0"}}},
      // Boxes, results, queries and detections.
      {"Curve", "1", {}, {}},
      {"Curve.Point", "1-2", {}, {}},
      {"CurvedBoundingBox", "1-3", {}, {}},
      {"BoundingBox", "1-6", {1, 2, 3, 4}, {}},
      {"TextBox", "1-4", {}, {}},
      {"ImagePatch", "1-5", {1}, {}},
      {"ConfidenceComponent", "1-2", {}, {}},
      {"SymbolBox", "1-9,11-12", {1, 2}, {{9, "true"}}},
      {"WordBox", "1-10,12-21", {2}, {{12, "true"}}},
      {"LineBox", "1-10,12-21", {}, {}},
      {"TextImage", "1-7", {1}, {}},
      {"FilterPatch", "1-3", {}, {}},
      {"CharNodeScores", "1-4,6", {}, {{1, "-1"}, {2, "-1"}}},
      {"TextImageStats", "1-11", {}, {}},
      {"QueryOptions", "1-2", {}, {}},
      {"QueryMetaResults", "1-3", {}, {}},
      {"DetectionBox", "1-14", {1}, {}},
      {"DetectionBoxes", "1-2", {}, {}},
      // Lattices.
      {"Lattice", "1-3", {}, {}},
      {"Node", "1,15", {}, {}},
      {"Edge", "1-6", {}, {}},
      {"CostType", "1-2,15", {}, {{2, "1.0"}}},
      // Word segmentation.
      {"Breakpoint", "1-5,7-11", {1}, {{5, "-1"}, {7, "-1.0"}, {8, "-1.0"}}},
      {"WordSegmenterSettings", "1-2", {1}, {}},
      {"CutWordSegmenterSettings", "1-28", {},
       {{1, "true"}, {3, "0.3"}, {4, "3.0"}, {5, "0.7"}, {6, "1.0"}, {7, "0.25"}, {8, "0.125"},
        {15, "0.5"}, {19, "true"}, {23, "0.5"}, {28, "3"}}},
      {"TesselLstmWordSegmenterSettings", "1-3", {1, 2}, {{3, "0.1"}}},
      {"CombinedWordSegmenterSettings", "1-14", {}, {{4, "true"}, {8, "1.2"}}},
      {"FitFixedWidthSettings", "1-10", {},
       {{2, "0.1"}, {3, "0.7"}, {4, "1.0"}, {5, "0.5"}, {6, "0.5"}, {7, "3.0"}, {8, "0.5"},
        {9, "0.075"}, {10, "4"}}},
      {"TesselLstmClientSettings", "1-16", {1},
       {{3, "0.25"}, {7, "0.5"}, {9, "\"lstm_w_i\""}, {10, "\"softmax_b\""}, {11, "1.0"},
        {12, "\"SoftmaxActivation\""}, {15, "1"}}},
      {"TensorflowLstmClientSettings", "1-26,28-30", {},
       {{2, "\"fed_input\""}, {3, "\"output\""}, {4, "300"}, {5, "24"}, {6, "32"}, {12, "1"},
        {18, "\"CompaxLatinConv\""}, {19, "\"CompaxLatinLstm\""}, {28, "255.0"},
        {29, "\"/Placeholder\""}}},
      {"RnnState", "1-4", {}, {}},
      // Features.
      {"OcrFeaturesSettings", "1-2", {1}, {}},
      {"AlignedFeaturesSettings", "1-23", {},
       {{3, "0.6"}, {4, "0.4"}, {5, "0.5"}, {7, "true"}, {8, "1.5"}, {9, "1.5"}, {10, "0.1"},
        {11, "0.5"}, {12, "0.3"}, {13, "0.25"}, {14, "true"}, {15, "true"}, {16, "1.5"},
        {17, "0.1"}, {18, "4"}, {20, "0.003"}, {22, "0.05"}}},
      {"OcrShapesHogFeaturesSettings", "1-3", {}, {{1, "4"}, {2, "4"}, {3, "9"}}},
      {"CharNuggetSignals", "1-2", {}, {}},
      // Classifiers.
      {"CharClassifierSettings", "1-2", {1}, {}},
      {"AbeCharClassifierSettings", "1-3,7-22", {1},
       {{2, "1.0"}, {8, "32"}, {9, "32"}, {10, "32"}, {19, "1.0"}, {20, "\"lstm0_w_i\""},
        {21, "\"input\""}, {22, "\"output\""}}},
      {"ClassifierInfo", "1-3,6-8", {}, {}},
      {"Normalizer", "1-3", {}, {{1, "-1"}, {3, "1.0"}}},
      {"TextClassifierSettings", "1-2", {1}, {}},
      {"TesselTextClassifierSettings", "1-11", {1}, {{2, "1.0"}, {9, "2"}}},
      {"TensorTextClassifierSettings", "1-17", {},
       {{5, "2"}, {13, "1"}, {16, "true"}}},
  };
  return *table;
}

// Expands the compact list into a set, with both ends of a range included: "1-4,6" gives 1, 2, 3,
// 4 and 6. Overlapping ranges collapse, an empty text gives an empty set, and a part that does not
// start with a number makes std::stoi throw.
std::set<int> ParseNumbers(const std::string& text) {
  std::set<int> out;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    size_t dash = part.find('-');
    // Without a dash, `dash` is npos and substr takes the whole part, so "15" gives lo = hi = 15.
    int lo = std::stoi(part.substr(0, dash));
    int hi = dash == std::string::npos ? lo : std::stoi(part.substr(dash + 1));
    for (int n = lo; n <= hi; ++n) out.insert(n);
  }
  return out;
}

// The default as the table writes it, from the schema.
bool MatchesDefault(const FieldDescriptor* f, const std::string& want, std::string* got) {
  // Dispatches on the C++ type because each default_value accessor may only be called on a field
  // of its own type. An empty `want` stands for the zero value of that type. Each branch fills
  // *got, whatever the outcome, so that the caller can print it on failure.
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_BOOL:
      *got = f->default_value_bool() ? "true" : "false";
      // Only the exact texts "true" and "false" can match; a default written as "1" would fail for
      // a bool.
      return *got == (want.empty() ? "false" : want);
    case FieldDescriptor::CPPTYPE_STRING:
      *got = "\"" + f->default_value_string() + "\"";
      // The quotes are part of the compared text, so the table writes \"en\" for the default en.
      // They also let it list a single space, as \" \", visibly apart from no entry at all.
      return *got == (want.empty() ? "\"\"" : want);
    case FieldDescriptor::CPPTYPE_FLOAT: {
      *got = std::to_string(f->default_value_float());
      // The text has to go through stof, not stod: 0.1 as a double differs from 0.1 as a float,
      // and the exact comparison below would then fail for a correct schema. *got is rounded to
      // six decimals and serves the failure message only.
      float w = want.empty() ? 0.0f : std::stof(want);
      return f->default_value_float() == w;  // the nearest float of the text
    }
    case FieldDescriptor::CPPTYPE_DOUBLE:
      *got = std::to_string(f->default_value_double());
      // Double fields need the full precision of stod for the same exact comparison.
      return f->default_value_double() == (want.empty() ? 0.0 : std::stod(want));
    case FieldDescriptor::CPPTYPE_ENUM:
      *got = std::to_string(f->default_value_enum()->number());
      // An enum field without an explicit default takes the first value its enum declares, so an
      // empty `want` also requires that first value to have number 0.
      return f->default_value_enum()->number() == (want.empty() ? 0 : std::stoi(want));
    case FieldDescriptor::CPPTYPE_INT32:
      *got = std::to_string(f->default_value_int32());
      return f->default_value_int32() == (want.empty() ? 0 : std::stoi(want));
    case FieldDescriptor::CPPTYPE_UINT32:
      *got = std::to_string(f->default_value_uint32());
      return f->default_value_uint32() == (want.empty() ? 0u : std::stoul(want));
    case FieldDescriptor::CPPTYPE_MESSAGE:
      *got = "(message)";
      // A message field has no default value, so a table entry for one is reported as a mismatch.
      return want.empty();
    default:
      *got = "(unexpected type)";
      // The 64-bit integer types end up here. A singular field of such a type fails the test until
      // this switch gets a case for it.
      return false;
  }
}

// Loads the compiled schemas into a pool of their own and inspects them through descriptors,
// without the generated message classes. googletest makes a new fixture for each test, so the file
// is read and the pool built again each time.
class SettingsDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path is a macro that the build has to define as a string. The file must hold a
    // serialized FileDescriptorSet.
    std::ifstream in(OCR_SCENE_DESCRIPTOR_SET, std::ios::binary);
    ASSERT_TRUE(in) << OCR_SCENE_DESCRIPTOR_SET;
    FileDescriptorSet set;
    ASSERT_TRUE(set.ParseFromIstream(&in));
    // BuildFile returns null when a file has errors or imports one the pool does not hold yet, so
    // the set must list imports before the files that use them. A fatal failure in SetUp keeps the
    // test body from running.
    for (const auto& file : set.file()) ASSERT_NE(pool_.BuildFile(file), nullptr) << file.name();
  }

  // Takes a name as the table writes it, dots for nesting included. Returns null when the pool has
  // no such message, so callers assert on the result before using it.
  const Descriptor* Find(const std::string& name) {
    return pool_.FindMessageTypeByName("ocr.scene." + name);
  }

  // Owns every descriptor the tests look at. Those pointers end with the fixture and must not be
  // kept in statics.
  DescriptorPool pool_;
};

// Goes from the table to the schema: each row must find its message, and that message must agree
// with the row field by field. The opposite direction, a message that has no row, is the job of
// NoMessageIsLeftOutOfTheTable.
TEST_F(SettingsDefaultsTest, EveryMessageHasTheDocumentedFields) {
  for (const Expected& e : Table()) {
    SCOPED_TRACE(e.message);
    const Descriptor* d = Find(e.message);
    // Fatal because `d` is dereferenced next. It ends the whole test, so rows after a missing
    // message are not checked in that run.
    ASSERT_NE(d, nullptr);
    std::set<int> numbers;
    for (int i = 0; i < d->field_count(); ++i) numbers.insert(d->field(i)->number());
    // Comparing whole sets catches a field added to the schema as well as one removed from it.
    // Gaps matter too: "1-2,4-29" fails as soon as a field 3 appears.
    EXPECT_EQ(numbers, ParseNumbers(e.numbers));
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      SCOPED_TRACE(f->number());
      EXPECT_EQ(f->is_required(), e.required.count(f->number()) == 1);
      // Only the language model's arrays are packed; every other repeated
      // scalar goes one tag per element.
      bool packable = f->is_repeated() && f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE &&
                      f->cpp_type() != FieldDescriptor::CPPTYPE_STRING;
      // Strings and messages cannot be packed, so they are left out. Enums pass the filter and are
      // checked like numbers.
      if (packable) {
        // An equality, so it fails both when ArrayTrieModel loses packing and when another message
        // gains it. Either change would alter the bytes that are written.
        EXPECT_EQ(f->is_packed(), std::string(e.message) == "ArrayTrieModel");
      }
      if (f->is_repeated()) {
        // Repeated fields have no default value, so a row must not list one, and the default check
        // below is skipped for them.
        EXPECT_EQ(e.defaults.count(f->number()), 0u);
        continue;
      }
      auto it = e.defaults.find(f->number());
      // No entry becomes the empty text, which MatchesDefault reads as zero. An empty string
      // default therefore needs no entry.
      std::string want = it == e.defaults.end() ? "" : it->second;
      std::string got;
      EXPECT_TRUE(MatchesDefault(f, want, &got)) << "default " << got << ", want " << want;
    }
    // The loop above looks up defaults by the fields that exist, so an entry for a number the
    // message lacks would go unnoticed without this check.
    for (const auto& d_entry : e.defaults) EXPECT_NE(d->FindFieldByNumber(d_entry.first), nullptr);
  }
}

// Goes from the schema to the table: collects the messages of the listed files, nested ones
// included, and requires a row for each. Adding a message to one of these files without adding a
// row fails here.
TEST_F(SettingsDefaultsTest, NoMessageIsLeftOutOfTheTable) {
  std::set<std::string> listed;
  for (const Expected& e : Table()) listed.insert(std::string("ocr.scene.") + e.message);
  std::vector<const Descriptor*> pending;
  // The list is kept by hand. Messages in a new .proto file are covered only once its name is
  // added here.
  for (const char* file : {"classifier_portable", "compute_resource", "detector_settings",
                           "engine_settings", "feature_portable", "image_portable",
                           "language_model", "lattice_portable", "recognizer_settings",
                           "word_segmenter_portable"}) {
    // The pool knows a file by the path recorded in the descriptor set, so the schemas must be
    // compiled with paths that start at ocr/, such as ocr/scene/proto/lattice_portable.proto.
    const auto* fd = pool_.FindFileByName(std::string("ocr/scene/proto/") + file + ".proto");
    ASSERT_NE(fd, nullptr) << file;
    for (int i = 0; i < fd->message_type_count(); ++i) pending.push_back(fd->message_type(i));
  }
  // Walks the nesting with an explicit stack. Curve, for example, is popped and checked, then
  // pushes Curve.Point, whose full name ocr.scene.Curve.Point must be listed as well. The order of
  // the visits does not affect the result.
  while (!pending.empty()) {
    const Descriptor* d = pending.back();
    pending.pop_back();
    EXPECT_EQ(listed.count(d->full_name()), 1u) << d->full_name();
    // A map field would add an entry type here, since protobuf represents maps as nested messages,
    // and that type would need a row too.
    for (int i = 0; i < d->nested_type_count(); ++i) pending.push_back(d->nested_type(i));
  }
}

// Enumerations accept exactly the documented ranges.
TEST_F(SettingsDefaultsTest, EnumerationRanges) {
  // Names an enum through a field that uses it. `max` is the highest value, inclusive, and the
  // values are expected to start at 0.
  struct Case {
    const char* message;
    int field;
    int max;
  } cases[] = {
      {"LexigramSettings", 13, 17},       {"LexigramSettings", 15, 4},
      {"ComputeResource", 1, 3},          {"ComputeResource", 2, 2},
      {"QueryMetaResults", 3, 3},         {"LanguageModelSettings", 2, 1},
      {"TesselTextClassifierSettings", 10, 1}, {"TensorTextClassifierSettings", 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message) + " field " + std::to_string(c.field));
    const Descriptor* d = Find(c.message);
    ASSERT_NE(d, nullptr);
    const FieldDescriptor* f = d->FindFieldByNumber(c.field);
    ASSERT_NE(f, nullptr);
    // enum_type() is null for a field of another type, so this has to come before the calls on
    // `en`.
    ASSERT_EQ(f->cpp_type(), FieldDescriptor::CPPTYPE_ENUM);
    const auto* en = f->enum_type();
    // Together with the loop below this pins the range exactly. For max 3 there must be four
    // values, and 0, 1, 2 and 3 must all be found, which leaves no room for an alias, a negative
    // number or a value beyond 3.
    ASSERT_EQ(en->value_count(), c.max + 1);
    for (int v = 0; v <= c.max; ++v) EXPECT_NE(en->FindValueByNumber(v), nullptr) << v;
  }
  // The engine settings' image kind is the first enumeration of the image
  // messages.
  const auto* image = pool_.FindFileByName("ocr/scene/proto/image_portable.proto");
  ASSERT_NE(image, nullptr);
  // Index 0 is read next, and it is valid only if the file declares an enum at top level.
  ASSERT_GT(image->enum_type_count(), 0);
  // The index follows declaration order, so putting another enum first in image_portable.proto
  // fails here even if no number changes. The chained lookups need no null checks, because the
  // first case above has already asserted that LexigramSettings has an enum field 13.
  EXPECT_EQ(image->enum_type(0)->full_name(),
            Find("LexigramSettings")->FindFieldByNumber(13)->enum_type()->full_name());
}

}  // namespace

// The junk filter reads its settings by these names; field 6 has none.
TEST_F(SettingsDefaultsTest, FilterJunkMutatorSettingsNames) {
  // Ordered by field number, starting at field 1, so an entry's position carries meaning. A name
  // inserted or dropped in the middle shifts all that follow.
  const char* const kNames[] = {
      "strip_chars", "max_stripped_fraction", "min_stripped_length", "valid_word_length",
      "min_max_word_len", "param_6", "min_avg_symbol_confidence", "min_symbol_confidence",
      "protect_digits", "clear_all_if_best_is_junk", "min_length_to_process",
      "strip_stroke_between_punct", "min_single_char_confidence", "max_repeated_chars",
      "valid_dictionary_word_count", "remove_punctuation_words",
      "min_inner_avg_symbol_confidence", "refit_line_on_edge_removal", "remove_junk_words",
      "repeated_char_must_be_stroke_or_punct"};
  const Descriptor* d = Find("FilterJunkMutatorSettings");
  ASSERT_NE(d, nullptr);
  // The bound must equal the number of names above, because the index is not checked against the
  // array's size.
  for (int number = 1; number <= 20; ++number) {
    const FieldDescriptor* f = d->FindFieldByNumber(number);
    ASSERT_NE(f, nullptr) << number;
    // Field numbers start at 1 and the array at 0: field 7 is compared with kNames[6],
    // "min_avg_symbol_confidence". The binary format carries numbers only, so a rename would pass
    // the other tests and is caught here.
    EXPECT_EQ(f->name(), kNames[number - 1]) << number;
  }
}
