// The programs of a compiled graph, apart from the rest of it. The device
// reads only these (it names a job's STP programs when the job's counters
// start), and the device's own library is built before the graph's, so it
// takes them without the compiled graph and what that is made of.
#ifndef HOST_SW_API_GRAPH_PROGRAMS_H_
#define HOST_SW_API_GRAPH_PROGRAMS_H_

#include <cstdint>
#include <map>
#include <string>

// A program of one STP as compiled.
struct StpProgram {
  std::string name;
  int32_t binary_type = 0;
  std::string bytes;
};

// A compiled graph's name and its STP programs by STP id; OskCompiledGraph
// (compiled_graph.h) is one.
struct GraphPrograms {
  std::string name;
  std::map<int32_t, StpProgram> stp_programs;
};

#endif  // HOST_SW_API_GRAPH_PROGRAMS_H_
