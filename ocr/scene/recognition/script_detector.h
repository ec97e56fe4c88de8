// ScriptDetector: names the writing script of every detection of a page
// before recognition, from one text-classifier call over all detections:
// per detection a score vector whose first entries belong to the scripts of
// the settings and whose entries from `thresholds_size` on are orientation
// classes. Optional passes then restrict the page to its dominant scripts,
// mark vertical forms and turn upside-down detections by 180 degrees.
//
// Settings errors are fatal checks at construction: the engine builds the
// detector once from its configuration, and a detector that could index out
// of its score vectors must never run.
#ifndef OCR_SCENE_RECOGNITION_SCRIPT_DETECTOR_H_
#define OCR_SCENE_RECOGNITION_SCRIPT_DETECTOR_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ocr/scene/proto/image_portable.pb.h"
#include "ocr/scene/proto/recognizer_settings.pb.h"

struct Pix;

namespace ocr {
namespace scene {

class TextClassifier;

class ScriptDetector {
 public:
  explicit ScriptDetector(const ScriptDetectorSettings& settings);
  virtual ~ScriptDetector();
  ScriptDetector(const ScriptDetector&) = delete;
  ScriptDetector& operator=(const ScriptDetector&) = delete;

  // Writes each detection's script (field 11); with `set_confidence` the
  // chosen score becomes its confidence, with `add_script_scores` the raw
  // per-script scores are appended as filter patches. False only when the
  // classifier fails; no detection is changed then.
  virtual bool DetectScripts(const Pix* pix, bool set_confidence, bool add_script_scores,
                             std::vector<DetectionBox>* detections);
  virtual bool DetectScripts(const Pix* pix, bool set_confidence, bool add_script_scores,
                             const std::vector<DetectionBox*>& detections);

  int GetNumThreads() const;
  void SetNumThreads(int num_threads);
  bool HasUpsideDownClasses() const { return settings_.upsidedown_classes_size() > 0; }
  const ScriptDetectorSettings& settings() const { return settings_; }

  // ---- The passes over classifier scores (public for tests) ----
  void ChooseScriptsPlain(const std::vector<std::vector<float>>& scores, bool set_confidence,
                          bool add_script_scores,
                          const std::vector<DetectionBox*>& detections) const;
  void ChooseScriptsLogistic(const std::vector<std::vector<float>>& scores, bool set_confidence,
                             bool add_script_scores,
                             const std::vector<DetectionBox*>& detections) const;
  void ApplyDominantScript(const std::vector<DetectionBox*>& detections) const;
  void ApplyVerticalScripts(const std::vector<std::vector<float>>& scores,
                            const std::vector<DetectionBox*>& detections) const;
  void ApplyUpsideDown(const std::vector<std::vector<float>>& scores,
                       const std::vector<DetectionBox*>& detections) const;

  // The quadrant of a box angle in degrees: the angle folded into [0, 360),
  // divided by 90 and rounded halves to even (0 to 4).
  static int Quadrant(float angle);

 private:
  void Init();

  ScriptDetectorSettings settings_;
  std::vector<std::vector<int32_t>> merged_indices_;
  std::map<std::string, int32_t> script_to_index_;
  std::unique_ptr<TextClassifier> script_classifier_;
  std::vector<float> score_weights_;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_SCRIPT_DETECTOR_H_
