/*
 * Builds outgoing messages as one heap block, header first and body behind it, together with the
 * native record that describes them, and reads the same layout back for received ones. The sending
 * constructors allocate, write the header, fill in any body and attach the payload, in that order,
 * because later steps write into what earlier ones set up. The record has a single DMA part that
 * carries either a payload or the body, and the header's body_as_dma flag tells which. The getters
 * go through header(), so they also work on an empty record.
 */
#include "system/comm/quarn_comm_message_impl.h"

#include <google/protobuf/message_lite.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"
#include "system/comm/quarn_comm_link_abi.h"

namespace quarn {

void DescribeDmaBuffer(const HardwareBuffer& buffer, QuarnMessage* record) {
  if (buffer.IsIonBuffer()) {
    // For an ION buffer the address field carries the file descriptor, not a pointer, so dma_kind
    // must be checked before the address is used.
    record->dma_address = static_cast<uint32_t>(buffer.GetIonFd());
    record->dma_offset = buffer.GetOffset();
    record->dma_width = buffer.GetWidth();
    record->dma_stride = buffer.GetStride();
    record->dma_kind = kDmaFromIon;
  } else {
    record->dma_address = reinterpret_cast<uintptr_t>(buffer.GetVaddr());
    record->dma_kind = kDmaFromVaddr;
  }
}

MessageImpl::MessageImpl() = default;

MessageImpl::MessageImpl(int32_t channel_id, const HardwareBuffer* payload) {
  CHECK(Allocate(0));
  SetHeader(channel_id, kMessageTypePayloadOnly);
  AttachPayload(payload);
}

MessageImpl::MessageImpl(int32_t channel_id, const google::protobuf::MessageLite& proto,
                         const HardwareBuffer* payload) {
  const size_t byte_size = proto.ByteSizeLong();
  // The protobuf array functions take an int size, so a larger message stops the process here
  // instead of being cut short.
  CHECK_LE(byte_size, static_cast<size_t>(INT_MAX));
  const int size = static_cast<int>(byte_size);
  CHECK(Allocate(size));
  SetHeader(channel_id, kMessageTypeProto);
  CHECK(proto.SerializeToArray(GetBodyMutable(), size));
  AttachPayload(payload);
  ApplyLargeBodyRule();
}

MessageImpl::MessageImpl(int32_t channel_id, const void* body, size_t size,
                         const HardwareBuffer* payload) {
  CHECK(Allocate(size));
  SetHeader(channel_id, kMessageTypeRaw);
  // With a null body the size still counts, and the bytes behind the header stay uninitialised.
  if (body != nullptr && size != 0) memcpy(GetBodyMutable(), body, size);
  AttachPayload(payload);
  ApplyLargeBodyRule();
}

// free requires that a body buffer placed in the record on receive also comes from malloc. A body
// received by DMA is released by dma_body_.
MessageImpl::~MessageImpl() { free(record_.body); }

bool MessageImpl::Allocate(size_t size) {
  // Without this check the sum below could wrap round and give a block smaller than the body.
  if (size > SIZE_MAX - sizeof(MessageHeader)) {
    record_.body_size = 0;
    return false;
  }
  record_.body = malloc(sizeof(MessageHeader) + size);
  // body_size includes the header: a body of 100 bytes gives 116.
  record_.body_size = record_.body != nullptr ? sizeof(MessageHeader) + size : 0;
  return record_.body != nullptr;
}

void* MessageImpl::GetBodyMutable() {
  return static_cast<char*>(record_.body) + sizeof(MessageHeader);
}

const MessageHeader* MessageImpl::header() const {
  if (record_.body == nullptr || record_.body_size < sizeof(MessageHeader)) return nullptr;
  return static_cast<const MessageHeader*>(record_.body);
}

MessageHeader* MessageImpl::mutable_header() {
  // Only the sending constructors write the header, after Allocate succeeded.
  return static_cast<MessageHeader*>(record_.body);
}

void MessageImpl::SetHeader(int32_t channel_id, int32_t type) {
  MessageHeader* h = mutable_header();
  // Clears body_as_dma and the padding too, so no stale heap bytes reach the peer.
  memset(h, 0, sizeof(*h));
  h->channel_id = channel_id;
  h->type = type;
}

void MessageImpl::AttachPayload(const HardwareBuffer* payload) {
  MessageHeader* h = mutable_header();
  if (payload == nullptr) {
    h->payload_id = 0;
    record_.dma_address = 0;
    record_.dma_size = 0;
    record_.dma_kind = kDmaFromVaddr;
    return;
  }
  h->payload_id = payload->GetId();
  // A size of 0 is how the rest of the class recognises that there is no DMA part.
  record_.dma_size = payload->GetSize();
  DescribeDmaBuffer(*payload, &record_);
}

void MessageImpl::ApplyLargeBodyRule() {
  // Needs AttachPayload to have run, as a payload rules out DMA for the body. A body of 12272
  // bytes still goes inline, and one of 12273 goes by DMA.
  if (record_.dma_size == 0 && record_.body_size > kMaxInlineMessageSize) SendBodyAsDma();
}

bool MessageImpl::IsBodyAsDma() const {
  const MessageHeader* h = header();
  return h != nullptr && h->body_as_dma == 1;
}

bool MessageImpl::SendBodyAsDma() {
  if (record_.dma_size != 0 && !IsBodyAsDma()) {
    LOG(ERROR) << "Could not send message body as DMA since payload is present.";
    return false;
  }
  // A second pass would compute the DMA size from the shortened body_size, 16 - 16 = 0, and lose
  // the body.
  if (IsBodyAsDma()) return true;
  if (header() == nullptr) return false;
  // Taken before body_size is cut to the header. For 20000 bytes, body_size goes from 20016 to 16
  // and dma_size becomes 20000. The bytes stay in place, so the message must outlive the send.
  record_.dma_size = record_.body_size - sizeof(MessageHeader);
  record_.dma_address = reinterpret_cast<uintptr_t>(GetBodyMutable());
  record_.dma_kind = kDmaFromVaddr;
  record_.body_size = sizeof(MessageHeader);
  mutable_header()->body_as_dma = 1;
  return true;
}

void MessageImpl::AdoptDmaBody(std::unique_ptr<HardwareBuffer> buffer) {
  // Read before the move empties `buffer`. The received bytes themselves do not move, so the
  // address stays valid. dma_size is left as it was.
  record_.dma_address = reinterpret_cast<uintptr_t>(buffer->GetVaddr());
  record_.dma_kind = kDmaFromVaddr;
  dma_body_ = std::move(buffer);
}

bool MessageImpl::ToProto(google::protobuf::MessageLite* proto) const {
  if (proto == nullptr || GetType() != kMessageTypeProto) {
    LOG(ERROR) << "Failed to convert to proto, type " << GetType();
    return false;
  }
  const size_t size = GetBodySize();
  if (size > INT_MAX) return false;
  // GetBody is null here, but zero bytes are a valid protobuf encoding with all fields at their
  // defaults.
  if (size == 0) return proto->ParseFromArray("", 0);
  return proto->ParseFromArray(GetBody(), static_cast<int>(size));
}

int32_t MessageImpl::GetChannelId() const {
  const MessageHeader* h = header();
  return h != nullptr ? h->channel_id : -1;
}

int32_t MessageImpl::GetType() const {
  const MessageHeader* h = header();
  return h != nullptr ? h->type : -1;
}

int32_t MessageImpl::GetPayloadId() const {
  const MessageHeader* h = header();
  return h != nullptr ? h->payload_id : 0;
}

const void* MessageImpl::GetBody() const {
  if (GetBodySize() == 0) return nullptr;
  if (IsBodyAsDma())
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(record_.dma_address));
  return static_cast<const char*>(record_.body) + sizeof(MessageHeader);
}

size_t MessageImpl::GetBodySize() const {
  if (header() == nullptr) return 0;
  if (IsBodyAsDma()) return static_cast<size_t>(record_.dma_size);
  return static_cast<size_t>(record_.body_size - sizeof(MessageHeader));
}

size_t MessageImpl::GetPayloadSize() const {
  // Here dma_size counts body bytes, and reporting them would make a handler try to receive a
  // payload that does not exist.
  if (IsBodyAsDma()) return 0;
  return static_cast<size_t>(record_.dma_size);
}

}  // namespace quarn
