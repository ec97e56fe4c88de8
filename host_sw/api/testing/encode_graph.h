// The shell command by which a test encodes a text precompiled graph into
// a graph file with protoc. A test target that includes this defines
// CALYRA_PROTOC (the protoc binary) and CALYRA_SOURCE_DIR (the tree root).
#ifndef HOST_SW_API_TESTING_ENCODE_GRAPH_H_
#define HOST_SW_API_TESTING_ENCODE_GRAPH_H_

#include <string>

namespace osk_testing {

// Encodes the text at `text_path` as `graph_path`.
inline std::string EncodeGraphCommand(const std::string& text_path,
                                      const std::string& graph_path) {
  return std::string(CALYRA_PROTOC) + " -I" + CALYRA_SOURCE_DIR +
         " --encode=precompiled_graph_proto.PrecompiledGraph " + CALYRA_SOURCE_DIR +
         "/host_sw/api/proto/precompiled_graph.proto < " + text_path + " > " + graph_path;
}

}  // namespace osk_testing

#endif  // HOST_SW_API_TESTING_ENCODE_GRAPH_H_
