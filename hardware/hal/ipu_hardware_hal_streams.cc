// Performance monitors and MIPI streams of the hardware access layer.
#include <errno.h>

#include "base/logging.h"
#include "hardware/hal/ioctl_result.h"
#include "hardware/hal/ipu_driver_commands.h"
#include "hardware/hal/ipu_hardware_hal.h"
#include "platform/device/device.h"

namespace hardware {

using namespace mosaro_driver;  // NOLINT: the driver's command names.
using internal::IoctlResult;

namespace {

// Sends performance monitor and MIPI stream requests to the driver as ioctls. Commands with
// several parameters fill a zeroed record first, while stream resets, cleanups and unbinds pass
// the bare id. The monitor calls that build a record first stop fatally on a block outside BIF to
// STP. The public MIPI methods settle the direction and the stream mask, then meet in shared
// helpers whose input argument picks the in or out command. Failures are logged and returned as
// negative numbers, except in monitor allocation and release, which hand back the raw result.
void CheckBlock(PerformanceMonitorBlock block) {
  // An enum variable can hold a number cast from outside its named values, so both ends of the
  // range are tested.
  if (block < BIF || block > STP) LOG_UNREACHABLE();
}

// The driver's order is sel, mask, match, inv, which is not the order of the source struct's
// fields. For example, the initialiser {true, 1, 2, 3} sets inv, sel, match and mask, and goes out
// as 1, 3, 2, 1.
void FillOperation(const PerformanceMonitorOperation& op, int32_t out[4]) {
  out[0] = op.sel;
  out[1] = op.mask;
  out[2] = op.match;
  out[3] = op.inv ? 1 : 0;
}

}  // namespace

// The block number itself is the ioctl argument, cast to a pointer, so there is no record to fill:
// DMA travels as the value 2. The second parameter is unnamed because it is not sent.
int IpuHardwareHal::PerformanceMonitorAllocate(PerformanceMonitorBlock block, int32_t) {
  // The caller logs; the raw result (0, or -1 with errno) is handed back.
  return platform::dev::Ioctl(fd_, MO_PMON_ALLOCATE,
                              reinterpret_cast<void*>(static_cast<uintptr_t>(block)));
}

// Passes the block by value as allocation does, and also returns the raw result without logging.
int IpuHardwareHal::PerformanceMonitorRelease(PerformanceMonitorBlock block) {
  return platform::dev::Ioctl(fd_, MO_PMON_RELEASE,
                              reinterpret_cast<void*>(static_cast<uintptr_t>(block)));
}

// Mode, threshold and both operations travel in one record, so a caller has to supply the whole
// configuration on each write.
int IpuHardwareHal::PerformanceMonitorConfigWrite(PerformanceMonitorBlock block, int32_t core_id,
                                                  int32_t counter_id,
                                                  const PerformanceMonitorConfig& config) {
  CheckBlock(block);
  // Modes 0 to 6 are accepted; 7 or -1 ends the process before an ioctl is issued.
  if (config.mode < 0 || config.mode > 6) LOG_UNREACHABLE();
  PmonConfig record = {};
  record.block = block;
  record.core_id = core_id;
  record.counter_id = counter_id;
  record.mode = config.mode;
  record.threshold = config.threshold;
  FillOperation(config.increment, record.increment);
  FillOperation(config.decrement, record.decrement);
  // The string names the call in the log line written on failure, in the form
  // "PerformanceMonitorEnable failed, error = -1".
  return IoctlResult(Ioctl(MO_PMON_CONFIG_WRITE, &record), "PerformanceMonitorConfigWrite");
}

// The record travels both ways: block, core and counter select what to read, and the driver fills
// in the rest of the same record.
int IpuHardwareHal::PerformanceMonitorValueRead(PerformanceMonitorBlock block, int32_t core_id,
                                                int32_t counter_id,
                                                PerformanceMonitorValue* value) {
  CheckBlock(block);
  PmonValue record = {};
  record.block = block;
  record.core_id = core_id;
  record.counter_id = counter_id;
  const int ret = IoctlResult(Ioctl(MO_PMON_VALUE_READ, &record), "PerformanceMonitorValueRead");
  // Returning here leaves *value untouched, so after a failure the caller still has what it held
  // before.
  if (ret < 0) return ret;
  value->count = record.count;
  value->accumulator = record.accumulator;
  // The record holds its flags as small integers; a nonzero one becomes true.
  value->count_overflow = record.count_overflow != 0;
  value->accumulator_overflow = record.accumulator_overflow != 0;
  value->accumulator_underflow = record.accumulator_underflow != 0;
  return 0;
}

// Sends the same record type as the read, but with the count, accumulator and flags filled in by
// the caller. The three flags are written too, so passing false for one sends a 0 rather than
// leaving it out.
int IpuHardwareHal::PerformanceMonitorValueWrite(PerformanceMonitorBlock block, int32_t core_id,
                                                 int32_t counter_id,
                                                 const PerformanceMonitorValue& value) {
  CheckBlock(block);
  PmonValue record = {};
  record.block = block;
  record.core_id = core_id;
  record.counter_id = counter_id;
  record.count = value.count;
  record.accumulator = value.accumulator;
  record.count_overflow = value.count_overflow ? 1 : 0;
  record.accumulator_overflow = value.accumulator_overflow ? 1 : 0;
  record.accumulator_underflow = value.accumulator_underflow ? 1 : 0;
  return IoctlResult(Ioctl(MO_PMON_VALUE_WRITE, &record), "PerformanceMonitorValueWrite");
}

// Starting and stopping share this command, told apart by the enable field. The channel ids and
// the read pointer are sent in both cases, so a caller that stops a monitor still passes values
// for them.
int IpuHardwareHal::PerformanceMonitorEnable(PerformanceMonitorBlock block, int32_t core_id,
                                             bool enable, int32_t channel_id0, int32_t channel_id1,
                                             int32_t read_pointer) {
  CheckBlock(block);
  PmonEnable record = {};
  record.block = block;
  record.core_id = core_id;
  record.enable = enable ? 1 : 0;
  record.channel_id0 = channel_id0;
  record.channel_id1 = channel_id1;
  record.read_pointer = read_pointer;
  return IoctlResult(Ioctl(MO_PMON_ENABLE, &record), "PerformanceMonitorEnable");
}

// MIPI streams.

int IpuHardwareHal::SetupMipiStream(bool input, int32_t stream_id,
                                    const osk_hal::MipiStreamConfig& stream_config, bool enable) {
  // The sign rule depends on the direction: an input stripe height must be above 0, while an
  // output one may be negative but not 0. A height of -4 therefore passes for output and is fatal
  // for input.
  if (input) {
    CHECK_GT(stream_config.stripe_height(), 0);
  } else {
    CHECK_NE(stream_config.stripe_height(), 0);
  }
  MipiStream record = {};
  record.stream_id = stream_id;
  record.value1 = stream_config.value1;
  record.value2 = stream_config.value2;
  record.value5 = stream_config.value5;
  // value3 and value4 are narrowed to 32 bits for the record, so 0x100000003 is sent as 3.
  record.value3 = static_cast<int32_t>(stream_config.value3);
  record.value4 = static_cast<int32_t>(stream_config.value4);
  record.value8 = stream_config.value8;
  record.value10 = stream_config.value10;
  record.stripe_height = stream_config.stripe_height();
  // These two fields are sent for input streams alone. An output record keeps the 0 from its
  // initialisation, whatever the configuration holds.
  if (input) {
    record.value7 = stream_config.value7;
    record.value9 = stream_config.value9;
  }
  record.enable = enable ? 1 : 0;
  // Set to 1 for both directions, and also when enable is false.
  record.one = 1;
  // Both directions use the same record type, so the command alone tells the driver which kind of
  // stream is meant.
  const int ret = Ioctl(input ? MO_SETUP_MIPI_IN_STREAM : MO_SETUP_MIPI_OUT_STREAM, &record);
  if (ret < 0) {
    LOG(ERROR) << (input ? "mipi input stream" : "mipi output stream") << stream_id
               << ": unable to configure , error = " << ret;
    return ret;
  }
  return 0;
}

int IpuHardwareHal::SetupMipiInputStream(int32_t stream_id, const osk_hal::MipiStreamConfig& config,
                                         bool enable) {
  return SetupMipiStream(true, stream_id, config, enable);
}

int IpuHardwareHal::SetupMipiOutputStream(int32_t stream_id,
                                          const osk_hal::MipiStreamConfig& config, bool enable) {
  return SetupMipiStream(false, stream_id, config, enable);
}

namespace {
// Sets one bit per id, so {0, 2} gives 1 | 4 = 5 and a repeated id changes nothing. An empty list
// would give 0, which is why the callers test for it first.
uint64_t StreamMask(const std::vector<int32_t>& ids) {
  uint64_t mask = 0;
  // The 64-bit one and the remainder keep the shift within the width of the type, since shifting
  // by 64 or more is undefined. The cast to unsigned keeps the remainder from being negative.
  for (int32_t id : ids) mask |= uint64_t{1} << (static_cast<uint32_t>(id) % 64);
  return mask;
}
uint64_t StreamMask(int32_t id) { return uint64_t{1} << (static_cast<uint32_t>(id) % 64); }
}  // namespace

// Common path of the enable methods. They pass either a mask with all false, or mask 0 with all
// true.
int IpuHardwareHal::EnableMipiStreams(bool input, uint64_t mask, bool all, int32_t count,
                                      bool flag) {
  MipiEnable record = {};
  record.stream_mask = static_cast<int32_t>(mask);
  record.count = count;
  // A count of -1 is sent twice, as the count itself and as this separate marker. Other counts
  // leave the marker 0.
  record.count_is_minus_one = count == -1 ? 1 : 0;
  record.all_streams = all ? 1 : 0;
  // The flag reaches the driver for input streams alone; for output the field is 0 whatever was
  // passed.
  record.flag = input && flag ? 1 : 0;
  const int ret = Ioctl(input ? MO_ENABLE_MIPI_IN_STREAMS : MO_ENABLE_MIPI_OUT_STREAMS, &record);
  if (ret < 0) {
    LOG(ERROR) << (input ? "unable to enable mipi input streams, error = "
                         : "unable to enable mipi output streams, error = ")
               << ret;
    return ret;
  }
  return 0;
}

// Counterpart of EnableMipiStreams with a smaller record: a mask and the all marker, with no count
// or flag.
int IpuHardwareHal::DisableMipiStreams(bool input, uint64_t mask, bool all) {
  MipiDisable record = {};
  record.stream_mask = static_cast<int32_t>(mask);
  record.all_streams = all ? 1 : 0;
  const int ret = Ioctl(input ? MO_DISABLE_MIPI_IN_STREAMS : MO_DISABLE_MIPI_OUT_STREAMS, &record);
  if (ret < 0) {
    LOG(ERROR) << (input ? "unable to disable mipi input streams, error = "
                         : "unable to disable mipi output streams, error = ")
               << ret;
    return ret;
  }
  return 0;
}

namespace {
// Lets the list methods log and return in one statement. They call it before building a mask, so
// an empty list fails with -EINVAL and no ioctl is issued.
int NoStreams() {
  LOG(ERROR) << "no streams specified\n";
  return -EINVAL;
}
}  // namespace

int IpuHardwareHal::EnableMipiInputStream(int32_t stream_id, int32_t count, bool flag) {
  return EnableMipiStreams(true, StreamMask(stream_id), false, count, flag);
}
int IpuHardwareHal::EnableMipiInputStreams(const std::vector<int32_t>& ids, int32_t count,
                                           bool flag) {
  if (ids.empty()) return NoStreams();
  return EnableMipiStreams(true, StreamMask(ids), false, count, flag);
}
// The mask stays 0 here and the request is carried by the all_streams field.
int IpuHardwareHal::EnableAllMipiInputStreams(int32_t count, bool flag) {
  return EnableMipiStreams(true, 0, true, count, flag);
}
int IpuHardwareHal::DisableMipiInputStream(int32_t stream_id) {
  return DisableMipiStreams(true, StreamMask(stream_id), false);
}
int IpuHardwareHal::DisableMipiInputStreams(const std::vector<int32_t>& ids) {
  if (ids.empty()) return NoStreams();
  return DisableMipiStreams(true, StreamMask(ids), false);
}
int IpuHardwareHal::DisableAllMipiInputStreams() { return DisableMipiStreams(true, 0, true); }
// Output streams take no flag from the caller, so a fixed false fills the helper's last parameter.
int IpuHardwareHal::EnableMipiOutputStream(int32_t stream_id, int32_t count) {
  return EnableMipiStreams(false, StreamMask(stream_id), false, count, false);
}
int IpuHardwareHal::EnableMipiOutputStreams(const std::vector<int32_t>& ids, int32_t count) {
  if (ids.empty()) return NoStreams();
  return EnableMipiStreams(false, StreamMask(ids), false, count, false);
}
int IpuHardwareHal::EnableAllMipiOutputStreams(int32_t count) {
  return EnableMipiStreams(false, 0, true, count, false);
}
int IpuHardwareHal::DisableMipiOutputStream(int32_t stream_id) {
  return DisableMipiStreams(false, StreamMask(stream_id), false);
}
int IpuHardwareHal::DisableMipiOutputStreams(const std::vector<int32_t>& ids) {
  if (ids.empty()) return NoStreams();
  return DisableMipiStreams(false, StreamMask(ids), false);
}
int IpuHardwareHal::DisableAllMipiOutputStreams() { return DisableMipiStreams(false, 0, true); }

namespace {
// Gives back the ret it was handed, so that the four callers below can log and return in a single
// expression.
int StreamCommandFailed(int ret, bool input, int32_t stream_id, const char* what) {
  LOG(ERROR) << "mipi " << (input ? "input" : "output") << " stream" << stream_id << ": unable to "
             << what << " stream, error = " << ret;
  return ret;
}
}  // namespace

// The id is the ioctl argument itself. A result of 0 or more is reported as plain 0; a negative
// one is logged and returned unchanged.
int IpuHardwareHal::ResetMipiInputStream(int32_t stream_id) {
  const int ret = IoctlByValue(MO_RESET_MIPI_IN_STREAM, static_cast<uint32_t>(stream_id));
  return ret < 0 ? StreamCommandFailed(ret, true, stream_id, "reset") : 0;
}
int IpuHardwareHal::CleanupMipiInputStream(int32_t stream_id) {
  const int ret = IoctlByValue(MO_CLEANUP_MIPI_IN_STREAM, static_cast<uint32_t>(stream_id));
  return ret < 0 ? StreamCommandFailed(ret, true, stream_id, "cleanup") : 0;
}
int IpuHardwareHal::ResetMipiOutputStream(int32_t stream_id) {
  const int ret = IoctlByValue(MO_RESET_MIPI_OUT_STREAM, static_cast<uint32_t>(stream_id));
  return ret < 0 ? StreamCommandFailed(ret, false, stream_id, "reset") : 0;
}
int IpuHardwareHal::CleanupMipiOutputStream(int32_t stream_id) {
  const int ret = IoctlByValue(MO_CLEANUP_MIPI_OUT_STREAM, static_cast<uint32_t>(stream_id));
  return ret < 0 ? StreamCommandFailed(ret, false, stream_id, "cleanup") : 0;
}

// An interrupt_id of -1 asks for the stream's binding to be removed; another value is sent to the
// driver as a new binding.
int IpuHardwareHal::BindMipiInterrupt(bool input, int32_t stream_id, int32_t interrupt_id) {
  if (interrupt_id == -1) {
    const int ret = IoctlByValue(input ? MO_UNBIND_MIPI_IN_INTERRUPT : MO_UNBIND_MIPI_OUT_INTERRUPT,
                                 static_cast<uint32_t>(stream_id));
    // -ENOENT means that nothing was bound. That already is the state the caller wants, so it gets
    // 0 and a warning in the log, and a repeated unbind does not fail.
    if (ret == -ENOENT) {
      LOG(WARNING) << "mipi" << stream_id << ": no interrupt to unbind";
      return 0;
    }
    if (ret < 0) {
      LOG(ERROR) << "mipi" << stream_id << ": unbind failed, error = " << ret;
      return ret;
    }
    return 0;
  }
  // Filled by position, so this relies on IdBinding declaring the stream before the interrupt:
  // binding stream 1 to interrupt 30 sends 1, 30.
  IdBinding record = {static_cast<uint32_t>(stream_id), interrupt_id};
  const int ret = Ioctl(input ? MO_BIND_MIPI_IN_INTERRUPT : MO_BIND_MIPI_OUT_INTERRUPT, &record);
  if (ret < 0) {
    LOG(ERROR) << "mipi" << stream_id << ": bind to int" << interrupt_id
               << " failed, error = " << ret;
    return ret;
  }
  return 0;
}

int IpuHardwareHal::BindMipiInputStreamInterrupt(int32_t stream_id, int32_t interrupt_id) {
  return BindMipiInterrupt(true, stream_id, interrupt_id);
}
int IpuHardwareHal::BindMipiOutputStreamInterrupt(int32_t stream_id, int32_t interrupt_id) {
  return BindMipiInterrupt(false, stream_id, interrupt_id);
}

}  // namespace hardware
