// A word segmenter that runs several member segmenters on the same word or
// line and merges their breakpoints into one list: member breakpoints below
// the threshold are dropped, cuts closer than the minimum distance are
// resolved by fixed rules, wide gaps may be split, near-duplicates go, and
// inserted cuts get the mean confidence. Members are any registered
// segmenters, each made from its own envelope. Registered as
// "CombinedWordSegmenter".
#ifndef OCR_SCENE_SEGMENTATION_COMBINED_WORD_SEGMENTER_H_
#define OCR_SCENE_SEGMENTATION_COMBINED_WORD_SEGMENTER_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "ocr/scene/proto/word_segmenter_portable.pb.h"
#include "ocr/scene/segmentation/word_segmenter.h"

namespace ocr {
namespace scene {

class CombinedWordSegmenter : public WordSegmenter {
 public:
  // The envelope must name "CombinedWordSegmenter" and its settings must
  // parse (both fatal). A member that cannot be made is logged at ERROR
  // ("Could not initialize segmenter"); the segmenter then has no members
  // and every segmentation call aborts.
  explicit CombinedWordSegmenter(const WordSegmenterSettings& word_settings);
  ~CombinedWordSegmenter() override;

  // The members' breakpoints for the box, merged into *breakpoints (not
  // null; cleared first). With cascade_segmenters the members run in order
  // until one returns true. Always true: without any member breakpoint the
  // list is the box's two edges.
  bool Segment(const Pix* pix, const Pix* binary_pix, const Box* box,
               std::vector<Breakpoint>* breakpoints) override;
  // The same for each item; with cascade_segmenters the later members run
  // only on the items the first left without breakpoints. Always true.
  bool SegmentBatch(const Pixa* pixa, const Pixa* binary_pixa, const Boxa* boxa,
                    std::vector<std::vector<Breakpoint>>* breakpoints) override;

  // The threshold is the settings' `threshold`: member breakpoints with a
  // confidence not above it are dropped.
  bool has_threshold() const override { return true; }
  void SetThreshold(float threshold) override;
  float GetThreshold() const override;
  // The largest of the members' counts and 1; setting passes to every member.
  int32_t GetNumThreads() const override;
  void SetNumThreads(int32_t num_threads) override;

  // Merges a pool of breakpoints for the box (x, y, w, h) of an image
  // `image_width` wide, in place. Exposed for tests.
  void MergeBreakpoints(const Box* box, int image_width,
                        std::vector<Breakpoint>* breakpoints) const;

  const CombinedWordSegmenterSettings& settings() const { return combined_settings_; }
  size_t num_segmenters() const { return segmenters_.size(); }

 private:
  void CheckHasSegmenters() const;
  // Appends the breakpoints of `from` that pass the threshold.
  void Pool(const std::vector<Breakpoint>& from, std::vector<Breakpoint>* to) const;

  CombinedWordSegmenterSettings combined_settings_;
  std::vector<std::unique_ptr<WordSegmenter>> segmenters_;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_COMBINED_WORD_SEGMENTER_H_
