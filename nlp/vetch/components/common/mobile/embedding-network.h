// The feed-forward network of the language identifier: per embedding space
// the weighted sum of the embedding rows of its features goes into one
// concatenation vector, which passes fully connected hidden layers (with a
// rectifier applied as their outputs are read) and the softmax layer, whose
// raw outputs (logits) are the result.
#ifndef NLP_VETCH_COMPONENTS_COMMON_MOBILE_EMBEDDING_NETWORK_H_
#define NLP_VETCH_COMPONENTS_COMMON_MOBILE_EMBEDDING_NETWORK_H_

#include <vector>

#include "nlp/vetch/components/common/mobile/embedding-network-params.h"
#include "nlp/vetch/components/common/mobile/feature-types.h"

namespace nlp_vetch {
namespace mobile {

class EmbeddingNetwork {
 public:
  // `model` is not owned and must outlive the network, with the memory its
  // matrices point into. Inconsistent parameters (hidden weights without a
  // bias, no softmax layer, a bias with more than one column or quantised)
  // are fatal; callers that take parameters from outside check them first
  // with CheckParams.
  explicit EmbeddingNetwork(const EmbeddingNetworkParams* model);
  EmbeddingNetwork(const EmbeddingNetwork&) = delete;
  EmbeddingNetwork& operator=(const EmbeddingNetwork&) = delete;
  virtual ~EmbeddingNetwork() = default;

  // Whether a network can be built over `model` and run: what the
  // constructor checks, and layer weights of a type the layers read (NONE or
  // FLOAT16). Logs the first problem at ERROR.
  static bool CheckParams(const EmbeddingNetworkParams& model);

  // `features` holds one vector per embedding space, in matrix order; ids
  // must be below the matrix rows (fatal otherwise). Replaces `scores` with
  // one logit per softmax output.
  void ComputeFinalScores(const std::vector<FeatureVector>& features,
                          std::vector<float>* scores) const;

  // The first step of ComputeFinalScores: `concat` becomes the concatenation.
  void ConcatEmbeddings(const std::vector<FeatureVector>& features,
                        std::vector<float>* concat) const;

  int num_embedding_spaces() const { return static_cast<int>(embedding_matrices_.size()); }
  const Matrix& embedding_matrix(int i) const { return embedding_matrices_[i]; }
  int concat_size() const { return concat_layer_size_; }

 private:
  const EmbeddingNetworkParams* const model_;
  std::vector<Matrix> embedding_matrices_;
  std::vector<int> embedding_row_size_in_bytes_;
  std::vector<int> concat_offset_;
  int concat_layer_size_ = 0;
  std::vector<Matrix> layer_weights_;
  std::vector<Matrix> layer_bias_;
};

}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_COMMON_MOBILE_EMBEDDING_NETWORK_H_
