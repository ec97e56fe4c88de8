// The device behind an OskDeviceHandle: the host API's hold on the IPU.
// Acquiring it opens the IPU through the hardware set-up and its hardware
// access layer (HAL), claims units through the resource allocator, builds the
// target that compiled graphs are fitted to, preallocates sets of STP
// vector-RAM images and loads the optional performance-monitor
// configuration. Jobs run on it through its job queue.
//
// The units a device holds are given back by closing the HAL's descriptor
// when the device is released: the driver frees whatever a descriptor held.
// A device is used by one thread at a time, apart from its VRAM image pool
// (its own mutex) and its job queue.
//
// Device, device buffer and VRAM image use one another on purpose: the
// device owns its pool of preallocated VRAM images (ram_image_buffer.h); each
// image shares ownership of the device buffer that holds its words
// (device_buffer.h); and a device buffer's copies to and from the IPU run as
// items of the device's job queue, so each copy is given the device (not
// owned). Splitting them would only move the job queue's hand-off elsewhere.
// Nothing else needs the whole device to drive the IPU: the performance
// monitor and the buffers' memory see it through DeviceAccess
// (device_access.h).
#ifndef HOST_SW_API_DEVICE_H_
#define HOST_SW_API_DEVICE_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/logging.h"
#include "hardware/hal/hal_interface.h"
#include "hardware/hal/hardware_setup.h"
#include "hardware/interfaces/ipu_description.h"
#include "host_sw/api/device_access.h"
#include "host_sw/api/execution_platform.h"
#include "host_sw/api/ipu_resource_allocator.h"
#include "host_sw/api/job_queue.h"
#include "host_sw/api/osk_api.h"
#include "host_sw/api/proto/performance_monitor_config.pb.h"
#include "host_sw/api/ram_image_buffer.h"

namespace mapping {
class IpuTarget;
}  // namespace mapping
struct GraphPrograms;
class PerformanceMonitor;

class OskAbstractDevice : public DeviceAccess {
 public:
  OskAbstractDevice();
  OskAbstractDevice(const OskAbstractDevice&) = delete;
  OskAbstractDevice& operator=(const OskAbstractDevice&) = delete;
  // Stops the job queue's worker, then drops the allocator, the target, the
  // HAL and the hardware set-up, in that order.
  ~OskAbstractDevice() override;

  // Opens the IPU named by `description.device_path` (null: the default
  // node), claims the units the description's modes ask for, waiting up to
  // `timeout` where the mode allows it, and makes the device usable.
  // Returns 0; 1 when the node cannot be configured or the HAL not
  // initialised; 3 or 1 when the units cannot be had (resource allocator).
  // A bad performance-monitor configuration file is fatal.
  virtual OskError Init(const OskDeviceDescription& description, absl::Duration timeout);
  // Drops the VRAM images, the allocator, the target, the HAL and the set-up
  // (closing the descriptors gives the units back). Fatal unless initialised.
  virtual OskError Release();
  // Queue the device's configured counters on the cores `monitor`'s job uses,
  // and collect their values after a stripe. Results of
  // PerformanceMonitor::AddCounter / GetValue (6 for a counter never read).
  // At a job's first stripe, StartPerformanceMonitors names at VLOG(2) each
  // STP program of `graph` (the job's compiled graph, not owned; may be
  // null: nothing named), so the counter values can be matched to programs.
  virtual OskError StartPerformanceMonitors(PerformanceMonitor* monitor,
                                            const GraphPrograms* graph);
  virtual OskError ReadPerformanceMonitors(PerformanceMonitor* monitor, bool job_done);
  // The steps of Init, each 0 or the code Init returns.
  virtual OskError CreateHardwareSetup();
  virtual OskError CreateHal();
  virtual OskError AllocateResources(const OskDeviceDescription& description,
                                     absl::Duration timeout);
  virtual OskError CreateTarget();

  // Applies num_allocated_stps / _lbps / _dma_channels to an ALL request.
  void ApplyResourceFlagOverrides(OskDeviceDescription* description) const;
  // Reads --performance_monitor_config: 0 (also when the flag is empty), 1
  // when the file cannot be opened or parsed.
  OskError LoadPerformanceMonitorConfig();
  // Writes the collected values to --performance_monitor_out (mode 0600) and
  // records them with the profiler: 0, or 1 when the file cannot be written.
  OskError WritePerformanceMonitorOutput();

  // A free VRAM image, waiting up to `timeout` for one: null with an ERROR
  // line on time-out. Fatal when the device has none (CSR upload). The
  // image stays the device's; give it back with ReleaseVramImage.
  VectorRamImage* AcquireVramImage(absl::Duration timeout);
  void ReleaseVramImage(VectorRamImage* image);

  // "STP Ids: [1,2,] LBP Ids: [...] Core DMA Channel Ids: [...] MIPI Input
  // Dma Channel Ids: [...] MIPI Output Dma Channel Ids: [...]".
  std::string ResourceText() const;

  bool initialized() const { return initialized_; }
  // Fatal ("Check failed: initialized_ ") before initialisation.
  void CheckInitialized() const override { CHECK(initialized_); }
  // The hardware access layer of an initialised device; fatal
  // ("Check failed: initialized_ ") before initialisation.
  HalInterface* hal() override {
    CHECK(initialized_);
    return hal_.get();
  }
  JobQueue* job_queue() { return &job_queue_; }
  const hardware::IpuDescription& ipu_desc() const { return ipu_desc_; }
  // Null before allocation.
  const mapping::IpuTarget* target() const override { return target_.get(); }
  const SimpleIpuResourceAllocator* resource_allocator() const { return resource_allocator_.get(); }
  const proto::PerformanceMonitorConfigs& performance_monitor_configs() const {
    return performance_monitor_configs_;
  }
  // The job whose configuration is loaded on the IPU, or null; kept by job
  // execution. Not owned.
  OskJob* configured_job() const { return configured_job_; }
  void set_configured_job(OskJob* job) { configured_job_ = job; }
  int32_t job_id() const { return job_id_; }
  int32_t stripe_id() const { return stripe_id_; }
  // Called by job execution, under its mutex, on a fatal device error.
  void CallFatalErrorCallback();
  void set_fatal_error_callback(std::function<void()> callback);

 protected:
  // The destructor relies on this order (see device.cc).
  bool initialized_ = false;
  hardware::IpuDescription ipu_desc_;
  int32_t hardware_id_ = 0;
  std::unique_ptr<hardware::IpuHardwareSetup> hardware_setup_;
  std::unique_ptr<HalInterface> hal_;
  std::unique_ptr<mapping::IpuTarget> target_;
  std::unique_ptr<SimpleIpuResourceAllocator> resource_allocator_;
  std::string device_path_;
  JobQueue job_queue_;

 private:
  // The cores of `config`'s block that the walk visits, in order.
  std::vector<int32_t> WalkCores(const proto::PerformanceMonitorConfig& config) const;
  void DropHardware();

  std::mutex vram_mutex_;
  std::condition_variable vram_condition_;
  std::set<VectorRamImage*> used_vram_images_;
  std::vector<VectorRamImage*> free_vram_images_;
  std::vector<std::unique_ptr<VectorRamImage>> vram_images_;
  std::function<void()> fatal_error_callback_;
  OskJob* configured_job_ = nullptr;
  int32_t job_id_ = 0;
  int32_t stripe_id_ = 0;
  proto::PerformanceMonitorConfigs performance_monitor_configs_;
  std::mutex fatal_error_callback_mutex_;
};

// The type that acquisition creates.
class OskDevice : public OskAbstractDevice {};

// The co-processor implementations of the device entries (see osk_api.h).
//
// Blocking acquisition: 0 with `*device` set, or 5 with `*device` null and
// the WARNING "Timeout when trying to get IPU device; timeout value(ns): "
// whatever went wrong. Simulator options are parsed as command-line flags.
OskError OskQuarnGetDeviceWithOptionsBlocking(OskDeviceDescription* device_description,
                                              int32_t num_simulator_options,
                                              const char** simulator_options, int64_t timeout_ns,
                                              OskDeviceHandle* device);
// The same without waiting; the result is Init's own.
OskError OskQuarnGetDeviceWithOptions(OskDeviceDescription* device_description,
                                      int32_t num_simulator_options, const char** simulator_options,
                                      OskDeviceHandle* device);
// Reads back the held ids for the SPECIFIC modes of `description` (a null id
// array reads the count only).
OskError OskQuarnGetDeviceDescription(OskDeviceHandle device, OskDeviceDescription* description);
OskError OskQuarnGetDeviceIdentifier(OskDeviceHandle device, OskDeviceIdentifier* identifier);
// 0, or 1 when the IPU cannot be reset.
OskError OskQuarnResetDevice(OskDeviceHandle device);
// Writes the performance-monitor output, releases and deletes the device,
// then stops the profiler. Fatal unless initialised.
OskError OskQuarnDeleteDevice(OskDeviceHandle device);
OskError OskQuarnEnableProfiling(const char* output_path);
OskError OskQuarnDisableProfiling();
// The job queue of `device` (not null) waited for until empty.
OskError OskQuarnWaitForJobQueueEmpty(OskDeviceHandle device);

#endif  // HOST_SW_API_DEVICE_H_
