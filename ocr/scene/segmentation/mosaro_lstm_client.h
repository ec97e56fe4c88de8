// MosaroLstmClient: the sequence-model client that runs the whole line model
// (eight-bit convolution and LSTM) on the imaging co-processor through the
// OCR model wrapper (kind 6). Pixels go in as bytes in one shared hardware
// buffer per batch; per item and output step the co-processor returns its 16
// best (score byte, class id) records, decoded into sparse rows of
// 2 x num_sparse_outputs floats: (class id, score) pairs from
// min_char_score on, zero after the last pair. The compiled models of the
// same line model are loaded only for their shapes and output quantisation.
//
// The owner tests ready() after construction and keeps the compiled client
// as its fallback when the client is not ready or a run fails.
#ifndef OCR_SCENE_SEGMENTATION_MOSARO_LSTM_CLIENT_H_
#define OCR_SCENE_SEGMENTATION_MOSARO_LSTM_CLIENT_H_

#include <memory>
#include <string>
#include <vector>

#include "ml/ocr/nnapi/ocr_nnapi_wrapper.h"
#include "ocr/scene/segmentation/compax_model_interface.h"
#include "ocr/scene/segmentation/tensor_lstm_client.h"
#include "system/buffer/android_hardware_buffer.h"

namespace ocr {
namespace scene {

class MosaroLstmClient : public TensorLstmClient {
 public:
  // Loads the compiled models from FLAGS_word_segmenter_data_dir and builds
  // the co-processor model. Every failure logs at ERROR and leaves the client
  // not ready: missing or unsuitable models, settings whose rows cannot hold
  // the co-processor's 16 records per step (num_sparse_outputs below 16) or
  // that set no score threshold (min_char_score not above 0), a device
  // without co-processor support ("Can't create mosaro recognizer!"), and a
  // failed build ("Cannot prepare mosaro recognizer, error " and the code).
  explicit MosaroLstmClient(const TensorflowLstmClientSettings& settings);
  ~MosaroLstmClient() override;

  bool ready() const { return ready_; }

  // Fatal on a client that is not ready and for float models. A failed
  // buffer allocation or execution ends the batch without an output.
  void RunBatch(const NamedTensors& inputs, const std::vector<std::string>& output_names,
                const std::vector<std::string>& target_names, std::vector<tf::Tensor>* outputs,
                bool* ok) override;

 private:
  bool ready_ = false;
  std::unique_ptr<CompaxModelInterface> conv_model_;
  std::unique_ptr<CompaxModelInterface> lstm_model_;
  // The co-processor model holds the two buffers: they outlive it.
  std::unique_ptr<mosaro::AndroidHardwareBuffer> model_buffer_a_;
  std::unique_ptr<mosaro::AndroidHardwareBuffer> model_buffer_b_;
  std::unique_ptr<mosaro_nn::OcrNNApiWrapper> nn_api_;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_MOSARO_LSTM_CLIENT_H_
