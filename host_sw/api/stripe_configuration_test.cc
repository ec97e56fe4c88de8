/*
 * Pins down the exact text that the stream operators write for line buffer addresses, DMA
 * channels, line buffer settings and whole stripe configurations, along with the ordering of line
 * buffer identifiers. The tests fill records by hand, turn them into strings through one helper
 * and compare the result, so a changed separator, field order or default value shows up here. One
 * sample channel serves both the channel test and the stripe test.
 */
#include "host_sw/api/stripe_configuration.h"

#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace {

template <typename T>
std::string Text(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

TEST(StripeRecordsTest, LinebufferAddressForms) {
  hardware::LinebufferAddress address;
  address.pool_id = 0;
  address.lb_id = 2;
  address.ptr_id = 1;
  EXPECT_EQ(Text(address), "[0:2:1]");
  // With the slice fields at their defaults the address prints three parts; setting them adds
  // width and lsb at the end.
  address.slice_id_width = 3;
  address.slice_id_lsb = 4;
  EXPECT_EQ(Text(address), "[0:2:1:3:4]");
}

// Fields not set here, such as the pool id, line buffer offset and retry interval, appear as zeros
// in the expected strings, so their defaults are tested too.
DmaChannelInfo Channel() {
  DmaChannelInfo info;
  info.channel_id = 3;
  info.linebuffer_address.lb_id = 1;
  info.image_offset = {-4, 0};
  info.image_region = base::ImageRegion(0, 63, 0, 31);
  info.component_range = base::Range(0, 0);
  info.sheet_size = {64, 4};
  info.stripe_height = 16;
  return info;
}

TEST(StripeRecordsTest, DmaChannelInfoForm) {
  EXPECT_EQ(Text(Channel()),
            "channel_id 3,lb_addr [0:1:0],lb_off 0:0,im_off -4:0,im_reg (0,63:0,31),comp (0:0),"
            "sheet 64:4,height 16,noc_out 0,retry 0,gather_mode 0");
}

TEST(StripeRecordsTest, StripeConfigurationForm) {
  StripeConfiguration config;
  config.stripe_id = 2;
  LinebufferConfig linebuffer;
  linebuffer.image_width = 64;
  linebuffer.image_height = 16;
  linebuffer.num_components = 1;
  linebuffer.num_consumers = 2;
  linebuffer.padding.method = hardware::PERIODIC;
  linebuffer.padding.value_or_period = 4;
  linebuffer.padding.padding_region = base::ImageRegion(0, 9, 0, 9);
  linebuffer.addr_mode = 1;
  config.linebuffer_configurations[{0, 2}] = linebuffer;
  config.dma_channel_configurations[3] = Channel();
  config.stp_symbols[1]["width"] = 64;
  // Added after width but printed before it, because symbols are listed by name.
  config.stp_symbols[1]["height"] = -1;
  // The expected text has no trace of this entry, and its null blob is never touched by printing.
  config.late_bound_symbols[1].push_back(LateBoundSymbol{5, nullptr, 0});
  EXPECT_EQ(Text(config),
            "stripe_config[2\n"
            "  lbp 0,lb 2:  w: 64 h: 16 z: 1 offset: 0:0:0 consumers: 2 fb_rows: 0 reuse_rows: 0"
            " fb_base: 0 sb_enable: 0 sb_rows: 0 sb_cols: 0 fb_offset: 0 sb_base: 0 padding: "
            "periodic(4) padding_region (0,9:0,9) chained: 0 mode: physical\n"
            "  channel 3: channel_id 3,lb_addr [0:1:0],lb_off 0:0,im_off -4:0,im_reg "
            "(0,63:0,31),comp (0:0),sheet 64:4,height 16,noc_out 0,retry 0,gather_mode 0\n"
            "  stp id: 1\n"
            "    name: height, value: -1\n"
            "    name: width, value: 64\n"
            "]");
  // Other modes print no mode text.
  LinebufferConfig other;
  other.addr_mode = 2;
  EXPECT_EQ(Text(other).find("mode:"), std::string::npos);
  other.addr_mode = 0;
  EXPECT_NE(Text(other).find(" chained: 0 mode: abstract"), std::string::npos);
}

TEST(StripeRecordsTest, IdentifiersOrderByPoolThenLineBuffer) {
  EXPECT_TRUE((LinebufferIdentifier{0, 5} < LinebufferIdentifier{1, 0}));
  EXPECT_TRUE((LinebufferIdentifier{1, 0} < LinebufferIdentifier{1, 1}));
  EXPECT_FALSE((LinebufferIdentifier{1, 1} < LinebufferIdentifier{1, 1}));
  EXPECT_EQ(Text(LinebufferIdentifier{0, 2}), "lbp 0,lb 2");
}

TEST(StripeRecordsDeathTest, UnknownPaddingMethodIsFatal) {
  LinebufferConfig config;
  // The cast makes a value outside the named methods; printing it must end the process rather than
  // write some text.
  config.padding.method = static_cast<hardware::PaddingMethod>(7);
  EXPECT_DEATH(Text(config), "Unreachable code ");
}

}  // namespace
