/*
 * Carries one pipeline call from argument checks to cleanup on the installed runtime. Constructing
 * a TwinCall begins the pipeline, the check methods return 0 or the code from a Halide error
 * function, and RunCluster binds parameters and runs a job. Temporaries are listed as they are
 * allocated, and End frees what remains before it ends the pipeline. The first job error is
 * remembered, so it reaches End's result even if the caller passes 0.
 */
#include "pipelines/ipu_twin/twin_call.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/check.h"

namespace ipu_twin {
namespace {

// Shared by the whole process, not owned, and read and written without a lock, so install a
// runtime before calls start on other threads.
TwinRuntime* g_runtime = nullptr;

constexpr int64_t kMaxSize = std::numeric_limits<int32_t>::max();
constexpr uint64_t kDirtyBits = halide_buffer_flag_host_dirty | halide_buffer_flag_device_dirty;

}  // namespace

TwinRuntime& CurrentTwinRuntime() {
  CHECK(g_runtime != nullptr) << "no IPU runtime is linked";
  return *g_runtime;
}

bool HasTwinRuntime() { return g_runtime != nullptr; }

// Returns the old runtime so that the caller can restore it. Null is accepted and uninstalls. A
// TwinCall already under way keeps the pointer it took at construction.
TwinRuntime* SetTwinRuntime(TwinRuntime* runtime) {
  TwinRuntime* old = g_runtime;
  g_runtime = runtime;
  return old;
}

// Widening through int64_t keeps the sign: -1 is sent as 64 one bits, and the width of 32 says how
// many count.
Parameter Int32(const char* name, int32_t value) {
  return Parameter{name, kScalar, halide_type_int, 32, 0, kNone,
                   static_cast<uint64_t>(static_cast<int64_t>(value))};
}

// Only the lowest bit is sent, so 3 becomes 1 and 2 becomes 0. This suits flags, not general byte
// values.
Parameter Uint8(const char* name, int32_t value) {
  return Parameter{name, kScalar, halide_type_uint, 8, 0, kNone,
                   static_cast<uint64_t>(value & 1)};
}

// The parameter holds the descriptor's address rather than a copy, so the descriptor must stay
// alive until RunCluster has used it.
Parameter Buffer(const char* name, int kind, const halide_buffer_t* buffer, int stripe_width,
                 int usage) {
  return Parameter{name,         kind, buffer->type.code, buffer->type.bits,
                   stripe_width, usage, reinterpret_cast<uint64_t>(buffer)};
}

TwinCall::TwinCall(const void* user_context, const char* pipeline_name)
    : user_context_(const_cast<void*>(user_context)), runtime_(&CurrentTwinRuntime()) {
  runtime_->PipelineBegin(user_context_, pipeline_name);
}

// Leaving without End still frees the temporaries and ends the pipeline, but the resulting code is
// lost.
TwinCall::~TwinCall() {
  if (!ended_) End(0);
}

// By Halide's convention, a buffer with neither host nor device memory asks for the required shape
// instead of supplying data.
bool TwinCall::IsBoundsQuery(const halide_buffer_t* buffer) {
  return buffer->host == nullptr && buffer->device == 0;
}

// Run this before the other checks, which dereference the buffer.
int TwinCall::NotNull(const halide_buffer_t* buffer, const char* name) {
  return buffer == nullptr ? halide_error_buffer_argument_is_null(user_context_, name) : 0;
}

// Buffers with memory are left untouched, so this can be called without testing first. The
// caller's `dim` array must have room for the whole region. Strides are dense: extents 640 and 480
// get strides 1 and 640.
void TwinCall::FillBoundsQuery(halide_buffer_t* buffer, halide_type_t type,
                               std::initializer_list<Range> region) {
  if (!IsBoundsQuery(buffer)) return;
  buffer->type = type;
  buffer->dimensions = static_cast<int32_t>(region.size());
  int32_t stride = 1;
  int d = 0;
  for (const Range& r : region) {
    buffer->dim[d].min = r.min;
    buffer->dim[d].extent = r.extent;
    buffer->dim[d].stride = stride;
    stride *= r.extent;
    ++d;
  }
}

int TwinCall::Type(const halide_buffer_t* buffer, const char* text, halide_type_t type) {
  if (buffer->type == type) return 0;
  return halide_error_bad_type(user_context_, text, buffer->type.as_u32(), type.as_u32());
}

int TwinCall::Dimensions(const halide_buffer_t* buffer, const char* text, int dimensions) {
  if (buffer->dimensions == dimensions) return 0;
  return halide_error_bad_dimensions(user_context_, text, buffer->dimensions, dimensions);
}

// The extent's sign is checked first, so a negative extent is reported as such and not as an
// out-of-bounds access.
int TwinCall::Covers(const halide_buffer_t* buffer, const char* text, int dim, Range required) {
  if (int e = NotNegative(buffer, text, dim)) return e;
  return InBounds(buffer, text, dim, required);
}

int TwinCall::NotNegative(const halide_buffer_t* buffer, const char* text, int dim) {
  const int32_t extent = buffer->dim[dim].extent;
  return extent < 0 ? halide_error_buffer_extents_negative(user_context_, text, dim, extent) : 0;
}

int TwinCall::InBounds(const halide_buffer_t* buffer, const char* text, int dim, Range required) {
  const halide_dimension_t& d = buffer->dim[dim];
  // The ends are computed in 64 bits so that a large min plus extent cannot overflow. With min 0
  // and extent 100, the last valid index is 99, so a request for 20 elements from 90 needs 109 and
  // fails. An empty request passes whatever its min is.
  const int64_t max_valid = int64_t{d.min} + d.extent - 1;
  const int64_t max_required = int64_t{required.min} + required.extent - 1;
  if (required.extent > 0 && (required.min < d.min || max_required > max_valid)) {
    return halide_error_access_out_of_bounds(user_context_, text, dim, required.min,
                                             static_cast<int>(max_required), d.min,
                                             static_cast<int>(max_valid));
  }
  return 0;
}

int TwinCall::Constraint(const char* var, int32_t value, const char* constrained_var,
                         int32_t constrained_value) {
  if (value == constrained_value) return 0;
  return halide_error_constraint_violated(user_context_, var, value, constrained_var,
                                          constrained_value);
}

// Counts elements, not bytes. The span check uses the stride's magnitude, so mirrored dimensions
// are covered, and the product check catches large extents whose strides are small or zero.
// Testing at every dimension keeps the running product below 2^31 before the next multiplication,
// which therefore fits in 64 bits. Extents should already be known to be non-negative.
int TwinCall::Size(const halide_buffer_t* buffer, const char* name) {
  int64_t product = 1;
  for (int d = 0; d < buffer->dimensions; ++d) {
    const halide_dimension_t& dim = buffer->dim[d];
    int64_t span = int64_t{dim.extent} * (dim.stride < 0 ? -int64_t{dim.stride} : dim.stride);
    if (span > kMaxSize) {
      return halide_error_buffer_allocation_too_large(user_context_, name, span, kMaxSize);
    }
    product *= dim.extent;
    if (product > kMaxSize) {
      return halide_error_buffer_extents_too_large(user_context_, name, product, kMaxSize);
    }
  }
  return 0;
}

int TwinCall::HostNotNull(const halide_buffer_t* buffer, const char* text) {
  return buffer->host == nullptr ? halide_error_host_is_null(user_context_, text) : 0;
}

// Both ranges include their ends, so a required range equal to the declared one passes.
int TwinCall::ExplicitBound(const char* function, const char* var, int32_t min, int32_t max,
                            int32_t required_min, int32_t required_max) {
  if (required_min >= min && required_max <= max) return 0;
  return halide_error_explicit_bounds_too_small(user_context_, function, var, min, max,
                                                required_min, required_max);
}

int TwinCall::CopyToHost(halide_buffer_t* buffer) {
  return runtime_->CopyToHost(user_context_, buffer);
}

int TwinCall::CopyToDevice(halide_buffer_t* buffer) {
  if (buffer->device == 0 && buffer->host != nullptr) {
    // The samples are on the host only, whatever its flag says (a caller's
    // copy of the buffer may have taken the mark): the copy moves them into
    // the allocation it makes.
    buffer->flags |= halide_buffer_flag_host_dirty;
  }
  // A transfer of a buffer moves whole rows, the last one's padding too, but
  // the device allocation that a copy makes covers its elements only: a
  // row-padded buffer (a crop of a wider image) is given whole rows first.
  if (buffer->device == 0 && buffer->host != nullptr && buffer->dimensions >= 2 &&
      buffer->dim[0].stride == 1) {
    // For a crop of 100 by 50 with row stride 128, `span` is 1 + 99 + 49 * 128 = 6372 and `whole`
    // is 50 * 128 = 6400, which leaves 28 elements of padding.
    int64_t span = 1, whole = 0;
    bool positive = true;
    for (int d = 0; d < buffer->dimensions; ++d) {
      const halide_dimension_t& dim = buffer->dim[d];
      positive = positive && dim.extent > 0 && dim.stride > 0;
      span += (int64_t{dim.extent} - 1) * dim.stride;
      whole = std::max(whole, int64_t{dim.extent} * dim.stride);
    }
    const int64_t padding = whole - span;
    // Empty or mirrored buffers and dense ones skip the widening and are allocated by the copy
    // itself.
    if (positive && padding > 0 && int64_t{buffer->dim[0].extent} + padding <= INT32_MAX) {
      const int32_t extent = buffer->dim[0].extent;
      // The first extent is widened just for the allocation, from 100 to 128 in that example. It
      // is restored before the error check, so the caller's shape is intact on failure too, and
      // the copy below then finds device memory already present.
      buffer->dim[0].extent = static_cast<int32_t>(extent + padding);
      const int e = runtime_->DeviceMalloc(user_context_, buffer, runtime_->DeviceInterface());
      buffer->dim[0].extent = extent;
      if (e != 0) return e;
    }
  }
  return runtime_->CopyToDevice(user_context_, buffer, runtime_->DeviceInterface());
}

void* TwinCall::Malloc(size_t bytes) {
  void* memory = runtime_->Malloc(user_context_, bytes);
  // Listed blocks are freed by End if the caller does not free them. A failed allocation is not
  // listed.
  if (memory != nullptr) temporaries_.push_back(Temporary{memory, nullptr});
  return memory;
}

void TwinCall::Free(void* memory) {
  for (auto it = temporaries_.begin(); it != temporaries_.end(); ++it) {
    if (it->memory == memory) {
      // Removing the entry first keeps End from freeing the block again.
      temporaries_.erase(it);
      break;
    }
  }
  runtime_->Free(user_context_, memory);
}

// Makes a dense buffer with all mins at zero. The caller owns `buffer` and `dims`, and both must
// outlive End, which reads the descriptor through the stored pointer.
int TwinCall::DeviceAndHostMalloc(halide_buffer_t* buffer, halide_dimension_t* dims,
                                  halide_type_t type, std::initializer_list<int32_t> extents) {
  *buffer = halide_buffer_t();  // value-initialized: every field zero
  buffer->type = type;
  buffer->dimensions = static_cast<int32_t>(extents.size());
  buffer->dim = dims;
  int32_t stride = 1;
  int d = 0;
  for (int32_t extent : extents) {
    dims[d] = halide_dimension_t(0, extent, stride);
    stride *= extent;
    ++d;
  }
  // Listed before the allocation, so whatever a failed attempt leaves behind is still freed. End
  // skips the buffer if it has neither host nor device memory.
  temporaries_.push_back(Temporary{nullptr, buffer});
  return runtime_->DeviceAndHostMalloc(user_context_, buffer, runtime_->DeviceInterface());
}

int TwinCall::DeviceAndHostFree(halide_buffer_t* buffer) {
  for (auto it = temporaries_.begin(); it != temporaries_.end(); ++it) {
    if (it->buffer == buffer) {
      temporaries_.erase(it);
      break;
    }
  }
  return runtime_->DeviceAndHostFree(user_context_, buffer);
}

// The view borrows the source's memory and device handle without owning them, so the source must
// outlive it and must be the one that is freed. Later flag changes on the view do not reach the
// source.
void TwinCall::ReducedView(const halide_buffer_t* source, int32_t extent, halide_buffer_t* view,
                           halide_dimension_t* dim) {
  *view = halide_buffer_t();
  *dim = halide_dimension_t(0, extent, 1);
  view->device = source->device;
  view->device_interface = source->device_interface;
  view->host = source->host;
  view->flags = source->flags & kDirtyBits;
  view->type = source->type;
  view->dimensions = 1;
  view->dim = dim;
}

int TwinCall::RunCluster(const Cluster& cluster) {
  // The program binds rows by index: scalars by name, then buffers by name.
  for (size_t i = 1; i < cluster.parameters.size(); ++i) {
    // The strict comparison also rejects duplicate names within a group. Order is by byte value,
    // so uppercase letters come before lowercase ones.
    const Parameter& a = cluster.parameters[i - 1];
    const Parameter& b = cluster.parameters[i];
    bool a_scalar = a.kind == kScalar, b_scalar = b.kind == kScalar;
    CHECK(a_scalar > b_scalar || (a_scalar == b_scalar && std::strcmp(a.name, b.name) < 0))
        << "parameter rows out of order at " << b.name << " in " << cluster.program.name;
  }
  const int id = cluster.id;
  runtime_->ClusterBegin(user_context_, id, cluster.constant_buffer_limit,
                         static_cast<int>(cluster.parameters.size()),
                         static_cast<int>(cluster.clamping_records.size()), kStaticCompilation,
                         cluster.function_list);
  // The position in the list is the index the program binds by, which is why the order was checked
  // above.
  for (size_t i = 0; i < cluster.parameters.size(); ++i) {
    const Parameter& p = cluster.parameters[i];
    runtime_->SetParameter(user_context_, id, static_cast<int>(i), p.name, p.kind, p.type_code,
                           p.bits, /*early=*/0, p.stripe_width, p.usage, p.value);
  }
  for (size_t i = 0; i < cluster.clamping_records.size(); ++i) {
    const ClampingRecord& r = cluster.clamping_records[i];
    runtime_->SetClampingBounds(user_context_, id, static_cast<int>(i), r.name, r.padding_type,
                                r.constant, r.left, r.right, r.top, r.bottom);
  }
  runtime_->AddPipelineIr(user_context_, id, kDeviceHash, cluster.program.data,
                          cluster.program.size);
  runtime_->CreateClusterJob(user_context_, id, cluster.program.name);
  const int e = runtime_->RunCluster(user_context_, id);
  // The cluster is ended even when the run failed, so each begin is matched.
  runtime_->ClusterEnd(user_context_, id);
  // Later failures do not replace the first one, which End reports when the caller passes 0.
  if (first_job_error_ == 0) first_job_error_ = e;
  return e;
}

// Call this after a cluster has written the buffer, so that a later copy to the host knows the
// device data is newer.
void TwinCall::SetDeviceDirty(halide_buffer_t* buffer) {
  buffer->flags |= halide_buffer_flag_device_dirty;
}

// Call at most once. The caller's code wins, then the first job error, then the first error from
// freeing a temporary buffer. Cleanup goes on after an error, so nothing later in the list is
// leaked.
int TwinCall::End(int code) {
  ended_ = true;
  if (code == 0) code = first_job_error_;
  // Newest first: later temporaries may be views into earlier ones.
  while (!temporaries_.empty()) {
    Temporary t = temporaries_.back();
    // The entry leaves the list before it is freed, so the loop advances whatever the runtime
    // returns.
    temporaries_.pop_back();
    if (t.memory != nullptr) {
      runtime_->Free(user_context_, t.memory);
    } else if (t.buffer->host != nullptr || t.buffer->device != 0) {
      int e = runtime_->DeviceAndHostFree(user_context_, t.buffer);
      if (code == 0) code = e;
    }
  }
  runtime_->PipelineEnd(user_context_);
  return code;
}

}  // namespace ipu_twin
