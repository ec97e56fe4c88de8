/*
 * Drives the process-wide profiler through its public functions and checks the bytes it leaves on
 * disk. A typical test opens a profile in its own scratch directory, records events, stops the
 * profiler and splits the file back into records with ReadProfile. Stopping comes before reading
 * because records may sit in the profiler's buffer until then. The open profile and the log-info
 * text outlive a single test, so the fixture closes the profile after each of its tests. Two tests
 * do without the fixture: one parses hand-made wire bytes, the other records from eight threads
 * while files are switched.
 */
#include "hardware/profiler/profiler.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "google/protobuf/io/coded_stream.h"
#include "gtest/gtest.h"
#include "util/testing/scratch_dir.h"

namespace hardware {
namespace {

using profiler::MosaroTimeslice;
using profiler::ProfilerTimeslice;
using ::testing::ElementsAre;

// A file that cannot be opened gives an empty string, the same result as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Splits a profile into its records; fails the test on a torn or unparsable
// record.
std::vector<ProfilerTimeslice> ReadProfile(const std::string& path) {
  const std::string bytes = ReadFile(path);
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
  std::vector<ProfilerTimeslice> records;
  // Ends cleanly only when the last record stops exactly at the end of the data; leftover bytes
  // are taken as another length and must parse.
  while (in.CurrentPosition() < static_cast<int>(bytes.size())) {
    uint32_t size = 0;
    if (!in.ReadVarint32(&size)) {
      ADD_FAILURE() << path << ": torn length at " << in.CurrentPosition();
      break;
    }
    // A protobuf message does not mark its own end. Without this limit the parser would run on
    // into the next record's length and merge what follows into this one.
    const auto limit = in.PushLimit(static_cast<int>(size));
    ProfilerTimeslice record;
    // Parsing alone is not enough: the message must also have ended at the limit, with none of its
    // announced bytes left unread.
    if (!record.ParseFromCodedStream(&in) || !in.ConsumedEntireMessage() ||
        in.BytesUntilLimit() != 0) {
      ADD_FAILURE() << path << ": bad record ending at " << in.CurrentPosition();
      break;
    }
    // Restores the outer limit, so that the next length can be read past the end of this record.
    in.PopLimit(limit);
    records.push_back(record);
  }
  return records;
}

// The descriptions of a profile's records, in file order.
std::vector<std::string> Descriptions(const std::string& path) {
  std::vector<std::string> out;
  for (const ProfilerTimeslice& r : ReadProfile(path)) out.push_back(r.description());
  return out;
}

// Records an event that differs from its neighbours only in its description, so Descriptions can
// show which events reached a file and in what order.
void Mark(const std::string& description) {
  RecordProfilerEvent(MosaroTimeslice::AP_READ, 1, "", description, false);
}

// Gives each test an empty directory of its own and leaves no profile open for the next test, even
// when a failed ASSERT ends the body early.
class ProfilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array, not
    // a pointer to a literal.
    char tmpl[] = "/tmp/profiler_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Closes the profile before its directory is removed; harmless when the test has already
    // stopped it.
    StopProfiler();
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

// Writes one record of each kind and checks which fields are present as well as their values,
// since an unset protobuf field reads as its default.
TEST_F(ProfilerTest, RecordsCarryTheirFieldsAndTheExtension) {
  SetProfilerLogInfo("phase 2");
  EXPECT_EQ(GetProfilerLogInfo(), "phase 2");
  ASSERT_TRUE(StartProfiler(Path("p")));
  EXPECT_TRUE(IsProfilerEnabled());
  // The elapsed time of 0 is deliberate: has_elapsed_time() must still be true below, which tells
  // a zero duration from a missing one.
  RecordProfilerEvent(MosaroTimeslice::CONFIG_TASK, 0, GetProfilerLogInfo(), "configure", true);
  RecordDeviceBufferEvent(MosaroTimeslice::BUFFER_ION, 4096, -4096, "free", "ion", false);
  StopProfiler();
  EXPECT_FALSE(IsProfilerEnabled());

  const std::vector<ProfilerTimeslice> records = ReadProfile(Path("p"));
  ASSERT_EQ(records.size(), 2u);
  const ProfilerTimeslice& event = records[0];
  // The deprecated event_type is never written.
  EXPECT_FALSE(event.GetReflection()->HasField(
      event, ProfilerTimeslice::descriptor()->FindFieldByName("event_type")));
  EXPECT_TRUE(event.has_elapsed_time());
  EXPECT_EQ(event.description(), "configure");
  EXPECT_TRUE(event.skip_parsing());
  const MosaroTimeslice& m0 = event.GetExtension(MosaroTimeslice::mosaro);
  EXPECT_EQ(m0.type(), MosaroTimeslice::CONFIG_TASK);
  EXPECT_EQ(m0.log_info(), "phase 2");
  EXPECT_FALSE(m0.has_device_buffer());

  const ProfilerTimeslice& buffer = records[1];
  EXPECT_FALSE(buffer.has_elapsed_time());
  // Not strictly less: both records can fall within the same microsecond.
  EXPECT_LE(event.end_time(), buffer.end_time());
  const MosaroTimeslice& m1 = buffer.GetExtension(MosaroTimeslice::mosaro);
  EXPECT_EQ(m1.type(), MosaroTimeslice::BUFFER_ION);
  EXPECT_EQ(m1.log_info(), "free");
  EXPECT_EQ(m1.device_buffer().size_bytes(), 4096u);
  // The difference is signed, so a release of 4096 bytes comes back as -4096 while size_bytes
  // stays positive.
  EXPECT_EQ(m1.device_buffer().difference(), -4096);
  EXPECT_FALSE(m1.has_performance_monitors());
}

// Enums are closed in proto2: a parser that meets a number the enum does not list moves it to the
// unknown fields. The 12 is therefore looked for there, and has_type() is false although the
// number is in the file.
TEST_F(ProfilerTest, UnlistedTypeIsWrittenAsGiven) {
  ASSERT_TRUE(StartProfiler(Path("p")));
  RecordProfilerEvent(12, 5, "", "twelve", false);
  StopProfiler();
  const std::vector<ProfilerTimeslice> records = ReadProfile(Path("p"));
  ASSERT_EQ(records.size(), 1u);
  const MosaroTimeslice& m = records[0].GetExtension(MosaroTimeslice::mosaro);
  EXPECT_FALSE(m.has_type());
  // type (1) = 12 among the unknown fields.
  EXPECT_EQ(m.unknown_fields().field_count(), 1);
  EXPECT_EQ(m.unknown_fields().field(0).number(), 1);
  EXPECT_EQ(m.unknown_fields().field(0).varint(), 12u);
}

// The old content is 1000 bytes of 0xff, in which every byte announces another varint byte. If
// truncation left a tail, ReadProfile would report a torn length after the record "only".
TEST_F(ProfilerTest, FileIsCreatedPrivateAndTruncated) {
  // An older, longer profile at the path must not leave its tail behind.
  { std::ofstream(Path("p"), std::ios::binary) << std::string(1000, '\xff'); }
  ASSERT_TRUE(StartProfiler(Path("p")));
  Mark("only");
  StopProfiler();
  EXPECT_THAT(Descriptions(Path("p")), ElementsAre("only"));

  ASSERT_TRUE(StartProfiler(Path("new")));
  struct stat st;
  ASSERT_EQ(stat(Path("new").c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode and leaves the permission bits to compare with
  // 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProfilerTest, PlantedSymbolicLinkIsNotFollowed) {
  // The server's profile has a fixed name in a shared directory: a link
  // planted there must neither be written through nor truncate its target.
  { std::ofstream(Path("target"), std::ios::binary) << "keep"; }
  ASSERT_EQ(symlink(Path("target").c_str(), Path("link").c_str()), 0);
  // The start must fail outright, leaving no profile open, and the target's content is then
  // checked for truncation.
  EXPECT_FALSE(StartProfiler(Path("link")));
  EXPECT_FALSE(IsProfilerEnabled());
  std::ifstream in(Path("target"), std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep");
}

// Events recorded with no profile open are dropped, not held for the next one. As a profile has no
// header, opening and stopping at once must leave zero bytes, even after three earlier events.
TEST_F(ProfilerTest, RecordsWithoutAnOpenProfileLeaveNoTrace) {
  EXPECT_FALSE(IsProfilerEnabled());
  Mark("before");
  RecordDeviceBufferEvent(MosaroTimeslice::BUFFER_MALLOC, 8, 8, "", "before", false);
  RecordPerformanceMonitorEvent(proto::PerformanceMonitorConfigs());
  ASSERT_TRUE(StartProfiler(Path("p")));
  StopProfiler();
  Mark("after");
  EXPECT_EQ(ReadFile(Path("p")), "");
  StopProfiler();  // nothing open: no effect
}

// A second start on the open path has to succeed without reopening. A reopen would truncate the
// file and lose "one".
TEST_F(ProfilerTest, StartingTheOpenPathKeepsTheFile) {
  ASSERT_TRUE(StartProfiler(Path("p")));
  Mark("one");
  ASSERT_TRUE(StartProfiler(Path("p")));
  Mark("two");
  StopProfiler();
  EXPECT_THAT(Descriptions(Path("p")), ElementsAre("one", "two"));
}

// Switching files completes the first one without a StopProfiler call. Reading a again after the
// stop shows that "in b" did not reach it.
TEST_F(ProfilerTest, StartingAnotherPathLeavesTheFirstComplete) {
  ASSERT_TRUE(StartProfiler(Path("a")));
  Mark("in a");
  ASSERT_TRUE(StartProfiler(Path("b")));
  // Flushed and closed while b is still open.
  EXPECT_THAT(Descriptions(Path("a")), ElementsAre("in a"));
  Mark("in b");
  StopProfiler();
  EXPECT_THAT(Descriptions(Path("a")), ElementsAre("in a"));
  EXPECT_THAT(Descriptions(Path("b")), ElementsAre("in b"));
}

// The directory "missing" does not exist, so opening fails. The failure is tried with no profile
// open, where the profiler must stay disabled, and with one open, where recording must go on into
// the same file.
TEST_F(ProfilerTest, FailedStartKeepsTheOpenProfileAndItsPath) {
  EXPECT_FALSE(StartProfiler(Path("missing/p")));
  EXPECT_FALSE(IsProfilerEnabled());

  ASSERT_TRUE(StartProfiler(Path("p")));
  Mark("one");
  EXPECT_FALSE(StartProfiler(Path("missing/p")));
  EXPECT_TRUE(IsProfilerEnabled());
  Mark("two");
  // Still known as the open path: not reopened (and truncated) under the
  // live writer.
  ASSERT_TRUE(StartProfiler(Path("p")));
  Mark("three");
  StopProfiler();
  EXPECT_THAT(Descriptions(Path("p")), ElementsAre("one", "two", "three"));
}

// The configs are serialized before the call and compared afterwards. Had the record emptied or
// taken over the caller's message, the two strings would differ; the nested count of 77 is also
// read back directly.
TEST_F(ProfilerTest, PerformanceMonitorEventBorrowsTheCallersConfigs) {
  proto::PerformanceMonitorConfigs configs;
  proto::PerformanceMonitorConfig* c = configs.add_performance_monitor_config();
  c->set_block(proto::PERFORMANCE_MONITOR_DMA);
  c->set_label("dma reads");
  c->add_value()->set_count(77);
  const std::string before = configs.SerializeAsString();

  ASSERT_TRUE(StartProfiler(Path("p")));
  RecordPerformanceMonitorEvent(configs);
  StopProfiler();

  EXPECT_EQ(configs.SerializeAsString(), before);
  EXPECT_EQ(configs.performance_monitor_config(0).value(0).count(), 77);
  const std::vector<ProfilerTimeslice> records = ReadProfile(Path("p"));
  ASSERT_EQ(records.size(), 1u);
  const MosaroTimeslice& m = records[0].GetExtension(MosaroTimeslice::mosaro);
  EXPECT_EQ(m.type(), MosaroTimeslice::PMON_CONFIGS);
  // The sub-message in the file must match the caller's configs byte for byte, so nothing was
  // dropped on the way.
  EXPECT_EQ(m.performance_monitors().SerializeAsString(), before);
}

// ReadProfile uses the same protobuf library as the writer, so a separate Python reader splits the
// file as a cross-check. It prints one line per record.
TEST_F(ProfilerTest, IndependentReaderSplitsTheFile) {
  ASSERT_TRUE(StartProfiler(Path("p")));
  RecordProfilerEvent(MosaroTimeslice::AP_READ, 250, "info", "read", false);
  RecordDeviceBufferEvent(MosaroTimeslice::BUFFER_MALLOC, 64, 64, "", "alloc", true);
  proto::PerformanceMonitorConfigs configs;
  configs.add_performance_monitor_config()->set_block(proto::PERFORMANCE_MONITOR_STP);
  RecordPerformanceMonitorEvent(configs);
  for (int i = 0; i < 200; ++i) Mark("tick");
  StopProfiler();

  // Error output is folded into the pipe, so when the reader fails its last line becomes the
  // assertion message.
  const std::string command = std::string(CALYRA_PYTHON) + " " + PROFILE_READER + " " +
                              PROFILER_PY_DIR + " " + Path("p") + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> lines;
  char buf[512];
  while (fgets(buf, sizeof(buf), pipe) != nullptr) lines.emplace_back(buf);
  // Checked before the lines, since a reader that stopped early would otherwise show up only as a
  // wrong count.
  const int status = pclose(pipe);
  ASSERT_EQ(status, 0) << (lines.empty() ? "" : lines.back());
  // Three distinct records plus 200 ticks. fgets keeps the newline, which is why the expected
  // lines end in one.
  ASSERT_EQ(lines.size(), 203u);
  EXPECT_EQ(lines[0],
            "type=22 elapsed=250 description=read skip=0 log_info=info size=0 difference=0 "
            "pmon=0\n");
  // The buffer event carries no elapsed time; the reader prints 0 for it.
  EXPECT_EQ(lines[1],
            "type=7 elapsed=0 description=alloc skip=1 log_info= size=64 difference=64 pmon=0\n");
  EXPECT_EQ(lines[2],
            "type=10 elapsed=0 description= skip=0 log_info= size=0 difference=0 pmon=1\n");
}

TEST(ProfilerSchemaTest, UnlistedEventTypeIsKeptAsUnknown) {
  // Extension 162417399 (a message) holding type (1) = 12, then 19.
  for (const char type : {'\x0c', '\x13'}) {
    SCOPED_TRACE(static_cast<int>(type));
    // For type 12 the inner message is 08 0c, and the whole record is ba af c9 eb 04 02 08 0c,
    // where 02 is the inner length.
    std::string inner = std::string("\x08", 1) + type;
    std::string wire = "\xba\xaf\xc9\xeb\x04";  // tag: field 162417399, length-delimited
    wire += static_cast<char>(inner.size());
    wire += inner;
    ProfilerTimeslice record;
    ASSERT_TRUE(record.ParseFromString(wire));
    ASSERT_TRUE(record.HasExtension(MosaroTimeslice::mosaro));
    const MosaroTimeslice& m = record.GetExtension(MosaroTimeslice::mosaro);
    EXPECT_FALSE(m.has_type());
    EXPECT_EQ(m.type(), MosaroTimeslice::UNKNOWN);
    EXPECT_EQ(m.unknown_fields().field_count(), 1);
    // The unlisted number must survive a parse and a write, giving back the same bytes.
    EXPECT_EQ(record.SerializeAsString(), wire);
  }
  // Two names share one number here, so code using either name writes the same record.
  EXPECT_EQ(MosaroTimeslice::OSKB_D2H, MosaroTimeslice::OSK_BUFFER_COPY_DEVICE_TO_HOST);
  EXPECT_EQ(MosaroTimeslice::OSKB_H2D, 9);
}

// Eight threads record while a ninth keeps switching files: every file must
// split into whole records, none torn or interleaved.
TEST(ProfilerRaceTest, RecordsWhileTheWriterIsReplaced) {
  const util::ScratchDir scratch("profiler_race.");
  ASSERT_FALSE(scratch.path().empty());
  const std::string dir = scratch.path();
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::vector<std::thread> recorders;
  for (int t = 0; t < 8; ++t) {
    recorders.emplace_back([&, t] {
      // Length and letter both follow from t, so a mixed-up record shows: t = 2 gives 84 times
      // 'c', t = 7 gives 269 times 'h'.
      const std::string description(10 + 37 * t, 'a' + t);
      while (!stop.load()) {
        if (t % 2 == 0) {
          RecordProfilerEvent(MosaroTimeslice::IPU_TASK, t, "race", description, false);
        } else {
          RecordDeviceBufferEvent(MosaroTimeslice::BUFFER_ION, t, -t, "race", description, true);
        }
        // Changes the shared text from eight threads at once. The records pass the fixed text
        // "race", so this must not show up in them.
        SetProfilerLogInfo(description);
        ++written;
      }
    });
  }
  const int kFiles = 12;
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(StartProfiler(dir + "/" + std::to_string(i)));
    // Waits for 200 more completed rounds before the next switch, so recording is under way while
    // each file is open.
    const int target = written.load() + 200;
    while (written.load() < target) std::this_thread::yield();
  }
  // Stopped while the recorders still run, so closing the profile is raced as well as switching
  // it.
  StopProfiler();
  stop = true;
  for (std::thread& t : recorders) t.join();

  size_t total = 0;
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    int64_t last_end = 0;
    for (const ProfilerTimeslice& r : ReadProfile(dir + "/" + std::to_string(i))) {
      // File order must agree with time order; equal times are allowed.
      EXPECT_GE(r.end_time(), last_end);
      last_end = r.end_time();
      EXPECT_EQ(r.GetExtension(MosaroTimeslice::mosaro).log_info(), "race");
      const std::string& d = r.description();
      ASSERT_FALSE(d.empty());
      // Recovers the thread number from the first letter, then rebuilds the full text that thread
      // must have written.
      const int t = d[0] - 'a';
      EXPECT_EQ(d, std::string(10 + 37 * t, 'a' + t));
      ++total;
    }
  }
  // Guards against passing on empty files, for which the loop above checks nothing.
  EXPECT_GT(total, 0u);
}

}  // namespace
}  // namespace hardware
