// The simulator options of the command line: "<key0>:<val0>,<key1>:<val1>".
#ifndef APPS_HALIDE_COMMON_SIMULATOR_OPTIONS_UTILS_H_
#define APPS_HALIDE_COMMON_SIMULATOR_OPTIONS_UTILS_H_

#include <string>
#include <utility>
#include <vector>

// The (key, value) pairs of `options` in their order; an empty string gives
// none. An empty piece (a hanging comma) and a piece without exactly one
// ":" are fatal.
std::vector<std::pair<std::string, std::string>> ParseSimulatorOptions(const std::string& options);

#endif  // APPS_HALIDE_COMMON_SIMULATOR_OPTIONS_UTILS_H_
