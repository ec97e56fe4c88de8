// A fake IPU driver for "/dev/mosaro". It answers every documented command,
// keeps the records it received in a journal while a test asks for one
// (bounded, so a long-running process stays in constant memory), models unit ownership, line
// buffers, DMA transfers, stencil processors, interrupts with waits,
// performance monitors and MIPI streams, and can be told to fail commands.
//
// Its memories (line-buffer pools, stencil-processor memories) are real host
// memory: a DMA transfer moves real bytes, and a hook called when a stencil
// program starts can compute on those memories on the CPU.
//
// Records are read at the documented offsets and never past the length the
// command defines (or, for the variable wait and histogram records, past the
// length that the documented counts give, after checking those counts).
// Thread-safe; a wait blocks until its interrupts arrive, its budget runs
// out or CancelWaits() is called.
#ifndef PLATFORM_FAKE_MOSARO_FAKE_MOSARO_H_
#define PLATFORM_FAKE_MOSARO_FAKE_MOSARO_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/device/device.h"
#include "platform/fake_mosaro/cluster_launch.h"

namespace platform {

struct FakeMosaroOptions {
  // Answered by the capabilities command.
  uint32_t version_major = 1;
  uint32_t version_minor = 0;
  uint32_t version_increment = 0;
  uint32_t hardware_id = 3;
  uint32_t num_stps = 1;
  uint32_t num_interrupts = 48;
  uint32_t num_lbps = 1;
  uint32_t num_dma_channels = 16;
  bool is_simulator = false;
  bool is_fpga = false;
  // Memory shapes.
  uint32_t instruction_memory_entries = 2048;
  uint32_t instruction_width_in_words = 8;
  uint32_t scalar_memory_entries = 1024;
  uint32_t const_memory_entries = 1024;
  uint32_t vector_memory_words = 512;
  uint32_t simd_width = 16;  // The lane array.
  uint32_t simd_height = 16;
  uint32_t lane_group_width = 4;
  uint32_t lane_group_height = 2;
  uint32_t sheet_width = 20;  // Lane array plus halo.
  uint32_t sheet_height = 20;
  uint32_t lbp_size_bytes = 128 * 1024;
  uint32_t max_line_buffers = 16;
  uint32_t num_mipi_input_streams = 12;
  uint32_t num_mipi_output_streams = 2;
  // Units must be allocated by the descriptor before it uses them.
  bool require_ownership = false;
  // Budget a wait spends when it returns without blocking.
  int64_t wait_cost_ns = 0;
};

// The options of the built-in configuration of `hardware_id`; fatal for an
// unknown id.
CALYRA_PLATFORM_EXPORT FakeMosaroOptions FakeMosaroOptionsForHardwareId(uint32_t hardware_id);

class CALYRA_PLATFORM_EXPORT FakeMosaro : public FakeDevice {
 public:
  struct JournalEntry {
    int fd;
    unsigned long command;
    uint64_t value;               // The argument itself (by-value commands).
    std::vector<uint8_t> record;  // The record as received (record commands).
    int result;                   // 0 or a positive answer; -errno on failure.
  };

  // A stencil program starting. The hook runs without the fake's lock held;
  // memories stay valid for the fake's lifetime.
  struct ProgramStart {
    int32_t stp_id;
    std::vector<uint8_t> program;
    FakeMosaro* device;
  };
  using ProgramStartHook = std::function<void(const ProgramStart&)>;

  explicit FakeMosaro(const FakeMosaroOptions& options);
  ~FakeMosaro() override;

  int Open(int flags) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  int Close(int fd) override;
  bool Present() override { return present_; }

  void SetPresent(bool present) { present_ = present; }
  const FakeMosaroOptions& options() const { return options_; }

  // The journal keeps the newest kMaxJournalEntries entries, and drops the
  // oldest beyond kMaxJournalBytes of records in all. It is kept when the
  // fake is made while ANDROID_LOG_CAPTURE is "1" (as for every registered
  // test), or from the first ClearJournal or SetJournaling(true) on;
  // otherwise nothing is kept.
  static constexpr size_t kMaxJournalEntries = size_t{1} << 18;
  static constexpr size_t kMaxJournalBytes = size_t{32} << 20;
  std::vector<JournalEntry> Journal() const;
  // The journal entries of one command.
  std::vector<JournalEntry> JournalOf(unsigned long command) const;
  // Empties the journal and keeps it from now on: a test's way of asking
  // for the commands that follow.
  void ClearJournal();
  // Turns the journal on or off; off drops what was kept.
  void SetJournaling(bool on);

  // The next `times` calls of `command` fail with `err` (journaled, no effect).
  void FailNext(unsigned long command, int err, int times = 1);

  // Makes an interrupt pending (as if the unit behind it signalled).
  void RaiseInterrupt(uint32_t interrupt_id, int32_t error = 0, uint16_t data = 0);
  // Ends every blocked wait, and the next one, with ECANCELED.
  void CancelWaits();

  void SetProgramStartHook(ProgramStartHook hook);
  // A program run ends with its processor disabled and raises nothing. This
  // scripts a stop at a debug point instead: at the next start of STP
  // `stp_id` its bound interrupt is raised with payload `code`, and the
  // processor stays enabled and stalled until it is resumed (the resume then
  // finishes the run without running the program again).
  void ScriptStpInterrupt(int32_t stp_id, uint16_t code);

  // Memories: pointer and size in bytes; stable for the fake's lifetime.
  uint8_t* LbpMemory(uint32_t pool_id, size_t* size);
  // kind: 1 instruction, 2 scalar constant, 3 scalar data, 4 vector memory.
  uint8_t* StpMemory(int32_t stp_id, int kind, size_t* size);

  // Who owns a unit: the descriptor, or -1.
  int OwnerOfProcessor(int32_t stp_id) const;
  int OwnerOfDmaChannel(int32_t channel_id) const;

  // Histogram counters of one STP, as the next read returns them.
  void SetHistogram(int32_t stp_id, uint32_t disabled, uint32_t running,
                    const std::vector<uint32_t>& stalled);
  // Counter values the next monitor read returns.
  struct PmonCounter {
    int64_t count = 0;
    int32_t accumulator = 0;
    bool count_overflow = false;
    bool accumulator_overflow = false;
    bool accumulator_underflow = false;
  };
  PmonCounter GetPmonCounter(int32_t block, int32_t core, int32_t counter) const;
  void SetPmonCounter(int32_t block, int32_t core, int32_t counter, const PmonCounter& value);
  uint64_t EnabledMipiInputStreams() const;
  uint64_t EnabledMipiOutputStreams() const;

 private:
  enum class Unit { kStp, kLbp, kDma, kInterrupt, kMipiIn, kMipiOut };
  struct Dram {
    int32_t kind = 0;
    uint64_t host_address = 0;
    int32_t share_fd = -1;
    int64_t share_offset = 0;
    uint64_t length = 0;
  };
  struct Lbp {
    int32_t pool_id = 0, lb_id = 0, ptr_id = 0;
  };
  struct Stp {
    int32_t memory_type = 0, stp_id = 0, address = 0;
  };
  struct Transfer {
    bool set_up = false;
    int32_t type = 0;
    Dram dram;
    Lbp lbp;
    Stp stp;
    bool auto_start = false;
    std::vector<uint8_t> staged;  // Bytes waiting for the read-back.
    bool done = false;
  };
  struct LineBuffer {
    int32_t fb_base_addr = 0;
    int32_t fb_rows = 0;
    int32_t image_width = 0;
  };
  struct Processor {
    std::vector<uint8_t> program;
    bool enabled = false;
    bool stalled = false;
    uint32_t pc = 0;
    std::vector<uint8_t> instruction, scalar_constant, scalar_data, vector, registers;
    uint32_t hist_disabled = 0, hist_running = 0;
    std::vector<uint32_t> hist_stalled;
  };
  struct Pending {
    uint64_t timestamp;
    int32_t error;
    uint16_t data;
  };

  // Each returns 0 (or a positive answer) or -errno; called with mu_ held.
  int Dispatch(std::unique_lock<std::mutex>& lock, int fd, unsigned long request, void* arg,
               bool* run_program, int32_t* started_stp);
  // Dispatch's groups of requests: each answers its own and gives nullopt
  // for any other.
  std::optional<int> DispatchUnits(std::unique_lock<std::mutex>& lock, int fd,
                                   unsigned long request, void* arg);
  std::optional<int> DispatchDma(std::unique_lock<std::mutex>& lock, int fd, unsigned long request,
                                 void* arg);
  std::optional<int> DispatchMemories(int fd, unsigned long request, void* arg);
  std::optional<int> DispatchProcessors(int fd, unsigned long request, void* arg, bool* run_program,
                                        int32_t* started_stp);
  std::optional<int> DispatchMonitorsAndStreams(int fd, unsigned long request, void* arg);
  int Allocate(int fd, Unit unit, uint32_t id);
  int Release(int fd, Unit unit, uint32_t id);
  bool InRange(Unit unit, uint32_t id) const;
  int CheckOwner(int fd, Unit unit, uint32_t id) const;
  int SetupTransfer(int fd, const uint8_t* record, bool second_generation);
  int RunTransfer(uint32_t channel);
  int Wait(std::unique_lock<std::mutex>& lock, uint8_t* record);
  int AllocateBulk(std::unique_lock<std::mutex>& lock, int fd, const uint8_t* record);
  void RaiseLocked(uint32_t interrupt_id, int32_t error, uint16_t data);
  void RaiseBound(const std::map<uint32_t, int32_t>& bindings, uint32_t unit);
  // Host bytes of a DRAM endpoint, or null with -errno in *error.
  uint8_t* MapDram(const Dram& dram, void** mapping, size_t* mapping_size, int* error);
  Processor* ProcessorFor(uint32_t stp_id);
  // The shared monitors (bus interface, MMU, DMA) must be claimed first; a
  // line-buffer pool's or stencil processor's monitor goes with the unit.
  bool PmonUsable(int32_t block) const {
    return block == 3 || block == 4 || pmon_allocated_.count(block) > 0;
  }

  const FakeMosaroOptions options_;
  bool present_ = true;
  std::map<int32_t, uint16_t> scripted_stp_interrupts_;  // STP id -> payload.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Adds to the bounded journal; mu_ held.
  void AddToJournal(JournalEntry entry);
  std::deque<JournalEntry> journal_;
  size_t journal_bytes_ = 0;
  bool journaling_;
  std::map<unsigned long, std::pair<int, int>> failures_;  // command -> (errno, times)
  std::map<std::pair<int, uint32_t>, int> owners_;         // (unit, id) -> fd
  std::vector<std::vector<uint8_t>> lbp_memory_;
  std::map<std::pair<int32_t, int32_t>, LineBuffer> line_buffers_;
  std::vector<Transfer> transfers_;
  std::vector<Processor> processors_;  // Index: STP id - 1.
  std::map<uint32_t, int32_t> dma_bindings_, stp_bindings_, mipi_in_bindings_, mipi_out_bindings_;
  std::map<uint32_t, Pending> pending_;
  uint64_t clock_ns_ = 1000;
  uint64_t cancel_generation_ = 0;
  bool cancel_next_ = false;
  // Whether the last wait ended with every interrupt it required.
  bool wait_complete_ = false;
  uint64_t histogram_mask_ = 0;
  std::set<int32_t> pmon_allocated_;
  std::map<std::tuple<int32_t, int32_t, int32_t>, PmonCounter> pmon_counters_;
  std::map<uint32_t, std::vector<uint8_t>> mipi_in_setup_, mipi_out_setup_;
  uint64_t mipi_in_enabled_ = 0, mipi_out_enabled_ = 0;
  ProgramStartHook hook_;
  // Tagged cluster programs run by their CPU models.
  ClusterLaunches cluster_launches_;
};

// The process-wide fake that CalyraRegisterFakeDriver() registers on
// "/dev/mosaro": the built-in options of hardware id 6, or of the id that
// the environment variable CALYRA_FAKE_MOSARO_HARDWARE_ID names (an unknown
// id is fatal, as for FakeMosaroOptionsForHardwareId). Made on first use and
// never destroyed. In-process tests make and register their own instances.
CALYRA_PLATFORM_EXPORT FakeMosaro& FakeMosaroInstance();

}  // namespace platform

// The entry the preload shim calls after loading this library
// (CALYRA_FAKE_DRIVERS): routes "/dev/mosaro" to FakeMosaroInstance().
extern "C" CALYRA_PLATFORM_EXPORT void CalyraRegisterFakeDriver();

#endif  // PLATFORM_FAKE_MOSARO_FAKE_MOSARO_H_
