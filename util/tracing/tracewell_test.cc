/*
 * Drives the tracewell functions against a real file in a scratch directory and parses the result
 * back. The sample store, flag and path are process-wide, so SetUp points the path at this case's
 * file and drains old samples, and TearDown turns tracing off. The cases then cover the flag,
 * ordering, the 1000-sample limit, link replacement, the on-disk format and a failed write.
 */
#include "util/tracing/tracewell.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "util/files/file.h"
#include "util/testing/scratch_dir.h"
#include "util/tracing/tracewell.pb.h"

namespace tracewell {
namespace {

class TracewellTest : public testing::Test {
 protected:
  void SetUp() override {
    // CTest runs each case as its own process, in parallel: every case
    // writes in its own directory, removed when the case ends.
    path_ = scratch_.File("tracewell_test.pb");
    unlink(path_.c_str());
    SetTraceFilePathForTesting(path_);
    // Empty whatever an earlier case left.
    SetTracingEnabled(true);
    // Draining works only with tracing on, and it leaves a file behind, which is removed again so
    // that Exists() starts out false.
    WriteTrace();
    unlink(path_.c_str());
  }
  void TearDown() override { SetTracingEnabled(false); }

  Samples ReadBack() {
    std::string bytes;
    EXPECT_TRUE(file::GetContents(path_, &bytes, file::Defaults()).ok());
    Samples s;
    EXPECT_TRUE(s.ParseFromString(bytes));
    return s;
  }
  bool Exists() { return access(path_.c_str(), F_OK) == 0; }

  const util::ScratchDir scratch_{"tracewell_test_"};
  std::string path_;
};

TEST_F(TracewellTest, OffRecordsAndWritesNothing) {
  SetTracingEnabled(false);
  RecordSample("a", 1);
  WriteTrace();
  EXPECT_FALSE(Exists());
  // Tells dropped from merely unwritten: with tracing back on, a sample stored earlier would now
  // appear in the file.
  SetTracingEnabled(true);
  WriteTrace();
  EXPECT_EQ(ReadBack().samples_size(), 0);  // The sample recorded while off is not there.
}

TEST_F(TracewellTest, OrderedByNameThenArrival) {
  SetTracingEnabled(true);
  RecordSample("b", 1);
  RecordSample("a", 2);
  RecordSample("b", 3);
  WriteTrace();
  Samples s = ReadBack();
  ASSERT_EQ(s.samples_size(), 3);
  const std::pair<const char*, float> want[] = {{"a", 2}, {"b", 1}, {"b", 3}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.samples(i).name(), want[i].first);
    EXPECT_EQ(s.samples(i).value(), want[i].second);
  }
  WriteTrace();  // The first write emptied the store.
  EXPECT_EQ(ReadBack().samples_size(), 0);
}

TEST_F(TracewellTest, StoreHoldsAThousand) {
  SetTracingEnabled(true);
  // Values run from 0 to 1000; the 1001st sample is dropped, so the last one kept, at index 999,
  // is 999.
  for (int i = 0; i < 1001; ++i) RecordSample("n", static_cast<float>(i));
  WriteTrace();
  Samples s = ReadBack();
  ASSERT_EQ(s.samples_size(), 1000);
  EXPECT_EQ(s.samples(999).value(), 999.0f);
  for (int i = 0; i < 1000; ++i) RecordSample("m", 1);
  WriteTrace();
  EXPECT_EQ(ReadBack().samples_size(), 1000);
}

TEST_F(TracewellTest, PlantedSymlinkIsNotFollowed) {
  std::string victim = scratch_.File("tracewell_victim");
  ASSERT_TRUE(file::SetContents(victim, "precious", file::Defaults()).ok());
  ASSERT_EQ(symlink(victim.c_str(), path_.c_str()), 0);
  SetTracingEnabled(true);
  RecordSample("x", 5);
  WriteTrace();
  std::string kept;
  ASSERT_TRUE(file::GetContents(victim, &kept, file::Defaults()).ok());
  EXPECT_EQ(kept, "precious");
  struct stat st;
  // lstat looks at the path itself; stat would follow a link and report the regular file behind
  // it.
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadBack().samples_size(), 1);
}

TEST_F(TracewellTest, ProtocDecodesTheFile) {
  SetTracingEnabled(true);
  RecordSample("ocrDetectionCnnInferenceElapsedTime", 12);
  WriteTrace();
  std::string cmd = std::string(PROTOC_PATH) + " -I" + PROJECT_SOURCE +
                    " --decode=tracewell.Samples " + TRACEWELL_PROTO + " < " + path_;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  // Zero means protoc exited normally, having accepted the file as a tracewell.Samples message.
  EXPECT_EQ(pclose(p), 0);
  EXPECT_NE(out.find("name: \"ocrDetectionCnnInferenceElapsedTime\""), std::string::npos) << out;
  EXPECT_NE(out.find("value: 12"), std::string::npos) << out;
}

TEST_F(TracewellTest, UnwritablePathDiscardsSamples) {
  // The parent directory does not exist, so creating the file fails. The next write goes to a good
  // path and must find no samples, since the failed one discarded them.
  SetTraceFilePathForTesting(scratch_.File("no/such/dir/t.pb"));
  SetTracingEnabled(true);
  RecordSample("a", 1);
  WriteTrace();
  SetTraceFilePathForTesting(path_);
  WriteTrace();
  EXPECT_EQ(ReadBack().samples_size(), 0);
}

}  // namespace
}  // namespace tracewell
