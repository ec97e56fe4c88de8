// The word segmenter on a recurrent model: each word box is scaled to the
// model's input height and run through a TesselLstmClient; every local
// maximum of the per-column score of the break class above the threshold
// becomes a breakpoint, and the box's two ends are always breakpoints.
// Registered as "TesselLstmWordSegmenter".
//
// The settings come from the envelope or, without any there, from
// "tessel_lstm_segmenter_1.0.cfg" in the data directory; the factory refuses
// settings that are missing or do not parse, and built directly the
// segmenter stops on them. A segmenter whose model did not load or
// whose break class is not one of the model's classes says so at ERROR once
// and answers every word with false and the two box ends.
#ifndef OCR_SCENE_SEGMENTATION_TESSEL_LSTM_WORD_SEGMENTER_H_
#define OCR_SCENE_SEGMENTATION_TESSEL_LSTM_WORD_SEGMENTER_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "ocr/scene/proto/word_segmenter_portable.pb.h"
#include "ocr/scene/segmentation/tessel_lstm_client.h"
#include "ocr/scene/segmentation/word_segmenter.h"

namespace ocr {
namespace scene {

class TesselLstmWordSegmenter : public WordSegmenter {
 public:
  static constexpr char kDefaultSettingsFile[] = "tessel_lstm_segmenter_1.0.cfg";

  explicit TesselLstmWordSegmenter(const WordSegmenterSettings& settings);
  ~TesselLstmWordSegmenter() override;

  // `binary_pix` is not used; `pix`, `box` and `breakpoints` must not be
  // null (fatal).
  bool Segment(const Pix* pix, const Pix* binary_pix, const Box* box,
               std::vector<Breakpoint>* breakpoints) override;
  // Sizes *breakpoints to one list per image. True for no images (output
  // untouched); otherwise the client's run result, false also for a word
  // box that is empty or misses its image (that word gets its box ends).
  bool SegmentBatch(const Pixa* pixa, const Pixa* binary_pixa, const Boxa* boxa,
                    std::vector<std::vector<Breakpoint>>* breakpoints) override;

  bool has_threshold() const override { return true; }
  void SetThreshold(float threshold) override { settings_.set_min_confidence(threshold); }
  float GetThreshold() const override { return settings_.min_confidence(); }
  int32_t GetNumThreads() const override;
  void SetNumThreads(int32_t num_threads) override;

  bool usable() const { return usable_; }

  // The extrema of a score curve, in order: maxima and minima alternate; a
  // plateau is one extremum centred on its middle.
  enum class ExtremumKind { kMaximum, kMinimum, kFlat };
  struct Extremum {
    ExtremumKind kind;
    int32_t first;
    int32_t last;
    float centre;
    float value;
  };
  static std::vector<Extremum> FindExtrema(const std::vector<float>& curve);

 private:
  // The two box-end breakpoints of `box` alone.
  void BoxEnds(const Box* box, std::vector<Breakpoint>* breakpoints) const;

  TesselLstmWordSegmenterSettings settings_;
  std::unique_ptr<TesselLstmClient> client_;
  int32_t break_class_ = 0;
  bool usable_ = false;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_TESSEL_LSTM_WORD_SEGMENTER_H_
