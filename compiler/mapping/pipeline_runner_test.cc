#include "compiler/mapping/pipeline_runner.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/mapping/pipeline_runner_test_pipelines.h"
#include "gtest/gtest.h"

namespace {

using representation_testing::PipelineBuilder;
using namespace sizing_testing;

struct ExpectedStats {
  const char* buffer;
  int32_t min_required_lines;
  int32_t write_lines;
  base::Range read_lines;
  base::Range reuse_lines;
  base::Range lines_from_current;
  base::Range lines_from_prev;
};

struct RunnerCase {
  const char* name;
  std::function<std::unique_ptr<PipelineBuilder>()> make;
  // Buffers given as sliding candidates.
  std::vector<const char*> candidates;
  bool x_dimension;
  std::vector<ExpectedStats> expected;
  bool expect_disabled;
};

// Printed as its name: the default printer dumps the struct's bytes (pointers
// and padding), and those bytes would go into CTest's test names.
void PrintTo(const RunnerCase& c, std::ostream* os) { *os << c.name; }

// Hand derivations. Every stage steps 4 rows (16 columns); a write is
// admitted under policy 0 when it grows nothing, is the first, or every
// lagging reader is done; min_required_lines is next write line - oldest
// read position at the largest admitted growth.
//
// Stencil along y: "in" writes 0-3, 4-7, ...; "blur" reads input rows
// 4k-1..4k+4 (6 rows; next step overlaps 4k+3..4k+4, reuse 2) and writes
// output first in each step (its list puts writes before reads). Reading
// step k needs row 4k+4, so "in" is one write ahead: the read meets the
// last completed write 4k+4..4k+7 in one row (from current 1, from prev 5)
// except step 0, which starts above the buffer and records nothing, and
// step 7 (rows 27..32), which ends below it. At "in"'s write of step k+1
// (next line 4k+8) blur still holds row 4(k-1)+3 => 4k+8 - (4k-1) = 9.
// Output: blur writes step k, "out" reads it right after (from current 4),
// "out" releases it before the next write: 4 lines.
// Along x the same walk with 16 columns: 16k-1..16k+16 (18 columns, reuse
// 2), one column from the current write, 17 from the previous, and
// 64 - (48 - 17) = 33 at the write of columns 48..63.
//
// Downsample along y: "down" reads input rows 8k..8k+7 (scale 2, offsets
// 0..1; 8 rows, no overlap with 8k+8..8k+15) while "in" writes 4 rows a
// step: the read meets the last write 8k+4..8k+7 in 4 rows and the older
// write in 4; at the write of 8k+4..8k+7 down still holds 8k => 8 lines.
// Along x: 32 columns read, 16 written, 16 from each, 32 lines.
//
// Self accumulator: "sum" writes acc and then reads it back in the same
// step; the read's source is the writer's current step, which W_FINISH has
// already moved on, so every read comes from the previous write (from
// current 0, from prev 4 rows / 16 columns); acc is released step by step:
// 4 rows, 16 columns.
//
// Diamond along y: "pre" reads input rows 4k..4k+7, "join" rows 4k..4k+3
// but only after mid step k. After the first write, "in"'s write of 4-7
// is refused (join lags, holding row 0) while pre waits for it: no stage
// moves, the graph in -> join -> pre -> in is one component and policy 1
// forces the write since pre waits: 8 - 0 = 8 lines. From then on "in" is
// two steps ahead of join: pre's reads meet the last write 4k+4..4k+7 in
// 4 rows, join's reads lie wholly in the older writes (from current 0,
// prev 4) except the last (28..31), read after "in" finished with 28..31
// as its last write (from current 4, prev 0). reuse: pre 4, join 0; read
// lines: join 4, pre 8. Mid and output move in lock-step: 4 lines.
// Along x nobody reads ahead: every buffer holds 16 columns, each read
// comes from the write just made.
//
// With input a sliding candidate, join waits on mid (written by pre, not
// "in"), so the first write of input fails the sliding constraint under
// policies 0 and 1; policy 2 gives up the candidate and forces it. The
// statistics are then those above, with sliding_buffer_disabled set.
const std::vector<ExpectedStats> kDiamondY = {
    {"input", 8, 4, {4, 8}, {0, 4}, {0, 4}, {0, 4}},
    {"mid", 4, 4, {4, 4}, {0, 0}, {4, 4}, {0, 0}},
    {"output", 4, 4, {4, 4}, {0, 0}, {4, 4}, {0, 0}},
};
const std::vector<ExpectedStats> kDiamondX = {
    {"input", 16, 16, {16, 16}, {0, 0}, {16, 16}, {0, 0}},
    {"mid", 16, 16, {16, 16}, {0, 0}, {16, 16}, {0, 0}},
    {"output", 16, 16, {16, 16}, {0, 0}, {16, 16}, {0, 0}},
};

const RunnerCase kCases[] = {
    {"StencilRows",
     MakeStencil,
     {},
     false,
     {{"input", 9, 4, {6, 6}, {2, 2}, {1, 1}, {5, 5}},
      {"output", 4, 4, {4, 4}, {0, 0}, {4, 4}, {0, 0}}},
     false},
    {"StencilColumns",
     MakeStencil,
     {},
     true,
     {{"input", 33, 16, {18, 18}, {2, 2}, {1, 1}, {17, 17}},
      {"output", 16, 16, {16, 16}, {0, 0}, {16, 16}, {0, 0}}},
     false},
    {"DownsampleRows",
     MakeDownsample,
     {},
     false,
     {{"input", 8, 4, {8, 8}, {0, 0}, {4, 4}, {4, 4}},
      {"output", 4, 4, {4, 4}, {0, 0}, {4, 4}, {0, 0}}},
     false},
    {"DownsampleColumns",
     MakeDownsample,
     {},
     true,
     {{"input", 32, 16, {32, 32}, {0, 0}, {16, 16}, {16, 16}},
      {"output", 16, 16, {16, 16}, {0, 0}, {16, 16}, {0, 0}}},
     false},
    {"SelfAccumulatorRows",
     MakeSelfAccumulator,
     {},
     false,
     {{"input", 4, 4, {4, 4}, {0, 0}, {4, 4}, {0, 0}},
      {"acc", 4, 4, {4, 4}, {0, 0}, {0, 0}, {4, 4}},
      {"output", 4, 4, {4, 4}, {0, 0}, {4, 4}, {0, 0}}},
     false},
    {"SelfAccumulatorColumns",
     MakeSelfAccumulator,
     {},
     true,
     {{"input", 16, 16, {16, 16}, {0, 0}, {16, 16}, {0, 0}},
      {"acc", 16, 16, {16, 16}, {0, 0}, {0, 0}, {16, 16}},
      {"output", 16, 16, {16, 16}, {0, 0}, {16, 16}, {0, 0}}},
     false},
    {"DiamondRowsForcedByPolicy1", MakeDiamond, {}, false, kDiamondY, false},
    {"DiamondColumns", MakeDiamond, {}, true, kDiamondX, false},
    {"DiamondRowsSlidingGivenUp", MakeDiamond, {"input"}, false, kDiamondY, true},
    {"DiamondColumnsSlidingGivenUp", MakeDiamond, {"input"}, true, kDiamondX, true},
};

class PipelineRunnerTest : public ::testing::TestWithParam<RunnerCase> {};

TEST_P(PipelineRunnerTest, StatisticsMatchTheHandDerivation) {
  const RunnerCase& c = GetParam();
  std::unique_ptr<PipelineBuilder> b = c.make();
  std::set<const PipelineBuffer*> candidates;
  for (const char* name : c.candidates) candidates.insert(b->buffer(name));
  std::unique_ptr<PipelineRunner> runner =
      PipelineRunner::Build(*b->pipeline(), candidates, c.x_dimension);
  runner->Run();
  for (const ExpectedStats& e : c.expected) {
    SCOPED_TRACE(e.buffer);
    const BufferStats& stats = runner->GetBufferStats(b->buffer(e.buffer));
    EXPECT_EQ(stats.min_required_lines, e.min_required_lines);
    EXPECT_EQ(stats.write_lines, e.write_lines);
    EXPECT_EQ(stats.read_lines, e.read_lines);
    EXPECT_EQ(stats.reuse_lines, e.reuse_lines);
    EXPECT_EQ(stats.lines_from_current, e.lines_from_current);
    EXPECT_EQ(stats.lines_from_prev, e.lines_from_prev);
    const bool candidate = candidates.count(b->buffer(e.buffer)) > 0;
    EXPECT_EQ(stats.sliding_buffer_candidate, candidate);
    EXPECT_EQ(stats.sliding_buffer_disabled, candidate && c.expect_disabled);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PipelineRunnerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RunnerCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(PipelineRunnerDeathTest, MappedCycleThatReadsBeforeWritingDeadlocks) {
  std::unique_ptr<PipelineBuilder> b = MakeMappedCycle();
  std::unique_ptr<PipelineRunner> runner = PipelineRunner::Build(*b->pipeline(), {}, false);
  EXPECT_DEATH(runner->Run(), "Check failed: advanced Deadlock in pipeline runner!");
}

TEST(PipelineRunnerDeathTest, StatisticsOfABufferWithoutRunner) {
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  PipelineBuffer* lut =
      b->AddBuffer(representation_testing::BufferNamed("lut", PipelineBuffer::LUT));
  std::unique_ptr<PipelineRunner> runner = PipelineRunner::Build(*b->pipeline(), {}, false);
  EXPECT_DEATH(runner->GetBufferStats(lut), "Check failed: buffer_map_.count\\(buffer\\) ");
}

TEST(PipelineRunnerDeathTest, ReaderIndicesWithAGapAreRefused) {
  // Two readers, but the second one's ready-made list has no read start:
  // reader index 1 alone would leave index 0 without a cursor.
  std::unique_ptr<PipelineBuilder> b = MakeDiamond();
  b->SetAccessLists(b->stage("pre"), {}, {{"mid", 2}, {"mid", 3}});
  EXPECT_DEATH(PipelineRunner::Build(*b->pipeline(), {}, false),
               "reader indices of buffer[0-9]+\\(input\\).* are not 0 \\.\\. n - 1");
}

TEST(PipelineRunnerDeathTest, LastIterationMustFitIn32Bits) {
  // One column a step across the whole int32 range: 2^32 - 1 steps.
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  TraversalMethod method = b->program("blur")->traversal_method();
  method.stride_x = 1;
  b->program("blur")->set_traversal_method(method);
  b->stage("blur")->set_image_region(base::ImageRegion(-2147483648LL, 2147483647, 0, 31));
  EXPECT_DEATH(PipelineRunner::Build(*b->pipeline(), {}, true), "value fits in int32: 4294967295");
}

TEST(PipelineRunnerDeathTest, BufferWithWriterButNoReader) {
  std::unique_ptr<PipelineBuilder> b = MakeDiamond();
  b->SetAccessLists(b->stage("join"), {},
                    {{"input", 0}, {"input", 1}, {"output", 2}, {"output", 3}});
  EXPECT_DEATH(PipelineRunner::Build(*b->pipeline(), {}, false),
               "buffer_runner->read_cursors_.size\\(\\) > 0 \\(0 vs. 0\\) buffer[0-9]+: wr\\(0\\)");
}

TEST(PipelineRunnerTest, EmptyCandidateSetNeverDisablesAndStageWithoutAccessesIsDone) {
  // Stage "b" of the cycle has no access along x: both stages are done from
  // the start and the run ends at once.
  std::unique_ptr<PipelineBuilder> b = MakeMappedCycle();
  std::unique_ptr<PipelineRunner> runner = PipelineRunner::Build(*b->pipeline(), {}, true);
  runner->Run();
  EXPECT_EQ(runner->GetBufferStats(b->buffer("ab")).min_required_lines, 0);
  EXPECT_EQ(runner->GetBufferStats(b->buffer("ab")).read_lines, base::Range());
}

// The level-3 trace of the stencil's row run, compared line by line with
// the golden file. Every line was checked against the runner's texts:
// "Initialize access map for ", "  Adding access: <buffer>:<type>, <cursor>",
// "Running <stage>: cur iter ..., write_policy 0", "  Can write    : <state>",
// "  Write        : ", "  Can read    : ... from current , from previous ",
// "  Read <i>       : ", "  Cannot read <i>: " and "  Cannot write : ".
TEST(PipelineRunnerTest, LevelThreeTraceOfTheStencilMatchesTheGoldenFile) {
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  std::vector<std::string> lines;
  {
    ScopedVlogCapture capture({"pipeline_runner"}, 3);
    std::unique_ptr<PipelineRunner> runner = PipelineRunner::Build(*b->pipeline(), {}, false);
    runner->Run();
    for (const auto& [level, text] : capture.messages) {
      if (level != 3) continue;
      std::istringstream stream(text);
      for (std::string line; std::getline(stream, line);) lines.push_back(line);
    }
  }
  const char* source_dir = std::getenv("CALYRA_SOURCE_DIR");
  ASSERT_NE(source_dir, nullptr);
  const std::string path =
      std::string(source_dir) + "/compiler/mapping/testdata/stencil_runner_trace.txt";
  if (std::getenv("UPDATE_GOLDEN") != nullptr) {
    std::ofstream out(path);
    for (const std::string& line : lines) out << line << "\n";
  }
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << path;
  std::vector<std::string> golden;
  for (std::string line; std::getline(in, line);) golden.push_back(line);
  ASSERT_EQ(lines.size(), golden.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], golden[i]) << "line " << i + 1;
}

// The diamond's deadlock is broken by policy 1 (a reader waits for the
// refused write); policy 2 is never tried. With input a sliding candidate,
// policy 1 cannot help and policy 2 gives the candidate up.
TEST(PipelineRunnerTest, DiamondDeadlockIsBrokenByTheGentlestPolicy) {
  for (const bool sliding : {false, true}) {
    SCOPED_TRACE(sliding);
    std::unique_ptr<PipelineBuilder> b = MakeDiamond();
    std::set<const PipelineBuffer*> candidates;
    if (sliding) candidates.insert(b->buffer("input"));
    ScopedVlogCapture capture({"pipeline_runner"}, 3);
    std::unique_ptr<PipelineRunner> runner =
        PipelineRunner::Build(*b->pipeline(), candidates, false);
    runner->Run();
    EXPECT_TRUE(capture.Contains(3, "No stage advanced! "));
    EXPECT_TRUE(capture.Contains(3, "SCC: "));
    EXPECT_TRUE(capture.Contains(3, "  Force Write  : "));
    EXPECT_EQ(capture.Contains(3, "Running pipeline: write policy 2"), sliding);
    EXPECT_EQ(capture.Contains(3, "  adding writer to reader edge (sb): "), sliding);
    EXPECT_EQ(capture.Contains(3, "  Disabling sliding buffer for "), sliding);
  }
}

TEST(PipelineRunnerTest, TraceTextIsNotBuiltWhenLevelThreeIsOff) {
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  ScopedVlogCapture capture({"pipeline_runner"}, 2);
  std::unique_ptr<PipelineRunner> runner = PipelineRunner::Build(*b->pipeline(), {}, false);
  runner->Run();
  EXPECT_TRUE(capture.TextsAt(3).empty());
  EXPECT_EQ(capture.TextsAt(2), (std::vector<std::string>{"Build pipeline runner: x_dimension 0",
                                                          "Running pipeline runner:"}));
}

}  // namespace
