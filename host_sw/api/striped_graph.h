// The per-stripe side of a striped graph: cutting the output transfers into
// stripes and the pipeline shape of each, the stripe configurations of a
// compiled graph with a restored pipeline, the late-bound symbol records of
// a stripe configuration, and writing one stripe's values into a job.
#ifndef HOST_SW_API_STRIPED_GRAPH_H_
#define HOST_SW_API_STRIPED_GRAPH_H_

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/image_region.h"
#include "compiler/mapping/compiled_application.h"
#include "compiler/mapping/pipeline_shape_record.h"
#include "compiler/representation/pipeline.h"
#include "compiler/translation/translator_options.h"
#include "hardware/interfaces/ipu_description.h"
#include "host_sw/api/compiled_graph.h"
#include "host_sw/api/job.h"
#include "host_sw/api/stripe_configuration.h"

// One bound transfer node as the dimension updater hands it over.
struct DmaShape {
  // The DMA stage's pipeline node name.
  std::string name;
  // A transfer from host memory into the IPU.
  bool is_input = false;
  base::ImageRegion image_region;
  // 0: no stripe width given.
  int32_t stripe_width = 0;
};

// One stripe: the region each output transfer writes, and the pipeline
// shape that follows from them.
struct StripeInfo {
  int32_t stripe_id = 0;
  std::map<std::string, base::ImageRegion> output_regions;
  mapping::PipelineShape pipeline_shape;
};

// "stripe_info[<id>", a line per output region, "  " and the shape, "]".
std::ostream& operator<<(std::ostream& os, const StripeInfo& info);

namespace StripedGraph {

// Cuts every output transfer with a stripe width into stripes of that width
// rounded up to 4 (the last may be narrower), gives a node with one stripe
// fewer than the others a 4-column extra stripe at its right edge, widens
// too narrow stripes, and computes each stripe's pipeline shape on
// `pipeline` (left in the last stripe's state): with `original` as the
// alignment reference when the options ask for the fast boundary matcher,
// and with line-buffer sizes from the buffer-size calculator of `ipu_desc`
// when `use_buffer_size_calculator`, else against `original`. Without
// any stripe width one stripe without output regions. Fatal for stripe
// counts that differ by more than one and for an output node without a
// stripe width when others have one.
std::vector<StripeInfo> BuildStripingInformation(Pipeline* pipeline,
                                                 const hardware::IpuDescription& ipu_desc,
                                                 const std::vector<DmaShape>& dma_shapes,
                                                 const TranslatorOptions& options,
                                                 bool use_buffer_size_calculator,
                                                 const mapping::PipelineShape& original);

// Points every output transfer of `pipeline` that the stripe names at its
// stripe region: origin and both descriptions' width and height.
void ApplyStripeInfo(const StripeInfo& stripe_info, Pipeline* pipeline);

// Replaces the stripe configurations of `compiled_graph` with one per entry
// of `stripe_info_list` (not empty), built on the graph's restored pipeline
// (left in the last stripe's state) and its pipeline mapping: per mapped
// compute stage the symbols of its region that a data blob of its STP holds
// (other symbols are dropped; stripes after the first leave out the y
// symbols), per mapped DMA stage one channel per line buffer it moves, and
// per mapped buffer slice its line buffer, over-subscribed line buffers
// chained when the device's pool can chain. The graph's device must be
// initialised. Fatal for a mapped slice whose allocation is smaller than the
// stripe needs, for a mapped DMA stage without a transfer node of its name,
// and for every inconsistency of the pipeline and its mapping.
void BuildStripeConfigurations(const std::vector<StripeInfo>& stripe_info_list,
                               OskCompiledGraph* compiled_graph);

// Rebuilds `late_bound_symbols` from `stp_symbols`: one record per symbol
// that a blob of that STP holds; other symbols are skipped.
void ResolveLateBoundSymbols(const mapping::CompiledApplication& application,
                             StripeConfiguration* configuration);

// Writes the stripe's symbols (low 16 bits) into their blobs, replaces the
// job's line buffers with the stripe's, copies the offsets, region and
// sheet of every channel the stripe lists, and marks the array parameters
// and line buffers as not loaded. OSK_FAILURE, with an ERROR line and the
// job unchanged, when the stripe names a line buffer the job lacks.
OskError PatchJobForStripe(const StripeConfiguration& configuration, OskJob* job);

}  // namespace StripedGraph

#endif  // HOST_SW_API_STRIPED_GRAPH_H_
