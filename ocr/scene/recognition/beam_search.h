// BeamSearch: the word recognizer that reads a text line by cutting it at
// segmentation breakpoints, classifying every segment between two
// breakpoints with a character classifier, and searching the tree of
// segment sequences from left to right, keeping the beam_width best paths at
// every breakpoint. Registered as "BeamSearch".
//
// The pairwise search derives from it and plugs in through PrepareLabels,
// CreateNodes, BuildLineBox, FinalizeEndNode and NodeDebugString; the search
// itself (RecognizeWithContext, RankEndNodes, RecognizeLineCandidates) is
// shared.
//
// Thread safety: after construction the recognizer is only read, except for
// the statistics, which take stats_mutex_; Recognize may run concurrently on
// different lines, and the box runs of one request run on their own threads.
#ifndef OCR_SCENE_RECOGNITION_BEAM_SEARCH_H_
#define OCR_SCENE_RECOGNITION_BEAM_SEARCH_H_

#include <stdint.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ocr/scene/classifiers/char_classifier.h"
#include "ocr/scene/classifiers/text_classifier.h"
#include "ocr/scene/proto/recognizer_settings.pb.h"
#include "ocr/scene/recognition/beam_search_context.h"
#include "ocr/scene/recognition/char_node.h"
#include "ocr/scene/recognition/word_recognizer.h"
#include "ocr/scene/segmentation/word_segmenter.h"

struct Boxa;

namespace ocr {
namespace scene {

// The per-call labels of one recognition: the allowed label strings per
// classifier class (and their normalised forms) for the requested
// languages.
struct RecognitionLabels {
  std::vector<int> languages;
  std::vector<std::vector<std::string>> labels;
  std::vector<std::vector<std::string>> normalized_labels;
  // Filled by the pairwise search only.
  std::vector<int32_t> whitelist_codepoints;
  // Non-zero during a re-run with a fixed language score.
  float score_floor = 0.0f;
};

// One list of nodes per breakpoint; list i holds the paths ending at
// breakpoint i, list 0 the root. Parent pointers point into earlier lists,
// which are not changed once their breakpoint is finished.
using SearchTree = std::vector<std::unique_ptr<std::vector<CharNode>>>;
// (key, index into the last tree list), best first.
using RankedEndNodes = std::vector<std::pair<float, int32_t>>;

// Scratch of a recognizer's CreateNodes while the parents of one segment are
// expanded with one list of candidates: a child's language and word scores
// depend on the parent's path through its last few characters only, and the
// parents kept at one breakpoint often end alike, so a recognizer may keep
// what it computed for one parent and give it to the next that ends the same
// way. Made by NewExpansionMemo for one search, cleared before each list of
// candidates.
class ExpansionMemo {
 public:
  virtual ~ExpansionMemo() = default;
  // Forgets what depends on the candidates.
  virtual void Clear() = 0;
};

class BeamSearch : public WordRecognizer {
 public:
  // Fatal when the envelope carries no settings, they do not parse, or a
  // settings file, classifier, segmenter or text classifier named in them
  // cannot be read or created. `manager` is not used.
  BeamSearch(const WordRecognizerSettings& recog_settings, ComputeResourceManager* manager);
  ~BeamSearch() override;

  // With `breakpoints`, a fresh context holding a copy of them; else none.
  util::Status Recognize(Pix* image, Pix* binary_image, Box* box,
                         const std::vector<Breakpoint>* breakpoints, int max_results, bool flag,
                         void* pass_through, const std::vector<int>* languages,
                         std::vector<LineBox>* results) override;
  // The text-classifier gate, the first pass (with extra runs on widened or
  // heightened boxes in parallel), duplicate removal, the mutator chain and
  // the adjusted-pixel runs. `context` (may be null, not owned) supplies
  // breakpoints, segments and precomputed scores. OK when any pass or run
  // succeeded, else the first failure.
  util::Status RecognizeFromContext(Pix* image, Pix* binary_image, Box* box,
                                    BeamSearchContext* context, int max_results, void* pass_through,
                                    const std::vector<int>* languages,
                                    std::vector<LineBox>* results) override;

  bool IsInitialized() const override { return initialized_; }
  bool CapabilityA() const override { return settings_.param_13(); }
  bool CapabilityB() const override { return true; }
  bool CapabilityC() const override { return true; }
  // Empty unless statistics are on and a recognition was counted.
  std::string GetStats(int level) const override;
  void StartStats() override;
  void StopStats() override;
  void SetEnableProcessing(bool enabled) override {}
  int GetNumThreads() const override { return 0; }
  void SetNumThreads(int num_threads) override {}

  // Classifies the segments of every context (each with its line_image,
  // boxes and segment map) over up to `num_threads` threads, the contexts
  // spread so that every thread gets about the same number of segments;
  // with a cascade threshold, multi-gap segments only where one of their
  // parts scored poorly. A context that classifies only its active samples
  // (the engine's lines) also reads the spans of touching pieces of
  // BuildSegments, where one of their pieces reads as no glyph well.
  // Fills sparse_scores and aligned_boxes in place.
  void ClassifyAllSamples(int num_threads, const std::vector<BeamSearchContext*>& contexts);

  // The bins of ClassifyAllSamples's work split: contexts with at least one
  // box, largest first, each to the least loaded of max(1, min(#, threads))
  // bins. Exposed for tests.
  static std::vector<std::vector<BeamSearchContext*>> BinContexts(
      int num_threads, const std::vector<BeamSearchContext*>& contexts);

  // Segment boxes for consecutive breakpoint pairs (up to max_segment_gaps +
  // 1 gaps) with top `line_top` and height `line_height`, clipped to the
  // image. Pairs whose positions are not finite or not increasing get no
  // segment. Fatal for a breakpoint carrying a top estimate.
  //
  // Also, for each glyph segment (k, k + 1) followed by a word space
  // (IsWordSpaceAfterGlyph), a wide box from breakpoint k to the middle of
  // that space, mapped under WideGlyphKey(k). The search reads it as one
  // more crop of the glyph, and as the glyph without the space after it.
  //
  // And, beyond those spans, each span of two or three touching pieces
  // (IsTouchingPiece at every breakpoint inside, no word space) no wider
  // than the line's height: the pieces of a glyph whose thin strokes the
  // segmenter parted.
  void BuildSegments(const std::vector<Breakpoint>& breakpoints, int line_top, int line_height,
                     int image_width, int image_height, Boxa* boxes,
                     std::map<std::pair<int32_t, int32_t>, int32_t>* segment_indices,
                     float inv_line_height) const;
  // Whether segment (k, k + 1) holds a glyph and segment (k + 1, k + 2) is a
  // word space (breakpoint k + 2 flagged is_space, k + 1 not).
  static bool IsWordSpaceAfterGlyph(const std::vector<Breakpoint>& breakpoints, int k) {
    return k >= 0 && static_cast<size_t>(k) + 2 < breakpoints.size() &&
           !breakpoints[k + 1].is_space() && breakpoints[k + 2].is_space();
  }
  static constexpr float kMaxTouchingPieceGap = 1.0f;
  // Whether breakpoint k parts two pieces that touch: neither edge of the
  // line nor a word space, with less than a pixel of paper between the
  // pieces' boxes (gap_start and gap_end, as the cut segmenter marks them).
  static bool IsTouchingPiece(const std::vector<Breakpoint>& breakpoints, int k) {
    if (k <= 0 || static_cast<size_t>(k) + 1 >= breakpoints.size()) return false;
    const Breakpoint& b = breakpoints[k];
    return !b.is_space() && b.has_gap_start() && b.has_gap_end() &&
           b.gap_end() - b.gap_start() < kMaxTouchingPieceGap;
  }
  // The segment-map key of the wide box of glyph segment (k, k + 1): the pair
  // reversed, which no ordinary segment has.
  static std::pair<int32_t, int32_t> WideGlyphKey(int32_t k) { return {k + 1, k}; }

  const BeamSearchSettings& settings() const { return settings_; }
  const std::vector<bool>& allowed_word_lengths() const { return allowed_word_lengths_; }
  CharClassifier* char_classifier() const { return char_classifier_.get(); }

 protected:
  // Fills the labels for the record's languages (the settings' whitelist
  // when it names none) and clears its score floor.
  virtual void PrepareLabels(RecognitionLabels* labels);
  // One child of `parent` (null: a root) per scored char, ending at
  // `breakpoint`, with the classifier score added to component 0.
  // `breakpoint_weight` is for subclasses.
  virtual void CreateNodes(const std::vector<ScoredChar>& scored_chars, const CharNode* parent,
                           int32_t breakpoint, const RecognitionLabels& labels,
                           std::vector<CharNode>* out_nodes, float width_weight,
                           float breakpoint_weight);
  // CreateNodes with the memo of the current candidate list (null: none).
  // The children must be exactly those CreateNodes makes.
  virtual void CreateNodesWithMemo(const std::vector<ScoredChar>& scored_chars,
                                   const CharNode* parent, int32_t breakpoint,
                                   const RecognitionLabels& labels,
                                   std::vector<CharNode>* out_nodes, float width_weight,
                                   float breakpoint_weight, ExpansionMemo* memo) {
    CreateNodes(scored_chars, parent, breakpoint, labels, out_nodes, width_weight,
                breakpoint_weight);
  }
  // The memo of one search over `labels` (null: none, the default).
  virtual std::unique_ptr<ExpansionMemo> NewExpansionMemo(const RecognitionLabels& labels) const {
    return nullptr;
  }
  // Reads one line box into candidate lines (appended to `candidates`).
  virtual util::Status RecognizeLineCandidates(Pix* image, Pix* binary_image, Box* line_box,
                                               BeamSearchContext* context, int max_results,
                                               void* pass_through, const RecognitionLabels& labels,
                                               LineCandidates* candidates);
  // The search over one line: fills the breakpoints (in original image
  // coordinates) and the search tree. INVALID_ARGUMENT "Invalid line_box.
  // Aborted RecognizeWithContext" for an unusable box (outputs untouched),
  // INTERNAL "Beam search segmentation failure." without breakpoints.
  virtual util::Status RecognizeWithContext(Pix* image, Pix* binary_image, Box* line_box,
                                            BeamSearchContext* context, int max_results,
                                            void* pass_through, const RecognitionLabels& labels,
                                            std::vector<Breakpoint>* breakpoints,
                                            SearchTree* search_tree);
  // A new result line of the path ending at `end_node` (the caller owns it).
  virtual LineBox* BuildLineBox(const CharNode* end_node,
                                const std::vector<Breakpoint>& breakpoints,
                                const RecognitionLabels& labels, Box* line_box);
  // Called for each end node before ranking when the score floor is 0.
  virtual void FinalizeEndNode(const RecognitionLabels& labels, CharNode* end_node, float unused) {}
  virtual std::string NodeDebugString(const CharNode& node) const;

  // RecognizeWithContext, then the end nodes ranked by their keys.
  util::Status RankEndNodes(Pix* image, Pix* binary_image, Box* line_box,
                            BeamSearchContext* context, int max_results, void* pass_through,
                            const RecognitionLabels& labels, std::vector<Breakpoint>* breakpoints,
                            SearchTree* search_tree, RankedEndNodes* ranked);
  bool SegmentLine(Pix* pix, Pix* binary_pix, Box* line_box, Pix* scaled_pix,
                   Pix* scaled_binary_pix, Box* scaled_line_box,
                   std::vector<Breakpoint>* breakpoints, float scale_factor);
  bool SegmentScaledLine(Pix* pix, Pix* binary_pix, Box* line_box,
                         std::vector<Breakpoint>* breakpoints, float scale_factor);
  void ClassifyLineBatch(Pix* pix, Pix* binary_pix, Boxa* boxes,
                         std::vector<std::vector<float>>* all_scores, Boxa* aligned_boxes,
                         std::vector<std::vector<float>>* classifier_features);
  // The candidates of one segment from its dense scores or its sparse pairs
  // (exactly one given). False when the scores are empty.
  bool GenerateCandidates(const RecognitionLabels& labels, const std::vector<float>* scores,
                          const BeamSearchContext::SparseScoreList* sparse, bool allow_ngrams,
                          Box* aligned_box, std::vector<ScoredChar>* scored_chars) const;
  void ExpandNodes(const std::vector<CharNode>& parents,
                   const std::vector<ScoredChar>& scored_chars, const RecognitionLabels& labels,
                   int32_t bp_start, int32_t bp_end, CharNodeSet* top_end_nodes, float width_weight,
                   float breakpoint_share, ExpansionMemo* memo);
  bool ShouldSkipLine(Pix* image, Box* line_box);
  // New boxes (caller owns): the line box and its widened and heightened
  // forms that differ from it.
  Boxa* ExpandedLineBoxes(Pix* image, Box* line_box) const;
  util::Status RunOnAdjustedPixels(Pix* image, Pix* binary_image, Box* box,
                                   BeamSearchContext* context, const TransformedImageRun& run,
                                   const RecognitionLabels& labels, int max_results,
                                   void* pass_through, const std::vector<int>* languages,
                                   LineCandidates* candidates);

  // Statistics updates; no-ops while statistics are off. Safe from several
  // threads.
  void AddStats(const BeamSearchStats& delta);

  std::unique_ptr<WordSegmenter> word_segmenter_;
  std::unique_ptr<CharClassifier> char_classifier_;
  std::unique_ptr<CharClassifier> fast_char_classifier_;
  std::unique_ptr<TextClassifier> text_classifier_;
  std::vector<std::vector<std::string>> class_whitelist_;
  std::vector<std::vector<std::string>> normalized_class_whitelist_;
  BeamSearchSettings settings_;
  mutable std::mutex stats_mutex_;
  std::unique_ptr<BeamSearchStats> stats_;  // guarded by stats_mutex_
  std::vector<bool> allowed_word_lengths_;
  bool initialized_ = false;

 private:
  // The steps of RecognizeWithContext, over the state of one search.
  struct LineSearch;
  struct SearchWork;
  enum class SegmentFound { kSkipped, kNone, kSome };
  // The line box clipped and checked (INVALID_ARGUMENT "Invalid line_box.
  // Aborted RecognizeWithContext" when unusable), the line scaled to
  // scale_to_this_height and binarised where needed.
  util::Status PrepareLineImages(Pix* image, Pix* binary_image, Box* line_box,
                                 const BeamSearchContext* context, LineSearch* s);
  // The context's breakpoints at the line's scale, or the segmenter's
  // (INTERNAL "Beam search segmentation failure." without them).
  util::Status FindLineBreakpoints(Pix* image, Pix* binary_image, const BeamSearchContext* context,
                                   LineSearch* s, std::vector<Breakpoint>* breakpoints);
  // n empty node lists, the root in the first.
  void StartSearchTree(const RecognitionLabels& labels, int n, SearchTree* search_tree);
  // The context's segments, or segments built here (and copied into a
  // context that keeps precomputed scores).
  void PrepareSegments(const std::vector<Breakpoint>& breakpoints, BeamSearchContext* context,
                       LineSearch* s) const;
  // The context's sparse scores, or dense scores of every segment;
  // classification time counted from `start`.
  void ScoreSegments(const BeamSearchContext* context, std::chrono::steady_clock::time_point start,
                     LineSearch* s);
  void ClassifyOneSegment(int index, LineSearch* s);
  // The candidates of segment box `box_index` and its width: kSkipped for a
  // segment without scores (or not active), kNone when none were admitted.
  SegmentFound SegmentCandidates(const LineSearch& s, const BeamSearchContext* context,
                                 const RecognitionLabels& labels, int box_index, bool allow_ngrams,
                                 std::vector<ScoredChar>* out, float* width) const;
  // Whether glyph segment (k, k + 1), read as `plain`, reads better from its
  // wide box (WideGlyphKey); its candidates into *wide.
  bool WideCropReadsBetter(const LineSearch& s, const BeamSearchContext* context,
                           const RecognitionLabels& labels, int k,
                           const std::vector<ScoredChar>& plain, bool allow_ngrams,
                           std::vector<ScoredChar>* wide) const;
  // The best class other than noise of segment `key` and its score, from the
  // search's scores; a class of -1 for a segment without scores.
  std::pair<float, int32_t> BestGlyph(const LineSearch& s, std::pair<int32_t, int32_t> key) const;
  // Fills the node list of breakpoint j from the segments ending there.
  void ExpandSegmentsEndingAt(int j, const std::vector<Breakpoint>& breakpoints,
                              const BeamSearchContext* context, const RecognitionLabels& labels,
                              const LineSearch& s, const SearchWork& work, SearchTree* search_tree);

  void Init();
  void RewriteLegacySettings();
  void InitCharClassifier();
  void InitWordSegmenter();
  void InitTextClassifier();
};

// The longest word length allowed_word_lengths may name: a larger value is
// a broken settings file, not a word.
constexpr int32_t kMaxAllowedWordLength = 4096;

REGISTER_OCR_WORD_RECOGNIZER(BeamSearch, "./ocr/scene/recognition/beam_search.h");

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_BEAM_SEARCH_H_
