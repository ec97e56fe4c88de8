// TesselLstmRecognizer: the line recognizer whose model runs on the in-house
// inference library (TesselLstmClient, settings field 1). The client's
// graph file has its first "DATADIR" replaced by the flag
// word_segmenter_data_dir; the time-step width is its step_width.
//
// The client serves one run at a time, so concurrent lines take turns in
// ClassifyLines; everything else of a line runs in parallel.
#ifndef OCR_SCENE_RECOGNITION_TESSEL_LSTM_RECOGNIZER_H_
#define OCR_SCENE_RECOGNITION_TESSEL_LSTM_RECOGNIZER_H_

#include <memory>
#include <mutex>
#include <vector>

#include "ocr/scene/recognition/mobile_lstm_recognizer.h"
#include "ocr/scene/segmentation/tessel_lstm_client.h"

namespace ocr {
namespace scene {

class TesselLstmRecognizer : public MobileLstmRecognizer {
 public:
  // Uninitialised when the base did not initialise, the step width is below
  // 1, or the client does not initialise.
  TesselLstmRecognizer(const WordRecognizerSettings& settings, ComputeResourceManager* manager);
  ~TesselLstmRecognizer() override;

  // INTERNAL "tessel client error" when the client run fails.
  util::Status ClassifyLines(const Pixa* lines, std::vector<StepScores>* scores) override;

 private:
  std::mutex run_mutex_;
  std::unique_ptr<TesselLstmClient> client_;
};

REGISTER_OCR_WORD_RECOGNIZER(TesselLstmRecognizer,
                             "./ocr/scene/recognition/tessel_lstm_recognizer.h");

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_TESSEL_LSTM_RECOGNIZER_H_
