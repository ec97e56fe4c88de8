// The hardware configuration of every IPU variant the server can meet,
// compiled in and selected by the hardware id that the IPU driver reports.
#ifndef HARDWARE_CONFIG_BUILTIN_HARDWARE_CONFIG_H_
#define HARDWARE_CONFIG_BUILTIN_HARDWARE_CONFIG_H_

#include <cstdint>

#include "hardware/config/runtime_hardware_config.h"

namespace hardware {

// Returns the configuration of `hardware_id`: the declared defaults with the
// values of that IPU variant written over them. Valid ids are 3 and 5 to 19;
// any other id (negative ids arrive here as large unsigned values) is the fatal
// check "Check failed: false invalid hardware id".
RuntimeHardwareConfig BuiltinHardwareConfig(uint32_t hardware_id);

}  // namespace hardware

#endif  // HARDWARE_CONFIG_BUILTIN_HARDWARE_CONFIG_H_
