#include "host_sw/api/precompiled_graph_conversions.h"

#include "base/math_helpers.h"

namespace pgp = precompiled_graph_proto;

CoordinatePair ConvertCoordinatePair(const pgp::CoordinatePair& proto) {
  CoordinatePair pair;
  pair.x = proto.x();
  pair.y = proto.y();
  return pair;
}

LinebufferConfig::Offset ConvertCoordinateTriple(const pgp::CoordinateTriple& proto) {
  LinebufferConfig::Offset triple;
  triple.x = proto.x();
  triple.y = proto.y();
  triple.z = proto.z();
  return triple;
}

base::ImageRegion ConvertImageRegion(const pgp::ImageRegion& proto) {
  return base::ImageRegion(proto.left(), proto.right(), proto.top(), proto.bottom());
}

hardware::PaddingParameter ConvertPaddingParameter(const pgp::PaddingParameter& proto) {
  hardware::PaddingParameter padding;
  const int method = proto.method();
  padding.method = (method >= hardware::DO_NOT_PAD && method <= hardware::REPEAT_IMAGE)
                       ? static_cast<hardware::PaddingMethod>(method)
                       : hardware::DO_NOT_PAD;
  padding.value_or_period = proto.value_or_period();
  padding.padding_region = ConvertImageRegion(proto.padding_region());
  return padding;
}

LinebufferSize ConvertLineBufferSize(const pgp::LineBufferSize& proto) {
  // The generated getters return the default instance when another member
  // of the oneof is set, which is the reading wanted here.
  switch (proto.type()) {
    case pgp::LineBufferSize::TYPE_FULLWIDTH:
      return LinebufferSize::Fullwidth(proto.fb_size().fb_rows(), proto.fb_size().reuse_rows());
    case pgp::LineBufferSize::TYPE_SLIDING: {
      const pgp::LineBufferSize::SlidingSize& sb = proto.sb_size();
      return LinebufferSize::Sliding(sb.fb_rows(), sb.sb_rows(), sb.sb_cols(), sb.fb_offset(),
                                     sb.reuse_rows());
    }
    case pgp::LineBufferSize::TYPE_CONSTANT:
      return LinebufferSize::Constant(proto.cb_size().num_entries());
    default:
      return LinebufferSize::Unknown();
  }
}

namespace {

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
  for (const auto& [stp_id, symbols] : config.stp_symbols) {
    pgp::StpStripeConfiguration* stp = proto.add_stp_configuration();
    stp->set_stp_id(stp_id);
    for (const auto& [name, value] : symbols) {
      pgp::ExternalSymbol* symbol = stp->add_late_bound_symbol()->mutable_symbol();
      symbol->set_name(name);
      symbol->set_value(value);
    }
  }
  for (const auto& [id, lb_config] : config.linebuffer_configurations) {
    pgp::LinebufferConfiguration* entry = proto.add_linebuffer_configuration();
    entry->mutable_linebuffer_identifier()->set_lbp_id(id.lbp_id);
    entry->mutable_linebuffer_identifier()->set_lb_id(id.lb_id);
    *entry->mutable_linebuffer_config() = LinebufferConfigToProto(lb_config);
  }
  for (const auto& [channel_id, info] : config.dma_channel_configurations) {
    *proto.add_dma_channel_configuration() = DmaChannelInfoToProto(info);
  }
  return proto;
}
