#include "compiler/mapping/buffer_size_calculator.h"

#include <functional>
#include <map>
#include <string>

#include "compiler/mapping/pipeline_runner_test_pipelines.h"
#include "compiler/representation/program_properties.h"
#include "compiler/representation/testing/fixtures.h"
#include "gtest/gtest.h"

namespace {

using namespace sizing_testing;
using representation_testing::BufferNamed;

hardware::StpDescription Stp(int32_t width, int32_t height) {
  hardware::StpDescription stp;
  stp.simd_width_ = width;
  stp.simd_height_ = height;
  stp.lane_group_width_ = 4;
  stp.lane_group_height_ = 2;
  return stp;
}

void Calculate(PipelineBuilder* b, const TranslatorOptions& options,
               const hardware::StpDescription& stp = Stp(4, 4)) {
  BufferSizeCalculator(b->pipeline(), stp, options).Calculate();
}

void SetFbExtraRows(PipelineStage* stage, std::vector<std::string> items) {
  *stage->program()->properties().MutableStringProperty(
      representation::kTranslatorOptionFbExtraRows) = std::move(items);
}

// in -> input -> blur (offsets -1..1) -> output -> sink, where both compute
// stages carry ready-made lists and neither lists "output" along x.
std::unique_ptr<PipelineBuilder> MakeStencilWithoutOutputColumns() {
  auto b = std::make_unique<PipelineBuilder>();
  const base::ImageRegion image(0, 63, 0, 31);
  representation_testing::DmaSpec dma;
  dma.name = "in";
  PipelineStage* in = b->AddDmaStage(dma);
  in->set_image_region(image);
  PipelineStage* blur = b->AddComputeStage("blur");
  blur->set_image_region(image);
  PipelineStage* sink = b->AddComputeStage("sink");
  sink->set_image_region(image);
  PipelineBuffer* input = b->AddBuffer(BufferNamed("input"));
  PipelineBuffer* output = b->AddBuffer(BufferNamed("output"));
  for (PipelineBuffer* buffer : {input, output}) {
    buffer->set_image_region(image);
    buffer->set_components(base::Range(0, 0));
  }
  b->Write(in, input);
  b->Read(blur, input, representation_testing::OffsetEdge(-1, 1, -1, 1));
  b->Write(blur, output);
  b->Read(sink, output);
  b->SetAccessLists(blur, {{"input", 0}, {"input", 1}},
                    {{"output", 2}, {"output", 3}, {"input", 0}, {"input", 1}});
  b->SetAccessLists(sink, {}, {{"output", 0}, {"output", 1}});
  b->Finish();
  return b;
}

// The shared LOCAL fixture with its transfers given the image's region.
std::unique_ptr<PipelineBuilder> MakeLocalPipeline() {
  std::unique_ptr<PipelineBuilder> b = representation_testing::MakeLocalBufferPipeline();
  for (const char* name : {"in", "out"}) {
    b->stage(name)->set_image_region(base::ImageRegion(0, 63, 0, 31));
  }
  return b;
}

// in -> input -> blur -> output -> sink, where the compute stage "sink"
// reads 8 output rows 4k-4..4k+3 at step k from ready-made lists; with
// `consume_and_commit` it also updates "output" implicitly.
std::unique_ptr<PipelineBuilder> MakeLaggingSink(bool consume_and_commit) {
  auto b = std::make_unique<PipelineBuilder>();
  const base::ImageRegion image(0, 63, 0, 31);
  representation_testing::DmaSpec dma;
  dma.name = "in";
  PipelineStage* in = b->AddDmaStage(dma);
  in->set_image_region(image);
  PipelineStage* blur = b->AddComputeStage("blur");
  blur->set_image_region(image);
  PipelineStage* sink = b->AddComputeStage("sink");
  sink->set_image_region(image);
  PipelineBuffer* input = b->AddBuffer(BufferNamed("input"));
  PipelineBuffer* output = b->AddBuffer(BufferNamed("output"));
  for (PipelineBuffer* buffer : {input, output}) {
    buffer->set_image_region(image);
    buffer->set_components(base::Range(0, 0));
  }
  b->Write(in, input);
  b->Read(blur, input, representation_testing::OffsetEdge(-1, 1, -1, 1));
  b->Write(blur, output);
  b->Read(sink, output, representation_testing::OffsetEdge(0, 0, -4, 0));
  b->SetAccessLists(sink, {{"output", 0}, {"output", 1}}, {{"output", 0}, {"output", 1}});
  if (consume_and_commit) {
    ProgramProperties& properties = sink->program()->properties();
    properties.SetIntegerProperty(representation::kOptionConsumeAndCommit, 1);
    properties.MutableStringProperty(representation::kImplicitUpdateInputBufferList)
        ->push_back("output");
  }
  b->Finish();
  return b;
}

struct SizeCase {
  const char* name;
  std::function<std::unique_ptr<PipelineBuilder>()> make;
  std::function<void(PipelineBuilder*, TranslatorOptions*)> setup;
  std::map<std::string, LinebufferSize> expected;
};

// Printed as its name: the default printer dumps the struct's bytes (pointers
// and padding), and those bytes would go into CTest's test names.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

const LinebufferSize kSlidingOutput = LinebufferSize::Sliding(0, 4, 32, 0, 0);

// Sizes from the runner statistics derived in pipeline_runner_test.cc
// (ALU array 4 x 4, so every 32-row buffer is tall enough to slide):
// - stencil input: min_required_lines 9 -> 12 rows after alignment; blur's
//   first read starts a row above the writer, so no sliding buffer.
// - stencil output: lock-step; fb_rows = lines_from_prev end 0, sb_rows =
//   write slide 4 - 0, sb_cols = 16 (columns held) + max(16 written, 16
//   read) = 32 < 64, fb_offset 0 (writer and reader start at the top).
const SizeCase kSizeCases[] = {
    {"Defaults",
     MakeStencil,
     [](PipelineBuilder*, TranslatorOptions*) {},
     {{"input", LinebufferSize::Fullwidth(12, 0)}, {"output", kSlidingOutput}}},
    {"SlidingOff",
     MakeStencil,
     [](PipelineBuilder*, TranslatorOptions* o) { o->enable_sliding_buffer = false; },
     {{"input", LinebufferSize::Fullwidth(12, 0)}, {"output", LinebufferSize::Fullwidth(4, 0)}}},
    // 9 + 6 = 15 -> 16 rows; 4 + 6 = 10 -> 12 rows, and never sliding.
    {"ExtraRows",
     MakeStencil,
     [](PipelineBuilder* b, TranslatorOptions*) {
       SetFbExtraRows(b->stage("blur"), {"in:6", "out : 6"});
     },
     {{"input", LinebufferSize::Fullwidth(16, 0)}, {"output", LinebufferSize::Fullwidth(12, 0)}}},
    {"NoAlignment",
     MakeStencil,
     [](PipelineBuilder*, TranslatorOptions* o) { o->align_linebuffer_params = false; },
     {{"input", LinebufferSize::Fullwidth(9, 0)}, {"output", kSlidingOutput}}},
    // "output" lies below everything blur writes: it never holds a line,
    // 0 rows become 4.
    {"UnprunedZeroRows",
     MakeStencil,
     [](PipelineBuilder* b, TranslatorOptions* o) {
       o->prune_pipeline = false;
       o->enable_sliding_buffer = false;
       b->buffer("output")->set_image_region(base::ImageRegion(0, 63, 100, 131));
     },
     {{"input", LinebufferSize::Fullwidth(12, 0)}, {"output", LinebufferSize::Fullwidth(4, 0)}}},
    // No column statistics for "output": sb_cols 0 + max(0, -1) = 0 becomes 4.
    {"UnprunedZeroColumns",
     MakeStencilWithoutOutputColumns,
     [](PipelineBuilder*, TranslatorOptions* o) { o->prune_pipeline = false; },
     {{"input", LinebufferSize::Fullwidth(12, 0)},
      {"output", LinebufferSize::Sliding(0, 4, 4, 0, 0)}}},
    // 8 rows: in writes 0-3 and 4-7 while blur holds row 0: 8 lines; the
    // output is not taller than twice the ALU array's 4 rows.
    {"TooSmallForSliding",
     MakeStencil,
     [](PipelineBuilder* b, TranslatorOptions*) {
       for (PipelineStage* stage : b->pipeline()->stages()) {
         stage->set_image_region(base::ImageRegion(0, 63, 0, 7));
       }
       for (PipelineBuffer* buffer : b->pipeline()->buffers()) {
         buffer->set_image_region(base::ImageRegion(0, 63, 0, 7));
       }
     },
     {{"input", LinebufferSize::Fullwidth(8, 0)}, {"output", LinebufferSize::Fullwidth(4, 0)}}},
    // A consume-and-commit reader (with ready-made lists, as the option
    // requires) that updates "input" implicitly keeps the 2 rows blur's
    // consecutive reads share.
    {"ReuseRowsOfAConsumeAndCommitReader",
     MakeStencil,
     [](PipelineBuilder* b, TranslatorOptions*) {
       PipelineStage* blur = b->stage("blur");
       const std::vector<BufferAccessEntry> list = {
           {"output", 2}, {"output", 3}, {"input", 0}, {"input", 1}};
       b->SetAccessLists(blur, list, list);
       ProgramProperties& properties = blur->program()->properties();
       properties.SetIntegerProperty(representation::kOptionConsumeAndCommit, 1);
       properties.MutableStringProperty(representation::kImplicitUpdateInputBufferList)
           ->push_back("input");
     },
     {{"input", LinebufferSize::Fullwidth(12, 2)}, {"output", kSlidingOutput}}},
    // "sink" reads output rows 4k-4..4k+3 right after blur wrote 4k..4k+3:
    // 4 rows from the current write, 4 from the previous (fb_rows 4,
    // sb_rows 4 - 4 = 0); its first access starts 4 rows above the top, so
    // fb_offset -4. A consume-and-commit reader keeps lines_from_current
    // end 4 - sb_rows 0 = 4 reuse rows.
    {"SlidingWithoutReuseRows",
     [] { return MakeLaggingSink(false); },
     [](PipelineBuilder*, TranslatorOptions*) {},
     {{"output", LinebufferSize::Sliding(4, 0, 32, -4, 0)}}},
    {"SlidingReuseRowsOfAConsumeAndCommitReader",
     [] { return MakeLaggingSink(true); },
     [](PipelineBuilder*, TranslatorOptions*) {},
     {{"output", LinebufferSize::Sliding(4, 0, 32, -4, 4)}}},
    // A reader resampling y through a late-bound scale: "down" reads 8
    // rows where "in" writes 4: round_up(8 - 1, 4) + 4 = 12 rows instead of
    // the 8 the runner needs.
    {"FractionalResampling",
     MakeDownsample,
     [](PipelineBuilder* b, TranslatorOptions*) {
       b->buffer("input")->GetReaderProgramBuffer(b->stage("down"))->SetScaleBufferName(1, "s");
     },
     {{"input", LinebufferSize::Fullwidth(12, 0)}, {"output", kSlidingOutput}}},
    {"NoFractionalResampling",
     MakeDownsample,
     [](PipelineBuilder*, TranslatorOptions*) {},
     {{"input", LinebufferSize::Fullwidth(8, 0)}, {"output", kSlidingOutput}}},
    // "input" slides in the first pass (lock-step with join); in the second
    // the writer's first write finds join waiting on "mid", written by pre,
    // which waits for "in": the runner gives the sliding buffer up and the
    // schedule is then the first pass's, 4 rows. "ahead" is read 4 rows
    // ahead of a 4-row write: 8 lines.
    {"SlidingGivenUpInTheSecondPass",
     MakeSplitDiamond,
     [](PipelineBuilder*, TranslatorOptions*) {},
     {{"ahead", LinebufferSize::Fullwidth(8, 0)},
      {"input", LinebufferSize::Fullwidth(4, 0)},
      {"mid", LinebufferSize::Fullwidth(4, 0)},
      {"output", LinebufferSize::Fullwidth(4, 0)}}},
};

class BufferSizeCalculatorTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BufferSizeCalculatorTest, Sizes) {
  const SizeCase& c = GetParam();
  std::unique_ptr<PipelineBuilder> b = c.make();
  TranslatorOptions options;
  c.setup(b.get(), &options);
  Calculate(b.get(), options);
  for (const auto& [name, size] : c.expected) {
    SCOPED_TRACE(name);
    const LinebufferSize& actual = b->buffer(name)->preferred_size();
    EXPECT_EQ(actual, size) << actual;
    EXPECT_EQ(actual.fb_offset(), size.fb_offset());
    EXPECT_EQ(actual.buffer_type, size.buffer_type);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BufferSizeCalculatorTest, ::testing::ValuesIn(kSizeCases),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(BufferSizeCalculatorLogTest, ColumnRunnersOnlyWithSlidingBuffers) {
  for (const bool sliding : {true, false}) {
    std::unique_ptr<PipelineBuilder> b = MakeStencil();
    TranslatorOptions options;
    options.enable_sliding_buffer = sliding;
    ScopedVlogCapture capture({"pipeline_runner", "buffer_size_calculator"}, 2);
    Calculate(b.get(), options);
    std::vector<std::string> builds;
    for (const std::string& text : capture.TextsAt(2)) {
      if (text.rfind("Build ", 0) == 0) builds.push_back(text);
    }
    const std::vector<std::string> expected =
        sliding ? std::vector<std::string>{"Build and run pipeline runner: first pass",
                                           "Build pipeline runner: x_dimension 0",
                                           "Build pipeline runner: x_dimension 1",
                                           "Build and run pipeline runner: second pass",
                                           "Build pipeline runner: x_dimension 0",
                                           "Build pipeline runner: x_dimension 1"}
                : std::vector<std::string>{"Build and run pipeline runner: first pass",
                                           "Build pipeline runner: x_dimension 0",
                                           "Build and run pipeline runner: second pass",
                                           "Build pipeline runner: x_dimension 0"};
    EXPECT_EQ(builds, expected);
    // The output slides in both passes: no change is reported.
    EXPECT_FALSE(capture.Contains(1, "LB size changed after SB constraint for "));
  }
}

TEST(BufferSizeCalculatorLogTest, SizeChangedInTheSecondPassIsLogged) {
  std::unique_ptr<PipelineBuilder> b = MakeSplitDiamond();
  ScopedVlogCapture capture({"buffer_size_calculator"}, 2);
  Calculate(b.get(), TranslatorOptions());
  EXPECT_TRUE(capture.Contains(
      1, "LB size changed after SB constraint for " + b->buffer("input")->name() +
             "(input): before:  buffer_type: MAPPING_SLIDING fb_rows: 0 sb_rows: 4 sb_cols: 32 "
             "fb_offset: 0 reuse_rows: 0, after:  buffer_type: MAPPING_FULLWIDTH fb_rows: 4 "
             "reuse_rows: 0"));
  EXPECT_TRUE(capture.Contains(2, "Disabling sliding buffer for " + b->buffer("input")->name() +
                                      ": sliding buffer constrants failed in pipeline runner."));
}

TEST(BufferSizeCalculatorLogTest, ExtraRowsAndTooSmallReasons) {
  {
    std::unique_ptr<PipelineBuilder> b = MakeStencil();
    SetFbExtraRows(b->stage("blur"), {"in:6"});
    ScopedVlogCapture capture({"buffer_size_calculator"}, 2);
    Calculate(b.get(), TranslatorOptions());
    EXPECT_TRUE(capture.Contains(
        1, "Adding extra fb rows specified in option: buffer input, extra rows 6"));
  }
  {
    std::unique_ptr<PipelineBuilder> b = MakeStencil();
    b->buffer("output")->set_image_region(base::ImageRegion(0, 63, 0, 7));
    b->stage("out")->set_image_region(base::ImageRegion(0, 63, 0, 7));
    ScopedVlogCapture capture({"buffer_size_calculator"}, 2);
    Calculate(b.get(), TranslatorOptions());
    EXPECT_TRUE(capture.Contains(2, "Disabling sliding buffer for " + b->buffer("output")->name() +
                                        ": image is too small. (0,63:0,7)"));
  }
}

TEST(BufferSizeCalculatorDeathTest, FixUpsNeedAnUnprunedPipeline) {
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  b->buffer("output")->set_image_region(base::ImageRegion(0, 63, 100, 131));
  TranslatorOptions options;
  options.enable_sliding_buffer = false;
  EXPECT_DEATH(Calculate(b.get(), options), "Check failed: !options_.prune_pipeline_ ");
  std::unique_ptr<PipelineBuilder> columns = MakeStencilWithoutOutputColumns();
  EXPECT_DEATH(Calculate(columns.get(), TranslatorOptions()),
               "Check failed: !options_.prune_pipeline_ ");
}

TEST(BufferSizeCalculatorDeathTest, MalformedExtraRowsItems) {
  const struct {
    const char* item;
    const char* message;
  } kSizeCases[] = {
      {"in:6:7", "tokens.size\\(\\) == 2"},
      {"in:six", "item \"in:six\" are not an int32"},
      {"in:6x", "item \"in:6x\" are not an int32"},
      {"in:99999999999", "item \"in:99999999999\" are not an int32"},
      {"in:2147483647", "row count of .* does not fit"},
      // 9 - 20 rows: an invalid size, refused on a pruned pipeline.
      {"in:-20", "Check failed: !options_.prune_pipeline_ "},
  };
  for (const auto& c : kSizeCases) {
    SCOPED_TRACE(c.item);
    std::unique_ptr<PipelineBuilder> b = MakeStencil();
    SetFbExtraRows(b->stage("blur"), {c.item});
    EXPECT_DEATH(Calculate(b.get(), TranslatorOptions()), c.message);
  }
}

TEST(BufferSizeCalculatorDeathTest, UnprunedFixUpNamesTheSizeCheckOnce) {
  // 9 - 20 rows on an unpruned pipeline: the full-width fix-up needs no
  // full-buffer rows, and its line reads as a comparison check's.
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  SetFbExtraRows(b->stage("blur"), {"in:-20"});
  TranslatorOptions options;
  options.prune_pipeline = false;
  EXPECT_DEATH(Calculate(b.get(), options),
               "buffer_size_calculator\\.cc:[0-9]+ Check failed: lb_size\\.fb_size\\.fb_rows == 0 "
               "\\(-11 vs\\. 0\\) buffer0\\(input\\)");
}

TEST(BufferSizeCalculatorDeathTest, FractionalResamplingNeedsOneReader) {
  std::unique_ptr<PipelineBuilder> b = representation_testing::MakeTwoReaderPipeline();
  for (PipelineStage* stage : b->pipeline()->dma_stages()) {
    stage->set_image_region(base::ImageRegion(0, 63, 0, 31));
  }
  b->buffer("input")->GetReaderProgramBuffer(b->stage("left"))->SetScaleBufferName(1, "s");
  b->buffer("input")->set_preferred_size(LinebufferSize::Unknown());
  EXPECT_DEATH(Calculate(b.get(), TranslatorOptions()),
               "Check failed: buffer->readers\\(\\).size\\(\\) == 1 Multi-reader is not "
               "currently supported with fractional resampling");
}

TEST(BufferSizeCalculatorDeathTest, ImageBufferMustStartUnknown) {
  // An invalid size that is not the unknown one is not recomputed silently.
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  b->buffer("input")->set_preferred_size(LinebufferSize::Fullwidth(0, 0));
  EXPECT_DEATH(Calculate(b.get(), TranslatorOptions()),
               "Check failed: buffer->preferred_size\\(\\).IsUnknownSize\\(\\) ");
}

// Constant sizes on a 16 x 16 ALU array with lane groups of 4 x 2, that is
// (16 / 4) x (16 / 2) = 32 groups: LOCAL and BLOCK_CONST 16 x components x
// 16; GROUP_LOCAL ceil(components / 32) x 16 x 16; CONST width x height x
// components. Image buffers whose size is already valid keep it.
TEST(BufferSizeCalculatorTest, ConstantSizes) {
  std::unique_ptr<PipelineBuilder> b = MakeLocalPipeline();
  PipelineStage* produce = b->stage("produce");
  PipelineStage* consume = b->stage("consume");
  const struct {
    const char* name;
    PipelineBuffer::Kind kind;
    base::Range components;
    int32_t expected;
  } kSizeCases[] = {
      {"group", PipelineBuffer::GROUP_LOCAL, {0, 2}, 256},
      {"group_many", PipelineBuffer::GROUP_LOCAL, {0, 32}, 512},
      {"block", PipelineBuffer::BLOCK_CONST, {0, 0}, 256},
      {"table", PipelineBuffer::CONST, {0, 1}, 128},
  };
  b->buffer("scratch")->set_components(base::Range(0, 2));
  for (const auto& c : kSizeCases) {
    PipelineBuffer* buffer = b->AddBuffer(BufferNamed(c.name, c.kind));
    buffer->set_image_region(base::ImageRegion(0, 15, 0, 3));
    buffer->set_components(c.components);
    b->Write(produce, buffer);
    b->Read(consume, buffer);
  }
  Calculate(b.get(), TranslatorOptions(), Stp(16, 16));
  EXPECT_EQ(b->buffer("scratch")->preferred_size(), LinebufferSize::Constant(768));
  for (const auto& c : kSizeCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(b->buffer(c.name)->preferred_size(), LinebufferSize::Constant(c.expected));
    EXPECT_EQ(b->buffer(c.name)->preferred_size().slot2, -1);
  }
  EXPECT_EQ(b->buffer("input")->preferred_size(), LinebufferSize::Fullwidth(8, 2));
}

TEST(BufferSizeCalculatorDeathTest, ConstantSizesThatDoNotFitOrHaveNoReader) {
  std::unique_ptr<PipelineBuilder> b = MakeLocalPipeline();
  PipelineBuffer* table = b->AddBuffer(BufferNamed("table", PipelineBuffer::CONST));
  table->set_image_region(base::ImageRegion(0, 99999, 0, 99999));
  table->set_components(base::Range(0, 0));
  b->Write(b->stage("produce"), table);
  b->Read(b->stage("consume"), table);
  EXPECT_DEATH(Calculate(b.get(), TranslatorOptions(), Stp(16, 16)),
               "constant size of .* does not fit: 10000000000");
  std::unique_ptr<PipelineBuilder> unread = MakeLocalPipeline();
  PipelineBuffer* orphan = unread->AddBuffer(BufferNamed("orphan", PipelineBuffer::LOCAL));
  unread->Write(unread->stage("produce"), orphan);
  EXPECT_DEATH(Calculate(unread.get(), TranslatorOptions(), Stp(16, 16)),
               "buffer->readers\\(\\).size\\(\\) > 0");
  std::unique_ptr<PipelineBuilder> inst = MakeLocalPipeline();
  inst->AddBuffer(BufferNamed("code", PipelineBuffer::INST));
  EXPECT_DEATH(Calculate(inst.get(), TranslatorOptions(), Stp(16, 16)), "Unimplemented code ");
}

}  // namespace
