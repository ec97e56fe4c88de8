// Two shared libraries, each with its own copy of the base library, define
// the same flag name; loaded into one process they keep separate registries.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "base/commandlineflags.h"

DEFINE_string(shared_name, "host", "The test program's own flag of the same name.");

namespace {

using SetAndRead = const char* (*)(const char*);

TEST(FlagCopies, SameFlagNameInTwoLibrariesDoesNotCollide) {
  void* a = dlopen(FLAG_COPY_A, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(a, nullptr) << dlerror();
  void* b = dlopen(FLAG_COPY_B, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(b, nullptr) << dlerror();
  auto set_a = reinterpret_cast<SetAndRead>(dlsym(a, "FlagCopySetAndRead_a"));
  auto set_b = reinterpret_cast<SetAndRead>(dlsym(b, "FlagCopySetAndRead_b"));
  ASSERT_NE(set_a, nullptr);
  ASSERT_NE(set_b, nullptr);

  EXPECT_STREQ(set_a(nullptr), "default");
  EXPECT_STREQ(set_a("first"), "first");
  EXPECT_STREQ(set_b(nullptr), "default");
  EXPECT_STREQ(set_b("second"), "second");
  EXPECT_STREQ(set_a(nullptr), "first");
  EXPECT_EQ(FLAGS_shared_name, "host");
  base::SetFlagValueByName("shared_name", "mine");
  EXPECT_EQ(FLAGS_shared_name, "mine");
  EXPECT_STREQ(set_a(nullptr), "first");
  EXPECT_STREQ(set_b(nullptr), "second");
}

}  // namespace
