// Cluster jobs as the host API sees them: the test binary is linked with
// the runtime's calls of the node, graph and job entries redirected here
// (-Wl,--wrap), where they are recorded. Nodes are made for real; compiled
// graphs and jobs are stand-ins, so any cluster description can be fitted.
#include "runtime/ipu/ipu_cluster_job.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_async_helpers.h"
#include "runtime/ipu/ipu_context.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/ipu_pipeline_context.h"
#include "runtime/ipu/testing/halide_error_capture.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace {

// One late parameter as the runtime passed it. The name is copied, so it outlasts the call;
// `value` stays the caller's pointer, which lets a test check both which address was given and
// what it holds while that memory lives.
struct LateSetting {
  std::string name;
  OskParameterType type;
  const void* value;
};

// Everything the wrapped entries saw. `calls` keeps the order across the entries, the other
// vectors keep arguments. The info structs are copied shallowly, so a pointer inside one is only
// good while its owner lives. `finalized`, `late` and `timeouts` grow by one element per call.
struct Recording {
  std::vector<std::string> calls;
  std::vector<OskCreateTransferNodeInfo> transfers;
  std::vector<OskCreatePaddingNodeInfo> paddings;
  std::vector<std::string> graph_node_names;
  std::vector<std::vector<OskFinalizeBufferInfo>> finalized;
  std::vector<std::vector<LateSetting>> late;
  std::vector<int64_t> timeouts;
};
// One recording for the whole process, because the wrapped C functions have no fixture to reach.
// Its contents pile up until someone assigns a new Recording, as SetUp does and as tests that loop
// over cases do for each case.
Recording& rec() {
  static Recording r;
  return r;
}

OskCompiledGraphHandle const kGraph = reinterpret_cast<OskCompiledGraphHandle>(0x6a0);
OskJobHandle const kJob = reinterpret_cast<OskJobHandle>(0x70b);

}  // namespace

extern "C" {
// With --wrap, the linker sends the runtime's calls of a name to __wrap_<name> and resolves
// __real_<name> to the host API's own function. This works on unmangled symbols, hence the C
// linkage.
OskError __real_OskCreateTransferNode(const OskCreateTransferNodeInfo* info, OskNodeHandle* node);
OskError __real_OskCreateInternalNode(const OskCreatePaddingNodeInfo* info, OskNodeHandle* node);

// Records before forwarding, so a description the host API turns down is in the recording all the
// same.
OskError __wrap_OskCreateTransferNode(const OskCreateTransferNodeInfo* info, OskNodeHandle* node) {
  rec().calls.push_back("OskCreateTransferNode");
  rec().transfers.push_back(*info);
  return __real_OskCreateTransferNode(info, node);
}
OskError __wrap_OskCreateInternalNode(const OskCreatePaddingNodeInfo* info, OskNodeHandle* node) {
  rec().calls.push_back("OskCreateInternalNode");
  rec().paddings.push_back(*info);
  return __real_OskCreateInternalNode(info, node);
}
// Leaves the program and the nodes unread, so any bytes and any set of nodes give a graph. The
// names are copied and replace those of the graph before.
OskError __wrap_OskCreateCompiledGraphFromCache(OskPrecompiledGraphsHandle, const char*,
                                                OskNodeHandle*, const char** node_names,
                                                int32_t num_nodes, OskDeviceHandle*,
                                                OskCompiledGraphHandle* compiled_graph) {
  rec().calls.push_back("OskCreateCompiledGraphFromCache");
  rec().graph_node_names.assign(node_names, node_names + num_nodes);
  *compiled_graph = kGraph;
  return OSK_SUCCESS;
}
// The other source of a graph, used by the just-in-time test. It does not touch
// `graph_node_names`, so that vector says nothing about graphs loaded here.
OskError __wrap_OskLoadMatchingPrecompiledGraph(const char*, const char*, const char*,
                                                OskNodeHandle*, const char**, int32_t,
                                                const OskCompileGraphInfo*,
                                                OskCompiledGraphHandle* compiled_graph) {
  rec().calls.push_back("OskLoadMatchingPrecompiledGraph");
  *compiled_graph = kGraph;
  return OSK_SUCCESS;
}
// Wrapped only to keep the made-up graph handle away from the real delete; it is not recorded, so
// expected call lists need no entry for clean-up.
OskError __wrap_OskDeleteCompiledGraph(OskCompiledGraphHandle) { return OSK_SUCCESS; }
OskError __wrap_OskCreateJob(OskCompiledGraphHandle graph, OskJobHandle* job) {
  rec().calls.push_back("OskCreateJob");
  *job = graph == kGraph ? kJob : nullptr;
  return graph == kGraph ? OSK_SUCCESS : OSK_INVALID_ARGUMENT;
}
OskError __wrap_OskDeleteJob(OskJobHandle) { return OSK_SUCCESS; }
// Copies the array, which need only live for the call. Each run adds its own vector, so
// `finalized[0][1]` is the second buffer of the first run.
OskError __wrap_OskFinalizeBuffers(OskJobHandle, const OskFinalizeBufferInfo* infos, int32_t n) {
  rec().calls.push_back("OskFinalizeBuffers");
  rec().finalized.emplace_back(infos, infos + n);
  return OSK_SUCCESS;
}
// A call with no settings still adds an empty entry, so `late.size()` counts the calls and not the
// values.
OskError __wrap_OskSetLateParameters(OskJobHandle, const OskParameterSetting* settings, int32_t n) {
  rec().calls.push_back("OskSetLateParameters");
  std::vector<LateSetting> late;
  for (int32_t i = 0; i < n; ++i) {
    late.push_back({settings[i].parameter_name, settings[i].type, settings[i].value});
  }
  rec().late.push_back(late);
  return OSK_SUCCESS;
}
// This entry and the next are told apart only by name in `calls`: clusters begun with mode 1 are
// expected here, the mode 0 cluster in the other one.
OskError __wrap_OskStaticUpdateImageDimensionsIfNecessary(OskJobHandle) {
  rec().calls.push_back("OskStaticUpdateImageDimensionsIfNecessary");
  return OSK_SUCCESS;
}
OskError __wrap_OskUpdateImageDimensionsIfNecessary(OskJobHandle) {
  rec().calls.push_back("OskUpdateImageDimensionsIfNecessary");
  return OSK_SUCCESS;
}
// The time-out arrives in nanoseconds: the fixture's 2000 ms are recorded as 2000000000.
OskError __wrap_OskExecuteJobWithTimeout(OskJobHandle, int64_t timeout_ns) {
  rec().calls.push_back("OskExecuteJobWithTimeout");
  rec().timeouts.push_back(timeout_ns);
  return OSK_SUCCESS;
}
// Nothing is really queued. The job counts as in flight only in the runtime's own bookkeeping,
// until the queue wait.
OskError __wrap_OskExecuteJobAsyncWithTimeout(OskJobHandle, int64_t timeout_ns) {
  rec().calls.push_back("OskExecuteJobAsyncWithTimeout");
  rec().timeouts.push_back(timeout_ns);
  return OSK_SUCCESS;
}
// The variant without a time-out. The fixture sets a default time-out, so this name showing up in
// `calls` would mean that the default was not applied.
OskError __wrap_OskExecuteJob(OskJobHandle) {
  rec().calls.push_back("OskExecuteJob");
  return OSK_SUCCESS;
}
}  // extern "C"

namespace {

// A Halide buffer with its own host memory and an IPU device side.
struct DeviceBuffer {
  // Points `buf` at the object's own `dims` and `host`, and value() gives out the address of
  // `buf`, so the object has to stay where it is for as long as a cluster uses it. `packed_type` 0
  // leaves the buffer unpacked.
  DeviceBuffer(halide_type_t type, std::vector<halide_dimension_t> d, int packed_type = 0)
      : dims(std::move(d)) {
    buf.type = type;
    buf.dimensions = static_cast<int32_t>(dims.size());
    buf.dim = dims.data();
    uint64_t span = 1;
    // Distance from the first to the last element, plus one. Interleaved 64 x 8 x 3 with strides
    // 3, 192 and 1 gives 1 + 189 + 1344 + 2 = 1536 elements. The minimum plays no part, since
    // `host` is the address of the element at the minimum coordinates.
    for (const halide_dimension_t& x : dims) span += static_cast<uint64_t>(x.extent - 1) * x.stride;
    // Bits are rounded up to whole bytes per element. Packed buffers are sized by their 16-bit
    // Halide type too.
    host.resize(span * ((type.bits + 7) / 8));
    buf.host = host.data();
    // EXPECT and not ASSERT: a fatal assertion returns from the function, which a constructor does
    // not allow. Creating the job needs this device side.
    EXPECT_EQ(halide_ipu_device_malloc(nullptr, &buf), 0);
    if (packed_type != 0) halide_ipu_set_packed_type(nullptr, &buf, packed_type);
  }
  ~DeviceBuffer() {
    // Skips a buffer whose allocation failed. The members are destroyed after this body, so the
    // host memory and dimensions are still there during the call.
    if (buf.device != 0) halide_ipu_device_free(nullptr, &buf);
  }
  // Parameters carry one 64-bit value for scalars and buffers alike; for a buffer it is the
  // address of the halide_buffer_t.
  uint64_t value() { return reinterpret_cast<uint64_t>(&buf); }
  std::vector<halide_dimension_t> dims;
  std::vector<uint8_t> host;
  halide_buffer_t buf{};
};

const halide_type_t kU16(halide_type_uint, 16);

// Sets up the fake device and the process-wide settings, and offers the steps of a generated
// pipeline: Begin, one parameter call per index, then CreateAndRun. Tests close the cluster and
// pipeline themselves only where the order matters to them.
class ClusterJobTest : public ipu_testing::RuntimeFakeDeviceTest {
 protected:
  void SetUp() override {
    RuntimeFakeDeviceTest::SetUp();
    setenv("HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH", "load", 1);
    halide_ipu_set_default_timeout_ms(2000);
    halide_ipu_acquire_hardware();
    // Last, so that nothing called during set-up can appear in a test's call list.
    rec() = Recording();
  }
  // Undoes SetUp in reverse. Pipelines still open, including those left by a failed ASSERT, are
  // ended first, while the hardware is still held. The time-out is process-wide and would
  // otherwise carry over to later tests.
  void TearDown() override {
    while (IPU::pipeline_stack() != nullptr) halide_ipu_pipeline_end(nullptr);
    halide_ipu_release_hardware();
    halide_ipu_set_default_timeout_ms(0);
    RuntimeFakeDeviceTest::TearDown();
  }
  // Begins pipeline "P" and its cluster 0.
  void Begin(int num_params, int num_clamps, int mode = 1) {
    halide_ipu_pipeline_begin(nullptr, "P");
    halide_ipu_cluster_begin(nullptr, 0, 256, num_params, num_clamps, mode, "output,");
  }
  // Offers a program for `hash`, then creates and runs the job.
  void CreateAndRun(int hash = 6) {
    halide_ipu_add_pipeline_ir(nullptr, 0, hash, kProgram, sizeof(kProgram));
    halide_ipu_create_cluster_job(nullptr, 0, "P_cluster0");
    halide_ipu_run_cluster(nullptr, 0);
  }
  // Describes the parameter with the buffer's own type, so the two cannot disagree. `kind` is 1
  // for a buffer that is read and 2 for one that is written; `tag` decides whether it travels
  // through a transfer node or as a late value.
  static void Buffer(int index, const char* name, int kind, int tag, DeviceBuffer& b) {
    halide_ipu_set_parameter(nullptr, 0, index, name, kind, b.buf.type.code, b.buf.type.bits, 0, 0,
                             tag, b.value());
  }
  // Cluster 0 of the pipeline on top of the stack, so a pipeline must be open. Ask again after
  // each cluster begin, since in asynchronous mode the answer can be another object.
  IPU::IpuClusterContext* Context() {
    return IPU::pipeline_stack()->current(nullptr)->get_cluster_context(nullptr, 0);
  }
  static constexpr char kProgram[4] = {1, 2, 3, 4};
};

TEST_F(ClusterJobTest, TransferNodesFollowTheBuffersTagAndClamping) {
  // A constant border of 0 has a mode of its own, while any other constant needs CONSTANT plus the
  // value. Padding type 0 repeats the edge.
  const struct {
    const char* what;
    int padding_type, padding_value;
    OskBorderMode mode;
    int32_t border_value;
  } cases[] = {
      {"constant 0", 1, 0, OSK_BORDER_ZERO, 0},
      {"constant 5", 1, 5, OSK_BORDER_CONSTANT, 5},
      {"repeat the edge", 0, 0, OSK_BORDER_REPEAT_EDGE, 0},
  };
  for (const auto& c : cases) {
    // SetUp runs once per test, not per case, so the counts below would otherwise include the
    // earlier cases.
    rec() = Recording();
    DeviceBuffer in(kU16, {{0, 640, 1}, {0, 480, 640}});
    DeviceBuffer out(kU16, {{0, 640, 1}, {0, 480, 640}});
    Begin(2, 1);
    Buffer(0, "input.buffer", 1, 1, in);
    Buffer(1, "output.buffer", 2, 1, out);
    // Bounds are inclusive: 0 to 639 and 0 to 479 become the 640 x 480 padding region checked
    // below.
    halide_ipu_set_clamping_bounds(nullptr, 0, 0, "input", c.padding_type, c.padding_value, 0, 639,
                                   0, 479);
    CreateAndRun();
    ASSERT_EQ(rec().transfers.size(), 2u) << c.what;
    const OskCreateTransferNodeInfo& read = rec().transfers[0];
    EXPECT_EQ(read.use, OSK_MEMORY_READ);
    EXPECT_EQ(read.border.mode, c.mode) << c.what;
    EXPECT_EQ(read.border.border_value, c.border_value) << c.what;
    EXPECT_EQ(read.storage.layout, OSK_LAYOUT_PLANAR);
    EXPECT_EQ(read.storage.element_type, OSK_UINT16);
    EXPECT_EQ(read.conversion, OSK_CONVERT_NONE);
    EXPECT_EQ(read.parameter_type.shape.dimensions, 2u);
    EXPECT_EQ(read.parameter_type.shape.dim[0].extent, 640u);
    EXPECT_EQ(read.parameter_type.shape.dim[1].extent, 480u);
    EXPECT_EQ(rec().transfers[1].use, OSK_MEMORY_WRITE);
    // The output has no clamping bounds, and its border falls back to zero in each case.
    EXPECT_EQ(rec().transfers[1].border.mode, OSK_BORDER_ZERO);
    ASSERT_EQ(rec().paddings.size(), 1u);
    const OskCreatePaddingNodeInfo& pad = rec().paddings[0];
    EXPECT_EQ(pad.padding_region.dim[0].kind, OSK_MAX_SIZE);
    EXPECT_EQ(pad.padding_region.dim[0].extent, 640u);
    EXPECT_EQ(pad.padding_region.dim[1].extent, 480u);
    EXPECT_EQ(pad.border.mode, c.mode) << c.what;
    // Transfer nodes come in parameter order, then the padding node, which goes by the name of the
    // buffer it pads.
    EXPECT_EQ(rec().graph_node_names, (std::vector<std::string>{"__input", "__output", "__input"}));
    // Dense planar buffers leave every stride to the host API.
    ASSERT_EQ(rec().finalized.size(), 1u);
    for (const OskFinalizeBufferInfo& info : rec().finalized[0]) {
      EXPECT_EQ(info.config.buffer_type, OSK_DEVICE_BUFFER);
      for (uint64_t s : info.config.strides) EXPECT_EQ(s, 0u) << c.what;
    }
    EXPECT_EQ(rec().finalized[0][0].config.buffer_handle,
              halide_ipu_get_device_handle(nullptr, &in.buf));
    // Closed inside the loop, because the buffers of this case are destroyed at the end of the
    // iteration and the next case begins a pipeline of its own.
    halide_ipu_cluster_end(nullptr, 0);
    halide_ipu_pipeline_end(nullptr);
  }
}

// Puts four kinds of buffer in one cluster: tags 1 and 3 become transfer nodes, tags 4 and 5 late
// values. Hence two transfers and two late settings for four parameters.
TEST_F(ClusterJobTest, ShapesOfHistogramsTablesAndInterleavedBuffers) {
  const int w = 64;
  DeviceBuffer histogram(halide_type_t(halide_type_uint, 32), {{0, 1, 1}, {0, 1, 1}, {0, 1024, 1}});
  DeviceBuffer interleaved(halide_type_t(halide_type_uint, 8),
                           {{0, w, 3}, {0, 8, 3 * w}, {0, 3, 1}});
  DeviceBuffer table(halide_type_t(halide_type_int, 16), {{0, 3, 1}, {0, 3, 3}});
  DeviceBuffer lut(kU16, {{0, 1024, 1}});
  Begin(4, 0);
  Buffer(0, "histogram.buffer", 2, 3, histogram);
  Buffer(1, "interleaved.buffer", 1, 1, interleaved);
  Buffer(2, "table.buffer", 1, 4, table);
  Buffer(3, "lut.buffer", 1, 5, lut);
  CreateAndRun();

  ASSERT_EQ(rec().transfers.size(), 2u);
  // The 1024 bins are handed over as tiles of 16 x 16 = 256 elements, which gives 1024 / 256 = 4
  // tiles.
  const OskShape& tiles = rec().transfers[0].parameter_type.shape;
  ASSERT_EQ(tiles.dimensions, 3u);
  EXPECT_EQ(tiles.dim[0].extent, 16u);
  EXPECT_EQ(tiles.dim[1].extent, 16u);
  EXPECT_EQ(tiles.dim[2].extent, 4u);
  const OskCreateTransferNodeInfo& linear = rec().transfers[1];
  EXPECT_EQ(linear.storage.layout, OSK_LAYOUT_LINEAR);
  ASSERT_EQ(linear.parameter_type.shape.dimensions, 4u);
  // A depth of 1 is put between the rows and the channels, so Halide's x, y, c of 64, 8, 3 becomes
  // 64, 8, 1, 3.
  const uint64_t extents[4] = {static_cast<uint64_t>(w), 8, 1, 3};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(linear.parameter_type.shape.dim[k].extent, extents[k]);
  ASSERT_EQ(rec().finalized.size(), 1u);
  // The strides follow the same order: 3 between pixels, 3 * 64 = 192 between rows, 0 for the
  // added depth, 1 between channels.
  const uint64_t strides[4] = {3, 3 * w, 0, 1};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(rec().finalized[0][1].config.strides[k], strides[k]) << k;

  // The small const table and the lut travel as late values at their host
  // memory, flattened.
  ASSERT_EQ(rec().late.size(), 1u);
  const std::vector<LateSetting>& late = rec().late[0];
  ASSERT_EQ(late.size(), 2u);
  EXPECT_EQ(late[0].name, "__table");
  EXPECT_EQ(late[0].value, table.buf.host);
  ASSERT_EQ(late[0].type.shape.dimensions, 1u);
  // 3 x 3 entries flattened into one dimension of 9.
  EXPECT_EQ(late[0].type.shape.dim[0].extent, 9u);
  EXPECT_EQ(late[0].type.element_type, OSK_INT16);
  EXPECT_EQ(late[1].name, "__lut");
  EXPECT_EQ(late[1].type.shape.dim[0].extent, 1024u);
}

TEST_F(ClusterJobTest, PackedBuffersTravelWithTheirStorage) {
  // The Halide type is 16-bit unsigned in all four cases; only the packed type changes what is
  // stored. Type 4 differs from 1 in its layout, type 5 in having four dimensions.
  const struct {
    int packed_type;
    OskNumericType storage;
    OskLayout layout;
    uint32_t dimensions;
  } cases[] = {
      {1, OSK_UINT10, OSK_LAYOUT_PLANAR, 2},
      {2, OSK_UINT12, OSK_LAYOUT_PLANAR, 2},
      {4, OSK_UINT10, OSK_LAYOUT_RASTER_RAW10, 2},
      {5, OSK_UINT10, OSK_LAYOUT_PLANAR, 4},
  };
  for (const auto& c : cases) {
    rec() = Recording();
    DeviceBuffer raw(kU16, {{0, 64, 1}, {0, 8, 64}}, c.packed_type);
    Begin(1, 0);
    Buffer(0, "raw.buffer", 1, 1, raw);
    CreateAndRun();
    ASSERT_EQ(rec().transfers.size(), 1u);
    EXPECT_EQ(rec().transfers[0].storage.element_type, c.storage) << c.packed_type;
    EXPECT_EQ(rec().transfers[0].storage.layout, c.layout) << c.packed_type;
    EXPECT_EQ(rec().transfers[0].conversion, OSK_CONVERT_LOWBITS) << c.packed_type;
    EXPECT_EQ(rec().transfers[0].parameter_type.shape.dimensions, c.dimensions) << c.packed_type;
    // Packed rows: only the row stride is given.
    const uint64_t* strides = rec().finalized[0][0].config.strides;
    EXPECT_EQ(strides[0], 0u);
    // In bytes: 64 elements of 2 bytes each. The element stride stays 0, since packed pixels do
    // not start on whole elements.
    EXPECT_EQ(strides[1], 128u);
    halide_ipu_pipeline_end(nullptr);
  }
}

// Scalars declared with 8 and 32 bits both go out as rank 0 INT16 settings. The setting points
// into the cluster context's parameter slot, not at a copy, so the slot must stay in place until
// the job has run.
TEST_F(ClusterJobTest, LateScalarsGoAsSixteenBitValuesFromTheirSlots) {
  DeviceBuffer out(kU16, {{0, 64, 1}, {0, 8, 64}});
  Begin(3, 0);
  halide_ipu_set_parameter(nullptr, 0, 0, "apply", 0, halide_type_uint, 8, 0, 0, 0, 1);
  halide_ipu_set_parameter(nullptr, 0, 1, "t7", 0, halide_type_int, 32, 0, 0, 0, 70000);
  Buffer(2, "output.buffer", 2, 1, out);
  CreateAndRun();
  ASSERT_EQ(rec().late.size(), 1u);
  const std::vector<LateSetting>& late = rec().late[0];
  ASSERT_EQ(late.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(late[i].type.element_type, OSK_INT16);
    EXPECT_EQ(late[i].type.shape.dimensions, 0u);
    EXPECT_EQ(late[i].value, &Context()->params[i].value);
  }
  EXPECT_EQ(late[0].name, "__apply");
  // 70000 is more than 16 bits can hold, yet the slot keeps the full 64-bit value; the INT16 type
  // belongs to the setting, not to the slot.
  EXPECT_EQ(*static_cast<const uint64_t*>(late[1].value), 70000u);
}

TEST_F(ClusterJobTest, ASecondRunOfTheSameShapesReusesTheJob) {
  DeviceBuffer out(kU16, {{0, 64, 1}, {0, 8, 64}});
  for (int run = 0; run < 2; ++run) {
    // Only the cluster is begun twice. The pipeline stays open across both runs, so its cluster
    // context, and the job in it, is there for the second one.
    if (run == 0) halide_ipu_pipeline_begin(nullptr, "P");
    halide_ipu_cluster_begin(nullptr, 0, 256, 1, 0, 1, "output,");
    Buffer(0, "output.buffer", 2, 1, out);
    CreateAndRun();
    halide_ipu_cluster_end(nullptr, 0);
  }
  // The first three calls build the job and appear once; the last four bind, re-fit and execute,
  // and appear once per run. The late call is made even though this cluster has no late values.
  const std::vector<std::string> expected = {"OskCreateTransferNode",
                                             "OskCreateCompiledGraphFromCache",
                                             "OskCreateJob",
                                             "OskFinalizeBuffers",
                                             "OskSetLateParameters",
                                             "OskStaticUpdateImageDimensionsIfNecessary",
                                             "OskExecuteJobWithTimeout",
                                             "OskFinalizeBuffers",
                                             "OskSetLateParameters",
                                             "OskStaticUpdateImageDimensionsIfNecessary",
                                             "OskExecuteJobWithTimeout"};
  EXPECT_EQ(rec().calls, expected);
  EXPECT_EQ(rec().timeouts, (std::vector<int64_t>{2000000000, 2000000000}));
  // Nothing was stored for the second run: the first program was taken.
  EXPECT_EQ(Context()->num_pipeline_ir_objects, 0);
}

TEST_F(ClusterJobTest, LayoutsOfBuffersAndTheReportsOfOddOnes) {
  // Strides count 16-bit elements. A row of 64 10-bit pixels takes 64 * 10 / 8 = 80 bytes, so a
  // stride of 40 (80 bytes) just fits and 39 (78 bytes) does not. `tight` also requires a planar
  // layout, which is why the gapless interleaved buffer is not tight.
  const struct {
    const char* what;
    std::vector<halide_dimension_t> dims;
    int packed_type;
    OskLayout layout;
    bool tight;
    const char* report;  // The first report's start, or null.
  } cases[] = {
      {"dense rows", {{0, 64, 1}, {0, 8, 64}}, 0, OSK_LAYOUT_PLANAR, true, nullptr},
      {"padded rows", {{0, 64, 1}, {0, 8, 80}}, 0, OSK_LAYOUT_PLANAR, false, nullptr},
      {"interleaved", {{0, 64, 3}, {0, 8, 192}, {0, 3, 1}}, 0, OSK_LAYOUT_LINEAR, false, nullptr},
      {"overlapping rows",
       {{0, 64, 1}, {0, 8, 32}},
       0,
       OSK_LAYOUT_PLANAR,
       false,
       "Unknown buffer layout: buffer("},
      // Reported, then taken as planar: its span has no gaps.
      {"transposed",
       {{0, 8, 64}, {0, 64, 1}},
       0,
       OSK_LAYOUT_PLANAR,
       true,
       "Unknown buffer layout: buffer("},
      {"10-bit rows that fit", {{0, 64, 1}, {0, 8, 40}}, 1, OSK_LAYOUT_PLANAR, false, nullptr},
      {"10-bit rows too short",
       {{0, 64, 1}, {0, 8, 39}},
       1,
       OSK_LAYOUT_PLANAR,
       false,
       "Packed buffer y stride is not big enough: buffer("},
  };
  for (const auto& c : cases) {
    // Made before the buffer, so a report during its allocation would count as well.
    ipu_testing::HalideErrorCapture errors;
    DeviceBuffer b(kU16, c.dims, c.packed_type);
    EXPECT_EQ(IPU::get_osk_layout(nullptr, &b.buf), c.layout) << c.what;
    EXPECT_EQ(IPU::is_buffer_tightly_packed(nullptr, &b.buf), c.tight) << c.what;
    const std::vector<std::string>& reports = ipu_testing::HalideErrorCapture::Errors();
    if (c.report == nullptr) {
      // The streamed message is evaluated only when the expectation fails, so front() is not
      // called on an empty vector.
      EXPECT_TRUE(reports.empty()) << c.what << ": " << reports.front();
    } else {
      ASSERT_FALSE(reports.empty()) << c.what;
      // rfind with position 0 can match only at the start, which makes this a prefix test; the
      // rest of the report describes the buffer.
      EXPECT_EQ(reports.front().rfind(c.report, 0), 0u) << c.what << ": " << reports.front();
    }
  }
  // A transposed buffer is not interleaved either.
  ipu_testing::HalideErrorCapture errors;
  // The loop compares only the first report of a buffer. This one looks for the further message
  // that the same layout check gives for a transposed buffer.
  DeviceBuffer transposed(kU16, {{0, 8, 64}, {0, 64, 1}});
  IPU::get_osk_layout(nullptr, &transposed.buf);
  EXPECT_TRUE(ipu_testing::HalideErrorCapture::Reported("Invalid buffer layout: "));
}

TEST_F(ClusterJobTest, JustInTimeClustersAreRefittedByTheDynamicUpdater) {
  // Set for this test alone and removed right after the run, before the expectations, so later
  // tests do not see the path.
  setenv("HL_IPU_PRECOMPILED_GRAPH_PATH", "/pcg_root", 1);
  DeviceBuffer out(kU16, {{0, 64, 1}, {0, 8, 64}});
  Begin(1, 0, 0);
  Buffer(0, "output.buffer", 2, 1, out);
  CreateAndRun();
  unsetenv("HL_IPU_PRECOMPILED_GRAPH_PATH");
  const std::vector<std::string> expected = {"OskCreateTransferNode",
                                             "OskLoadMatchingPrecompiledGraph",
                                             "OskCreateJob",
                                             "OskFinalizeBuffers",
                                             "OskSetLateParameters",
                                             "OskUpdateImageDimensionsIfNecessary",
                                             "OskExecuteJobWithTimeout"};
  EXPECT_EQ(rec().calls, expected);
}

TEST_F(ClusterJobTest, AsynchronousRunsQueueTheJobUntilTheQueueWait) {
  DeviceBuffer out(kU16, {{0, 64, 1}, {0, 8, 64}});
  // Process-wide, and switched on before the cluster begins. The last line of the test switches it
  // off again, so the tests after this one run synchronously.
  halide_ipu_set_async_execution(1);
  Begin(1, 0);
  Buffer(0, "output.buffer", 2, 1, out);
  CreateAndRun();
  EXPECT_EQ(rec().calls.back(), "OskExecuteJobAsyncWithTimeout");
  EXPECT_EQ(rec().timeouts, (std::vector<int64_t>{2000000000}));
  IPU::IpuClusterContext* context = Context();
  EXPECT_TRUE(context->get_in_async_use());
  halide_ipu_cluster_end(nullptr, 0);
  // A second begin finds the job in flight and works on a fresh context.
  halide_ipu_cluster_begin(nullptr, 0, 256, 1, 0, 1, "output,");
  // The old context keeps the values of the job in flight, so new parameters must not be written
  // into it. It is marked as cloned and no longer found through the pipeline.
  EXPECT_NE(Context(), context);
  EXPECT_TRUE(context->get_cloned());
  halide_ipu_cluster_end(nullptr, 0);
  halide_ipu_pipeline_end(nullptr);
  // Both contexts outlive the end of their pipeline on the deferred stacks. The wait empties
  // these, shown by an index of -1, and `context` must not be used after it.
  EXPECT_EQ(halide_ipu_wait_for_job_queue_empty(nullptr), 0);
  EXPECT_EQ(IPU::deferred_cluster_contexts().current_index(), -1);
  EXPECT_EQ(IPU::deferred_pipeline_contexts().current_index(), -1);
  halide_ipu_set_async_execution(0);
}

TEST_F(ClusterJobTest, NodeNamesDropOnlyAFinalBufferSuffix) {
  // The suffix counts only at the very end and is removed once, so "g.buffer.buffer" keeps one and
  // "x.buffers" is left whole.
  const struct {
    const char* name;
    const char* node;
  } cases[] = {{"input.buffer", "__input"},
               {"input", "__input"},
               {"a.buffer.b", "__a.buffer.b"},
               {"x.buffers", "__x.buffers"},
               {"g.buffer.buffer", "__g.buffer"}};
  for (const auto& c : cases) {
    char* node = IPU::node_name_for(c.name);
    EXPECT_STREQ(node, c.node) << c.name;
    free(node);
  }
}

using ClusterJobDeathTest = ClusterJobTest;

// Each case runs in a child process of EXPECT_DEATH, so the pipeline it leaves open and the
// buffers it makes do not touch the fixture of the parent. `message` is a regular expression
// searched in the child's error output, hence the escaped brackets.
TEST_F(ClusterJobDeathTest, DescriptionsTheDeviceCannotTakeStopTheProcess) {
  const struct {
    const char* what;
    std::function<void()> run;
    const char* message;
  } cases[] = {
      {"1000 bins",
       [this] {
         // 1000 = 3 * 256 + 232, so the last tile would be incomplete.
         DeviceBuffer h(halide_type_t(halide_type_uint, 32), {{0, 1, 1}, {0, 1, 1}, {0, 1000, 1}});
         Begin(1, 0);
         Buffer(0, "h.buffer", 2, 3, h);
         CreateAndRun();
       },
       "Assert failed: num_elements % tile_size == 0"},
      {"packed type 3",
       [this] {
         // The types taken elsewhere in these tests are 1, 2, 4 and 5; 3 reaches the assertion for
         // an unhandled packed type.
         DeviceBuffer raw(kU16, {{0, 64, 1}, {0, 8, 64}}, 3);
         Begin(1, 0);
         Buffer(0, "raw.buffer", 1, 1, raw);
         CreateAndRun();
       },
       "runtime/ipu/ipu_cluster_job:[0-9]+ Assert failed: false"},
      {"no program for the device",
       [this] {
         DeviceBuffer out(kU16, {{0, 64, 1}, {0, 8, 64}});
         Begin(1, 0);
         Buffer(0, "output.buffer", 2, 1, out);
         CreateAndRun(7);
       },
       "PIR does not exist for the target device."},
      {"input outside its clamping region in mode 0",
       [this] {
         // Minimum -4 and extent 72 cover x from -4 to 67, which sticks out of the clamping region
         // 0 to 63 on both sides. The rows match exactly, so x alone causes the stop.
         DeviceBuffer in(kU16, {{-4, 72, 1}, {0, 8, 72}});
         Begin(1, 1, 0);
         Buffer(0, "input.buffer", 1, 1, in);
         halide_ipu_set_clamping_bounds(nullptr, 0, 0, "input", 0, 0, 0, 63, 0, 7);
         CreateAndRun();
       },
       "Padding bounds on input buffer input.buffer are inside the buffer bounds. Padding "
       "x\\[0, 63\\] y\\[0, 7\\]; buffer x\\[-4, 67\\] y\\[0, 7\\]."},
  };
  for (const auto& c : cases) EXPECT_DEATH(c.run(), c.message) << c.what;
}

}  // namespace
