// The description of the IPU in use and the factory of its hardware access
// layer. IpuHardwareSetup asks the IPU driver for its capabilities, takes the
// built-in configuration of the reported hardware id, writes the driver's unit
// counts over it and builds the IPU description from the result.
#ifndef HARDWARE_HAL_HARDWARE_SETUP_H_
#define HARDWARE_HAL_HARDWARE_SETUP_H_

#include <cstdint>
#include <memory>
#include <string>

#include "hardware/config/runtime_hardware_config.h"
#include "hardware/hal/hal_interface.h"
#include "hardware/interfaces/ipu_description.h"

namespace hardware {

class HardwareSetup {
 public:
  virtual ~HardwareSetup() = default;

  // A new HAL owned by the caller, or null. The setup must outlive it.
  virtual HalInterface* CreateHal() = 0;
  // 0 or a negative code.
  virtual int ConfigureHardware(const std::string& device_path) = 0;

  const IpuDescription* GetIpuDescription() const { return &ipu_desc_; }
  const DmaDescription* GetDmaDescription() const { return &ipu_desc_.dma_desc; }
  const common::hardware::InterruptDescription* GetInterruptDescription() const {
    return &ipu_desc_.interrupt_desc;
  }
  const MipiDescription* GetMipiDescription() const { return &ipu_desc_.mipi_desc; }
  int32_t GetHardwareId() const { return ipu_desc_.hardware_id; }
  virtual uint32_t GetVersionMajor() const = 0;
  virtual uint32_t GetVersionMinor() const = 0;
  virtual uint32_t GetVersionIncrement() const = 0;
  int32_t GetExecutionPlatform() const { return hw_cfg_.execution_platform; }
  int32_t GetNumStencilProcessors() const { return ipu_desc_.num_stencil_processors; }
  int32_t GetNumLineBufferPools() const { return ipu_desc_.num_line_buffer_pools; }
  int32_t GetMaxNumLineBuffers() const { return ipu_desc_.lbp_desc.max_num_line_buffers; }
  int32_t GetMaxNumLineBufferConsumers() const {
    return ipu_desc_.lbp_desc.max_num_line_buffer_consumers;
  }
  int32_t GetMaxNumLineBufferChannels() const {
    return ipu_desc_.lbp_desc.max_num_line_buffer_channels;
  }
  int32_t GetMaxNumLineBufferFbRows() const {
    return ipu_desc_.lbp_desc.max_num_line_buffer_fb_rows;
  }
  int32_t GetLineBufferPoolSizeKbytes() const { return ipu_desc_.lbp_desc.size_kbytes; }
  int32_t GetNumDmaChannels() const { return ipu_desc_.dma_desc.num_channels; }
  int32_t GetNumInterrupts() const { return ipu_desc_.num_interrupts; }
  int32_t GetNumMipiInputInterfaces() const {
    return ipu_desc_.mipi_desc.num_mipi_input_interfaces;
  }
  int32_t GetNumMipiOutputInterfaces() const {
    return ipu_desc_.mipi_desc.num_mipi_output_interfaces;
  }
  // `index` must be below the number of interfaces in the list (fatal check).
  MipiInterfaceDescription GetMipiInputInterface(int32_t index) const;
  MipiInterfaceDescription GetMipiOutputInterface(int32_t index) const;
  StpDescription GetStpDescription() const { return ipu_desc_.stp_desc; }
  LbpDescription GetLbpDescription() const { return ipu_desc_.lbp_desc; }
  MipiDescription GetMipiDescriptionCopy() const { return ipu_desc_.mipi_desc; }
  int32_t GetClockPeriodPs() const { return ipu_desc_.clock_period_ps; }

  // The stored configuration, from which the host API builds its own description.
  const RuntimeHardwareConfig& hw_cfg() const { return hw_cfg_; }

 protected:
  IpuDescription ipu_desc_;
  RuntimeHardwareConfig hw_cfg_;
  RuntimeCompilerConfig compiler_settings_;
};

class IpuHardwareSetup : public HardwareSetup {
 public:
  IpuHardwareSetup() = default;

  // A new IpuHardwareHal with a descriptor of its own, or null when the node
  // cannot be opened. Fatal when the setup was never configured.
  HalInterface* CreateHal() override;
  // Empty path: "/dev/mosaro". -1 when the node cannot be opened, -errno when
  // the capabilities cannot be read; fatal for an unknown hardware id. Call
  // once per setup (the MIPI lists of the description are appended to).
  int ConfigureHardware(const std::string& device_path) override;

  uint32_t GetVersionMajor() const override { return version_major_; }
  uint32_t GetVersionMinor() const override { return version_minor_; }
  uint32_t GetVersionIncrement() const override { return version_increment_; }
  const std::string& device_path() const { return device_path_; }

 private:
  // The node's descriptor, or -1 after the error line.
  int OpenDevice() const;

  std::string device_path_ = "/dev/mosaro";
  uint32_t version_major_ = 0;
  uint32_t version_minor_ = 0;
  uint32_t version_increment_ = 0;
};

// A configured setup for `device_path` (empty: "/dev/mosaro"), owned by the
// caller, or null after the error lines.
std::unique_ptr<IpuHardwareSetup> CreateIpuHardwareSetup(const std::string& device_path);

// The IPU driver's debug file system.
extern const char kIpuDebugFsDirectory[];   // "/sys/kernel/debug/mosaro/"
extern const char kIpuDebugFsDmaChannel[];  // "dma/channel"
// Path of a DMA channel's debug file: directory, sub-path, channel number and
// "/" `leaf` ("regs" or "stats").
std::string IpuDmaChannelDebugPath(int32_t channel, const std::string& leaf);
// The whole content of a debug file, read directly (no shell is involved, so
// no part of the path is ever interpreted). False when it cannot be read.
bool ReadIpuDebugFile(const std::string& path, std::string* content);

}  // namespace hardware

#endif  // HARDWARE_HAL_HARDWARE_SETUP_H_
