// MosaroLstmRecognizer: the line recognizer whose model runs on the imaging
// co-processor (MosaroLstmClient), with the compiled model on the CPU
// (CompaxLstmClient) as its fallback; both clients read settings field 12.
// The engine's compute-resource preferences decide per request which paths
// may run. A co-processor client that does not get ready at construction is
// never used ("Mosaro recognizer init error, fall back to Compax").
#ifndef OCR_SCENE_RECOGNITION_MOSARO_LSTM_RECOGNIZER_H_
#define OCR_SCENE_RECOGNITION_MOSARO_LSTM_RECOGNIZER_H_

#include <memory>
#include <mutex>
#include <vector>

#include "ocr/scene/recognition/mobile_lstm_recognizer.h"
#include "ocr/scene/segmentation/tensor_lstm_client.h"

namespace ocr {
namespace scene {

// Which model paths a request may use: the co-processor is wanted when an
// enabled co-processor entry comes before the first CPU entry; the CPU is
// allowed when there is a CPU entry. Without a manager both.
struct LinePaths {
  bool coproc_wanted = false;
  bool cpu_allowed = false;
};
LinePaths ReadLinePaths(const ComputeResourceManager* manager);

class MosaroLstmRecognizer : public MobileLstmRecognizer {
 public:
  // Creates both clients; initialised whenever the base is.
  MosaroLstmRecognizer(const WordRecognizerSettings& settings, ComputeResourceManager* manager);
  // With the given clients (not null); `coproc_ready` plays the co-processor
  // client's readiness. For tests.
  MosaroLstmRecognizer(const WordRecognizerSettings& settings, ComputeResourceManager* manager,
                       std::unique_ptr<TensorLstmClient> mosaro_client, bool coproc_ready,
                       std::unique_ptr<TensorLstmClient> compax_client);
  ~MosaroLstmRecognizer() override;

  void SetEnableProcessing(bool enabled) override;
  int GetNumThreads() const override;
  // n to the compiled-model client, min(n, 1) to the co-processor client.
  void SetNumThreads(int num_threads) override;
  // Both clients must agree (fatal otherwise).
  int NumSparseOutputs() const override;
  // The co-processor run when wanted and ready, falling back on failure to
  // the compiled model when the CPU is allowed ("falling back to Compax");
  // the compiled model when only the CPU may run; FAILED_PRECONDITION "no
  // allowed compute resource" when neither may.
  util::Status ClassifyLines(const Pixa* lines, std::vector<StepScores>* scores) override;

 private:
  void InitClients(std::unique_ptr<TensorLstmClient> mosaro_client, bool coproc_ready,
                   std::unique_ptr<TensorLstmClient> compax_client);

  std::mutex run_mutex_;
  std::unique_ptr<TensorLstmClient> mosaro_client_;
  std::unique_ptr<TensorLstmClient> compax_client_;
  bool use_coproc_ = false;
};

REGISTER_OCR_WORD_RECOGNIZER(MosaroLstmRecognizer,
                             "./ocr/scene/recognition/mosaro_lstm_recognizer.h");

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_MOSARO_LSTM_RECOGNIZER_H_
