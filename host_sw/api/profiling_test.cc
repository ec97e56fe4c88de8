// The profiler events of device buffers and timers, read back from the
// profile file.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/time_helpers.h"
#include "google/protobuf/io/zero_copy_stream_impl.h"
#include "google/protobuf/util/delimited_message_util.h"
#include "gtest/gtest.h"
#include "hardware/lib/ion/ion.h"
#include "hardware/profiler/profiler.h"
#include "host_sw/api/device_buffer.h"
#include "host_sw/api/scoped_timer.h"
#include "host_sw/api/testing/recording_ion.h"

namespace {

using profiler::MosaroTimeslice;

// Returns the timeslice extension of each record and appends the record's own description to
// `descriptions`, so index i refers to the same record in both vectors. Failures are reported with
// EXPECT because ASSERT returns without a value and so cannot be used in a function that returns
// one.
std::vector<MosaroTimeslice> ReadProfile(const std::string& path,
                                         std::vector<std::string>* descriptions) {
  std::vector<MosaroTimeslice> events;
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  google::protobuf::io::FileInputStream input(fd);
  // The stream owns `fd` from here on and closes it when it goes out of scope.
  input.SetCloseOnDelete(true);
  profiler::ProfilerTimeslice slice;
  // The parser returns false both at the end of the file and on a damaged record. It sets this
  // flag in the first case alone, so the check after the loop tells a complete profile from a
  // truncated one.
  bool clean_eof = false;
  while (google::protobuf::util::ParseDelimitedFromZeroCopyStream(&slice, &input, &clean_eof)) {
    events.push_back(slice.GetExtension(MosaroTimeslice::mosaro));
    descriptions->push_back(slice.description());
  }
  EXPECT_TRUE(clean_eof);
  return events;
}

TEST(ProfilingTest, BuffersAndTimersRecordTheirEvents) {
  ion_internal::ResetInterfaceGeneration();
  osk_testing::InstallRecordingIon(false);
  char path[] = "/tmp/host_api_profileXXXXXX";
  // mkstemp writes the final name into `path`, which is why that is a writable array and not a
  // pointer to a literal.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(hardware::StartProfiler(path));
  hardware::SetProfilerLogInfo("phase one");

  OskDeviceBufferHandle heap = nullptr;
  OskDeviceBufferHandle ion = nullptr;
  // The two sizes select the two kinds of buffer: the expected events below show 100 bytes coming
  // from malloc and 4096 from ION.
  ASSERT_EQ(OskQuarnCreateDeviceBufferSimple(100, 0, &heap), OSK_SUCCESS);
  ASSERT_EQ(OskQuarnCreateDeviceBufferSimple(4096, 0, &ion), OSK_SUCCESS);
  OskQuarnDeleteDeviceBuffer(heap);
  OskQuarnDeleteDeviceBuffer(ion);
  { ScopedTimer timer(MosaroTimeslice::AP_READ); }
  Timer timer;
  timer.Start();
  timer.Stop(MosaroTimeslice::ASYNC_TASK, "label", "description", true);
  hardware::StopProfiler();
  // Off: nothing is recorded, and a Stop without Start does not stop the
  // process.
  Timer unstarted;
  unstarted.Stop(MosaroTimeslice::ASYNC_TASK, "label", "description", true);

  std::vector<std::string> descriptions;
  const std::vector<MosaroTimeslice> events = ReadProfile(path, &descriptions);
  // Removed before the first ASSERT on the events, so a failing check does not leave the file
  // behind.
  unlink(path);
  // Four buffer events, one scoped timer and one explicit timer. The Stop after StopProfiler adds
  // none, because it returns before it touches the timer. The indexing below relies on this count.
  ASSERT_EQ(events.size(), 6u);
  const struct {
    MosaroTimeslice::EventType type;
    int64_t difference;
    const char* log_info;
  } expected[] = {{MosaroTimeslice::BUFFER_MALLOC, 100, "malloc"},
                  {MosaroTimeslice::BUFFER_ION, 4096, "ion"},
                  {MosaroTimeslice::BUFFER_MALLOC, -100, "malloc"},
                  {MosaroTimeslice::BUFFER_ION, -4096, "ion"}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(events[i].type(), expected[i].type) << i;
    EXPECT_EQ(events[i].device_buffer().difference(), expected[i].difference) << i;
    EXPECT_EQ(events[i].log_info(), expected[i].log_info) << i;
    EXPECT_EQ(descriptions[i], "phase one") << i;
  }
  // Totals after each change.
  EXPECT_EQ(events[0].device_buffer().size_bytes(), 100u);
  EXPECT_EQ(events[3].device_buffer().size_bytes(), 0u);
  EXPECT_EQ(events[4].type(), MosaroTimeslice::AP_READ);
  // The scoped timer's event has an empty label and carries the log info set above as its
  // description, whereas the explicit Stop below keeps the description it was given.
  EXPECT_EQ(events[4].log_info(), "");
  EXPECT_EQ(descriptions[4], "phase one");
  EXPECT_EQ(events[5].type(), MosaroTimeslice::ASYNC_TASK);
  EXPECT_EQ(events[5].log_info(), "label");
  EXPECT_EQ(descriptions[5], "description");
}

TEST(ProfilingDeathTest, StopWithoutStartIsFatalWhileProfiling) {
  // The file is made in the parent, which outlives the death test's child process and can unlink
  // it. The profiler starts inside the child, so profiling stays off in the parent.
  char path[] = "/tmp/host_api_profileXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_DEATH(
      {
        hardware::StartProfiler(path);
        Timer timer;
        timer.Stop(MosaroTimeslice::ASYNC_TASK, "label", "description", true);
      },
      "Check failed: start_time_valid_ Timer: Start was not called before Stop");
  unlink(path);
}

}  // namespace
