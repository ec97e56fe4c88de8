// CompaxLstmRecognizer: the line recognizer whose model runs as a compiled
// model on the CPU (CompaxLstmClient over settings field 12, whose
// frame_width is the time-step width). Thread count, processing flag and
// sparse outputs are the client's. Concurrent lines take turns in the
// client, which serves one recognition at a time.
#ifndef OCR_SCENE_RECOGNITION_COMPAX_LSTM_RECOGNIZER_H_
#define OCR_SCENE_RECOGNITION_COMPAX_LSTM_RECOGNIZER_H_

#include <memory>
#include <mutex>
#include <vector>

#include "ocr/scene/recognition/mobile_lstm_recognizer.h"
#include "ocr/scene/segmentation/compax_lstm_client.h"

namespace ocr {
namespace scene {

class CompaxLstmRecognizer : public MobileLstmRecognizer {
 public:
  // Initialised when the base and the client are.
  CompaxLstmRecognizer(const WordRecognizerSettings& settings, ComputeResourceManager* manager);
  ~CompaxLstmRecognizer() override;

  void SetEnableProcessing(bool enabled) override;
  int GetNumThreads() const override;
  void SetNumThreads(int num_threads) override;
  int NumSparseOutputs() const override;
  // The client's batch run and its status.
  util::Status ClassifyLines(const Pixa* lines, std::vector<StepScores>* scores) override;

 private:
  std::mutex run_mutex_;
  std::unique_ptr<CompaxLstmClient> client_;
};

REGISTER_OCR_WORD_RECOGNIZER(CompaxLstmRecognizer,
                             "./ocr/scene/recognition/compax_lstm_recognizer.h");

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_COMPAX_LSTM_RECOGNIZER_H_
