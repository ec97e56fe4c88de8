// The command line's simulator options handed to the Halide IPU runtime.
#ifndef FINISH_RAW_FINISH_RAW_LIB_OSK_SIMULATOR_OPTIONS_H_
#define FINISH_RAW_FINISH_RAW_LIB_OSK_SIMULATOR_OPTIONS_H_

#include <string>

// Hands every "<key>:<value>" pair of `options` (see ParseSimulatorOptions)
// to the runtime's simulator option list, in order; with --dump_to_sluice
// also ("dump_path", $TEST_UNDECLARED_OUTPUTS_DIR), or a WARNING when that is
// unset. A "dump_path" option together with --dump_to_sluice and a malformed
// string are fatal.
void ApplySimulatorOptions(const std::string& options);

#endif  // FINISH_RAW_FINISH_RAW_LIB_OSK_SIMULATOR_OPTIONS_H_
