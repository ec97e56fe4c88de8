/*
 * Logs the calls a twin makes and answers them with host memory, so tests need no IPU. Data for a
 * model gathers per cluster id: ClusterBegin empties the slot, SetParameter fills it,
 * CreateClusterJob names it, and RunCluster hands it to the model installed under that name.
 * Device handles are plain counters, and host and device share one block of memory, so copies only
 * change flags. Ownership of that memory is tracked separately, which keeps caller memory from
 * being freed here.
 */
#include "pipelines/ipu_twin/testing/recording_twin_runtime.h"

#include <cstdlib>
#include <cstring>
#include <set>

namespace ipu_twin {
namespace {

// Measures from the first element to the last, so padding after the last row is left out. Ten
// elements by four rows with a row stride of 16 reach offset 9 + 48 = 57, hence 58 elements. An
// empty dimension gives 0. Strides are taken to be non-negative.
int64_t SpanBytes(const halide_buffer_t* b) {
  int64_t last = 0;
  for (int d = 0; d < b->dimensions; ++d) {
    if (b->dim[d].extent <= 0) return 0;
    last += int64_t{b->dim[d].extent - 1} * b->dim[d].stride;
  }
  return (last + 1) * b->type.bytes();
}

// Sign-extends the low `bits` bits, which must number at least one: 0xffff at 16 bits becomes -1,
// while 0x7fff stays 32767. The 64-bit case returns early because shifting a 64-bit value by 64 is
// undefined.
int64_t Signed(uint64_t bits_value, int bits) {
  if (bits >= 64) return static_cast<int64_t>(bits_value);
  uint64_t mask = (uint64_t{1} << bits) - 1;
  uint64_t v = bits_value & mask;
  return (v >> (bits - 1)) ? static_cast<int64_t>(v | ~mask) : static_cast<int64_t>(v);
}

// Buffers the test owns may still carry a recorded device side when they
// die: their destructors free it through the interface.
int ForgetDevice(void*, halide_buffer_t* buffer) {
  // Only the handle is dropped. Host memory stays, since this callback cannot tell who owns it.
  buffer->device = 0;
  buffer->device_interface = nullptr;
  return 0;
}
// Crops and slices of such buffers share the recorded handle.
int ShareDevice(void*, const halide_buffer_t* src, halide_buffer_t* dst) {
  dst->device = src->device;
  dst->device_interface = src->device_interface;
  return 0;
}
int ShareDeviceSlice(void* uc, const halide_buffer_t* src, int, int, halide_buffer_t* dst) {
  return ShareDevice(uc, src, dst);
}
// Value initialization leaves the entries not assigned here null, so this interface supports
// freeing, detaching, cropping and slicing and nothing else.
const halide_device_interface_t kInterface = [] {
  halide_device_interface_t i{};
  i.device_free = &ForgetDevice;
  i.detach_native = &ForgetDevice;
  i.device_release_crop = &ForgetDevice;
  i.device_crop = &ShareDevice;
  i.device_slice = &ShareDeviceSlice;
  return i;
}();

}  // namespace

RecordedBuffer Snapshot(const halide_buffer_t* b) {
  RecordedBuffer r;
  r.dimensions = b->dimensions;
  // The record has room for four dimensions. `dimensions` keeps the real count, so it can exceed
  // the number of entries copied.
  for (int d = 0; d < b->dimensions && d < 4; ++d) r.dim[d] = b->dim[d];
  r.type = b->type;
  r.host = b->host;
  r.device = b->device;
  r.flags = b->flags;
  if (b->dimensions == 1 && b->host != nullptr) {
    r.bytes.assign(b->host, b->host + SpanBytes(b));
  }
  return r;
}

RecordingTwinRuntime::RecordingTwinRuntime() : previous_(SetTwinRuntime(this)) {}

// Runtimes that are nested must be destroyed in reverse order of construction, or a destroyed one
// could be installed again.
RecordingTwinRuntime::~RecordingTwinRuntime() { SetTwinRuntime(previous_); }

std::vector<RecordedCall> RecordingTwinRuntime::Calls(const std::string& entry) const {
  std::vector<RecordedCall> out;
  for (const RecordedCall& c : calls_) {
    if (c.entry == entry) out.push_back(c);
  }
  return out;
}

// The returned reference points into `calls_` and may dangle after the next push, so callers fill
// in the value and snapshot before anything else is recorded. A null name is stored as an empty
// string.
RecordedCall& RecordingTwinRuntime::Record(const std::string& entry, std::vector<int64_t> ints,
                                           const char* name) {
  calls_.push_back(RecordedCall{entry, std::move(ints), name ? name : "", 0, {}});
  return calls_.back();
}

int RecordingTwinRuntime::PipelineBegin(void*, const char* pipeline_name) {
  Record("halide_ipu_pipeline_begin", {}, pipeline_name);
  return 0;
}

int RecordingTwinRuntime::PipelineEnd(void*) {
  Record("halide_ipu_pipeline_end", {});
  return 0;
}

int RecordingTwinRuntime::ClusterBegin(void*, int cluster_id, int constant_buffer_limit,
                                       int parameters, int clamping_records, int compilation_mode,
                                       const char* function_list) {
  Record("halide_ipu_cluster_begin",
         {cluster_id, constant_buffer_limit, parameters, clamping_records, compilation_mode},
         function_list);
  // Starting from an empty slot keeps rows of an earlier run with the same id from reaching the
  // model, and lets table entries be appended below.
  bound_[cluster_id] = ModelCall{};
  return 0;
}

int RecordingTwinRuntime::SetParameter(void*, int cluster_id, int index, const char* name,
                                       int kind, int type_code, int bits, int early,
                                       int stripe_width, int usage, uint64_t value) {
  RecordedCall& c = Record("halide_ipu_set_parameter",
                           {cluster_id, index, kind, type_code, bits, early, stripe_width, usage},
                           name);
  c.value = value;
  ModelCall& bound = bound_[cluster_id];
  std::string key = std::string("__") + name;
  if (kind == 0) {
    bound.values[key] = {Signed(value, bits)};
    return 0;
  }
  // For rows other than scalars, the value is the address of a buffer descriptor, which must be
  // valid during this call.
  auto* buffer = reinterpret_cast<halide_buffer_t*>(value);
  c.buffer = Snapshot(buffer);
  const std::string suffix = ".buffer";
  // A row named "in.buffer" ends up under "__in", while a name without the suffix keeps its full
  // key.
  if (key.size() > suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(),
                                                suffix) == 0) {
    key.resize(key.size() - suffix.size());
  }
  if (usage == 5 || usage == 6) {
    // A block table may have two dimensions (the 16 x 16 dither): its
    // dense bytes are its entries.
    if (c.buffer.bytes.empty() && buffer->host != nullptr) {
      c.buffer.bytes.assign(buffer->host, buffer->host + SpanBytes(buffer));
    }
    std::vector<int64_t>& entries = bound.values[key];
    int bytes = buffer->type.bytes();
    // Each entry is copied into the low bytes of a zeroed word, which relies on a little-endian
    // host, and is then sign-extended. A trailing partial element is skipped.
    for (size_t i = 0; i + bytes <= c.buffer.bytes.size(); i += bytes) {
      uint64_t v = 0;
      std::memcpy(&v, c.buffer.bytes.data() + i, bytes);
      entries.push_back(Signed(v, buffer->type.bits));
    }
  } else {
    // The descriptor and its dimensions are copied because the original may be a short-lived view,
    // but the host pointer is shared, so a model writes straight into the bound memory. `dim` must
    // be redirected to the copy. The pointer stored in `buffers` stays valid because map nodes do
    // not move.
    ModelImage& image = bound.images[key];
    image.buffer = *buffer;
    for (int d = 0; d < buffer->dimensions && d < 4; ++d) image.dim[d] = buffer->dim[d];
    image.buffer.dim = image.dim;
    image.buffer.device = 0;
    image.buffer.device_interface = nullptr;
    image.buffer.flags = 0;
    bound.buffers[key] = &image.buffer;
  }
  return 0;
}

int RecordingTwinRuntime::SetClampingBounds(void*, int cluster_id, int index, const char* name,
                                            int padding_type, int constant, int left, int right,
                                            int top, int bottom) {
  Record("halide_ipu_set_clamping_bounds",
         {cluster_id, index, padding_type, constant, left, right, top, bottom}, name);
  return 0;
}

int RecordingTwinRuntime::AddPipelineIr(void*, int cluster_id, int device_hash,
                                        const void* program, int size) {
  // Just the program's address is kept, not its contents.
  Record("halide_ipu_add_pipeline_ir", {cluster_id, device_hash, size}).value =
      reinterpret_cast<uint64_t>(program);
  return 0;
}

int RecordingTwinRuntime::CreateClusterJob(void*, int cluster_id, const char* cluster_name) {
  Record("halide_ipu_create_cluster_job", {cluster_id}, cluster_name);
  bound_[cluster_id].cluster = cluster_name;
  return 0;
}

int RecordingTwinRuntime::RunCluster(void*, int cluster_id) {
  Record("halide_ipu_run_cluster", {cluster_id});
  const ModelCall& bound = bound_[cluster_id];
  auto model = models_.find(bound.cluster);
  // The model runs before the code is returned, so its outputs are written even when a failure was
  // requested. A cluster with no model leaves its outputs as they were.
  if (model != models_.end()) model->second(bound);
  return fail_run_code_;
}

int RecordingTwinRuntime::ClusterEnd(void*, int cluster_id) {
  Record("halide_ipu_cluster_end", {cluster_id});
  return 0;
}

const halide_device_interface_t* RecordingTwinRuntime::DeviceInterface() { return &kInterface; }

void RecordingTwinRuntime::Allocate(halide_buffer_t* buffer) {
  // New memory is zeroed, and the extra byte avoids a zero-sized request for an empty buffer. A
  // buffer that already has host memory keeps it and is not entered in `owned_`, so Release will
  // not free it.
  if (buffer->host == nullptr) {
    buffer->host = static_cast<uint8_t*>(std::calloc(1, SpanBytes(buffer) + 1));
    owned_.insert(buffer->host);
    ++live_;
  }
  // Handles start above zero and count up, so a buffer with a recorded allocation passes tests for
  // a non-zero device.
  buffer->device = next_handle_++;
  buffer->device_interface = &kInterface;
}

bool RecordingTwinRuntime::Release(halide_buffer_t* buffer) {
  // Memory the caller supplied is absent from `owned_`, so nothing is freed and the false result
  // tells DeviceFree to keep the host pointer.
  if (owned_.erase(buffer->host) == 0) return false;
  std::free(buffer->host);
  --live_;
  return true;
}

int RecordingTwinRuntime::CopyToDevice(void*, halide_buffer_t* buffer,
                                       const halide_device_interface_t*) {
  RecordedCall& c = Record("halide_copy_to_device", {});
  c.value = reinterpret_cast<uint64_t>(buffer);
  c.buffer = Snapshot(buffer);
  // The snapshot comes first, so it shows the dirty bits as passed in. A requested failure is
  // recorded but leaves the buffer without a new device side and with its flags unchanged. The
  // default index of -1 matches no copy.
  if (copies_++ == fail_copy_at_) return fail_code_;
  if (buffer->device == 0) {
    // The mapping of a new device buffer becomes its host memory; memory the
    // caller gave stays the caller's.
    Allocate(buffer);
  }
  buffer->flags &= ~uint64_t{halide_buffer_flag_host_dirty};
  return 0;
}

int RecordingTwinRuntime::CopyToHost(void*, halide_buffer_t* buffer) {
  Record("halide_copy_to_host", {}).value = reinterpret_cast<uint64_t>(buffer);
  // There is nothing to move, because the device side is the same host memory.
  buffer->flags &= ~uint64_t{halide_buffer_flag_device_dirty};
  return 0;
}

int RecordingTwinRuntime::DeviceAndHostMalloc(void*, halide_buffer_t* buffer,
                                              const halide_device_interface_t*) {
  RecordedCall& c = Record("halide_device_and_host_malloc", {});
  c.value = reinterpret_cast<uint64_t>(buffer);
  c.buffer = Snapshot(buffer);
  Allocate(buffer);
  return 0;
}

int RecordingTwinRuntime::DeviceAndHostFree(void*, halide_buffer_t* buffer) {
  RecordedCall& c = Record("halide_device_and_host_free", {});
  c.value = reinterpret_cast<uint64_t>(buffer);
  c.buffer = Snapshot(buffer);
  // Caller memory survives this call, but the descriptor loses its pointer to it either way.
  Release(buffer);
  buffer->host = nullptr;
  buffer->device = 0;
  buffer->device_interface = nullptr;
  return 0;
}

int RecordingTwinRuntime::DeviceMalloc(void*, halide_buffer_t* buffer,
                                       const halide_device_interface_t*) {
  Record("halide_device_malloc", {}).value = reinterpret_cast<uint64_t>(buffer);
  Allocate(buffer);
  return 0;
}

int RecordingTwinRuntime::DeviceFree(void*, halide_buffer_t* buffer) {
  Record("halide_device_free", {}).value = reinterpret_cast<uint64_t>(buffer);
  // Types are keyed by descriptor address, so dropping the entry keeps a later buffer at the same
  // address from inheriting it.
  packed_.erase(buffer);
  if (Release(buffer)) buffer->host = nullptr;
  buffer->device = 0;
  buffer->device_interface = nullptr;
  return 0;
}

int RecordingTwinRuntime::SetPackedType(void*, halide_buffer_t* buffer, int packed_type) {
  Record("halide_ipu_set_packed_type", {packed_type}).value = reinterpret_cast<uint64_t>(buffer);
  packed_[buffer] = packed_type;
  return 0;
}

void* RecordingTwinRuntime::Malloc(void*, size_t bytes) {
  Record("halide_malloc", {static_cast<int64_t>(bytes)});
  // Raw blocks and buffer allocations share this counter, so a test can check both for leaks with
  // one number.
  ++live_;
  return std::malloc(bytes);
}

void RecordingTwinRuntime::Free(void*, void* memory) {
  Record("halide_free", {});
  --live_;
  std::free(memory);
}

}  // namespace ipu_twin
