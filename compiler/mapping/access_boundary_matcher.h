// Fits the iteration regions of a pipeline's stages, after their image
// regions were recomputed, to the way the hardware streams data between
// them: a consumer's reads should end on the line its producer's writes end
// on, a stage should cover exactly what its outputs need and every input
// from its first to its last line, and kernels with a start-address
// alignment must start aligned. Only stage image regions change.
#ifndef COMPILER_MAPPING_ACCESS_BOUNDARY_MATCHER_H_
#define COMPILER_MAPPING_ACCESS_BOUNDARY_MATCHER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>

#include "compiler/representation/graph.h"
#include "compiler/representation/program.h"

class Pipeline;
class PipelineStage;

namespace mapping {

// A transformation applied in place to a pipeline.
class BaseTransformation {
 public:
  virtual ~BaseTransformation() = default;
  virtual void Apply() = 0;
};

// How far a stage's region start moves toward the top-left: x columns and
// y rows. `left` and `top` stay 0 here.
struct ShiftAmount {
  int32_t left = 0;
  int32_t top = 0;
  int32_t x = 0;
  int32_t y = 0;

  // Takes the larger x and the larger y; this total's left and top must be 0
  // (fatal "0 == left", "0 == top").
  void Merge(const ShiftAmount& other);
};
// "(<x>x<y>)", then "[<left>,<top>]" when either is not 0.
std::ostream& operator<<(std::ostream& os, const ShiftAmount& shift);

class AccessBoundaryMatcher : public BaseTransformation {
 public:
  // `pipeline` is not owned and must outlive the matcher. The x and y axis
  // values are the axis flags handed to the stage cursors (on and off).
  AccessBoundaryMatcher(Pipeline* pipeline, bool x_axis, bool y_axis, bool match_boundaries,
                        bool allow_shifted_dma_stages, bool cover_input_regions);
  AccessBoundaryMatcher(const AccessBoundaryMatcher&) = delete;
  AccessBoundaryMatcher& operator=(const AccessBoundaryMatcher&) = delete;

  // One run: checks the start alignments, shifts consumers toward the
  // top-left to meet their producers (match_boundaries; DMA consumers only
  // with allow_shifted_dma_stages, and then only in y), fits every stage to
  // its outputs, widens stages to cover their inputs (cover_input_regions)
  // and checks the alignments again. Fatal "Kernel <name> start address not
  // aligned: ..." before or after, and on the checks of the services used.
  void Apply() override;

  // The stage graph of the last consumer alignment; null before one ran.
  const Graph* stage_graph() const { return stage_graph_.get(); }
  const std::set<const PipelineStage*>& shifted_stages() const { return shifted_stages_; }

  // Covering moves a region by whole strides; a stage whose reads do not
  // follow its region (a zero scale from a stored program) would never be
  // covered. Beyond this many steps on one side the run stops fatally.
  static constexpr int64_t kMaxCoverSteps = 1 << 20;

 private:
  void CheckAlignments() const;
  void AlignConsumersToProducers();
  void AlignConsumer(PipelineStage* producer, PipelineStage* consumer);
  void ShiftStage(PipelineStage* stage, const ShiftAmount& shift);
  void FitRegionsToOutputs();
  void CoverInputRegions();
  bool ReadStartCovered(const PipelineStage* stage, bool x_axis) const;
  bool ReadEndCovered(const PipelineStage* stage, bool x_axis) const;

  Pipeline* pipeline_;
  bool x_axis_;
  bool y_axis_;
  bool match_boundaries_;
  bool allow_shifted_dma_stages_;
  bool cover_input_regions_;
  std::set<const PipelineStage*> shifted_stages_;
  std::unique_ptr<Graph> stage_graph_;
  std::map<const PipelineStage*, StartAddressAlignment> alignments_;
};

}  // namespace mapping

#endif  // COMPILER_MAPPING_ACCESS_BOUNDARY_MATCHER_H_
