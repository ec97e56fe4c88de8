/*
 * Builds model containers and networks in memory, damages or misshapes them in one respect at a
 * time, and checks both the validity flag and the logged reason. Log output is captured in shared
 * state, which the fixture clears before each test and the table loops clear before each case.
 * Further tests cover accessors called with bad indices, which either log and answer zero or
 * abort. The last two exchange files with flatc in both directions, so that the builder used here
 * and the schemas are held to the same format.
 */
#include "nlp/vetch/components/common/mobile/model-provider-from-flatbuffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nlp/vetch/components/common/mobile/model-utils.h"
#include "nlp/vetch/components/common/mobile/testing/test-model.h"
#include "platform/android/log.h"
#include "util/testing/scratch_dir.h"

namespace nlp_vetch {
namespace mobile {
namespace {

using lang_id::ModelProviderFromFlatbuffer;
using testing::FloatMatrix;
using testing::Logged;
using testing::ModelBuffer;
using testing::NetworkBuffer;
using testing::QuantizedMatrix;
using testing::ReadFile;
using testing::TestChunk;
using testing::TestLayer;
using testing::TestMatrix;
using testing::UpperBits;

// One NONE space of 3 x 2 and a softmax layer of 2 x 3.
std::string SmallNetwork() {
  // The shapes have to agree: 2 embedding columns times 1 feature give the 2 rows of the weights,
  // and the 3 weight columns need 3 bias values.
  return NetworkBuffer({{FloatMatrix(3, 2, {1, 2, 3, 4, 5, 6}), 1}},
                       {{FloatMatrix(2, 3, {1, 0, 0, 0, 1, 0}), FloatMatrix(3, 1, {0, 0, 0})}});
}

class ModelProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    android_log::SetEcho(false);
    // Messages left by an earlier test would otherwise satisfy a Logged() check in this one.
    android_log::Clear();
  }
};

TEST_F(ModelProviderTest, ReadsParametersLanguagesAndNetwork) {
  const std::string model =
      ModelBuffer({{"supported_languages", "a,,b"}, {"x", "1"}, {"x", "2"}}, SmallNetwork());
  ModelProviderFromFlatbuffer provider(model.data(), model.size());
  ASSERT_TRUE(provider.is_valid());
  // The empty entry between the two commas is kept, so the position of each later code in the list
  // does not shift.
  EXPECT_EQ(provider.languages(), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(provider.task_context()->Get("x", ""), "2");  // a later parameter replaces
  ASSERT_NE(provider.network_params(), nullptr);
  EXPECT_EQ(provider.network_params()->embeddings_size(), 1);
  // The last layer counts as the softmax layer and not as a hidden one, so a network with a single
  // layer has no hidden layers.
  EXPECT_EQ(provider.network_params()->hidden_size(), 0);
  EXPECT_TRUE(provider.network_params()->HasSoftmax());
  // Weights are read in place.
  const char* weights =
      static_cast<const char*>(provider.network_params()->embedding_matrix(0).elements);
  // The pointer lies inside the model string, so that string has to stay alive and unmoved as long
  // as the provider is used.
  EXPECT_GT(weights, model.data());
  EXPECT_LT(weights, model.data() + model.size());
}

TEST_F(ModelProviderTest, RefusesBadContainers) {
  const std::string good = ModelBuffer({{"supported_languages", "en"}}, SmallNetwork());
  std::string wrong_id = good;
  // A FlatBuffer starts with a 4-byte root offset followed by its 4-character identifier, so index
  // 7 is the identifier's last character and index 4, changed below, its first.
  wrong_id[7] = '1';  // "SM01"
  std::string wrong_network_id = SmallNetwork();
  wrong_network_id[4] = 'X';
  const struct {
    const char* name;
    std::string bytes;
    const char* log;
  } kCases[] = {
      {"empty", "", "GetModel called on an empty / null string_view"},
      {"short", "ab", "Not a valid Model flatbuffer"},
      {"identifier", wrong_id, "Not a valid Model flatbuffer"},
      {"network identifier", ModelBuffer({{"supported_languages", "en"}}, wrong_network_id),
       "Not a valid EmbeddingNetwork flatbuffer"},
      {"no languages", ModelBuffer({{"other", "x"}}, SmallNetwork()),
       "Unable to find list of supported_languages"},
      {"no network", ModelBuffer({{"supported_languages", "en"}}, SmallNetwork(), "other"),
       "Unable to get bytes for model input language-identifier-network"},
  };
  for (const auto& c : kCases) {
    // Without this, a message from the previous case could make the current one pass; "Not a valid
    // Model flatbuffer", for one, is expected twice.
    android_log::Clear();
    ModelProviderFromFlatbuffer provider(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(provider.is_valid()) << c.name;
    EXPECT_TRUE(Logged(c.log)) << c.name;
  }
  // A null pointer is refused even when the size claims there are bytes.
  EXPECT_EQ(GetModel(nullptr, 10), nullptr);
}

// Only the identifier is wrong and the root offset points far outside: the
// buffer is refused on its identifier before any field is looked at.
TEST_F(ModelProviderTest, IdentifierIsCheckedFirst) {
  // Read as little-endian, the first four bytes are the root offset 0x7FFFFFFF, and the last four
  // are the identifier.
  const std::string bytes("\xFF\xFF\xFF\x7FSM01", 8);
  EXPECT_EQ(GetModel(bytes.data(), bytes.size()), nullptr);
  EXPECT_TRUE(Logged("Not a valid Model flatbuffer"));
}

TEST_F(ModelProviderTest, ChecksMatricesAgainstTheBuffer) {
  auto network_with = [](const TestMatrix& embedding) {
    return NetworkBuffer({{embedding, 1}}, {});  // no layers: only the embedding is checked
  };
  TestMatrix no_scales = QuantizedMatrix(2, 2, 1, {1, 2, 3, 4});
  TestMatrix no_elements = FloatMatrix(1, 1, {});
  // This leaves the vector out of the table altogether, so the reader sees a null pointer and not
  // a vector of length zero.
  no_elements.has_values = false;
  // Type 2 packs two columns into a byte, so 2 x 8 needs 2 * 4 = 8 bytes, and an odd column count
  // is refused because a row would end in the middle of a byte. Quantized matrices need one 16-bit
  // scale per row: 100000 rows ask for 200000 bytes of scales, far more than the buffer holds.
  const struct {
    const char* name;
    TestMatrix matrix;
    bool valid;
    const char* log;
  } kCases[] = {
      {"uint4 8 cols", QuantizedMatrix(2, 8, 2, std::vector<uint8_t>(8, 0x11), {1, 1}), true, ""},
      {"uint4 7 cols", QuantizedMatrix(2, 7, 2, std::vector<uint8_t>(8, 0x11), {1, 1}), false,
       "UINT4 doesn't work with odd #cols7"},
      {"negative rows", FloatMatrix(-1, 2, {}), false, "Wrong matrix geometry: -1 x 2"},
      {"type 4", QuantizedMatrix(1, 1, 4, {0}), false, "Unsupported quantization type 4"},
      {"no scales", no_scales, false, "Quantization type 1; but no quantization scales"},
      {"no elements", no_elements, false, "matrix.elements == nullptr"},
      {"more rows than bytes", QuantizedMatrix(100000, 8, 2, {1, 2, 3, 4}, {1}), false,
       "quantization scales not fully inside bytes"},
      // 2^30 x 4 floats: 2^34 bytes, zero when counted in 32 bits.
      {"count overflows 32 bits", FloatMatrix(1 << 30, 4, {1}), false,
       "elements not fully inside bytes"},
      {"count overflows 64 bits", QuantizedMatrix(0x7FFFFFFF, 0x7FFFFFFE, 3, {1}), false,
       "not fully inside bytes"},
  };
  for (const auto& c : kCases) {
    android_log::Clear();
    const std::string bytes = network_with(c.matrix);
    EmbeddingNetworkParamsFromFlatbuffer params(bytes.data(), bytes.size());
    EXPECT_EQ(params.is_valid(), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_TRUE(Logged(c.log)) << c.name;
      // A refused matrix logs twice: the specific reason, and a message telling which embedding it
      // was.
      EXPECT_TRUE(Logged("Bad embedding matrix #0")) << c.name;
    }
  }
}

TEST_F(ModelProviderTest, Uint4NeedsRowsTimesHalfColsBytes) {
  // The elements vector (12 bytes) is the first thing the builder writes, so
  // it ends the buffer: 3 rows of 8 columns fit, a fourth row would not.
  for (int rows : {3, 4}) {
    // The builder is driven directly because the order of creation matters: FlatBuffers fills its
    // buffer from the end towards the front. Three rows take 3 * 8 / 2 = 12 bytes, exactly the
    // vector, while four would take 16 and run past the end.
    flatbuffers::FlatBufferBuilder fbb;
    const auto elements = fbb.CreateVector(std::vector<uint8_t>(12, 0x11));
    // The scales grow with the rows, so in the four-row case only the elements are too short.
    const auto scales = fbb.CreateVector(std::vector<uint16_t>(rows, UpperBits(1.0f)));
    const auto matrix = fbs::CreateMatrixTable(fbb, rows, 8, 2, 0, elements, scales);
    std::vector<flatbuffers::Offset<fbs::InputChunk>> chunks = {
        fbs::CreateInputChunk(fbb, matrix, 1)};
    fbb.Finish(fbs::CreateEmbeddingNetwork(fbb, fbb.CreateVector(chunks)),
               fbs::EmbeddingNetworkIdentifier());
    const char* bytes = reinterpret_cast<const char*>(fbb.GetBufferPointer());
    const fbs::EmbeddingNetwork* root = fbs::GetEmbeddingNetwork(bytes);
    const uint8_t* data = root->input_chunks()->Get(0)->embedding()->quantized_values()->data();
    // Confirms the layout the test depends on. If other data followed the elements, a fourth row
    // could still lie inside the buffer and the bounds check would have nothing to refuse.
    ASSERT_EQ(reinterpret_cast<const char*>(data) + 12, bytes + fbb.GetSize());
    android_log::Clear();
    EmbeddingNetworkParamsFromFlatbuffer params(bytes, fbb.GetSize());
    EXPECT_EQ(params.is_valid(), rows == 3) << rows;
    if (rows == 4) {
      EXPECT_TRUE(Logged("elements not fully inside bytes"));
    }
  }
}

TEST_F(ModelProviderTest, GeometryOfTheLayers) {
  // The embedding feeds 2 columns * 1 feature = 2 values, so the first layer needs 2 rows. The 2 x
  // 2 bias has the 4 values that 4 weight columns call for, so only its shape is wrong. In the
  // last case a second layer turns the first into a hidden layer, and the same row mismatch is
  // reported under that layer's number.
  const struct {
    const char* name;
    std::vector<TestLayer> layers;
    const char* log;
  } kCases[] = {
      {"rows", {{FloatMatrix(3, 1, {1, 1, 1}), FloatMatrix(1, 1, {0})}}, "#rows 3 != 2"},
      {"bias",
       {{FloatMatrix(2, 4, std::vector<float>(8)), FloatMatrix(2, 2, {0, 0, 0, 0})}},
       "bad bias vector geometry: 2 x 2"},
      {"cols",
       {{FloatMatrix(2, 3, std::vector<float>(6)), FloatMatrix(2, 1, {0, 0})}},
       "#cols 3 != 2"},
      {"hidden",
       {{FloatMatrix(3, 1, {1, 1, 1}), FloatMatrix(1, 1, {0})},
        {FloatMatrix(1, 1, {1}), FloatMatrix(1, 1, {0})}},
       "Bad geometry for hidden layer #0"},
  };
  for (const auto& c : kCases) {
    android_log::Clear();
    const std::string bytes =
        NetworkBuffer({{FloatMatrix(3, 2, std::vector<float>(6)), 1}}, c.layers);
    EmbeddingNetworkParamsFromFlatbuffer params(bytes.data(), bytes.size());
    EXPECT_FALSE(params.is_valid()) << c.name;
    EXPECT_TRUE(Logged(c.log)) << c.name;
  }
  // A chunk without num_features counts no slots: the first layer's rows decide.
  android_log::Clear();
  // The expected input width is 2 columns * 0 features = 0, which the layer's 2 rows cannot match.
  const std::string narrow = NetworkBuffer({{FloatMatrix(3, 2, std::vector<float>(6)), 0}},
                                           {{FloatMatrix(2, 1, {1, 1}), FloatMatrix(1, 1, {0})}});
  EmbeddingNetworkParamsFromFlatbuffer params(narrow.data(), narrow.size());
  EXPECT_FALSE(params.is_valid());
  EXPECT_TRUE(Logged("#rows 2 != 0"));
}

// Size queries with a bad index log the index and the half-open range allowed, then return 0, so
// the caller goes on running. With one embedding the range is [0, 1), which excludes both 5 and
// -1.
TEST_F(ModelProviderTest, AccessorsOutsideTheNetworkLogAndAnswerZero) {
  const std::string bytes = SmallNetwork();
  EmbeddingNetworkParamsFromFlatbuffer params(bytes.data(), bytes.size());
  ASSERT_TRUE(params.is_valid());
  EXPECT_EQ(params.embeddings_num_rows(5), 0);
  EXPECT_TRUE(Logged("input chunks index 5 outside range [0, 1)"));
  EXPECT_EQ(params.hidden_num_rows(0), 2);  // layer 0 is also the softmax layer
  EXPECT_EQ(params.embedding_num_features(-1), 0);
  EXPECT_TRUE(Logged("embedding num features index -1 outside range [0, 1)"));
  // The network was built without a task spec, so there is nothing to return, and the update below
  // reports failure.
  EXPECT_EQ(params.GetTaskSpec(), nullptr);
  TaskContext context;
  EXPECT_FALSE(params.UpdateTaskContextParameters(&context));
  EXPECT_TRUE(Logged("Unable to get TaskSpec"));
}

// Matrix accessors abort on a bad index where the size queries return 0. Layer 0 is the softmax
// layer, so hidden_weights(0) is out of range here although hidden_num_rows(0) has an answer.
TEST(ModelProviderDeathTest, MatrixIndicesAreChecked) {
  const std::string bytes = SmallNetwork();
  EmbeddingNetworkParamsFromFlatbuffer params(bytes.data(), bytes.size());
  EXPECT_DEATH(params.embedding_matrix(1), "Out-of-range index for embedding matrix: 1");
  EXPECT_DEATH(params.hidden_weights(0), "Out-of-range index for hidden layer: 0");
  const std::string no_layers = NetworkBuffer({{FloatMatrix(1, 1, {1}), 1}}, {});
  EmbeddingNetworkParamsFromFlatbuffer empty(no_layers.data(), no_layers.size());
  EXPECT_DEATH(empty.softmax_weights(), "Check failed: HasSoftmax\\(\\) No softmax layer\\.");
}

// Files for flatc, and flatc's exit status.
void WriteFile(const std::string& path, const std::string& text) {
  // Binary mode keeps the bytes unchanged on every platform. The stream closes when the function
  // returns, so the file is complete before a command reads it.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// std::system returns a status in a platform's own encoding, so callers compare it only with 0,
// which means success.
int RunCommand(const std::string& command) { return std::system(command.c_str()); }

// The network is compiled first because the container carries it as a plain byte vector: its
// binary form has to exist before the JSON for the container can be written.
TEST_F(ModelProviderTest, ModelWrittenByFlatcLoads) {
  const util::ScratchDir scratch("vetch_flatc");
  ASSERT_FALSE(scratch.path().empty());
  const std::string dir = scratch.path();
  const std::string fbs_dir = VETCH_FBS_DIR;
  WriteFile(dir + "/net.json", R"({
    input_chunks: [{embedding: {rows: 3, cols: 2, values: [1, 2, 3, 4, 5, 6]}, num_features: 1}],
    layers: [{weights: {rows: 2, cols: 3, values: [1, 0, 0, 0, 1, 0]},
              bias: {rows: 3, cols: 1, values: [0, 0, 0]}}]
  })");
  // With -b flatc writes a binary named after the JSON file, so net.json becomes net.bin in the -o
  // directory.
  ASSERT_EQ(RunCommand(std::string(FLATC_PATH) + " -b -o " + dir + " " + fbs_dir +
                       "/embedding-network.fbs " + dir + "/net.json"),
            0);
  const std::string net = ReadFile(dir + "/net.bin");
  ASSERT_EQ(net.substr(4, 4), "NS00");
  std::string data;
  // Writes the bytes as a JSON list of decimal numbers, so bytes 24 and 0 become "24,0". Reading
  // them as unsigned char matters: a byte of 0x80 or more could otherwise come out as a negative
  // number.
  for (unsigned char c : net) data += (data.empty() ? "" : ",") + std::to_string(c);
  WriteFile(dir + "/model.json",
            "{parameters: [{name: \"supported_languages\", value: \"en,fr,de\"}],"
            " inputs: [{name: \"language-identifier-network\", type: \"flatbuffer\","
            " data: [" +
                data + "]}]}");
  ASSERT_EQ(RunCommand(std::string(FLATC_PATH) + " -b -o " + dir + " " + fbs_dir + "/model.fbs " +
                       dir + "/model.json"),
            0);
  const std::string model = ReadFile(dir + "/model.bin");
  ModelProviderFromFlatbuffer provider(model.data(), model.size());
  EXPECT_TRUE(provider.is_valid());
  EXPECT_EQ(provider.languages(), (std::vector<std::string>{"en", "fr", "de"}));
}

TEST_F(ModelProviderTest, FlatcReadsWhatOurBuilderWrote) {
  const util::ScratchDir scratch("vetch_flatc");
  ASSERT_FALSE(scratch.path().empty());
  const std::string dir = scratch.path();
  WriteFile(dir + "/model.bin", ModelBuffer({{"supported_languages", "en,fr"}}, SmallNetwork()));
  WriteFile(dir + "/net.bin", SmallNetwork());
  const std::string fbs_dir = VETCH_FBS_DIR;
  // Arguments before the bare "--" are schemas, and those after it are binaries to turn into JSON.
  ASSERT_EQ(RunCommand(std::string(FLATC_PATH) + " --json --raw-binary -o " + dir + " " + fbs_dir +
                       "/model.fbs -- " + dir + "/model.bin"),
            0);
  ASSERT_EQ(RunCommand(std::string(FLATC_PATH) + " --json --raw-binary -o " + dir + " " + fbs_dir +
                       "/embedding-network.fbs -- " + dir + "/net.bin"),
            0);
  const std::string model_json = ReadFile(dir + "/model.json");
  EXPECT_NE(model_json.find("\"en,fr\""), std::string::npos) << model_json;
  EXPECT_NE(model_json.find("language-identifier-network"), std::string::npos);
  const std::string net_json = ReadFile(dir + "/net.json");
  // By default flatc prints field names without quotes, hence rows: 3, while string values such as
  // "en,fr" keep theirs.
  EXPECT_NE(net_json.find("rows: 3"), std::string::npos) << net_json;
  EXPECT_NE(net_json.find("6.0"), std::string::npos) << net_json;
}

}  // namespace
}  // namespace mobile
}  // namespace nlp_vetch
