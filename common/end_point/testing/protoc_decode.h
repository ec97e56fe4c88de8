// Decodes serialised bytes with protoc against our schema, as an independent
// peer would read them. Needs CALYRA_PROTOC and CALYRA_SOURCE_DIR.
#ifndef COMMON_END_POINT_TESTING_PROTOC_DECODE_H_
#define COMMON_END_POINT_TESTING_PROTOC_DECODE_H_

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace mosaro_testing {

// protoc's text form of `bytes` read as `type` (e.g. "mosaro.StatusProto")
// from `proto_file` (relative to the source root), or "" when protoc refuses
// them. An empty `type` decodes raw (field numbers only).
inline std::string ProtocDecode(
    const std::string& type, const std::string& bytes,
    const std::string& proto_file = "common/end_point/dma_buffer.proto") {
  char path[] = "/tmp/end_point_decode_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  std::string out;
  if (written) {
    const std::string what =
        type.empty() ? " --decode_raw" : " --decode=" + type + " " + proto_file;
    std::string command =
        std::string(CALYRA_PROTOC) + " -I" CALYRA_SOURCE_DIR + what + " < " + path + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe != nullptr) {
      char buffer[256];
      size_t n;
      while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
      if (pclose(pipe) != 0) out.clear();
    }
  }
  unlink(path);
  return out;
}

}  // namespace mosaro_testing

#endif  // COMMON_END_POINT_TESTING_PROTOC_DECODE_H_
