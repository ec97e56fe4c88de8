// Preloading a directory tree of precompiled graph files into a
// precompiled-graphs handle: <root>/<key>/halide_program.pcg, or the first
// subdirectory of <root>/<key> that holds one, stored under <key>.
#include <string>

#include "absl/time/clock.h"
#include "base/file_util.h"
#include "base/logging.h"
#include "host_sw/api/osk_api.h"
#include "host_sw/api/precompiled_graph_file.h"
#include "host_sw/api/precompiled_graph_loader.h"
#include "host_sw/api/ram_image_buffer.h"

namespace {

constexpr uint32_t kSubdirectories = DirectoryIterator::kDirectories | DirectoryIterator::kSkipDots;

void Store(OskPrecompiledGraphs* handle, const std::string& key, LoadedPrecompiledGraph loaded) {
  // The handle's pipelines are restored from every entry: a graph that
  // could not be restored is not stored, and an entry of its key stays.
  if (!HasWholePipelineRecords(*loaded.precompiled_graph)) return;
  loaded.compiled_graph->is_cached = true;
  handle->Put(key, {std::move(loaded.compiled_graph), std::move(loaded.precompiled_graph)});
}

OskError OskQuarnPreloadPrecompiledGraphs(const char* root_directory, const char* file_name,
                                          const char* binary_isa_directory,
                                          OskPrecompiledGraphsHandle* precompiled_graphs) {
  const absl::Time start = absl::Now();
  const std::string root = root_directory == nullptr ? "" : root_directory;
  const std::string name = file_name == nullptr ? "" : file_name;
  const std::string bpisa = binary_isa_directory == nullptr ? "" : binary_isa_directory;
  DirectoryIterator root_it;
  if (!root_it.Open(root, kSubdirectories)) {
    LOG(ERROR) << "Preload PCGs: error opening root directory";
    return OSK_FAILURE;
  }
  CHECK(precompiled_graphs != nullptr);
  // A handle that already holds graphs (the built-in programs, or an
  // earlier tree) is filled in place, as the built-in preload does; a new
  // one in its place would lose it and everything it holds.
  if (*precompiled_graphs == nullptr) *precompiled_graphs = new OskPrecompiledGraphs;
  OskPrecompiledGraphs* handle = *precompiled_graphs;
  while (const struct dirent* entry = root_it.NextSubdirectory()) {
    const std::string key = entry->d_name;
    const std::string base = JoinPath(root, key);
    LoadedPrecompiledGraph loaded;
    if (LoadPrecompiledGraph(base, name, bpisa, &loaded)) {
      Store(handle, key, std::move(loaded));
      continue;
    }
    DirectoryIterator base_it;
    if (!base_it.Open(base, kSubdirectories)) {
      LOG(ERROR) << "Preload PCGs: error opening base directory: " << base;
      return OSK_FAILURE;
    }
    while (const struct dirent* sub = base_it.NextSubdirectory()) {
      if (LoadPrecompiledGraph(JoinPath(base, sub->d_name), name, bpisa, &loaded)) {
        Store(handle, key, std::move(loaded));
        break;
      }
    }
    if (base_it.HasError()) {
      LOG(ERROR) << "Preload PCGs: error reading base directory: " << base;
      return OSK_FAILURE;
    }
  }
  if (root_it.HasError()) {
    LOG(ERROR) << "Preload PCGs: error reading root directory: " << root;
    return OSK_FAILURE;
  }
  BuildPipelineMappings(handle);
  LOG(INFO) << "Preloaded " << handle->graphs.size()
            << " PCGs! Elapsed time(us): " << absl::ToInt64Microseconds(absl::Now() - start);
  return OSK_SUCCESS;
}

}  // namespace

OskError OskPreloadPrecompiledGraphs(const char* root_directory, const char* file_name,
                                     const char* binary_isa_directory,
                                     OskPrecompiledGraphsHandle* precompiled_graphs) {
  return OskQuarnPreloadPrecompiledGraphs(root_directory, file_name, binary_isa_directory,
                                          precompiled_graphs);
}
