/*
 * Prepares one run of a compiled graph and tears it down again. Construction copies the graph's
 * line buffer, program and transfer data into the job, works out which STPs and interrupts a run
 * involves, and marks what needs no upload. The caller then binds buffers to transfer nodes and
 * may set late scalars and vectors, which go into the memory blobs of the graph's compiled
 * application rather than into the job. Both steps leave flags on the job that tell a later launch
 * whether it may start and what it has to load again.
 */
#include "host_sw/api/job.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "base/logging.h"
#include "hardware/profiler/profiler.h"
#include "hardware/utils/tmp_image.h"
#include "host_sw/api/device_buffer.h"
#include "host_sw/api/execution_platform.h"
#include "host_sw/api/graph.h"
#include "host_sw/api/numeric_type.h"
#include "host_sw/api/osk_shape.h"
#include "host_sw/api/parameter_utils.h"
#include "host_sw/api/proto/performance_monitor_config.pb.h"
#include "host_sw/api/scoped_timer.h"
#include "host_sw/api/validation.h"

namespace {

// The node's second buffer description is the internal buffer of a gather
// transfer; node creation leaves it without a computed layout.
hardware::BufferDescription* InternalBufferDescription(OskNodeHandle node) {
  hardware::BufferDescription* desc = &node->buffer_description(1);
  // A zero pixel group stride means no layout was computed, so null tells OskQuarnFinalizeBuffers
  // that this node needs no internal buffer.
  return desc->pixelgroup_stride_in_bits_ != 0 ? desc : nullptr;
}

// Flattens a graph transfer node into the job's own record. Shape, terminals and channels come
// from the graph's entry, while storage type, layout and conversion come from the node itself.
JobTransfer MakeTransfer(OskNodeHandle node, const GraphTransferNode& graph_node) {
  JobTransfer transfer;
  transfer.pipeline_node_name = graph_node.pipeline_node_name;
  transfer.parameter_name = graph_node.parameter_name;
  transfer.dma_pool_id = graph_node.dma_node_id;
  transfer.dma_channels = graph_node.dma_channel;
  transfer.source = graph_node.source_terminal;
  transfer.destination = graph_node.destination_terminal;
  transfer.shape = graph_node.parameter_type.shape;
  transfer.kernel_element_type = graph_node.parameter_type.element_type;
  transfer.storage_element_type = node->storage().element_type;
  transfer.layout = node->storage().layout;
  transfer.conversion = node->conversion();
  transfer.mipi_stream = graph_node.mipi_stream;
  transfer.is_mipi_direct_to_dram_transfer = graph_node.is_mipi_direct_to_dram_transfer;
  transfer.gather_mode = !transfer.dma_channels.empty() && transfer.dma_channels[0].gather_mode;
  transfer.dma_buffer_description = node->buffer_description(0);
  return transfer;
}

}  // namespace

// Order matters here: the device is checked before hal and target are read from it, the STP list
// depends on the copied programs, and the interrupt setup walks the finished transfers and STP
// list.
OskJob::OskJob(OskCompiledGraph* graph)
    : device(graph->device),
      hal(nullptr),
      target(nullptr),
      compiled_graph(graph),
      performance_monitor(graph->device) {
  CHECK(device != nullptr);
  device->CheckInitialized();
  hal = device->hal();
  target = device->target();
  linebuffer_configurations = graph->linebuffer_configurations;
  csr_stp_programs = graph->stp_programs;
  for (const auto& entry : graph->stp_ram_images) {
    dma_stp_images.emplace(entry.first, entry.second.second);
  }
  // The upload mode picks the map that names the STPs, so stp_ids lists just those whose programs
  // this mode can load. Both maps are ordered by key, which leaves the ids ascending and without
  // duplicates.
  if (UseCsrForUpload()) {
    for (const auto& entry : csr_stp_programs) stp_ids.push_back(entry.first);
  } else {
    for (const auto& entry : dma_stp_images) stp_ids.push_back(entry.first);
  }
  // Indexing creates the entry even when nothing is inserted. A graph without line buffers thus
  // has an empty LBP set, and UsesResource answers false for its core 0 instead of falling back to
  // the default.
  std::set<int32_t>& lbps = (*performance_monitor.cores_in_use())[proto::PERFORMANCE_MONITOR_LBP];
  for (const auto& entry : linebuffer_configurations) lbps.insert(entry.first.lbp_id);
  std::set<int32_t>& stps = (*performance_monitor.cores_in_use())[proto::PERFORMANCE_MONITOR_STP];
  stps.insert(stp_ids.begin(), stp_ids.end());

  for (const auto& entry : graph->transfer_nodes) {
    const OskShape& shape = entry.second.parameter_type.shape;
    CHECK_AS(ValidateShape(shape, OSK_ACTUAL_SIZE),
             "is_shape_valid(job_payload.shape, OSK_ACTUAL_SIZE)");
    JobTransfer transfer = MakeTransfer(entry.first, entry.second);
    if (transfer.external_terminal() == DMA_CHANNEL_TERMINAL_MIPI) {
      (transfer.is_input() ? has_mipi_input : has_mipi_output) = true;
    }
    transfers.emplace(entry.first, std::move(transfer));
  }

  wait_config.set_interrupt_description(&device->ipu_desc().interrupt_desc);
  for (const auto& entry : transfers) {
    const JobTransfer& transfer = entry.second;
    // A MIPI transfer is waited for through its stream's interrupt, so its DMA channels get none;
    // the continue keeps them out of the loop below.
    if (transfer.external_terminal() == DMA_CHANNEL_TERMINAL_MIPI) {
      if (transfer.is_input()) {
        wait_config.AddWaitMipiInputInterrupt(transfer.mipi_stream.stream_id);
      } else {
        wait_config.AddWaitMipiOutputInterrupt(transfer.mipi_stream.stream_id);
      }
      continue;
    }
    for (const DmaChannelInfo& channel : transfer.dma_channels) {
      wait_config.AddWaitInterrupt(channel.channel_id, 1, false);
    }
  }
  for (int32_t stp : stp_ids) wait_config.AddWaitStpInterrupt(stp, 0);
  wait_config.set_initialized();

  const mapping::CompiledApplication* application = graph->compiled_application.get();
  // An item with nothing to load counts as loaded, so a graph without memory blobs or line buffers
  // does not ask for that step when ComputeConfigurationSteps takes its incremental branch.
  array_parameters_loaded = application == nullptr || application->memory_blobs().empty();
  linebuffers_loaded = linebuffer_configurations.empty();
  phase_name = hardware::GetProfilerLogInfo();
}

bool OskJob::UsesResource(int32_t block, int32_t id) const {
  const auto& cores = *const_cast<PerformanceMonitor&>(performance_monitor).cores_in_use();
  const auto it = cores.find(block);
  if (it == cores.end()) return id == 0;
  return it->second.count(id) != 0;
}

OskError OskQuarnCreateJob(OskCompiledGraphHandle compiled_graph, OskJobHandle* job) {
  CHECK(compiled_graph != nullptr);
  CHECK(job != nullptr);
  // Register writes load an STP from its program's bytes. A graph file read
  // for that mode holds instruction RAM images only, which they cannot
  // load: a job would run without those programs, so it is refused.
  if (UseCsrForUpload()) {
    for (const auto& [stp_id, image] : compiled_graph->stp_ram_images) {
      if (compiled_graph->stp_programs.count(stp_id) > 0) continue;
      LOG(ERROR) << "Compiled graph " << compiled_graph->name << ": the program of STP " << stp_id
                 << " (" << image.first
                 << ") is held only as an instruction RAM image, which upload by register "
                    "writes cannot load";
      *job = nullptr;
      return OSK_FAILURE;
    }
  }
  *job = new OskJob(compiled_graph);
  return OSK_SUCCESS;
}

OskError OskQuarnDeleteJob(OskJobHandle job) {
  if (job == nullptr) return OSK_SUCCESS;
  for (auto& entry : job->transfers) {
    JobTransfer& transfer = entry.second;
    if (transfer.bound && transfer.owns_internal_buffer) {
      OskQuarnDeleteDeviceBuffer(transfer.late_buffer.buffer_handle);
      transfer.bound = false;
      transfer.owns_internal_buffer = false;
    }
  }
  // ComputeConfigurationSteps compares the device's job pointer to decide what is already loaded.
  // A stale pointer left here could equal the address of a later job, which would then skip its
  // full configuration.
  if (job->device != nullptr && job->device->configured_job() == job) {
    job->device->set_configured_job(nullptr);
  }
  delete job;
  return OSK_SUCCESS;
}

// Works in three passes: bind the caller's entries, give unbound gather nodes an internal buffer,
// then check that every transfer is bound. Entries are applied in order, so a refused entry leaves
// the earlier ones bound, and when a node appears twice the later entry wins.
OskError OskQuarnFinalizeBuffers(OskJobHandle job, const OskFinalizeBufferInfo* infos,
                                 int32_t count) {
  CHECK(job != nullptr);
  if (count > 0) {
    const OskFinalizeBufferInfo* f = infos;
    CHECK(f);
  }
  for (int32_t i = 0; i < count; ++i) {
    const OskFinalizeBufferInfo& info = infos[i];
    auto it = job->transfers.find(info.node_handle);
    if (it == job->transfers.end()) {
      CHECK(false) << "Unable to find transfer node " << static_cast<const void*>(info.node_handle);
    }
    JobTransfer& transfer = it->second;
    if (info.config.buffer_type == OSK_DEVICE_BUFFER) {
      // The DMA later reads or writes the whole described span from the
      // bound offset: it must lie within the buffer.
      OskDeviceBuffer* buffer = info.config.buffer_handle;
      if (buffer == nullptr) {
        LOG(ERROR) << "Transfer node " << transfer.parameter_name << "("
                   << transfer.pipeline_node_name << ") bound to no device buffer";
        return OSK_INVALID_ARGUMENT;
      }
      // The span is computed on a copy that carries the new binding, so a refused entry leaves the
      // transfer as it was.
      JobTransfer candidate = transfer;
      candidate.late_buffer = info.config;
      const int64_t span = ParameterUtils::TransferNodeSpanBytes(candidate);
      const uint64_t size = buffer->GetSizeBytes();
      // The order of the tests matters. A negative span is caught before the cast to unsigned, and
      // an offset past the end before the subtraction, which would wrap. For a buffer of 1000
      // bytes and an offset of 200, a span of 800 passes and 801 is refused.
      if (span < 0 || info.config.offset > size ||
          static_cast<uint64_t>(span) > size - info.config.offset) {
        LOG(ERROR) << "Transfer node " << transfer.parameter_name << "("
                   << transfer.pipeline_node_name << ") spans " << span << " bytes from offset "
                   << info.config.offset << " of a device buffer of " << size << " bytes";
        return OSK_INVALID_ARGUMENT;
      }
    }
    if (transfer.owns_internal_buffer) {
      // A caller's buffer replaces the one the job made.
      OskQuarnDeleteDeviceBuffer(transfer.late_buffer.buffer_handle);
      transfer.owns_internal_buffer = false;
    }
    transfer.late_buffer = info.config;
    transfer.bound = true;
  }
  for (auto& entry : job->transfers) {
    JobTransfer& dma = entry.second;
    // This covers nodes bound by the caller and internal buffers left from an earlier call, so
    // finalizing again does not allocate a second time.
    if (dma.bound) continue;
    const hardware::BufferDescription* buffer_desc = InternalBufferDescription(entry.first);
    if (buffer_desc == nullptr) continue;
    CHECK(dma.gather_mode);
    CHECK(buffer_desc->ComputeSize() > 0);
    OskDeviceBufferHandle buffer = nullptr;
    const OskError err = OskQuarnCreateDeviceBufferSimple(
        static_cast<uint64_t>(buffer_desc->ComputeSize()), 0, &buffer);
    CHECK_EQ(err, OSK_SUCCESS);
    dma.late_buffer = OskLateBufferConfig{};
    dma.late_buffer.buffer_type = OSK_DEVICE_BUFFER;
    dma.late_buffer.buffer_handle = buffer;
    dma.late_buffer.offset = 0;
    dma.late_buffer.strides[1] = static_cast<uint64_t>(buffer_desc->row_stride_in_bytes_);
    dma.late_buffer.strides[2] = static_cast<uint64_t>(buffer_desc->plane_stride_in_bytes_);
    dma.bound = true;
    dma.owns_internal_buffer = true;
  }
  for (auto& entry : job->transfers) {
    JobTransfer& transfer = entry.second;
    // One unbound transfer fails the call. Copies already started for earlier transfers in the map
    // go on, and the bindings stay, so a later call can supply what is missing.
    if (!ValidateShape(transfer.shape, OSK_ACTUAL_SIZE) || !transfer.bound) return OSK_FAILURE;
    OskDeviceBuffer* buffer = transfer.late_buffer.buffer_handle;
    if (transfer.late_buffer.buffer_type == OSK_DEVICE_BUFFER && buffer != nullptr &&
        buffer->HasDeferredCopyHostToDevice(job->device)) {
      ScopedTimer timer(profiler::MosaroTimeslice::AP_WRITE);
      buffer->CopyHostToDeviceAsync(nullptr, job->device);
    }
  }
  job->buffers_finalized = true;
  return OSK_SUCCESS;
}

// Applies the settings in order to blobs of the compiled application, which belongs to the graph:
// a value set through one job is also seen by other jobs of the same graph.
OskError OskQuarnSetLateParameters(OskJobHandle job, const OskParameterSetting* settings,
                                   int32_t count) {
  CHECK(job != nullptr);
  job->device->CheckInitialized();
  if (count <= 0) return OSK_SUCCESS;
  CHECK(settings != nullptr);
  for (int32_t i = 0; i < count; ++i) {
    const OskParameterSetting& param = settings[i];
    CHECK(!param.node);
    CHECK(param.parameter_name != nullptr);
    const OskParameterType& type = param.type;
    if (type.shape.dimensions >= 1) {
      if (!ParameterUtils::ShapeFitsDmaLimits(type.shape, job->device->ipu_desc())) {
        LOG(ERROR) << "Osk Parameter Setting: " << param.parameter_name
                   << " does not satisfy dma hardware restrictions.";
        return OSK_PARAMETER_MISMATCH;
      }
      const OskError ret = ParameterUtils::UploadVectorParameter(job, param);
      // An element type mismatch, which UploadVectorParameter reports as an error code, therefore
      // ends the process here.
      CHECK_EQ(ret, OSK_SUCCESS);
      if (!FLAGS_dump_path.empty()) {
        hardware::WriteTmpImage(JoinPath(JoinPath(FLAGS_dump_path, job->compiled_graph->name),
                                         std::string(param.parameter_name) + ".tmp"),
                                ParameterUtils::ParameterValueDescription(param));
      }
    } else {
      CHECK_EQ(type.element_type, OSK_INT16);
      int64_t value = 0;
      NumericTypeToInteger(type.element_type, param.value, &value);
      ParameterUtils::SetScalarParameter(job, -1, param.parameter_name, value);
    }
  }
  // The blobs changed in host memory only, so the next configuration has to transfer them again,
  // even when the device still holds this job.
  job->array_parameters_loaded = false;
  return OSK_SUCCESS;
}

namespace ParameterUtils {

namespace {

// Step 6 of a vector upload: copies `source` into `dest`, widening the
// components when dest's are wider.
void CopyComponents(const hardware::BufferDescription& source,
                    const hardware::BufferDescription& dest) {
  if (source.bits_per_component_ == dest.bits_per_component_) {
    CHECK(source.ComputeSize() >= dest.ComputeSize());
    memcpy(dest.GetBaseAddressAsPointer(), source.GetBaseAddressAsPointer(),
           static_cast<size_t>(dest.ComputeSize()));
    return;
  }
  // Only widening is supported: each component is read at the source's width and written at
  // dest's, so the extents and component counts must agree one to one.
  CHECK(source.bits_per_component_ < dest.bits_per_component_);
  CHECK(source.width_ == dest.width_);
  CHECK(source.height_ == dest.height_);
  CHECK(source.planes_ == dest.planes_);
  CHECK_AS(
      source.planes_ * source.components_per_plane_ == dest.planes_ * dest.components_per_plane_,
      "source.GetTotalComponents() == dest.GetTotalComponents()");
  const int64_t components = dest.planes_ * dest.components_per_plane_;
  for (int64_t y = 0; y < dest.height_; ++y) {
    for (int64_t x = 0; x < dest.width_; ++x) {
      for (int64_t c = 0; c < components; ++c) {
        dest.WriteComponent(x, y, c, source.ReadComponent(x, y, c));
      }
    }
  }
}

}  // namespace

// Builds a new host copy for each blob that holds the name and hands it to the blob. Blobs handled
// before a type mismatch keep their new value.
OskError UploadVectorParameter(OskJob* job, const OskParameterSetting& setting) {
  mapping::CompiledApplication* application = job->compiled_graph->compiled_application.get();
  CHECK(application != nullptr);
  const std::string name = setting.parameter_name;
  const std::vector<mapping::CompiledMemoryBlob*> blobs = application->FindBlobsWithParameter(name);
  CHECK(!blobs.empty()) << "Parameter not found in application blobs: " << name;
  hardware::BufferDescription source = ParameterValueDescription(setting);
  VLOG(2) << "Cloning late bound parameter: " << source;
  const OskShape& shape = setting.type.shape;
  for (mapping::CompiledMemoryBlob* memory_blob : blobs) {
    CHECK(memory_blob->IsDataBlob());
    mapping::DataBlob* data_blob = memory_blob->ToDataBlob();
    if (data_blob->data_type() != NumericTypeToProto(setting.type.element_type)) {
      LOG(ERROR) << "Late bound parameter type doesn't match program type: " << name
                 << ", program type "
                 << static_cast<common::software::DataType>(data_blob->data_type())
                 << ", parameter type " << setting.type.element_type;
      return OSK_PARAMETER_MISMATCH;
    }
    const int64_t parameter_num_entries = ShapeElementCount(shape);
    const int32_t parameter_dimensions = static_cast<int32_t>(shape.dimensions);
    const int32_t blob_dimensions = data_blob->dimensions();
    // A parameter may omit one trailing dimension of extent 1: a vector of 256 fits a blob of 256
    // or of 256 by 1, but not one of 256 by 2.
    CHECK((parameter_dimensions == blob_dimensions) ||
          ((parameter_dimensions >= 1) && (parameter_dimensions == blob_dimensions - 1) &&
           (data_blob->extent(blob_dimensions - 1) == 1)))
        << " for " << name;
    hardware::BufferDescription dest = DataBlobDescription(*data_blob, true, false);
    // The part of dest that the vector fills.
    hardware::BufferDescription filled = dest;
    if (parameter_dimensions == 1) {
      // A short vector overwrites the first entries only: the blob keeps its
      // size and the rest of its values, since every later transfer of the
      // blob reads all of it.
      if (data_blob->has_host_memory() &&
          static_cast<int64_t>(data_blob->host_size_in_bytes()) == dest.ComputeSize()) {
        // The old values are copied in first because dest is separate storage that replaces the
        // blob's host memory below.
        memcpy(dest.GetBaseAddressAsPointer(), data_blob->host_address(),
               static_cast<size_t>(dest.ComputeSize()));
      }
      // Entries beyond the blob are dropped, and a shorter vector fills only the front. With 256
      // blob entries and a vector of 100, c is 100 and both descriptions shrink to 100, while dest
      // still spans 256. The layouts are computed again because sizes and strides follow from the
      // width.
      const int64_t c = std::min<int64_t>(data_blob->num_entries(), parameter_num_entries);
      source.width_ = c;
      source.ComputeLayout();
      filled.width_ = c;
      filled.ComputeLayout();
    } else if (parameter_dimensions >= 2) {
      for (int32_t i = 0; i < parameter_dimensions && i < blob_dimensions; ++i) {
        // From two dimensions on nothing may be cut: each extent has to match exactly.
        CHECK(static_cast<int>(shape.dim[i].extent) == data_blob->extent(i))
            << "i=" << i << ", for " << name;
      }
      CHECK(parameter_num_entries == data_blob->num_entries());
    } else {
      LOG_UNREACHABLE();
    }
    CopyComponents(source, filled);
    const int64_t size = dest.ComputeSize();
    CHECK_LE(size, std::numeric_limits<int32_t>::max());
    // The blob takes over dest's storage; the unique_ptr frees it with array delete, so it has to
    // have been allocated that way. The size is passed as int32, which the check above ensures it
    // fits.
    data_blob->SetHostMemory(
        std::unique_ptr<uint8_t[]>(static_cast<uint8_t*>(dest.GetBaseAddressAsPointer())),
        static_cast<int32_t>(size));
    VLOG(2) << "  Cloned data blob: " << *data_blob;
    const int32_t memory_type = data_blob->first_location().memory_identifier.type;
    // The blob's first location alone decides. A change to a blob in any other memory type leaves
    // the flag as it was.
    if (memory_type == mapping::STP_VECTOR_BROADCAST_MEMORY ||
        memory_type == mapping::STP_VECTOR_MEMORY) {
      job->vector_images_current = false;
    }
  }
  return OSK_SUCCESS;
}

// The range test comes before the cast, so 32767 is accepted and 32768 is fatal instead of turning
// into -32768. A graph without an application has nowhere to store the value and is skipped
// silently.
void SetScalarParameter(OskJob* job, int32_t stp, const std::string& name, int64_t value) {
  CHECK(value <= std::numeric_limits<int16_t>::max()) << "Param: " << name << ", value: " << value;
  CHECK(value >= std::numeric_limits<int16_t>::min()) << "Param: " << name << ", value: " << value;
  mapping::CompiledApplication* application = job->compiled_graph->compiled_application.get();
  if (application == nullptr) return;
  std::vector<mapping::CompiledMemoryBlob*> blobs;
  if (stp == -1) {
    blobs = application->FindBlobsWithParameter(name);
  } else {
    mapping::DataBlob* blob = FindStpDataBlob(*application, stp, name);
    if (blob != nullptr) blobs.push_back(blob);
  }
  for (mapping::CompiledMemoryBlob* blob : blobs) {
    CHECK(blob);
    CHECK(blob->IsDataBlob());
    blob->SetParameter(name, static_cast<int16_t>(value), 0);
  }
}

}  // namespace ParameterUtils

OskError OskCreateJob(OskCompiledGraphHandle compiled_graph, OskJobHandle* job) {
  return OskQuarnCreateJob(compiled_graph, job);
}
OskError OskDeleteJob(OskJobHandle job) { return OskQuarnDeleteJob(job); }
OskError OskFinalizeBuffers(OskJobHandle job, const OskFinalizeBufferInfo* infos,
                            int32_t num_infos) {
  return OskQuarnFinalizeBuffers(job, infos, num_infos);
}
OskError OskSetLateParameters(OskJobHandle job, const OskParameterSetting* settings,
                              int32_t num_settings) {
  return OskQuarnSetLateParameters(job, settings, num_settings);
}
