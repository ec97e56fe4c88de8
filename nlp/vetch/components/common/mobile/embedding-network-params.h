// The view of an embedding network's weights: embedding matrices, hidden
// layers and the softmax layer, as Matrix records that point into memory the
// parameters object keeps (nothing is copied).
#ifndef NLP_VETCH_COMPONENTS_COMMON_MOBILE_EMBEDDING_NETWORK_PARAMS_H_
#define NLP_VETCH_COMPONENTS_COMMON_MOBILE_EMBEDDING_NETWORK_PARAMS_H_

#include <stdint.h>

#include <cstring>

#include "nlp/vetch/components/common/mobile/task-context.h"
#include "nlp/vetch/components/common/mobile/task-spec.pb.h"

namespace nlp_vetch {
namespace mobile {

// How the elements of a matrix are stored.
enum class QuantizationType : uint8_t {
  NONE = 0,     // 32-bit floats
  UINT8 = 1,    // one byte b per element: (b - 128) * row scale
  UINT4 = 2,    // two 4-bit values per byte, high nibble first: (16 v - 120) * row scale
  FLOAT16 = 3,  // the upper 16 bits of a float
};
constexpr int kMaxQuantizationType = 3;

// A float from its upper 16 bits (UINT8/UINT4 scales and FLOAT16 elements).
inline float Float16To32(uint16_t bits) {
  const uint32_t wide = static_cast<uint32_t>(bits) << 16;
  float f;
  std::memcpy(&f, &wide, sizeof(f));
  return f;
}

// One weight matrix, row-major; nothing is owned.
struct Matrix {
  int rows = 0;
  int cols = 0;
  QuantizationType quant_type = QuantizationType::NONE;
  const void* elements = nullptr;
  // One per row for UINT8 and UINT4, else null.
  const uint16_t* quant_scales = nullptr;
};

class EmbeddingNetworkParams {
 public:
  EmbeddingNetworkParams() = default;
  EmbeddingNetworkParams(const EmbeddingNetworkParams&) = delete;
  EmbeddingNetworkParams& operator=(const EmbeddingNetworkParams&) = delete;
  virtual ~EmbeddingNetworkParams() = default;

  virtual bool is_valid() const = 0;

  // Copies the parameters of GetTaskSpec() into `context`; false without one.
  virtual bool UpdateTaskContextParameters(TaskContext* context);
  virtual const TaskSpec* GetTaskSpec() = 0;

  virtual int embeddings_size() const = 0;
  virtual int embeddings_num_rows(int i) const = 0;
  virtual int embeddings_num_cols(int i) const = 0;
  virtual const void* embeddings_weights(int i) const = 0;
  virtual QuantizationType embeddings_quant_type(int i) const = 0;
  virtual const uint16_t* embeddings_quant_scales(int i) const = 0;

  virtual int hidden_size() const = 0;
  virtual int hidden_num_rows(int i) const = 0;
  virtual int hidden_num_cols(int i) const = 0;
  virtual QuantizationType hidden_weights_quant_type(int i) const = 0;
  virtual const void* hidden_weights_elements(int i) const = 0;

  virtual int hidden_bias_size() const = 0;
  virtual int hidden_bias_num_rows(int i) const = 0;
  virtual int hidden_bias_num_cols(int i) const = 0;
  virtual const void* hidden_bias_elements(int i) const = 0;

  // 0 or 1.
  virtual int softmax_size() const = 0;
  virtual int softmax_num_rows() const = 0;
  virtual int softmax_num_cols() const = 0;
  virtual QuantizationType softmax_weights_quant_type() const = 0;
  virtual const void* softmax_weights_elements() const = 0;

  virtual int softmax_bias_size() const = 0;
  virtual int softmax_bias_num_rows() const = 0;
  virtual int softmax_bias_num_cols() const = 0;
  virtual const void* softmax_bias_elements() const = 0;

  virtual int embedding_num_features_size() const = 0;
  virtual int embedding_num_features(int i) const = 0;

  // Matrix views. An index outside [0, size) and a missing softmax layer are
  // fatal: callers check the sizes first.
  Matrix embedding_matrix(int index) const;
  Matrix hidden_weights(int index) const;
  Matrix hidden_bias(int index) const;
  bool HasSoftmax() const { return softmax_size() == 1; }
  Matrix softmax_weights() const;
  Matrix softmax_bias() const;
};

}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_COMMON_MOBILE_EMBEDDING_NETWORK_PARAMS_H_
