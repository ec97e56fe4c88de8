/*
 * Splits the option string at commas, then each piece at colons, and ends the process on a
 * malformed piece.
 */
#include "apps/halide/common/simulator_options_utils.h"

#include "absl/strings/str_split.h"
#include "base/logging.h"

std::vector<std::pair<std::string, std::string>> ParseSimulatorOptions(const std::string& options) {
  std::vector<std::pair<std::string, std::string>> result;
  // Splitting an empty string yields one empty piece, which the check in the loop would take for a
  // hanging comma.
  if (options.empty()) return result;
  for (const std::string& pair : std::vector<std::string>(absl::StrSplit(options, ','))) {
    CHECK(!pair.empty()) << "Empty option specified or hanging comma at end of string";
    const std::vector<std::string> key_value = absl::StrSplit(pair, ':');
    CHECK_EQ(key_value.size(), 2) << "Incorrect simulator option formatting: " << pair << "\n"
                                  << "Usage: --simulator_options=<key0>:<val0>,<key1>:<val1>,... ";
    result.emplace_back(key_value[0], key_value[1]);
  }
  return result;
}
