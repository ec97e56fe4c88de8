// The writer of the embedded cluster programs: turns one cluster table
// (tools/cluster_pir/cluster_table.proto) into the serialised pipeline IR
// that the server compiles statically at start-up, and into the C++ source
// that embeds it with its registrar.
#ifndef TOOLS_CLUSTER_PIR_CLUSTER_PROGRAM_WRITER_H_
#define TOOLS_CLUSTER_PIR_CLUSTER_PROGRAM_WRITER_H_

#include <cstdint>
#include <string>

#include "compiler/pipeline_ir/proto/pipeline_ir.pb.h"
#include "tools/cluster_pir/cluster_table.pb.h"

namespace cluster_pir {

// The cluster tag is at most this long.
constexpr int32_t kMaxClusterTagBytes = 4096;

// Derives the full program of `table`: pipeline name "<pipeline>_cluster<N>",
// device hash, a pipeline shape at the compile size for every stage and
// buffer, one transfer stage per DMA parameter and per late table, the
// kernels with their parameter blocks, reshape info, configurations, the
// mapping (line-buffer bases and allocation sizes as the line-buffer size
// computation counts them, processor-memory offsets, DMA channels) and the
// symbol tables; every kernel binary starts with the cluster tag.
//
// On success fills `*program` (cleared first) and returns true. A table that
// would break a rule of the runtime is refused: returns false and sets
// `*error` to "<program name>: <entry>: <reason>"; `*program` is then
// unspecified. Pure function of the table: the same table gives the same
// program.
bool WriteClusterProgram(const ClusterTable& table, pipeline_ir::PipelineIr* program,
                         std::string* error);

// The wire form with map entries in key order, so that two runs over one
// table give identical bytes.
std::string SerializeDeterministically(const pipeline_ir::PipelineIr& program);

// C++ source that defines the serialised program `bytes` as the byte array
// `symbol` (with `symbol`_size, both extern "C") and a namespace-scope
// initialiser that only hands address and size to OskRegisterPipelineIrBlob.
// `symbol` must be a C identifier.
std::string EmbeddedProgramSource(const std::string& symbol, const std::string& bytes);

// "cluster_program_" + the program name with every character that cannot be
// part of a C identifier replaced by '_'.
std::string EmbeddedProgramSymbol(const std::string& program_name);

}  // namespace cluster_pir

#endif  // TOOLS_CLUSTER_PIR_CLUSTER_PROGRAM_WRITER_H_
