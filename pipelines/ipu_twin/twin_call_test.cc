/*
 * Drives TwinCall without an IPU: a recording runtime stands in for the real one and keeps the
 * calls it receives, and an error log captures what the Halide reporters print. The tests compare
 * return codes, message texts, the order of runtime entries and their recorded arguments. TwinCall
 * takes no runtime argument but finds the current one by itself, so a test that makes a call
 * declares its recorder first; the recorder then also outlives the call's destructor, which may
 * still end the pipeline. The static helpers for bounds queries need no recorder.
 */
#include "pipelines/ipu_twin/twin_call.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "pipelines/ipu_twin/testing/halide_error_log.h"
#include "pipelines/ipu_twin/testing/recording_twin_runtime.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ipu_twin::Range;
using ipu_twin::RecordingTwinRuntime;
using ipu_twin::TwinCall;

// Reduces the recorded calls to their entry names in call order, so one vector comparison catches
// a missing, extra or swapped call.
std::vector<std::string> Entries(const RecordingTwinRuntime& runtime) {
  std::vector<std::string> out;
  for (const auto& c : runtime.calls()) out.push_back(c.entry);
  return out;
}

TEST(TwinCallTest, BoundsQueryGetsDenseStridesTypeAndDimensions) {
  halide_dimension_t dims[3];
  halide_buffer_t query{};
  // The zeroed struct has neither host memory nor a device handle, which is what makes it a bounds
  // query. It still needs storage behind dim, because the region is written through that pointer.
  query.dim = dims;
  ASSERT_TRUE(TwinCall::IsBoundsQuery(&query));
  TwinCall::FillBoundsQuery(&query, halide_type_t(halide_type_int, 16), {{-3, 10}, {4, 6}, {0, 9}});
  EXPECT_EQ(query.dimensions, 3);
  EXPECT_EQ(query.type, halide_type_t(halide_type_int, 16));
  // Rows are min, extent, stride. A dense stride is the product of the extents before it: 1, then
  // 10, then 10 * 6 = 60; the last extent, 9, enters no stride.
  const int expected[3][3] = {{-3, 10, 1}, {4, 6, 10}, {0, 9, 60}};
  for (int d = 0; d < 3; ++d) {
    EXPECT_EQ(dims[d].min, expected[d][0]);
    EXPECT_EQ(dims[d].extent, expected[d][1]);
    EXPECT_EQ(dims[d].stride, expected[d][2]);
  }
  // A buffer with memory keeps its shape.
  Halide::Runtime::Buffer<int16_t> real(4, 4);
  // The region differs from the buffer in both dimension count (1 against 2) and width (100
  // against 4), so a write that ignored the host pointer would show in either check below.
  TwinCall::FillBoundsQuery(real.raw_buffer(), halide_type_t(halide_type_int, 16), {{0, 100}});
  EXPECT_EQ(real.raw_buffer()->dimensions, 2);
  EXPECT_EQ(real.width(), 4);
}

// Each standard check's reporter, code and text, from one failing call.
TEST(TwinCallTest, ChecksReportThroughTheRuntimeWithTheirCodes) {
  RecordingTwinRuntime runtime;
  ipu_twin::HalideErrorLog log;
  Halide::Runtime::Buffer<int16_t> image(8, 6);
  // Moves x to 2..9 while y stays 0..5, so that an access can fall before the min as well as
  // beyond the max.
  image.set_min(2, 0);
  Halide::Runtime::Buffer<int16_t> negative(8, 6);
  // With min 0 and extent -1 the last element works out as 0 + -1 - 1 = -2, the max that the
  // InBounds case expects in its message.
  negative.raw_buffer()->dim[1].extent = -1;
  halide_buffer_t no_host{};
  halide_dimension_t no_host_dim(0, 4, 1);
  no_host.dimensions = 1;
  no_host.dim = &no_host_dim;
  // A nonzero device handle keeps this from being a bounds query although its host pointer is
  // null.
  no_host.device = 1;
  halide_buffer_t huge{};
  // Dimension 1 has extent times stride 65536 * 65536 = 4294967296, the total the message reports
  // against the limit of 2147483647.
  halide_dimension_t huge_dims[2] = {{0, 1 << 16, 1}, {0, 1 << 16, 1 << 16}};
  huge.dimensions = 2;
  huge.dim = huge_dims;
  huge.type = halide_type_t(halide_type_int, 16);
  // Rows that overlap: each dimension's span is small, the element count not.
  halide_buffer_t many = huge;
  halide_dimension_t many_dims[2] = {{0, 1 << 16, 1}, {0, 1 << 16, 0}};
  // The struct copy still points at huge_dims, so it gets its own array here and huge keeps its
  // strides. With stride 0 in dimension 1 no single span passes the limit, but the extents still
  // multiply to 4294967296, which leads to -6 instead of -5.
  many.dim = many_dims;

  // The codes are plain numbers, so a changed value in the runtime's enum would show. For the
  // ranges, {1, 8} covers 1..8 and starts before x min 2, while {0, 7} covers 0..6 and ends past y
  // max 5.
  const struct {
    std::function<int(TwinCall&)> check;
    int code;
    std::string message;
  } cases[] = {
      {[&](TwinCall& c) { return c.NotNull(nullptr, "input"); }, -12, "input"},
      {[&](TwinCall& c) {
         return c.Type(image.raw_buffer(), "Input buffer input", halide_type_t(halide_type_uint, 8));
       },
       -3, "Input buffer input has type uint8 but type of the buffer passed in is int16"},
      {[&](TwinCall& c) { return c.Dimensions(image.raw_buffer(), "Input buffer input", 3); },
       -43, "Input buffer input requires a buffer of exactly 3 dimensions, but the buffer passed "
            "in has 2 dimensions"},
      {[&](TwinCall& c) { return c.Covers(image.raw_buffer(), "Input buffer input", 0, {1, 8}); },
       -4, "Input buffer input is accessed at 1, which is before the min (2) in dimension 0"},
      {[&](TwinCall& c) { return c.Covers(image.raw_buffer(), "Input buffer input", 1, {0, 7}); },
       -4, "Input buffer input is accessed at 6, which is beyond the max (5) in dimension 1"},
      {[&](TwinCall& c) {
         // Element 0 also lies beyond the max of -2, so this would be -4 if the access were
         // checked first; -28 proves that Covers looks at the sign of the extent before it.
         return c.Covers(negative.raw_buffer(), "Input buffer input", 1, {0, 1});
       },
       -28, "The extents for buffer Input buffer input dimension 1 is negative (-1)"},
      // Its halves, which the argument table calls access first.
      {[&](TwinCall& c) {
         return c.InBounds(negative.raw_buffer(), "Input buffer input", 1, {0, 1});
       },
       -4, "Input buffer input is accessed at 0, which is beyond the max (-2) in dimension 1"},
      {[&](TwinCall& c) { return c.NotNegative(negative.raw_buffer(), "Input buffer input", 1); },
       -28, "The extents for buffer Input buffer input dimension 1 is negative (-1)"},
      {[&](TwinCall& c) { return c.Constraint("input.min.2", 1, "0", 0); }, -8,
       "Constraint violated: input.min.2 (1) == 0 (0)"},
      {[&](TwinCall& c) { return c.Size(&huge, "input"); }, -5,
       "Total allocation for buffer input is 4294967296, which exceeds the maximum size of "
       "2147483647"},
      {[&](TwinCall& c) { return c.Size(&many, "input"); }, -6,
       "Product of extents for buffer input is 4294967296, which exceeds the maximum size of "
       "2147483647"},
      {[&](TwinCall& c) { return c.HostNotNull(&no_host, "Input buffer input"); }, -34,
       "The host pointer of Input buffer input is null, but the pipeline will access it on the "
       "host."},
      {[&](TwinCall& c) { return c.ExplicitBound("output", "c", 0, 2, 0, 3); }, -2,
       "Bounds given for c in output (from 0 to 2) do not cover required region (from 0 to 3)"},
  };
  // The log is cleared and a new TwinCall made for each case, so neither text nor state from an
  // earlier failure can satisfy a later one.
  for (const auto& c : cases) {
    log.Clear();
    TwinCall call(nullptr, "IpuTestHalide");
    EXPECT_EQ(c.check(call), c.code) << c.message;
    EXPECT_THAT(log.text(), HasSubstr(c.message));
    call.End(0);
  }
  // Within bounds nothing is reported.
  log.Clear();
  TwinCall call(nullptr, "IpuTestHalide");
  // {2, 8} is exactly the image's x range 2..9, so both ends are tested as inclusive.
  EXPECT_EQ(call.Covers(image.raw_buffer(), "Input buffer input", 0, {2, 8}), 0);
  EXPECT_EQ(call.Covers(image.raw_buffer(), "Input buffer input", 0, {9, 0}), 0)
      << "an empty region reads nothing";
  EXPECT_EQ(call.InBounds(image.raw_buffer(), "Input buffer input", 0, {9, 0}), 0);
  EXPECT_EQ(call.NotNegative(image.raw_buffer(), "Input buffer input", 1), 0);
  EXPECT_EQ(call.Size(image.raw_buffer(), "input"), 0);
  EXPECT_EQ(call.End(0), 0);
  EXPECT_EQ(log.text(), "");
}

// A twin's argument list: the first null buffer in the list's order is the
// one reported, and one buffer without memory makes the call a query.
TEST(TwinCallTest, ArgumentListsReportTheFirstNullAndAnyQuery) {
  RecordingTwinRuntime runtime;
  ipu_twin::HalideErrorLog log;
  Halide::Runtime::Buffer<int16_t> a(4, 4), b(4, 4), c(4, 4);
  halide_dimension_t query_dims[2];
  // Its address is not null, so the null check passes it, while its null host and zero device make
  // it a bounds query.
  halide_buffer_t query{};
  query.dim = query_dims;
  // Two nulls in one list tell the first from the last. The query placed between real buffers
  // shows that the scan goes past a buffer with memory, and the empty list gives 0 and false
  // because the loops never run.
  const struct {
    std::vector<ipu_twin::NamedBuffer> buffers;
    int code;
    std::string reported;  // In the log; empty: the log stays empty.
    bool any_query;        // Asked only of lists without a null.
  } cases[] = {
      {{{a.raw_buffer(), "a"}, {b.raw_buffer(), "b"}, {c.raw_buffer(), "c"}}, 0, "", false},
      {{{a.raw_buffer(), "a"}, {nullptr, "b"}, {nullptr, "c"}}, -12,
       "Buffer argument b is nullptr", false},
      {{{nullptr, "a"}, {b.raw_buffer(), "b"}}, -12, "Buffer argument a is nullptr", false},
      {{{a.raw_buffer(), "a"}, {&query, "q"}, {c.raw_buffer(), "c"}}, 0, "", true},
      {{{&query, "q"}}, 0, "", true},
      {{}, 0, "", false},
  };
  for (const auto& t : cases) {
    log.Clear();
    TwinCall call(nullptr, "IpuTestHalide");
    EXPECT_EQ(call.NotNull(t.buffers), t.code) << t.reported;
    if (t.reported.empty()) {
      EXPECT_EQ(log.text(), "");
    } else {
      EXPECT_THAT(log.text(), HasSubstr(t.reported));
    }
    // This bites on the list where b and c are both null: going on after the first failure would
    // add a line for c.
    EXPECT_THAT(log.text(), Not(HasSubstr("argument c"))) << "only the first null is reported";
    // AnyBoundsQuery requires non-null pointers, so it may run only after NotNull has returned 0,
    // the same order a twin must keep.
    if (t.code == 0) {
      EXPECT_EQ(TwinCall::AnyBoundsQuery(t.buffers), t.any_query) << t.buffers.size();
    }
    call.End(0);
  }
}

TEST(TwinCallTest, OneExitReleasesEveryTemporaryNewestFirstThenEndsThePipeline) {
  RecordingTwinRuntime runtime;
  {
    // The inner scope runs the destructor before the entries are compared, so the single pipeline
    // end in the list also shows that the destructor does not end an already ended call again.
    TwinCall call(nullptr, "IpuTestHalide");
    void* block = call.Malloc(64);
    ASSERT_NE(block, nullptr);
    halide_buffer_t table;
    halide_dimension_t dims[2];
    ASSERT_EQ(call.DeviceAndHostMalloc(&table, dims, halide_type_t(halide_type_int, 16), {64, 3}),
              0);
    EXPECT_EQ(table.dim[1].stride, 64);
    EXPECT_NE(table.host, nullptr);
    EXPECT_EQ(runtime.live_allocations(), 2);
    // A nonzero code passes through End unchanged, and the temporaries are released on this error
    // path too.
    EXPECT_EQ(call.End(-5), -5);
  }
  EXPECT_EQ(runtime.live_allocations(), 0);
  // The malloc block was taken first and is therefore freed last, after the device buffer.
  EXPECT_EQ(Entries(runtime),
            (std::vector<std::string>{"halide_ipu_pipeline_begin", "halide_malloc",
                                      "halide_device_and_host_malloc",
                                      "halide_device_and_host_free", "halide_free",
                                      "halide_ipu_pipeline_end"}));
}

// A buffer without a device allocation gets its device side from the copy;
// one whose rows are padded (a crop of a wider image) gets whole rows first,
// its own shape back, and is copied as host-dirty. Dense buffers, buffers
// with a device side and interleaved ones go straight to the copy.
TEST(TwinCallTest, CopyToDeviceGivesRowPaddedBuffersWholeRows) {
  // Notes the size of each device allocation at the moment it is requested. It has to be caught
  // there, because CopyToDevice gives the buffer its own shape back before it returns.
  class SizeRecorder : public RecordingTwinRuntime {
   public:
    int DeviceMalloc(void* uc, halide_buffer_t* b, const halide_device_interface_t* i) override {
      int64_t span = 1;
      // Counts elements from first to last, here for strides that are not negative. Whole rows of
      // the three planes give 1 + 99 + 7 * 100 + 2 * 800 = 2400, whereas rows left at 60 would
      // give 2360.
      for (int d = 0; d < b->dimensions; ++d) span += (b->dim[d].extent - 1) * b->dim[d].stride;
      spans.push_back(span);
      return RecordingTwinRuntime::DeviceMalloc(uc, b, i);
    }
    std::vector<int64_t> spans;
  };
  Halide::Runtime::Buffer<int16_t> wide(100, 8, 3);
  // Empty spans mean that CopyToDevice must not allocate by itself. The interleaved image has a
  // row stride of 180 against a width of 60, so comparing those two alone would mistake it for
  // padded; its x stride is 3.
  const struct {
    const char* what;
    Halide::Runtime::Buffer<int16_t> image;
    std::vector<int64_t> spans;  // Of the whole-rows allocation.
    uint64_t device;             // A device allocation it comes with.
  } cases[] = {
      {"planes of padded rows", wide.cropped(0, 0, 60), {100 * 8 * 3}, 0},
      {"padded rows, fewer rows", wide.cropped(0, 0, 60).cropped(1, 0, 5).sliced(2, 1), {500}, 0},
      {"dense", Halide::Runtime::Buffer<int16_t>(60, 8, 3), {}, 0},
      {"interleaved", Halide::Runtime::Buffer<int16_t>::make_interleaved(60, 8, 3), {}, 0},
      {"padded rows already on the device", wide.cropped(0, 0, 60), {}, 0x1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SizeRecorder runtime;
    // Copies both the struct and its dimensions, so the handle, flags and temporary shape set
    // during the copy stay out of the case's image, which then serves as the reference for the
    // extent check.
    halide_buffer_t b = *c.image.raw_buffer();
    halide_dimension_t dims[3];
    for (int d = 0; d < b.dimensions; ++d) dims[d] = b.dim[d];
    b.dim = dims;
    // Not marked host-dirty (as a caller's copy may have taken the mark).
    b.flags = 0;
    b.device = c.device;
    {
      TwinCall call(nullptr, "IpuTestHalide");
      ASSERT_EQ(call.CopyToDevice(&b), 0);
      call.End(0);
    }
    EXPECT_EQ(runtime.spans, c.spans);
    EXPECT_EQ(b.dim[0].extent, c.image.dim(0).extent());
    const auto copies = runtime.Calls("halide_copy_to_device");
    ASSERT_EQ(copies.size(), 1u);
    // Samples only on the host are copied in; a device side stays as it is.
    EXPECT_EQ(copies[0].buffer.flags & halide_buffer_flag_host_dirty,
              c.device != 0 ? 0u : uint64_t{halide_buffer_flag_host_dirty});
  }
}

TEST(TwinCallTest, ReducedViewSharesTheAllocationAsOneRow) {
  RecordingTwinRuntime runtime;
  TwinCall call(nullptr, "IpuTestHalide");
  halide_buffer_t table, view;
  halide_dimension_t dims[2], view_dim;
  ASSERT_EQ(call.DeviceAndHostMalloc(&table, dims, halide_type_t(halide_type_int, 16), {64, 9}), 0);
  // 0x100 lies outside the two dirty bits, so the view must drop it and keep host-dirty.
  table.flags = halide_buffer_flag_host_dirty | 0x100;
  // 64 * 9 = 576 elements, the whole table read as a single row.
  TwinCall::ReducedView(&table, 576, &view, &view_dim);
  EXPECT_EQ(view.host, table.host);
  EXPECT_EQ(view.device, table.device);
  EXPECT_EQ(view.device_interface, table.device_interface);
  EXPECT_EQ(view.flags, uint64_t{halide_buffer_flag_host_dirty});
  EXPECT_EQ(view.dimensions, 1);
  EXPECT_EQ(view.type, table.type);
  EXPECT_EQ(view_dim.min, 0);
  EXPECT_EQ(view_dim.extent, 576);
  EXPECT_EQ(view_dim.stride, 1);
  // Releases the table. The view merely borrows its host memory and device handle, so it must not
  // be used after this.
  call.End(0);
}

// A failed job's error reaches the twin's answer even where the twin goes
// on to its end without looking at the cluster call's result.
TEST(TwinCallTest, AFailedJobIsTheAnswerOfAnEndWithoutError) {
  RecordingTwinRuntime runtime;
  static const unsigned char kProgram[4] = {1, 2, 3, 4};
  ipu_twin::Cluster cluster;
  cluster.function_list = "output,";
  cluster.program = {kProgram, 4, "IpuTestHalide_cluster0"};
  {
    // A good run first: it shows that this cluster answers 0 by itself, so the error below can
    // come only from the failing job.
    TwinCall call(nullptr, "IpuTestHalide");
    EXPECT_EQ(call.RunCluster(cluster), 0);
    EXPECT_EQ(call.End(0), 0);
  }
  runtime.FailClusterRuns(halide_error_code_device_run_failed);
  TwinCall call(nullptr, "IpuTestHalide");
  EXPECT_EQ(call.RunCluster(cluster), halide_error_code_device_run_failed);
  // The next job succeeds, which must not wipe out the error kept from the first one; End(0) still
  // has to return it.
  runtime.FailClusterRuns(0);
  EXPECT_EQ(call.RunCluster(cluster), 0);
  EXPECT_EQ(call.End(0), halide_error_code_device_run_failed);
}

TEST(TwinCallTest, ClusterCallsInOrder) {
  RecordingTwinRuntime runtime;
  static const unsigned char kProgram[4] = {1, 2, 3, 4};
  Halide::Runtime::Buffer<uint8_t> image(4, 4);
  TwinCall call(nullptr, "IpuTestHalide");
  ipu_twin::Cluster cluster;
  cluster.function_list = "output,";
  // Rows follow the required order, scalars by name and then buffers by name. The boolean is given
  // 3 on purpose, to see it reduced to 1.
  cluster.parameters = {ipu_twin::Int32("a", -7), ipu_twin::Uint8("b", 3),
                        ipu_twin::Buffer("image.buffer", ipu_twin::kInputBuffer, image.raw_buffer(),
                                         0, ipu_twin::kInout)};
  cluster.program = {kProgram, 4, "IpuTestHalide_cluster0"};
  call.RunCluster(cluster);
  call.End(0);
  // There is one set_parameter entry per row and none for clamping, as the cluster has no clamping
  // records.
  EXPECT_EQ(Entries(runtime),
            (std::vector<std::string>{
                "halide_ipu_pipeline_begin", "halide_ipu_cluster_begin",
                "halide_ipu_set_parameter", "halide_ipu_set_parameter", "halide_ipu_set_parameter",
                "halide_ipu_add_pipeline_ir", "halide_ipu_create_cluster_job",
                "halide_ipu_run_cluster", "halide_ipu_cluster_end", "halide_ipu_pipeline_end"}));
  auto begin = runtime.Calls("halide_ipu_cluster_begin")[0];
  // Cluster id 0, the default constant buffer limit 256, 3 parameters, 0 clamping records, and
  // kStaticCompilation, 1.
  EXPECT_EQ(begin.ints, (std::vector<int64_t>{0, 256, 3, 0, 1}));
  EXPECT_EQ(begin.name, "output,");
  auto rows = runtime.Calls("halide_ipu_set_parameter");
  // The row stores a uint64_t, so the value must be sign-extended; a zero-extended -7 would read
  // back as 4294967289.
  EXPECT_EQ(static_cast<int64_t>(rows[0].value), -7);
  // The order is cluster id, row index, kind, type code, bits, early, stripe width, usage. The
  // index counts through scalars and buffers alike, so the buffer below has index 2.
  EXPECT_EQ(rows[0].ints, (std::vector<int64_t>{0, 0, 0, 0, 32, 0, 0, 0}));
  EXPECT_EQ(rows[1].value, 1u) << "a boolean keeps its bit 0";
  EXPECT_EQ(rows[1].ints, (std::vector<int64_t>{0, 1, 0, 1, 8, 0, 0, 0}));
  EXPECT_EQ(rows[2].ints, (std::vector<int64_t>{0, 2, 1, 1, 8, 0, 0, 1}));
  auto ir = runtime.Calls("halide_ipu_add_pipeline_ir")[0];
  // Cluster id 0, kDeviceHash, 6, and the program's 4 bytes; the recorded value is the program's
  // address, which shows that the embedded data is passed by pointer.
  EXPECT_EQ(ir.ints, (std::vector<int64_t>{0, 6, 4}));
  EXPECT_EQ(ir.value, reinterpret_cast<uint64_t>(kProgram));
}

TEST(TwinCallDeathTest, ParameterRowsOutOfOrderStopTheProcess) {
  // The first table has its scalars out of name order. In the second, "a.buffer" sorts before "z"
  // by name, so it fails only because a scalar must precede any buffer.
  const std::vector<std::vector<ipu_twin::Parameter>> tables = {
      {ipu_twin::Int32("b", 0), ipu_twin::Int32("a", 0)},
      {ipu_twin::Parameter{"a.buffer", ipu_twin::kInputBuffer, 0, 16, 0, 1, 0},
       ipu_twin::Int32("z", 0)},
  };
  for (const auto& rows : tables) {
    // The lambda builds its own recorder and call because EXPECT_DEATH runs it in a child process.
    // The expected text is matched against that process's stderr, so dying for another reason does
    // not pass.
    auto run = [&rows] {
      RecordingTwinRuntime runtime;
      TwinCall call(nullptr, "IpuTestHalide");
      ipu_twin::Cluster cluster;
      cluster.parameters = rows;
      cluster.program = {nullptr, 0, "IpuTestHalide_cluster0"};
      call.RunCluster(cluster);
    };
    EXPECT_DEATH(run(), "parameter rows out of order");
  }
}

}  // namespace
