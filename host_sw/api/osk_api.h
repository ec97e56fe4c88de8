/* The IPU host API: the C interface through which the Halide IPU runtime, the
 * DMA buffer service and the finish service use the IPU. Every function
 * returns an OskError (OSK_SUCCESS is the only success) except
 * OskRegisterPipelineIrBlob. Every object crosses the interface as an opaque
 * handle (its address; null means none) and is freed only by its own Delete
 * function: deleting a device frees none of the graphs, jobs or buffers made
 * for it. Out-arguments are pointers to the caller's variable; strings are C
 * strings. Each entry forwards at once to its co-processor implementation,
 * which bears the same name with the prefix OskQuarn.
 *
 * OskCreateGraphFromPipelineIr, OskCompileGraph, OskSaveCompiledGraph and
 * OskFindMatchingPrecompiledGraph belong to a just-in-time compilation path
 * this build does not have: each ends the process with a fatal message. */
#ifndef HOST_SW_API_OSK_API_H_
#define HOST_SW_API_OSK_API_H_

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Handles. */
typedef struct OskAbstractDevice* OskDeviceHandle;
typedef struct OskDeviceBuffer* OskDeviceBufferHandle;
typedef struct OskNode* OskNodeHandle;
typedef struct OskGraph* OskGraphHandle;
typedef struct OskCompiledGraph* OskCompiledGraphHandle;
typedef struct OskPrecompiledGraphs* OskPrecompiledGraphsHandle;
typedef struct OskJob* OskJobHandle;

typedef int32_t OskError;
enum OskErrorCode {
  OSK_SUCCESS = 0,
  OSK_FAILURE = 1,
  OSK_INVALID_ARGUMENT = 2,
  OSK_RESOURCE_UNAVAILABLE = 3,
  OSK_OUT_OF_MEMORY = 4,
  OSK_TIMEOUT = 5,
  OSK_NOT_FOUND = 6,
  OSK_PARAMETER_MISMATCH = 7,
  OSK_OVERFLOW = 8,
  OSK_CANCELLED = 9,
  OSK_IN_USE = 10,
};

/* Number of dimension entries of a shape. */
#define OSK_DIM_MAX 4
/* File name of a precompiled graph. */
#define OSK_kPcgFileName "halide_program.pcg"

/* Enumerations. Each value is the remote schema's value of the same name
 * minus one, except OskMemoryAllocatorType and
 * OskDeviceBufferAccessPatternType, which are equal. */
typedef enum {
  OSK_NO_RESOURCES_DESCRIPTION = 0,
  OSK_ALL_RESOURCES_DESCRIPTION = 1,
  OSK_NUMBER_OF_RESOURCES_DESCRIPTION = 2,
  OSK_SPECIFIC_RESOURCES_DESCRIPTION = 3,
  OSK_AVAILABLE_RESOURCES_DESCRIPTION = 4,
} OskResourceDescriptionMode;

typedef enum {
  OSK_RESOURCE_USAGE_COOPERATIVE = 0,
  OSK_RESOURCE_USAGE_EXCLUSIVE = 1,
} OskResourceUsageMode;

typedef enum {
  OSK_INT8 = 0,
  OSK_UINT8 = 1,
  OSK_INT16 = 2,
  OSK_UINT16 = 3,
  OSK_INT32 = 4,
  OSK_UINT32 = 5,
  OSK_FLOAT16 = 6,
  OSK_FLOAT32 = 7,
  OSK_UINT10 = 8,
  OSK_UINT12 = 9,
  OSK_PACKED_UINT_6_5_6 = 10,
  OSK_PACKED_UINT_5_5_5_1 = 11,
  OSK_PACKED_UINT_1_5_5_5 = 12,
  OSK_PACKED_UINT_2_10_10_10 = 13,
  OSK_PACKED_UINT_10_10_10_2 = 14,
} OskNumericType;

typedef enum {
  OSK_ACTUAL_SIZE = 0,
  OSK_MAX_SIZE = 1,
  OSK_UNKNOWN_SIZE = 2,
} OskSizeKind;

typedef enum {
  OSK_DEVICE_BUFFER = 0,
  OSK_MIPI_BUFFER = 1,
} OskBufferType;

typedef enum {
  OSK_DEVICE_BUFFER_ACCESS_PATTERN_DEFAULT = 0,
} OskDeviceBufferAccessPatternType;

typedef enum {
  OSK_MEMORY_READ = 0,
  OSK_MEMORY_WRITE = 1,
  OSK_MIPI_READ = 2,
  OSK_MIPI_WRITE = 3,
  OSK_MIPI_READ_MEMORY_WRITE = 4,
} OskParameterUse;

typedef enum {
  OSK_LAYOUT_LINEAR = 0,
  OSK_LAYOUT_PLANAR = 1,
  OSK_LAYOUT_LINEAR_PLANAR = 2,
  OSK_LAYOUT_RASTER_RAW10 = 3,
  OSK_LAYOUT_LINEAR_TILED_4X4 = 4,
  OSK_LAYOUT_PLANAR_TILED_4X4 = 5,
} OskLayout;

typedef enum {
  OSK_BORDER_ZERO = 0,
  OSK_BORDER_CONSTANT = 1,
  OSK_BORDER_REPEAT_EDGE = 2,
  OSK_BORDER_REPEAT_WIDE_EDGE = 3,
} OskBorderMode;

typedef enum {
  OSK_CONVERT_NONE = 0,
  OSK_CONVERT_LOWBITS = 1,
} OskConversion;

typedef enum {
  OSK_OPTION_SIMULATOR_DUMP_PATH = 0,
  OSK_OPTION_SIMULATOR_DUMP_IMAGE = 1,
  OSK_OPTION_SIMULATOR_ENABLE_JIT = 2,
  OSK_OPTION_SIMULATOR_ENABLE_BINARY_PISA = 3,
  OSK_OPTION_SIMULATOR_HW_CONFIG_FILE = 4,
  OSK_OPTION_HISA = 5,
  OSK_OPTION_ENABLE_STRIPING = 6,
} OskCompileGraphOption;

typedef enum {
  OSK_OPTION_VALUE_TYPE_INT64 = 0,
  OSK_OPTION_VALUE_TYPE_POINTER = 1,
  OSK_OPTION_VALUE_TYPE_NONE = 2,
} OskOptionValueType;

typedef enum {
  OSK_PCG_FAILURE = 0,
  OSK_PCG_NOT_FOUND = 1,
  OSK_PCG_UNKNOWN_DIMENSIONS = 2,
  OSK_PCG_IS_INCOMPATIBLE = 3,
  OSK_PCG_HAS_UNEQUAL_DIMENSIONS = 4,
  OSK_PCG_HAS_SAME_DIMENSIONS = 5,
  OSK_PCG_HAS_SMALLER_DIMENSIONS = 6,
  OSK_PCG_HAS_LARGER_DIMENSIONS = 7,
} OskFindPcgResult;

typedef enum {
  OSK_MEMORY_ALLOCATOR_NONE = 0,
  OSK_MEMORY_ALLOCATOR_MALLOC = 1,
  OSK_MEMORY_ALLOCATOR_ION = 2,
  /* Made as ION. */
  OSK_MEMORY_ALLOCATOR_DEFAULT = 3,
  OSK_MEMORY_ALLOCATOR_REMOTE = 4,
} OskMemoryAllocatorType;

/* The resources wanted from a device at acquisition, and those read back by
 * OskGetDeviceDescription. Each union is selected by the mode before it. */
typedef struct {
  OskResourceDescriptionMode core_resource_description_mode;
  union {
    struct {
      int32_t num_stps;
      int32_t num_lbps;
      int32_t num_dma_channels;
    } num_resources;
    struct {
      int32_t* specific_stps;
      int32_t specific_stps_count;
      int32_t* specific_lbps;
      int32_t specific_lbps_count;
      int32_t* specific_dma_channels;
      int32_t specific_dma_channels_count;
    } specific_resources;
  };
  OskResourceDescriptionMode io_resource_description_mode;
  union {
    struct {
      /* One stream count per MIPI interface. */
      int32_t* num_mipi_in_streams;
      int32_t num_mipi_in_streams_count;
      int32_t* num_mipi_out_streams;
      int32_t num_mipi_out_streams_count;
    } num_mipi_resources;
    struct {
      int32_t* specific_mipi_in_streams;
      int32_t specific_mipi_in_streams_count;
      int32_t* specific_mipi_out_streams;
      int32_t specific_mipi_out_streams_count;
    } specific_mipi_resources;
  };
  OskResourceUsageMode resource_usage_mode;
  /* Null for the default device node. */
  const char* device_path;
  /* Not read by the co-processor implementation: simulator options travel as
   * separate arguments of the acquisition calls. */
  int32_t simulator_options_count;
  const char** simulator_options;
} OskDeviceDescription;

typedef struct {
  /* The hash that precompiled and built-in graphs name as their target. */
  int32_t device_hash;
} OskDeviceIdentifier;

typedef struct {
  /* At most OSK_DIM_MAX; only the first `dimensions` entries of dim count. */
  uint32_t dimensions;
  struct {
    OskSizeKind kind;
    uint64_t extent;
    int64_t min;
  } dim[OSK_DIM_MAX];
} OskShape;

typedef struct {
  OskShape shape;
  OskNumericType element_type;
} OskParameterType;

/* One named value for a node or, as a late parameter, for a job (node null).
 * A shape of 0 dimensions marks a scalar. */
typedef struct {
  OskNodeHandle node;
  const char* parameter_name;
  OskParameterType type;
  const void* value;
} OskParameterSetting;

typedef struct {
  OskBufferType buffer_type;
  OskDeviceBufferHandle buffer_handle;
  /* Bytes into the buffer. */
  uint64_t offset;
  /* Byte stride of each dimension. */
  uint64_t strides[OSK_DIM_MAX];
} OskLateBufferConfig;

typedef struct {
  /* A transfer node. */
  OskNodeHandle node_handle;
  OskLateBufferConfig config;
} OskFinalizeBufferInfo;

typedef struct {
  /* OSK_DEVICE_BUFFER_ACCESS_PATTERN_DEFAULT is the only value accepted. */
  OskDeviceBufferAccessPatternType access_pattern_type;
} OskCopyDeviceBufferInfo;

typedef struct {
  OskNumericType element_type;
  OskLayout layout;
} OskStorage;

typedef struct {
  OskBorderMode mode;
  int32_t border_value;
  int32_t edge_width;
} OskBorder;

typedef struct {
  int32_t interface_id;
  int32_t virtual_channel_id;
  int32_t data_type;
} OskMipiStreamIdentifier;

/* Switches are on when not 0; the third puts linebuffer_num_consumers in
 * force. */
typedef struct {
  int32_t skip_configure_linebuffer;
  int32_t skip_configure_dma;
  int32_t override_linebuffer_num_consumers;
  int32_t linebuffer_num_consumers;
} OskTransferNodeOverrides;

/* A DMA or MIPI transfer node; OskDefaultCreateTransferNodeInfo gives the
 * defaults. */
typedef struct {
  OskParameterUse use;
  OskParameterType parameter_type;
  OskStorage storage;
  OskConversion conversion;
  OskBorder border;
  OskMipiStreamIdentifier mipi_stream_id;
  int32_t stripe_width;
  /* At least 0. */
  int32_t dma_stripe_height;
  OskTransferNodeOverrides transfer_node_overrides;
} OskCreateTransferNodeInfo;

/* An internal padding node. */
typedef struct {
  OskShape padding_region;
  OskBorder border;
} OskCreatePaddingNodeInfo;

/* `i` is read for OSK_OPTION_VALUE_TYPE_INT64, `p` for
 * OSK_OPTION_VALUE_TYPE_POINTER. */
typedef struct {
  OskOptionValueType type;
  union {
    int64_t i;
    void* p;
  };
} OskOptionValue;

typedef struct {
  OskCompileGraphOption option;
  OskOptionValue value;
} OskCompileGraphOptionSetting;

typedef struct {
  OskDeviceHandle device;
  /* Early parameter settings. */
  OskParameterSetting* params;
  int32_t params_count;
  OskCompileGraphOptionSetting* options;
  int32_t options_count;
} OskCompileGraphInfo;

/* The fifty entries. Node handles and node names are parallel arrays of
 * node-count entries; time-outs are in nanoseconds. */
OskError OskGetDeviceWithOptions(OskDeviceDescription* device_description,
                                 int32_t num_simulator_options, const char** simulator_options,
                                 OskDeviceHandle* device);
OskError OskGetDeviceWithOptionsBlocking(OskDeviceDescription* device_description,
                                         int32_t num_simulator_options,
                                         const char** simulator_options, int64_t timeout_ns,
                                         OskDeviceHandle* device);
OskError OskGetDeviceDescription(OskDeviceHandle device, OskDeviceDescription* description);
OskError OskGetDeviceIdentifier(OskDeviceHandle device, OskDeviceIdentifier* identifier);
OskError OskResetDevice(OskDeviceHandle device);
OskError OskDeleteDevice(OskDeviceHandle device);
OskError OskCreateGraphFromPipelineIr(const char* graph_name, const char* pipeline_ir,
                                      int32_t pipeline_ir_size, OskNodeHandle* nodes,
                                      const char** node_names, int32_t num_nodes,
                                      OskGraphHandle* graph);
OskError OskStaticCreateGraphFromPipelineIr(const char* graph_name, const char* pipeline_ir,
                                            int32_t pipeline_ir_size, OskNodeHandle* nodes,
                                            const char** node_names, int32_t num_nodes,
                                            OskGraphHandle* graph);
OskError OskCompileGraph(OskGraphHandle graph, const OskCompileGraphInfo* compile_info,
                         OskCompiledGraphHandle* compiled_graph);
OskError OskStaticCompileGraph(OskGraphHandle graph, const OskCompileGraphInfo* compile_info,
                               OskCompiledGraphHandle* compiled_graph);
OskError OskDeleteCompiledGraph(OskCompiledGraphHandle compiled_graph);
OskError OskSaveCompiledGraph(const char* directory, const char* file_name,
                              const char* binary_isa_directory,
                              OskCompiledGraphHandle compiled_graph);
OskError OskLoadMatchingPrecompiledGraph(const char* base_directory, const char* file_name,
                                         const char* binary_isa_directory, OskNodeHandle* nodes,
                                         const char** node_names, int32_t num_nodes,
                                         const OskCompileGraphInfo* compile_info,
                                         OskCompiledGraphHandle* compiled_graph);
OskError OskFindMatchingPrecompiledGraph(const char* base_directory, const char* file_name,
                                         const char* binary_isa_directory, OskNodeHandle* nodes,
                                         const char** node_names, int32_t num_nodes,
                                         const OskCompileGraphInfo* compile_info,
                                         OskFindPcgResult* result);
OskError OskPreloadPrecompiledGraphs(const char* root_directory, const char* file_name,
                                     const char* binary_isa_directory,
                                     OskPrecompiledGraphsHandle* precompiled_graphs);
OskError OskHasStaticallyCompiledGraphs(bool* has_graphs);
void OskRegisterPipelineIrBlob(const void* pipeline_ir, int32_t size);
OskError OskPreloadCompiledGraphsFromPipelineIrs(OskDeviceHandle device,
                                                 OskPrecompiledGraphsHandle* precompiled_graphs);
OskError OskCreateCompiledGraph(OskPrecompiledGraphsHandle precompiled_graphs,
                                const char* base_name, OskNodeHandle* nodes,
                                const char** node_names, int32_t num_nodes,
                                const OskCompileGraphInfo* compile_info,
                                OskCompiledGraphHandle* compiled_graph);
OskError OskCreateCompiledGraphFromCache(OskPrecompiledGraphsHandle precompiled_graphs,
                                         const char* cluster_name, OskNodeHandle* nodes,
                                         const char** node_names, int32_t num_nodes,
                                         OskDeviceHandle* device,
                                         OskCompiledGraphHandle* compiled_graph);
/* Frees every graph of the handle, bound or not: no job of its graphs may be
 * in flight, and no graph it handed out may be used afterwards. */
OskError OskDeletePrecompiledGraphs(OskPrecompiledGraphsHandle precompiled_graphs);
OskError OskDeleteGraph(OskGraphHandle graph);
OskError OskDefaultCreateTransferNodeInfo(OskCreateTransferNodeInfo* info);
OskError OskCreateTransferNode(const OskCreateTransferNodeInfo* info, OskNodeHandle* node);
OskError OskCreateInternalNode(const OskCreatePaddingNodeInfo* info, OskNodeHandle* node);
OskError OskDeleteNode(OskNodeHandle node);
OskError OskCreateJob(OskCompiledGraphHandle compiled_graph, OskJobHandle* job);
OskError OskDeleteJob(OskJobHandle job);
OskError OskSetLateParameters(OskJobHandle job, const OskParameterSetting* settings,
                              int32_t num_settings);
OskError OskCreateDeviceBufferSimple(uint64_t size_bytes, int32_t flags,
                                     OskDeviceBufferHandle* buffer);
OskError OskDeleteDeviceBuffer(OskDeviceBufferHandle buffer);
OskError OskDeleteDeviceBufferAsync(OskDeviceBufferHandle buffer, OskDeviceHandle device);
OskError OskGetDeviceBufferHostAddress(OskDeviceBufferHandle buffer, void** host_address);
OskError OskLockDeviceBuffer(OskDeviceBufferHandle buffer, void** host_address);
OskError OskUnlockDeviceBuffer(OskDeviceBufferHandle buffer);
OskError OskDefaultCopyDeviceBufferInfo(OskCopyDeviceBufferInfo* copy_info);
OskError OskCopyDeviceBufferToHostVaddr(OskDeviceHandle device,
                                        const OskCopyDeviceBufferInfo* copy_info,
                                        OskDeviceBufferHandle buffer, void* host_address);
OskError OskCopyDeviceBufferFromHostVaddrDeferred(OskDeviceHandle device,
                                                  const OskCopyDeviceBufferInfo* copy_info,
                                                  void* host_address, OskDeviceBufferHandle buffer);
OskError OskFinalizeBuffers(OskJobHandle job, const OskFinalizeBufferInfo* infos,
                            int32_t num_infos);
OskError OskExecuteJob(OskJobHandle job);
OskError OskExecuteJobAsync(OskJobHandle job);
OskError OskExecuteJobAsyncWithTimeout(OskJobHandle job, int64_t timeout_ns);
OskError OskWaitForJobQueueEmpty(OskDeviceHandle device);
OskError OskExecuteJobWithTimeout(OskJobHandle job, int64_t timeout_ns);
OskError OskProfilerSetPhaseName(const char* phase_name);
OskError OskEnableProfiling(const char* output_path);
OskError OskDisableProfiling(void);
OskError OskCompareStripeConfigurations(OskCompiledGraphHandle first,
                                        OskCompiledGraphHandle second);
OskError OskUpdateImageDimensionsIfNecessary(OskJobHandle job);
OskError OskStaticUpdateImageDimensionsIfNecessary(OskJobHandle job);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif /* HOST_SW_API_OSK_API_H_ */
