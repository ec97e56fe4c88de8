// Runs under the preload shim with the fake kelm and ION drivers listed in
// CALYRA_FAKE_DRIVERS: every call below is a plain libc call.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "gtest/gtest.h"
#include "platform/fake_ion/fake_ion.h"
#include "platform/fake_kelm/fake_kelm.h"

namespace {

// The pointer comparison shows that the drivers the shim loaded registered the same singletons
// this test links against. The tests below depend on that when they inspect the fakes directly.
TEST(PreloadShim, LoadedTheDriversNamedInTheEnvironment) {
  ASSERT_NE(getenv("LD_PRELOAD"), nullptr) << "run this test through ctest";
  EXPECT_EQ(platform::FakeDeviceForPath("/dev/kelm_sm"), &fake_kelm::Instance());
  EXPECT_EQ(platform::FakeDeviceForPath("/dev/ion"), &fake_ion::Instance());
}

TEST(PreloadShim, RoutesRegisteredPathsAndTheirDescriptors) {
  // The fake is one object for the whole process, so state left by another test has to go first.
  fake_kelm::Instance().Reset();
  EXPECT_EQ(access("/dev/kelm_sm", F_OK), 0);
  int kelm = open("/dev/kelm_sm", O_RDONLY);
  ASSERT_GE(kelm, 0);
  int64_t state = 0;
  ASSERT_EQ(ioctl(kelm, fake_kelm::kIocGetState, &state), 0);
  EXPECT_EQ(state, fake_kelm::kStateIdle);

  // The update buffer travels through ION as a real, mappable descriptor.
  int64_t shared = -1;
  // The descriptor number comes back in a 64-bit slot, hence the casts to int further down.
  ASSERT_EQ(ioctl(kelm, fake_kelm::kIocGetUpdateBuf, &shared), 0);
  int ion = openat(AT_FDCWD, "/dev/ion", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(ion, 0);
  fake_ion::IonFdData data = {0, static_cast<int32_t>(shared)};
  ASSERT_EQ(ioctl(ion, fake_ion::kIocImport, &data), 0);
  // Closing the received descriptor before mapping shows that the imported handle alone keeps the
  // buffer reachable.
  ASSERT_EQ(close(static_cast<int>(shared)), 0);
  // Cleared so that the descriptor mapped below has to come from the map request and not from the
  // import.
  data.fd = 0;
  ASSERT_EQ(ioctl(ion, fake_ion::kIocMap, &data), 0);
  void* p =
      mmap(nullptr, fake_kelm::kUpdateBufferSize, PROT_READ | PROT_WRITE, MAP_SHARED, data.fd, 0);
  ASSERT_NE(p, MAP_FAILED);
  memcpy(p, "boot", 4);
  // Only the first record is filled; its 4 matches the four bytes of "boot" just copied, and the
  // other three records are zero.
  fake_kelm::UpdateRecord records[4] = {{0, 0, 0, 4}};
  ASSERT_EQ(ioctl(kelm, fake_kelm::kIocPostUpdateBuf, records), 0);
  ASSERT_EQ(fake_kelm::Instance().posts().size(), 1u);
  EXPECT_EQ(fake_kelm::Instance().posts()[0].images[0], "boot");
  EXPECT_EQ(munmap(p, fake_kelm::kUpdateBufferSize), 0);
  EXPECT_EQ(close(data.fd), 0);
  EXPECT_EQ(close(ion), 0);
  EXPECT_EQ(close(kelm), 0);
  EXPECT_EQ(fake_kelm::Instance().open_descriptors(), 0);
  // No handle was freed explicitly, so this expects closing the ION descriptor to drop the
  // imported one.
  EXPECT_EQ(fake_ion::Instance().live_handles(), 0);

  // A descriptor once closed is no longer the fake's.
  EXPECT_EQ(platform::FakeDeviceForFd(kelm), nullptr);
  // An absent device has to look like a missing node: access and open return -1, and open sets
  // ENOENT.
  fake_kelm::Instance().set_present(false);
  EXPECT_EQ(access("/dev/kelm_sm", F_OK), -1);
  EXPECT_EQ(open("/dev/kelm_sm", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  fake_kelm::Instance().Reset();
}

TEST(PreloadShim, LeavesEverythingElseToLibc) {
  char path[] = "/tmp/preload_test.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "plain", 5), 5);
  ASSERT_EQ(close(fd), 0);
  fd = open(path, O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[8] = {};
  EXPECT_EQ(read(fd, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "plain");
  void* p = mmap(nullptr, 5, PROT_READ, MAP_PRIVATE, fd, 0);
  ASSERT_NE(p, MAP_FAILED);
  EXPECT_EQ(memcmp(p, "plain", 5), 0);
  munmap(p, 5);
  // A terminal request on a regular file fails with ENOTTY, which shows that the call reached the
  // kernel with its own error intact.
  EXPECT_EQ(ioctl(fd, 0x5401 /* TCGETS */, buf), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(close(fd), 0);
  // The mode travels as a variadic argument. If it were lost and became 0, the R_OK check below
  // would fail for an ordinary user.
  int created = open((std::string(path) + ".new").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(created, 0);
  EXPECT_EQ(close(created), 0);
  EXPECT_EQ(access((std::string(path) + ".new").c_str(), R_OK), 0);
  unlink((std::string(path) + ".new").c_str());
  unlink(path);
  EXPECT_EQ(open("/dev/not_a_fake_node", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

// CMakeLists.txt names the pair: the first path opens as the second.
TEST(PreloadShim, OpensTheRedirectedPathElsewhere) {
  const char* pair = getenv("CALYRA_REDIRECT_OPEN");
  ASSERT_NE(pair, nullptr) << "run this test through ctest";
  // Splits at the first '=', as the shim does: "/a=/b" gives "/a" and "/b".
  const std::string from(pair, strchr(pair, '=') - pair);
  const std::string to = strchr(pair, '=') + 1;
  // Leftovers of an earlier run could satisfy or spoil the checks below.
  unlink(from.c_str());
  unlink(to.c_str());
  int fd = open(from.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "first", 5), 5);
  ASSERT_EQ(close(fd), 0);
  // The shim does not redirect access(), so this looks at the literal path and shows that nothing
  // was created there.
  EXPECT_EQ(access(from.c_str(), F_OK), -1);
  // Without O_CREAT this open succeeds only if openat is redirected to the file made above.
  fd = openat(AT_FDCWD, from.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "+at", 3), 3);
  ASSERT_EQ(close(fd), 0);
  EXPECT_EQ(access(from.c_str(), F_OK), -1);

  char buf[16] = {};
  fd = open(to.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Five bytes of "first" and three of "+at" make 8, so both opens reached the same file.
  EXPECT_EQ(read(fd, buf, sizeof buf), 8);
  EXPECT_STREQ(buf, "first+at");
  EXPECT_EQ(close(fd), 0);

  // Only that exact path: one with a suffix opens where it says.
  const std::string longer = from + "x";
  fd = open(longer.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(close(fd), 0);
  EXPECT_EQ(access(longer.c_str(), F_OK), 0);
  unlink(longer.c_str());
  unlink(to.c_str());
}

}  // namespace
