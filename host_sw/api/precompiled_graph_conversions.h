// Conversions between the messages of a precompiled graph and the host
// records the graph code works with. Reading: an absent sub-message reads as
// its default instance, so every field of the result is defined. Writing: the
// stored form of a stripe configuration (the late-bound bindings, which point
// into a compiled application, are not written).
#ifndef HOST_SW_API_PRECOMPILED_GRAPH_CONVERSIONS_H_
#define HOST_SW_API_PRECOMPILED_GRAPH_CONVERSIONS_H_

#include "base/image_region.h"
#include "compiler/common/hardware/linebuffer_size.h"
#include "compiler/common/linebuffer_config.h"
#include "hardware/interfaces/linebuffer_address.h"
#include "host_sw/api/proto/common.pb.h"
#include "host_sw/api/proto/pipeline_graph.pb.h"
#include "host_sw/api/proto/precompiled_graph.pb.h"
#include "host_sw/api/stripe_configuration.h"

// x and y copied.
CoordinatePair ConvertCoordinatePair(const precompiled_graph_proto::CoordinatePair& proto);
// x, y and z copied.
LinebufferConfig::Offset ConvertCoordinateTriple(
    const precompiled_graph_proto::CoordinateTriple& proto);
// The four bounds widened to 64 bits.
base::ImageRegion ConvertImageRegion(const precompiled_graph_proto::ImageRegion& proto);
// The method when it is 0-6 (else DO_NOT_PAD), the value or period, and the
// region; an absent region gives (0, 0, 0, 0), not the empty region.
hardware::PaddingParameter ConvertPaddingParameter(
    const precompiled_graph_proto::PaddingParameter& proto);
// By `type`: the member of that form when it is the one set, else that
// form's default instance (all zero); an unknown type gives the unknown size.
LinebufferSize ConvertLineBufferSize(const precompiled_graph_proto::LineBufferSize& proto);

// The stored forms of the host records. Regions must fit in int32 (fatal
// otherwise); they come from int32 pipeline shapes.
precompiled_graph_proto::LinebufferConfig LinebufferConfigToProto(const LinebufferConfig& config);
precompiled_graph_proto::DmaChannelInfo DmaChannelInfoToProto(const DmaChannelInfo& info);
// STP symbols become late-bound symbols carrying name and value only, in
// STP and name order; line buffers and channels in key order.
precompiled_graph_proto::StripeConfiguration StripeConfigurationToProto(
    const StripeConfiguration& config);

#endif  // HOST_SW_API_PRECOMPILED_GRAPH_CONVERSIONS_H_
