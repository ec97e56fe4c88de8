// The cluster tag at the start of a kernel program's binary: it tells the
// fake IPU driver which cluster a program belongs to, which DMA channel
// carries which transfer, and where the late values a CPU model reads lie.
//
//   CALYRA-CLUSTER 1\n
//   cluster <pipeline name>\n
//   channel <id> <in|out> <transfer name>\n                       (any number)
//   value <name> <stp id> <const|scalar|vector|broadcast> <byte offset> <entries> <bits>\n
//   end\n
//
// Names contain no blanks; the whole tag is at most 4 KiB. Bytes after it
// are the program's own.
#ifndef PLATFORM_FAKE_MOSARO_CLUSTER_TAG_H_
#define PLATFORM_FAKE_MOSARO_CLUSTER_TAG_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/device/device.h"

namespace platform {

constexpr size_t kMaxClusterTagBytes = 4096;

struct ClusterTag {
  struct Channel {
    int32_t id = 0;
    bool out = false;
    std::string transfer;
  };
  enum class Memory { kConst, kScalar, kVector, kBroadcast };
  struct Value {
    std::string name;
    int32_t stp_id = 0;
    Memory memory = Memory::kConst;
    int64_t byte_offset = 0;
    int32_t entries = 0;
    int32_t bits = 16;
  };
  std::string cluster;
  std::vector<Channel> channels;
  std::vector<Value> values;
};

// True and `*tag` filled when `bytes` start with a well-formed tag. Bytes
// without the first line give false quietly; a malformed or over-long tag
// is logged and gives false too (the program counts as untagged).
CALYRA_PLATFORM_EXPORT bool ParseClusterTag(const uint8_t* bytes, size_t size, ClusterTag* tag);

}  // namespace platform

#endif  // PLATFORM_FAKE_MOSARO_CLUSTER_TAG_H_
