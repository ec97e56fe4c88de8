/*
 * Checks the native record that MessageImpl builds and reads back, without a link or a driver. The
 * tests construct messages from raw bytes, a protobuf or a payload buffer and compare the
 * accessors with the record's fields. The record has room for one DMA part, so a large body and a
 * payload compete for it, and the tests pin down which gets it. Two tests write into the record
 * through mutable_record() to set up a wrong type or a truncated header.
 */
#include "system/comm/quarn_comm_message_impl.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "system/comm/comm_test_util.h"
#include "system/comm/quarn_comm_hardware_buffer_impl.h"
#include "system/comm/testdata/comm_test.pb.h"

namespace quarn {
namespace {

const MessageHeader& Header(const MessageImpl& m) {
  return *static_cast<const MessageHeader*>(m.record().body);
}

// A blob whose serialised size is exactly `size` bytes (size >= 4).
quarn_test::Blob BlobOfSize(size_t size) {
  quarn_test::Blob blob;
  // The tag and length prefix take part of `size`, so the search starts at n = size and shortens
  // the string until the total fits. Some totals cannot be met, because the length prefix itself
  // grows by a byte at 128 characters.
  for (size_t n = size; n > 0; --n) {
    blob.set_data(std::string(n, 'x'));
    if (blob.ByteSizeLong() == size) return blob;
  }
  ADD_FAILURE() << "no blob of " << size;
  return blob;
}

TEST(MessageImpl, BodiesTravelInlineUpToTheLimitAndByDmaAbove) {
  // The limit of 12288 bytes counts the 16-byte header: 12272 + 16 = 12288 still travels inline,
  // 12273 + 16 = 12289 does not.
  struct Case {
    size_t body;
    bool as_dma;
  } cases[] = {{0, false}, {1, false}, {12272, false}, {12273, true}, {20000, true}};
  for (const Case& c : cases) {
    std::string bytes(c.body, 'b');
    MessageImpl raw(5, bytes.data(), bytes.size(), nullptr);
    MessageImpl proto(5, BlobOfSize(c.body < 4 ? 4 : c.body), nullptr);
    for (const MessageImpl* m : {&raw, &proto}) {
      SCOPED_TRACE(testing::Message() << c.body << (m == &raw ? " raw" : " proto"));
      EXPECT_EQ(m->IsBodyAsDma(), c.as_dma);
      EXPECT_EQ(Header(*m).body_as_dma, c.as_dma ? 1 : 0);
      EXPECT_EQ(m->GetChannelId(), 5);
      EXPECT_EQ(m->GetPayloadSize(), 0u);
      if (c.as_dma) {
        EXPECT_EQ(m->record().body_size, 16u);
        EXPECT_EQ(m->record().dma_size, m->GetBodySize());
        EXPECT_EQ(m->record().dma_kind, kDmaFromVaddr);
        EXPECT_EQ(m->GetBody(), reinterpret_cast<const void*>(m->record().dma_address));
      } else {
        EXPECT_EQ(m->record().body_size, 16 + m->GetBodySize());
        EXPECT_EQ(m->record().dma_size, 0u);
      }
    }
    EXPECT_EQ(raw.GetType(), kMessageTypeRaw);
    EXPECT_EQ(raw.GetBodySize(), c.body);
    // An empty body may have a null GetBody(), which memcmp must not be given even for zero bytes.
    if (c.body) {
      EXPECT_EQ(memcmp(raw.GetBody(), bytes.data(), c.body), 0);
    }
    EXPECT_EQ(proto.GetType(), kMessageTypeProto);
    quarn_test::Blob back;
    EXPECT_TRUE(proto.ToProto(&back));
  }
}

TEST(MessageImpl, LargeBodyWithPayloadStaysInlineAndPayloadKeepsTheDmaPart) {
  char payload_bytes[100];
  auto payload = HardwareBuffer::Create(payload_bytes, sizeof(payload_bytes), 4);
  std::string big(20000, 'z');
  // The payload takes the record's DMA fields, so all 20000 bytes follow the header inline,
  // although Send would refuse a buffer of 20016 bytes.
  MessageImpl m(1, big.data(), big.size(), payload.get());
  EXPECT_FALSE(m.IsBodyAsDma());
  EXPECT_EQ(m.record().body_size, 16u + 20000);
  EXPECT_EQ(m.GetPayloadSize(), 100u);
  EXPECT_EQ(m.GetPayloadId(), 4);
  android_log::Clear();
  EXPECT_FALSE(m.SendBodyAsDma());
  EXPECT_TRUE(quarn_test::Logged(ANDROID_LOG_ERROR,
                                 "Could not send message body as DMA since payload is present."));
}

TEST(MessageImpl, PayloadDescriptions) {
  char plain[64];
  auto by_address = HardwareBuffer::Create(plain, sizeof(plain), 1);
  int ion = memfd_create("ion", MFD_CLOEXEC);
  // Offset 8, size 48, width 16 and stride 32 describe 48 / 16 = 3 rows, starting at bytes 8, 40
  // and 72.
  HardwareBufferImpl region(ion, 8, 48, 16, 32, 2);

  MessageImpl a(0, by_address.get());
  EXPECT_EQ(a.GetType(), kMessageTypePayloadOnly);
  EXPECT_EQ(a.GetBodySize(), 0u);
  EXPECT_EQ(a.GetBody(), nullptr);
  EXPECT_EQ(a.record().dma_kind, kDmaFromVaddr);
  EXPECT_EQ(a.record().dma_address, reinterpret_cast<uintptr_t>(plain));
  EXPECT_EQ(a.GetPayloadSize(), 64u);

  MessageImpl b(0, &region);
  EXPECT_EQ(b.record().dma_kind, kDmaFromIon);
  EXPECT_EQ(static_cast<int>(b.record().dma_address), region.GetIonFd());
  EXPECT_EQ(b.record().dma_offset, 8u);
  EXPECT_EQ(b.record().dma_size, 48u);
  EXPECT_EQ(b.record().dma_width, 16u);
  EXPECT_EQ(b.record().dma_stride, 32u);
  EXPECT_EQ(b.GetPayloadId(), 2);

  MessageImpl none(0, nullptr);
  EXPECT_EQ(none.GetPayloadSize(), 0u);
  EXPECT_EQ(none.GetPayloadId(), 0);
  close(ion);
}

TEST(MessageImpl, ToProtoOnlyForProtobufBodies) {
  MessageImpl raw(0, "abc", 3, nullptr);
  MessageImpl payload_only(0, nullptr);
  quarn_test::Blob blob;
  for (const MessageImpl* m : {&raw, &payload_only}) {
    android_log::Clear();
    EXPECT_FALSE(m->ToProto(&blob));
    EXPECT_TRUE(quarn_test::Logged(
        ANDROID_LOG_ERROR, "Failed to convert to proto, type " + std::to_string(m->GetType())));
  }
  blob.set_name("n");
  MessageImpl proto(0, blob, nullptr);
  EXPECT_FALSE(proto.ToProto(nullptr));
  quarn_test::Blob back;
  EXPECT_TRUE(proto.ToProto(&back));
  EXPECT_EQ(back.name(), "n");
  // Each 0xff byte has the varint continuation bit set, so the first tag never ends and parsing
  // fails. The type is overwritten because ToProto refuses raw bodies whatever their bytes.
  MessageImpl garbage(0, "\xff\xff\xff", 3, nullptr);
  static_cast<MessageHeader*>(garbage.mutable_record()->body)->type = kMessageTypeProto;
  EXPECT_FALSE(garbage.ToProto(&back));
}

TEST(MessageImpl, RecordTooShortForAHeaderReadsAsEmpty) {
  MessageImpl m;
  QuarnMessage* r = m.mutable_record();
  r->body = malloc(8);
  // The filler is non-zero so that a header read from these 8 bytes could not pass for an empty
  // message by chance.
  memset(r->body, 0x7f, 8);
  r->body_size = 8;
  EXPECT_EQ(m.GetChannelId(), -1);
  EXPECT_EQ(m.GetBodySize(), 0u);
  EXPECT_EQ(m.GetBody(), nullptr);
  EXPECT_FALSE(m.IsBodyAsDma());
}

}  // namespace
}  // namespace quarn
