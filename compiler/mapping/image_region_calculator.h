// Recomputes the image region of every stage and buffer of a pipeline after
// its transfer stages were given new regions. The DMA stages' buffer
// descriptions fix the pipeline's inputs and outputs; from every buffer that
// a DMA stage reads, the walk goes back through the writing stages to their
// inputs, so that each buffer's region is the union of what its readers read.
// The compute stages' regions then follow from their buffers.
#ifndef COMPILER_MAPPING_IMAGE_REGION_CALCULATOR_H_
#define COMPILER_MAPPING_IMAGE_REGION_CALCULATOR_H_

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "base/image_region.h"
#include "compiler/representation/pipeline.h"
#include "compiler/representation/program.h"
#include "compiler/translation/translator_options.h"

class Pipeline;
class PipelineBuffer;
class PipelineStage;

class ImageRegionCalculator {
 public:
  // A buffer reached along many paths is visited once per path; a stored
  // graph of stacked diamonds would take 2^n visits. Real pipelines stay
  // far below this bound; beyond it the calculation stops fatally.
  static constexpr int64_t kMaxBufferVisits = 1000000;

  // `pipeline` is not owned and must outlive the calculator; the options
  // (of which emulate_32bit and dma_transfer_region_width_words are read)
  // are copied.
  ImageRegionCalculator(Pipeline* pipeline, const TranslatorOptions& options);
  ImageRegionCalculator(const ImageRegionCalculator&) = delete;
  ImageRegionCalculator& operator=(const ImageRegionCalculator&) = delete;

  // Overwrites the image region of every stage and buffer and the component
  // range of every buffer. Besides those it writes only the split_width and
  // split_boundary of output DMA operations that read several cloned
  // buffers and had none yet; later calls reuse them. One call per
  // calculator. Every failure is a fatal check; the one non-fatal report is
  // the warning "Gathered Input Buffer <buffer> is enabled with padding,
  // padding will be ignored!".
  void Calculate();

 private:
  struct GatherEntry {
    PipelineBuffer* coordinates = nullptr;
    PipelineBuffer* data = nullptr;
    int32_t step_x = 0;
    int32_t step_y = 0;
  };

  void SetOutputDmaRegions();
  void BuildGatherMap();
  void Visit(PipelineBuffer* buffer);
  void VisitGatheredInput(PipelineBuffer* buffer);
  void UpdateInputBuffer(PipelineBuffer* input, const PipelineBuffer* buffer);
  base::ImageRegion StageRegionFor(const PipelineStage* stage, const PipelineBuffer* buffer) const;
  base::ImageRegion AlignStageRegion(const PipelineStage* stage,
                                     const base::ImageRegion& region) const;
  void FitDmaWrittenBuffers();
  void SetStageRegions();
  void SetInputDmaRegions();
  bool IsDmaInputBuffer(const PipelineBuffer* buffer) const {
    return dma_written_.count(buffer) > 0;
  }

  Pipeline* pipeline_;
  TranslatorOptions options_;
  std::vector<PipelineBuffer*> output_buffers_;
  std::set<const PipelineBuffer*, mapping::BufferIdLess> dma_written_;
  std::map<int32_t, GatherEntry> gather_map_;
  std::map<const PipelineStage*, StartAddressAlignment> alignments_;
  int64_t num_visits_ = 0;
};

#endif  // COMPILER_MAPPING_IMAGE_REGION_CALCULATOR_H_
