// The calling sequence every IPU twin shares: begin the IPU pipeline, check
// the arguments the way a generated CPU pipeline does (the same Halide
// runtime reporters, codes and texts), answer bounds queries, make buffers
// resident on the IPU, run clusters from their parameter tables, and leave
// through one exit that releases every temporary and ends the pipeline.
//
// Twins are hand-written: Halide 14 has no IPU target. Each twin has its
// CPU pipeline's exact signature, so the drivers' function pointers take
// either. A twin is written as
//
//   TwinCall call(user_context, "IpuFooHalide");
//   if (int e = call.NotNull(input, "input")) return call.End(e);
//   ...
//   return call.End(0);
//
// Every TwinCall method that can fail returns the Halide error code (the
// reporter's result) or 0; the twin hands the first nonzero one to End().
#ifndef PIPELINES_IPU_TWIN_TWIN_CALL_H_
#define PIPELINES_IPU_TWIN_TWIN_CALL_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "HalideRuntime.h"
#include "pipelines/ipu_twin/twin_runtime.h"

namespace ipu_twin {

// A required region of one dimension: min and extent.
struct Range {
  int32_t min;
  int32_t extent;
  int32_t max() const { return min + extent - 1; }
  int32_t end() const { return min + extent; }
};

// A range from its first and last element.
inline Range Span(int32_t first, int32_t last) { return Range{first, last - first + 1}; }

// Floor division by 2 of a signed value (the generated code's "/ 2").
inline int32_t Half(int32_t v) { return v >> 1; }

// A buffer argument under the bare name its null check reports
// ("input"), the first thing every twin checks.
struct NamedBuffer {
  halide_buffer_t* buffer;
  const char* name;
};

enum ParameterKind { kScalar = 0, kInputBuffer = 1, kOutputBuffer = 2 };
enum ParameterUsage { kNone = 0, kInout = 1, kAccum = 2, kHistogram = 3, kConst = 4,
                      kLut = 5, kBlock = 6 };

// One row of a cluster's parameter table.
struct Parameter {
  const char* name;
  int kind;
  int type_code;  // 0 int, 1 uint.
  int bits;
  int stripe_width;
  int usage;
  uint64_t value;
};
// A signed 32-bit scalar row.
Parameter Int32(const char* name, int32_t value);
// A boolean row: uint8 of value 0 or 1.
Parameter Uint8(const char* name, int32_t value);
// A buffer row; its type is the buffer's element type.
Parameter Buffer(const char* name, int kind, const halide_buffer_t* buffer, int stripe_width,
                 int usage);

// One clamping record of a cluster, bounds inclusive.
struct ClampingRecord {
  const char* name;
  int padding_type;  // 0 repeat the edge, 1 constant.
  int constant;
  int left, right, top, bottom;
};

// An embedded cluster program: what its registrar handed to the start-up
// list, with its name ("<twin>_cluster<N>").
struct ClusterProgram {
  const void* data;
  int32_t size;
  const char* name;
};

constexpr int kDeviceHash = 6;
constexpr int kStaticCompilation = 1;

struct Cluster {
  int id = 0;
  int constant_buffer_limit = 256;
  const char* function_list = "";  // Sorted, each name followed by ",".
  std::vector<Parameter> parameters;
  std::vector<ClampingRecord> clamping_records;
  ClusterProgram program{};
};

class TwinCall {
 public:
  // Begins the IPU pipeline `pipeline_name` (which must outlive the call).
  // The user context is handed on unchanged (the generated pipelines take
  // it as const, the runtime entries as plain pointers).
  TwinCall(const void* user_context, const char* pipeline_name);
  // A twin always leaves through End(); a call left without it ends there.
  ~TwinCall();
  TwinCall(const TwinCall&) = delete;
  TwinCall& operator=(const TwinCall&) = delete;

  void* user_context() const { return user_context_; }
  TwinRuntime& runtime() const { return *runtime_; }

  // A buffer without host memory and device handle asks for its region.
  static bool IsBoundsQuery(const halide_buffer_t* buffer);

  // halide_error_buffer_argument_is_null with `name` when `buffer` is null.
  int NotNull(const halide_buffer_t* buffer, const char* name);
  // The same for each of `buffers` (any iterable of NamedBuffer) in its
  // order, which is the generated pipeline's: the first null one's code, or
  // 0.
  template <typename Buffers>
  int NotNull(const Buffers& buffers);
  // Whether any of `buffers` (all non-null) asks for its region: then the
  // call is a bounds query, answered for every buffer that asks.
  template <typename Buffers>
  static bool AnyBoundsQuery(const Buffers& buffers);
  // Writes the required region into a bounds-query buffer: the mins and
  // extents, dense strides, `type` and the dimension count. Others are left.
  static void FillBoundsQuery(halide_buffer_t* buffer, halide_type_t type,
                              std::initializer_list<Range> region);

  // The standard checks. `text` is the argument text ("Input buffer input"),
  // `name` the bare buffer name ("input").
  int Type(const halide_buffer_t* buffer, const char* text, halide_type_t type);
  int Dimensions(const halide_buffer_t* buffer, const char* text, int dimensions);
  // The buffer's dimension `dim` covers `required`; a negative extent is
  // reported first.
  int Covers(const halide_buffer_t* buffer, const char* text, int dim, Range required);
  // The two halves of Covers(), which a generated pipeline makes the other
  // way round: the access first, then the extent's sign.
  int InBounds(const halide_buffer_t* buffer, const char* text, int dim, Range required);
  int NotNegative(const halide_buffer_t* buffer, const char* text, int dim);
  // The constraint `var` (its value `value`) equals `constrained_var`.
  int Constraint(const char* var, int32_t value, const char* constrained_var,
                 int32_t constrained_value);
  // Each dimension's byte span and the product of the extents stay within
  // 2^31 - 1.
  int Size(const halide_buffer_t* buffer, const char* name);
  int HostNotNull(const halide_buffer_t* buffer, const char* text);
  // The explicit bound of `var` in `function` ([min, max]) covers
  // [required_min, required_max].
  int ExplicitBound(const char* function, const char* var, int32_t min, int32_t max,
                    int32_t required_min, int32_t required_max);

  // Runtime steps through the seam, with the IPU device interface.
  int CopyToHost(halide_buffer_t* buffer);
  // A buffer without a device allocation has its samples on the host only:
  // they are copied into the new one, host-dirty or not. One whose rows are
  // padded (a crop of a wider image) first gets one of whole rows, as its
  // transfer spans them.
  int CopyToDevice(halide_buffer_t* buffer);
  // halide_malloc memory released at End().
  void* Malloc(size_t bytes);
  // Frees a Malloc() block before End().
  void Free(void* memory);
  // A device-and-host buffer of `type` with the given dense dimensions,
  // released at End(). On failure its code, with `*buffer` untouched in
  // the list of temporaries.
  int DeviceAndHostMalloc(halide_buffer_t* buffer, halide_dimension_t* dims, halide_type_t type,
                          std::initializer_list<int32_t> extents);
  // Releases one DeviceAndHostMalloc() buffer now; its code.
  int DeviceAndHostFree(halide_buffer_t* buffer);

  // Makes `view` the one-row view of `source`: same device handle,
  // interface and host, `extent` elements of stride 1 from 0, flags masked
  // to the two dirty bits. `dim` is the view's storage.
  static void ReducedView(const halide_buffer_t* source, int32_t extent, halide_buffer_t* view,
                          halide_dimension_t* dim);

  // The seven cluster calls. The parameter rows must come scalars first by
  // name, then buffers by name (a fatal check: the programs bind by index).
  // The job's result: 0, or the error of a job that ran and failed; the
  // first such error is also kept for End.
  int RunCluster(const Cluster& cluster);

  static void SetDeviceDirty(halide_buffer_t* buffer);

  // Releases every temporary still held (a failed release gives its code
  // when `code` is 0), ends the IPU pipeline and returns the code. A code of
  // 0 becomes the first failed cluster job's error: a twin that goes on
  // after a failed job still answers the failure.
  int End(int code);

 private:
  struct Temporary {
    void* memory = nullptr;             // Malloc() block, or
    halide_buffer_t* buffer = nullptr;  // DeviceAndHostMalloc() buffer.
  };

  void* user_context_;
  TwinRuntime* runtime_;
  std::vector<Temporary> temporaries_;
  bool ended_ = false;
  int first_job_error_ = 0;
};

template <typename Buffers>
int TwinCall::NotNull(const Buffers& buffers) {
  for (const NamedBuffer& b : buffers) {
    if (int e = NotNull(b.buffer, b.name)) return e;
  }
  return 0;
}

template <typename Buffers>
bool TwinCall::AnyBoundsQuery(const Buffers& buffers) {
  for (const NamedBuffer& b : buffers) {
    if (IsBoundsQuery(b.buffer)) return true;
  }
  return false;
}

}  // namespace ipu_twin

#endif  // PIPELINES_IPU_TWIN_TWIN_CALL_H_
