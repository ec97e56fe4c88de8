// Reads a profile file back for tests: every record's product extension and
// its description, in file order; and the events a piece of code profiles.
#ifndef HOST_SW_API_TESTING_PROFILE_READER_H_
#define HOST_SW_API_TESTING_PROFILE_READER_H_

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "google/protobuf/io/zero_copy_stream_impl.h"
#include "google/protobuf/util/delimited_message_util.h"
#include "gtest/gtest.h"
#include "hardware/profiler/profiler.h"
#include "hardware/profiler/profiler.pb.h"

namespace osk_testing {

struct ProfileEvent {
  profiler::MosaroTimeslice mosaro;
  std::string description;
  int64_t elapsed_time = 0;
};

// Empty when the file cannot be opened.
inline std::vector<ProfileEvent> ReadProfileEvents(const std::string& path) {
  std::vector<ProfileEvent> events;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return events;
  google::protobuf::io::FileInputStream input(fd);
  input.SetCloseOnDelete(true);
  profiler::ProfilerTimeslice slice;
  bool clean_eof = false;
  while (google::protobuf::util::ParseDelimitedFromZeroCopyStream(&slice, &input, &clean_eof)) {
    ProfileEvent e;
    e.mosaro = slice.GetExtension(profiler::MosaroTimeslice::mosaro);
    e.description = slice.description();
    e.elapsed_time = slice.elapsed_time();
    events.push_back(std::move(e));
  }
  return events;
}

// The events of a profile started before `run` and stopped after it; the
// file is removed.
template <typename Run>
std::vector<ProfileEvent> ProfileEventsWhile(Run run) {
  char path[] = "/tmp/osk_test_profileXXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(hardware::StartProfiler(path));
  run();
  hardware::StopProfiler();
  std::vector<ProfileEvent> events = ReadProfileEvents(path);
  unlink(path);
  return events;
}

}  // namespace osk_testing

#endif  // HOST_SW_API_TESTING_PROFILE_READER_H_
