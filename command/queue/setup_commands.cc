/*
 * Translates the host's DMA channel and line buffer settings into the protobuf setup messages sent
 * to the executor. Most fields are copied as they are; enums go through DmaEnum or LbEnum, which
 * check the range and shift the value up by one, so a translated enum is at least 1. FillDmaSetup
 * hands the buffer description to FillBufferDesc, while FillLbSetup does all its work itself. An
 * enum out of range ends the process, so callers get no error to handle.
 */
#include "command/queue/setup_commands.h"

#include "base/logging.h"

namespace ipu {
namespace {

using DmaSetup = CommandMessage::DmaSetup;
using BufferDesc = CommandMessage::DmaSetup::BufferDesc;
using LbSetup = CommandMessage::LbSetup;

// Process-wide allocation settings of every DMA buffer description; nothing
// changes them.
constexpr bool kAllocHostDram = false;
constexpr int64_t kAllocAlignment = 8;
constexpr int64_t kAllocAddressBase = 4096;

// value + 1 for a host value in [0, max]; fatal "Unreachable code " otherwise.
int32_t DmaEnum(int32_t value, int32_t max, const char* what) {
  // With max 2, a value of 2 returns 3, while 3 or -1 is fatal and logs the field's name with the
  // host value. Raising max needs a wire value at max + 1, since callers cast the result straight
  // to the wire enum.
  if (value < 0 || value > max) LOG_UNREACHABLE() << what << " " << value;
  return value + 1;
}

// value + 1 for a host value in [0, max]; fatal "Unimplemented code " otherwise.
int32_t LbEnum(int32_t value, int32_t max, const char* what) {
  // Same arithmetic as DmaEnum; only the fatal message differs, so keep each helper with its own
  // message type.
  if (value < 0 || value > max) LOG_UNIMPLEMENTED() << what << " " << value;
  return value + 1;
}

// Enum limits are the highest host value accepted: layout 0 to 2 goes out as 1 to 3, encoding 0 to
// 4 as 1 to 5.
void FillBufferDesc(const hardware::BufferDescription& desc, BufferDesc* out) {
  out->set_width(desc.width_);
  out->set_height(desc.height_);
  out->set_planes(desc.planes_);
  out->set_components_per_plane(desc.components_per_plane_);
  out->set_layout(static_cast<BufferDesc::Layout>(DmaEnum(desc.layout_, 2, "layout")));
  out->set_is_raw_packing(desc.is_raw_packing_);
  out->set_rgba_packing(
      static_cast<BufferDesc::RgbaPacking>(DmaEnum(desc.rgba_packing_, 2, "rgba packing")));
  out->set_encoding(static_cast<BufferDesc::Encoding>(DmaEnum(desc.encoding_, 4, "encoding")));
  out->set_base_address(static_cast<int64_t>(desc.base_address_));
  out->set_bits_per_component(desc.bits_per_component_);
  out->set_pixelgroup_size_in_pixels(desc.pixelgroup_size_in_pixels_);
  out->set_pixelgroup_stride_in_bits(desc.pixelgroup_stride_in_bits_);
  out->set_row_stride_in_bytes(desc.row_stride_in_bytes_);
  out->set_plane_stride_in_bytes(desc.plane_stride_in_bytes_);
  // Swizzle 2 (swapped 16-bit halves) has no wire value.
  out->set_swizzle(static_cast<BufferDesc::Swizzle>(DmaEnum(desc.swizzle_, 1, "swizzle")));
  out->set_manually_configured(desc.manually_configured);
  // Checked, but the executor is told no memory space.
  DmaEnum(desc.memory_space_, 2, "memory space");
  out->set_memory_space(BufferDesc::MEMORY_SPACE_NONE);
  out->set_shareable(desc.shareable);
  // Only the descriptor's number is stored; nothing here duplicates or closes it, so ownership
  // does not change.
  out->set_share_fd(desc.share_fd);
  out->set_share_offset_bytes(desc.share_offset);
  // The three allocation fields come from the constants above, whatever the description says.
  out->set_alloc_host_dram(kAllocHostDram);
  // The constant is 64 bits wide and the field takes 32, hence the cast; 8 fits.
  out->set_alloc_alignment(static_cast<int32_t>(kAllocAlignment));
  out->set_alloc_address_base(kAllocAddressBase);
}

}  // namespace

// Writes into the caller's message without clearing it first, so a field not set here keeps its
// earlier value. Only enums are range-checked; the channel number and sizes pass through as given.
// The two flags come from the caller, not from the config.
void FillDmaSetup(int32_t channel, const DmaChannelConfig& config, bool auto_start,
                  bool notify_on_done, DmaSetup* dma_setup) {
  dma_setup->set_chan_id(channel);
  // Both ends share one terminal enum: host values 0 to 3 become 1 to 4.
  dma_setup->set_src_terminal(
      static_cast<DmaSetup::Terminal>(DmaEnum(config.source_terminal, 3, "source terminal")));
  dma_setup->set_dst_terminal(static_cast<DmaSetup::Terminal>(
      DmaEnum(config.destination_terminal, 3, "destination terminal")));

  const hardware::LinebufferAddress& lb = config.linebuffer_address;
  DmaSetup::LbAddress* lb_addr = dma_setup->mutable_lb_addr();
  lb_addr->set_base_pool(lb.pool_id);
  lb_addr->set_lb_id(lb.lb_id);
  lb_addr->set_ptr_id(lb.ptr_id);
  lb_addr->set_slice_id_width(lb.slice_id_width);
  lb_addr->set_slice_id_lsb(lb.slice_id_lsb);
  // Of the padding region only the left and right edges are sent, as the x range; FillLbSetup
  // sends all four edges.
  lb_addr->set_x_abstract_min(static_cast<int32_t>(lb.padding.padding_region.left));
  lb_addr->set_x_abstract_max(static_cast<int32_t>(lb.padding.padding_region.right));

  FillBufferDesc(config.buffer_description, dma_setup->mutable_buf_desc());

  // Calling a mutable_ accessor creates the submessage, so each of these pairs is present in the
  // message even when x and y are both 0.
  dma_setup->mutable_lb_offset()->set_x(config.linebuffer_offset.x);
  dma_setup->mutable_lb_offset()->set_y(config.linebuffer_offset.y);
  dma_setup->mutable_image_offset()->set_x(config.image_offset.x);
  dma_setup->mutable_image_offset()->set_y(config.image_offset.y);
  dma_setup->mutable_sheet_size()->set_x(config.sheet_size.x);
  dma_setup->mutable_sheet_size()->set_y(config.sheet_size.y);
  dma_setup->set_stripe_height(config.stripe_height);
  dma_setup->set_gather_mode(config.gather_mode);
  dma_setup->set_length_in_bytes(config.length_in_bytes);
  dma_setup->set_noc_outstanding(config.noc_outstanding);
  dma_setup->set_retry_interval(config.retry_interval);
  dma_setup->set_noc_terminal_index(config.noc_terminal_index);
  dma_setup->set_auto_start(auto_start);
  dma_setup->set_notify_on_done(notify_on_done);
}

// Like FillDmaSetup, it overwrites fields without clearing the message and takes the pool and line
// buffer numbers from the caller unchecked.
void FillLbSetup(int32_t pool, int32_t line_buffer, const LinebufferConfig& config,
                 LbSetup* lb_setup) {
  lb_setup->set_lbp_id(pool);
  lb_setup->set_lb_id(line_buffer);
  lb_setup->set_image_width(config.image_width);
  lb_setup->set_image_height(config.image_height);
  lb_setup->set_num_components(config.num_components);
  lb_setup->mutable_image_offset()->set_x(config.image_offset.x);
  lb_setup->mutable_image_offset()->set_y(config.image_offset.y);
  lb_setup->mutable_image_offset()->set_z(config.image_offset.z);
  lb_setup->set_num_consumers(config.num_consumers);
  lb_setup->set_fb_rows(config.fb_rows);
  lb_setup->set_num_reuse_rows(config.num_reuse_rows);
  lb_setup->set_fb_base_addr(config.fb_base_addr);
  lb_setup->set_sb_enable(config.sb_enable);
  lb_setup->set_sb_rows(config.sb_rows);
  lb_setup->set_sb_cols(config.sb_cols);
  lb_setup->set_fb_offset(config.fb_offset);
  lb_setup->set_sb_base_addr(config.sb_base_addr);

  LbSetup::Padding* padding = lb_setup->mutable_padding();
  // MIRROR_INTERIOR (5) and REPEAT_IMAGE (6) have no wire value.
  padding->set_method(
      static_cast<LbSetup::Padding::Method>(LbEnum(config.padding.method, 4, "padding method")));
  // Copied whatever the method is; no check ties the two together.
  padding->set_value_or_period(config.padding.value_or_period);
  const base::ImageRegion& region = config.padding.padding_region;
  padding->mutable_region()->set_left(region.left);
  padding->mutable_region()->set_right(region.right);
  padding->mutable_region()->set_top(region.top);
  padding->mutable_region()->set_bottom(region.bottom);

  // The address mode below has two accepted values, 0 and 1, sent as 1 and 2; a mode of 2 is
  // fatal.
  lb_setup->set_enable_chaining(config.enable_chaining);
  lb_setup->set_addr_mode(
      static_cast<LbSetup::AddressMode>(LbEnum(config.addr_mode, 1, "address mode")));
}

}  // namespace ipu
