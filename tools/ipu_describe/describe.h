// Text form of an IPU description, for people reading it at a terminal.
#ifndef TOOLS_IPU_DESCRIBE_DESCRIBE_H_
#define TOOLS_IPU_DESCRIBE_DESCRIBE_H_

#include <ostream>

#include "hardware/interfaces/ipu_description.h"

namespace ipu_describe {

// Writes the unit counts, the network layout, the MIPI interfaces and the
// interrupt id ranges of `desc` (a built description) to `os`.
void DescribeIpu(const hardware::IpuDescription& desc, std::ostream& os);

}  // namespace ipu_describe

#endif  // TOOLS_IPU_DESCRIBE_DESCRIBE_H_
