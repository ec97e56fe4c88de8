// Restoring the compiler's pipeline from a stored pipeline graph: the checks
// each stored edge must pass before it is applied to a stage or a program
// buffer. A stored graph that breaks them is not one this compiler wrote,
// so every failure is fatal.
#ifndef HOST_SW_API_PIPELINE_GRAPH_H_
#define HOST_SW_API_PIPELINE_GRAPH_H_

#include "compiler/representation/program.h"
#include "host_sw/api/proto/pipeline_graph.pb.h"

// An edge that touches a DMA stage moves pixels one to one: scale and
// divisor 1, no x or y offsets. An absent sub-message reads as zeros and so
// fails the first check.
void CheckTransferEdgeIsIdentity(const precompiled_graph_proto::PipelineEdge& edge);

// The program buffer that an edge between a stage and a buffer describes
// already holds the edge's scale, divisor and z range; each failure names
// the program buffer.
void CheckProgramBufferMatchesEdge(const precompiled_graph_proto::PipelineEdge& edge,
                                   const ProgramBuffer& buffer);

#endif  // HOST_SW_API_PIPELINE_GRAPH_H_
