#include "host_sw/api/jit_compilation.h"

#include "base/logging.h"

namespace {

[[noreturn]] void NoJitCompilation() {
  LOG(FATAL) << "This build does not support visa JIT compilation.";
  abort();
}

}  // namespace

OskError OskQuarnCreateGraphFromPipelineIr(const char*, const char*, int32_t, OskNodeHandle*,
                                           const char**, int32_t, OskGraphHandle*) {
  NoJitCompilation();
}

OskError OskQuarnCompileGraph(OskGraphHandle, const OskCompileGraphInfo*, OskCompiledGraphHandle*) {
  NoJitCompilation();
}

OskError OskQuarnSaveCompiledGraph(const char*, const char*, const char*, OskCompiledGraphHandle) {
  NoJitCompilation();
}

OskError OskQuarnFindMatchingPrecompiledGraph(const char*, const char*, const char*, OskNodeHandle*,
                                              const char**, int32_t, const OskCompileGraphInfo*,
                                              OskFindPcgResult*) {
  NoJitCompilation();
}
