// CompaxLstmClient: the sequence-model client that runs the line model on the
// CPU, as a compiled convolutional model followed (unless lstm_model_name is
// empty) by a compiled LSTM stepped over the convolutional columns. The base
// batches and chunks the lines; this class runs one batch.
//
// With use_result_cache, the convolutional outputs of single items are kept
// in a cache shared, process-wide and reference counted, by every client of
// the same convolutional model and data directory, so that items seen before
// skip the convolutional model.
//
// Output of a batch: one float tensor, time-major rows (step t of item j at
// row t x batch + j) of the LSTM's class scores, or, when num_sparse_outputs
// is above 0 (which needs an eight-bit LSTM and a positive min_char_score),
// of 2 x num_sparse_outputs floats holding (class id, score) pairs of the
// classes scoring at least min_char_score, zero after the last pair. Without
// an LSTM: [columns x batch, depth] of the convolutional features.
//
// Models and their weights come from CreateCompaxModel with the directory
// FLAGS_word_segmenter_data_dir as it is at construction.
#ifndef OCR_SCENE_SEGMENTATION_COMPAX_LSTM_CLIENT_H_
#define OCR_SCENE_SEGMENTATION_COMPAX_LSTM_CLIENT_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/numeric/int128.h"
#include "ocr/scene/segmentation/compax_model_interface.h"
#include "ocr/scene/segmentation/tensor_lstm_client.h"

namespace ocr {
namespace scene {
namespace compax_internal {
struct ModelCache;
struct ConvRun;
struct LstmRun;
}  // namespace compax_internal

class CompaxLstmClient : public TensorLstmClient {
 public:
  // Never fails hard: a missing or unsuitable model, or settings the models
  // cannot serve, leave the client not initialised with an ERROR line.
  explicit CompaxLstmClient(const TensorflowLstmClientSettings& settings);
  // Releases the cache reference; the last client of a cache destroys it
  // (fatal while another thread still holds one of its values).
  ~CompaxLstmClient() override;

  bool IsInitialized() const { return initialized_; }

  // Fatal unless initialised, and for inputs whose shape or type the
  // convolutional model does not take. A failed model run, or processing
  // switched off, ends the batch without *ok.
  void RunBatch(const NamedTensors& inputs, const std::vector<std::string>& output_names,
                const std::vector<std::string>& target_names, std::vector<tf::Tensor>* outputs,
                bool* ok) override;

 private:
  using ModelCache = compax_internal::ModelCache;
  // The record of this client's cache (it holds a reference, so the record
  // outlives the call).
  ModelCache* FindModelCache() const;
  template <typename T, typename Run>
  bool RunCached(const T* input, T* output, int batch, int in_size, int out_size, Run run);

  // The steps of RunBatch: the convolution over the batch, then, with an
  // LSTM model, one LSTM step a column.
  using ConvRun = compax_internal::ConvRun;
  using LstmRun = compax_internal::LstmRun;
  void ReadConvInput(const tf::Tensor& input_tensor, ConvRun* conv) const;
  bool RunConvModel(ConvRun* conv);
  static tf::Tensor ConvColumns(ConvRun* conv);
  void PrepareLstm(const ConvRun& conv, LstmRun* lstm) const;
  bool QuantizedLstmStep(const ConvRun& conv, int t, LstmRun* lstm, float* out_ptr);
  bool FloatLstmStep(const ConvRun& conv, int t, LstmRun* lstm, float* out_ptr);
  bool RunLstmSteps(const ConvRun& conv, std::vector<tf::Tensor>* outputs);

  bool initialized_ = false;
  bool holds_cache_ = false;
  std::string data_dir_;
  std::unique_ptr<CompaxModelInterface> conv_model_;
  std::unique_ptr<CompaxModelInterface> lstm_model_;
};

// A float pixel (0..1) as the byte the eight-bit models take: the low 8 bits
// of value x 255 truncated toward zero (values without an integer form give
// 0).
uint8_t PixelToByte(float value);

// The lowest quantised score at or above `threshold`: threshold / scale +
// zero_point, truncated and clamped to 0..255.
int QuantizedThreshold(float threshold, int32_t zero_point, float scale);

// Dense eight-bit scores (`batch` rows of `num_classes` bytes) to sparse rows
// of 2 x num_sparse floats at `output`: the classes whose byte reaches the
// threshold, in class order, at most the num_sparse best (in no particular
// order among them), as (class id, (byte - zero_point) x scale); zero after.
void QuantizedScoresToSparse(const uint8_t* scores, int num_classes, int batch, int32_t zero_point,
                             int num_sparse, float* output, float scale, float threshold);

// Top-k records (per row `row_words` 16-bit words: records of a score byte, a
// reserved byte and a little-endian 16-bit class id, best first) to sparse
// rows as above: the records in order until the first below the threshold, at
// most num_sparse of them.
void QuantizedTopKToSparse(const uint8_t* records, int row_words, int batch, int32_t zero_point,
                           int num_sparse, float* output, float scale, float threshold);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_COMPAX_LSTM_CLIENT_H_
