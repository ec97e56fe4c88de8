/*
 * Drives one path through the device seam with a fake that counts its calls, from registration
 * over open, ioctl, mmap and close to the route's removal, after which calls reach libc again. The
 * test is one sequence: later checks rely on counts left by earlier steps.
 */
#include "platform/device/device.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include "gtest/gtest.h"

namespace {

// A fake that hands out eventfds and answers one ioctl with the descriptor.
class EchoDevice : public platform::FakeDevice {
 public:
  int Open(int) override {
    ++opens;
    return eventfd(0, EFD_CLOEXEC);
  }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    if (request != 42) {
      errno = ENOTTY;
      return -1;
    }
    *static_cast<int*>(arg) = fd;
    return 0;
  }
  int Close(int fd) override {
    ++closes;
    return FakeDevice::Close(fd);
  }
  bool Present() override { return present; }
  int opens = 0, closes = 0;
  bool present = true;
};

TEST(DeviceSeam, RoutesRegisteredPathsAndTheirDescriptorsOnly) {
  EchoDevice fake;
  platform::RegisterFakeDevice("/dev/echo_test", &fake);
  int fd = platform::dev::Open("/dev/echo_test", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform::FakeDeviceForFd(fd), &fake);
  int got = -1;
  EXPECT_EQ(platform::dev::Ioctl(fd, 42, &got), 0);
  EXPECT_EQ(got, fd);
  EXPECT_EQ(platform::dev::Ioctl(fd, 7, &got), -1);
  EXPECT_EQ(errno, ENOTTY);
  // EchoDevice does not override Mmap, so the base class answers with ENODEV.
  void* p = platform::dev::Mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  EXPECT_EQ(p, MAP_FAILED);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(platform::dev::Close(fd), 0);
  EXPECT_EQ(fake.closes, 1);
  EXPECT_EQ(platform::FakeDeviceForFd(fd), nullptr);

  // Open must now fail before it reaches the fake: opens stays at 1, the count from the first
  // Open.
  fake.present = false;
  EXPECT_EQ(platform::dev::Access("/dev/echo_test", F_OK), -1);
  EXPECT_EQ(platform::dev::Open("/dev/echo_test", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(fake.opens, 1);

  // The registry holds a bare pointer to this local, so the route has to go before fake leaves
  // scope.
  platform::RegisterFakeDevice("/dev/echo_test", nullptr);
  EXPECT_EQ(platform::dev::Open("/dev/echo_test", O_RDWR), -1);  // libc: no such node
  EXPECT_EQ(platform::dev::Access("/dev/null", F_OK), 0);
}

}  // namespace
