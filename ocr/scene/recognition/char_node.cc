/*
 * Does the score arithmetic of beam-search nodes and keeps the best nodes in a fixed number of
 * slots. FromSettings picks an accumulator per component, AugmentScore folds weighted increments
 * into score and weight, and Total sums the valid components into the key that CharNodeSet ranks
 * by. CharNodeSet writes into a caller-owned vector through raw slot pointers, so that vector must
 * keep its size from the constructor until Finalize, after which Insert fails its size check.
 */
#include "ocr/scene/recognition/char_node.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "base/logging.h"

namespace ocr {
namespace scene {

namespace {

// A log-mean increment of exactly 0 counts as this, so that ln stays finite.
constexpr float kMinLogIncrement = 1e-7f;

float LogIncrement(float increment) {
  CHECK_AS(increment >= 0.0, "score_increment >= 0.0");
  return std::log(increment == 0.0f ? kMinLogIncrement : increment);
}

// Min-heap order on the key: the root is the smallest kept total.
bool HeapGreater(const std::pair<float, CharNode*>& a, const std::pair<float, CharNode*>& b) {
  return a.first > b.first;
}

}  // namespace

CharNode CharNode::FromSettings(const BeamSearchSettings& settings) {
  CharNode node;
  node.accumulator[kClassifierScoreComponent] =
      settings.use_loglikelihood_scores() ? LogMeanScoreAccumulator : MeanScoreAccumulator;
  if (settings.has_pairwise_beam_search_settings()) {
    const PairwiseBeamSearchSettings& pairwise = settings.pairwise_beam_search_settings();
    // The first language model alone decides: without one, or with weight 0, the component stays
    // invalid and Total skips it.
    if (pairwise.language_models_size() > 0 && pairwise.language_models(0).weight() != 0.0f) {
      node.accumulator[kLanguageScoreComponent] = MeanScoreAccumulator;
    }
    if (pairwise.has_dictionary() && pairwise.dictionary().weight() != 0.0f) {
      node.accumulator[kDictionaryScoreComponent] = MeanScoreAccumulator;
    }
  }
  return node;
}

void CharNode::AugmentScore(int component, float score_increment, float w) {
  CHECK_LT(component, kNumBeamScoreComponents);
  CHECK_GE(component, 0);
  float& s = score[component];
  float& total_weight = weight[component];
  switch (accumulator[component]) {
    case MeanScoreAccumulator: {
      // Running mean: 0.8 at weight 1 plus 0.4 with w 1 gives (0.8 + 0.4) / 2 = 0.6 at weight 2.
      // The new weight must not be 0, so the first increment needs a non-zero w.
      const float new_weight = total_weight + w;
      s = (total_weight * s + w * score_increment) / new_weight;
      total_weight = new_weight;
      break;
    }
    case LogMeanScoreAccumulator: {
      const float inc = LogIncrement(score_increment);
      const float new_weight = total_weight + w;
      s = (total_weight * s + w * inc) / new_weight;
      total_weight = new_weight;
      break;
    }
    case SumScoreAccumulator:
      s += w * score_increment;
      break;
    case InvalidScoreAccumulator:
      LOG(FATAL) << "AugmentScore was called for InvalidScoreAccumulator.";
      break;
    default:
      LOG(FATAL) << "Unrecognized AccumulatorType in AugmentScore:" << accumulator[component];
  }
}

void CharNode::AdjustScore(int component, float increment) {
  CHECK_LT(component, kNumBeamScoreComponents);
  CHECK_GE(component, 0);
  float& s = score[component];
  const float w = weight[component];
  switch (accumulator[component]) {
    case MeanScoreAccumulator:
      // Needs an earlier AugmentScore, since it divides by the gathered weight: 0.6 at weight 2
      // adjusted by 0.2 gives (1.2 + 0.2) / 2 = 0.7.
      s = (s * w + increment) / w;
      break;
    case LogMeanScoreAccumulator:
      s = (s * w + LogIncrement(increment)) / w;
      break;
    case SumScoreAccumulator:
      s += increment;
      break;
    case InvalidScoreAccumulator:
      LOG(FATAL) << "AdjustScore was called for InvalidScoreAccumulator.";
      break;
    default:
      LOG(FATAL) << "Unrecognized AccumulatorType in AdjustScore:" << accumulator[component];
  }
}

bool CharNode::IsValidComponent(int component) const {
  CHECK_LT(component, kNumBeamScoreComponents);
  CHECK_GE(component, 0);
  return accumulator[component] != InvalidScoreAccumulator;
}

float CharNode::GetScoreForComponentWithoutSubset(int component, const CharNode& prefix) const {
  CHECK_LT(component, kNumBeamScoreComponents);
  CHECK_GE(component, 0);
  const int c = component;
  switch (accumulator[c]) {
    case MeanScoreAccumulator:
    case LogMeanScoreAccumulator:
      if (prefix.weight[c] == 0.0f) return score[c];
      // Equal weights mean that nothing was added after the prefix; returning here also keeps the
      // divisor below from being 0.
      if (weight[c] == prefix.weight[c]) return 0.0f;
      // Undoes the running mean: 0.6 at weight 2 less a prefix of 0.8 at weight 1 leaves (1.2 -
      // 0.8) / 1 = 0.4.
      return (score[c] * weight[c] - prefix.score[c] * prefix.weight[c]) /
             (weight[c] - prefix.weight[c]);
    case SumScoreAccumulator:
      return score[c] - prefix.score[c];
    case InvalidScoreAccumulator:
      return 0.0f;
    default:
      LOG(FATAL) << "Unrecognized AccumulatorType in "
                 << "GetScoreForComponentWithoutSubset"
                 << ":"
                 << " acc_type: " << accumulator[c] << ", component: " << c;
  }
  return 0.0f;
}

void CharNode::AverageScore(float* sum, float* count) const {
  *sum = 0.0f;
  *count = 0.0f;
  for (int c = 0; c < kNumBeamScoreComponents; ++c) {
    if (accumulator[c] == InvalidScoreAccumulator) continue;
    *sum += score[c];
    *count += 1.0f;
  }
}

void CharNode::AverageScoreWithoutSubset(const CharNode& prefix, float* sum, float* count) const {
  *sum = 0.0f;
  *count = 0.0f;
  for (int c = 0; c < kNumBeamScoreComponents; ++c) {
    if (accumulator[c] == InvalidScoreAccumulator) continue;
    *sum += GetScoreForComponentWithoutSubset(c, prefix);
    *count += 1.0f;
  }
}

float CharNode::Total() const {
  float total = 0.0f;
  for (int c = 0; c < kNumBeamScoreComponents; ++c) {
    if (accumulator[c] != InvalidScoreAccumulator) total += score[c];
  }
  return total;
}

CharNodeSet::CharNodeSet(int max_size, const CharNode& template_node, std::vector<CharNode>* nodes)
    : max_size_(max_size), nodes_(nodes) {
  CHECK(nodes != nullptr);
  CHECK_GT(max_size_, 0);
  // The extra slot takes the newcomer before it is decided which node falls out.
  nodes_->resize(static_cast<size_t>(max_size_) + 1, template_node);
  heap_.reset(new HeapEntry[static_cast<size_t>(max_size_) + 1]);
  free_slot_ = nodes_->data();
}

void CharNodeSet::Insert(const CharNode& node, CharNode* evicted) {
  CHECK_EQ(nodes_->size(), static_cast<size_t>(max_size_) + 1) << "nodes_->size() == max_size_ + 1";
  *free_slot_ = node;
  const float key = node.Total();
  heap_[count_] = HeapEntry(key, free_slot_);
  if (count_ < max_size_) {
    ++count_;
    free_slot_ = nodes_->data() + count_;
    return;
  }
  HeapEntry* begin = heap_.get();
  HeapEntry* end = begin + max_size_ + 1;
  if (!heap_built_) {
    // The heap is put off until the first overflow, so a set that never overflows does not pay for
    // it. It is built over max_size_ + 1 entries; the pop then moves the smallest to the end and
    // leaves a heap of max_size_.
    std::make_heap(begin, end, HeapGreater);
    heap_built_ = true;
    std::pop_heap(begin, end, HeapGreater);
  } else if (!(key > begin[0].first)) {
    // The newcomer only ties or loses: it is the one that falls out.
  } else {
    std::push_heap(begin, end, HeapGreater);
    std::pop_heap(begin, end, HeapGreater);
  }
  // Whichever branch ran, the loser's entry now sits last. Its slot is overwritten by the next
  // Insert, so the copy to *evicted has to happen now.
  free_slot_ = begin[max_size_].second;
  if (evicted != nullptr) *evicted = *free_slot_;
}

void CharNodeSet::Finalize() {
  if (count_ > 0) {
    CharNode* last = nodes_->data() + count_;
    // After an overflow the free slot may lie in the middle of the list; the last node moves into
    // it so that shrinking drops the hole and not a kept node.
    if (last != free_slot_) *free_slot_ = *last;
  }
  nodes_->resize(count_);
}

}  // namespace scene
}  // namespace ocr
