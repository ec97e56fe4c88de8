// MobileLstmRecognizer: the word recognizer that reads a whole text line
// with one sequence model. The line is scaled to the model's height, cut
// out, run through the model (ClassifyLines, supplied by a backend), decoded
// into characters, built into words and symbols with boxes (line_decoding.h),
// passed through the mutator chain and returned as one LineBox candidate.
//
// Settings: TesselLstmRecognizerSettings in field 2 of the envelope. The
// labels file (field 2, its first "DATADIR" replaced by the flag
// word_segmenter_data_dir) is UTF-8, one label of one code point per line,
// " " first; a final line break is allowed. "_" is appended as the blank.
//
// Recognize may be called concurrently on different lines; backends whose
// client serves one run at a time serialise ClassifyLines themselves.
#ifndef OCR_SCENE_RECOGNITION_MOBILE_LSTM_RECOGNIZER_H_
#define OCR_SCENE_RECOGNITION_MOBILE_LSTM_RECOGNIZER_H_

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "ocr/scene/proto/recognizer_settings.pb.h"
#include "ocr/scene/recognition/line_decoding.h"
#include "ocr/scene/recognition/word_recognizer.h"

struct Pixa;

namespace ocr {
namespace scene {

class MobileLstmRecognizer : public WordRecognizer {
 public:
  // Parses the settings and loads the labels; failures leave the recognizer
  // uninitialised with an ERROR line ("Failed to parse settings.", "Failed
  // to load " and the path, "Labels file must start with the space label: "
  // and the path, a target height below 1). Labels of more than one code
  // point and bad repeated-character items are fatal. `manager` (may be
  // null) must outlive the recognizer.
  MobileLstmRecognizer(const WordRecognizerSettings& settings, ComputeResourceManager* manager);
  ~MobileLstmRecognizer() override;

  // One line `box` of `image` (8- or 32-bit). INVALID_ARGUMENT for a missing
  // image or box, or a box under one pixel in either direction; the model's
  // failure unchanged; CANCELLED when processing was switched off. A line of
  // confidence 0 gives OK and no result.
  util::Status Recognize(Pix* image, Pix* binary_image, Box* box,
                         const std::vector<Breakpoint>* breakpoints, int max_results, bool flag,
                         void* pass_through, const std::vector<int>* languages,
                         std::vector<LineBox>* results) override;
  // All lines in one model run; lines whose box is under one pixel or cannot
  // be cut out get an empty result list.
  util::Status RecognizeBatch(const std::vector<Pix*>* images,
                              const std::vector<Pix*>* binary_images,
                              const std::vector<Box*>* boxes, int max_results, void* ignored,
                              const std::vector<int>* languages,
                              std::vector<std::vector<LineBox>>* results) override;
  util::Status RecognizeBatchFromContext(const std::vector<Pix*>* images,
                                         const std::vector<Pix*>* binary_images,
                                         const std::vector<Box*>* boxes,
                                         const std::vector<BeamSearchContext*>* contexts,
                                         int max_results, void* pass_through,
                                         const std::vector<int>* languages,
                                         std::vector<std::vector<LineBox>>* results) override;

  bool IsInitialized() const override { return initialized_; }
  bool CapabilityA() const override { return true; }
  bool CapabilityB() const override { return true; }
  bool CapabilityC() const override { return false; }
  void SetEnableProcessing(bool enabled) override { processing_enabled_.store(enabled); }

  // 0: the model gives dense score vectors; n: n (class, probability) pairs.
  virtual int NumSparseOutputs() const { return 0; }
  // Runs the model on prepared 8-bit line images: one score list per line.
  virtual util::Status ClassifyLines(const Pixa* lines, std::vector<StepScores>* scores) = 0;

  const LineModel& model() const { return model_; }
  const TesselLstmRecognizerSettings& settings() const { return settings_; }

 protected:
  void set_initialized(bool initialized) { initialized_ = initialized; }
  void set_step_width(int32_t width) { model_.step_width = width; }
  // Backends call this once their client is set up, before any line.
  void set_num_sparse_outputs(int32_t n) { model_.num_sparse_outputs = n; }
  bool processing_enabled() const { return processing_enabled_.load(); }
  ComputeResourceManager* manager() const { return manager_; }

 private:
  bool Init(const WordRecognizerSettings& envelope);
  // Decoding, lattice, result building, mutators and debug output of one
  // line cut out at `scaled_box` of the image scaled by `scale`.
  util::Status FinishLine(Pix* image, Pix* binary_image, const std::vector<int>* languages,
                          int max_results, const StepScores& scores, const BoundingBox& scaled_box,
                          Pix* line_image, float scale, bool vertical,
                          std::vector<LineBox>* results);

  bool initialized_ = false;
  std::atomic<bool> processing_enabled_{false};
  TesselLstmRecognizerSettings settings_;
  LineModel model_;
  ComputeResourceManager* manager_;
};

// The 8-bit line image of `box` (in `image` coordinates) scaled by `scale`
// and moved right by `shift` scaled pixels: *scaled_box receives the scaled
// box. Only the part of the image around the box is scaled, so a tiny box
// cannot blow up the whole page. Null when the box leaves nothing.
Pix* CutScaledLine(Pix* image, const Box* box, float scale, int32_t shift, BoundingBox* scaled_box);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_MOBILE_LSTM_RECOGNIZER_H_
