/*
 * Checks ApplySimulatorOptions by its effects: the entries it adds to the runtime's option list
 * and the warning it logs. That list and the flag are shared by the whole process, so the tests
 * compare sizes or look at the tail, and set the flag themselves before calling.
 */
#include "finish_raw/finish_raw/lib_osk/simulator_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "apps/halide/common/runtime_utils.h"
#include "platform/android/log.h"
#include "runtime/ipu/ipu_internal.h"

namespace {

// The options the runtime has gathered since the process started.
std::vector<std::string> RuntimeOptions() {
  std::vector<std::string> out;
  for (int i = 0; i < IPU::num_simulator_options(); ++i) out.push_back(IPU::simulator_options()[i]);
  return out;
}

bool Logged(const std::string& text) {
  for (const android_log::Record& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(ApplySimulatorOptionsTest, HandsEveryPairToTheRuntimeInOrder) {
  FLAGS_dump_to_sluice = false;
  const size_t before = RuntimeOptions().size();
  ApplySimulatorOptions("");
  EXPECT_EQ(RuntimeOptions().size(), before);
  ApplySimulatorOptions("trace:1,dump_path:/tmp/sim");
  const std::vector<std::string> options = RuntimeOptions();
  // The front entry plus the two pairs just added make three; the checks below would index out of
  // range on a shorter list.
  ASSERT_GE(options.size(), 3u);
  EXPECT_EQ(options.front(), "dummy_binary");
  EXPECT_EQ(options[options.size() - 2], "--trace=1");
  EXPECT_EQ(options.back(), "--dump_path=/tmp/sim");
}

TEST(ApplySimulatorOptionsTest, DumpToSluiceTakesTheOutputsDirectory) {
  FLAGS_dump_to_sluice = true;
  setenv("TEST_UNDECLARED_OUTPUTS_DIR", "/tmp/outputs", 1);
  ApplySimulatorOptions("trace:2");
  std::vector<std::string> options = RuntimeOptions();
  EXPECT_EQ(options[options.size() - 2], "--trace=2");
  EXPECT_EQ(options.back(), "--dump_path=/tmp/outputs");

  unsetenv("TEST_UNDECLARED_OUTPUTS_DIR");
  // Drops earlier records, so that Logged can match only what the next call writes.
  android_log::Clear();
  const size_t before = RuntimeOptions().size();
  ApplySimulatorOptions("");
  EXPECT_EQ(RuntimeOptions().size(), before);
  EXPECT_TRUE(
      Logged("$TEST_UNDECLARED_OUTPUTS_DIR is not defined, --dump_to_sluice option is ignored"));
  FLAGS_dump_to_sluice = false;
}

TEST(ApplySimulatorOptionsDeathTest, DumpPathBesideDumpToSluiceIsFatal) {
  FLAGS_dump_to_sluice = true;
  // The statement runs in a child process, so its abort neither ends the test program nor changes
  // the option list here.
  EXPECT_DEATH(ApplySimulatorOptions("dump_path:/tmp/x"),
               "Cannot specify both --dump_to_sluice and --dump_path options");
  FLAGS_dump_to_sluice = false;
}

}  // namespace
