/*
 * Turns a device path into a configured IPU description and creates HALs from it. Configuration
 * opens the node, queries the driver once, merges the answer into the built-in configuration and
 * closes the node again. Each HAL then opens the node anew, so configuration has to come first.
 * Separate helpers locate and read the driver's debug files.
 */
#include "hardware/hal/hardware_setup.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "base/logging.h"
#include "hardware/config/build_ipu_description.h"
#include "hardware/config/builtin_hardware_config.h"
#include "hardware/hal/ipu_driver_commands.h"
#include "hardware/hal/ipu_hardware_hal.h"
#include "platform/device/device.h"

namespace hardware {

const char kIpuDebugFsDirectory[] = "/sys/kernel/debug/mosaro/";
const char kIpuDebugFsDmaChannel[] = "dma/channel";

namespace {
std::string ErrnoText(int err) {
  char buf[128];
  // The returned pointer must be used, not buf: the GNU strerror_r may return a static string and
  // leave buf unwritten.
  return strerror_r(err, buf, sizeof(buf));
}
}  // namespace

MipiInterfaceDescription HardwareSetup::GetMipiInputInterface(int32_t index) const {
  CHECK_GE(index, 0);
  // The check against 0 comes first because the cast would turn a negative index into a huge
  // value.
  CHECK_LT(static_cast<size_t>(index), ipu_desc_.mipi_desc.input_interfaces.size());
  return ipu_desc_.mipi_desc.input_interfaces[index];
}

MipiInterfaceDescription HardwareSetup::GetMipiOutputInterface(int32_t index) const {
  CHECK_GE(index, 0);
  CHECK_LT(static_cast<size_t>(index), ipu_desc_.mipi_desc.output_interfaces.size());
  return ipu_desc_.mipi_desc.output_interfaces[index];
}

int IpuHardwareSetup::OpenDevice() const {
  CHECK(!device_path_.empty());
  int fd = platform::dev::Open(device_path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    LOG(ERROR) << "Failed to open IPU device. Error: " << ErrnoText(errno)
               << " File: " << device_path_;
    return -1;
  }
  return fd;
}

int IpuHardwareSetup::ConfigureHardware(const std::string& device_path) {
  device_path_ = device_path.empty() ? "/dev/mosaro" : device_path;
  const int fd = OpenDevice();
  if (fd < 0) return -1;

  mosaro_driver::IpuCapabilities caps = {};
  if (platform::dev::Ioctl(fd, mosaro_driver::MO_GET_IPU_CAPABILITIES, &caps) < 0) {
    // Saved at once, since logging and closing may overwrite errno before it is returned.
    const int err = errno;
    LOG(ERROR) << "Failed to get IPU capabilities. Error: " << ErrnoText(err);
    platform::dev::Close(fd);
    return -err;
  }
  version_major_ = caps.version_major;
  version_minor_ = caps.version_minor;
  version_increment_ = caps.version_increment;
  VLOG(1) << "version = " << caps.version_major << "." << caps.version_minor << "."
          << caps.version_increment << " running on QEMU = " << (caps.is_simulator ? 1 : 0)
          << " hardware id = " << caps.hardware_id << "\n";

  // This assignment replaces the whole configuration, so the driver's counts must be written after
  // it, and the description built only once they are in place.
  hw_cfg_ = BuiltinHardwareConfig(caps.hardware_id);
  hw_cfg_.num_stencil_processors = static_cast<int32_t>(caps.num_stps);
  hw_cfg_.num_line_buffer_pools = static_cast<int32_t>(caps.num_lbps);
  hw_cfg_.interrupt_controller_config.num_interrupts = static_cast<int32_t>(caps.num_interrupts);
  hw_cfg_.dma_config.num_channels = static_cast<int32_t>(caps.num_dma_channels);
  // The simulator flag wins when both flags are set; with neither set the platform is a real
  // device.
  hw_cfg_.execution_platform =
      caps.is_simulator ? kPlatformEmulation : (caps.is_fpga ? kPlatformFpga : kPlatformDevice);

  BuildIpuDescription(hw_cfg_, &compiler_settings_, &ipu_desc_);
  platform::dev::Close(fd);
  return 0;
}

HalInterface* IpuHardwareSetup::CreateHal() {
  // A positive entry count serves as the sign that the description has been built.
  CHECK_GT(ipu_desc_.stp_desc.scalar_memory_entries_, 0);
  const int fd = OpenDevice();
  if (fd < 0) return nullptr;
  // The HAL receives a pointer into this setup, not a copy, which is why the setup must outlive
  // it.
  return new IpuHardwareHal(fd, &ipu_desc_);
}

std::unique_ptr<IpuHardwareSetup> CreateIpuHardwareSetup(const std::string& device_path) {
  std::unique_ptr<IpuHardwareSetup> setup(new IpuHardwareSetup());
  CHECK(setup.get());
  const int ret = setup->ConfigureHardware(device_path);
  if (ret != 0) {
    LOG(ERROR) << "ConfigureHardware failed with return code " << ret << "\n";
    return nullptr;
  }
  return setup;
}

std::string IpuDmaChannelDebugPath(int32_t channel, const std::string& leaf) {
  // Channel 3 with leaf "regs" gives "/sys/kernel/debug/mosaro/dma/channel3/regs".
  return std::string(kIpuDebugFsDirectory) + kIpuDebugFsDmaChannel + std::to_string(channel) + "/" +
         leaf;
}

bool ReadIpuDebugFile(const std::string& path, std::string* content) {
  // Cleared before opening, so a failed open leaves it empty; a read error later can leave the
  // part read so far.
  content->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      // Zero means end of file and success; a negative count other than an interrupted read means
      // failure.
      return n == 0;
    }
    content->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace hardware
