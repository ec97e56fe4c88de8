/*
 * Pins down when DoesRequireMapping answers true for a buffer or a stage, and when it must die
 * instead. The fixture builds a small pipeline around one compute stage that reads the buffers
 * made through its helper, so a test chooses only kind, writer and preload flag. For transfer
 * stages the answer is tied to that of the connected buffers, so the stage tests reuse buffer
 * kinds settled in the table of kinds. Several tests add edges or change fields between two calls,
 * so their statements can't be reordered.
 */
#include "compiler/representation/pipeline.h"

#include "compiler/representation/testing/pipeline_builder.h"
#include "gtest/gtest.h"

namespace mapping {
namespace {

using representation_testing::BufferNamed;
using representation_testing::BufferSpec;
using representation_testing::DmaSpec;
using representation_testing::Edge;
using representation_testing::PipelineBuilder;

DmaSpec Dma(const std::string& name) {
  DmaSpec fields;
  fields.name = name;
  return fields;
}

class DoesRequireMappingTest : public testing::Test {
 protected:
  // A buffer written by `writer` (none when null) and read by a compute stage.
  PipelineBuffer* Buffer(PipelineBuffer::Kind kind, PipelineStage* writer, bool preload = false) {
    // The running count gives the buffers the distinct names b0, b1 and so on within a test.
    PipelineBuffer* buffer = b_.AddBuffer(BufferNamed("b" + std::to_string(count_++), kind));
    if (writer != nullptr) b_.Write(writer, buffer);
    // The preload flag sits on the read edge, not on the buffer itself.
    b_.Read(reader_, buffer)->preload_ = preload;
    return buffer;
  }
  PipelineBuilder b_;
  // Must stay declared after b_, because members are initialized in declaration order and this one
  // calls the builder.
  PipelineStage* reader_ = b_.AddComputeStage("reader");
  int count_ = 0;
};

TEST_F(DoesRequireMappingTest, BufferKinds) {
  PipelineStage* dma = b_.AddDmaStage(Dma("load"));
  PipelineStage* compute = b_.AddComputeStage("compute");
  struct Case {
    const char* what;
    PipelineBuffer* buffer;
    bool requires_mapping;
  };
  // A preload flag alone exempts nothing: the CONST row sets it too, but its writer is a compute
  // stage, so it still needs mapping.
  const Case cases[] = {
      {"INOUT", Buffer(PipelineBuffer::INOUT, compute), true},
      {"ACCUM", Buffer(PipelineBuffer::ACCUM, compute), true},
      {"GROUP_LOCAL", Buffer(PipelineBuffer::GROUP_LOCAL, nullptr), true},
      {"LUT without writer", Buffer(PipelineBuffer::LUT, nullptr), false},
      {"LUT streamed by DMA", Buffer(PipelineBuffer::LUT, dma), true},
      {"LUT preloaded by DMA", Buffer(PipelineBuffer::LUT, dma, true), false},
      {"CONST written by a stage", Buffer(PipelineBuffer::CONST, compute, true), true},
      {"BLOCK_CONST preloaded", Buffer(PipelineBuffer::BLOCK_CONST, dma, true), false},
      {"INST", Buffer(PipelineBuffer::INST, dma), false},
  };
  for (const Case& c : cases) EXPECT_EQ(DoesRequireMapping(c.buffer), c.requires_mapping) << c.what;
}

TEST_F(DoesRequireMappingTest, LocalBuffersNeedUnfixedStorage) {
  PipelineBuffer* local = Buffer(PipelineBuffer::LOCAL, nullptr);
  // Fetched once and changed in place, so each later call sees the new storage and scale.
  ProgramBuffer* program_buffer = local->GetReaderProgramBuffer(reader_);
  EXPECT_FALSE(DoesRequireMapping(local));  // Storage attribute -1: fixed elsewhere.
  program_buffer->fixed_storage_ = 0;
  EXPECT_TRUE(DoesRequireMapping(local));  // One component, scale 1 x 1.
  program_buffer->scale_x_ = 0;
  EXPECT_FALSE(DoesRequireMapping(local));
  // 2^20 times 2^12 is 2^32, above the int32 limit of 2^31 - 1, so the size check has to fire.
  program_buffer->scale_x_ = 1 << 20;
  program_buffer->scale_y_ = 1 << 12;
  EXPECT_DEATH(DoesRequireMapping(local), "value fits in int32");
}

TEST_F(DoesRequireMappingTest, UnknownKind) {
  PipelineBuffer* odd = b_.AddBuffer(BufferNamed("odd", static_cast<PipelineBuffer::Kind>(9)));
  EXPECT_DEATH(DoesRequireMapping(odd), "Unreachable code ");
}

TEST_F(DoesRequireMappingTest, Stages) {
  // The reader has no buffers yet: a compute stage needs mapping whatever it is connected to.
  EXPECT_TRUE(DoesRequireMapping(reader_));
  // An input transfer without producers: as its outputs.
  PipelineStage* in = b_.AddDmaStage(Dma("in"));
  PipelineBuffer* image = Buffer(PipelineBuffer::INOUT, in);
  EXPECT_TRUE(DoesRequireMapping(in));
  PipelineStage* table_load = b_.AddDmaStage(Dma("table_load"));
  Buffer(PipelineBuffer::LUT, table_load, true);
  EXPECT_FALSE(DoesRequireMapping(table_load));
  // The outputs now disagree, false for the preloaded LUT and true for INOUT, which is the 0 vs. 1
  // in the message.
  Buffer(PipelineBuffer::INOUT, table_load);
  EXPECT_DEATH(DoesRequireMapping(table_load),
               "require_line_buffer == DoesRequireMapping\\(buffer\\) \\(0 vs. 1\\)");
  // An output transfer with a producer: mapped, and its inputs must be too.
  PipelineStage* out = b_.AddDmaStage(Dma("out"));
  b_.Read(out, image);
  EXPECT_TRUE(DoesRequireMapping(out));
  PipelineBuffer* code = b_.AddBuffer(BufferNamed("code", PipelineBuffer::INST));
  // Gives the INST buffer a producer. Such a buffer is never mapped, so it breaks the rule for
  // inputs that image satisfied.
  b_.Write(reader_, code);
  b_.Read(out, code);
  EXPECT_DEATH(DoesRequireMapping(out), "Check failed: DoesRequireMapping\\(buffer\\) ");
  // A transfer without producers and without outputs needs nothing.
  EXPECT_FALSE(DoesRequireMapping(b_.AddDmaStage(Dma("idle"))));
}

}  // namespace
}  // namespace mapping
