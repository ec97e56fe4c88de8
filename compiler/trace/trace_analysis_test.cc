/*
 * Checks the exact text of trace records and the files that WriteReport leaves in a scratch
 * directory. The record tests build small records through one helper and compare the whole string,
 * including what the stream prints afterwards. The report test reads the files back, then provokes
 * a failed open.
 */
#include "compiler/trace/trace_analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/testing/scratch_dir.h"

namespace {

using ::testing::HasSubstr;

std::string Text(const RegisterTraceRecord& record) {
  std::ostringstream os;
  // If the stream were still in hex, this 10 would come out as "a".
  os << record << " " << 10;  // the stream is back to decimal
  return os.str();
}

// The sizes are not checked against the values, which lets the death test build incomplete blocks.
RegisterTraceRecord Record(int32_t bits, int32_t columns, int32_t rows,
                           std::vector<int64_t> values) {
  RegisterTraceRecord record;
  record.location = {"1", 5, "v0"};
  record.bits = bits;
  record.columns = columns;
  record.rows = rows;
  record.values = std::move(values);
  return record;
}

TEST(TraceRecordTest, Texts) {
  struct Case {
    RegisterTraceRecord record;
    const char* text;
  };
  // -1 has all bits set, so masking to 16 bits has to give ffff.
  RegisterTraceRecord with_source = Record(16, 1, 1, {-1});
  with_source.source = {"2", 7, "r1"};
  with_source.launch = 3;
  // A uniform 2 x 2 block shrinks to one value, a mixed one starts a new line per row, and 0
  // columns with 3 rows still prints the first value, 1ff cut to ff.
  const std::vector<Case> cases = {
      {Record(10, 1, 1, {0x2A5}), "stage:1 pc:5 reg:v0 bits:10 2a5 10"},
      {Record(16, 2, 2, {1, 1, 1, 1}), "stage:1 pc:5 reg:v0 bits:16 0001 10"},
      {Record(16, 2, 2, {1, 2, 3, 4}), "stage:1 pc:5 reg:v0 bits:16\n0001 0002\n0003 0004 10"},
      {Record(8, 1, 1, {RegisterTraceRecord::kUnknownValue}), "stage:1 pc:5 reg:v0 bits:8 xx 10"},
      {Record(8, 0, 3, {0x1ff}), "stage:1 pc:5 reg:v0 bits:8 ff 10"},
      {Record(4, 2, 1, {0x11, 0x21}), "stage:1 pc:5 reg:v0 bits:4 1 10"},  // equal under the mask
      {with_source, "stage:1 pc:5 reg:v0 bits:16 (stage:2 pc:7 reg:r1) launch:3 ffff 10"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.record), c.text);
}

TEST(TraceRecordDeathTest, IncompleteBlock) {
  // Three values are short of the four that 2 x 2 needs. The expected text is the failed condition
  // itself.
  EXPECT_DEATH(Text(Record(16, 2, 2, {1, 2, 3})), HasSubstr("rows * columns"));
  EXPECT_DEATH(Text(Record(16, 1, 1, {})), HasSubstr("!record.values.empty()"));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream contents;
  // A file that cannot be opened yields an empty string, so a missing report fails the comparison.
  contents << in.rdbuf();
  return contents.str();
}

TEST(TraceAnalysisTest, WriteReport) {
  const util::ScratchDir scratch("trace_analysis_test.");
  ASSERT_FALSE(scratch.path().empty());
  const std::string dir = scratch.path();
  // The fields are name, tag and launch number: tag 42 appears as "@42", while the 2 only goes
  // into the file name. Tag 0 prints no suffix.
  std::map<int32_t, TraceLaunch> launches = {{3, {"blur_x", 0, 0}}, {1, {"blur_y", 42, 2}}};
  std::map<TraceLocation, TraceLocation> renames = {
      {{"3", 4, "v1"}, {"3", 9, "v7"}},
      {{"1", 1, "s0"}, {"1", 2, "s5"}},
      {{"2", 1, "s0"}, {"2", 2, "s5"}},  // STP 2 did not run
  };
  TraceAnalysis::WriteReport(launches, renames, dir);
  EXPECT_EQ(ReadFile(dir + "/stp3_launch0.rename"),
            "NAME blur_x\nstage:3 pc:4 reg:v1 stage:3 pc:9 reg:v7\n");
  EXPECT_EQ(ReadFile(dir + "/stp1_launch2.rename"),
            "NAME blur_y@42\nstage:1 pc:1 reg:s0 stage:1 pc:2 reg:s5\n");
  // A non-zero result means the file does not exist: a rename alone must not create one.
  EXPECT_NE(access((dir + "/stp2_launch0.rename").c_str(), F_OK), 0);
  // The directory does not exist, so opening the first file already fails.
  EXPECT_DEATH(TraceAnalysis::WriteReport(launches, {}, dir + "/missing"),
               HasSubstr("Check failed: os.good() "));
}

}  // namespace
