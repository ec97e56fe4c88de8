// EmbeddingNetworkParams over an "NS00" buffer. The buffer is verified (the
// FlatBuffers verifier at its defaults) and its matrices checked against it
// once, at construction; afterwards every accessor reads the buffer in
// place and answers 0 / null, with an ERROR log, for anything absent.
#ifndef NLP_VETCH_COMPONENTS_COMMON_MOBILE_EMBEDDING_NETWORK_PARAMS_FROM_FLATBUFFER_H_
#define NLP_VETCH_COMPONENTS_COMMON_MOBILE_EMBEDDING_NETWORK_PARAMS_FROM_FLATBUFFER_H_

#include <stddef.h>

#include "nlp/vetch/components/common/mobile/embedding-network-params.h"
#include "nlp/vetch/components/common/mobile/embedding-network_generated.h"

namespace nlp_vetch {
namespace mobile {

class EmbeddingNetworkParamsFromFlatbuffer : public EmbeddingNetworkParams {
 public:
  // `bytes` is not owned and must outlive this object. is_valid() tells
  // whether the buffer is a well-formed network (see ValidateParams).
  EmbeddingNetworkParamsFromFlatbuffer(const char* bytes, size_t num_bytes);

  bool is_valid() const override { return valid_; }

  // Not available for this format: logs and gives null.
  const TaskSpec* GetTaskSpec() override;

  int embeddings_size() const override { return SafeGetNumInputChunks(); }
  int embeddings_num_rows(int i) const override;
  int embeddings_num_cols(int i) const override;
  const void* embeddings_weights(int i) const override;
  QuantizationType embeddings_quant_type(int i) const override;
  const uint16_t* embeddings_quant_scales(int i) const override;

  int hidden_size() const override;
  int hidden_num_rows(int i) const override;
  int hidden_num_cols(int i) const override;
  QuantizationType hidden_weights_quant_type(int i) const override;
  const void* hidden_weights_elements(int i) const override;

  int hidden_bias_size() const override { return hidden_size(); }
  int hidden_bias_num_rows(int i) const override;
  int hidden_bias_num_cols(int i) const override;
  const void* hidden_bias_elements(int i) const override;

  int softmax_size() const override;
  int softmax_num_rows() const override;
  int softmax_num_cols() const override;
  QuantizationType softmax_weights_quant_type() const override;
  const void* softmax_weights_elements() const override;

  int softmax_bias_size() const override { return softmax_size(); }
  int softmax_bias_num_rows() const override;
  int softmax_bias_num_cols() const override;
  const void* softmax_bias_elements() const override;

  int embedding_num_features_size() const override { return SafeGetNumInputChunks(); }
  int embedding_num_features(int i) const override;

 private:
  bool ValidateParams() const;
  // Whether the matrix's scales and elements lie wholly inside the buffer.
  bool CheckMatrix(const Matrix& matrix) const;
  bool InsideBuffer(const void* start, uint64_t num_bytes) const;

  int SafeGetNumInputChunks() const;
  int SafeGetNumLayers() const;
  const fbs::InputChunk* SafeGetInputChunk(int i) const;
  const fbs::MatrixTable* SafeGetEmbeddingMatrix(int i) const;
  const fbs::NeuralLayer* SafeGetLayer(int i) const;
  const fbs::MatrixTable* SafeGetLayerWeights(int i) const;
  const fbs::MatrixTable* SafeGetLayerBias(int i) const;
  int SoftmaxLayerIndex() const;

  static int SafeGetRows(const fbs::MatrixTable* m) { return m == nullptr ? 0 : m->rows(); }
  static int SafeGetCols(const fbs::MatrixTable* m) { return m == nullptr ? 0 : m->cols(); }
  static QuantizationType SafeGetQuantizationType(const fbs::MatrixTable* m);
  static const void* SafeGetValuesOfMatrix(const fbs::MatrixTable* m);
  static const uint16_t* SafeGetScales(const fbs::MatrixTable* m);

  const char* const bytes_;
  const size_t num_bytes_;
  const fbs::EmbeddingNetwork* network_ = nullptr;
  bool valid_ = false;
};

}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_COMMON_MOBILE_EMBEDDING_NETWORK_PARAMS_FROM_FLATBUFFER_H_
