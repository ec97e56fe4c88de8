// The STP debug print: an STP program that stops at a debug point raises an
// interrupt with a 16-bit code; the description for that STP and code names
// literal text and STP memories whose contents are printed in hexadecimal.
#ifndef HOST_SW_API_DEBUG_H_
#define HOST_SW_API_DEBUG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host_sw/api/compiled_graph.h"
#include "host_sw/api/debug_description.h"
#include "host_sw/api/device.h"

struct OskJob;

struct DebugOperand {
  bool halo = false;
  bool scalar = false;
  int32_t memory_type = 0;
};

// (name, index) of a memory operand; fatal for a name that is not all
// letters or text after the index.
std::pair<std::string, int32_t> ParseDebugOperand(const std::string& op);
// Fatal for an unknown name.
const DebugOperand& LookupDebugOperand(const std::string& name);

// The text of `description` for STP `stp_id`, with the memories read
// through the device's HAL. A failed read is logged and shows zeros.
std::string FormatStpDebugText(OskAbstractDevice* device, int32_t stp_id,
                               const StpDebugDescription& description);
// FormatStpDebugText written to standard output as it is.
void PrintStpDebugInfo(OskAbstractDevice* device, int32_t stp_id,
                       const StpDebugDescription& description);

// The graph's description for that STP and code; an absent one is entered
// empty (and prints nothing).
StpDebugDescription& GetStpDebugDescription(OskCompiledGraph* compiled_graph, int32_t stp_id,
                                            int32_t code);
// The description of the job's graph for the interrupt `code` of STP
// `stp_id`, printed from the job's device.
void PrintStpDebugInfo(uint32_t stp_id, int32_t code, OskJob* job);

#endif  // HOST_SW_API_DEBUG_H_
