// The kernel interface of the co-processor link driver: the two device nodes,
// the ioctl numbers and the records they take. These layouts are shared with
// the driver and must not change; they are the same on 32- and 64-bit builds.
#ifndef SYSTEM_COMM_QUARN_COMM_LINK_ABI_H_
#define SYSTEM_COMM_QUARN_COMM_LINK_ABI_H_

#include <cstddef>
#include <cstdint>

namespace quarn {

// Node of the co-processor side (type 1) and of the application-processor
// side (type 0).
inline constexpr char kQuarnServerNode[] = "/dev/quarncomm-server";
inline constexpr char kQuarnClientNode[] = "/dev/quarncomm-client";

// Largest body buffer (16-byte header and inline body) the driver carries.
inline constexpr uint64_t kMaxInlineMessageSize = 12288;

// Buffer kinds of LinkBufferDescriptor::kind.
inline constexpr uint32_t kLinkBufferBody = 0;   // plain body transfer
inline constexpr uint32_t kLinkBufferVaddr = 1;  // DMA from a virtual address
inline constexpr uint32_t kLinkBufferIon = 2;    // DMA from an ION buffer region

// Argument of SendMessage and WaitMessage. Zero-filled before use.
struct LinkMessageDescriptor {
  uint64_t message_id;   // out: assigned by the driver
  uint64_t reserved0;    // always 0
  uint32_t body_size;    // SendMessage in / WaitMessage out: body buffer bytes
  uint32_t dma_size;     // SendMessage in / WaitMessage out: DMA part bytes
  uint64_t reserved1;    // always 0
  int32_t wait_timeout;  // WaitMessage in: milliseconds, -1 for no limit
  uint32_t padding;
};

// Argument of WriteData, ReadData, SendDma and ReceiveDma. Zero-filled before
// use. A ReceiveDma with address 0 and size 0 discards (cancels) the DMA part.
struct LinkBufferDescriptor {
  uint64_t message_id;   // the message the transfer belongs to
  uint64_t address;      // virtual address; 0 for an ION buffer and for a cancel
  int32_t fd;            // ION descriptor for kind 2, else -1
  uint32_t kind;         // kLinkBuffer*
  uint32_t size;         // bytes to transfer
  int32_t wait_timeout;  // milliseconds, -1 for no limit
  uint32_t offset;       // kind 2: byte offset into the ION buffer, else 0
  uint32_t width;        // kind 2: bytes per row, else the size
  uint32_t stride;       // kind 2: bytes between row starts, else the size
  uint32_t padding;
};

static_assert(sizeof(LinkMessageDescriptor) == 40, "driver record size");
static_assert(offsetof(LinkMessageDescriptor, body_size) == 16, "driver record layout");
static_assert(offsetof(LinkMessageDescriptor, dma_size) == 20, "driver record layout");
static_assert(offsetof(LinkMessageDescriptor, wait_timeout) == 32, "driver record layout");
static_assert(sizeof(LinkBufferDescriptor) == 48, "driver record size");
static_assert(offsetof(LinkBufferDescriptor, fd) == 16, "driver record layout");
static_assert(offsetof(LinkBufferDescriptor, size) == 24, "driver record layout");
static_assert(offsetof(LinkBufferDescriptor, offset) == 32, "driver record layout");
static_assert(offsetof(LinkBufferDescriptor, stride) == 40, "driver record layout");

// ioctl numbers, all of type 0xea. The register ioctl takes the service id by
// value; every other one but shut-down takes a pointer to the record named.
inline constexpr unsigned long kIoctlRegister = 0x4004ea00;          // int service id
inline constexpr unsigned long kIoctlSendMessage = 0xc008ea01;       // LinkMessageDescriptor
inline constexpr unsigned long kIoctlReadData = 0x4008ea02;          // LinkBufferDescriptor
inline constexpr unsigned long kIoctlWriteData = 0x4008ea03;         // LinkBufferDescriptor
inline constexpr unsigned long kIoctlSendDma = 0x4008ea04;           // short form
inline constexpr unsigned long kIoctlReceiveDma = 0x4008ea05;        // short form
inline constexpr unsigned long kIoctlWaitMessage = 0xc008ea07;       // LinkMessageDescriptor
inline constexpr unsigned long kIoctlShutdown = 0x0000ea08;          // no argument
inline constexpr unsigned long kIoctlSendDmaRegion = 0x4030ea0c;     // long form
inline constexpr unsigned long kIoctlReceiveDmaRegion = 0x4030ea0d;  // long form

// The short DMA forms describe a contiguous transfer; the long forms are
// needed as soon as the region has an offset or rows narrower than the size or
// spaced apart from each other.
inline bool NeedsRegionForm(const LinkBufferDescriptor& d) {
  return d.offset != 0 || d.width != d.size || d.stride != d.width;
}

}  // namespace quarn

#endif  // SYSTEM_COMM_QUARN_COMM_LINK_ABI_H_
