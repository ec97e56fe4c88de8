#include "host_sw/api/ipu_config_debug_utils.h"

#include "base/logging.h"
#include "hardware/hal/hardware_setup.h"

namespace {

std::string& DebugFsRoot() {
  static std::string* root = new std::string;
  return *root;
}

// The file is read directly, never through a shell: nothing in the path is
// interpreted, and a missing file is an ordinary failure, not a fatal one.
std::string ReadChannelFile(int32_t channel, const char* leaf) {
  std::string path = hardware::IpuDmaChannelDebugPath(channel, leaf);
  if (!DebugFsRoot().empty()) {
    path = DebugFsRoot() + path.substr(std::string(hardware::kIpuDebugFsDirectory).size());
  }
  std::string content;
  if (!hardware::ReadIpuDebugFile(path, &content)) {
    LOG(ERROR) << "Can't read " << path;
    return std::string();
  }
  return content;
}

}  // namespace

std::string ReadDmaChannelRegisters(int32_t channel) { return ReadChannelFile(channel, "regs"); }

std::string ReadDmaChannelStats(int32_t channel) { return ReadChannelFile(channel, "stats"); }

void LogDmaChannelDebugInfo(int32_t channel) {
  LOG(INFO) << "(debugfs) DmaChannel CSRs for channel: " << channel << "\n";
  LOG(INFO) << ReadDmaChannelRegisters(channel);
  LOG(INFO) << "(debugfs) DmaChannel Stats for channel: " << channel << "\n";
  LOG(INFO) << ReadDmaChannelStats(channel);
}

namespace osk_internal {
void SetIpuDebugFsRootForTesting(const std::string& root) { DebugFsRoot() = root; }
}  // namespace osk_internal
