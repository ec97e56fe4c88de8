// Generating every stripe configuration of a two-stage cluster fitted to a
// 4032 x 3024 output (8 stripes), against the reference of protobuf parsing
// the same cluster program: the two costs each embedded cluster pays when a
// graph is prepared at start-up. The ratio says whether striping, not
// parsing, dominates that preparation.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "compiler/mapping/pipeline_shape_splitter.h"
#include "hardware/config/build_ipu_description.h"
#include "hardware/config/builtin_hardware_config.h"
#include "host_sw/api/stripe_configuration_generator.h"
#include "tools/pir_tool/stripes.h"

namespace {

std::string FixtureBytes() {
  std::ifstream in(STRIPE_BENCH_FIXTURE, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void BM_ProtobufParsePipelineIr(benchmark::State& state) {
  const std::string bytes = FixtureBytes();
  for (auto _ : state) {
    pipeline_ir::PipelineIr ir;
    benchmark::DoNotOptimize(ir.ParseFromString(bytes));
    benchmark::DoNotOptimize(ir);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ProtobufParsePipelineIr);

void BM_GenerateAllStripeConfigurations(benchmark::State& state) {
  pipeline_ir::PipelineIr ir;
  if (!ir.ParseFromString(FixtureBytes())) {
    state.SkipWithError("cannot read the fixture");
    return;
  }
  hardware::RuntimeCompilerConfig settings;
  hardware::IpuDescription desc;
  hardware::BuildIpuDescription(hardware::BuiltinHardwareConfig(6), &settings, &desc);
  const pipeline_ir::PipelineShape target = pir_tool::FitPipelineShape(ir, 4032, 3024);
  const std::vector<pipeline_ir::PipelineShape> stripes =
      mapping::PipelineShapeSplitter(ir.reshape_info(), ir.pipeline_shape()).Split(target);
  for (auto _ : state) {
    for (size_t i = 0; i < stripes.size(); ++i) {
      StripeConfigurationGenerator generator(&ir, &desc, &target, &stripes[i]);
      StripeConfiguration config = generator.Generate(static_cast<int32_t>(i));
      benchmark::DoNotOptimize(config);
    }
  }
  state.counters["stripes"] = static_cast<double>(stripes.size());
}
BENCHMARK(BM_GenerateAllStripeConfigurations);

}  // namespace
