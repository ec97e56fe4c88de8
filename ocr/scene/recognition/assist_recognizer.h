// AssistRecognizer: turns assist text that came with a request (text boxes
// another source read on the same image) into recognised lines for the
// detections it fits, before any word recognizer runs. Stage 1 gives an
// assist box to an axis-aligned detection it overlaps unambiguously and
// whose nuggets its text plausibly fits; stage 2 (only with a nugget
// statistics table) lays spans of the remaining texts over the remaining
// detections' nuggets. Matched detections leave the engine's list; the
// lines are appended to its results with confidence 0.999.
//
// Immutable after construction; every call works on its own state.
#ifndef OCR_SCENE_RECOGNITION_ASSIST_RECOGNIZER_H_
#define OCR_SCENE_RECOGNITION_ASSIST_RECOGNIZER_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "ocr/scene/proto/image_portable.pb.h"
#include "ocr/scene/proto/recognizer_settings.pb.h"
#include "ocr/scene/recognition/nugget_matcher.h"

namespace ocr {
namespace scene {

// One detection with nuggets, as stage 2 sees it.
struct AssistSegment {
  BoundingBox box;  // encloses the nuggets
  int32_t detection_i = 0;
  int32_t nugget_begin = 0;
  int32_t nugget_end = 0;
  int32_t num_blanks = 0;  // gaps at least half the mean nugget width wide
};

// A span [char_i0, char_i1) of assist text `tbi` for segment `segment_i`.
struct SegmentMatch {
  int32_t segment_i = 0;
  int32_t tbi = 0;
  int32_t char_i0 = 0;
  int32_t char_i1 = 0;
  float cost = 0;
};

class AssistRecognizer {
 public:
  // Parses serialised AssistRecognizerSettings ("Failed to parse." at ERROR
  // otherwise) and loads the nugget table named by field 9 from
  // assist_data_dir; uninitialised when either fails.
  explicit AssistRecognizer(const std::string& serialized_settings);
  AssistRecognizer(const AssistRecognizer&) = delete;
  AssistRecognizer& operator=(const AssistRecognizer&) = delete;

  bool IsInitialized() const { return initialized_; }

  // Matches the assist boxes (read only) to `detections` (sorted by top in
  // place; matched ones removed) and appends the lines to `results`. Fatal
  // on an uninitialised recognizer.
  void RecognizeFromAssistData(const std::vector<TextBox>& assist_boxes,
                               std::vector<DetectionBox>* detections,
                               std::vector<LineBox>* results) const;

  // ---- The stages and their parts ----
  // Stage 1: consumes the assists it uses from *assists.
  void HandleSingleLineAssists(std::vector<TextBox>* assists, std::vector<DetectionBox>* detections,
                               std::vector<LineBox>* results) const;
  // Stage 2: does nothing without a nugget table; *assists is not changed.
  void HandleAssist(const std::vector<TextBox>& assists, std::vector<DetectionBox>* detections,
                    std::vector<LineBox>* results) const;
  // Whether the spaces of `codes` fall on wide gaps between the nuggets.
  bool PassesGapAnalysis(const DetectionBox& detection, const std::vector<int32_t>& codes) const;
  // Words and symbols of `codes` spread evenly over the nuggets' extent
  // (the line's box without nuggets). Nothing for an empty text or an
  // extent under one pixel in either direction.
  static void BuildLineBox(const std::vector<int32_t>& codes, const DetectionBox& detection,
                           LineBox* line);
  static std::vector<AssistSegment> BuildSegments(const std::vector<DetectionBox>& detections);
  // Keeps in *matches the two cheapest spans of `text` for the segment.
  void SweepAndCollectMatches(const AssistSegment& segment, int32_t s_i, int32_t tbi,
                              const std::vector<int32_t>& text, const DetectionBox& detection,
                              std::vector<SegmentMatch>* matches) const;

  const NuggetMatcher* nugget_matcher() const { return nugget_matcher_.get(); }

 private:
  // The steps of stage 1.
  struct SingleLineChoices;
  struct NuggetFit;
  // Scans the assists from *scan_start for those that overlap detection
  // `i` and records its choice; assists wholly above this and every later
  // detection (sorted by top) are skipped from then on.
  void ChooseSingleLineAssist(const std::vector<TextBox>& assists, const DetectionBox& det,
                              size_t i, size_t* scan_start, SingleLineChoices* choices) const;
  // Keeps assist `j` in *fit when its text, as given or lowered, lies
  // nearer the detection's nuggets.
  void WeighByNuggets(const DetectionBox& det, const TextBox& assist, size_t j,
                      NuggetFit* fit) const;
  // Without a nugget table: whether text `t` (codes `c`) fits the
  // detection's nugget count, width and gaps.
  bool AssistFitsDetection(const DetectionBox& det, const std::string& t,
                           const std::vector<int32_t>& c) const;
  // The recognised line of the detection with the assist's text.
  static LineBox AssistLine(const DetectionBox& det, const std::string& t,
                            const std::vector<int32_t>& c);

  bool initialized_ = false;
  AssistRecognizerSettings settings_;
  std::unique_ptr<NuggetMatcher> nugget_matcher_;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_ASSIST_RECOGNIZER_H_
