// Static compilation (creation, compilation and population for a 4032 x 3024
// target) of the two-kernel cluster program that cluster_pir writes, on the
// fake IPU driver, against protobuf parsing the same blob: the part of the
// work that any reader of the program must do. Start-up compiles 26 such
// programs.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "host_sw/api/compiled_graph.h"
#include "host_sw/api/device.h"
#include "host_sw/api/graph.h"
#include "host_sw/api/graph_static_compilation.h"
#include "host_sw/api/node.h"
#include "platform/device/device.h"
#include "platform/fake_ion/fake_ion.h"
#include "platform/fake_mosaro/fake_mosaro.h"

namespace {

// Measures how long it takes to turn a serialized two-kernel program into a compiled graph for a
// fixed image size, with plain parsing of the same bytes as the baseline. Setup reads the program,
// registers fake devices, opens one through the driver API and creates the nodes, all before the
// timed loop. Each iteration then creates a graph from the program and those nodes, compiles it,
// notes the stripe count and deletes both objects. The nodes and the device are reused across
// iterations and released when Setup is destroyed.
constexpr uint64_t kWidth = 4032;
constexpr uint64_t kHeight = 3024;
constexpr const char* kPath = "/dev/mosaro_static_compilation_bench";

// A file that cannot be opened gives an empty string, which Setup turns into ok == false.
std::string Program() {
  std::ifstream in(TWO_KERNEL_PROGRAM, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

OskShape Shape(uint64_t width, uint64_t height, int dimensions, OskSizeKind kind) {
  OskShape shape{};
  shape.dimensions = static_cast<uint32_t>(dimensions);
  // Extents are ordered width, height, then a single channel, so dimensions may be at most 3. Two
  // dimensions give 4032 x 3024, three give 4032 x 3024 x 1.
  const uint64_t extents[3] = {width, height, 1};
  for (int d = 0; d < dimensions; ++d) {
    shape.dim[d].kind = kind;
    shape.dim[d].extent = extents[d];
  }
  return shape;
}

// A device on its own fake and the program's nodes at the target size.
struct Setup {
  Setup() : fake(platform::FakeMosaroOptionsForHardwareId(6)), blob(Program()) {
    platform::RegisterFakeDevice(fake_ion::kPath, &fake_ion::Instance());
    // Must come before the open call below, which finds the fake through this path.
    platform::RegisterFakeDevice(kPath, &fake);
    OskDeviceDescription d = {};
    d.core_resource_description_mode = OSK_ALL_RESOURCES_DESCRIPTION;
    d.io_resource_description_mode = OSK_NO_RESOURCES_DESCRIPTION;
    d.device_path = kPath;
    // With an empty program the open call is skipped, so device stays null and the destructor
    // leaves it alone.
    ok = !blob.empty() &&
         OskGetDeviceWithOptionsBlocking(&d, 0, nullptr, 2000000000, &device) == OSK_SUCCESS;
    // The order matters: the read node becomes index 0 and the write node index 1, matching
    // "__input" and "__output" in names.
    for (OskParameterUse use : {OSK_MEMORY_READ, OSK_MEMORY_WRITE}) {
      OskCreateTransferNodeInfo info;
      OskQuarnDefaultCreateTransferNodeInfo(&info);
      info.use = use;
      info.parameter_type.shape = Shape(kWidth, kHeight, 3, OSK_ACTUAL_SIZE);
      info.parameter_type.element_type = OSK_UINT8;
      info.storage.element_type = OSK_UINT8;
      OskNodeHandle node = nullptr;
      OskQuarnCreateTransferNode(&info, &node);
      nodes.push_back(node);
    }
    OskCreatePaddingNodeInfo padding{};
    // Only width and height are given, and as a maximum size, unlike the exact three-dimensional
    // transfer shapes.
    padding.padding_region = Shape(kWidth, kHeight, 2, OSK_MAX_SIZE);
    OskNodeHandle node = nullptr;
    OskQuarnCreateInternalNode(&padding, &node);
    // Index 2, which names pairs with "__input" again, so the padding applies to the program's
    // input.
    nodes.push_back(node);
  }
  // Nodes go first, then the device, while its fake is still registered. The path is cleared last,
  // and the fake member is destroyed only after this body, so the registry does not keep a
  // dangling pointer.
  ~Setup() {
    for (OskNodeHandle node : nodes) OskQuarnDeleteNode(node);
    if (device != nullptr) OskDeleteDevice(device);
    platform::RegisterFakeDevice(kPath, nullptr);
  }

  platform::FakeMosaro fake;
  std::string blob;
  bool ok = false;
  OskDeviceHandle device = nullptr;
  std::vector<OskNodeHandle> nodes;
  const char* names[3] = {"__input", "__output", "__input"};
};

void BM_StaticCompilation(benchmark::State& state) {
  Setup setup;
  if (!setup.ok) {
    state.SkipWithError("no program or no device");
    return;
  }
  OskCompileGraphInfo info{};
  info.device = setup.device;
  size_t stripes = 0;
  for (auto _ : state) {
    OskGraphHandle graph = nullptr;
    OskStaticCreateGraphFromPipelineIr("IpuTestSharpenHalide_cluster1", setup.blob.data(),
                                       static_cast<int32_t>(setup.blob.size()), setup.nodes.data(),
                                       setup.names, 3, &graph);
    OskCompiledGraphHandle compiled = nullptr;
    OskStaticCompileGraph(graph, &info, &compiled);
    // Read before the compiled graph is deleted. The expected count is 8: 4032 / 512 = 7.875, so
    // seven full stripes cover 3584 columns and an eighth covers the remaining 448.
    stripes = compiled->stripe_configurations().size();
    // Both deletions are inside the loop, so teardown is part of the reported time.
    OskDeleteCompiledGraph(compiled);
    OskDeleteGraph(graph);
  }
  // 4032 columns of a program compiled 512 wide.
  if (stripes != 8) state.SkipWithError("the target was not striped as the splitter gives");
  state.counters["stripes"] = static_cast<double>(stripes);
}
BENCHMARK(BM_StaticCompilation)->Unit(benchmark::kMicrosecond);

// Reference: parsing the same blob into a pipeline IR.
void BM_ParseProgram(benchmark::State& state) {
  const std::string blob = Program();
  for (auto _ : state) {
    // A new message per iteration means that parsing always starts from an empty one; its
    // allocation and destruction are timed too.
    pipeline_ir::PipelineIr ir;
    benchmark::DoNotOptimize(ir.ParseFromArray(blob.data(), static_cast<int>(blob.size())));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(blob.size()));
}
BENCHMARK(BM_ParseProgram)->Unit(benchmark::kMicrosecond);

}  // namespace
