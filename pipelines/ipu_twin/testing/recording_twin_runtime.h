// A twin runtime for tests: records every call through the seam, with a
// snapshot of each buffer parameter as it was when bound (views on the
// twin's stack are gone by the time the twin returns), and stands in for
// the IPU's memory with host allocations. With a cluster model installed,
// a cluster run calls the model the way the fake IPU driver does: inputs
// and outputs by transfer name ("__" + the buffer row's name without
// ".buffer"), late scalars and by-value tables by "__" + name.
#ifndef PIPELINES_IPU_TWIN_TESTING_RECORDING_TWIN_RUNTIME_H_
#define PIPELINES_IPU_TWIN_TESTING_RECORDING_TWIN_RUNTIME_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pipelines/ipu_twin/twin_runtime.h"

namespace ipu_twin {

struct RecordedBuffer {
  int dimensions = 0;
  halide_dimension_t dim[4] = {};
  halide_type_t type;
  uint8_t* host = nullptr;
  uint64_t device = 0;
  uint64_t flags = 0;
  std::vector<uint8_t> bytes;  // Dense copy of a by-value table (one row).
};

struct RecordedCall {
  std::string entry;        // "halide_ipu_set_parameter", "halide_copy_to_device", ...
  std::vector<int64_t> ints;  // The integer arguments in order.
  std::string name;         // The name argument, if any.
  uint64_t value = 0;       // set_parameter's value; a buffer address elsewhere.
  RecordedBuffer buffer;    // Buffer parameters and buffer calls.
};

// What a cluster run hands a model: by transfer name, the bound buffers'
// memory as the DMA sees it (views with their shapes and host memory, no
// device side or dirty bits); by value name, the scalars and table entries.
struct ModelImage {
  halide_buffer_t buffer{};
  halide_dimension_t dim[4] = {};
};
struct ModelCall {
  std::string cluster;
  std::map<std::string, halide_buffer_t*> buffers;
  std::map<std::string, std::vector<int64_t>> values;
  std::map<std::string, ModelImage> images;  // What `buffers` point at.
};
using TwinModel = std::function<void(const ModelCall&)>;

class RecordingTwinRuntime : public TwinRuntime {
 public:
  // Installs itself; the destructor puts the previous runtime back.
  RecordingTwinRuntime();
  ~RecordingTwinRuntime() override;

  const std::vector<RecordedCall>& calls() const { return calls_; }
  // The calls of one entry, in order.
  std::vector<RecordedCall> Calls(const std::string& entry) const;
  void Clear() { calls_.clear(); }
  // Runs `model` for each cluster run of `cluster`.
  void SetModel(const std::string& cluster, TwinModel model) { models_[cluster] = model; }
  // Fails the n-th (from 0) halide_copy_to_device with `code`.
  void FailCopyToDevice(int n, int code) { fail_copy_at_ = n, fail_code_ = code; }
  // Every later cluster run answers `code`, as a job that ran and failed.
  void FailClusterRuns(int code) { fail_run_code_ = code; }
  int64_t live_allocations() const { return live_; }

  int PipelineBegin(void* user_context, const char* pipeline_name) override;
  int PipelineEnd(void* user_context) override;
  int ClusterBegin(void* user_context, int cluster_id, int constant_buffer_limit, int parameters,
                   int clamping_records, int compilation_mode, const char* function_list) override;
  int SetParameter(void* user_context, int cluster_id, int index, const char* name, int kind,
                   int type_code, int bits, int early, int stripe_width, int usage,
                   uint64_t value) override;
  int SetClampingBounds(void* user_context, int cluster_id, int index, const char* name,
                        int padding_type, int constant, int left, int right, int top,
                        int bottom) override;
  int AddPipelineIr(void* user_context, int cluster_id, int device_hash, const void* program,
                    int size) override;
  int CreateClusterJob(void* user_context, int cluster_id, const char* cluster_name) override;
  int RunCluster(void* user_context, int cluster_id) override;
  int ClusterEnd(void* user_context, int cluster_id) override;
  const halide_device_interface_t* DeviceInterface() override;
  int CopyToDevice(void* user_context, halide_buffer_t* buffer,
                   const halide_device_interface_t* interface) override;
  int CopyToHost(void* user_context, halide_buffer_t* buffer) override;
  int DeviceAndHostMalloc(void* user_context, halide_buffer_t* buffer,
                          const halide_device_interface_t* interface) override;
  int DeviceAndHostFree(void* user_context, halide_buffer_t* buffer) override;
  int DeviceMalloc(void* user_context, halide_buffer_t* buffer,
                   const halide_device_interface_t* interface) override;
  int DeviceFree(void* user_context, halide_buffer_t* buffer) override;
  // Recorded with the packed type as its integer; the buffer keeps it in
  // packed_type().
  int SetPackedType(void* user_context, halide_buffer_t* buffer, int packed_type) override;
  int packed_type(const halide_buffer_t* buffer) const {
    auto it = packed_.find(buffer);
    return it == packed_.end() ? 0 : it->second;
  }
  void* Malloc(void* user_context, size_t bytes) override;
  void Free(void* user_context, void* memory) override;

 private:
  RecordedCall& Record(const std::string& entry, std::vector<int64_t> ints, const char* name = "");
  void Allocate(halide_buffer_t* buffer);
  // Frees the buffer's host memory when this runtime made it.
  bool Release(halide_buffer_t* buffer);

  TwinRuntime* previous_;
  std::vector<RecordedCall> calls_;
  std::map<std::string, TwinModel> models_;
  std::map<int, ModelCall> bound_;  // By cluster id.
  int copies_ = 0;
  int fail_copy_at_ = -1;
  int fail_code_ = 0;
  int fail_run_code_ = 0;
  std::set<uint8_t*> owned_;
  std::map<const halide_buffer_t*, int> packed_;
  int64_t live_ = 0;
  uint64_t next_handle_ = 0x1000;
};

// A snapshot of `buffer`'s descriptor (and, for a one-row buffer with host
// memory, its bytes).
RecordedBuffer Snapshot(const halide_buffer_t* buffer);

}  // namespace ipu_twin

#endif  // PIPELINES_IPU_TWIN_TESTING_RECORDING_TWIN_RUNTIME_H_
