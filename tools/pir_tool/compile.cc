/*
 * Compiles a serialised pipeline IR through the host API and reports the result as text: programs,
 * data blobs and stripes. CompileReport first derives the nodes that graph creation needs,
 * transfer nodes from the stages and then padding nodes from the buffers, with NodeShape and
 * NodeType translating sizes and element types. Nodes and names grow in step, because they are
 * passed on as parallel arrays. The padding pass depends on the rectangles gathered during the
 * transfer pass, so the two cannot be swapped.
 */
#include "tools/pir_tool/compile.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/logging.h"
#include "compiler/pipeline_ir/pipeline_graph_util.h"
#include "compiler/pipeline_ir/pipeline_ir_util.h"
#include "host_sw/api/compiled_graph.h"
#include "host_sw/api/graph.h"
#include "host_sw/api/graph_static_compilation.h"
#include "host_sw/api/node.h"
#include "tools/pir_tool/stripes.h"

namespace pir_tool {
namespace {

// Node element types cover 8 to 32 bits; narrower packed samples travel in
// 16-bit words.
OskNumericType NodeType(pipeline_ir::NumericType type) {
  switch (type) {
    case pipeline_ir::INT8:
      return OSK_INT8;
    case pipeline_ir::UINT8:
      return OSK_UINT8;
    case pipeline_ir::INT16:
      return OSK_INT16;
    case pipeline_ir::INT32:
      return OSK_INT32;
    case pipeline_ir::UINT32:
      return OSK_UINT32;
    case pipeline_ir::FLOAT16:
      return OSK_FLOAT16;
    // Also takes any type added to the IR later, without a compiler warning; one that does not fit
    // 16 bits needs its own case above.
    default:
      return OSK_UINT16;
  }
}

// One dimension per range of `shape` (at least `dimensions`), x and y from
// the given size unless it is 0.
OskShape NodeShape(const pipeline_ir::ImageShape& shape, int32_t dimensions, int32_t width,
                   int32_t height, OskSizeKind kind) {
  OskShape node{};
  // Clamped to 2 to 4 dimensions: 0 becomes 2 and 5 becomes 4.
  node.dimensions = static_cast<uint32_t>(std::min(std::max(dimensions, 2), 4));
  for (uint32_t d = 0; d < node.dimensions; ++d) {
    int64_t min = 0, extent = 1;
    if (static_cast<int>(d) < shape.dimension_size()) {
      min = shape.dimension(d).start();
      // Ranges include their end, so -2 to 5 has extent 8. The subtraction is done in 64 bits,
      // where the full 32-bit range does not overflow.
      extent = int64_t{shape.dimension(d).end()} - shape.dimension(d).start() + 1;
    }
    // A given size also moves the origin: with width 640, a range of -2 to 5 becomes min 0, extent
    // 640.
    if (d == 0 && width > 0) min = 0, extent = width;
    if (d == 1 && height > 0) min = 0, extent = height;
    node.dim[d].kind = kind;
    // Extents are unsigned, so a reversed range must not go through as it is: 3 to 1 gives -1,
    // which would turn into a huge number, and is raised to 1.
    node.dim[d].extent = static_cast<uint64_t>(std::max<int64_t>(extent, 1));
    node.dim[d].min = min;
  }
  return node;
}

}  // namespace

// Returns false with *error set when the blob cannot be parsed or made into a graph; *report is
// written only on success. Other failures of the host API stop the process through CHECK_EQ.
bool CompileReport(const std::string& blob, OskDeviceHandle device, int32_t width, int32_t height,
                   std::string* report, std::string* error) {
  pipeline_ir::PipelineIr ir;
  if (!ir.ParseFromString(blob)) {
    *error = "the blob is no pipeline IR";
    return false;
  }
  const auto& graph = ir.pipeline_graph();
  std::vector<OskNodeHandle> nodes;
  std::vector<std::string> names;
  std::map<std::string, OskShape> input_shapes;  // Padding rectangles by buffer name.
  OskShape output_shape{};
  bool have_output = false;
  // Protobuf maps have no fixed iteration order. Sorted ids keep the node order, and the choice of
  // the first output, the same from run to run.
  for (const int32_t stage_id : GetSortedMapKeys(ir.pipeline_mapping().stage_mappings())) {
    const pipeline_ir::Stage& stage = pipeline_ir::FindOrDie(graph.stage_map(), stage_id);
    if (!stage.has_transfer()) continue;
    const pipeline_ir::TransferDescription& transfer = stage.transfer();
    const auto& shapes = ir.pipeline_shape().stage_shapes();
    // A stage without a recorded shape gets an empty one, for which NodeShape fills in extent 1 at
    // 0 wherever no size is given.
    const pipeline_ir::ImageShape shape =
        shapes.count(stage_id) ? shapes.at(stage_id) : pipeline_ir::ImageShape();
    // A repeated image (read whole by every stripe) keeps its own size.
    bool repeated = false;
    for (const int32_t buffer_id : stage.output_buffer_id()) {
      for (const int32_t repeat : ir.reshape_info().repeat_image_buffer_id()) {
        repeated = repeated || repeat == buffer_id;
      }
    }
    // 0 tells NodeShape to keep the range from the IR.
    const int32_t node_width = repeated ? 0 : width;
    const int32_t node_height = repeated ? 0 : height;
    OskCreateTransferNodeInfo info;
    OskQuarnDefaultCreateTransferNodeInfo(&info);
    // The direction is seen from host memory: what goes to the IPU is read from it.
    info.use = transfer.direction() == pipeline_ir::TransferDescription::HOST_TO_IPU
                   ? OSK_MEMORY_READ
                   : OSK_MEMORY_WRITE;
    info.parameter_type.shape = NodeShape(shape, transfer.layout().num_dimensions(), node_width,
                                          node_height, OSK_ACTUAL_SIZE);
    info.parameter_type.element_type = NodeType(transfer.layout().element_type());
    info.storage.element_type = info.parameter_type.element_type;
    OskNodeHandle node = nullptr;
    CHECK_EQ(OskQuarnCreateTransferNode(&info, &node), OSK_SUCCESS);
    nodes.push_back(node);
    names.push_back(transfer.name());

    if (info.use == OSK_MEMORY_READ) {
      // emplace keeps the first rectangle when a buffer name turns up again in a later stage.
      for (const int32_t buffer_id : stage.output_buffer_id()) {
        input_shapes.emplace(pipeline_ir::FindOrDie(graph.buffer_map(), buffer_id).name(),
                             NodeShape(shape, 2, node_width, node_height, OSK_MAX_SIZE));
      }
    } else if (!have_output) {
      // Only the first output stage in id order sets this rectangle; later ones still get their
      // transfer nodes.
      output_shape = NodeShape(shape, 2, width, height, OSK_MAX_SIZE);
      have_output = true;
    }
  }
  // The clamped functions, one padding node per buffer name: an input over
  // its own rectangle, a kernel's result over the (first) output's.
  std::set<std::string> padded;
  for (const int32_t buffer_id : GetSortedMapKeys(graph.buffer_map())) {
    const pipeline_ir::Buffer& buffer = graph.buffer_map().at(buffer_id);
    // The insert stands last so that a name is marked as done only by a buffer that gets a node.
    // Placed earlier, an unsuitable buffer would block a later one of the same name.
    if (!buffer.has_padding_parameter() || !pipeline_ir::IsInputOutputOrAccumulatorBuffer(buffer) ||
        !padded.insert(buffer.name()).second) {
      continue;
    }
    auto input = input_shapes.find(buffer.name());
    OskCreatePaddingNodeInfo padding{};
    padding.padding_region = input != input_shapes.end() ? input->second : output_shape;
    // NodeShape has already set 2; this matters for an output_shape that no output stage has
    // filled, where the count is still 0.
    padding.padding_region.dimensions = 2;
    OskNodeHandle padding_node = nullptr;
    CHECK_EQ(OskQuarnCreateInternalNode(&padding, &padding_node), OSK_SUCCESS);
    nodes.push_back(padding_node);
    names.push_back(buffer.name());
  }
  // Taken only once names is complete: a growing vector moves its strings, which can leave earlier
  // c_str() pointers dangling.
  std::vector<const char*> name_pointers;
  for (const std::string& name : names) name_pointers.push_back(name.c_str());

  OskGraphHandle graph_handle = nullptr;
  if (OskStaticCreateGraphFromPipelineIr(
          ir.pipeline_name().c_str(), blob.data(), static_cast<int32_t>(blob.size()), nodes.data(),
          name_pointers.data(), static_cast<int32_t>(nodes.size()), &graph_handle) != OSK_SUCCESS) {
    *error = "the blob is no pipeline IR";
    // No graph or compiled graph exists yet on this path, so the nodes are all there is to delete.
    for (OskNodeHandle node : nodes) OskQuarnDeleteNode(node);
    return false;
  }
  OskCompileGraphInfo compile_info{};
  compile_info.device = device;
  OskCompiledGraphHandle compiled = nullptr;
  CHECK_EQ(OskStaticCompileGraph(graph_handle, &compile_info, &compiled), OSK_SUCCESS);

  // Each entry is one line of kind, identifier and byte count, where a program line carries both
  // the stp key and the program's name.
  std::string out = "# programs of " + compiled->name + "\n";
  for (const auto& [stp, program] : compiled->stp_programs) {
    out += "stp " + std::to_string(stp) + " " + program.name + " " +
           std::to_string(program.bytes.size()) + "\n";
  }
  out += "# data blobs\n";
  for (const auto& memory_blob : compiled->compiled_application->memory_blobs()) {
    out += "blob " + memory_blob->name() + " " + std::to_string(memory_blob->host_size_in_bytes()) +
           "\n";
  }
  out += "# stripes\n";
  out += StripeConfigurationsText(compiled->stripe_configurations());
  *report = out;

  // The report already holds its own copy of the text, so the objects can go: the compiled graph
  // first, then the graph it came from, then the nodes the graph was built with.
  OskDeleteCompiledGraph(compiled);
  OskDeleteGraph(graph_handle);
  for (OskNodeHandle node : nodes) OskQuarnDeleteNode(node);
  return true;
}

}  // namespace pir_tool
