/*
 * Forwards parsed simulator options to the Halide IPU runtime one at a time; the whole string is
 * parsed before the first pair is handed over.
 */
#include "finish_raw/finish_raw/lib_osk/simulator_options.h"

#include <cstdlib>

#include "apps/halide/common/runtime_utils.h"
#include "apps/halide/common/simulator_options_utils.h"
#include "base/logging.h"
#include "runtime/ipu/ipu.h"

void ApplySimulatorOptions(const std::string& options) {
  for (const auto& [key, value] : ParseSimulatorOptions(options)) {
    if (key == "dump_path") {
      CHECK(!FLAGS_dump_to_sluice)
          << "Cannot specify both --dump_to_sluice and --dump_path options";
    }
    halide_ipu_add_simulator_option(key.c_str(), value.c_str());
  }
  // Runs after the loop, so the directory's dump_path follows the string's pairs; the CHECK above
  // rules out a dump_path from both sources.
  if (FLAGS_dump_to_sluice) {
    const char* dir = getenv("TEST_UNDECLARED_OUTPUTS_DIR");
    if (dir != nullptr) {
      halide_ipu_add_simulator_option("dump_path", dir);
    } else {
      LOG(WARNING) << "$TEST_UNDECLARED_OUTPUTS_DIR is not defined, "
                   << "--dump_to_sluice option is ignored";
    }
  }
}
