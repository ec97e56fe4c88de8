/*
 * Checks concatenation and scores on small networks serialised into memory and read back through
 * the FlatBuffer parameters. TestNetwork keeps a buffer, its parameters and the network together;
 * TwoSpaces and TwoSpaceFeatures supply a model and an input that several tests share. The numbers
 * are exactly representable as floats, so results are compared with plain equality.
 */
#include "nlp/vetch/components/common/mobile/embedding-network.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nlp/vetch/components/common/mobile/embedding-network-params-from-flatbuffer.h"
#include "nlp/vetch/components/common/mobile/testing/test-model.h"

namespace nlp_vetch {
namespace mobile {
namespace {

using testing::FloatMatrix;
using testing::QuantizedMatrix;
using testing::TestChunk;
using testing::TestLayer;
using testing::TestMatrix;
using testing::UpperBits;

// A network over its own buffer.
struct TestNetwork {
  TestNetwork(const std::vector<TestChunk>& chunks, const std::vector<TestLayer>& layers)
      : bytes(testing::NetworkBuffer(chunks, layers)), params(bytes.data(), bytes.size()) {
    EXPECT_TRUE(params.is_valid());
    network = std::make_unique<EmbeddingNetwork>(&params);
  }
  // The order of these members matters: `params` points into `bytes` and `network` into `params`,
  // so they are built in this order and destroyed in reverse.
  std::string bytes;
  EmbeddingNetworkParamsFromFlatbuffer params;
  std::unique_ptr<EmbeddingNetwork> network;
};

// Packs id and weight into the single integer a FeatureVector stores; ConcatEmbeddings unpacks it
// again with FloatFeatureValue.
int64_t Value(uint32_t id, float weight) { return FloatFeatureValue(id, weight).discrete_value(); }

// Space 0: NONE 3 x 2; space 1: UINT8 2 x 2 with row scales 0.5 and 2, so its
// rows are (1, -1) and (0, 20).
std::vector<TestChunk> TwoSpaces() {
  return {
      {FloatMatrix(3, 2, {1, 2, 3, 4, 5, 6}), 1},
      {QuantizedMatrix(2, 2, 1, {130, 126, 128, 138}, {UpperBits(0.5f), UpperBits(2.0f)}), 1},
  };
}

// (0.5 x row 1 + 0.5 x row 2) of space 0, row 0 of space 1: [4, 5, 1, -1].
std::vector<FeatureVector> TwoSpaceFeatures(const FeatureType* a, const FeatureType* b) {
  // The network reads the types back through the vectors, so `a` and `b` must live until scoring
  // is done.
  std::vector<FeatureVector> features(2);
  features[0].add(a, Value(1, 0.5f));
  features[0].add(a, Value(2, 0.5f));
  features[1].add(b, Value(0, 1.0f));
  return features;
}

TEST(EmbeddingNetworkTest, NoHiddenLayerFeedsTheConcatenationToTheSoftmaxLayer) {
  // The first three weight rows are the identity and the fourth is all ones, so output k is
  // concat[k] + concat[3] + bias[k].
  TestNetwork n(TwoSpaces(), {{FloatMatrix(4, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1}),
                               FloatMatrix(3, 1, {0.5f, 0, -1})}});
  NumericFeatureType a("continuous-a", 3), b("continuous-b", 2);
  std::vector<float> concat;
  n.network->ConcatEmbeddings(TwoSpaceFeatures(&a, &b), &concat);
  EXPECT_EQ(concat, (std::vector<float>{4, 5, 1, -1}));
  std::vector<float> scores = {42};  // replaced
  n.network->ComputeFinalScores(TwoSpaceFeatures(&a, &b), &scores);
  // The negative concatenation value counts: no rectifier before the first layer.
  EXPECT_EQ(scores, (std::vector<float>{4 - 1 + 0.5f, 5 - 1, 1 - 1 - 1}));
}

TEST(EmbeddingNetworkTest, HiddenLayerOfHalfFloatsWithRectifiedOutputs) {
  const uint16_t one = UpperBits(1.0f), minus_one = UpperBits(-1.0f);
  TestMatrix hidden = QuantizedMatrix(4, 2, 3, {});
  // 4 x 2 elements of two bytes each; zero bytes read as 0.0f.
  hidden.bytes.resize(4 * 2 * 2, 0);
  // Column 0 takes concat[0], column 1 takes -concat[1].
  auto put = [&](int r, int c, uint16_t v) {
    // Low byte first, as a little-endian load expects. Element (1, 1) is number 3 and takes bytes
    // 6 and 7.
    hidden.bytes[(r * 2 + c) * 2] = v & 0xFF;
    hidden.bytes[(r * 2 + c) * 2 + 1] = v >> 8;
  };
  put(0, 0, one);
  put(1, 1, minus_one);
  // The weight of 100 makes a missing rectifier obvious: the score would be 1 + 8 - 500 = -491
  // instead of 9.
  TestNetwork n(TwoSpaces(), {{hidden, FloatMatrix(2, 1, {0, 0})},
                              {FloatMatrix(2, 1, {2, 100}), FloatMatrix(1, 1, {1})}});
  NumericFeatureType a("continuous-a", 3), b("continuous-b", 2);
  std::vector<float> scores;
  n.network->ComputeFinalScores(TwoSpaceFeatures(&a, &b), &scores);
  // Hidden outputs (4, -5): the -5 unit contributes nothing.
  EXPECT_EQ(scores, (std::vector<float>{1 + 4 * 2}));
}

TEST(EmbeddingNetworkTest, QuantizedAndHalfFloatEmbeddings) {
  // In "uint8" the factor is 2 * 0.25 = 0.5, giving -128 * 0.5 = -64 and 127 * 0.5 = 63.5. In
  // "float16" the bytes form 0x3FC0 (1.5) and 0xC000 (-2), doubled by the weight.
  const struct {
    const char* name;
    TestMatrix embedding;
    float weight;
    std::vector<float> expected;
  } kCases[] = {
      // 0x1F: high nibble 1 -> (0x10 | 8) - 128 = -104, low nibble F -> (0xF0 | 8) - 128 = 120.
      {"uint4", QuantizedMatrix(1, 2, 2, {0x1F}, {UpperBits(1.0f)}), 1.0f, {-104, 120}},
      {"uint4 scaled", QuantizedMatrix(1, 2, 2, {0x80}, {UpperBits(0.5f)}), 0.5f, {2, -30}},
      {"uint8", QuantizedMatrix(1, 2, 1, {0, 255}, {UpperBits(0.25f)}), 2.0f, {-64, 63.5f}},
      {"float16", QuantizedMatrix(1, 2, 3, {0xC0, 0x3F, 0x00, 0xC0}), 2.0f, {3, -4}},
      {"none", FloatMatrix(1, 2, {0.25f, -8}), 4.0f, {1, -32}},
  };
  for (const auto& c : kCases) {
    // An identity layer with zero bias passes the decoded embedding through, so the scores are the
    // concatenation itself.
    TestNetwork n({{c.embedding, 1}},
                  {{FloatMatrix(2, 2, {1, 0, 0, 1}), FloatMatrix(2, 1, {0, 0})}});
    NumericFeatureType type("continuous", 1);
    std::vector<FeatureVector> features(1);
    features[0].add(&type, Value(0, c.weight));
    std::vector<float> scores;
    n.network->ComputeFinalScores(features, &scores);
    EXPECT_EQ(scores, c.expected) << c.name;
  }
}

TEST(EmbeddingNetworkTest, DiscreteFeaturesAndEmptyVectors) {
  TestNetwork n(TwoSpaces(), {{FloatMatrix(4, 1, {1, 1, 1, 1}), FloatMatrix(1, 1, {7})}});
  // The expected 18 depends on this type not being continuous; with the weight applied the score
  // would be 7 + 0.25 * 11 = 9.75.
  NumericFeatureType discrete("plain", 3), b("continuous-b", 2);
  std::vector<FeatureVector> features(2);
  features[0].add(&discrete, Value(2, 0.25f));  // weight ignored: the row counts once
  std::vector<float> scores;
  n.network->ComputeFinalScores(features, &scores);
  EXPECT_EQ(scores, (std::vector<float>{7 + 5 + 6}));
  n.network->ComputeFinalScores(std::vector<FeatureVector>(2), &scores);
  EXPECT_EQ(scores, (std::vector<float>{7}));  // zero concatenation: the bias
}

TEST(EmbeddingNetworkDeathTest, FeatureIdsOutsideTheMatrixAbort) {
  TestNetwork n(TwoSpaces(), {{FloatMatrix(4, 1, {1, 1, 1, 1}), FloatMatrix(1, 1, {0})}});
  NumericFeatureType a("continuous-a", 3);
  std::vector<FeatureVector> features(2);
  // The matrix has rows 0 to 2, so 3 is the first id out of range.
  features[0].add(&a, Value(3, 1.0f));
  std::vector<float> scores;
  // The pattern is the text of the failed check, so renaming those variables in ConcatEmbeddings
  // breaks this test.
  EXPECT_DEATH(n.network->ComputeFinalScores(features, &scores),
               "feature_id < embedding_matrix.rows");
}

}  // namespace
}  // namespace mobile
}  // namespace nlp_vetch
