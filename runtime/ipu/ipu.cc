/*
 * Keeps the process-wide state of the IPU runtime: one device, the start-up settings, the
 * precompiled-graphs handle and the pipeline stack. Settings are stored first and take effect
 * later, since the time-out and simulator options are read when acquire_ipu_hardware creates the
 * device. Acquisition and release change the device state under its lock; the plain accessors read
 * without it. The last counted release drains the job queue, deletes the device and restores the
 * initial state, so that a later acquisition can start again.
 */
#include "runtime/ipu/ipu.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/ipu/ipu_api_helpers.h"
#include "runtime/ipu/ipu_async_helpers.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/ipu_utils.h"

#define IPU_SOURCE_PATH "runtime/ipu/ipu"

namespace IPU {
namespace {

// A device hash of -1 together with a null handle means that no device exists; acquisition asserts
// both before it creates one.
IpuHardwareState g_state = {{{0}}, 0, false, nullptr, {-1}};
int64_t g_default_timeout_ns = 0;
bool g_use_async_execution = false;
// Set when an option is added and cleared when a device is created, so it tells whether the
// current device lacks some options.
bool g_simulator_options_dirty = false;
char* g_user_task_name = nullptr;
OskPrecompiledGraphsHandle g_precompiled_graphs = nullptr;
IpuPipelineStack* g_pipeline_stack = nullptr;

constexpr size_t kTaskNameSize = 256;

// The options handed to device creation, in argument-vector form.
struct SimulatorOptions {
  ~SimulatorOptions() {
    for (int32_t i = 0; i < count; ++i) free(options[i]);
    free(options);
  }
  // Grows the array by one slot and moves the string pointers over, then stores its own copy of
  // the text. An array address obtained earlier is invalid afterwards.
  void Append(const char* text) {
    char** grown = static_cast<char**>(malloc(sizeof(char*) * (count + 1)));
    for (int32_t i = 0; i < count; ++i) grown[i] = options[i];
    free(options);
    options = grown;
    options[count++] = strdup(text);
  }
  int32_t count = 0;
  char** options = nullptr;
};

// Built on first use, so it also works for callers that run during static initialisation; the
// second static deletes the list at process exit.
SimulatorOptions& simulator_option_list() {
  static SimulatorOptions* list = new SimulatorOptions;
  static struct Freer {
    ~Freer() { delete list; }
  } freer;
  return *list;
}

}  // namespace

IpuHardwareState& hardware_state() { return g_state; }
int64_t default_timeout_ns() { return g_default_timeout_ns; }
bool use_async_execution() { return g_use_async_execution; }
bool simulator_options_dirty() { return g_simulator_options_dirty; }
int32_t num_simulator_options() { return simulator_option_list().count; }
const char* const* simulator_options() { return simulator_option_list().options; }
const char* user_task_name() { return g_user_task_name; }
// Returns a reference so that callers can install or clear the stack pointer itself.
IpuPipelineStack*& pipeline_stack() { return g_pipeline_stack; }

// An uncounted acquisition creates the device but leaves the count at 0 and sets a flag, so later
// calls reuse the device. It does not protect the device from release: after uncounted, counted,
// release, the count goes 0, 1, 0 and the device is deleted.
void acquire_ipu_hardware(void* user_context, bool counted) {
  IpuHardwareState* s = &g_state;
  halide_mutex_lock(&s->lock);
  if (s->refcount == 0 && !s->acquired_without_reference) {
    IPU_ASSERT(user_context, s->hw_handle == NULL);
    OskDeviceDescription device_description;
    memset(&device_description, 0, sizeof(device_description));
    device_description.core_resource_description_mode = OSK_ALL_RESOURCES_DESCRIPTION;
    SimulatorOptions& list = simulator_option_list();
    int32_t num_simulator_options = list.count;
    const char** simulator_options = const_cast<const char**>(list.options);
    OskDeviceHandle hw_handle = nullptr;
    // A time-out of 0 selects the call that takes no time-out.
    if (g_default_timeout_ns != 0) {
      int64_t default_timeout_ns = g_default_timeout_ns;
      IPU_CHECK_CALL(
          user_context,
          "OskGetDeviceWithOptionsBlocking( &device_description, num_simulator_options, "
          "simulator_options, default_timeout_ns, &hw_handle)",
          OskGetDeviceWithOptionsBlocking(&device_description, num_simulator_options,
                                          simulator_options, default_timeout_ns, &hw_handle));
    } else {
      IPU_CHECK_CALL(user_context,
                     "OskGetDeviceWithOptions(&device_description, num_simulator_options, "
                     "simulator_options, &hw_handle)",
                     OskGetDeviceWithOptions(&device_description, num_simulator_options,
                                             simulator_options, &hw_handle));
    }
    s->hw_handle = hw_handle;
    IPU_ASSERT(user_context,
               device_description.core_resource_description_mode == OSK_ALL_RESOURCES_DESCRIPTION);
    // A fresh device starts from a reset; what the reset says changes nothing.
    (void)OskResetDevice(s->hw_handle);
    IPU_ASSERT(user_context, s->hw_identifier.device_hash == -1);
    IPU_CHECK_CALL(user_context, "OskGetDeviceIdentifier(s->hw_handle, &s->hw_identifier)",
                   OskGetDeviceIdentifier(s->hw_handle, &s->hw_identifier));
    g_simulator_options_dirty = false;
    s->acquired_without_reference = !counted;
  }
  if (counted) s->refcount += 1;
  halide_mutex_unlock(&s->lock);
}

// Release calls this with the device lock held, so it must not take that lock itself.
void wait_for_job_queue_empty(void* user_context) {
  if (!g_use_async_execution || g_state.hw_handle == nullptr) return;
  IPU_CHECK_CALL(user_context, "OskWaitForJobQueueEmpty(get_ipu_hardware_handle())",
                 OskWaitForJobQueueEmpty(get_ipu_hardware_handle()));
  // Queued jobs may still use these contexts, so they are freed only after the wait.
  deferred_cluster_contexts().ReleaseAll(user_context);
  deferred_pipeline_contexts().ReleaseAll(user_context);
}

}  // namespace IPU

OskDeviceHandle get_ipu_hardware_handle() { return IPU::g_state.hw_handle; }

OskDeviceHandle get_or_acquire_ipu_hardware_handle() {
  IPU::acquire_ipu_hardware(nullptr, false);
  return IPU::g_state.hw_handle;
}

OskPrecompiledGraphsHandle* get_precompiled_graphs_handle() { return &IPU::g_precompiled_graphs; }

extern "C" {

void halide_ipu_set_default_timeout_ms(int milliseconds) {
  // In 64 bits: from 2148 ms on, a 32-bit product would wrap negative.
  IPU::g_default_timeout_ns = static_cast<int64_t>(milliseconds) * 1000000;
}

int halide_ipu_set_async_execution(int enable) {
  // Only the low byte counts: 1 switches the mode on, while 256 has a zero low byte and switches
  // it off.
  IPU::g_use_async_execution = static_cast<bool>(enable & 0xff);
  return 0;
}

int halide_ipu_add_simulator_option(const char* key, const char* value) {
  IPU::SimulatorOptions& list = IPU::simulator_option_list();
  // The list stands in for an argument vector: its first entry is where a
  // program name would be.
  if (list.count == 0) list.Append("dummy_binary");
  // The last 1 is for the terminating zero: key "a" and value "b" need 2+1+1+1+1 = 6 bytes for
  // "--a=b".
  size_t size = strlen("--") + strlen(key) + strlen("=") + strlen(value) + 1;
  char* text = static_cast<char*>(malloc(size));
  snprintf(text, size, "--%s=%s", key, value);
  list.Append(text);
  // Append stored a copy, so the scratch text can go.
  free(text);
  IPU::g_simulator_options_dirty = true;
  return 0;
}

void halide_ipu_profiler_set_phase_name(const char* phase_name) {
  IPU_CHECK_CALL(nullptr, "OskProfilerSetPhaseName(phase_name)",
                 OskProfilerSetPhaseName(phase_name));
  // Pointers that user_task_name() returned earlier are dead from here on.
  free(IPU::g_user_task_name);
  IPU::g_user_task_name = static_cast<char*>(malloc(IPU::kTaskNameSize));
  // The documented cut: a phase name keeps its first 255 characters.
  snprintf(IPU::g_user_task_name, IPU::kTaskNameSize, "%s", phase_name);
}

void halide_ipu_acquire_hardware(void) { IPU::acquire_ipu_hardware(nullptr, true); }

void halide_ipu_release_hardware(void) {
  IpuHardwareState* s = &IPU::g_state;
  halide_mutex_lock(&s->lock);
  IPU_ASSERT(nullptr,
             s->refcount > 0 && "An IPU hardware resource hasn't been acquired previously.");
  s->refcount -= 1;
  if (s->refcount == 0) {
    // The queue must drain before the device its jobs run on is deleted.
    IPU::wait_for_job_queue_empty(nullptr);
    IPU_CHECK_CALL(nullptr, "OskDeleteDevice(s->hw_handle)", OskDeleteDevice(s->hw_handle));
    s->hw_handle = nullptr;
    // Back to the "no device" values that the next acquisition asserts.
    s->hw_identifier.device_hash = -1;
    s->acquired_without_reference = false;
  }
  halide_mutex_unlock(&s->lock);
}

void halide_ipu_preload_precompiled_graphs(void) { IPU::preload_precompiled_graphs(nullptr); }

void halide_ipu_free_precompiled_graphs(void) {
  // The null check and the reset below make a repeated call harmless.
  if (IPU::g_precompiled_graphs == nullptr) return;
  OskDeletePrecompiledGraphs(IPU::g_precompiled_graphs);
  IPU::g_precompiled_graphs = nullptr;
}

int halide_ipu_wait_for_job_queue_empty(void* user_context) {
  IPU::wait_for_job_queue_empty(user_context);
  return 0;
}

}  // extern "C"

#undef IPU_SOURCE_PATH
