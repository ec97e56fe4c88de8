// The candidates and search-tree nodes of beam search: ScoredChar (one
// candidate character or two-character label of a segment), CharNode (a path
// through the line's segments with its per-component score accumulators) and
// CharNodeSet (the bounded set of best nodes kept at one breakpoint, over
// storage allocated once, with a binary min-heap on the node totals).
//
// Score components: 0 classifier, 1 language, 2 dictionary, 3 breakpoint,
// 4 geometry. Plain beam search uses 0 only; the pairwise search adds 1 and
// 2; 3 and 4 are reserved and never valid.
#ifndef OCR_SCENE_RECOGNITION_CHAR_NODE_H_
#define OCR_SCENE_RECOGNITION_CHAR_NODE_H_

#include <stdint.h>

#include <memory>
#include <utility>
#include <vector>

#include "ocr/scene/proto/recognizer_settings.pb.h"

namespace ocr {
namespace scene {

constexpr int kNumBeamScoreComponents = 5;
constexpr int kClassifierScoreComponent = 0;
constexpr int kLanguageScoreComponent = 1;
constexpr int kDictionaryScoreComponent = 2;
constexpr int kBreakpointScoreComponent = 3;
constexpr int kGeometryScoreComponent = 4;

struct ScoredChar {
  int32_t codes[2] = {0, 0};        // second 0 for a one-character label
  int32_t lower_codes[2] = {0, 0};  // of the normalised label
  float score = 0.0f;

  bool IsSingleSpace() const { return codes[0] == 32 && codes[1] == 0; }
};

struct ClassCandidate {
  float score = 0.0f;
  int32_t class_id = 0;
  int32_t label_index = 0;
};

enum AccumulatorType : int32_t {
  MeanScoreAccumulator = 0,
  LogMeanScoreAccumulator = 1,
  SumScoreAccumulator = 2,
  InvalidScoreAccumulator = 3,
};

struct CharNode {
  const CharNode* parent = nullptr;
  ScoredChar scored_char;
  int32_t breakpoint = -1;
  float score[kNumBeamScoreComponents] = {};
  float weight[kNumBeamScoreComponents] = {};
  AccumulatorType accumulator[kNumBeamScoreComponents] = {
      InvalidScoreAccumulator, InvalidScoreAccumulator, InvalidScoreAccumulator,
      InvalidScoreAccumulator, InvalidScoreAccumulator};

  // The template node of a search with these settings: 0 (log-)mean, 1 mean
  // when the first language model has a weight, 2 mean when a dictionary
  // has a weight; the rest unused.
  static CharNode FromSettings(const BeamSearchSettings& settings);

  // Adds a weighted increment to a component by its accumulator.
  void AugmentScore(int component, float score_increment, float weight);
  // Adds an increment without adding weight.
  void AdjustScore(int component, float increment);
  bool IsValidComponent(int component) const;
  // The component's score with the contribution of the ancestor `prefix`
  // removed.
  float GetScoreForComponentWithoutSubset(int component, const CharNode& prefix) const;
  // Sum and number of the valid components' scores (the caller divides).
  void AverageScore(float* sum, float* count) const;
  void AverageScoreWithoutSubset(const CharNode& prefix, float* sum, float* count) const;
  // Sum of the valid components' scores: the heap key and the ranking.
  float Total() const;
};

// Keeps the max_size best totals offered at one breakpoint in the caller's
// node list, which holds max_size + 1 slots while the set is used and is
// never reallocated meanwhile; Finalize shrinks it to the kept nodes.
class CharNodeSet {
 public:
  CharNodeSet(int max_size, const CharNode& template_node, std::vector<CharNode>* nodes);
  ~CharNodeSet() = default;
  CharNodeSet(const CharNodeSet&) = delete;
  CharNodeSet& operator=(const CharNodeSet&) = delete;

  // Keeps `node` unless the set is full and its total does not beat the
  // smallest kept one; the node that falls out (the newcomer or the smallest)
  // is copied into *evicted when given.
  void Insert(const CharNode& node, CharNode* evicted);
  void Finalize();
  int size() const { return count_; }

 private:
  using HeapEntry = std::pair<float, CharNode*>;

  int max_size_;
  std::vector<CharNode>* nodes_;
  std::unique_ptr<HeapEntry[]> heap_;
  int count_ = 0;
  bool heap_built_ = false;
  CharNode* free_slot_ = nullptr;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_CHAR_NODE_H_
