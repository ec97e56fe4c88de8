// cluster_pir TABLE.textproto --pb=OUT.pb [--cc=OUT.cc]
//   Writes the cluster program of one table (protobuf text of
//   cluster_pir.ClusterTable) as a serialised pipeline_ir.PipelineIr, and
//   optionally as C++ source embedding it with its start-up registrar. A
//   refused table prints its reason and writes nothing. Run at build time by
//   calyra_add_cluster_program.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "google/protobuf/text_format.h"
#include "tools/cluster_pir/cluster_program_writer.h"

namespace {

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s TABLE.textproto --pb=OUT.pb [--cc=OUT.cc]\n", program);
  return 2;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return Usage(argv[0]);
  std::string pb_path, cc_path;
  for (int i = 2; i < argc; ++i) {
    if (std::strncmp(argv[i], "--pb=", 5) == 0 && argv[i][5] != '\0') {
      pb_path = argv[i] + 5;
    } else if (std::strncmp(argv[i], "--cc=", 5) == 0 && argv[i][5] != '\0') {
      cc_path = argv[i] + 5;
    } else {
      return Usage(argv[0]);
    }
  }
  if (pb_path.empty()) return Usage(argv[0]);

  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  cluster_pir::ClusterTable table;
  if (!in || !google::protobuf::TextFormat::ParseFromString(text.str(), &table)) {
    std::fprintf(stderr, "%s: cannot read a cluster table from %s\n", argv[0], argv[1]);
    return 1;
  }
  pipeline_ir::PipelineIr program;
  std::string error;
  if (!cluster_pir::WriteClusterProgram(table, &program, &error)) {
    std::fprintf(stderr, "%s: %s: refused: %s\n", argv[0], argv[1], error.c_str());
    return 1;
  }
  const std::string bytes = cluster_pir::SerializeDeterministically(program);
  if (!WriteFile(pb_path, bytes)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], pb_path.c_str());
    return 1;
  }
  if (!cc_path.empty() &&
      !WriteFile(cc_path,
                 cluster_pir::EmbeddedProgramSource(
                     cluster_pir::EmbeddedProgramSymbol(program.pipeline_name()), bytes))) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], cc_path.c_str());
    return 1;
  }
  return 0;
}
