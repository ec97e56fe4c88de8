// Two shared libraries, each with its own copy of the thread core, loaded
// into one process: each keeps its own live-thread registry, and each
// exports only its entry point.
#include <dlfcn.h>
#include <stdio.h>

#include <set>
#include <string>

#include "gtest/gtest.h"

namespace {

using Entry = int (*)(int, const char*);

std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
  std::set<std::string> names;
  FILE* nm = popen(("nm -D --defined-only " + library).c_str(), "r");
  if (nm == nullptr) return names;
  char line[512];
  while (fgets(line, sizeof(line), nm) != nullptr) {
    char address[64], type[8], name[400];
    if (sscanf(line, "%63s %7s %399s", address, type, name) == 3) names.insert(name);
  }
  pclose(nm);
  return names;
}

TEST(ThreadCopyTest, TwoCopiesKeepSeparateRegistries) {
  // Never unloaded: the copies' background threads run until the process ends.
  void* a = dlopen(THREAD_COPY_A, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  void* b = dlopen(THREAD_COPY_B, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(nullptr, a) << dlerror();
  ASSERT_NE(nullptr, b) << dlerror();
  Entry entry_a = reinterpret_cast<Entry>(dlsym(a, "thread_copy_entry"));
  Entry entry_b = reinterpret_cast<Entry>(dlsym(b, "thread_copy_entry"));
  ASSERT_NE(nullptr, entry_a);
  ASSERT_NE(nullptr, entry_b);
  ASSERT_NE(entry_a, entry_b);

  ASSERT_EQ(0, entry_a(1, "copyA"));
  ASSERT_EQ(0, entry_b(1, "copyB"));
  EXPECT_EQ(1, entry_a(2, "copyA"));
  EXPECT_EQ(0, entry_a(2, "copyB"));
  EXPECT_EQ(1, entry_b(2, "copyB"));
  EXPECT_EQ(0, entry_b(2, "copyA"));
  EXPECT_EQ(0, entry_a(3, ""));
  EXPECT_EQ(0, entry_b(3, ""));
  EXPECT_EQ(0, entry_a(2, "copyA"));
}

TEST(ThreadCopyTest, EachExportsOnlyItsEntry) {
  for (const char* library : {THREAD_COPY_A, THREAD_COPY_B}) {
    const std::set<std::string> names = DefinedDynamicSymbols(library);
    EXPECT_EQ(std::set<std::string>{"thread_copy_entry"}, names) << library;
  }
}

}  // namespace
