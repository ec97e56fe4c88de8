// Reading precompiled graph files ("halide_program.pcg" beside the program
// files of its stencil processors) into compiled graphs, and the stored
// stripes and mapping after a compile request has been matched against
// them. A file that breaks the rules of the reader is refused with an ERROR
// line naming the check that it broke, and nothing of it is kept; the
// stored forms that the conversions read (blob shapes and types, the
// stored pipeline) are still fatal when broken. What a file says never
// chooses where we read or how much we allocate unchecked: program file
// names stay under the program directory, and every stored size is checked
// against the file and the IPU memory it names before anything is sized by
// it. Used by one thread at a time.
#ifndef HOST_SW_API_PRECOMPILED_GRAPH_FILE_H_
#define HOST_SW_API_PRECOMPILED_GRAPH_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_sw/api/compiled_graph.h"
#include "host_sw/api/osk_api.h"
#include "host_sw/api/pipeline_graph.h"
#include "host_sw/api/precompiled_graph_loader.h"
#include "host_sw/api/proto/precompiled_graph.pb.h"

// The most bytes an STP instruction memory holds, and the most entries a
// memory of `memory_type` (mapping::IpuMemoryType) holds, over every IPU
// variant this build knows. Memory types outside 0-10 get the largest of
// all. Computed once.
int64_t MaxInstructionMemoryBytes();
int64_t MaxMemoryEntries(int32_t memory_type);
// The most stencil processors of an IPU, and the entries of all its
// memories together, over the same variants.
int64_t MaxStencilProcessors();
int64_t MaxTotalMemoryEntries();

// Whether a stored program file name may be read: relative, not empty, and
// without a ".." component, so that it names a file under the program
// directory.
bool IsSafeProgramFileName(const std::string& file_name);

// Fills `compiled_graph` from `proto_pcg`: line buffers, application,
// stripes, and the pipeline IR when the message has one. False, with an
// ERROR line, as LoadCompiledApplication and LoadStripeConfigurations; the
// graph is then partly filled and must be dropped. A message that filled a
// graph once fills another.
bool FillCompiledGraph(const precompiled_graph_proto::PrecompiledGraph& proto_pcg,
                       OskCompiledGraph* compiled_graph);
// Sets each listed line buffer; a repeated key overwrites.
void LoadLinebufferConfigurations(const precompiled_graph_proto::LinebufferConfigurations& proto,
                                  OskCompiledGraph* compiled_graph);
// Replaces the compiled application with the stored one: blobs numbered 0,
// 1, 2 in message order, indexed by location, with zeroed host memory.
// Fatal for a data type outside 0-8, a dimension count other than 1 or 3,
// parameter lists of different lengths, partitions or vector widths other
// than 1, 2, 4 or 8 and a blob larger than the memory it names. False, with
// an ERROR line and the application as it was, for blobs larger together
// than the memories of an IPU.
bool LoadCompiledApplication(const precompiled_graph_proto::CompiledApplication& proto,
                             OskCompiledGraph* compiled_graph);
// Replaces the stripe configurations with the stored ones and clears
// stripe_configurations_regenerated. The application must be loaded: the
// late-bound symbols name its blobs by number and a parameter entry of it.
// False, with an ERROR line and the stripes as they were, for an STP id
// below 1, an unknown blob or an entry without a parameter.
bool LoadStripeConfigurations(const precompiled_graph_proto::PrecompiledGraph& proto_pcg,
                              OskCompiledGraph* compiled_graph);
// Reads each program from `binary_isa_directory`: as an instruction RAM
// image when STP memories go up by register writes, else as a plain blob
// (which also becomes the STP's instruction RAM image, so that a DMA upload
// has it). False, with an ERROR line and the graph's programs as they
// were, for a wrong binary type, an STP id no IPU has, an unsafe file name,
// a file that is missing, not a regular file, of another size than stored
// or that reads short, and a size beyond the instruction memory.
bool LoadProgramBlobs(const std::string& binary_isa_directory,
                      const precompiled_graph_proto::ProgramBlobs& proto,
                      OskCompiledGraph* compiled_graph);
// The pipeline a graph without pipeline IR is re-fitted on: `mapping_info`
// (not owned, may be null) when given, else the stored pipeline restored
// from `proto_pcg` into a new bundle the graph owns (its previous pipeline
// goes with its old bundle), with the mapping information pointing at it;
// then the graph's DMA region and sheet sizes from the translator options.
// Fatal when the graph already holds another pipeline than
// `mapping_info`'s, and as BuildMappingInfo.
void RestorePipelineForRefit(const precompiled_graph_proto::PrecompiledGraph& proto_pcg,
                             const MappingInfo* mapping_info, OskCompiledGraph* compiled_graph);
// After a match (the extent comparison must be known): for other sizes,
// the graph gets the pipeline IR, `mapping_info` (not owned, may be null) or
// mapping information restored from the message, and is marked for a
// dimension update; for the stored sizes the stored stripes come back when
// they were regenerated or are missing.
void UpdateStripeConfigurations(const precompiled_graph_proto::PrecompiledGraph& proto_pcg,
                                const MappingInfo* mapping_info, OskCompiledGraph* compiled_graph);
// Restores the stored pipeline into `bundle` and points `mapping_info` at it,
// with the stored mapping, shape and translator options. Fatal unless the
// message has all four.
void BuildMappingInfo(const precompiled_graph_proto::PrecompiledGraph& proto_pcg,
                      MappingInfo* mapping_info, PipelineBundle* bundle);

// A graph read from a file and the message it came from.
struct LoadedPrecompiledGraph {
  std::unique_ptr<OskCompiledGraph> compiled_graph;
  std::unique_ptr<precompiled_graph_proto::PrecompiledGraph> precompiled_graph;
};

// Reads `directory`/`file_name` with its programs from `binary_isa_directory`
// (the file's own directory when empty). False, silently, when the file
// cannot be opened; false, with ERROR lines naming the broken check and the
// file, when it is not a regular file, does not parse, or breaks a rule of
// FillCompiledGraph or LoadProgramBlobs. `loaded` is set only on success.
bool LoadPrecompiledGraph(const std::string& directory, const std::string& file_name,
                          const std::string& binary_isa_directory, LoadedPrecompiledGraph* loaded);

// Whether a match lets the graph run: the same or larger stored dimensions.
bool IsSuccessfulFindPcgResult(OskFindPcgResult result);

// Reads the file as LoadPrecompiledGraph and matches the request against it.
// OSK_SUCCESS with the graph (owned by the caller, not cached) in
// `*compiled_graph` and its stripes updated; OSK_FAILURE otherwise
// (OSK_PCG_FAILURE in `*result` when there is no file).
OskError LoadAndMatchPrecompiledGraph(const std::string& directory, const std::string& file_name,
                                      const std::string& binary_isa_directory,
                                      const std::vector<OskNodeHandle>& nodes,
                                      const std::vector<const char*>& node_names,
                                      const OskCompileGraphInfo& compile_info,
                                      std::unique_ptr<OskCompiledGraph>* compiled_graph,
                                      OskFindPcgResult* result);

// Whether a preloaded message's pipeline records are whole: with a pipeline
// graph, its mapping, shape and translator options too; without a pipeline
// graph or IR, no stripes, mapping, shape or translator options. False with
// an ERROR line naming the first record that breaks this.
bool HasWholePipelineRecords(const precompiled_graph_proto::PrecompiledGraph& proto_pcg);

// Rebuilds the handle's pipeline mappings from the messages of its entries
// that hold a pipeline graph, adding their pipeline bundles (bundles already
// there stay). Fatal for an entry without HasWholePipelineRecords.
void BuildPipelineMappings(OskPrecompiledGraphs* precompiled_graphs);

#endif  // HOST_SW_API_PRECOMPILED_GRAPH_FILE_H_
