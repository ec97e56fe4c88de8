#include "pipelines/depth_blur/debug_dump.h"

#include <mutex>

#include "HalideRuntime.h"
#include "pipelines/depth_blur/tmp_file.h"

namespace depth_blur {
namespace {

std::mutex& DirectoryMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

std::string& Directory() {
  static std::string* directory = new std::string;
  return *directory;
}

}  // namespace

void SetDepthBlurDumpDirectory(const std::string& directory) {
  std::lock_guard<std::mutex> lock(DirectoryMutex());
  Directory() = directory;
}

std::string DepthBlurDumpDirectory() {
  std::lock_guard<std::mutex> lock(DirectoryMutex());
  return Directory();
}

}  // namespace depth_blur

// The pipelines name their dumps by fixed paths; only the base name is kept,
// and nothing is written unless a dump directory is set. A failed dump is
// reported as the runtime's own dump failure would be.
extern "C" int32_t halide_debug_to_file(void* /*user_context*/, const char* filename,
                                        int32_t /*type_code*/, struct halide_buffer_t* buf) {
  const std::string directory = depth_blur::DepthBlurDumpDirectory();
  if (directory.empty() || filename == nullptr || buf == nullptr) return 0;
  std::string name = filename;
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  return depth_blur::WriteTmpFile(directory + "/" + name, *buf) ? 0 : -1;
}
