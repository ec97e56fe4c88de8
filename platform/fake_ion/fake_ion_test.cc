// The fake ION allocator's records: kept only while a test asks for them,
// and only the newest, so that a long-running process does not grow.
#include "platform/fake_ion/fake_ion.h"

#include <fcntl.h>
#include <stdlib.h>

#include <vector>

#include "gtest/gtest.h"

namespace fake_ion {
namespace {

constexpr char kNode[] = "/dev/ion_fake_test";

TEST(FakeIonTest, RecordsAreKeptOnlyWhenAskedAndAreBounded) {
  unsetenv("ANDROID_LOG_CAPTURE");
  FakeIon ion;
  setenv("ANDROID_LOG_CAPTURE", "1", 1);
  platform::RegisterFakeDevice(kNode, &ion);
  const int fd = platform::dev::Open(kNode, O_RDWR);
  ASSERT_GE(fd, 0);
  IonFdData data{1, -1};
  platform::dev::Ioctl(fd, kIocFree, &data);
  EXPECT_TRUE(ion.requests().empty());

  ion.ClearRecords();  // asks for what follows
  for (size_t i = 0; i < FakeIon::kMaxRecords + 2; ++i) platform::dev::Ioctl(fd, kIocFree, &data);
  platform::dev::Ioctl(fd, kIocShare, &data);
  const std::vector<unsigned long> requests = ion.requests();
  ASSERT_EQ(requests.size(), FakeIon::kMaxRecords);
  EXPECT_EQ(requests.back(), kIocShare);
  EXPECT_EQ(requests.front(), kIocFree);
  platform::dev::Close(fd);
  platform::RegisterFakeDevice(kNode, nullptr);
}

}  // namespace
}  // namespace fake_ion
