// Conversions between the messages of a precompiled graph and the host
// records the graph code works with, each named XFromProto (reading) or
// XToProto (writing) after the message X. Reading: an absent sub-message reads as
// its default instance, so every field of the result is defined. Writing: the
// stored form of a stripe configuration (the late-bound bindings, which point
// into a compiled application, are not written).
#ifndef HOST_SW_API_PRECOMPILED_GRAPH_CONVERSIONS_H_
#define HOST_SW_API_PRECOMPILED_GRAPH_CONVERSIONS_H_

#include <cstdint>
#include <memory>

#include "base/image_region.h"
#include "compiler/common/hardware/linebuffer_size.h"
#include "compiler/common/linebuffer_config.h"
#include "compiler/mapping/data_blob.h"
#include "compiler/mapping/pipeline_mapping.h"
#include "compiler/mapping/pipeline_shape_record.h"
#include "compiler/translation/translator_options.h"
#include "hardware/interfaces/linebuffer_address.h"
#include "host_sw/api/job_transfer.h"
#include "host_sw/api/osk_api.h"
#include "host_sw/api/proto/common.pb.h"
#include "host_sw/api/proto/pipeline_graph.pb.h"
#include "host_sw/api/proto/precompiled_graph.pb.h"
#include "host_sw/api/stripe_configuration.h"

// x and y copied.
CoordinatePair CoordinatePairFromProto(const precompiled_graph_proto::CoordinatePair& proto);
// x, y and z copied.
LinebufferConfig::Offset CoordinateTripleFromProto(
    const precompiled_graph_proto::CoordinateTriple& proto);
// The four bounds widened to 64 bits.
base::ImageRegion ImageRegionFromProto(const precompiled_graph_proto::ImageRegion& proto);
// The method when it is 0-6 (else DO_NOT_PAD), the value or period, and the
// region; an absent region gives (0, 0, 0, 0), not the empty region.
hardware::PaddingParameter PaddingParameterFromProto(
    const precompiled_graph_proto::PaddingParameter& proto);
// By `type`: the member of that form when it is the one set, else that
// form's default instance (all zero); an unknown type gives the unknown size.
LinebufferSize LineBufferSizeFromProto(const precompiled_graph_proto::LineBufferSize& proto);
// Every field copied, the offset and padding as above.
LinebufferConfig LinebufferConfigFromProto(const precompiled_graph_proto::LinebufferConfig& proto);
// Pool and line buffer ids copied.
LinebufferIdentifier LinebufferIdentifierFromProto(
    const precompiled_graph_proto::LinebufferIdentifier& id);
// Node type above 2 and memory type above 10 read as 0.
mapping::IpuMemoryLocation IpuMemoryLocationFromProto(
    const precompiled_graph_proto::IpuMemoryLocation& proto);
// The blob with its extents, parameter entries, locations and partitioning.
// Fatal for a data type outside 0-8, a dimension count other than 1 or 3,
// more entries than `max_entries` (the memory it is placed in), parameter
// lists of different lengths, and partitions or vector widths other than 1,
// 2, 4 or 8.
std::unique_ptr<mapping::DataBlob> DataBlobFromProto(const precompiled_graph_proto::DataBlob& proto,
                                                     int64_t max_entries);
// The channel of a stored transfer node or stripe (other fields default).
DmaChannelInfo DmaChannelInfoFromProto(const precompiled_graph_proto::DmaChannelInfo& proto);
// A stored node's type. Fatal for an element type outside 0-7, a size kind
// outside 0-2, a dimension count that differs from the dimensions listed, and
// a dimension index outside 0-3.
OskParameterType ParameterTypeFromProto(const precompiled_graph_proto::ParameterType& proto);
// Every field copied.
MipiStreamInfo MipiStreamInfoFromProto(const precompiled_graph_proto::MipiStreamInfo& proto);
// The mapping tables; a repeated key keeps its first entry.
mapping::PipelineMapping PipelineMappingFromProto(
    const precompiled_graph_proto::PipelineMapping& proto);
// Stage and buffer shapes; a repeated id keeps its first entry.
mapping::PipelineShape PipelineShapeFromProto(const precompiled_graph_proto::PipelineShape& proto);
// The default options with each named option set from its value, in order.
// Fatal "proto_options.option_value_size() == num_options" for lists of
// different lengths.
TranslatorOptions TranslatorOptionsFromProto(
    const precompiled_graph_proto::TranslatorOptions& proto_options);

// The stored forms of the host records. Regions must fit in int32 (fatal
// otherwise); they come from int32 pipeline shapes.
precompiled_graph_proto::LinebufferConfig LinebufferConfigToProto(const LinebufferConfig& config);
precompiled_graph_proto::DmaChannelInfo DmaChannelInfoToProto(const DmaChannelInfo& info);
// STP symbols become late-bound symbols carrying name and value only, in
// STP and name order; line buffers and channels in key order.
precompiled_graph_proto::StripeConfiguration StripeConfigurationToProto(
    const StripeConfiguration& config);

#endif  // HOST_SW_API_PRECOMPILED_GRAPH_CONVERSIONS_H_
