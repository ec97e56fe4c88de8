// The public entries: each forwards its arguments to its co-processor
// implementation and returns its result, adding nothing.
#include "host_sw/api/osk_api.h"

#include "host_sw/api/device.h"
#include "host_sw/api/device_buffer.h"
#include "host_sw/api/jit_compilation.h"

// Entry i of `nodes` belongs to entry i of `node_names`, and `num_nodes` counts both. Nothing is
// checked on the way through, so a wrong count reaches the implementation as it is.
OskError OskCreateGraphFromPipelineIr(const char* graph_name, const char* pipeline_ir,
                                      int32_t pipeline_ir_size, OskNodeHandle* nodes,
                                      const char** node_names, int32_t num_nodes,
                                      OskGraphHandle* graph) {
  return OskQuarnCreateGraphFromPipelineIr(graph_name, pipeline_ir, pipeline_ir_size, nodes,
                                           node_names, num_nodes, graph);
}

OskError OskCompileGraph(OskGraphHandle graph, const OskCompileGraphInfo* compile_info,
                         OskCompiledGraphHandle* compiled_graph) {
  return OskQuarnCompileGraph(graph, compile_info, compiled_graph);
}

OskError OskSaveCompiledGraph(const char* directory, const char* file_name,
                              const char* binary_isa_directory,
                              OskCompiledGraphHandle compiled_graph) {
  return OskQuarnSaveCompiledGraph(directory, file_name, binary_isa_directory, compiled_graph);
}

// The answer arrives as an OskFindPcgResult, not as a graph handle, and is separate from the
// returned OskError: a verdict such as OSK_PCG_NOT_FOUND is not an error code.
OskError OskFindMatchingPrecompiledGraph(const char* base_directory, const char* file_name,
                                         const char* binary_isa_directory, OskNodeHandle* nodes,
                                         const char** node_names, int32_t num_nodes,
                                         const OskCompileGraphInfo* compile_info,
                                         OskFindPcgResult* result) {
  return OskQuarnFindMatchingPrecompiledGraph(base_directory, file_name, binary_isa_directory,
                                              nodes, node_names, num_nodes, compile_info, result);
}

// The size stays 64 bits wide all the way, so a request above 4 GiB is not cut short here.
OskError OskCreateDeviceBufferSimple(uint64_t size_bytes, int32_t flags,
                                     OskDeviceBufferHandle* buffer) {
  return OskQuarnCreateDeviceBufferSimple(size_bytes, flags, buffer);
}

// The handle comes by value, so the caller's variable still holds the old address afterwards and
// must not be used again.
OskError OskDeleteDeviceBuffer(OskDeviceBufferHandle buffer) {
  return OskQuarnDeleteDeviceBuffer(buffer);
}

OskError OskGetDeviceBufferHostAddress(OskDeviceBufferHandle buffer, void** host_address) {
  return OskQuarnGetDeviceBufferHostAddress(buffer, host_address);
}

// Has the same signature as OskGetDeviceBufferHostAddress, so the compiler would not notice if the
// two forwards were swapped.
OskError OskLockDeviceBuffer(OskDeviceBufferHandle buffer, void** host_address) {
  return OskQuarnLockDeviceBuffer(buffer, host_address);
}

OskError OskUnlockDeviceBuffer(OskDeviceBufferHandle buffer) {
  return OskQuarnUnlockDeviceBuffer(buffer);
}

// Prepares the struct that both copy entries below take as `copy_info`.
OskError OskDefaultCopyDeviceBufferInfo(OskCopyDeviceBufferInfo* copy_info) {
  return OskQuarnDefaultCopyDeviceBufferInfo(copy_info);
}

// Options must be passed in `simulator_options` here; those placed only in the description's field
// of that name are not read.
OskError OskGetDeviceWithOptions(OskDeviceDescription* device_description,
                                 int32_t num_simulator_options, const char** simulator_options,
                                 OskDeviceHandle* device) {
  return OskQuarnGetDeviceWithOptions(device_description, num_simulator_options, simulator_options,
                                      device);
}

// The time-out is in nanoseconds, so one second is 1000000000.
OskError OskGetDeviceWithOptionsBlocking(OskDeviceDescription* device_description,
                                         int32_t num_simulator_options,
                                         const char** simulator_options, int64_t timeout_ns,
                                         OskDeviceHandle* device) {
  return OskQuarnGetDeviceWithOptionsBlocking(device_description, num_simulator_options,
                                              simulator_options, timeout_ns, device);
}

// Check each mode in the result before reading the union that follows it, since the mode selects
// the valid member.
OskError OskGetDeviceDescription(OskDeviceHandle device, OskDeviceDescription* description) {
  return OskQuarnGetDeviceDescription(device, description);
}

OskError OskGetDeviceIdentifier(OskDeviceHandle device, OskDeviceIdentifier* identifier) {
  return OskQuarnGetDeviceIdentifier(device, identifier);
}

OskError OskResetDevice(OskDeviceHandle device) { return OskQuarnResetDevice(device); }

// A caller still owes a separate delete for every buffer, job and graph it made for the device.
OskError OskDeleteDevice(OskDeviceHandle device) { return OskQuarnDeleteDevice(device); }

// Takes no device handle, so a caller cannot pick which device to profile.
OskError OskEnableProfiling(const char* output_path) {
  return OskQuarnEnableProfiling(output_path);
}

OskError OskDisableProfiling(void) { return OskQuarnDisableProfiling(); }

// There is no time-out argument, so a caller cannot bound this wait.
OskError OskWaitForJobQueueEmpty(OskDeviceHandle device) {
  return OskQuarnWaitForJobQueueEmpty(device);
}

// The buffer comes first here, while the copy entries take the device first. The handles are
// distinct pointer types, so a swap fails to compile in C++.
OskError OskDeleteDeviceBufferAsync(OskDeviceBufferHandle buffer, OskDeviceHandle device) {
  return OskQuarnDeleteDeviceBufferAsync(buffer, device);
}

// Source comes before destination, so the last two arguments trade places in the opposite copy
// below. C++ rejects a swap, because void* does not convert to a handle, but a C caller gets no
// such error.
OskError OskCopyDeviceBufferToHostVaddr(OskDeviceHandle device,
                                        const OskCopyDeviceBufferInfo* copy_info,
                                        OskDeviceBufferHandle buffer, void* host_address) {
  return OskQuarnCopyDeviceBufferToHostVaddr(device, copy_info, buffer, host_address);
}

OskError OskCopyDeviceBufferFromHostVaddrDeferred(OskDeviceHandle device,
                                                  const OskCopyDeviceBufferInfo* copy_info,
                                                  void* host_address,
                                                  OskDeviceBufferHandle buffer) {
  return OskQuarnCopyDeviceBufferFromHostVaddrDeferred(device, copy_info, host_address, buffer);
}
