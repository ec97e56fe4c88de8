// The fake IPU driver's CPU execution of tagged cluster programs. A launch
// runs from the loading of a tagged program into an STP (by the processor
// set-up command, or by DMA into its instruction memory) to the unbinding
// of that STP's interrupt. While any launch is open, transfers between DRAM
// and line buffers move no bytes; they only complete. At the unbinding, if
// the STP ran and no interrupt wait failed, the model registered under the
// tag's cluster name is called once with the DRAM images of the launch's
// channels and the late values the tag names; a wait that ends with every
// interrupt it needs calls the models of the launches that ran before it
// answers, so that a model's failure fails that wait. That holds for a
// launch whose transfers the host started one by one (a whole job, one
// wait), and for a queued launch (stripes that start their transfers as
// they are set up, each with a wait of its own) once its outputs cover
// whole rows of their memories; before that its call waits, at the latest
// for the unbinding, where a failure can only be logged. Without a model the
// outputs keep their bytes. Used under the fake's lock; the model call it hands
// back runs without it.
#ifndef PLATFORM_FAKE_MOSARO_CLUSTER_LAUNCH_H_
#define PLATFORM_FAKE_MOSARO_CLUSTER_LAUNCH_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/fake_mosaro/cluster_tag.h"

namespace platform {

struct ClusterImage;

// A DRAM endpoint of a transfer as its record gives it.
struct ClusterDram {
  int32_t kind = 0;  // 1 user address, 2 shared descriptor.
  uint64_t host_address = 0;
  int32_t share_fd = -1;
  int64_t share_offset = 0;
  uint64_t length = 0;
};

// The image part of a transfer record (its bytes 8-47).
struct ClusterDmaImage {
  uint64_t plane_stride = 0;
  int32_t width = 0, height = 0;
  int32_t image_offset_x = 0, image_offset_y = 0;
  int32_t row_stride = 0;
  int32_t bits = 0, planes = 0, components = 0;
  static ClusterDmaImage FromRecord(const uint8_t* image_part);
};

// Shapes of the STPs' memories that the value reads need.
struct ClusterMemoryShape {
  int32_t simd_width = 16;
  int32_t simd_height = 16;
  int32_t lane_group_width = 4;
  int32_t lane_group_height = 2;
};

class ClusterLaunches {
 public:
  // An STP memory (2 scalar constant, 3 scalar data, 4 vector) and its size.
  using MemoryReader = std::function<const uint8_t*(int32_t stp_id, int kind, size_t* size)>;

  explicit ClusterLaunches(const ClusterMemoryShape& shape);
  ~ClusterLaunches();

  // A program set up on `stp_id` by the register route.
  void ProgramLoaded(int32_t stp_id, const uint8_t* program, size_t size);
  // `stp_id`'s instruction memory after a DMA write: each 16-byte group
  // holds its bytes in reverse.
  void InstructionMemoryLoaded(int32_t stp_id, const uint8_t* memory, size_t size);
  bool Open() const { return !launches_.empty(); }
  // A DRAM to line-buffer (type 0) or line-buffer to DRAM (type 2) set-up.
  void TransferSetUp(int32_t channel, int32_t type, const ClusterDmaImage& image,
                     const ClusterDram& dram);
  // The host started the transfer of `channel` by its own command.
  void TransferStarted(int32_t channel);
  void ProcessorStarted(int32_t stp_id);
  // An interrupt wait failed: no open launch calls its model.
  void WaitFailed();
  // A reset of the IPU ends every launch without a model call.
  void Reset();
  // A model call returns the model's error (0 when it computed its outputs).
  using ModelCall = std::function<int32_t()>;
  // Closes the launch of `stp_id`; its model call when one is due (empty
  // otherwise), to be run without the fake's lock.
  ModelCall StpInterruptUnbound(int32_t stp_id, const MemoryReader& read);
  // A wait ended with what it needed: the model calls of the launches that
  // ran, each made once (a later set-up of the launch makes it due again).
  std::vector<ModelCall> WaitEnded(const MemoryReader& read);

  struct SetUp {
    int32_t type;
    ClusterDmaImage image;
    ClusterDram dram;
  };
  struct Region;
  struct Mappings;

 private:
  struct Launch {
    ClusterTag tag;
    bool ran = false;
    bool failed = false;
    bool modelled = false;
    bool started_by_host = false;
    std::map<int32_t, std::vector<SetUp>> set_ups;  // By channel.
  };
  void Load(int32_t stp_id, const uint8_t* bytes, size_t size);
  // Whether every output's set-ups join into an image of a shared memory
  // that starts on a row and covers whole rows, told from the set-ups alone.
  static bool OutputsCoverWholeRows(const Launch& launch);
  // `whole_rows`: no call unless every output covers whole rows of its memory.
  ModelCall Call(const Launch& launch, int32_t stp_id, const MemoryReader& read,
                 bool whole_rows = false);

  // The whole shared memory of `fd` into `out` (mapped once while launches
  // are open), or false.
  bool MapMemory(int fd, Mappings* mappings, ClusterImage* out);
  // Once no launch is open, the memories are let go.
  void ForgetMappingsWhenIdle();

  const ClusterMemoryShape shape_;
  std::map<int32_t, Launch> launches_;  // By STP id.
  // Device, inode and size of a mapped memory.
  using MemoryKey = std::tuple<uint64_t, uint64_t, int64_t>;
  std::map<MemoryKey, std::shared_ptr<Region>> mapped_;
};

}  // namespace platform

#endif  // PLATFORM_FAKE_MOSARO_CLUSTER_LAUNCH_H_
