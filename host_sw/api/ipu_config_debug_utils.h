// Dumps of a DMA channel's debug files (its registers and its statistics)
// from the IPU driver's debug file system into the log, for diagnosing a
// transfer that went wrong.
#ifndef HOST_SW_API_IPU_CONFIG_DEBUG_UTILS_H_
#define HOST_SW_API_IPU_CONFIG_DEBUG_UTILS_H_

#include <cstdint>
#include <string>

// The content of the channel's "regs" (or "stats") debug file. A file that
// cannot be read gives an empty text and an ERROR line naming it.
std::string ReadDmaChannelRegisters(int32_t channel);
std::string ReadDmaChannelStats(int32_t channel);

// Four INFO lines: a heading and the register text, a heading and the
// statistics text.
void LogDmaChannelDebugInfo(int32_t channel);

namespace osk_internal {
// Replaces the debug file system's root directory (ending in "/") for the
// calls above; an empty root restores the driver's own. For tests.
void SetIpuDebugFsRootForTesting(const std::string& root);
}  // namespace osk_internal

#endif  // HOST_SW_API_IPU_CONFIG_DEBUG_UTILS_H_
