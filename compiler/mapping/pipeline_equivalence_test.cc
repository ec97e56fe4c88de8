// CheckProgramsEquivalent, MatchPipelines and CheckSameSizing of
// pipeline_equivalence: two pipelines built alike, then one difference at a time.
#include "compiler/mapping/pipeline_equivalence.h"

#include <functional>
#include <memory>
#include <string>

#include "compiler/representation/testing/fixtures.h"
#include "gtest/gtest.h"

namespace mapping {
namespace {

using representation_testing::BufferNamed;
using representation_testing::PipelineBuilder;
using Fixture = std::function<std::unique_ptr<PipelineBuilder>()>;

// Building each fixture twice gives pipelines that share no stage or buffer objects, so passing
// shows that the comparison goes by ids, names and values and not by addresses.
// CheckProgramsEquivalent returns nothing and ends the process on a difference, so reaching the
// end of the loop is the assertion.
TEST(PipelineEquivalenceTest, PipelinesFromTheSameFixturePass) {
  const Fixture fixtures[] = {representation_testing::MakeCopyPipeline,
                              representation_testing::MakeStencilPipeline,
                              representation_testing::MakeDownsamplePipeline,
                              representation_testing::MakeTwoReaderPipeline,
                              representation_testing::MakeAccumulatorPipeline,
                              representation_testing::MakeGatherPipeline,
                              representation_testing::MakeMipiInputPipeline};
  for (const Fixture& make : fixtures) {
    const std::unique_ptr<PipelineBuilder> one = make();
    const std::unique_ptr<PipelineBuilder> two = make();
    CheckProgramsEquivalent(*one->pipeline(), *two->pipeline());
  }
}

// The values looked up must be objects of the second pipeline. Both pipelines come from the same
// fixture, so names and ids agree and only the pointer comparison tells a partner from the stage
// or buffer itself.
TEST(PipelineEquivalenceTest, MatchingPairsMappedStagesAndBuffersById) {
  const std::unique_ptr<PipelineBuilder> one = representation_testing::MakeStencilPipeline();
  const std::unique_ptr<PipelineBuilder> two = representation_testing::MakeStencilPipeline();
  const PipelineMatching matching = MatchPipelines(*one->pipeline(), *two->pipeline());
  EXPECT_EQ(matching.one, one->pipeline());
  EXPECT_EQ(matching.two, two->pipeline());
  // The exact size, together with the three names found below, leaves no room for an extra pair;
  // the buffers are checked the same way.
  ASSERT_EQ(matching.stages.size(), 3u);
  for (const char* name : {"in", "blur", "out"}) {
    EXPECT_EQ(matching.stages.at(one->stage(name)), two->stage(name)) << name;
  }
  ASSERT_EQ(matching.buffers.size(), 2u);
  for (const char* name : {"input", "output"}) {
    EXPECT_EQ(matching.buffers.at(one->buffer(name)), two->buffer(name)) << name;
  }
}

TEST(PipelineEquivalenceTest, StageDifferences) {
  {
    const std::unique_ptr<PipelineBuilder> one = representation_testing::MakeStencilPipeline();
    const std::unique_ptr<PipelineBuilder> two = representation_testing::MakeStencilPipeline();
    // The stage keeps its id, so MatchPipelines still pairs it; only the later comparison of the
    // DMA names can fail.
    two->stage("in")->dma_operation()->name = "other_in";
    // EXPECT_DEATH runs its statement in a child process, so the fatal check ends only the child
    // and the test goes on. The text is a regular expression, hence the escaped parentheses, and
    // needs to match only part of the message.
    EXPECT_DEATH(CheckProgramsEquivalent(*one->pipeline(), *two->pipeline()),
                 "Check failed: one.GetProgramOrDmaName\\(\\) == two.GetProgramOrDmaName\\(\\) "
                 "\\(in vs. other_in\\) stage2");
  }
  {
    const std::unique_ptr<PipelineBuilder> one = representation_testing::MakeCopyPipeline();
    const std::unique_ptr<PipelineBuilder> two = representation_testing::MakeCopyPipeline();
    // Only the first pipeline gets an alignment, so the failure is about having one at all (1 vs.
    // 0), before any values are compared.
    one->SetAlignment(one->stage("copy"), 4, 4, 0, 0);
    EXPECT_DEATH(CheckProgramsEquivalent(*one->pipeline(), *two->pipeline()),
                 "Check failed: one.program\\(\\)->HasStartAddressAlignment\\(\\) == "
                 "two.program\\(\\)->HasStartAddressAlignment\\(\\) \\(1 vs. 0\\) stage0");
  }
  const std::unique_ptr<PipelineBuilder> one = representation_testing::MakeStencilPipeline();
  const std::unique_ptr<PipelineBuilder> two = representation_testing::MakeStencilPipeline();
  // The stencil fixture already aligns "blur" to 4:4/0:0, so both programs have an alignment and
  // the check gets as far as the values. The arguments 8, 4, 2, 0 are printed as 8:4/2:0.
  two->SetAlignment(two->stage("blur"), 8, 4, 2, 0);
  EXPECT_DEATH(CheckProgramsEquivalent(*one->pipeline(), *two->pipeline()),
               "Check failed: one.program\\(\\)->GetStartAddressAlignment\\(\\) == "
               "two.program\\(\\)->GetStartAddressAlignment\\(\\) \\(4:4/0:0 vs. 8:4/2:0\\) "
               "stage1");
}

TEST(PipelineEquivalenceTest, PaddingMethodCountsNotItsValue) {
  const std::unique_ptr<PipelineBuilder> one = representation_testing::MakeStencilPipeline();
  const std::unique_ptr<PipelineBuilder> two = representation_testing::MakeStencilPipeline();
  // This works on a copy of the padding, which takes effect only when SetPadding stores it. With
  // the value changed and the method kept, the check must still return.
  hardware::PaddingParameter padding = two->buffer("input")->padding();
  padding.value_or_period = 7;
  two->buffer("input")->SetPadding(padding);
  CheckProgramsEquivalent(*one->pipeline(), *two->pipeline());

  // The changed value 7 stays in place, but the message is about the method alone: 4 from the
  // fixture against 1 for CONSTANT.
  padding.method = hardware::CONSTANT;
  two->buffer("input")->SetPadding(padding);
  EXPECT_DEATH(CheckProgramsEquivalent(*one->pipeline(), *two->pipeline()),
               "Check failed: one.padding_parameter\\(\\).method == "
               "two.padding_parameter\\(\\).method \\(4 vs. 1\\) buffer0");
}

// The copy pipeline with one more buffer written by "copy" and read by
// nobody: of kind INOUT it needs a line buffer, of kind INST never.
std::unique_ptr<PipelineBuilder> CopyWithSideBuffer(PipelineBuffer::Kind kind) {
  std::unique_ptr<PipelineBuilder> b = representation_testing::MakeCopyPipeline();
  // The buffer is added after the fixture's own two and so becomes buffer2, whatever its kind.
  // That equal id lets two pipelines built with different kinds find each other's side buffer.
  b->Write(b->stage("copy"), b->AddBuffer(BufferNamed("side", kind)));
  return b;
}

TEST(PipelineEquivalenceTest, MappedInOneOnly) {
  {
    // Both pipelines have a buffer2, so the lookup by id succeeds and the failure comes from the
    // second check, that the partner is mapped too.
    const std::unique_ptr<PipelineBuilder> one = CopyWithSideBuffer(PipelineBuffer::INOUT);
    const std::unique_ptr<PipelineBuilder> two = CopyWithSideBuffer(PipelineBuffer::INST);
    EXPECT_DEATH(CheckProgramsEquivalent(*one->pipeline(), *two->pipeline()),
                 "Check failed: mapping::DoesRequireMapping\\(other_buffer\\) buffer2");
    // Unmapped in one: not compared at all, whatever two does with it.
    CheckProgramsEquivalent(*two->pipeline(), *one->pipeline());
  }
  const std::unique_ptr<PipelineBuilder> one = representation_testing::MakeCopyPipeline();
  const std::unique_ptr<PipelineBuilder> two = representation_testing::MakeCopyPipeline();
  // The added stage takes the next free id, 3, which the other pipeline lacks, so the lookup gives
  // null.
  one->AddComputeStage("extra");
  EXPECT_DEATH(CheckProgramsEquivalent(*one->pipeline(), *two->pipeline()),
               "Check failed: other_stage != nullptr stage3");
  // A mapped stage of two without a partner in one goes unnoticed.
  CheckProgramsEquivalent(*two->pipeline(), *one->pipeline());
}

TEST(PipelineEquivalenceTest, ProgramBufferSizing) {
  // One row is one change to a program buffer and the expected message. The rows for the offsets
  // leave the scales and divisors alone, because the sizing factors are compared first and would
  // hide an offset difference.
  struct Case {
    const char* what;
    const char* buffer;
    std::function<void(ProgramBuffer*)> change;
    const char* death;
  };
  const Case cases[] = {
      {"scale", "input", [](ProgramBuffer* p) { p->scale_x_ = 2; },
       "Check failed: one.HasSameSizingFactors\\(two\\) "},
      {"divisor", "output", [](ProgramBuffer* p) { p->divisor_y_ = 2; },
       "Check failed: one.HasSameSizingFactors\\(two\\) "},
      {"write offset x", "output", [](ProgramBuffer* p) { p->write_min_x_ = -4; },
       "Check failed: one.write_offset_x_ == two.write_offset_x_ \\(\\(0:0\\) vs. \\(-4:0\\)\\) "
       "output"},
      {"write offset y", "output", [](ProgramBuffer* p) { p->write_max_y_ = 3; },
       "Check failed: one.write_offset_y_ == two.write_offset_y_ \\(\\(0:0\\) vs. \\(0:3\\)\\) "
       "output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<PipelineBuilder> one = representation_testing::MakeStencilPipeline();
    const std::unique_ptr<PipelineBuilder> two = representation_testing::MakeStencilPipeline();
    // The sizing belongs to the program of "blur", so changing it there alters the second pipeline
    // without touching its PipelineBuffer.
    ProgramBuffer* changed = two->program("blur")->FindBuffer(c.buffer);
    // A copy by value, taken before the change, so it keeps the old sizing while the pipeline's
    // own object is altered.
    const ProgramBuffer original = *changed;
    // The unchanged pair has to pass first; otherwise the death below could have another cause
    // than the change.
    CheckSameSizing(original, *changed);
    c.change(changed);
    EXPECT_DEATH(CheckSameSizing(original, *changed), c.death);
    // The same message must come out of the whole pipeline check, which shows that it compares
    // sizing for the buffer read by "blur" ("input") as well as for the one it writes ("output").
    EXPECT_DEATH(CheckProgramsEquivalent(*one->pipeline(), *two->pipeline()), c.death);
  }
}

}  // namespace
}  // namespace mapping
