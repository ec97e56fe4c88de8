/*
 * Translates stored precompiled-graph messages into host records, and stripe configurations with
 * their line buffers and DMA channels back into messages. Small converters for pairs, regions,
 * padding and sizes are called by the larger ones, so a change to one of them reaches each record
 * that contains it. The functions share no state and return new objects. Reading either replaces
 * an out-of-range value with a default or stops fatally, depending on the field; writing narrows
 * 64-bit regions with a range check.
 */
#include "host_sw/api/precompiled_graph_conversions.h"

#include "base/logging.h"
#include "base/math_helpers.h"

namespace pgp = precompiled_graph_proto;

CoordinatePair CoordinatePairFromProto(const pgp::CoordinatePair& proto) {
  CoordinatePair pair;
  pair.x = proto.x();
  pair.y = proto.y();
  return pair;
}

LinebufferConfig::Offset CoordinateTripleFromProto(const pgp::CoordinateTriple& proto) {
  LinebufferConfig::Offset triple;
  triple.x = proto.x();
  triple.y = proto.y();
  triple.z = proto.z();
  return triple;
}

base::ImageRegion ImageRegionFromProto(const pgp::ImageRegion& proto) {
  // The constructor takes its bounds by position, as left, right, top, bottom, so both horizontal
  // bounds come before the vertical ones.
  return base::ImageRegion(proto.left(), proto.right(), proto.top(), proto.bottom());
}

hardware::PaddingParameter PaddingParameterFromProto(const pgp::PaddingParameter& proto) {
  hardware::PaddingParameter padding;
  // Held as a plain int so that the range test works on the stored number, before anything is cast
  // to the host enum.
  const int method = proto.method();
  // The test relies on the methods being numbered without gaps from DO_NOT_PAD to REPEAT_IMAGE. A
  // stored 7 becomes DO_NOT_PAD, while the value or period and the region are still copied below.
  padding.method = (method >= hardware::DO_NOT_PAD && method <= hardware::REPEAT_IMAGE)
                       ? static_cast<hardware::PaddingMethod>(method)
                       : hardware::DO_NOT_PAD;
  padding.value_or_period = proto.value_or_period();
  padding.padding_region = ImageRegionFromProto(proto.padding_region());
  return padding;
}

LinebufferSize LineBufferSizeFromProto(const pgp::LineBufferSize& proto) {
  // The generated getters return the default instance when another member
  // of the oneof is set, which is the reading wanted here.
  switch (proto.type()) {
    // The type field alone picks the form. If it says full-width but sb_size is the member set,
    // fb_size() reads as its default and the result is Fullwidth(0, 0).
    case pgp::LineBufferSize::TYPE_FULLWIDTH:
      return LinebufferSize::Fullwidth(proto.fb_size().fb_rows(), proto.fb_size().reuse_rows());
    case pgp::LineBufferSize::TYPE_SLIDING: {
      const pgp::LineBufferSize::SlidingSize& sb = proto.sb_size();
      // These are positional integers, with the offset ahead of the reuse rows; swapping two of
      // them would still compile.
      return LinebufferSize::Sliding(sb.fb_rows(), sb.sb_rows(), sb.sb_cols(), sb.fb_offset(),
                                     sb.reuse_rows());
    }
    case pgp::LineBufferSize::TYPE_CONSTANT:
      return LinebufferSize::Constant(proto.cb_size().num_entries());
    // Covers an unset type as well as a number that matches none of the three forms.
    default:
      return LinebufferSize::Unknown();
  }
}

LinebufferConfig LinebufferConfigFromProto(const precompiled_graph_proto::LinebufferConfig& proto) {
  // LinebufferConfigToProto writes the same fields in the same order, so a field added to one has
  // to be added to the other or it is lost on a round trip.
  LinebufferConfig config;
  config.image_width = proto.w();
  config.image_height = proto.h();
  config.num_components = proto.z();
  config.image_offset = CoordinateTripleFromProto(proto.offset());
  config.num_consumers = proto.consumers();
  config.fb_rows = proto.fb_rows();
  config.num_reuse_rows = proto.reuse_rows();
  config.fb_base_addr = proto.fb_base();
  // The sb_ fields and the offset are copied whether or not this flag is set, so a disabled
  // configuration keeps its stored values.
  config.sb_enable = proto.sb_enable();
  config.sb_rows = proto.sb_rows();
  config.sb_cols = proto.sb_cols();
  config.fb_offset = proto.fb_offset();
  config.sb_base_addr = proto.sb_base();
  config.padding = PaddingParameterFromProto(proto.padding());
  return config;
}

LinebufferIdentifier LinebufferIdentifierFromProto(
    const precompiled_graph_proto::LinebufferIdentifier& id) {
  LinebufferIdentifier identifier;
  identifier.lbp_id = id.lbp_id();
  identifier.lb_id = id.lb_id();
  return identifier;
}

// Node type above 2 and memory type above 10 read as 0.
mapping::IpuMemoryLocation IpuMemoryLocationFromProto(
    const precompiled_graph_proto::IpuMemoryLocation& proto) {
  mapping::IpuMemoryLocation location;
  const int32_t node_type = proto.memory_identifier().node().type();
  // Only the type is reset: a stored node type of 3 becomes 0 while the node id next to it is
  // kept. The memory type below is treated the same way, so 11 becomes 0.
  location.memory_identifier.node.node_type = node_type > 2 ? 0 : node_type;
  location.memory_identifier.node.id = proto.memory_identifier().node().id();
  const int32_t memory_type = proto.memory_identifier().type();
  location.memory_identifier.type = memory_type > 10 ? 0 : memory_type;
  location.offset = proto.offset();
  return location;
}

namespace {

// Counts the doublings needed to reach the argument: 1 gives 0, and 8 passes 1, 2 and 4 to give 3.
// A value that is not a power of two would be rounded up, and one above 2^30 would overflow the
// shift, so callers check the range first.
int32_t Log2(int32_t power_of_two) {
  int32_t bits = 0;
  while ((1 << bits) < power_of_two) ++bits;
  return bits;
}

}  // namespace

// Builds the blob step by step and checks each group of stored values before using it. A failed
// check is fatal, so the caller does not receive a partly filled blob. Ownership of the result
// passes to the caller.
std::unique_ptr<mapping::DataBlob> DataBlobFromProto(
    const precompiled_graph_proto::DataBlob& proto_data_blob, int64_t max_entries) {
  auto blob =
      std::make_unique<mapping::DataBlob>(proto_data_blob.name(), proto_data_blob.buffer_name());
  const int32_t data_type = proto_data_blob.data_type();
  if (data_type < 0 || data_type > 8) LOG_UNREACHABLE() << "data type " << data_type;
  blob->set_data_type(data_type);
  const int32_t num_dimensions = proto_data_blob.dimensions();
  // Two dimensions are refused too, because the code below fills either extent 0 alone or all
  // three.
  CHECK((num_dimensions == 1) || (num_dimensions == 3));
  blob->set_dimensions(num_dimensions);
  blob->set_extent(0, proto_data_blob.extent_0());
  // For a one-dimensional blob the stored extent_1 and extent_2 are ignored. The extents must be
  // set before the entry count is compared with the limit, since the count depends on them.
  if (num_dimensions == 3) {
    blob->set_extent(1, proto_data_blob.extent_1());
    blob->set_extent(2, proto_data_blob.extent_2());
  }
  // The host memory is sized by the extents: no stored blob may be larger
  // than the memory it is placed in.
  CHECK_LE(blob->num_entries(), max_entries)
      << "Stored data blob " << proto_data_blob.name() << " has more entries than its memory";

  // Names and locations are parallel lists joined by index. Without equal lengths the loop, which
  // is bounded by the names, could read past the end of the locations.
  CHECK(proto_data_blob.parameter_name_size() == proto_data_blob.parameter_location_size());
  for (int i = 0; i < proto_data_blob.parameter_name_size(); ++i) {
    blob->SetParameterEntry(proto_data_blob.parameter_name(i),
                            proto_data_blob.parameter_location(i));
  }
  for (const auto& location : proto_data_blob.ipu_location()) {
    blob->AddLocation(IpuMemoryLocationFromProto(location));
  }
  const int32_t partitions = proto_data_blob.partitions();
  // A stored 0 is refused along with negative values. The test must come before Log2, whose result
  // is exact only for powers of two.
  CHECK_AS(partitions > 0 && base::is_power_of_two(partitions) && partitions <= 8,
           "base::is_power_of_two(partitions) && partitions <= 8")
      << "number of partitions must be 1, 2, 4, or 8";
  // The stored vector_width is the granularity here, and it is held to the same four values as the
  // partitions.
  const int32_t granularity = proto_data_blob.vector_width();
  CHECK_AS(granularity > 0 && base::is_power_of_two(granularity) && granularity <= 8,
           "base::is_power_of_two(granularity) && granularity <= 8")
      << "granularity must be 1, 2, 4, or 8";
  // Both numbers are kept as bit counts: 4 partitions become 2 bits and a vector width of 8
  // becomes 3 bits.
  blob->partition_parameters().partition_bits_ = Log2(partitions);
  blob->partition_parameters().vector_bits = Log2(granularity);
  return blob;
}

// DmaChannelInfoToProto is the inverse and writes the same fields, so the two must change
// together. Fields of the record that are not assigned here keep their defaults after reading.
DmaChannelInfo DmaChannelInfoFromProto(const precompiled_graph_proto::DmaChannelInfo& proto) {
  DmaChannelInfo channel;
  channel.channel_id = proto.channel_id();
  channel.linebuffer_address.pool_id = proto.linebuffer_address().pool_id();
  channel.linebuffer_address.lb_id = proto.linebuffer_address().lb_id();
  channel.linebuffer_address.ptr_id = proto.linebuffer_address().ptr_id();
  channel.linebuffer_offset = CoordinatePairFromProto(proto.linebuffer_offset());
  channel.image_offset = CoordinatePairFromProto(proto.image_offset());
  channel.image_region = ImageRegionFromProto(proto.image_region());
  channel.component_range =
      base::Range(proto.component_range().start(), proto.component_range().end());
  channel.sheet_size = CoordinatePairFromProto(proto.sheet_size());
  channel.stripe_height = proto.stripe_height();
  channel.noc_outstanding = proto.noc_outstanding();
  channel.retry_interval = proto.retry_interval();
  return channel;
}

OskParameterType ParameterTypeFromProto(const precompiled_graph_proto::ParameterType& proto) {
  // The braces zero the whole structure, so dimension slots that no stored entry names read as
  // zero instead of being indeterminate.
  OskParameterType parameter_type{};
  const int32_t element_type = proto.element_type();
  // The cast below does not check its operand, so numbers outside the enum have to be stopped
  // here.
  if (element_type < 0 || element_type > 7) LOG_UNREACHABLE() << "element type " << element_type;
  parameter_type.element_type = static_cast<OskNumericType>(element_type);
  const precompiled_graph_proto::ParameterShape& proto_shape = proto.shape();
  // Has to precede the cast to unsigned, which would turn -1 into 4294967295.
  CHECK_GE(proto_shape.num_dimensions(), 0);
  parameter_type.shape.dimensions = static_cast<uint32_t>(proto_shape.num_dimensions());
  CHECK_EQ(parameter_type.shape.dimensions, proto_shape.dimension_size());
  // The slot comes from each entry's own index and not from its position, so entries may be stored
  // in any order. If an index is repeated, the later entry overwrites the earlier one.
  for (const auto& dimension : proto_shape.dimension()) {
    // The type holds four dimensions: any other index would write past it.
    CHECK(dimension.index() >= 0 && dimension.index() < OSK_DIM_MAX)
        << "Stored dimension index outside 0-3: " << dimension.index();
    const int32_t kind = dimension.kind();
    if (kind < 0 || kind > 2) LOG_UNREACHABLE() << "size kind " << kind;
    auto& dim = parameter_type.shape.dim[dimension.index()];
    dim.kind = static_cast<OskSizeKind>(kind);
    // Widening through int64_t first sign-extends a negative extent, so -1 is stored as 2^64 - 1.
    dim.extent = static_cast<uint64_t>(static_cast<int64_t>(dimension.extent()));
    dim.min = dimension.min();
  }
  return parameter_type;
}

MipiStreamInfo MipiStreamInfoFromProto(const precompiled_graph_proto::MipiStreamInfo& proto) {
  MipiStreamInfo stream;
  stream.image_width = proto.image_width();
  stream.image_height = proto.image_height();
  stream.stream_id = proto.stream_id();
  stream.processor_data_type = proto.processor_data_type();
  stream.stripe_height = proto.stripe_height();
  stream.segment_start = proto.segment_start();
  stream.segment_end = proto.segment_end();
  stream.segment_words_per_row = proto.segment_words_per_row();
  stream.segments_per_row = proto.segments_per_row();
  return stream;
}

// Fills three independent tables, for compute stages, DMA stages and buffers. Their order does not
// matter here, as no loop reads what another has added.
mapping::PipelineMapping PipelineMappingFromProto(
    const precompiled_graph_proto::PipelineMapping& proto) {
  mapping::PipelineMapping result;
  for (const auto& entry : proto.compute_stage_mapping()) {
    result.AddComputeStage(entry.stage_id(), entry.stp_id());
  }
  for (const auto& entry : proto.dma_stage_mapping()) {
    // A DMA stage can use several channels; their ids are copied into a vector in stored order.
    result.AddDmaStage(entry.stage_id(),
                       std::vector<int32_t>(entry.channel_id().begin(), entry.channel_id().end()));
  }
  for (const auto& entry : proto.buffer_mapping()) {
    mapping::BufferPlacement placement;
    placement.lbp_id = entry.lbp_id();
    placement.lb_id = entry.lb_id();
    placement.fb_base_address = entry.fb_base_address();
    placement.sb_base_address = entry.sb_base_address();
    placement.allocated_size = entry.allocated_size();
    // Placements are keyed by buffer and slice together, so one buffer can have a separate line
    // buffer for each slice.
    result.AddBuffer(entry.buffer_id(), entry.slice_id(), placement);
  }
  return result;
}

mapping::PipelineShape PipelineShapeFromProto(const precompiled_graph_proto::PipelineShape& proto) {
  mapping::PipelineShape shape;
  for (const auto& entry : proto.stage_shape()) {
    // With emplace a second entry for the same stage is dropped, whereas assigning through
    // operator[] would let the last one win. The buffer loop below follows the same rule.
    shape.stage_shape_map_.emplace(entry.stage_id(), ImageRegionFromProto(entry.image_region()));
  }
  for (const auto& entry : proto.buffer_shape()) {
    mapping::BufferShape buffer_shape;
    buffer_shape.image_region = ImageRegionFromProto(entry.image_region());
    buffer_shape.components = base::Range(entry.components().start(), entry.components().end());
    // The size keeps its form (full-width, sliding, constant or unknown), so users of the shape
    // can tell the cases apart.
    buffer_shape.lb_size = LineBufferSizeFromProto(entry.line_buffer_size());
    shape.buffer_shape_map_.emplace(entry.buffer_id(), buffer_shape);
  }
  return shape;
}

TranslatorOptions TranslatorOptionsFromProto(
    const precompiled_graph_proto::TranslatorOptions& proto_options) {
  TranslatorOptions options;
  const int num_options = proto_options.option_name_size();
  // Checked before the loop, which indexes both lists with the same i.
  CHECK(proto_options.option_value_size() == num_options);
  for (int i = 0; i < num_options; ++i) {
    // Options are applied in list order, so a name stored twice is set again by its later entry.
    options.SetOption(proto_options.option_name(i), proto_options.option_value(i));
  }
  return options;
}

namespace {

// Host regions hold 64-bit bounds and the message 32-bit ones. A bound such as 2^31 is fatal here
// instead of being stored as a negative number.
void SetRegion(const base::ImageRegion& region, pgp::ImageRegion* proto) {
  proto->set_left(base::CheckedInt32(region.left));
  proto->set_right(base::CheckedInt32(region.right));
  proto->set_top(base::CheckedInt32(region.top));
  proto->set_bottom(base::CheckedInt32(region.bottom));
}

void SetPair(const CoordinatePair& pair, pgp::CoordinatePair* proto) {
  proto->set_x(pair.x);
  proto->set_y(pair.y);
}

}  // namespace

pgp::LinebufferConfig LinebufferConfigToProto(const LinebufferConfig& config) {
  pgp::LinebufferConfig proto;
  proto.set_w(config.image_width);
  proto.set_h(config.image_height);
  proto.set_z(config.num_components);
  // Calling mutable_offset() marks the sub-message as present, so an offset of (0, 0, 0) is still
  // written out as a message.
  proto.mutable_offset()->set_x(config.image_offset.x);
  proto.mutable_offset()->set_y(config.image_offset.y);
  proto.mutable_offset()->set_z(config.image_offset.z);
  proto.set_consumers(config.num_consumers);
  proto.set_fb_rows(config.fb_rows);
  proto.set_reuse_rows(config.num_reuse_rows);
  proto.set_fb_base(config.fb_base_addr);
  proto.set_sb_enable(config.sb_enable);
  proto.set_sb_rows(config.sb_rows);
  proto.set_sb_cols(config.sb_cols);
  proto.set_fb_offset(config.fb_offset);
  proto.set_sb_base(config.sb_base_addr);
  pgp::PaddingParameter* padding = proto.mutable_padding();
  // The method is carried over by number, which requires the host enum and the message enum to use
  // the same numbering. PaddingParameterFromProto depends on the same agreement.
  padding->set_method(static_cast<pgp::PaddingParameter::PaddingMethod>(config.padding.method));
  padding->set_value_or_period(config.padding.value_or_period);
  SetRegion(config.padding.padding_region, padding->mutable_padding_region());
  return proto;
}

pgp::DmaChannelInfo DmaChannelInfoToProto(const DmaChannelInfo& info) {
  pgp::DmaChannelInfo proto;
  proto.set_channel_id(info.channel_id);
  proto.mutable_linebuffer_address()->set_pool_id(info.linebuffer_address.pool_id);
  proto.mutable_linebuffer_address()->set_lb_id(info.linebuffer_address.lb_id);
  proto.mutable_linebuffer_address()->set_ptr_id(info.linebuffer_address.ptr_id);
  SetPair(info.linebuffer_offset, proto.mutable_linebuffer_offset());
  SetPair(info.image_offset, proto.mutable_image_offset());
  SetRegion(info.image_region, proto.mutable_image_region());
  proto.mutable_component_range()->set_start(info.component_range.start);
  proto.mutable_component_range()->set_end(info.component_range.end);
  SetPair(info.sheet_size, proto.mutable_sheet_size());
  proto.set_stripe_height(info.stripe_height);
  proto.set_noc_outstanding(info.noc_outstanding);
  proto.set_retry_interval(info.retry_interval);
  return proto;
}

pgp::StripeConfiguration StripeConfigurationToProto(const StripeConfiguration& config) {
  pgp::StripeConfiguration proto;
  proto.set_stripe_id(config.stripe_id);
  // An STP with no symbols still gets an entry holding just its id.
  for (const auto& [stp_id, symbols] : config.stp_symbols) {
    pgp::StpStripeConfiguration* stp = proto.add_stp_configuration();
    stp->set_stp_id(stp_id);
    for (const auto& [name, value] : symbols) {
      // Each symbol becomes its own late-bound entry, of which only the nested symbol is filled
      // in.
      pgp::ExternalSymbol* symbol = stp->add_late_bound_symbol()->mutable_symbol();
      symbol->set_name(name);
      symbol->set_value(value);
    }
  }
  // The map key supplies the identifier, since the configuration message has no field for it.
  for (const auto& [id, lb_config] : config.linebuffer_configurations) {
    pgp::LinebufferConfiguration* entry = proto.add_linebuffer_configuration();
    entry->mutable_linebuffer_identifier()->set_lbp_id(id.lbp_id);
    entry->mutable_linebuffer_identifier()->set_lb_id(id.lb_id);
    *entry->mutable_linebuffer_config() = LinebufferConfigToProto(lb_config);
  }
  // The map key is not written: the stored id is info.channel_id, so the two must agree for a
  // reader to find the right channel.
  for (const auto& [channel_id, info] : config.dma_channel_configurations) {
    *proto.add_dma_channel_configuration() = DmaChannelInfoToProto(info);
  }
  return proto;
}
