// What a binary linked with libocr's units holds once it is loaded: every
// registry with exactly its names and defining files, the duplicate rules of
// the class registries, the network operators and parameter extensions, the
// constant tables and the load-time settings and records.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "gtest/gtest.h"
#include "i18n/utf8/char_properties.h"
#include "nn/compute_context.h"
#include "nn/compute_graph.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/registry.h"
#include "ocr/scene/line_detector/encoded_text.h"
#include "ocr/scene/mobile/jni/engine_host.h"
#include "ocr/scene/recognition/word_recognizer.h"
#include "ocr/scene/utils/data_dirs.h"
#include "ocr/scene/utils/tensor.h"
#include "platform/android/log.h"
#include "thread/live_thread.h"
#include "tools/ocr_registry_dump/registry_listing.h"
#include "util/status/error_space.h"

namespace ocr {
namespace registry_dump {
namespace {

// One expected registration. The registry and name columns together form the key of the
// comparison, and the file column is the value that key must map to.
struct Row {
  const char* registry;
  const char* name;
  const char* file;  // without its extension
};

// The class test compares this table with the registries in both directions, so a class added,
// dropped or moved to another file in the linked units needs its row changed here. The registry
// column has to match the label that ListClasses gives the registry. File texts are compared
// exactly, so a leading "./" counts: some rows have it and the CompaxModelRegistry rows do not.
// Row order is free, because the rows go into a map.
const Row kClasses[] = {
    {"OcrEngineRegisterer", "LexigramEngine", "./ocr/scene/engine/lexigram_engine"},
    {"WordRecognizerRegisterer", "BeamSearch", "./ocr/scene/recognition/beam_search"},
    {"WordRecognizerRegisterer", "PairwiseBeamSearch",
     "./ocr/scene/recognition/pairwise_beam_search"},
    {"WordRecognizerRegisterer", "TesselLstmRecognizer",
     "./ocr/scene/recognition/tessel_lstm_recognizer"},
    {"WordRecognizerRegisterer", "CompaxLstmRecognizer",
     "./ocr/scene/recognition/compax_lstm_recognizer"},
    {"WordRecognizerRegisterer", "MosaroLstmRecognizer",
     "./ocr/scene/recognition/mosaro_lstm_recognizer"},
    {"CharClassifierRegisterer", "TesselCharClassifier",
     "./ocr/scene/classifiers/tessel_char_classifier"},
    {"CharClassifierRegisterer", "TesselLstmCharClassifier",
     "./ocr/scene/classifiers/tessel_lstm_char_classifier"},
    {"TextDetectorRegisterer", "GlossarTextDetector",
     "./ocr/scene/detection/glossar_text_detector"},
    {"TextDetectorRegisterer", "RegionProposalTextDetector",
     "./ocr/scene/detection/region_proposal_text_detector"},
    {"MutatorRegisterer", "FilterJunkMutator", "./ocr/scene/recognition/filter_junk_mutator"},
    {"MutatorRegisterer", "LanguageIdMutator", "./ocr/scene/recognition/language_id_mutator"},
    {"WordSegmenterRegisterer", "CutWordSegmenter", "./ocr/scene/segmentation/cut_word_segmenter"},
    {"WordSegmenterRegisterer", "TesselLstmWordSegmenter",
     "./ocr/scene/segmentation/tessel_lstm_word_segmenter"},
    {"WordSegmenterRegisterer", "CombinedWordSegmenter",
     "./ocr/scene/segmentation/combined_word_segmenter"},
    {"LanguageIdRegisterer", "MobileLangId", "./ocr/calyra_ocr/langid/mobile_langid"},
    {"OcrFeaturesRegisterer", "AlignedFeatures", "./ocr/scene/features/aligned_features"},
    {"OcrFeaturesRegisterer", "OcrShapesHogFeatures",
     "./ocr/scene/features/ocr_shapes_hog_features"},
    {"TextClassifierRegisterer", "TesselTextClassifier",
     "./ocr/scene/classifiers/tessel_text_classifier"},
    {"TextClassifierRegisterer", "CompaxTextClassifier",
     "./ocr/scene/classifiers/compax_text_classifier"},
    {"CompaxModelRegistry", "CompaxCyrillicConv",
     "ocr/scene/segmentation/compax_cyrillic_conv_wrapper"},
    {"CompaxModelRegistry", "CompaxCyrillicLstm",
     "ocr/scene/segmentation/compax_cyrillic_lstm_wrapper"},
    {"CompaxModelRegistry", "CompaxHwrConv",
     "ocr/scene/segmentation/compax_handwriting_gatedcnn_wrapper"},
    {"CompaxModelRegistry", "CompaxJaConv", "ocr/scene/segmentation/compax_ja_conv_wrapper"},
    {"CompaxModelRegistry", "CompaxJaLstm", "ocr/scene/segmentation/compax_ja_lstm_wrapper"},
    {"CompaxModelRegistry", "CompaxKoConv", "ocr/scene/segmentation/compax_ko_conv_wrapper"},
    {"CompaxModelRegistry", "CompaxKoLstm", "ocr/scene/segmentation/compax_ko_lstm_wrapper"},
    {"CompaxModelRegistry", "CompaxLatinConv",
     "ocr/scene/segmentation/compax_latin_conv_wrapper"},
    {"CompaxModelRegistry", "CompaxLatinConvQuant",
     "ocr/scene/segmentation/compax_latin_conv_quant_wrapper"},
    {"CompaxModelRegistry", "CompaxLatinLstm",
     "ocr/scene/segmentation/compax_latin_lstm_wrapper"},
    {"CompaxModelRegistry", "CompaxLatinLstmQuant",
     "ocr/scene/segmentation/compax_latin_lstm_quant_wrapper"},
    {"CompaxModelRegistry", "CompaxScriptLstm",
     "ocr/scene/segmentation/compax_script_lstm_wrapper"},
    {"CompaxModelRegistry", "CompaxZhConv", "ocr/scene/segmentation/compax_zh_conv_wrapper"},
    {"CompaxModelRegistry", "CompaxZhLstm", "ocr/scene/segmentation/compax_zh_lstm_wrapper"},
    {"CompaxModelRegistry", "CompaxRpnDetectorGraySpaceToDepthQuantized",
     "ocr/scene/segmentation/compax_rpn_detector_space_to_depth_gray_quantized_wrapper"},
    {"CompaxModelRegistry", "CompaxRpnDetectorGraySpaceToDepthQuantizedV2",
     "ocr/scene/segmentation/compax_rpn_detector_space_to_depth_gray_quantized_v2_wrapper"},
    {"CompaxModelRegistry", "CompaxRpnDetectorGraySpaceToDepthMiniQuantized",
     "ocr/scene/segmentation/"
     "compax_rpn_detector_space_to_depth_mini_gray_quantized_wrapper"},
};

// Each entry stands for two expectations: an alias with this text, and a class whose name is the
// text plus "CharPropertyWrapper". So "digit" expects the alias digit and the class
// digitCharPropertyWrapper.
const char* const kCharProperties[] = {
    "start_sentence_punc",
    "end_sentence_punc",
    "open_expr_punc",
    "close_expr_punc",
    "open_quote",
    "close_quote",
    "open_punc",
    "close_punc",
    "leading_sentence_punc",
    "trailing_sentence_punc",
    "currency_symbol",
    "open_bookquote",
    "close_bookquote",
    "noncurrency_token_prefix_symbol",
    "token_prefix_symbol",
    "token_suffix_symbol",
    "subscript_symbol",
    "superscript_symbol",
    "connector_punc",
    "dash_punc",
    "other_punc",
    "punctuation",
    "line_separator",
    "paragraph_separator",
    "space_separator",
    "separator",
    "digit",
    "katakana",
    "directional_formatting_code",
    "punctuation_or_symbol",
};

// Compared as a set, so the order is free. "Softmax" has to stay absent, with only
// "SoftmaxActivation" here, because the graph death test uses it as a name without an operator.
const char* const kOperators[] = {
    "Copy",
    "SoftsignActivation",
    "Sub",
    "DepthSplit",
    "Dropout",
    "L2Pool",
    "Interp",
    "ScaleAndBias",
    "BatchNormalization",
    "Relu",
    "Relu6",
    "Relu1",
    "SoftmaxActivation",
    "LogisticActivation",
    "TanhActivation",
    "L2Normalization",
    "Add",
    "Mul",
    "Concat",
    "DepthConcat",
    "Reshape",
    "MaxPool",
    "AveragePool",
    "LocalRespNorm",
    "DepthwiseMax",
    "DepthwiseConv",
    "LocallyConnected",
    "Gemm",
    "Conv",
    "LSTM",
};

// The registered file text without its extension (".h" for the headers
// that register their class, ".cc" for the character properties' unit).
std::string WithoutExtension(const std::string& file) {
  // At most one extension goes, since the first match returns. The size test comes first so that
  // the subtraction in compare cannot wrap below zero, and a text that is nothing but an extension
  // stays whole. For "i18n/utf8/char_properties.cc" the ".h" pass fails on "cc", then the ".cc"
  // pass cuts three characters.
  for (const char* ext : {".h", ".cc"}) {
    const std::string e(ext);
    if (file.size() > e.size() && file.compare(file.size() - e.size(), e.size(), e) == 0) {
      return file.substr(0, file.size() - e.size());
    }
  }
  return file;
}

TEST(OcrLoadTest, RegistriesHoldExactlyTheLibraryClasses) {
  // Keyed by registry and name together, so the same class name in two registries would still make
  // two entries.
  std::map<std::pair<std::string, std::string>, std::string> want;
  for (const Row& r : kClasses) want[{r.registry, r.name}] = r.file;
  for (const char* p : kCharProperties) {
    want[{"CharPropertyRegisterer", std::string(p) + "CharPropertyWrapper"}] =
        "i18n/utf8/char_properties";
  }
  std::map<std::pair<std::string, std::string>, std::string> got;
  for (const RegisteredClass& c : ListClasses()) {
    // The second member of emplace's result is false when the key is already there. Without this
    // check a class listed twice would vanish into the map and the comparison below would still
    // pass.
    EXPECT_TRUE(got.emplace(std::make_pair(c.registry, c.name), WithoutExtension(c.file)).second)
        << c.name << " listed twice";
  }
  // Whole-map equality fails on a missing class, an extra one and a changed defining file alike.
  EXPECT_EQ(got, want);

  std::map<std::string, std::string> aliases;
  for (const RegisteredAlias& a : ListCharPropertyAliases()) {
    // The file is checked here for each alias, so the map comparison below only has to cover which
    // class name an alias stands for.
    EXPECT_EQ(WithoutExtension(a.file), "i18n/utf8/char_properties") << a.alias;
    aliases[a.alias] = a.name;
  }
  std::map<std::string, std::string> want_aliases;
  for (const char* p : kCharProperties) want_aliases[p] = std::string(p) + "CharPropertyWrapper";
  EXPECT_EQ(aliases, want_aliases);
}

// Registered from a unit that is not the class's header.
scene::WordRecognizer* NoRecognizer(const scene::WordRecognizerSettings&,
                                    scene::ComputeResourceManager*) {
  // The tests only register this function and never create a recognizer through it, so a null
  // result is enough.
  return nullptr;
}

// A second registration under a taken name is refused with false, without stopping the process,
// provided its file text equals the one on record. The entry made at load must survive it
// untouched.
TEST(OcrLoadTest, RepeatFromTheSameFileKeepsTheFirstFactory) {
  using R = scene::WordRecognizerRegisterer;
  const R::Factory* first = R::FindOrDie("BeamSearch").factory;
  // Taken from the entry itself so that the two texts are equal to the character; any other text
  // would end the process, as the death test below shows.
  const std::string file = R::FindOrDie("BeamSearch").filename;
  R::Factory* again = NewPermanentCallback(&NoRecognizer);
  android_log::SetCapture(true);
  // Emptied after capture is on and just before the call, so that any record found afterwards
  // comes from Register.
  android_log::Clear();
  EXPECT_FALSE(R::Register("BeamSearch", again, file));
  EXPECT_TRUE(android_log::Records().empty()) << "a repeat is silent";
  delete again;  // what a registrant does with a refused callback
  // Compares pointers: the entry must still hold the very factory it had before, not an equivalent
  // one.
  EXPECT_EQ(R::FindOrDie("BeamSearch").factory, first);
}

TEST(OcrLoadTest, TwoRecordsOfOneNameRemoveItOnce) {
  using R = scene::WordRecognizerRegisterer;
  {
    // Both use the same file text, since a differing one would be fatal. The inner block ends
    // their lives before the last check, and C++ destroys them in reverse order, b before a.
    registration::Registrant<scene::WordRecognizer, const scene::WordRecognizerSettings&,
                             scene::ComputeResourceManager*>
        a("OcrLoadTestRecognizer", "./tools/ocr_registry_dump/ocr_load_test", &NoRecognizer),
        b("OcrLoadTestRecognizer", "./tools/ocr_registry_dump/ocr_load_test", &NoRecognizer);
    EXPECT_TRUE(R::IsValidName("OcrLoadTestRecognizer"));
  }
  // b's removal took the entry and freed its callback; a's found nothing
  // (a double free would show under AddressSanitizer).
  EXPECT_FALSE(R::IsValidName("OcrLoadTestRecognizer"));
}

// EXPECT_DEATH runs its statement in a child process and matches the message there, so the
// registries of this process stay as they were for the other tests. Each case changes one thing
// about an existing entry, so that only one check can fail.
TEST(OcrLoadDeathTest, ConflictsStopTheProcess) {
  using R = scene::WordRecognizerRegisterer;
  EXPECT_DEATH(R::Register("BeamSearch", NewPermanentCallback(&NoRecognizer),
                           "./tools/ocr_registry_dump/ocr_load_test"),
               "Check failed: p.first->second.filename == filename \\(\\./ocr/scene/recognition/"
               "beam_search\\.h vs\\. \\./tools/ocr_registry_dump/ocr_load_test\\): Object "
               "BeamSearch "
               "is defined in different files. Please fix the name conflict.");
  using C = i18n::utf8::CharPropertyRegisterer;
  // The class name matches the entry and only the file differs, which singles out the file check.
  EXPECT_DEATH(
      C::RegisterAlias("digit", "digitCharPropertyWrapper", "elsewhere"),
      "Check failed: p\\.first->second\\.second == filename \\(i18n/utf8/char_properties\\.cc "
      "vs\\. elsewhere\\): Alias digit is defined in two different "
      "files. . Please fix the alias conflict.");
  // Passing the file already on record lets the file check hold, so the failure has to come from
  // the differing class name.
  EXPECT_DEATH(
      C::RegisterAlias("digit", "katakanaCharPropertyWrapper", C::FindAliasOrDie("digit").second),
      "Check failed: p\\.first->second\\.first == name \\(digitCharPropertyWrapper vs\\. "
      "katakanaCharPropertyWrapper\\): Alias digit was defined for two different "
      "names . Please fix the alias conflict.");
}

TEST(OcrLoadTest, OperatorsAndParameterExtensions) {
  std::set<std::string> want(std::begin(kOperators), std::end(kOperators));
  const std::vector<std::string> got = ListOperators();
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
  // The set above swallows repeats; equal sizes show that the list had none.
  EXPECT_EQ(got.size(), want.size());

  norvane::tessel::OperatorProto copy;
  copy.set_name("Copy");
  std::unique_ptr<norvane::tessel::Operator> op(
      norvane::tessel::OperatorRegistry::CreateOperator(copy));
  // Has to be an ASSERT, because the next check dereferences the operator.
  ASSERT_NE(op, nullptr);
  // typeid gives the dynamic type, but its name is spelled as the compiler chooses, often mangled,
  // so the test looks for "Copy" inside it instead of comparing the whole.
  EXPECT_NE(std::string(typeid(*op).name()).find("Copy"), std::string::npos);

  // A round trip through bytes shows that the parser knows the extension. If it were not
  // registered, protobuf would keep the bytes as an unknown field and HasExtension would be false.
  norvane::tessel::OperatorProto gemm;
  gemm.set_name("Gemm");
  gemm.MutableExtension(norvane::tessel::GemmParam::ext)->set_transpose_input(true);
  norvane::tessel::OperatorProto parsed;
  ASSERT_TRUE(parsed.ParseFromString(gemm.SerializeAsString()));
  ASSERT_TRUE(parsed.HasExtension(norvane::tessel::GemmParam::ext));
  EXPECT_TRUE(parsed.GetExtension(norvane::tessel::GemmParam::ext).transpose_input());
}

// The graph is built outside EXPECT_DEATH on purpose: were its constructor to stop on the unknown
// name, the test process itself would die. Only making the context looks the operator up.
TEST(OcrLoadDeathTest, UnregisteredOperatorStopsGraphConstruction) {
  norvane::tessel::ComputeGraphProto graph;
  norvane::tessel::OperatorProto* op = graph.add_ops();
  op->set_name("Softmax");
  // The graph keeps the messages; its operators are built with a context.
  norvane::tessel::ComputeGraph g(graph);
  EXPECT_DEATH(norvane::tessel::ComputeContext c(&g, false), "Key Softmax not found.");
}

TEST(OcrLoadTest, ConstantTables) {
  const kyro::TextCodec* utf16 = kyro::GetTextCodec(1000);
  const uint8_t a[] = {0x41, 0x00, 0x00, 0x00};
  uint32_t cp = 0;
  // decode returns the position after the character it read. The bytes 0x41 0x00, low byte first,
  // make 0x0041, which is 65, and take two bytes.
  EXPECT_EQ(utf16->decode(a, &cp), a + 2);
  EXPECT_EQ(cp, 65u);
  const uint8_t ab[] = {'A', 0, 'B', 0, 0, 0};
  // The length is in bytes and stops before the zero unit: two characters of two bytes give 4, not
  // 6.
  EXPECT_EQ(utf16->length(ab), 4u);
  for (int32_t id : {5, 23}) {
    const kyro::TextCodec* none = kyro::GetTextCodec(id);
    // Set to a nonzero value so that the check below proves decode wrote the 0 itself.
    cp = 7;
    none->decode(ab, &cp);
    EXPECT_EQ(cp, 0u) << id;
    EXPECT_EQ(none->length(ab), 0u) << id;
  }
  // The shape 2 by 3 has 6 elements, so 6 bytes mean one byte per element for type 2, and 24 bytes
  // mean four per element for type 0.
  EXPECT_EQ(tf::Tensor(2, {2, 3}).TotalBytes(), 6u);
  EXPECT_EQ(tf::Tensor(0, {2, 3}).TotalBytes(), 24u);
}

TEST(OcrLoadDeathTest, TensorOfAnotherElementTypeIsFatal) {
  EXPECT_DEATH(tf::Tensor(3, {2, 3}), "Unsupported element type 3");
}

// Has to run before the engine-start test below, which overwrites all three directory globals.
// Within a suite gtest keeps the order of definition unless shuffling is asked for.
TEST(OcrLoadTest, SettingsAndRecordsMadeAtLoad) {
  // Nothing in this binary starts an engine before this test.
  EXPECT_EQ(assist_data_dir, "");
  EXPECT_NE(FLAGS_word_segmenter_data_dir, "");
  EXPECT_NE(FLAGS_text_detector_data_dir, "");

  const std::vector<util::internal::ErrorSpaceGetter> spaces =
      util::internal::RegisteredErrorSpaceGetters();
  int generic = 0, posix = 0;
  // Counts matches instead of stopping at the first, so a space registered twice fails as surely
  // as a missing one. Other spaces are ignored.
  for (auto getter : spaces) {
    const std::string name = getter()->SpaceName();
    generic += name == "generic";
    posix += name == "util::PosixErrorSpace";
  }
  EXPECT_EQ(generic, 1);
  EXPECT_EQ(posix, 1);

  // The test body runs on the main thread, whose record must exist though no test created it. Its
  // name ends in the kernel's thread id: with id 4321 it is "main/4321".
  const thread::internal::LiveThread* self = thread::internal::CurrentLiveThread();
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(std::string(self->name),
            "main/" + std::to_string(static_cast<long long>(syscall(SYS_gettid))));
}

TEST(OcrLoadTest, AnEngineStartSetsTheThreeDirectories) {
  // Copied before StartOcr replaces the global. The last comparison needs it to show that the
  // default was a different directory, so that the equalities in between prove a real change.
  const std::string built_default = FLAGS_word_segmenter_data_dir;
  ASSERT_TRUE(scene::mobile::StartOcr(CODEFONT_DIR, "latin_script_legacy"));
  EXPECT_EQ(FLAGS_word_segmenter_data_dir, CODEFONT_DIR);
  EXPECT_EQ(FLAGS_text_detector_data_dir, CODEFONT_DIR);
  EXPECT_EQ(assist_data_dir, CODEFONT_DIR);
  EXPECT_NE(built_default, CODEFONT_DIR);
  scene::mobile::DeinitializeEngine();
}

}  // namespace
}  // namespace registry_dump
}  // namespace ocr
