/*
 * Computes the scores of a feed-forward network from sparse features. The constructor caches the
 * matrix views, the byte size of each embedding row and the place of each embedding space in the
 * concatenation; scoring then works from these without changing the object. ConcatEmbeddings adds
 * the selected rows into one input vector, and ComputeFinalScores passes it through the layers,
 * each giving its bias plus input times weights. The views point into the model's memory, which is
 * read on every call. CheckParams reports by its result what the constructor would abort on, so it
 * belongs before construction.
 */
#include "nlp/vetch/components/common/mobile/embedding-network.h"

#include <cstring>

#include "base/logging.h"

namespace nlp_vetch {
namespace mobile {
namespace {

// Biases are read with LoadFloat, four bytes per element, so any other storage type would be
// misread. Aborts on a mismatch.
void CheckNoQuantization(const Matrix& matrix) {
  CHECK_EQ(static_cast<int>(QuantizationType::NONE), static_cast<int>(matrix.quant_type))
      << "Quantization not allowed here";
}

// Matrices are read in place from a model buffer that need not be aligned.
inline float LoadFloat(const void* base, size_t index) {
  float f;
  // The copy avoids dereferencing a misaligned float pointer, which is undefined behaviour.
  // `index` counts elements, not bytes.
  std::memcpy(&f, static_cast<const char*>(base) + index * sizeof(float), sizeof(f));
  return f;
}
inline uint16_t LoadUint16(const void* base, size_t index) {
  uint16_t v;
  std::memcpy(&v, static_cast<const char*>(base) + index * sizeof(uint16_t), sizeof(v));
  return v;
}

// The distance in bytes from one row to the next, used to find the row of a feature id. For 6
// columns it is 24 (NONE), 6 (UINT8), 3 (UINT4) or 12 (FLOAT16). UINT4 packs two columns into a
// byte, so the halving presumes an even column count.
int RowSizeInBytes(const Matrix& m) {
  switch (m.quant_type) {
    case QuantizationType::NONE:
      return m.cols * 4;
    case QuantizationType::UINT8:
      return m.cols;
    case QuantizationType::UINT4:
      return m.cols / 2;
    case QuantizationType::FLOAT16:
      return m.cols * 2;
  }
  LOG(FATAL) << "Unknown quant type: " << static_cast<int>(m.quant_type);
  return 0;
}

// y += x * W for one layer; after the first layer only positive inputs count
// (the rectifier of the previous layer).
void SparseReluProductPlusBias(bool apply_relu, const Matrix& weights, const Matrix& bias,
                               const std::vector<float>& x, std::vector<float>* y) {
  // y starts as the bias and the products are added on top. It is overwritten before x is read, so
  // the two must be different vectors.
  y->assign(bias.rows, 0.0f);
  for (int k = 0; k < bias.rows; ++k) (*y)[k] = LoadFloat(bias.elements, k);
  const int y_size = static_cast<int>(y->size());
  // W has one row per input and one column per output. Both checks must hold before the loops,
  // which index rows by j and `out` by k without further tests: 4 inputs and 3 outputs need a 4 x
  // 3 matrix and 3 bias rows.
  CHECK_EQ(weights.cols, y_size);
  const int x_size = static_cast<int>(x.size());
  CHECK_EQ(weights.rows, x_size);
  float* out = y->data();
  const size_t cols = static_cast<size_t>(weights.cols);
  switch (weights.quant_type) {
    case QuantizationType::NONE:
      if (reinterpret_cast<uintptr_t>(weights.elements) % alignof(float) == 0) {
        // The usual case (the builders align float vectors): a plain loop
        // the compiler vectorises.
        // Four active rows per pass keep y in registers; the additions stay
        // in row order, so the sums are those of one row at a time.
        const float* w = static_cast<const float*>(weights.elements);
        int active[4];
        int num_active = 0;
        // The pass with j == x_size adds no row; it flushes the rows still waiting. With 6 active
        // rows, four are added when the fourth is found and the other two in this last pass.
        for (int j = 0; j <= x_size; ++j) {
          if (j < x_size) {
            // A skipped input leaves the waiting rows alone, so a group of four may span rows that
            // are far apart.
            if (apply_relu && x[j] <= 0) continue;
            active[num_active++] = j;
            if (num_active < 4) continue;
          }
          if (num_active == 4) {
            const float t0 = x[active[0]], t1 = x[active[1]], t2 = x[active[2]], t3 = x[active[3]];
            const float* r0 = w + static_cast<size_t>(active[0]) * cols;
            const float* r1 = w + static_cast<size_t>(active[1]) * cols;
            const float* r2 = w + static_cast<size_t>(active[2]) * cols;
            const float* r3 = w + static_cast<size_t>(active[3]) * cols;
            for (size_t k = 0; k < cols; ++k) {
              out[k] = (((out[k] + t0 * r0[k]) + t1 * r1[k]) + t2 * r2[k]) + t3 * r3[k];
            }
          } else {
            // Only the final pass gets here, with zero to three rows left.
            for (int a = 0; a < num_active; ++a) {
              const float t = x[active[a]];
              const float* row = w + static_cast<size_t>(active[a]) * cols;
              for (size_t k = 0; k < cols; ++k) out[k] += t * row[k];
            }
          }
          num_active = 0;
        }
        break;
      }
      // Misaligned floats: the same sums, one row at a time, with each element loaded by copy.
      for (int j = 0; j < x_size; ++j) {
        const float t = x[j];
        if (apply_relu && t <= 0) continue;
        const size_t row = static_cast<size_t>(j) * cols;
        for (size_t k = 0; k < cols; ++k) out[k] += t * LoadFloat(weights.elements, row + k);
      }
      break;
    case QuantizationType::FLOAT16:
      for (int j = 0; j < x_size; ++j) {
        const float t = x[j];
        if (apply_relu && t <= 0) continue;
        // An offset in elements; LoadUint16 turns it into bytes.
        const size_t row = static_cast<size_t>(j) * cols;
        for (size_t k = 0; k < cols; ++k) {
          out[k] += t * Float16To32(LoadUint16(weights.elements, row + k));
        }
      }
      break;
    default:
      // UINT8 and UINT4 need a scale per row, which this product does not apply. CheckParams
      // refuses such layers beforehand.
      LOG(FATAL) << "Unsupported weights quantization type: "
                 << static_cast<int>(weights.quant_type);
  }
}

}  // namespace

EmbeddingNetwork::EmbeddingNetwork(const EmbeddingNetworkParams* model) : model_(model) {
  int offset_sum = 0;
  for (int i = 0; i < model_->embeddings_size(); ++i) {
    // Each space takes cols * features consecutive floats. A space of 16 columns and 2 features
    // followed by one of 8 columns and 1 feature gives offsets 0 and 32 and a total of 40.
    concat_offset_.push_back(offset_sum);
    const Matrix matrix = model_->embedding_matrix(i);
    offset_sum += matrix.cols * model_->embedding_num_features(i);
    embedding_matrices_.push_back(matrix);
    CHECK_LE(static_cast<int>(matrix.quant_type), kMaxQuantizationType)
        << "Unknown quant type: " << static_cast<int>(matrix.quant_type);
    embedding_row_size_in_bytes_.push_back(RowSizeInBytes(matrix));
  }
  concat_layer_size_ = offset_sum;

  // Layer i pairs weights i with bias i, so the counts must agree before the loop.
  CHECK_EQ(model_->hidden_size(), model_->hidden_bias_size());
  for (int i = 0; i < model_->hidden_size(); ++i) {
    layer_weights_.push_back(model_->hidden_weights(i));
    const Matrix bias = model_->hidden_bias(i);
    CHECK_EQ(1, bias.cols);
    CheckNoQuantization(bias);
    layer_bias_.push_back(bias);
  }
  CHECK(model_->HasSoftmax());
  // The softmax layer must be pushed last: ComputeFinalScores writes the output of the last entry
  // to the scores.
  layer_weights_.push_back(model_->softmax_weights());
  const Matrix softmax_bias = model_->softmax_bias();
  CHECK_EQ(1, softmax_bias.cols);
  CheckNoQuantization(softmax_bias);
  layer_bias_.push_back(softmax_bias);
}

bool EmbeddingNetwork::CheckParams(const EmbeddingNetworkParams& model) {
  for (int i = 0; i < model.embeddings_size(); ++i) {
    const int type = static_cast<int>(model.embeddings_quant_type(i));
    if (type > kMaxQuantizationType) {
      LOG(ERROR) << "Unknown quant type: " << type;
      return false;
    }
  }
  // This test and the softmax test come before the loop below because hidden_bias() and
  // softmax_weights() abort on a missing layer, whereas this method should return false.
  if (model.hidden_size() != model.hidden_bias_size()) {
    LOG(ERROR) << "Hidden layers " << model.hidden_size() << " but biases "
               << model.hidden_bias_size();
    return false;
  }
  if (!model.HasSoftmax()) {
    LOG(ERROR) << "No softmax layer";
    return false;
  }
  // The extra step at i == hidden_size() is the softmax layer, so a model without hidden layers
  // still has one layer checked.
  for (int i = 0; i <= model.hidden_size(); ++i) {
    const bool softmax = i == model.hidden_size();
    const Matrix weights = softmax ? model.softmax_weights() : model.hidden_weights(i);
    const Matrix bias = softmax ? model.softmax_bias() : model.hidden_bias(i);
    if (bias.cols != 1 || bias.quant_type != QuantizationType::NONE) {
      LOG(ERROR) << "Bad bias of layer #" << i << ": " << bias.rows << " x " << bias.cols
                 << ", type " << static_cast<int>(bias.quant_type);
      return false;
    }
    // Narrower than the test for embeddings: UINT8 and UINT4 pass there but have no case in
    // SparseReluProductPlusBias.
    if (weights.quant_type != QuantizationType::NONE &&
        weights.quant_type != QuantizationType::FLOAT16) {
      LOG(ERROR) << "Unsupported weights quantization type: "
                 << static_cast<int>(weights.quant_type) << " in layer #" << i;
      return false;
    }
  }
  return true;
}

void EmbeddingNetwork::ConcatEmbeddings(const std::vector<FeatureVector>& features,
                                        std::vector<float>* concat) const {
  // Rows are added to this vector, so it must start at zero. Features that are absent leave zeros
  // in their place.
  concat->assign(concat_layer_size_, 0.0f);
  // Fewer vectors than spaces are accepted; the parts of the remaining spaces stay zero.
  CHECK_LE(features.size(), embedding_matrices_.size());
  for (size_t es_index = 0; es_index < features.size(); ++es_index) {
    const FeatureVector& feature_vector = features[es_index];
    const Matrix& embedding_matrix = embedding_matrices_[es_index];
    const int embedding_dim = embedding_matrix.cols;
    const size_t row_size = static_cast<size_t>(embedding_row_size_in_bytes_[es_index]);
    const char* const elements = static_cast<const char*>(embedding_matrix.elements);
    for (int fi = 0; fi < feature_vector.size(); ++fi) {
      const FeatureType* feature_type = feature_vector.type(fi);
      // The type's index picks the slot within the space: at offset 32 with 8 columns, index 1
      // writes to 40..47. Values that share a type share the slot and are summed.
      const int feature_offset = concat_offset_[es_index] + embedding_dim * feature_type->index();
      CHECK_LE(feature_offset + embedding_dim, concat->size());
      const FloatFeatureValue value(feature_vector.value(fi));
      const int feature_id = static_cast<int>(value.id());
      // The id becomes a row offset below, so both bounds are checked before the pointer is
      // formed.
      CHECK_GE(feature_id, 0);
      CHECK_LT(feature_id, embedding_matrix.rows);
      // The weight of a discrete feature is ignored and its row counts once.
      const float weight = feature_type->is_continuous() ? value.weight() : 1.0f;
      const char* row = elements + static_cast<size_t>(feature_id) * row_size;
      float* out = concat->data() + feature_offset;
      switch (embedding_matrix.quant_type) {
        case QuantizationType::NONE:
          for (int j = 0; j < embedding_dim; ++j) out[j] += weight * LoadFloat(row, j);
          break;
        case QuantizationType::UINT8: {
          // The scale belongs to the whole row, so it is multiplied into the weight once. With
          // weight 1 and scale 0.5, byte 130 adds (130 - 128) * 0.5 = 1.
          const float f =
              weight * Float16To32(LoadUint16(embedding_matrix.quant_scales, feature_id));
          const unsigned char* b = reinterpret_cast<const unsigned char*>(row);
          for (int j = 0; j < embedding_dim; ++j) out[j] += f * (static_cast<int>(b[j]) - 128);
          break;
        }
        case QuantizationType::UINT4: {
          const float f =
              weight * Float16To32(LoadUint16(embedding_matrix.quant_scales, feature_id));
          const unsigned char* b = reinterpret_cast<const unsigned char*>(row);
          // One byte fills two columns. Byte 0x80 gives 0x88 - 128 = 8 for the even column and
          // 0x08 - 128 = -120 for the odd one, before scaling.
          for (int j = 0; j < embedding_dim / 2; ++j) {
            const int v = b[j];
            // A nibble v stands for 16 v - 120: the middle of its 16-wide step.
            out[2 * j] += f * (((v & 0xF0) | 8) - 128);
            out[2 * j + 1] += f * ((((v << 4) & 0xF0) | 8) - 128);
          }
          break;
        }
        case QuantizationType::FLOAT16:
          // Decoded like FLOAT16 layer weights: each value the upper half of
          // a float.
          for (int j = 0; j < embedding_dim; ++j) {
            out[j] += weight * Float16To32(LoadUint16(row, j));
          }
          break;
      }
    }
  }
}

void EmbeddingNetwork::ComputeFinalScores(const std::vector<FeatureVector>& features,
                                          std::vector<float>* scores) const {
  std::vector<float> input;
  ConcatEmbeddings(features, &input);
  // Two buffers are enough for any depth: layer i writes buffers[i % 2] while its input is in the
  // other one, or in `input` for the first layer. This keeps x and y apart, as the product
  // requires.
  std::vector<float> buffers[2];
  const std::vector<float>* x = &input;
  const size_t num_layers = layer_weights_.size();
  for (size_t i = 0; i < num_layers; ++i) {
    std::vector<float>* y = (i + 1 == num_layers) ? scores : &buffers[i % 2];
    // The rectifier acts on a layer's input, so neither the concatenation nor the final scores are
    // rectified.
    SparseReluProductPlusBias(/*apply_relu=*/i > 0, layer_weights_[i], layer_bias_[i], *x, y);
    x = y;
  }
}

}  // namespace mobile
}  // namespace nlp_vetch
