// Small pipelines that tests of the compiler runtime share. Each returns a
// builder holding the pipeline (finished with its topological order unless
// said otherwise); stages are found by program or DMA-operation name,
// buffers by program-buffer name. Regions are those of a 64 x 32 image.
#ifndef COMPILER_REPRESENTATION_TESTING_FIXTURES_H_
#define COMPILER_REPRESENTATION_TESTING_FIXTURES_H_

#include <memory>

#include "compiler/representation/testing/pipeline_builder.h"

namespace representation_testing {

// "in" (DMA, 64 x 32) -> "input" -> "copy" -> "output" -> "out" (DMA).
std::unique_ptr<PipelineBuilder> MakeCopyPipeline();
// "in" -> "input" (mirror_image padding) -> "blur" (stage 1, reads offsets
// -1..1 on both axes, stride 16:4, aligned 4:4/0:0) -> "output" -> "out".
std::unique_ptr<PipelineBuilder> MakeStencilPipeline();
// "in" (128 x 64) -> "input" -> "down" (reads 2x: scale 2 on both axes,
// offsets 0..1) -> "output" (64 x 32) -> "out".
std::unique_ptr<PipelineBuilder> MakeDownsamplePipeline();
// "in" -> "input", read by "left" and "right", each writing its own output
// ("left_out", "right_out") to its own DMA ("out_left", "out_right").
std::unique_ptr<PipelineBuilder> MakeTwoReaderPipeline();
// "in" -> "input" -> "sum", which writes the ACCUM buffer "acc" and reads
// it back -> "out" (DMA).
std::unique_ptr<PipelineBuilder> MakeAccumulatorPipeline();
// "in" -> "input" -> "produce" -> "scratch" (LOCAL) -> "consume" (whose only
// input is the LOCAL buffer) -> "output" -> "out".
std::unique_ptr<PipelineBuilder> MakeLocalBufferPipeline();
// A gather: "coords_in" -> "coords" -> "gather" -> "gather_coords" ->
// "coordinate_transfer" (DMA out of the IPU, gather mode, coordinate type,
// FIFO 3); "data_transfer" (DMA into the IPU, gather mode, data type, FIFO 3)
// -> "data" -> "use" -> "output" -> "out". Regions 16 x 4.
std::unique_ptr<PipelineBuilder> MakeGatherPipeline();
// "mipi_in" (DMA with MIPI attribute 1) -> "input" -> "copy" -> "output" -> "out".
std::unique_ptr<PipelineBuilder> MakeMipiInputPipeline();
// "a" writes "ab" read by "b"; "b" writes "ba" read by "a". Not finished:
// the order of an unmapped cyclic pipeline is fatal.
std::unique_ptr<PipelineBuilder> MakeCyclicPipeline();

}  // namespace representation_testing

#endif  // COMPILER_REPRESENTATION_TESTING_FIXTURES_H_
