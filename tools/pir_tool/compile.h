// pir_tool compile: a serialised pipeline IR compiled statically on a device,
// as the server's start-up would compile an embedded cluster program, and
// what the compiled graph then holds.
#ifndef TOOLS_PIR_TOOL_COMPILE_H_
#define TOOLS_PIR_TOOL_COMPILE_H_

#include <cstdint>
#include <string>

#include "host_sw/api/osk_api.h"

namespace pir_tool {

// Creates one transfer node per DMA-mapped transfer stage of `blob`, of
// `width` x `height` (each transfer's compiled size when both are 0), and
// one padding node per name of a padded image buffer (an input's over its
// rectangle, a kernel result's over the first output's); then
// creates and compiles the graph statically for `device` (initialised) and
// returns:
//   "stp <id> <name> <bytes>" per STP program,
//   "blob <name> <bytes>" per data blob, and
//   the stripe configurations as StripeConfigurationsText gives them.
// A blob that does not parse gives false with `*error` set; every other
// inconsistency of the IR is fatal, as in the server.
bool CompileReport(const std::string& blob, OskDeviceHandle device, int32_t width, int32_t height,
                   std::string* report, std::string* error);

}  // namespace pir_tool

#endif  // TOOLS_PIR_TOOL_COMPILE_H_
