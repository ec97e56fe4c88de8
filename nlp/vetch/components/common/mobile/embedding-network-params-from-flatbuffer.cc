/*
 * Reads the parameters of an embedding network straight out of a flatbuffer, without copying the
 * matrices. The constructor verifies the buffer's structure, takes its root, and then checks that
 * matrix sizes fit the buffer and that consecutive layers fit each other; the outcome goes to
 * valid_. The public accessors are thin chains over the SafeGet functions, which log a missing or
 * out-of-range part and hand back null or 0 for the next one to pass on. The layers form one list
 * whose last entry is the softmax layer, with the hidden layers before it.
 */
#include "nlp/vetch/components/common/mobile/embedding-network-params-from-flatbuffer.h"

#include "base/logging.h"

namespace nlp_vetch {
namespace mobile {

// Keeps the pointer, not a copy, so the bytes must stay alive and unchanged as long as this object
// or a pointer obtained from it is in use. An early return skips the assignment of valid_, which
// otherwise takes the result of ValidateParams.
EmbeddingNetworkParamsFromFlatbuffer::EmbeddingNetworkParamsFromFlatbuffer(const char* bytes,
                                                                           size_t num_bytes)
    : bytes_(bytes), num_bytes_(num_bytes) {
  // The verifier checks the identifier before it reads any field.
  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(bytes), num_bytes);
  // The null test comes first, so the verifier does not read from a null pointer.
  if (bytes == nullptr || !fbs::VerifyEmbeddingNetworkBuffer(verifier)) {
    LOG(ERROR) << "Not a valid EmbeddingNetwork flatbuffer";
    return;
  }
  network_ = fbs::GetEmbeddingNetwork(bytes);
  if (network_ == nullptr) {
    LOG(ERROR) << "Unable to interpret bytes as a flatbuffer";
    return;
  }
  // This must come after network_ is set, because the checks read through the accessors, which
  // report an empty network while it is null.
  valid_ = ValidateParams();
}

const TaskSpec* EmbeddingNetworkParamsFromFlatbuffer::GetTaskSpec() {
  LOG(ERROR) << "GetTaskSpec not available";
  return nullptr;
}

// Tells whether num_bytes bytes from start lie within the buffer. With a buffer of 100 bytes at
// address 1000, 10 bytes from 1090 pass (9 < 10) and 11 do not (10 < 10 fails). An empty range
// passes with a null start or with one that points into the buffer.
bool EmbeddingNetworkParamsFromFlatbuffer::InsideBuffer(const void* start,
                                                        uint64_t num_bytes) const {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(bytes_);
  const uintptr_t end = begin + num_bytes_;
  const uintptr_t p = reinterpret_cast<uintptr_t>(start);
  if (num_bytes == 0) return start == nullptr || (p >= begin && p < end);
  // Once p is known to lie below end, the subtraction end - p cannot wrap and is at least 1.
  if (p < begin || p >= end) return false;
  // p + num_bytes - 1 < end, without overflow.
  return num_bytes - 1 < end - p;
}

// Checks one matrix before its elements are read: a non-negative shape, a known element type,
// scales where the type needs them, and data inside the buffer. A 3 x 4 matrix needs 48 bytes for
// NONE, 24 for FLOAT16, 12 for UINT8 and 6 for UINT4.
bool EmbeddingNetworkParamsFromFlatbuffer::CheckMatrix(const Matrix& matrix) const {
  if (matrix.rows < 0 || matrix.cols < 0) {
    LOG(ERROR) << "Wrong matrix geometry: " << matrix.rows << " x " << matrix.cols;
    return false;
  }
  // In 64 bits with overflow checks: rows and cols come from the buffer.
  const uint64_t rows = static_cast<uint64_t>(matrix.rows);
  const uint64_t cols = static_cast<uint64_t>(matrix.cols);
  uint64_t elements = 0;
  // Overflow is collected in a flag and tested once after the switch, since a wrapped product
  // could look small enough to fit.
  bool overflow = __builtin_mul_overflow(rows, cols, &elements);
  uint64_t num_bytes = 0;
  switch (matrix.quant_type) {
    case QuantizationType::NONE:
      overflow |= __builtin_mul_overflow(elements, uint64_t{4}, &num_bytes);
      break;
    case QuantizationType::UINT8:
      num_bytes = elements;
      break;
    case QuantizationType::UINT4:
      // Two elements share a byte, so a row with an odd number of columns would end in the middle
      // of one.
      if (cols % 2 != 0) {
        LOG(ERROR) << "UINT4 doesn't work with odd #cols" << matrix.cols;
        return false;
      }
      num_bytes = elements / 2;
      break;
    case QuantizationType::FLOAT16:
      overflow |= __builtin_mul_overflow(elements, uint64_t{2}, &num_bytes);
      break;
    default:
      LOG(ERROR) << "Unsupported quantization type " << static_cast<int>(matrix.quant_type);
      return false;
  }
  if (overflow) {
    LOG(ERROR) << "elements not fully inside bytes";
    return false;
  }
  if (matrix.quant_type == QuantizationType::UINT8 ||
      matrix.quant_type == QuantizationType::UINT4) {
    if (matrix.quant_scales == nullptr) {
      LOG(ERROR) << "Quantization type " << static_cast<int>(matrix.quant_type)
                 << "; but no quantization scales";
      return false;
    }
    // There is one 16-bit scale per row, hence two bytes times the rows. NONE and FLOAT16 skip
    // this block.
    if (!InsideBuffer(matrix.quant_scales, 2 * rows)) {
      LOG(ERROR) << "quantization scales not fully inside bytes";
      return false;
    }
  }
  // Null is refused here even for a matrix without elements, which InsideBuffer alone would
  // accept.
  if (matrix.elements == nullptr) {
    LOG(ERROR) << "matrix.elements == nullptr";
    return false;
  }
  if (!InsideBuffer(matrix.elements, num_bytes)) {
    LOG(ERROR) << "elements not fully inside bytes";
    return false;
  }
  return true;
}

namespace {

// Checks that a layer accepts n inputs and that its bias has one value per output. The bias may be
// a row or a column: for n = 40, weights of 40 x 100 go with a bias of 1 x 100 or 100 x 1.
bool CheckGeometry(int64_t n, const Matrix& weights, const Matrix& bias) {
  if (weights.rows != n) {
    LOG(ERROR) << "#rows " << weights.rows << " != " << n;
    return false;
  }
  if (bias.rows != 1 && bias.cols != 1) {
    LOG(ERROR) << "bad bias vector geometry: " << bias.rows << " x " << bias.cols;
    return false;
  }
  // Multiplied in 64 bits, so the product of the two dimensions cannot overflow before it is
  // compared.
  const int64_t bias_size = static_cast<int64_t>(bias.rows) * bias.cols;
  if (weights.cols != bias_size) {
    LOG(ERROR) << "#cols " << weights.cols << " != " << bias_size;
    return false;
  }
  return true;
}

}  // namespace

// Follows the width n of the data through the network. Two features of 16 columns and one of 8
// concatenate to n = 40; the first hidden layer then needs 40 rows, and its column count is the n
// that the next layer must match, down to the softmax layer. CheckMatrix comes before
// CheckGeometry for each layer, and the first failure ends the walk.
bool EmbeddingNetworkParamsFromFlatbuffer::ValidateParams() const {
  // The concatenation width; in 64 bits, for it multiplies buffer values.
  int64_t n = 0;
  for (int i = 0; i < embeddings_size(); ++i) {
    const Matrix embeddings = embedding_matrix(i);
    if (!CheckMatrix(embeddings)) {
      LOG(ERROR) << "Bad embedding matrix #" << i;
      return false;
    }
    const int64_t num_features = embedding_num_features(i);
    // A negative count would shrink the sum and could hide a width that is too large.
    if (num_features < 0) {
      LOG(ERROR) << "Bad embedding matrix #" << i;
      return false;
    }
    n += num_features * embeddings.cols;
    // Testing after each addition keeps n within 32 bits, so adding the next product cannot
    // overflow the 64-bit sum.
    if (n > INT32_MAX) {
      LOG(ERROR) << "Bad embedding matrix #" << i;
      return false;
    }
  }
  for (int i = 0; i < hidden_size(); ++i) {
    const Matrix weights = hidden_weights(i);
    if (!CheckMatrix(weights)) {
      LOG(ERROR) << "Bad weights matrix for hidden layer #" << i;
      return false;
    }
    const Matrix bias = hidden_bias(i);
    if (!CheckMatrix(bias)) {
      LOG(ERROR) << "Bad bias vector for hidden layer #" << i;
      return false;
    }
    if (!CheckGeometry(n, weights, bias)) {
      LOG(ERROR) << "Bad geometry for hidden layer #" << i;
      return false;
    }
    // The outputs of this layer are the inputs of the next one.
    n = weights.cols;
  }
  if (softmax_size() == 1) {
    const Matrix weights = softmax_weights();
    if (!CheckMatrix(weights)) {
      LOG(ERROR) << "Bad weights matrix for softmax";
      return false;
    }
    const Matrix bias = softmax_bias();
    if (!CheckMatrix(bias)) {
      LOG(ERROR) << "Bad bias vector for softmax";
      return false;
    }
    if (!CheckGeometry(n, weights, bias)) {
      LOG(ERROR) << "Bad geometry for softmax layer";
      return false;
    }
  }
  return true;
}

// A missing network counts as empty without a log line, whereas a network that lacks the vector is
// logged.
int EmbeddingNetworkParamsFromFlatbuffer::SafeGetNumInputChunks() const {
  if (network_ == nullptr) return 0;
  const auto* chunks = network_->input_chunks();
  if (chunks == nullptr) {
    LOG(ERROR) << "nullptr input_chunks";
    return 0;
  }
  return static_cast<int>(chunks->size());
}

int EmbeddingNetworkParamsFromFlatbuffer::SafeGetNumLayers() const {
  if (network_ == nullptr) return 0;
  const auto* layers = network_->layers();
  if (layers == nullptr) {
    LOG(ERROR) << "nullptr layers";
    return 0;
  }
  return static_cast<int>(layers->size());
}

const fbs::InputChunk* EmbeddingNetworkParamsFromFlatbuffer::SafeGetInputChunk(int i) const {
  const int size = SafeGetNumInputChunks();
  if (i < 0 || i >= size) {
    LOG(ERROR) << "input chunks index " << i << " outside range [0, " << size << ")";
    return nullptr;
  }
  // Reading network_ and its vector needs no further null test: if either were missing, the size
  // would be 0 and the range check would have refused any index.
  const fbs::InputChunk* chunk = network_->input_chunks()->Get(i);
  if (chunk == nullptr) LOG(ERROR) << "nullptr input chunk #" << i;
  return chunk;
}

// Adds its own message only when the chunk exists but has no matrix; a missing chunk was already
// logged by SafeGetInputChunk.
const fbs::MatrixTable* EmbeddingNetworkParamsFromFlatbuffer::SafeGetEmbeddingMatrix(int i) const {
  const fbs::InputChunk* chunk = SafeGetInputChunk(i);
  if (chunk == nullptr) return nullptr;
  const fbs::MatrixTable* m = chunk->embedding();
  if (m == nullptr) LOG(ERROR) << "nullptr embeding matrix #" << i;
  return m;
}

const fbs::NeuralLayer* EmbeddingNetworkParamsFromFlatbuffer::SafeGetLayer(int i) const {
  const int size = SafeGetNumLayers();
  if (i < 0 || i >= size) {
    LOG(ERROR) << "layer index " << i << " outside range [0, " << size << ")";
    return nullptr;
  }
  // As with the input chunks, passing the range check implies that the network and its layer
  // vector exist.
  const fbs::NeuralLayer* layer = network_->layers()->Get(i);
  if (layer == nullptr) LOG(ERROR) << "nullptr layer #" << i;
  return layer;
}

const fbs::MatrixTable* EmbeddingNetworkParamsFromFlatbuffer::SafeGetLayerWeights(int i) const {
  const fbs::NeuralLayer* layer = SafeGetLayer(i);
  if (layer == nullptr) return nullptr;
  const fbs::MatrixTable* m = layer->weights();
  if (m == nullptr) LOG(ERROR) << "nullptr weights for layer #" << i;
  return m;
}

const fbs::MatrixTable* EmbeddingNetworkParamsFromFlatbuffer::SafeGetLayerBias(int i) const {
  const fbs::NeuralLayer* layer = SafeGetLayer(i);
  if (layer == nullptr) return nullptr;
  const fbs::MatrixTable* m = layer->bias();
  if (m == nullptr) LOG(ERROR) << "nullptr bias for layer #" << i;
  return m;
}

// The softmax layer is the last in the list: with 3 layers, 0 and 1 are hidden and 2 is returned.
// Without layers the result is -1, which callers must test before using it as an index.
int EmbeddingNetworkParamsFromFlatbuffer::SoftmaxLayerIndex() const {
  const int num_layers = SafeGetNumLayers();
  if (num_layers == 0) {
    LOG(ERROR) << "No softmax layer";
    return -1;
  }
  return num_layers - 1;
}

// An unknown type is reported as NONE, so the result alone does not tell a float matrix from an
// unsupported one. SafeGetValuesOfMatrix therefore looks at the stored number itself.
QuantizationType EmbeddingNetworkParamsFromFlatbuffer::SafeGetQuantizationType(
    const fbs::MatrixTable* m) {
  if (m == nullptr) return QuantizationType::NONE;
  const uint8_t type = m->quantization_type();
  if (type > kMaxQuantizationType) {
    LOG(ERROR) << "Unsupported quantization type " << static_cast<int>(type);
    return QuantizationType::NONE;
  }
  return static_cast<QuantizationType>(type);
}

const void* EmbeddingNetworkParamsFromFlatbuffer::SafeGetValuesOfMatrix(const fbs::MatrixTable* m) {
  if (m == nullptr) return nullptr;
  // This must precede the call to SafeGetQuantizationType, which would turn an unknown type into
  // NONE and have its data read as plain values. The null returned here makes CheckMatrix reject
  // the matrix.
  if (m->quantization_type() > kMaxQuantizationType) {
    LOG(ERROR) << "Unsupported quantization type " << static_cast<int>(m->quantization_type());
    return nullptr;
  }
  // Unquantized values have a vector of their own; the other types share quantized_values, and the
  // caller interprets those bytes by the type.
  if (SafeGetQuantizationType(m) == QuantizationType::NONE) {
    const auto* values = m->values();
    if (values == nullptr) {
      LOG(ERROR) << "nullptr values";
      return nullptr;
    }
    return values->data();
  }
  const auto* values = m->quantized_values();
  if (values == nullptr) {
    LOG(ERROR) << "nullptr quantized_values";
    return nullptr;
  }
  return values->data();
}

// The scales are 16-bit numbers, one per row, which is what CheckMatrix counts as 2 * rows bytes.
const uint16_t* EmbeddingNetworkParamsFromFlatbuffer::SafeGetScales(const fbs::MatrixTable* m) {
  if (m == nullptr) return nullptr;
  const auto* scales = m->scales();
  if (scales == nullptr) {
    LOG(ERROR) << "nullptr scales";
    return nullptr;
  }
  return scales->data();
}

int EmbeddingNetworkParamsFromFlatbuffer::embeddings_num_rows(int i) const {
  return SafeGetRows(SafeGetEmbeddingMatrix(i));
}
int EmbeddingNetworkParamsFromFlatbuffer::embeddings_num_cols(int i) const {
  return SafeGetCols(SafeGetEmbeddingMatrix(i));
}
const void* EmbeddingNetworkParamsFromFlatbuffer::embeddings_weights(int i) const {
  return SafeGetValuesOfMatrix(SafeGetEmbeddingMatrix(i));
}
QuantizationType EmbeddingNetworkParamsFromFlatbuffer::embeddings_quant_type(int i) const {
  return SafeGetQuantizationType(SafeGetEmbeddingMatrix(i));
}
const uint16_t* EmbeddingNetworkParamsFromFlatbuffer::embeddings_quant_scales(int i) const {
  return SafeGetScales(SafeGetEmbeddingMatrix(i));
}

// Leaves out the last layer, which is the softmax. One layer alone, or none, gives 0.
int EmbeddingNetworkParamsFromFlatbuffer::hidden_size() const {
  const int num_layers = SafeGetNumLayers();
  return num_layers > 0 ? num_layers - 1 : 0;
}
// The index goes directly into the full layer list, so i equal to hidden_size() would reach the
// softmax layer; callers must stay below that.
int EmbeddingNetworkParamsFromFlatbuffer::hidden_num_rows(int i) const {
  return SafeGetRows(SafeGetLayerWeights(i));
}
int EmbeddingNetworkParamsFromFlatbuffer::hidden_num_cols(int i) const {
  return SafeGetCols(SafeGetLayerWeights(i));
}
QuantizationType EmbeddingNetworkParamsFromFlatbuffer::hidden_weights_quant_type(int i) const {
  return SafeGetQuantizationType(SafeGetLayerWeights(i));
}
const void* EmbeddingNetworkParamsFromFlatbuffer::hidden_weights_elements(int i) const {
  return SafeGetValuesOfMatrix(SafeGetLayerWeights(i));
}
int EmbeddingNetworkParamsFromFlatbuffer::hidden_bias_num_rows(int i) const {
  return SafeGetRows(SafeGetLayerBias(i));
}
int EmbeddingNetworkParamsFromFlatbuffer::hidden_bias_num_cols(int i) const {
  return SafeGetCols(SafeGetLayerBias(i));
}
const void* EmbeddingNetworkParamsFromFlatbuffer::hidden_bias_elements(int i) const {
  return SafeGetValuesOfMatrix(SafeGetLayerBias(i));
}

// Either 0 or 1: a non-empty layer list has exactly one softmax layer, its last. ValidateParams
// skips the softmax checks when this is 0.
int EmbeddingNetworkParamsFromFlatbuffer::softmax_size() const {
  return SafeGetNumLayers() > 0 ? 1 : 0;
}
// Like the other softmax accessors, it stops at index -1 with an empty result (0, null or NONE),
// so SafeGetLayer does not log a second error for the same cause.
int EmbeddingNetworkParamsFromFlatbuffer::softmax_num_rows() const {
  const int i = SoftmaxLayerIndex();
  return i < 0 ? 0 : SafeGetRows(SafeGetLayerWeights(i));
}
int EmbeddingNetworkParamsFromFlatbuffer::softmax_num_cols() const {
  const int i = SoftmaxLayerIndex();
  return i < 0 ? 0 : SafeGetCols(SafeGetLayerWeights(i));
}
QuantizationType EmbeddingNetworkParamsFromFlatbuffer::softmax_weights_quant_type() const {
  const int i = SoftmaxLayerIndex();
  return i < 0 ? QuantizationType::NONE : SafeGetQuantizationType(SafeGetLayerWeights(i));
}
const void* EmbeddingNetworkParamsFromFlatbuffer::softmax_weights_elements() const {
  const int i = SoftmaxLayerIndex();
  return i < 0 ? nullptr : SafeGetValuesOfMatrix(SafeGetLayerWeights(i));
}
int EmbeddingNetworkParamsFromFlatbuffer::softmax_bias_num_rows() const {
  const int i = SoftmaxLayerIndex();
  return i < 0 ? 0 : SafeGetRows(SafeGetLayerBias(i));
}
int EmbeddingNetworkParamsFromFlatbuffer::softmax_bias_num_cols() const {
  const int i = SoftmaxLayerIndex();
  return i < 0 ? 0 : SafeGetCols(SafeGetLayerBias(i));
}
const void* EmbeddingNetworkParamsFromFlatbuffer::softmax_bias_elements() const {
  const int i = SoftmaxLayerIndex();
  return i < 0 ? nullptr : SafeGetValuesOfMatrix(SafeGetLayerBias(i));
}

// The range is tested here first so that the log names this query; SafeGetInputChunk can then fail
// only on a null entry. Both cases give 0, while a stored negative count is passed on and refused
// by ValidateParams.
int EmbeddingNetworkParamsFromFlatbuffer::embedding_num_features(int i) const {
  const int size = SafeGetNumInputChunks();
  if (i < 0 || i >= size) {
    LOG(ERROR) << "embedding num features index " << i << " outside range [0, " << size << ")";
    return 0;
  }
  const fbs::InputChunk* chunk = SafeGetInputChunk(i);
  return chunk == nullptr ? 0 : chunk->num_features();
}

}  // namespace mobile
}  // namespace nlp_vetch
