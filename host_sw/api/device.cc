/*
 * Brings an IPU device up, lends out what it holds and takes it down again, behind C-style entry
 * points. Init builds the hardware set-up, HAL, resource allocator and mapping target in that
 * order, because later parts use earlier ones; Release drops them in reverse. In between, the
 * device lends vector RAM images from a pool guarded by a mutex. It also keeps performance monitor
 * configurations, which are loaded from a file, filled with readings per job and stripe, and
 * written out on deletion.
 */
#include "host_sw/api/device.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "base/commandlineflags.h"
#include "compiler/mapping/ipu_target.h"
#include "google/protobuf/io/zero_copy_stream_impl.h"
#include "google/protobuf/text_format.h"
#include "hardware/profiler/profiler.h"
#include "hardware/profiler/profiler.pb.h"
#include "host_sw/api/execution_platform.h"
#include "host_sw/api/graph_programs.h"
#include "host_sw/api/performance_monitor.h"

// In these three flags -1 means no override. They take effect only for a description that asks for
// all core resources.
DEFINE_int32(num_allocated_stps, -1, "Override the number of STPs specified for OskQuarnGetDevice");
DEFINE_int32(num_allocated_lbps, -1, "Override the number of LBPs specified for OskQuarnGetDevice");
DEFINE_int32(num_allocated_dma_channels, -1,
             "Override the number of DMA channels specified for OskQuarnGetDevice");
DEFINE_string(performance_monitor_config, "", "Path to performance monitor configuration file");
DEFINE_string(performance_monitor_out, "", "Path to write performance monitor output file");
DEFINE_string(profiler_timing_out, "", "Path to write profiler event information");
// Counted per STP: with 4 STPs held and the default of 2, Init allocates 8 images.
DEFINE_uint64(vram_image_sets, 2, "Number of sets of preallocated VRAM image buffers.");

namespace {

std::string ErrnoText(int err) {
  char buf[128];
  // This is the strerror_r form that returns a pointer, which need not point into buf. The
  // conversion to std::string copies the text before buf goes out of scope.
  return strerror_r(err, buf, sizeof(buf));
}

// "[" then each id followed by "," then "]".
void AppendIds(std::ostringstream& os, const std::vector<int32_t>& ids) {
  os << "[";
  for (int32_t id : ids) os << id << ",";
  os << "]";
}

// Copies up to `*count` held ids to `out` (or, with `out` null, only the
// number held) and leaves the number written in `*count`.
void ReadIds(const std::vector<int32_t>& held, int32_t* out, int32_t* count) {
  if (out == nullptr) {
    *count = static_cast<int32_t>(held.size());
    return;
  }
  int32_t n = 0;
  // Bounded by both sides: with 5 ids held, room for 2 copies 2, and room for 8 copies 5 and
  // reports 5.
  for (; n < *count && static_cast<size_t>(n) < held.size(); ++n) out[n] = held[n];
  *count = n;
}

}  // namespace

OskAbstractDevice::OskAbstractDevice() = default;

// Members go in reverse order of declaration: the VRAM images, then the job
// queue (whose worker may still be running an item on the hardware), then
// the allocator, the target, the HAL and the set-up, whose description the
// HAL borrows.
OskAbstractDevice::~OskAbstractDevice() = default;

// The reverse of the order of creation. The allocator holds a raw pointer to the HAL, so it has to
// go before the HAL does, and the HAL before the set-up.
void OskAbstractDevice::DropHardware() {
  resource_allocator_.reset();
  target_.reset();
  hal_.reset();
  hardware_setup_.reset();
}

OskError OskAbstractDevice::CreateHardwareSetup() {
  // The new set-up is built before the old one is touched, so a failure here leaves the current
  // set-up and HAL in place.
  std::unique_ptr<hardware::IpuHardwareSetup> setup =
      hardware::CreateIpuHardwareSetup(device_path_);
  if (setup == nullptr) return OSK_FAILURE;
  hal_.reset();  // A HAL made by the old set-up borrows its description.
  hardware_setup_ = std::move(setup);
  return OSK_SUCCESS;
}

// Needs CreateHardwareSetup to have succeeded. The device owns the new HAL even when Initialize
// fails and the call returns OSK_FAILURE; it is then freed with the device.
OskError OskAbstractDevice::CreateHal() {
  CHECK(hardware_setup_);
  hal_.reset(hardware_setup_->CreateHal());
  CHECK(hal_);
  return hal_->Initialize() != 0 ? OSK_FAILURE : OSK_SUCCESS;
}

// Turns a request for all core resources into a request by count when at least one override flag
// is set. Descriptions in another mode pass through unchanged, whatever the flags say.
void OskAbstractDevice::ApplyResourceFlagOverrides(OskDeviceDescription* device_descr) const {
  CHECK(hardware_setup_);
  if (device_descr->core_resource_description_mode != OSK_ALL_RESOURCES_DESCRIPTION) return;
  if (FLAGS_num_allocated_stps == -1 && FLAGS_num_allocated_lbps == -1 &&
      FLAGS_num_allocated_dma_channels == -1) {
    return;
  }
  CHECK_EQ(OSK_NO_RESOURCES_DESCRIPTION, device_descr->io_resource_description_mode)
      << "Command line resource allocation override is not supported if some resources are "
         "allocated to IO (e.g. mipi streams)";
  // The changed mode sends the request to AllocateByCount in AllocateResources. That path is given
  // no timeout, unlike the one for all resources.
  device_descr->core_resource_description_mode = OSK_NUMBER_OF_RESOURCES_DESCRIPTION;
  auto& n = device_descr->num_resources;
  // Flags left at -1 fall back to the full number in the hardware description. With only
  // num_allocated_stps=2 set, the request is 2 STPs, every line buffer pool and every DMA channel.
  // ipu_desc_ must therefore be filled in before this runs.
  n.num_stps =
      FLAGS_num_allocated_stps != -1 ? FLAGS_num_allocated_stps : ipu_desc_.num_stencil_processors;
  n.num_lbps =
      FLAGS_num_allocated_lbps != -1 ? FLAGS_num_allocated_lbps : ipu_desc_.num_line_buffer_pools;
  n.num_dma_channels = FLAGS_num_allocated_dma_channels != -1 ? FLAGS_num_allocated_dma_channels
                                                              : ipu_desc_.dma_desc.num_channels;
}

// Picks the allocator call from the pair of core and IO modes. Core none goes with IO by number or
// specific; all goes with none; by number and specific each go with none or their own kind;
// available goes with none, all or by number. Other IO modes fail a CHECK. The timeout is used
// only for all resources and for specific core resources without MIPI streams.
OskError OskAbstractDevice::AllocateResources(const OskDeviceDescription& device_descr,
                                              absl::Duration timeout) {
  CHECK(hardware_setup_);
  CHECK(hal_);
  // The allocator gets raw pointers to ipu_desc_ and the HAL, so both must outlive it.
  resource_allocator_ = std::make_unique<SimpleIpuResourceAllocator>(&ipu_desc_, hal_.get());
  SimpleIpuResourceAllocator* a = resource_allocator_.get();
  const int io = device_descr.io_resource_description_mode;
  OskMipiStreamCounts mipi_counts;
  // The counts and id lists are read from the description only when its mode selects them;
  // otherwise they keep their defaults.
  if (io == OSK_NUMBER_OF_RESOURCES_DESCRIPTION) {
    mipi_counts.in = device_descr.num_mipi_resources.num_mipi_in_streams;
    mipi_counts.in_count = device_descr.num_mipi_resources.num_mipi_in_streams_count;
    mipi_counts.out = device_descr.num_mipi_resources.num_mipi_out_streams;
    mipi_counts.out_count = device_descr.num_mipi_resources.num_mipi_out_streams_count;
  }
  OskSpecificMipiStreams mipi_ids;
  if (io == OSK_SPECIFIC_RESOURCES_DESCRIPTION) {
    mipi_ids.in = device_descr.specific_mipi_resources.specific_mipi_in_streams;
    mipi_ids.in_count = device_descr.specific_mipi_resources.specific_mipi_in_streams_count;
    mipi_ids.out = device_descr.specific_mipi_resources.specific_mipi_out_streams;
    mipi_ids.out_count = device_descr.specific_mipi_resources.specific_mipi_out_streams_count;
  }
  OskCoreResourceCounts core_counts;
  OskSpecificCoreResources core_ids;
  const int core = device_descr.core_resource_description_mode;
  if (core == OSK_NUMBER_OF_RESOURCES_DESCRIPTION) {
    core_counts.num_stps = device_descr.num_resources.num_stps;
    core_counts.num_lbps = device_descr.num_resources.num_lbps;
    core_counts.num_dma_channels = device_descr.num_resources.num_dma_channels;
  } else if (core == OSK_SPECIFIC_RESOURCES_DESCRIPTION) {
    const auto& s = device_descr.specific_resources;
    core_ids = {s.specific_stps,       s.specific_stps_count,   s.specific_lbps,
                s.specific_lbps_count, s.specific_dma_channels, s.specific_dma_channels_count};
  }

  OskError r = OSK_SUCCESS;
  switch (core) {
    case OSK_NO_RESOURCES_DESCRIPTION:
      if (io == OSK_NUMBER_OF_RESOURCES_DESCRIPTION) {
        r = a->AllocateByCount(OskCoreResourceCounts(), mipi_counts, false);
      } else {
        // Asking for neither core nor IO resources ends here and is fatal.
        CHECK_EQ(OSK_SPECIFIC_RESOURCES_DESCRIPTION, device_descr.io_resource_description_mode);
        r = a->AllocateSpecific(OskSpecificCoreResources(), mipi_ids);
      }
      break;
    case OSK_ALL_RESOURCES_DESCRIPTION:
      CHECK_EQ(OSK_NO_RESOURCES_DESCRIPTION, device_descr.io_resource_description_mode);
      r = a->AllocateAllWithTimeout(timeout);
      break;
    case OSK_NUMBER_OF_RESOURCES_DESCRIPTION:
      if (io == OSK_NO_RESOURCES_DESCRIPTION) {
        r = a->AllocateByCount(core_counts, OskMipiStreamCounts(), false);
      } else {
        CHECK_EQ(OSK_NUMBER_OF_RESOURCES_DESCRIPTION, device_descr.io_resource_description_mode);
        r = a->AllocateByCount(core_counts, mipi_counts, false);
      }
      break;
    case OSK_SPECIFIC_RESOURCES_DESCRIPTION:
      // Only the request without MIPI streams can wait; with streams the call below takes no
      // timeout.
      if (io == OSK_NO_RESOURCES_DESCRIPTION) {
        r = a->AllocateSpecificWithTimeout(core_ids, timeout);
      } else {
        CHECK_EQ(OSK_SPECIFIC_RESOURCES_DESCRIPTION, device_descr.io_resource_description_mode);
        r = a->AllocateSpecific(core_ids, mipi_ids);
      }
      break;
    case OSK_AVAILABLE_RESOURCES_DESCRIPTION:
      if (io == OSK_NO_RESOURCES_DESCRIPTION) {
        r = a->AllocateAvailable();
      } else if (io == OSK_ALL_RESOURCES_DESCRIPTION) {
        r = a->AllocateAvailableWithAllMipiStreams();
      } else {
        CHECK_EQ(OSK_NUMBER_OF_RESOURCES_DESCRIPTION, device_descr.io_resource_description_mode);
        r = a->AllocateAvailableWithMipi(mipi_counts);
      }
      break;
    default:
      LOG_UNIMPLEMENTED();
  }
  if (r != OSK_SUCCESS) return r;
  // Interrupts are bound only once the units are held, and a failure to bind fails the whole
  // allocation.
  return a->BindInterrupts();
}

// Builds the mapping target from the ids the allocator ended up with, so it has to run after
// AllocateResources.
OskError OskAbstractDevice::CreateTarget() {
  CHECK(hardware_setup_);
  CHECK(resource_allocator_);
  const SimpleIpuResourceAllocator& a = *resource_allocator_;
  // Copied by value, since the output ids are appended and the allocator's own list must not
  // change. Inputs come first in both the channel and the interrupt list: inputs {3} and outputs
  // {7, 8} give {3, 7, 8}.
  std::vector<int32_t> mipi_channels = a.GetMipiInputDmaChannelIds();
  const auto& out_channels = a.GetMipiOutputDmaChannelIds();
  mipi_channels.insert(mipi_channels.end(), out_channels.begin(), out_channels.end());
  std::vector<int32_t> mipi_interrupts = a.GetMipiInputInterruptIds();
  const auto& out_interrupts = a.GetMipiOutputInterruptIds();
  mipi_interrupts.insert(mipi_interrupts.end(), out_interrupts.begin(), out_interrupts.end());
  target_ = mapping::IpuTarget::Create(ipu_desc_, ipu_desc_.dma_desc, a.GetStpIds(), a.GetLbpIds(),
                                       a.GetDmaChannelIds(), mipi_channels, mipi_interrupts);
  return OSK_SUCCESS;
}

// Runs the set-up steps in order and returns at the first failure, leaving initialized_ false.
// What was built by then is freed by the destructor, so a failed device is deleted without calling
// Release, which would be fatal.
OskError OskAbstractDevice::Init(const OskDeviceDescription& description, absl::Duration timeout) {
  // A private copy, because the flag overrides rewrite the modes and counts and the caller's
  // description must stay as it was.
  OskDeviceDescription descr = description;
  device_path_ = descr.device_path != nullptr ? descr.device_path : "";
  OskError err = CreateHardwareSetup();
  if (err != OSK_SUCCESS) return err;
  // Copied here because the flag overrides, the allocator and the target all read ipu_desc_ below.
  ipu_desc_ = *hardware_setup_->GetIpuDescription();
  hardware_id_ = hardware_setup_->GetHardwareId();
  err = CreateHal();
  if (err != OSK_SUCCESS) return err;
  ApplyResourceFlagOverrides(&descr);
  err = AllocateResources(descr, timeout);
  if (err != OSK_SUCCESS) return err;
  err = CreateTarget();
  CHECK_EQ(OSK_SUCCESS, err);
  // The platform is set before the device timeout is asked for; keep the two calls in this order.
  ExecutionPlatformFromProto(hardware_setup_->GetExecutionPlatform());
  job_queue_.set_timeout(ExecutionPlatformDeviceTimeout());
  initialized_ = true;
  // The pool exists only when programs are not uploaded through CSRs.
  if (!UseCsrForUpload()) {
    const uint64_t n = resource_allocator_->GetStpIds().size() * FLAGS_vram_image_sets;
    std::lock_guard<std::mutex> lock(vram_mutex_);
    for (uint64_t i = 0; i < n; ++i) {
      auto image = std::make_unique<VectorRamImage>();
      image->Initialize(target_->ipu_desc().stp_desc);
      // The free list holds plain pointers and vram_images_ owns the objects. The pointer is taken
      // before the move, which leaves image null, and it stays valid as the vector grows because
      // each image has its own heap allocation.
      free_vram_images_.push_back(image.get());
      vram_images_.push_back(std::move(image));
    }
  }
  err = LoadPerformanceMonitorConfig();
  // A monitor configuration that was asked for but cannot be opened or parsed is fatal, not a
  // failed Init.
  CHECK_EQ(OSK_SUCCESS, err);
  LOG(INFO) << "IPU Device: handle=" << static_cast<const void*>(this)
            << " resources=" << ResourceText();
  return OSK_SUCCESS;
}

// Reads the allocator, so it works only between a successful allocation and Release. Two STPs
// print as "STP Ids: [0,1,]" if their ids are 0 and 1.
std::string OskAbstractDevice::ResourceText() const {
  const SimpleIpuResourceAllocator& a = *resource_allocator_;
  std::ostringstream os;
  os << "STP Ids: ";
  AppendIds(os, a.GetStpIds());
  os << " LBP Ids: ";
  AppendIds(os, a.GetLbpIds());
  os << " Core DMA Channel Ids: ";
  AppendIds(os, a.GetDmaChannelIds());
  os << " MIPI Input Dma Channel Ids: ";
  AppendIds(os, a.GetMipiInputDmaChannelIds());
  os << " MIPI Output Dma Channel Ids: ";
  AppendIds(os, a.GetMipiOutputDmaChannelIds());
  return os.str();
}

// Fatal on a device that is not initialised, which includes a second call. The object itself
// remains and still has to be deleted.
OskError OskAbstractDevice::Release() {
  CHECK(initialized_);
  if (!UseCsrForUpload()) {
    std::lock_guard<std::mutex> lock(vram_mutex_);
    // The two lists of plain pointers are emptied before the images they point to are destroyed.
    used_vram_images_.clear();
    free_vram_images_.clear();
    vram_images_.clear();
  }
  // Closing the HAL's descriptor is what gives the units back to the driver.
  DropHardware();
  initialized_ = false;
  return OSK_SUCCESS;
}

// Lends one image, waiting up to the timeout for one to come back. Returns null when time runs
// out, so callers must check; an image they do get must go back through ReleaseVramImage.
VectorRamImage* OskAbstractDevice::AcquireVramImage(absl::Duration timeout) {
  std::unique_lock<std::mutex> lock(vram_mutex_);
  // With no pool at all, no release could ever end the wait, so this is fatal rather than a
  // timeout.
  CHECK(!vram_images_.empty());
  if (free_vram_images_.empty()) {
    // The wait gives up the mutex, which lets ReleaseVramImage return an image meanwhile. The
    // predicate is checked again on each wake-up, so a spurious one does not end the wait.
    const bool got = vram_condition_.wait_for(lock, absl::ToChronoNanoseconds(timeout),
                                              [this] { return !free_vram_images_.empty(); });
    if (!got) {
      LOG(ERROR) << "Timed out waiting for a VRAM buffer";
      return nullptr;
    }
  }
  // Taken from the back, so the image released last is lent out first.
  VectorRamImage* image = free_vram_images_.back();
  free_vram_images_.pop_back();
  CHECK_AS(used_vram_images_.insert(image).second, "InsertIfNotPresent(m, value)")
      << "duplicate value: " << image;
  return image;
}

void OskAbstractDevice::ReleaseVramImage(VectorRamImage* image) {
  {
    std::lock_guard<std::mutex> lock(vram_mutex_);
    // An image that is not on loan, such as one released twice, is fatal. Without this it could
    // enter the free list twice and be lent to two users.
    CHECK(used_vram_images_.erase(image) == 1);
    free_vram_images_.push_back(image);
  }
  // Notified after the inner block has unlocked the mutex, so the woken thread can take it at
  // once. One returned image can serve one waiter.
  vram_condition_.notify_one();
}

void OskAbstractDevice::CallFatalErrorCallback() {
  // The callback runs with the mutex held, so it must not call set_fatal_error_callback or
  // CallFatalErrorCallback on the same device. In return, a setter on another thread waits until a
  // running callback has finished.
  std::lock_guard<std::mutex> lock(fatal_error_callback_mutex_);
  if (fatal_error_callback_) fatal_error_callback_();
}

void OskAbstractDevice::set_fatal_error_callback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(fatal_error_callback_mutex_);
  fatal_error_callback_ = std::move(callback);
}

OskError OskAbstractDevice::LoadPerformanceMonitorConfig() {
  // Without the flag the configuration stays empty, and the start, read and write steps below have
  // nothing to loop over.
  if (FLAGS_performance_monitor_config.empty()) return OSK_SUCCESS;
  const int fd = open(FLAGS_performance_monitor_config.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LOG(ERROR) << "Can't open --performance_monitor_config='" << FLAGS_performance_monitor_config
               << "' " << ErrnoText(errno);
    return OSK_FAILURE;
  }
  google::protobuf::io::FileInputStream input(fd);
  // The stream now owns the descriptor and closes it on both return paths below.
  input.SetCloseOnDelete(true);
  if (!google::protobuf::TextFormat::Parse(&input, &performance_monitor_configs_)) {
    return OSK_FAILURE;
  }
  return OSK_SUCCESS;
}

// Writes the configurations, with the readings stored in them, as protobuf text. Without an output
// path the file is skipped but the profiler event is still recorded; a failed write returns before
// the event.
OskError OskAbstractDevice::WritePerformanceMonitorOutput() {
  if (performance_monitor_configs_.performance_monitor_config_size() == 0) return OSK_SUCCESS;
  std::string text;
  google::protobuf::TextFormat::PrintToString(performance_monitor_configs_, &text);
  if (!FLAGS_performance_monitor_out.empty()) {
    const int fd =
        open(FLAGS_performance_monitor_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      LOG(ERROR) << "Can't open --performance_monitor_out='" << FLAGS_performance_monitor_out
                 << "' " << ErrnoText(errno);
      return OSK_FAILURE;
    }
    size_t done = 0;
    // write may take fewer bytes than asked: if 4096 of 10000 go out, the next call starts at byte
    // 4096. An interrupted call is repeated, and a result of 0 counts as a failure so that the
    // loop cannot spin.
    while (done < text.size()) {
      const ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        LOG(ERROR) << "Protobuf write failed:" << ErrnoText(errno);
        close(fd);
        return OSK_FAILURE;
      }
      done += static_cast<size_t>(n);
    }
    close(fd);
  }
  hardware::RecordPerformanceMonitorEvent(performance_monitor_configs_);
  return OSK_SUCCESS;
}

// Lists the core numbers to monitor for a block, from first to last inclusive. STPs count from 1
// and line buffer pools from 0, so 4 of each give 1 to 4 and 0 to 3; the BIF, MMU and DMA blocks
// give 0 and 1. The numbers come from how many units are held, not from their ids. With none held,
// last is below first and the list is empty.
std::vector<int32_t> OskAbstractDevice::WalkCores(
    const proto::PerformanceMonitorConfig& config) const {
  int32_t first = 0, last = 0;
  switch (config.block()) {
    case proto::PERFORMANCE_MONITOR_BIF:
    case proto::PERFORMANCE_MONITOR_MMU:
    case proto::PERFORMANCE_MONITOR_DMA:
      last = 1;
      break;
    case proto::PERFORMANCE_MONITOR_LBP:
      last = static_cast<int32_t>(resource_allocator_->GetLbpIds().size()) - 1;
      break;
    case proto::PERFORMANCE_MONITOR_STP:
      first = 1;
      last = static_cast<int32_t>(resource_allocator_->GetStpIds().size());
      break;
  }
  std::vector<int32_t> cores;
  for (int32_t core = first; core <= last; ++core) cores.push_back(core);
  return cores;
}

OskError OskAbstractDevice::StartPerformanceMonitors(PerformanceMonitor* monitor,
                                                     const GraphPrograms* graph) {
  // Programs are logged once per job, at its first stripe. A null graph only skips the log.
  if (stripe_id_ == 0 && graph != nullptr) {
    for (const auto& [stp_id, program] : graph->stp_programs) {
      VLOG(2) << "For Job ID: " << job_id_ << " and STP ID: " << stp_id
              << ", Program Name: " << program.name << "and Graph name: " << graph->name;
    }
  }
  for (const auto& config : performance_monitor_configs_.performance_monitor_config()) {
    const OskError r = monitor->AddCounters(config, WalkCores(config));
    if (r != OSK_SUCCESS) return r;
  }
  return OSK_SUCCESS;
}

// Stores readings for the current job and stripe, then moves the numbering on. A job of three
// stripes is read as stripes 0, 1 and 2, with job_done set on the last; the next job starts again
// at stripe 0.
OskError OskAbstractDevice::ReadPerformanceMonitors(PerformanceMonitor* monitor, bool job_done) {
  OskError result = OSK_SUCCESS;
  for (auto& config : *performance_monitor_configs_.mutable_performance_monitor_config()) {
    // Readings go into the stored configuration itself, which is what
    // WritePerformanceMonitorOutput prints later.
    result = monitor->ReadCounters(WalkCores(config), job_id_, stripe_id_, &config);
    if (result != OSK_SUCCESS) break;
  }
  // The counters advance even when a read failed, so later readings keep their own job and stripe
  // numbers.
  if (job_done) {
    stripe_id_ = 0;
    ++job_id_;
  } else {
    ++stripe_id_;
  }
  return result;
}

namespace {

// Steps shared by both acquisitions: simulator options, profiling, a new
// device initialised with `timeout`, and the initialisation event.
OskError AcquireDevice(const OskDeviceDescription& description, int32_t num_simulator_options,
                       const char** simulator_options, absl::Duration timeout,
                       OskDeviceHandle* device) {
  CHECK(device != nullptr);
  if (num_simulator_options > 0) {
    // The parser takes pointers to both, so it gets local copies and cannot change the caller's.
    // Parsing comes before the profiling check and Init because both read flags that these options
    // may set.
    int argc = num_simulator_options;
    char** argv = const_cast<char**>(simulator_options);
    base::ParseCommandLineFlags(&argc, &argv, false);
  }
  if (!FLAGS_profiler_timing_out.empty()) {
    // The result is ignored: a profile that cannot be started does not prevent the device from
    // being acquired.
    OskQuarnEnableProfiling(FLAGS_profiler_timing_out.c_str());
  }
  auto* d = new OskDevice();
  const OskError err = d->Init(description, timeout);
  if (err != OSK_SUCCESS) {
    delete d;
    *device = nullptr;
  } else {
    *device = d;
  }
  // Recorded for a failed initialisation as well.
  hardware::RecordProfilerEvent(profiler::MosaroTimeslice::CONFIG_TASK, 0,
                                hardware::GetProfilerLogInfo(), "IPU initialization", false);
  return err;
}

}  // namespace

OskError OskQuarnGetDeviceWithOptions(OskDeviceDescription* device_description,
                                      int32_t num_simulator_options, const char** simulator_options,
                                      OskDeviceHandle* device) {
  CHECK(device_description != nullptr);
  // A zero timeout, so this entry does not ask the allocator to wait for busy units.
  return AcquireDevice(*device_description, num_simulator_options, simulator_options,
                       absl::ZeroDuration(), device);
}

OskError OskQuarnGetDeviceWithOptionsBlocking(OskDeviceDescription* device_description,
                                              int32_t num_simulator_options,
                                              const char** simulator_options, int64_t timeout_ns,
                                              OskDeviceHandle* device) {
  CHECK(device_description != nullptr);
  const absl::Time start = absl::Now();
  const OskError err = AcquireDevice(*device_description, num_simulator_options, simulator_options,
                                     absl::Nanoseconds(timeout_ns), device);
  // Callers see OSK_TIMEOUT for a failure in any step of the acquisition, so the code does not
  // tell them which one it was.
  if (err != OSK_SUCCESS) {
    LOG(WARNING) << "Timeout when trying to get IPU device; timeout value(ns): " << timeout_ns;
    return OSK_TIMEOUT;
  }
  LOG(INFO) << "Time to acquire IPU (blocking bulk allocation): " << (absl::Now() - start);
  return OSK_SUCCESS;
}

// The caller sets the two modes first, to none or specific. Each count is read as the room in its
// array and overwritten with the number copied. A null array gets only the number held, so a
// caller can ask once for the sizes, allocate, and ask again.
OskError OskQuarnGetDeviceDescription(OskDeviceHandle device, OskDeviceDescription* description) {
  CHECK(device != nullptr);
  device->CheckInitialized();
  const SimpleIpuResourceAllocator& a = *device->resource_allocator();
  switch (description->core_resource_description_mode) {
    case OSK_NO_RESOURCES_DESCRIPTION:
      break;
    case OSK_SPECIFIC_RESOURCES_DESCRIPTION: {
      auto& s = description->specific_resources;
      ReadIds(a.GetStpIds(), s.specific_stps, &s.specific_stps_count);
      ReadIds(a.GetLbpIds(), s.specific_lbps, &s.specific_lbps_count);
      ReadIds(a.GetDmaChannelIds(), s.specific_dma_channels, &s.specific_dma_channels_count);
      break;
    }
    default:
      LOG_UNIMPLEMENTED();
  }
  switch (description->io_resource_description_mode) {
    case OSK_NO_RESOURCES_DESCRIPTION:
      break;
    case OSK_SPECIFIC_RESOURCES_DESCRIPTION: {
      auto& s = description->specific_mipi_resources;
      ReadIds(a.GetMipiInputStreamIds(), s.specific_mipi_in_streams,
              &s.specific_mipi_in_streams_count);
      ReadIds(a.GetMipiOutputStreamIds(), s.specific_mipi_out_streams,
              &s.specific_mipi_out_streams_count);
      break;
    }
    default:
      LOG_UNIMPLEMENTED();
  }
  return OSK_SUCCESS;
}

OskError OskQuarnGetDeviceIdentifier(OskDeviceHandle device, OskDeviceIdentifier* identifier) {
  CHECK(device != nullptr);
  device->CheckInitialized();
  identifier->device_hash = device->ipu_desc().hardware_id;
  return OSK_SUCCESS;
}

OskError OskQuarnResetDevice(OskDeviceHandle device) {
  CHECK(device != nullptr);
  const absl::Time start = absl::Now();
  if (device->hal()->ResetIpu() != 0) return OSK_FAILURE;
  LOG(INFO) << "Time to reset IPU: " << (absl::Now() - start);
  return OSK_SUCCESS;
}

// The monitor output is written first, while the device and the profiler that receives its event
// are still there. Failures to write or release are ignored, and the handle is invalid afterwards
// in any case.
OskError OskQuarnDeleteDevice(OskDeviceHandle device) {
  CHECK(device != nullptr);
  device->CheckInitialized();
  device->WritePerformanceMonitorOutput();
  device->Release();
  delete device;
  hardware::StopProfiler();
  return OSK_SUCCESS;
}

OskError OskQuarnEnableProfiling(const char* output_path) {
  // A null path is refused before the profiler is started.
  if (output_path == nullptr || !hardware::StartProfiler(output_path)) {
    LOG(ERROR) << "Could not enable profiling";
    return OSK_FAILURE;
  }
  return OSK_SUCCESS;
}

OskError OskQuarnDisableProfiling() {
  hardware::StopProfiler();
  return OSK_SUCCESS;
}

OskError OskQuarnWaitForJobQueueEmpty(OskDeviceHandle device) {
  CHECK(device != nullptr);
  // The queue is part of the device, so the device must not be deleted while a thread waits here.
  return device->job_queue()->WaitForQueueEmpty();
}

// The public entries of osk_api.h that forward to the functions above.

OskError OskGetDeviceWithOptions(OskDeviceDescription* device_description,
                                 int32_t num_simulator_options, const char** simulator_options,
                                 OskDeviceHandle* device) {
  return OskQuarnGetDeviceWithOptions(device_description, num_simulator_options, simulator_options,
                                      device);
}

OskError OskGetDeviceWithOptionsBlocking(OskDeviceDescription* device_description,
                                         int32_t num_simulator_options,
                                         const char** simulator_options, int64_t timeout_ns,
                                         OskDeviceHandle* device) {
  return OskQuarnGetDeviceWithOptionsBlocking(device_description, num_simulator_options,
                                              simulator_options, timeout_ns, device);
}

OskError OskGetDeviceDescription(OskDeviceHandle device, OskDeviceDescription* description) {
  // The arrays in the description belong to the caller, who must size them to match the counts
  // passed in.
  return OskQuarnGetDeviceDescription(device, description);
}

OskError OskGetDeviceIdentifier(OskDeviceHandle device, OskDeviceIdentifier* identifier) {
  return OskQuarnGetDeviceIdentifier(device, identifier);
}

OskError OskResetDevice(OskDeviceHandle device) { return OskQuarnResetDevice(device); }

OskError OskDeleteDevice(OskDeviceHandle device) { return OskQuarnDeleteDevice(device); }

OskError OskEnableProfiling(const char* output_path) {
  return OskQuarnEnableProfiling(output_path);
}

OskError OskDisableProfiling(void) { return OskQuarnDisableProfiling(); }

OskError OskWaitForJobQueueEmpty(OskDeviceHandle device) {
  // A null handle is fatal in the function called here, not reported as an error code.
  return OskQuarnWaitForJobQueueEmpty(device);
}
