/*
 * Pins the wire bytes of the DMA buffer messages: literal byte strings are compared with what the
 * generated classes write and are parsed back in places, so a changed field number or encoding
 * fails here.
 */
#include <gtest/gtest.h>

#include "common/end_point/dma_buffer.pb.h"
#include "common/end_point/testing/protoc_decode.h"

namespace mosaro {
namespace {

TEST(DmaBufferMessagesTest, EmptyStatsRequestAndResponseWithoutStatus) {
  AllocatedMemoryStatsRequest request;
  EXPECT_EQ(request.SerializeAsString(), "");
  EXPECT_TRUE(request.ParseFromString(""));

  LockDmaBufferResponse response;
  ASSERT_TRUE(response.ParseFromString(""));
  EXPECT_EQ(response.status().code(), 0);
  EXPECT_EQ(response.status().message(), "");
}

TEST(DmaBufferMessagesTest, BufferIdPathIsWrittenUnpackedAndReadInBothForms) {
  CreateDmaBufferRequest packed;
  // Field 2 packed: 1, 3.
  ASSERT_TRUE(packed.ParseFromString(std::string("\x12\x02\x01\x03", 4)));
  ASSERT_EQ(packed.buffer_id_path_size(), 2);
  EXPECT_EQ(packed.buffer_id_path(1), 3);
  // Tag 0x10 is field 2 as a varint, repeated before each element; the packed input used 0x12,
  // field 2 with a length.
  EXPECT_EQ(packed.SerializeAsString(), std::string("\x10\x01\x10\x03", 4));

  CreateDmaBufferRequest negative;
  negative.add_buffer_id_path(-1);
  std::string bytes = negative.SerializeAsString();
  // A negative varint is sign-extended to 64 bits and takes ten bytes, plus one for the tag.
  ASSERT_EQ(bytes.size(), 11u);
  EXPECT_EQ(bytes[0], '\x10');
}

TEST(DmaBufferMessagesTest, FixedWidthFieldsUseTheirTags) {
  CreateDmaBufferRequest create;
  create.set_size_bytes(4096);
  // Tag 0x09 is field 1 as fixed 64-bit; 4096 is 0x1000, low byte first.
  EXPECT_EQ(create.SerializeAsString(), std::string("\x09\x00\x10\x00\x00\x00\x00\x00\x00", 9));

  HalideBuffer buffer;
  buffer.set_memory("m");
  buffer.set_dim("d");
  buffer.set_dimensions(1);
  buffer.set_type("t");
  buffer.set_buffer_handle(-2);
  std::string bytes = buffer.SerializeAsString();
  // The literal is split before "d", which would otherwise be read as another hex digit of \x01.
  EXPECT_EQ(bytes.substr(0, 11), std::string("\x0a\x01m\x12\x01"
                                             "d\x18\x01\x22\x01t",
                                             11));
  EXPECT_EQ(bytes.substr(11), std::string("\x29\xfe\xff\xff\xff\xff\xff\xff\xff", 9));
  EXPECT_EQ(mosaro_testing::ProtocDecode("mosaro.HalideBuffer", bytes),
            "memory: \"m\"\ndim: \"d\"\ndimensions: 1\ntype: \"t\"\nbuffer_handle: -2\n");

  AllocatedMemoryStatsResponse stats;
  stats.set_sys_memory_bytes_at_start(1);
  stats.set_ion_memory_bytes_now(5);
  EXPECT_EQ(stats.SerializeAsString(),
            std::string("\x11\x01\0\0\0\0\0\0\0\x29\x05\0\0\0\0\0\0\0", 18));
}

}  // namespace
}  // namespace mosaro
