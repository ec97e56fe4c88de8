// A job: one execution of a compiled graph on the graph's device. It copies
// from the graph what a run may change, binds the caller's buffers to the
// graph's transfer nodes, takes late scalar and vector parameters, and keeps
// what lets repeated runs skip configuration already on the IPU. A job is
// used by one thread at a time and must be deleted before its compiled graph
// and device; it owns only the internal gather buffers it allocated.
#ifndef HOST_SW_API_JOB_H_
#define HOST_SW_API_JOB_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "compiler/common/interrupt_config.h"
#include "host_sw/api/compiled_graph.h"
#include "host_sw/api/device.h"
#include "host_sw/api/job_transfer.h"
#include "host_sw/api/osk_api.h"
#include "host_sw/api/performance_monitor.h"
#include "host_sw/api/ram_image_buffer.h"
#include "host_sw/api/stripe_configuration.h"

struct OskJob {
  enum QueueState : int32_t { INVALID = 0, NOT_LOADED = 1, LOADED_ON_HW = 2, RUNNING = 3 };

  // Copies what a run may patch from `compiled_graph` (not null, bound to an
  // initialised device; fatal otherwise). Every transfer node needs actual
  // sizes in every dimension.
  explicit OskJob(OskCompiledGraph* compiled_graph);
  OskJob(const OskJob&) = delete;
  OskJob& operator=(const OskJob&) = delete;

  // Whether the job uses core `id` of performance-monitor `block`: a block
  // the job lists nothing for uses core 0 only.
  bool UsesResource(int32_t block, int32_t id) const;
  OskError AddPerformanceMonitor(const CounterConfig& config) {
    return performance_monitor.AddCounter(config);
  }
  OskError ReadPerformanceMonitor(const CounterConfig& config, CounterValue* value) const {
    return performance_monitor.GetValue(config, value);
  }

  OskAbstractDevice* device;         // Not owned.
  HalInterface* hal;                 // Not owned.
  const mapping::IpuTarget* target;  // Not owned.
  OskCompiledGraph* compiled_graph;  // Not owned.
  std::map<OskNodeHandle, JobTransfer> transfers;
  std::map<LinebufferIdentifier, LinebufferConfig> linebuffer_configurations;
  std::map<int32_t, StpProgram> csr_stp_programs;
  std::map<int32_t, InstructionRamImage> dma_stp_images;
  std::vector<int32_t> stp_ids;
  bool buffers_finalized = false;
  int32_t enqueued_jobs_count_ = 0;
  QueueState queue_state = NOT_LOADED;
  osk_hal::WaitInterrupts wait_config;
  bool has_mipi_input = false;
  bool has_mipi_output = false;
  bool array_parameters_loaded = false;
  bool vector_images_current = false;
  bool linebuffers_loaded = false;
  PerformanceMonitor performance_monitor;
  std::string phase_name;
};

OskError OskQuarnCreateJob(OskCompiledGraphHandle compiled_graph, OskJobHandle* job);
// Frees the internal gather buffers the job allocated (not the caller's) and
// the job; clears the device's configured job when it is this one. Returns 0.
OskError OskQuarnDeleteJob(OskJobHandle job);
// Binds each entry's buffer to its transfer node (a node foreign to the job
// is fatal), allocates the internal buffers of unbound gather nodes and
// starts deferred host-to-device copies. Returns 0; 1 when a transfer is
// still unbound or has no actual sizes; 2 (binding nothing for that entry,
// with an ERROR line) when a device-buffer entry's transfer would reach
// past its buffer.
OskError OskQuarnFinalizeBuffers(OskJobHandle job, const OskFinalizeBufferInfo* infos,
                                 int32_t count);
// Applies late parameters: vectors are uploaded into the blobs that hold
// them, int16 scalars set for every STP. Returns 0; 7 when a vector breaks
// the DMA limits (the settings before it stay applied).
OskError OskQuarnSetLateParameters(OskJobHandle job, const OskParameterSetting* settings,
                                   int32_t count);

namespace ParameterUtils {
// Copies the late vector into every blob that holds its name, widening to
// the blob's entries. Returns 0; 7 with an ERROR line on an element-type
// mismatch. An unknown name or a shape that does not fit the blob is fatal.
OskError UploadVectorParameter(OskJob* job, const OskParameterSetting& setting);
// Sets `name` to `value` (which must fit int16) in the blobs of STP `stp`
// that hold it, or in every blob for stp -1. Blobs that do not hold the
// name are left alone.
void SetScalarParameter(OskJob* job, int32_t stp, const std::string& name, int64_t value);
}  // namespace ParameterUtils

#endif  // HOST_SW_API_JOB_H_
