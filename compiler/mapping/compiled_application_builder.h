// Builders of compiled applications. CompiledApplication::FromPipelineIr is
// the entry point; this interface exists for other sources of applications.
#ifndef COMPILER_MAPPING_COMPILED_APPLICATION_BUILDER_H_
#define COMPILER_MAPPING_COMPILED_APPLICATION_BUILDER_H_

#include <memory>

#include "compiler/mapping/compiled_application.h"

namespace mapping {

class CompiledApplicationBuilder {
 public:
  virtual ~CompiledApplicationBuilder() = default;
  // A new application; every failure is fatal.
  virtual std::unique_ptr<CompiledApplication> Build() = 0;
};

}  // namespace mapping

#endif  // COMPILER_MAPPING_COMPILED_APPLICATION_BUILDER_H_
