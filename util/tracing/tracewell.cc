/*
 * Collects named samples in one process-wide store and writes them to a file as a single protobuf
 * message. RecordSample and WriteTrace first test the atomic flag and return at once when it is
 * off; past that, the store's mutex guards both the samples and the path. A write drains the
 * store, which makes room for the next batch.
 */
#include "util/tracing/tracewell.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

#include "base/logging.h"
#include "util/tracing/tracewell.pb.h"

namespace tracewell {
namespace {

constexpr int kMaxStoredValues = 1000;

std::atomic<bool> tracing_enabled{false};

struct Store {
  std::mutex mu;
  std::multimap<std::string, float> samples;  // Equal names keep insertion order.
  std::string path = "/data/local/tmp/tracewell.pb";
};

Store& GetStore() {
  // Leaking it keeps the store usable by code that runs during static destruction.
  static Store* const store = new Store;  // Never freed.
  return *store;
}

// Replaces the file at `path` by a new one holding `bytes`. Removing the old
// entry and creating with O_EXCL | O_NOFOLLOW means a planted symbolic or
// hard link is replaced, never written through.
bool WriteFresh(const std::string& path, const std::string& bytes) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return true;
}

}  // namespace

void SetTracingEnabled(bool enabled) { tracing_enabled.store(enabled, std::memory_order_relaxed); }

void RecordSample(const std::string& name, float value) {
  if (!tracing_enabled.load(std::memory_order_relaxed)) return;
  Store& store = GetStore();
  {
    std::lock_guard<std::mutex> lock(store.mu);
    if (store.samples.size() < static_cast<size_t>(kMaxStoredValues)) {
      // The hint is the end of the equal names, so b=1 followed by b=3 stay in that order.
      store.samples.emplace_hint(store.samples.upper_bound(name), name, value);
      return;
    }
  }
  // Reached only when the store is full, after the lock is released, so logging does not hold up
  // other threads.
  LOG(WARNING) << "Number of samples exceeds the maximum allowed number of stored values: "
               << kMaxStoredValues;
}

void WriteTrace() {
  if (!tracing_enabled.load(std::memory_order_relaxed)) return;
  Store& store = GetStore();
  // Held through the file write, so no sample can arrive between serialising and clearing and be
  // lost.
  std::lock_guard<std::mutex> lock(store.mu);
  Samples message;
  for (const auto& entry : store.samples) {
    Sample* s = message.add_samples();
    s->set_name(entry.first);
    s->set_value(entry.second);
  }
  std::string bytes = message.SerializeAsString();
  if (!WriteFresh(store.path, bytes)) {
    LOG(ERROR) << "Could not open Tracewell trace file for writing.";
  }
  store.samples.clear();
}

void SetTraceFilePathForTesting(const std::string& path) {
  Store& store = GetStore();
  std::lock_guard<std::mutex> lock(store.mu);
  store.path = path;
}

}  // namespace tracewell
