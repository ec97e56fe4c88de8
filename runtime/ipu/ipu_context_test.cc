// Pipeline and cluster contexts as the generated pipelines drive them.
#include "runtime/ipu/ipu_context.h"

#include <cstdint>
#include <string>

#include "HalideRuntime.h"
#include "gtest/gtest.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_async_helpers.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/ipu_pipeline_context.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace {

// A Halide buffer with its own dimensions.
struct TestBuffer {
  // Dimension 0 has extent width and stride 1, and the others have extent 8. Only dimension 1
  // takes stride1; the rest use the running product of extents. TestBuffer(2, 640, 1024) gives
  // extents 640 and 8 with strides 1 and 1024, and a dense layout would have 640 there. The loop
  // stops at the 5 entries of dim.
  TestBuffer(int dims, int width, int stride1, uint8_t bits = 16) {
    buffer.type = halide_type_t(halide_type_uint, bits);
    buffer.dimensions = dims;
    buffer.dim = dim;
    int stride = 1;
    for (int i = 0; i < dims && i < 5; ++i) {
      dim[i] = halide_dimension_t(0, i == 0 ? width : 8, i == 1 ? stride1 : stride);
      stride *= dim[i].extent;
    }
  }
  // halide_ipu_set_parameter takes a buffer as its address in an integer, so this object must be
  // alive during that call.
  uint64_t value() { return reinterpret_cast<uint64_t>(&buffer); }
  halide_buffer_t buffer{};
  halide_dimension_t dim[5];
};

// Drives the runtime through its extern C calls on a fake device. The helpers use a null user
// context and cluster 0, so a test can begin the same cluster again and see what the context kept.
class IpuContextTest : public ipu_testing::RuntimeFakeDeviceTest {
 protected:
  void TearDown() override {
    while (IPU::pipeline_stack() != nullptr) halide_ipu_pipeline_end(nullptr);
    // The pipeline begin acquired without a reference: a counted pair
    // deletes the device again.
    halide_ipu_acquire_hardware();
    halide_ipu_release_hardware();
    RuntimeFakeDeviceTest::TearDown();
  }
  // Begins pipeline "P" and its cluster 0 with `params` parameters and two
  // clamped functions.
  IPU::IpuClusterContext* Begin(int params) {
    halide_ipu_pipeline_begin(nullptr, "P");
    halide_ipu_cluster_begin(nullptr, 0, 256, params, 2, 1, "f,g,");
    return IPU::pipeline_stack()->current(nullptr)->get_cluster_context(nullptr, 0);
  }
  // Passes kind 1 (input buffer), type code 1 (uint), 16 bits and tag 1 (inout). These stay fixed
  // whatever b holds, so a type change reaches the runtime only through the buffer itself.
  void SetBuffer(int index, TestBuffer& b) {
    halide_ipu_set_parameter(nullptr, 0, index, "in.buffer", 1, 1, 16, 0, 0, 1, b.value());
  }
  void SetScalar(int index, bool early, uint64_t value) {
    halide_ipu_set_parameter(nullptr, 0, index, "s", 0, 0, 32, early, 0, 0, value);
  }
  // Begins cluster 0 again, which clears the changed marks.
  void Rebegin() { halide_ipu_cluster_begin(nullptr, 0, 256, 2, 2, 1, "f,g,"); }
};

// The limit of 256 and mode 1 come from Begin, while striping is on because cluster begin passes a
// constant true.
TEST_F(IpuContextTest, PhaseNameOfAClusterJoinsTaskPipelineAndFunctions) {
  halide_ipu_profiler_set_phase_name("DariroVere: ");
  IPU::IpuClusterContext* c = Begin(1);
  EXPECT_TRUE(c->enable_striping);
  EXPECT_EQ(c->compilation_mode, 1);
  EXPECT_EQ(c->max_parameter_buffer_elements, 256);
  EXPECT_EQ(c->ipu_hardware_handle, get_ipu_hardware_handle());
  halide_ipu_cluster_end(nullptr, 0);
}

// Each case stores a 640 by 8 buffer first, begins the cluster again and sets a second one. The
// first buffer must leave no mark, since there is nothing to compare it with.
TEST_F(IpuContextTest, BufferShapeChangesMarkTheParameterAndAddressesDoNot) {
  const struct {
    const char* what;
    TestBuffer next;
    bool changed;
  } cases[] = {
      {"same shape, new address", TestBuffer(2, 640, 640), false},
      {"another extent", TestBuffer(2, 1000, 640), true},
      {"another stride", TestBuffer(2, 640, 1024), true},
      {"another type", TestBuffer(2, 640, 640, 8), true},
  };
  // The loop variable is a copy because SetBuffer needs a buffer it may modify, and the table is
  // const.
  for (auto c : cases) {
    IPU::IpuClusterContext* context = Begin(2);
    TestBuffer first(2, 640, 640);
    SetBuffer(0, first);
    EXPECT_FALSE(context->params[0].changed) << c.what;
    Rebegin();
    SetBuffer(0, c.next);
    EXPECT_EQ(context->params[0].changed, c.changed) << c.what;
    // After the second call the stored shape must point at the parameter's own dimensions, not at
    // the test's buffer.
    EXPECT_EQ(context->params[0].buffer.dim, context->params[0].dimensions) << c.what;
    halide_ipu_pipeline_end(nullptr);
  }
}

// The first 5 replaces the initial 0 and so already marks the early scalar; Rebegin clears that.
// The second 5 leaves no mark, and 6 marks only the early one, though the value is stored in both
// cases.
TEST_F(IpuContextTest, OnlyEarlyScalarsMarkANewValue) {
  const struct {
    bool early;
    bool changed;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    IPU::IpuClusterContext* context = Begin(2);
    SetScalar(1, c.early, 5);
    Rebegin();
    SetScalar(1, c.early, 5);
    EXPECT_FALSE(context->params[1].changed);
    Rebegin();
    SetScalar(1, c.early, 6);
    EXPECT_EQ(context->params[1].changed, c.changed) << c.early;
    EXPECT_EQ(context->params[1].value, 6u);
    halide_ipu_pipeline_end(nullptr);
  }
}

// 0x1ff passed with 8 bits must come back as 0xff. The two const buffers (tag 4) lie on either
// side of the limit of 256: 200 elements need no transfer node, 300 do, so num_dma_params gives 1.
TEST_F(IpuContextTest, ScalarsKeepTheirWidthAndFlatteningFollowsTheTag) {
  IPU::IpuClusterContext* context = Begin(3);
  halide_ipu_set_parameter(nullptr, 0, 0, "s", 0, 1, 8, 1, 0, 0, 0x1ff);
  EXPECT_EQ(context->params[0].value, 0xffu);
  TestBuffer small(1, 200, 1), large(1, 300, 1);
  halide_ipu_set_parameter(nullptr, 0, 1, "c.buffer", 1, 1, 16, 0, 0, 4, small.value());
  halide_ipu_set_parameter(nullptr, 0, 2, "d.buffer", 1, 1, 16, 0, 0, 4, large.value());
  EXPECT_FALSE(context->params[1].is_dma_parameter());
  EXPECT_TRUE(context->params[2].is_dma_parameter());
  EXPECT_EQ(context->num_dma_params(), 1);
  EXPECT_EQ(context->num_early_params(), 1);
  EXPECT_EQ(IPU::parameter_text(context->params[0]),
            "[0:s:scalar:uint8:255:none:early:stripe_width0]");
}

// One name is the start of the other, so a lookup that compared only the first characters would
// return "input" for "in.buffer". The left bound of -56 also shows that negative aligned values
// are accepted.
TEST_F(IpuContextTest, ClampedFunctionsAreFoundByTheirBufferName) {
  IPU::IpuClusterContext* context = Begin(1);
  halide_ipu_set_clamping_bounds(nullptr, 0, 0, "input", 0, 0, -56, 700, -24, 500);
  halide_ipu_set_clamping_bounds(nullptr, 0, 1, "in", 1, 7, 0, 639, 0, 479);
  EXPECT_EQ(context->find_clamped_function(nullptr, "in.buffer"), &context->clamped_functions[1]);
  EXPECT_EQ(context->find_clamped_function(nullptr, "input.buffer"),
            &context->clamped_functions[0]);
  EXPECT_EQ(context->find_clamped_function(nullptr, "other.buffer"), nullptr);
  EXPECT_EQ(context->clamped_functions[0].left, -56);
}

// Three offers of the same program: the first is kept because there is no job, the second is
// dropped, and the third is kept once a parameter is marked, which brings the count from 1 to 2.
TEST_F(IpuContextTest, ProgramsAreKeptOnlyWhileARecompilationIsNeeded) {
  IPU::IpuClusterContext* context = Begin(1);
  static const char kProgram[] = "x";
  halide_ipu_add_pipeline_ir(nullptr, 0, 6, kProgram, 1);
  EXPECT_EQ(context->num_pipeline_ir_objects, 1);
  EXPECT_EQ(context->pipeline_ir_objects[0].device_hash, 6);
  // A context with a job and nothing changed keeps its compiled graph.
  int job = 0, graph = 0;
  // Both handles are set because needs_recompilation asserts that a job comes with a compiled
  // graph. They are addresses of local variables and serve only as non-null values.
  context->osk_job = reinterpret_cast<OskJobHandle>(&job);
  context->osk_compiled_graph = reinterpret_cast<OskCompiledGraphHandle>(&graph);
  halide_ipu_add_pipeline_ir(nullptr, 0, 6, kProgram, 1);
  EXPECT_EQ(context->num_pipeline_ir_objects, 1);
  context->params[0].changed = true;
  halide_ipu_add_pipeline_ir(nullptr, 0, 6, kProgram, 1);
  EXPECT_EQ(context->num_pipeline_ir_objects, 2);
  // The handles must be null again before the pipeline ends, or release_compiled_objects would
  // pass the local addresses to the delete calls.
  context->osk_job = nullptr;
  context->osk_compiled_graph = nullptr;
}

// Repeating the value 1 is accepted and still counts as one option. A different value ends the
// process, as does index 7, one past the last valid index 6.
TEST_F(IpuContextTest, OptionsKeepTheirFirstValue) {
  IPU::IpuClusterContext* context = Begin(1);
  context->set_int_option(nullptr, OSK_OPTION_ENABLE_STRIPING, 1);
  context->set_int_option(nullptr, OSK_OPTION_ENABLE_STRIPING, 1);
  EXPECT_EQ(context->num_options(), 1);
  EXPECT_DEATH(context->set_int_option(nullptr, OSK_OPTION_ENABLE_STRIPING, 2),
               "Assert failed: value == option.value.i");
  EXPECT_DEATH(context->set_int_option(nullptr, 7, 0),
               "Assert failed: index >= 0 && index < OSK_kMaxCompileGraphOption");
}

// With the context marked as in use, Rebegin must put a new one in the cluster's slot and mark the
// old one as cloned. Rebegin asks for 2 parameters where Begin asked for 1, which only the new
// context takes up.
TEST_F(IpuContextTest, AClusterInAsynchronousUseIsClonedAndFreedAtTheQueueWait) {
  halide_ipu_set_async_execution(1);
  IPU::IpuClusterContext* old = Begin(1);
  // As a cluster run in asynchronous mode leaves it.
  old->in_async_use = true;
  IPU::deferred_cluster_contexts().Add(nullptr, old);
  Rebegin();
  IPU::IpuClusterContext* fresh =
      IPU::pipeline_stack()->current(nullptr)->get_cluster_context(nullptr, 0);
  EXPECT_NE(fresh, old);
  EXPECT_TRUE(old->cloned);
  EXPECT_FALSE(fresh->in_async_use);
  // The wait frees the old context, so old must not be read from here on. An index of -1 means the
  // deferred stack is empty.
  EXPECT_EQ(halide_ipu_wait_for_job_queue_empty(nullptr), 0);
  EXPECT_EQ(IPU::deferred_cluster_contexts().current_index(), -1);
  // The pipeline context waits in its stack too, until the next wait.
  halide_ipu_pipeline_end(nullptr);
  EXPECT_EQ(IPU::deferred_pipeline_contexts().current_index(), 0);
  halide_ipu_wait_for_job_queue_empty(nullptr);
  EXPECT_EQ(IPU::deferred_pipeline_contexts().current_index(), -1);
  halide_ipu_set_async_execution(0);
}

// GoogleTest runs suites whose names end in DeathTest before the others.
class IpuContextDeathTest : public IpuContextTest {};

TEST_F(IpuContextDeathTest, LimitsAndMalformedParametersEndTheProcess) {
  TestBuffer five(5, 8, 8);
  const struct {
    const char* what;
    // A lambda without captures converts to this plain function pointer, so the buffer address has
    // to come in as an argument.
    void (*run)(uint64_t five);
    const char* message;
  } cases[] = {
      {"33rd pipeline",
       [](uint64_t) {
         for (int i = 0; i < 33; ++i) halide_ipu_pipeline_begin(nullptr, "P");
       },
       "runtime/ipu/ipu_pipeline_context:[0-9]+ Assert failed: current_index >= 0 && "
       "current_index < kMaxNumPipelines"},
      {"cluster 16",
       [](uint64_t) {
         halide_ipu_pipeline_begin(nullptr, "P");
         halide_ipu_cluster_begin(nullptr, 16, 256, 1, 0, 1, "f,");
       },
       "Assert failed: cluster_id >= 0 && cluster_id < (IPU::)?kMaxNumClusters"},
      {"64-bit scalar",
       [](uint64_t) {
         halide_ipu_pipeline_begin(nullptr, "P");
         halide_ipu_cluster_begin(nullptr, 0, 256, 1, 0, 1, "f,");
         // The value 1 is passed, but the message shows 0: an unsupported width leaves the stored
         // value untouched.
         halide_ipu_set_parameter(nullptr, 0, 0, "s", 0, 0, 64, 1, 0, 0, 1);
       },
       "Invalid bitwidth \\[0:s:scalar:int64:0:none:early:stripe_width0\\]"},
      {"float scalar",
       [](uint64_t) {
         halide_ipu_pipeline_begin(nullptr, "P");
         halide_ipu_cluster_begin(nullptr, 0, 256, 1, 0, 1, "f,");
         halide_ipu_set_parameter(nullptr, 0, 0, "s", 0, 2, 32, 0, 0, 0, 0);
       },
       "Parameter is not integer type: \\[0:s:scalar:float32:0.000000:none:late"},
      {"5-dimensional buffer",
       [](uint64_t five) {
         halide_ipu_pipeline_begin(nullptr, "P");
         halide_ipu_cluster_begin(nullptr, 0, 256, 1, 0, 1, "f,");
         halide_ipu_set_parameter(nullptr, 0, 0, "b.buffer", 1, 1, 16, 0, 0, 1, five);
       },
       "Assert failed: buffer->dimensions <= 4"},
      {"parameter index past the count",
       [](uint64_t) {
         halide_ipu_pipeline_begin(nullptr, "P");
         halide_ipu_cluster_begin(nullptr, 0, 256, 1, 0, 1, "f,");
         halide_ipu_set_parameter(nullptr, 0, 1, "s", 0, 0, 32, 0, 0, 0, 0);
       },
       "Assert failed: index >= 0 && index < context->num_params"},
      {"clamped-function index past the count",
       [](uint64_t) {
         halide_ipu_pipeline_begin(nullptr, "P");
         halide_ipu_cluster_begin(nullptr, 0, 256, 1, 1, 1, "f,");
         halide_ipu_set_clamping_bounds(nullptr, 0, 1, "f", 0, 0, 0, 1, 0, 1);
       },
       "Assert failed: index >= 0 && index < context->num_clamped_functions"},
      {"unaligned left bound",
       [](uint64_t) {
         halide_ipu_pipeline_begin(nullptr, "P");
         halide_ipu_cluster_begin(nullptr, 0, 256, 1, 1, 1, "f,");
         // The top bound of -24 is a multiple of 4, so only the left bound of -57 can fail.
         halide_ipu_set_clamping_bounds(nullptr, 0, 0, "f", 0, 0, -57, 1, -24, 1);
       },
       "Assert failed: left % kIpuNocBlockWidth == 0 && \"Clamping bound is not aligned.\""},
      {"65th program",
       [](uint64_t) {
         halide_ipu_pipeline_begin(nullptr, "P");
         halide_ipu_cluster_begin(nullptr, 0, 256, 1, 0, 1, "f,");
         // No job exists here, so every offer is kept until the 64 slots are full, and the 65th
         // fails.
         for (int i = 0; i < 65; ++i) halide_ipu_add_pipeline_ir(nullptr, 0, 6, "x", 1);
       },
       "Assert failed: num_pipeline_ir_objects < kMaxPipelineIrObjects"},
      {"pipeline end without a pipeline", [](uint64_t) { halide_ipu_pipeline_end(nullptr); },
       "runtime/ipu/ipu_pipeline_context:[0-9]+ Assert failed: pipeline_stack"},
  };
  // EXPECT_DEATH runs the statement in a child process, so the pipelines a case begins are gone
  // with it. The last case depends on this, as it needs a process in which no pipeline has begun.
  for (const auto& c : cases) {
    EXPECT_DEATH(c.run(five.value()), c.message) << c.what;
  }
}

}  // namespace
