// Test helpers: small "NS00" networks and "SM00" containers built with the
// generated FlatBuffers builders, files and the Android log's records.
#ifndef NLP_VETCH_COMPONENTS_COMMON_MOBILE_TESTING_TEST_MODEL_H_
#define NLP_VETCH_COMPONENTS_COMMON_MOBILE_TESTING_TEST_MODEL_H_

#include <stdint.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "flatbuffers/flatbuffers.h"
#include "nlp/vetch/components/common/mobile/embedding-network_generated.h"
#include "nlp/vetch/components/common/mobile/model_generated.h"
#include "platform/android/log.h"

namespace nlp_vetch {
namespace mobile {
namespace testing {

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  // Binary mode keeps the bytes as stored, with no newline translation. If the open fails, the
  // stream insertion below adds nothing, so a missing file and an empty one both give an empty
  // string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether a record of the Android log since its last Clear() contains `text`.
inline bool Logged(const std::string& text) {
  for (const auto& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// A matrix as the tests describe it; `bytes` holds quantised elements.
struct TestMatrix {
  int rows = 0;
  int cols = 0;
  uint8_t type = 0;
  // Written by WriteMatrix when `type` is 0; for other types `bytes` is written instead.
  std::vector<float> values;
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> scales;
  // False leaves the elements out of the table whatever `type` is, which gives a matrix without
  // data.
  bool has_values = true;
  // Even when true, an empty `scales` is not written.
  bool has_scales = true;
};

// The sign, the exponent and the top seven mantissa bits of a 32-bit float; the low 16 bits are
// dropped, not rounded. 1.0f is 0x3F800000 and gives 0x3F80.
inline uint16_t UpperBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  return static_cast<uint16_t>(bits >> 16);
}

// `type` stays 0, so WriteMatrix stores `values`. Their number is not compared with rows * cols.
inline TestMatrix FloatMatrix(int rows, int cols, std::vector<float> values) {
  TestMatrix m;
  m.rows = rows;
  m.cols = cols;
  m.values = std::move(values);
  return m;
}

inline TestMatrix QuantizedMatrix(int rows, int cols, uint8_t type, std::vector<uint8_t> bytes,
                                  std::vector<uint16_t> scales = {}) {
  TestMatrix m;
  m.rows = rows;
  m.cols = cols;
  m.type = type;
  m.bytes = std::move(bytes);
  m.scales = std::move(scales);
  // Asks the member, because the parameter has just been moved from.
  m.has_scales = !m.scales.empty();
  return m;
}

struct TestChunk {
  TestMatrix embedding;
  int num_features = 1;
};

struct TestLayer {
  TestMatrix weights;
  TestMatrix bias;
};

// The vectors are created before the table, since a FlatBufferBuilder cannot start a vector while
// a table is open. An offset that stays at its default of 0 makes the generated code omit the
// field, so a reader gets null for it.
inline flatbuffers::Offset<fbs::MatrixTable> WriteMatrix(flatbuffers::FlatBufferBuilder* fbb,
                                                         const TestMatrix& m) {
  flatbuffers::Offset<flatbuffers::Vector<float>> values;
  flatbuffers::Offset<flatbuffers::Vector<uint8_t>> bytes;
  flatbuffers::Offset<flatbuffers::Vector<uint16_t>> scales;
  if (m.type == 0 && m.has_values) values = fbb->CreateVector(m.values);
  if (m.type != 0 && m.has_values) bytes = fbb->CreateVector(m.bytes);
  if (m.has_scales && !m.scales.empty()) scales = fbb->CreateVector(m.scales);
  return fbs::CreateMatrixTable(*fbb, m.rows, m.cols, m.type, values, bytes, scales);
}

// Builds bottom-up: matrices first, then the chunk or layer tables that refer to them, then the
// two vectors and the root.
inline std::string NetworkBuffer(const std::vector<TestChunk>& chunks,
                                 const std::vector<TestLayer>& layers) {
  flatbuffers::FlatBufferBuilder fbb;
  std::vector<flatbuffers::Offset<fbs::InputChunk>> c;
  for (const TestChunk& chunk : chunks) {
    c.push_back(fbs::CreateInputChunk(fbb, WriteMatrix(&fbb, chunk.embedding), chunk.num_features));
  }
  std::vector<flatbuffers::Offset<fbs::NeuralLayer>> l;
  for (const TestLayer& layer : layers) {
    // C++ does not fix the order in which the two WriteMatrix arguments run, so the byte layout
    // may differ between compilers while the content stays the same.
    l.push_back(fbs::CreateNeuralLayer(fbb, WriteMatrix(&fbb, layer.weights),
                                       WriteMatrix(&fbb, layer.bias)));
  }
  fbb.Finish(fbs::CreateEmbeddingNetwork(fbb, fbb.CreateVector(c), fbb.CreateVector(l)),
             fbs::EmbeddingNetworkIdentifier());
  // The builder frees its buffer on return, so the bytes are copied out, with an explicit size
  // because they contain zeros.
  return std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
}

// Wraps a finished network buffer, as an opaque byte vector, in a container with the given
// parameters and a single input.
inline std::string ModelBuffer(const std::vector<std::pair<std::string, std::string>>& parameters,
                               const std::string& network,
                               const std::string& input_name = "language-identifier-network") {
  flatbuffers::FlatBufferBuilder fbb;
  std::vector<flatbuffers::Offset<fbs::ModelParameter>> p;
  for (const auto& kv : parameters) {
    p.push_back(
        fbs::CreateModelParameter(fbb, fbb.CreateString(kv.first), fbb.CreateString(kv.second)));
  }
  // Has to come directly before the CreateVector it pads for: anything written in between would
  // shift the data off its 16-byte boundary. A byte vector would otherwise get no such alignment,
  // though the nested network holds wider types.
  fbb.ForceVectorAlignment(network.size(), 1, 16);
  const auto data =
      fbb.CreateVector(reinterpret_cast<const uint8_t*>(network.data()), network.size());
  std::vector<flatbuffers::Offset<fbs::ModelInput>> inputs = {
      fbs::CreateModelInput(fbb, fbb.CreateString(input_name), fbb.CreateString("flatbuffer"),
                            fbb.CreateString("EmbeddingNetwork"), data)};
  fbb.Finish(fbs::CreateModel(fbb, fbb.CreateVector(p), fbb.CreateVector(inputs)),
             fbs::ModelIdentifier());
  return std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
}

}  // namespace testing
}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_COMMON_MOBILE_TESTING_TEST_MODEL_H_
