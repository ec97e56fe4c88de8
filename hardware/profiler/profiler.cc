#include "hardware/profiler/profiler.h"

#include <fcntl.h>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "base/time_helpers.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl.h"

namespace hardware {
namespace {

using profiler::MosaroTimeslice;
using profiler::ProfilerTimeslice;

// One open profile file. Destroying it flushes the buffered records and
// closes the file.
class ProfileWriter {
 public:
  explicit ProfileWriter(int fd) : file_(fd), coded_(&file_) { file_.SetCloseOnDelete(true); }
  ProfileWriter(const ProfileWriter&) = delete;
  ProfileWriter& operator=(const ProfileWriter&) = delete;

  void Write(const ProfilerTimeslice& record) {
    const size_t size = record.ByteSizeLong();
    // The length prefix is a varint32 and serialising needs an int size.
    if (size > static_cast<size_t>(std::numeric_limits<int>::max())) return;
    coded_.WriteVarint32(static_cast<uint32_t>(size));
    record.SerializeWithCachedSizes(&coded_);
  }

 private:
  // Declared in this order so that the coded stream hands its unused buffer
  // back before the file stream flushes and closes.
  google::protobuf::io::FileOutputStream file_;
  google::protobuf::io::CodedOutputStream coded_;
};

class Profiler {
 public:
  Profiler() { timer_.Start(); }

  bool Start(const std::string& path) {
    std::unique_ptr<ProfileWriter> previous;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (writer_ != nullptr && path == path_) return true;
      // Truncate: an older, longer file would otherwise keep its tail behind
      // the new records, and readers would take it for records.
      // The server's profile sits at a fixed name in the shared temporary
      // directory: a symbolic link planted there is refused, not followed.
      const int fd =
          open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) return false;
      // The path is remembered only now: a failed open must not make the
      // next start of the open path reopen it under the live writer.
      path_ = path;
      previous = std::move(writer_);
      writer_ = std::make_unique<ProfileWriter>(fd);
      enabled_.store(true, std::memory_order_release);
    }
    // Flushed outside the lock: nothing else can reach it any more.
    return true;
  }

  void Stop() {
    std::unique_ptr<ProfileWriter> previous;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      previous = std::move(writer_);
      enabled_.store(false, std::memory_order_release);
    }
  }

  bool enabled() const { return enabled_.load(std::memory_order_acquire); }

  // The writer is replaced and destroyed only under the same mutex, so a
  // record never reaches a writer that is being destroyed.
  void Write(ProfilerTimeslice* record) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (writer_ == nullptr) return;
    // Taken under the mutex, so end_time never decreases within one file.
    record->set_end_time(timer_.GetTimeSinceStartUs());
    writer_->Write(*record);
  }

 private:
  Timer timer_;  // started at creation, never restarted
  std::mutex mutex_;
  std::string path_;                       // guarded by mutex_
  std::unique_ptr<ProfileWriter> writer_;  // guarded by mutex_
  std::atomic<bool> enabled_{false};       // writer_ != nullptr
};

// Never destroyed, so that a record made during exit finds a closed profiler
// rather than a destroyed one.
Profiler& GetProfiler() {
  static Profiler* profiler = new Profiler;
  return *profiler;
}

// Creates the profiler at static initialisation, so that its clock starts
// with the process, and flushes the open profile at normal exit.
struct ProfilerLifetime {
  ProfilerLifetime() { GetProfiler(); }
  ~ProfilerLifetime() { GetProfiler().Stop(); }
} profiler_lifetime;

struct LogInfo {
  std::mutex mutex;
  std::string text;
};

LogInfo& GetLogInfo() {
  static LogInfo* info = new LogInfo;
  return *info;
}

// The extension of `record`, with its type and log info set.
MosaroTimeslice* Extension(ProfilerTimeslice* record, int32_t type, const std::string& log_info) {
  MosaroTimeslice* mosaro = record->MutableExtension(MosaroTimeslice::mosaro);
  if (MosaroTimeslice::EventType_IsValid(type)) {
    mosaro->set_type(static_cast<MosaroTimeslice::EventType>(type));
  } else {
    // The generated setter accepts listed values only; reflection keeps an
    // unlisted number as the unknown field a reader would see.
    mosaro->GetReflection()->SetEnumValue(
        mosaro, MosaroTimeslice::descriptor()->FindFieldByNumber(MosaroTimeslice::kTypeFieldNumber),
        type);
  }
  mosaro->set_log_info(log_info);
  return mosaro;
}

}  // namespace

bool StartProfiler(const std::string& path) { return GetProfiler().Start(path); }

void StopProfiler() { GetProfiler().Stop(); }

bool IsProfilerEnabled() { return GetProfiler().enabled(); }

void RecordProfilerEvent(int32_t type, int64_t elapsed_time, const std::string& log_info,
                         const std::string& description, bool skip_parsing) {
  if (!IsProfilerEnabled()) return;
  ProfilerTimeslice record;
  record.set_elapsed_time(elapsed_time);
  record.set_description(description);
  record.set_skip_parsing(skip_parsing);
  Extension(&record, type, log_info);
  GetProfiler().Write(&record);
}

void RecordDeviceBufferEvent(int32_t type, uint64_t size_bytes, int64_t difference,
                             const std::string& log_info, const std::string& description,
                             bool skip_parsing) {
  if (!IsProfilerEnabled()) return;
  ProfilerTimeslice record;
  record.set_description(description);
  record.set_skip_parsing(skip_parsing);
  MosaroTimeslice* mosaro = Extension(&record, type, log_info);
  mosaro->mutable_device_buffer()->set_size_bytes(size_bytes);
  mosaro->mutable_device_buffer()->set_difference(difference);
  GetProfiler().Write(&record);
}

void RecordPerformanceMonitorEvent(const proto::PerformanceMonitorConfigs& configs) {
  if (!IsProfilerEnabled()) return;
  ProfilerTimeslice record;
  MosaroTimeslice* mosaro = record.MutableExtension(MosaroTimeslice::mosaro);
  mosaro->set_type(MosaroTimeslice::PMON_CONFIGS);
  // Lent for the write and taken back before the record goes away, so the
  // caller's message is neither copied nor deleted. Serialising only fills
  // its cached sizes.
  mosaro->unsafe_arena_set_allocated_performance_monitors(
      const_cast<proto::PerformanceMonitorConfigs*>(&configs));
  GetProfiler().Write(&record);
  mosaro->unsafe_arena_release_performance_monitors();
}

void SetProfilerLogInfo(const std::string& text) {
  LogInfo& info = GetLogInfo();
  std::lock_guard<std::mutex> lock(info.mutex);
  info.text = text;
}

std::string GetProfilerLogInfo() {
  LogInfo& info = GetLogInfo();
  std::lock_guard<std::mutex> lock(info.mutex);
  return info.text;
}

}  // namespace hardware
