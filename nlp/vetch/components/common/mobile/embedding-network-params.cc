/*
 * Assembles Matrix records from the virtual per-field accessors and copies task parameters into a
 * context. Each matrix method first checks its index, or that there is a softmax layer, and aborts
 * on failure, so the accessors it then calls see only positions the sizes cover. The records hold
 * the accessors' pointers as they are, without reading the elements.
 */
#include "nlp/vetch/components/common/mobile/embedding-network-params.h"

#include "base/logging.h"

namespace nlp_vetch {
namespace mobile {
namespace {

void CheckIndex(int index, int size, const char* label) {
  CHECK_GE(index, 0) << "Out-of-range index for " << label << ": " << index;
  CHECK_LT(index, size) << "Out-of-range index for " << label << ": " << index;
}

}  // namespace

bool EmbeddingNetworkParams::UpdateTaskContextParameters(TaskContext* context) {
  const TaskSpec* task = GetTaskSpec();
  if (task == nullptr) {
    LOG(ERROR) << "Unable to get TaskSpec";
    return false;
  }
  // Reached only with a spec in hand, so a failed call leaves the context untouched.
  for (const TaskSpec::Parameter& p : task->parameter()) context->SetParameter(p.name(), p.value());
  return true;
}

Matrix EmbeddingNetworkParams::embedding_matrix(int index) const {
  CheckIndex(index, embeddings_size(), "embedding matrix");
  Matrix m;
  m.rows = embeddings_num_rows(index);
  m.cols = embeddings_num_cols(index);
  m.elements = embeddings_weights(index);
  m.quant_type = embeddings_quant_type(index);
  m.quant_scales = embeddings_quant_scales(index);
  return m;
}

Matrix EmbeddingNetworkParams::hidden_weights(int index) const {
  CheckIndex(index, hidden_size(), "hidden layer");
  Matrix m;
  m.rows = hidden_num_rows(index);
  m.cols = hidden_num_cols(index);
  m.elements = hidden_weights_elements(index);
  // quant_scales stays null here: unlike embeddings, layers have no accessor for row scales.
  m.quant_type = hidden_weights_quant_type(index);
  return m;
}

Matrix EmbeddingNetworkParams::hidden_bias(int index) const {
  CheckIndex(index, hidden_bias_size(), "hidden layer bias");
  Matrix m;
  m.rows = hidden_bias_num_rows(index);
  m.cols = hidden_bias_num_cols(index);
  // No accessor gives a type for a bias, so quant_type keeps its default NONE and the elements
  // count as 32-bit floats.
  m.elements = hidden_bias_elements(index);
  return m;
}

Matrix EmbeddingNetworkParams::softmax_weights() const {
  CHECK(HasSoftmax()) << "No softmax layer.";
  Matrix m;
  m.rows = softmax_num_rows();
  m.cols = softmax_num_cols();
  m.elements = softmax_weights_elements();
  m.quant_type = softmax_weights_quant_type();
  return m;
}

Matrix EmbeddingNetworkParams::softmax_bias() const {
  CHECK(HasSoftmax()) << "No softmax layer.";
  Matrix m;
  m.rows = softmax_bias_num_rows();
  m.cols = softmax_bias_num_cols();
  m.elements = softmax_bias_elements();
  return m;
}

}  // namespace mobile
}  // namespace nlp_vetch
