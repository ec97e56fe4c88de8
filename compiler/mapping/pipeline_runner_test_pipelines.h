// Pipelines whose line statistics the runner, size calculator and shape
// tests derive by hand. Every stage steps 16 columns x 4 rows; images are
// 64 x 32 unless said otherwise; buffers start with the unknown size.
#ifndef COMPILER_MAPPING_PIPELINE_RUNNER_TEST_PIPELINES_H_
#define COMPILER_MAPPING_PIPELINE_RUNNER_TEST_PIPELINES_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log_message.h"
#include "compiler/representation/testing/pipeline_builder.h"

namespace sizing_testing {

using representation_testing::PipelineBuilder;

// Program code for the access lists: a load of `buffer` (properties bits 7
// and 18), a store (bit 12), or an accumulate (loads with bits 18 and 19).
std::unique_ptr<Instruction> Load(const std::string& buffer);
std::unique_ptr<Instruction> Store(const std::string& buffer);
std::unique_ptr<Instruction> Accumulate(const std::string& buffer);
// Puts `code` into the program of `stage` as a plain instruction list.
void SetCode(PipelineStage* stage, std::vector<std::unique_ptr<Instruction>> code);

// "in" (DMA) -> "input" -> "blur" (offsets -1..1 on both axes) -> "output" -> "out" (DMA).
std::unique_ptr<PipelineBuilder> MakeStencil();
// "in" (128 x 64) -> "input" -> "down" (scale 2, offsets 0..1) -> "output" (64 x 32) -> "out".
std::unique_ptr<PipelineBuilder> MakeDownsample();
// "in" -> "input" -> "sum", which writes the ACCUM buffer "acc", reads it back
// and is its only reader, and writes "output" -> "out".
std::unique_ptr<PipelineBuilder> MakeSelfAccumulator();
// A diamond that deadlocks under write policy 0: "in" -> "input", read by
// "pre" (rows 0..4 ahead, code: load input, store mid) and by "join" (code:
// load mid, load input, store output); "pre" -> "mid" -> "join" -> "output" -> "out".
std::unique_ptr<PipelineBuilder> MakeDiamond();
// "in" writes "ahead" and then "input"; "pre" reads "ahead" rows 0..4 ahead
// (code: load ahead, store mid); "join" (code: load mid, load input, store
// output) -> "output" -> "out". "ahead", "mid" and "output" are padded
// symmetric, so only "input" can slide.
std::unique_ptr<PipelineBuilder> MakeSplitDiamond();
// Stages "a" and "b" mapped onto stencil processors, "a" -> "ab" -> "b" ->
// "ba" -> "a", whose ready-made access lists read before they write.
std::unique_ptr<PipelineBuilder> MakeMappedCycle();
// `num_stages` compute stages in a chain of 3 x 3 stencils between two
// DMA stages, over a `width` x `height` image.
std::unique_ptr<PipelineBuilder> MakeStencilChain(int num_stages, int64_t width, int64_t height);

// Records the messages of verbose level `level` and below of the named
// source modules (file base names) while alive.
class ScopedVlogCapture : public base_logging::LogSink {
 public:
  ScopedVlogCapture(std::vector<std::string> modules, int32_t level);
  ~ScopedVlogCapture() override;
  void Send(const base_logging::LogMessageData& data) override;

  // Messages in order, of any verbosity (-1 for ordinary lines).
  std::vector<std::pair<int32_t, std::string>> messages;
  // The texts of the messages of exactly `verbosity`.
  std::vector<std::string> TextsAt(int32_t verbosity) const;
  // Whether some message of `verbosity` contains `text`.
  bool Contains(int32_t verbosity, const std::string& text) const;

 private:
  std::vector<std::string> modules_;
};

}  // namespace sizing_testing

#endif  // COMPILER_MAPPING_PIPELINE_RUNNER_TEST_PIPELINES_H_
