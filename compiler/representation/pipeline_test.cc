/*
 * Tests the pipeline graph of stages and buffers: how ids are given out, how lookups behave, what
 * is derived from the edges, and the text dumps. Most tests assemble a graph with PipelineBuilder
 * or a ready-made fixture, then ask a stage or buffer about its neighbours, strides or sizes.
 * Edges carry their own settings, such as scale, preload and modifiers, and tests change them in
 * place before asking again. Misuse is expected to end the process; those statements run in a
 * child process, so the graph in the parent stays as it was and the test can go on.
 */
#include "compiler/representation/pipeline.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "compiler/representation/testing/fixtures.h"
#include "compiler/representation/testing/pipeline_builder.h"
#include "gtest/gtest.h"

namespace representation_testing {
namespace {

DmaSpec Dma(const std::string& name, bool skip_configure = false) {
  DmaSpec fields;
  fields.name = name;
  fields.skip_configure = skip_configure;
  return fields;
}

std::string ReadGolden(const std::string& name) {
  // Without the variable the path is relative to the working directory, so the test must then be
  // started from the source root.
  const char* root = std::getenv("CALYRA_SOURCE_DIR");
  const std::string path =
      std::string(root != nullptr ? root : ".") + "/compiler/representation/testdata/" + name;
  std::ifstream in(path);
  // A missing file doesn't stop the test here: the function returns an empty string and the
  // comparison in the caller fails as well.
  EXPECT_TRUE(in.good()) << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PipelineTest, IdsAndNames) {
  Pipeline pipeline;
  PipelineBuffer* first = pipeline.AddBuffer("a", PipelineBuffer::INOUT);
  EXPECT_EQ(first->buffer_id(), 0);
  // name() is built from the id; the name passed in is kept apart as program_buffer_name().
  EXPECT_EQ(first->name(), "buffer0");
  // An explicit id above the largest moves the counter, so after 7 comes 8. The later explicit 3
  // fills a gap without pulling it back, and the next automatic id is 9.
  EXPECT_EQ(pipeline.AddBuffer("b", PipelineBuffer::INOUT, 7)->buffer_id(), 7);
  EXPECT_EQ(pipeline.AddBuffer("c", PipelineBuffer::INOUT)->buffer_id(), 8);
  // Gaps are allowed; automatic ids continue above the largest.
  EXPECT_EQ(pipeline.AddBuffer("d", PipelineBuffer::INOUT, 3)->buffer_id(), 3);
  EXPECT_EQ(pipeline.AddBuffer("e", PipelineBuffer::INOUT)->buffer_id(), 9);

  Program program("p");
  DmaOperation op;
  // Stages and buffers count separately.
  PipelineStage* stage = pipeline.AddProgramStage(&program, 7);
  EXPECT_EQ(stage->name(), "stage7");
  // DMA and compute stages draw from one counter, so this one follows stage 7.
  EXPECT_EQ(pipeline.AddDmaStage(&op)->stage_id(), 8);
  EXPECT_EQ(pipeline.FindStageById(7), stage);
  EXPECT_EQ(pipeline.FindBufferById(3)->program_buffer_name(), "d");
  // An unused id yields null instead of a failed check, so callers have to test the result.
  EXPECT_EQ(pipeline.FindBufferById(4), nullptr);
  EXPECT_EQ(pipeline.stages().size(), 2u);
  EXPECT_EQ(pipeline.compute_stages(), std::vector<PipelineStage*>{stage});
  EXPECT_EQ(pipeline.dma_stages().size(), 1u);
}

TEST(PipelineTest, DeleteProgramsLeavesDmaStages) {
  Pipeline pipeline;
  DmaOperation op;
  // Allocated with new and not deleted by the test. After DeletePrograms the stage must hold null,
  // not a dangling pointer.
  PipelineStage* compute = pipeline.AddProgramStage(new Program("owned by the pipeline's owner"));
  PipelineStage* dma = pipeline.AddDmaStage(&op);
  pipeline.DeletePrograms();
  EXPECT_EQ(compute->program(), nullptr);
  EXPECT_EQ(dma->dma_operation(), &op);
}

TEST(PipelineDeathTest, BadIds) {
  Pipeline pipeline;
  Program program("p");
  pipeline.AddProgramStage(&program, 2);
  EXPECT_DEATH(pipeline.AddProgramStage(&program, 2), "FindStageById\\(stage_id\\) == nullptr");
  // Id 2 is already taken by a stage, which doesn't matter to buffers; only a second buffer with
  // that id is refused.
  pipeline.AddBuffer("a", PipelineBuffer::INOUT, 2);
  EXPECT_DEATH(pipeline.AddBuffer("b", PipelineBuffer::INOUT, 2),
               "FindBufferById\\(buffer_id\\) == nullptr");
  EXPECT_DEATH(pipeline.AddBuffer("b", PipelineBuffer::INOUT, -2), "buffer_id >= 0");
  // The next id would overflow.
  EXPECT_DEATH(pipeline.AddBuffer("b", PipelineBuffer::INOUT, std::numeric_limits<int32_t>::max()),
               "Invalid buffer id 2147483647");
  EXPECT_DEATH(pipeline.AddProgramStage(nullptr), "Check failed: program ");
  EXPECT_DEATH(pipeline.AddDmaStage(nullptr), "Check failed: dma_operation ");
}

TEST(PipelineTest, SliceTables) {
  PipelineBuilder b;
  BufferSpec fields = BufferNamed("sliced");
  // A slice-id width of 2 gives 2^2 = 4 node slots, all null until one is set.
  fields.slice_id_width = 2;
  PipelineBuffer* sliced = b.AddBuffer(fields);
  EXPECT_EQ(sliced->ipu_nodes(), std::vector<mapping::IpuNode*>(4, nullptr));
  fields = BufferNamed("unsliced");
  // This special width means a single slot; it isn't used as an exponent.
  fields.slice_id_width = PipelineBuffer::kUnslicedSliceIdWidth;
  EXPECT_EQ(b.AddBuffer(fields)->ipu_nodes().size(), 1u);
  mapping::IpuNode* node = reinterpret_cast<mapping::IpuNode*>(sliced);  // Never dereferenced.
  sliced->SetIpuNode(node, 3);
  EXPECT_EQ(sliced->ipu_nodes()[3], node);
  sliced->ClearIpuNode(3);
  EXPECT_EQ(sliced->ipu_nodes()[3], nullptr);
  // Four slots take slice ids 0 to 3, so 4 is the first one out of range.
  EXPECT_DEATH(sliced->SetIpuNode(node, 4), "slice_id < ipu_nodes_.size\\(\\) \\(4 vs. 4\\)");
  // Each width must be refused while the buffer is being added, and the message has to name both
  // the width and the buffer.
  for (int32_t width : {-1, 17, 30, 32}) {
    fields = BufferNamed("bad" + std::to_string(width));
    fields.slice_id_width = width;
    EXPECT_DEATH(b.AddBuffer(fields), "Invalid slice-id width " + std::to_string(width) +
                                          " of buffer buffer[0-9]+\\(bad");
  }
}

TEST(PipelineTest, BufferDependencies) {
  PipelineBuilder b;
  PipelineStage* stage = b.AddComputeStage("s");
  PipelineBuffer* in0 = b.AddBuffer(BufferNamed("in0"));
  PipelineBuffer* in1 = b.AddBuffer(BufferNamed("in1"));
  PipelineBuffer* out = b.AddBuffer(BufferNamed("out"));
  b.Read(stage, in0);
  b.Read(stage, in1);
  b.Write(stage, out);
  BufferDependencyMap* deps = stage->GetBufferDependencies();
  // The map starts out empty: reading two buffers and writing one doesn't by itself record a
  // dependency.
  EXPECT_TRUE(deps->GetInputBuffers(out).empty());
  // Dependencies are recorded by program buffer name, and GetInputBuffers turns the names into the
  // stage's buffers.
  deps->AddDependency("in1", "out");
  EXPECT_EQ(deps->GetInputBuffers(out), std::vector<PipelineBuffer*>{in1});
  // A pair may be recorded only once; a repeat is fatal, not ignored.
  EXPECT_DEATH(deps->AddDependency("in1", "out"),
               "std::find\\(input_names.begin\\(\\), input_names.end\\(\\), input\\) == "
               "input_names.end\\(\\)");
  // Reset drops what was added by hand and makes the output depend on both inputs, in the order
  // they were read. in1 therefore appears once, after in0.
  deps->Reset(stage);
  EXPECT_EQ(deps->GetInputBuffers(out), (std::vector<PipelineBuffer*>{in0, in1}));
  // An unknown name is accepted here, because names are looked up only when the inputs are
  // requested. That is where the check fails.
  deps->AddDependency("ghost", "in0");
  EXPECT_DEATH(deps->GetInputBuffers(in0), "Check failed: buffer ");
}

TEST(PipelineTest, UniqueWriterAmongSkippedDmaWriters) {
  // The compute writer wins wherever it stands among skip-configure DMA writers.
  for (int position = 0; position < 3; ++position) {
    PipelineBuilder b;
    PipelineBuffer* buffer = b.AddBuffer(BufferNamed("x"));
    PipelineStage* compute = nullptr;
    for (int i = 0; i < 3; ++i) {
      // The assignment inside the condition remembers the compute writer. With position 1 the
      // writers are skip0, c, skip2.
      PipelineStage* writer = i == position ? (compute = b.AddComputeStage("c"))
                                            : b.AddDmaStage(Dma("skip" + std::to_string(i), true));
      b.Write(writer, buffer);
    }
    EXPECT_EQ(buffer->GetUniqueWriter(), compute) << position;
  }
  PipelineBuilder skipped;
  PipelineBuffer* only_skipped = skipped.AddBuffer(BufferNamed("x"));
  PipelineStage* first = skipped.AddDmaStage(Dma("first", true));
  skipped.Write(first, only_skipped);
  skipped.Write(skipped.AddDmaStage(Dma("second", true)), only_skipped);
  // When all the writers are skip-configure DMA stages, the one added first is returned.
  EXPECT_EQ(only_skipped->GetUniqueWriter(), first);

  PipelineBuilder two;
  PipelineBuffer* contested = two.AddBuffer(BufferNamed("x"));
  two.Write(two.AddDmaStage(Dma("skip", true)), contested);
  two.Write(two.AddComputeStage("c1"), contested);
  two.Write(two.AddComputeStage("c2"), contested);
  // c1 may replace the skip-configure stage, but c2 then meets a writer that isn't one, and the
  // check fails.
  EXPECT_DEATH(contested->GetUniqueWriter(),
               "Check failed: writer == unique_writer \\|\\| "
               "unique_writer->IsSkipConfigureDmaStage\\(\\) Multiple writers found that are not "
               "skipped dma stages.");
  PipelineBuffer* orphan = two.AddBuffer(BufferNamed("orphan"));
  EXPECT_DEATH(orphan->GetUniqueWriter(),
               "0 < writers_.size\\(\\) \\(0 vs. 0\\) No writer for buffer orphan");
  // The reader rule is stricter than the writer rule: exactly one reader is needed, whereas
  // several writers can be acceptable.
  EXPECT_DEATH(orphan->GetUniqueReader(),
               "1 == readers_.size\\(\\) \\(1 vs. 0\\) Non-unique reader");
}

TEST(PipelineTest, ReaderIndexRanksByStageId) {
  PipelineBuilder b;
  PipelineBuffer* buffer = b.AddBuffer(BufferNamed("x"));
  // The readers are added with ids 9, 2 and 5. Sorted by id their ranks are 2, 0 and 1, so the
  // order of the Read calls has no influence.
  PipelineStage* nine = b.AddComputeStage("nine", 9);
  b.Read(nine, buffer);
  b.Read(b.AddComputeStage("two", 2), buffer);
  b.Read(b.AddComputeStage("five", 5), buffer);
  EXPECT_EQ(buffer->GetReaderIndex(nine), 2);
  EXPECT_EQ(buffer->GetReaderIndex(b.stage("two")), 0);
  // Id 4 would fit between 2 and 5, but the stage doesn't read the buffer, so it has no rank.
  EXPECT_DEATH(buffer->GetReaderIndex(b.AddComputeStage("stranger", 4)),
               "Check failed: found Cannot find reader stage4 in buffer0");
}

TEST(PipelineTest, IterationCountAndFirstStep) {
  PipelineBuilder b;
  PipelineStage* stage = b.AddComputeStage("s", -1, 8, 4);
  // Region ends are inclusive, so this is 100 by 10. With strides 8 and 4 a partial last step
  // counts in full: 100 / 8 rounds up to 13 and 10 / 4 to 3.
  stage->set_image_region(base::ImageRegion(0, 99, 0, 9));
  EXPECT_EQ(stage->GetIterationCount(), (Point32{13, 3}));
  EXPECT_EQ(stage->GetFirstStepRegion(), base::ImageRegion(0, 7, 0, 3));
  DmaSpec fields = Dma("d");
  // A zero stride must give a count of 0 in that direction instead of a division by zero. The
  // other direction keeps its stride of 4 and still counts 3.
  fields.stride_x = 0;
  PipelineStage* dma = b.AddDmaStage(fields);
  dma->set_image_region(base::ImageRegion(0, 99, 0, 9));
  EXPECT_EQ(dma->GetIterationCount(), (Point32{0, 3}));
  EXPECT_EQ(dma->GetTraversalMethod().stride_y, 4);
}

TEST(PipelineTest, StrideInBufferIsScaled) {
  auto b = MakeDownsamplePipeline();
  PipelineStage* down = b->stage("down");
  EXPECT_EQ(down->GetStride(), (Point32{16, 4}));
  // The stage's stride is multiplied by the scale of its edge to the buffer. Here that is 2 both
  // ways, so 16:4 becomes 32:8, while the writer's edge has scale 1 and leaves 16:4 unchanged.
  EXPECT_EQ(down->GetStrideInBuffer(b->buffer("input")), (Point32{32, 8}));
  EXPECT_EQ(b->stage("in")->GetStrideInBuffer(b->buffer("input")), (Point32{16, 4}));
}

TEST(PipelineTest, FindBufferOptionPrefersWritersAndMatchesPrefixes) {
  PipelineBuilder b;
  PipelineBuffer* input = b.AddBuffer(BufferNamed("input"));
  PipelineStage* writer = b.AddComputeStage("w");
  PipelineStage* reader = b.AddComputeStage("r");
  b.Write(writer, input);
  b.Read(reader, input);
  const std::string kOption = representation::kTranslatorOptionFbExtraRows;
  // The first member tells whether an entry matched, the second is the entry's text.
  EXPECT_EQ(input->FindBufferOption(kOption), std::make_pair(false, std::string()));
  *reader->program()->properties().MutableStringProperty(kOption) = {"in:2"};
  // The part before the colon is a prefix of the buffer name, so "in" matches "input". The entry
  // comes back whole, with its prefix.
  EXPECT_EQ(input->FindBufferOption(kOption), std::make_pair(true, std::string("in:2")));
  *writer->program()->properties().MutableStringProperty(kOption) = {" : ", "out:1", " input : 5"};
  // The writer's program is searched before the reader's. Its blank name is passed over, though an
  // empty prefix would match every buffer, and "out" doesn't match. " input " matches with the
  // blanks ignored, yet the entry is returned untrimmed.
  EXPECT_EQ(input->FindBufferOption(kOption), std::make_pair(true, std::string(" input : 5")));
}

TEST(PipelineTest, PhysicalAddressingAgreement) {
  auto b = MakeCopyPipeline();
  PipelineBuffer* input = b->buffer("input");
  EXPECT_FALSE(input->HasPhysicalAddressing());
  input->GetReaderProgramBuffer(b->stage("copy"))->modifiers_.Add(INSTRUCTION_MODIFIER_phys);
  EXPECT_TRUE(input->HasPhysicalAddressing());

  auto two = MakeTwoReaderPipeline();
  PipelineBuffer* shared = two->buffer("input");
  // Only one of the two readers is marked, so the edges disagree and no single answer would be
  // right for the buffer.
  shared->GetReaderProgramBuffer(two->stage("left"))->modifiers_.Add(INSTRUCTION_MODIFIER_phys);
  EXPECT_DEATH(shared->HasPhysicalAddressing(),
               "Check failed: !\\(has_physical_addressing && has_abstract_addressing\\) "
               "buffer0\\(input\\)");
}

TEST(PipelineTest, StageQueries) {
  auto b = MakeTwoReaderPipeline();
  PipelineStage* in = b->stage("in");
  PipelineBuffer* input = b->buffer("input");
  EXPECT_EQ(in->GetConsumerStages(),
            (std::vector<PipelineStage*>{b->stage("left"), b->stage("right")}));
  EXPECT_EQ(b->stage("left")->GetProducerStages(), std::vector<PipelineStage*>{in});
  EXPECT_TRUE(in->IsInputDmaStage());
  EXPECT_FALSE(in->IsOutputDmaStage());
  EXPECT_TRUE(b->stage("out_left")->IsOutputDmaStage());
  EXPECT_TRUE(b->stage("left")->HasDmaFedImageInput());
  EXPECT_TRUE(b->stage("left")->HasImageOutputBuffer());
  EXPECT_EQ(b->stage("left")->FindInputBuffer("input"), input);
  // The search covers one side only: the stage reads "input" but doesn't write it, so the result
  // is null.
  EXPECT_EQ(b->stage("left")->FindOutputBuffer("input"), nullptr);
  EXPECT_FALSE(input->HasUniqueReader());
  EXPECT_TRUE(input->HasDmaWriter());
  EXPECT_FALSE(input->HasDmaReader());
  EXPECT_FALSE(input->IsReadByWriter());
  EXPECT_FALSE(input->IsPassedToDependentStage());
  EXPECT_EQ(b->pipeline()->FindDmaStage("out_right"), b->stage("out_right"));
  EXPECT_EQ(b->pipeline()->FindDmaStage("absent"), nullptr);
  // A stage has either a program or a DMA operation, and asking for the one that doesn't fit its
  // kind is fatal.
  EXPECT_DEATH(in->program(), "Check failed: !IsDmaStage\\(\\) ");
  EXPECT_DEATH(b->stage("left")->dma_operation(), "Check failed: IsDmaStage\\(\\) ");
  // The stage does touch this buffer, but as its writer. The edge must exist in the direction
  // asked for.
  EXPECT_DEATH(input->GetReaderProgramBuffer(in), "Check failed: HasReader\\(reader\\) ");
  EXPECT_DEATH(input->GetWriterProgramBuffer(b->stage("left")),
               "Check failed: HasWriter\\(writer\\) ");

  // Every input of a DMA stage is updated in place; a compute stage's only when listed.
  PipelineStage* out_left = b->stage("out_left");
  EXPECT_TRUE(out_left->IsImplicitUpdateInputBuffer(b->buffer("left_out")));
  EXPECT_DEATH(out_left->IsImplicitUpdateInputBuffer(input),
               "Check failed: HasInputBuffer\\(input_buffer\\) ");
  PipelineStage* left = b->stage("left");
  EXPECT_FALSE(left->IsImplicitUpdateInputBuffer(input));
  left->program()
      ->properties()
      .MutableStringProperty(representation::kImplicitUpdateInputBufferList)
      ->push_back("input");
  EXPECT_TRUE(left->IsImplicitUpdateInputBuffer(input));
}

TEST(PipelineDeathTest, TwoDmaStagesOfOneName) {
  PipelineBuilder b;
  b.AddDmaStage(Dma("same"));
  // Adding a second stage of the same name is allowed; the clash shows only when FindDmaStage
  // meets the second match.
  b.AddDmaStage(Dma("same"));
  EXPECT_DEATH(b.pipeline()->FindDmaStage("same"), "Check failed: !dma_stage ");
}

TEST(PipelineTest, DmaPreload) {
  PipelineBuilder b;
  PipelineBuffer* table = b.AddBuffer(BufferNamed("table", PipelineBuffer::LUT));
  b.Write(b.AddDmaStage(Dma("load")), table);
  EXPECT_FALSE(table->IsDmaPreloaded());  // No readers yet.
  PipelineStage* first = b.AddComputeStage("first");
  PipelineStage* last = b.AddComputeStage("last");
  // This edge keeps its default flag, so the result below can come only from the edge of the last
  // reader.
  b.Read(first, table);
  b.Read(last, table)->preload_ = true;
  EXPECT_TRUE(table->IsDmaPreloaded());  // The last reader decides.
  // Adding a DMA stage as a reader makes the question invalid, since the query accepts compute
  // readers only.
  b.Read(b.AddDmaStage(Dma("copy_out")), table);
  EXPECT_DEATH(table->IsDmaPreloaded(), "Check failed: reader->IsComputeStage\\(\\) ");
}

TEST(PipelineTest, LinebufferSizeForSlice) {
  auto b = MakeCopyPipeline();
  PipelineBuffer* input = b->buffer("input");
  // 8 full-width rows of 64 two-byte entries.
  EXPECT_EQ(input->LinebufferSizeForSlice(0), 8 * 64 * 2);
  // The width of 1 gives two slices and the shift of 4 gives units of 2^4 = 16 columns. A
  // 64-column row has four units, two for each slice, which leaves 32 columns per row.
  input->SetSliceIds(1, 4);  // Two slices of alternating 16-column units.
  EXPECT_EQ(input->LinebufferSizeForSlice(1), 8 * 32 * 2);
  input->SetSliceIds(PipelineBuffer::kUnslicedSliceIdWidth, 0);
  EXPECT_EQ(input->LinebufferSizeForSlice(0), 8 * 64 * 2);
}

TEST(PipelineTextTest, GoldenDumps) {
  // The whole dump is compared as text, so a change in wording or spacing means updating the
  // golden files too.
  EXPECT_EQ(MakeCopyPipeline()->pipeline()->DebugString(), ReadGolden("copy_pipeline.txt"));
  EXPECT_EQ(MakeStencilPipeline()->pipeline()->DebugString(), ReadGolden("stencil_pipeline.txt"));
}

TEST(PipelineTextTest, LineForms) {
  auto b = MakeStencilPipeline();
  // The region is printed as first and last column, then first and last row, ends included.
  // Strides are printed horizontal first.
  EXPECT_EQ(b->stage("blur")->DebugString(),
            "stage1(blur)[COMPUTE:(0,63:0,31)], stride 16:4, align 4:4/0:0");
  PipelineStage* in = b->stage("in");
  in->dma_operation()->split_width = 32;
  in->dma_operation()->split_boundary = 8;
  // The region reaches 4 beyond the blur stage's on each side: 0 - 4 = -4 and 63 + 4 = 67. The
  // split values are set just above so that the suffix appears.
  EXPECT_EQ(in->DebugString(), "stage2(in)[DMA:(-4,67:-4,35)], stride 16:4, split 32:8");

  // A stage whose only input is LOCAL lists no input buffer.
  const std::string local = MakeLocalBufferPipeline()->pipeline()->DebugString();
  EXPECT_NE(local.find("stage2(consume)[COMPUTE:(0,63:0,31)], stride 16:4\n"
                       "    input buffers: \n"
                       "    output buffers: \n"),
            std::string::npos)
      << local;
  // A buffer over an empty region needs no bytes.
  PipelineBuilder empty;
  // An empty range is printed with its end one below its start, 0 to -1, because ends are
  // inclusive.
  EXPECT_EQ(empty.AddBuffer(BufferNamed("nothing"))->DebugString(),
            "buffer0(nothing)[INOUT:(0,-1:0,-1),(0:-1), buffer_type: MAPPING_UNKNOWN, bytes "
            "0][Padding: no_pad(0)(0,-1:0,-1)]");
}

}  // namespace
}  // namespace representation_testing
