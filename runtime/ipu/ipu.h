/* The Halide IPU runtime: the entries that the server's start-up and request
 * handlers and the generated IPU pipelines call. The runtime holds one IPU
 * device for the process (counted acquisitions under a lock), the settings
 * of the start-up, the precompiled-graphs handle and a stack of pipeline
 * contexts that describe the running clusters. It must not be entered from
 * two threads at once, except for acquisition and release. Every failure
 * ends the process (see runtime/ipu/ipu_utils.h); every `int` result is 0. */
#ifndef RUNTIME_IPU_IPU_H_
#define RUNTIME_IPU_IPU_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Process-wide settings. The time-out bounds device acquisition and job
 * execution; 0 means none. */
void halide_ipu_set_default_timeout_ms(int milliseconds);
/* Non-zero: cluster runs enqueue their jobs on the device's job queue. */
int halide_ipu_set_async_execution(int enable);
/* Appends "--<key>=<value>" to the options handed to device creation (the
 * first call puts "dummy_binary" in front). Until the device is created
 * again, beginning the first pipeline, adding programs, creating jobs and
 * running clusters are refused. */
int halide_ipu_add_simulator_option(const char* key, const char* value);
/* Sets the profiler phase and keeps its first 255 characters as the user
 * task name that cluster phases start with. */
void halide_ipu_profiler_set_phase_name(const char* name);

/* Counted acquisition of the device: the first one (while no uncounted
 * acquisition holds it) creates and resets it. */
void halide_ipu_acquire_hardware(void);
/* Releases one counted acquisition; the last one waits for the job queue
 * and deletes the device. A release without an acquisition is fatal. */
void halide_ipu_release_hardware(void);

/* Start-up preload of the compiled graphs, under the policy that
 * HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH names (only "load" does anything). */
void halide_ipu_preload_precompiled_graphs(void);
/* Frees the precompiled-graphs handle. No job of its graphs may be in
 * flight: the request thread must have stopped using them. */
void halide_ipu_free_precompiled_graphs(void);
/* In asynchronous mode with a device: waits for its job queue, then frees
 * the contexts whose jobs were queued. Otherwise does nothing. */
int halide_ipu_wait_for_job_queue_empty(void* user_context);

/* Pipeline and cluster contexts, in the generated pipelines' calling order:
 * pipeline begin; per cluster: cluster begin, one set_parameter per
 * parameter, one set_clamping_bounds per clamped function, add_pipeline_ir
 * per program, job creation and run, cluster end; pipeline end. The names
 * passed must outlive the pipeline context (they are not copied). */
int halide_ipu_pipeline_begin(void* user_context, const char* pipeline_name);
int halide_ipu_pipeline_end(void* user_context);
int halide_ipu_cluster_begin(void* user_context, int cluster_id, int max_parameter_buffer_elements,
                             int num_params, int num_clamped_functions, int compilation_mode,
                             const char* function_list);
int halide_ipu_cluster_end(void* user_context, int cluster_id);
/* kind: 0 scalar, 1 input buffer, 2 output buffer; value: a scalar's bits or
 * a halide_buffer_t pointer. The index must be below the cluster's
 * parameter count. */
int halide_ipu_set_parameter(void* user_context, int cluster_id, int index, const char* name,
                             int kind, int type_code, int bits, int early, int stripe_width,
                             int tag, uint64_t value);
/* The index must be below the cluster's clamped-function count; left and
 * top must be multiples of 4. */
int halide_ipu_set_clamping_bounds(void* user_context, int cluster_id, int index,
                                   const char* function_name, int padding_type, int padding_value,
                                   int left, int right, int top, int bottom);
/* Offers one serialised pipeline program (kept by address, not copied). */
int halide_ipu_add_pipeline_ir(void* user_context, int cluster_id, int device_hash,
                               const void* pipeline_ir, int size);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* RUNTIME_IPU_IPU_H_ */
