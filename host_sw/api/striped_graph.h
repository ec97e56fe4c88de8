// The per-stripe side of a striped graph: the late-bound symbol records of a
// stripe configuration, and writing one stripe's values into a job.
#ifndef HOST_SW_API_STRIPED_GRAPH_H_
#define HOST_SW_API_STRIPED_GRAPH_H_

#include "compiler/mapping/compiled_application.h"
#include "host_sw/api/job.h"
#include "host_sw/api/stripe_configuration.h"

namespace StripedGraph {

// Rebuilds `late_bound_symbols` from `stp_symbols`: one record per symbol
// that a blob of that STP holds; other symbols are skipped.
void ResolveLateBoundSymbols(const mapping::CompiledApplication& application,
                             StripeConfiguration* configuration);

// Writes the stripe's symbols (low 16 bits) into their blobs, replaces the
// job's line buffers with the stripe's (each must exist in the job), copies
// the offsets, region and sheet of every channel the stripe lists, and
// marks the array parameters and line buffers as not loaded.
void PatchJobForStripe(const StripeConfiguration& configuration, OskJob* job);

}  // namespace StripedGraph

#endif  // HOST_SW_API_STRIPED_GRAPH_H_
