/*
 * Measures resident and ION memory from text files of the kernel and warns when either has grown
 * since a checker was built. The checker calls its two measuring functions on construction, on
 * each Check and on destruction, and always compares with the start figures. The default ION
 * function picks between the carveout heap file and the per-thread client files, whose sizes are
 * summed.
 */
#include "system/utils/memory_checker.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/logging.h"
#include "platform/device/device.h"
#include "system/comm/quarn_comm_link_abi.h"

namespace mosaro {
namespace {

constexpr uint64_t kPageBytes = 4096;
constexpr char kStatmPath[] = "/proc/self/statm";
constexpr char kCarveoutPath[] = "/sys/kernel/debug/ion/heaps/carveout";
constexpr char kIonClientsDirectory[] = "/d/ion/clients/";
constexpr char kTotalPrefix[] = "          total";
constexpr char kClientHeader[] =
    "       heap_name:    size_in_bytes :  handle refcount :       buffer";

bool OnCoprocessor() {
  static const bool on = platform::dev::Access(quarn::kQuarnServerNode, F_OK) == 0;
  return on;
}

// "<thread_id>-<one or more digits>".
bool IsClientFileOf(const std::string& name, int64_t thread_id) {
  // The dash belongs to the prefix, so thread 1234 does not match "12345-7". The length test turns
  // away "1234-", which has no digit after it.
  const std::string prefix = std::to_string(thread_id) + "-";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    // The cast matters because isdigit is undefined for negative char values other than EOF.
    if (!isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// Adds the sizes of one client file; false when its header is unknown.
bool AddClientFile(const std::string& path, uint64_t* sum) {
  std::ifstream file(path);
  std::string line;
  if (!std::getline(file, line)) return true;  // empty or unreadable: nothing in use
  // Only the beginning has to match, so extra text after the known columns is accepted.
  if (line.compare(0, sizeof(kClientHeader) - 1, kClientHeader) != 0) {
    static std::atomic<bool> reported{false};
    // exchange returns the old value, so a single caller gets to log even when several threads
    // arrive together.
    if (!reported.exchange(true))
      LOG(ERROR) << "ION memory client format unknown: '" << line << "'";
    return false;
  }
  const std::string header = line;
  bool first = true;
  while (std::getline(file, line)) {
    // The header is logged only once a data line follows, so a client without buffers leaves no
    // output.
    if (first) LOG(WARNING) << "ION memory usage: '" << header << "'";
    first = false;
    LOG(WARNING) << "ION memory usage: '" << line << "'";
    std::istringstream fields(line);
    std::string heap, size;
    // A line with fewer than two fields has been logged by now but adds nothing.
    if (!(fields >> heap >> size)) continue;
    char* end = nullptr;
    // Sizes are hexadecimal: "1000" adds 4096. When no digit can be read, end stays at the start
    // of the text and the line is not counted.
    const uint64_t bytes = strtoull(size.c_str(), &end, 16);
    if (end != size.c_str()) *sum += bytes;
  }
  return true;
}

}  // namespace

uint64_t SysMemoryBytesFrom(const std::string& path) {
  std::ifstream file(path);
  uint64_t program_pages = 0, resident_pages = 0;
  if (!file.is_open()) {
    LOG(ERROR) << "Could not get sys memory usage";
    return 0;
  }
  if (!(file >> program_pages >> resident_pages)) return 0;
  // Only the second statm field is used: 300 pages give 1228800 bytes.
  return resident_pages * kPageBytes;
}

uint64_t SysMemoryBytes() { return SysMemoryBytesFrom(kStatmPath); }

uint64_t IonCarveoutBytes(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  const size_t prefix = sizeof(kTotalPrefix) - 1;
  while (std::getline(file, line)) {
    if (line.compare(0, prefix, kTotalPrefix) != 0) continue;
    // The first total line decides; later ones are not read.
    return strtoull(line.c_str() + prefix, nullptr, 10);  // skips leading blanks
  }
  LOG(ERROR) << "Could not get ion memory usage";
  return 0;
}

uint64_t IonClientBytes(const std::string& directory, int64_t thread_id) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return 0;
  uint64_t sum = 0;
  // Turning false ends the loop without skipping closedir, and the sum gathered so far is dropped
  // in favour of 0.
  bool known = true;
  while (known) {
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    if (!IsClientFileOf(entry->d_name, thread_id)) continue;
    std::string path = directory;
    if (!path.empty() && path.back() != '/') path += '/';
    known = AddClientFile(path + entry->d_name, &sum);
  }
  closedir(dir);
  return known ? sum : 0;
}

uint64_t IonMemoryBytes() {
  if (OnCoprocessor()) return IonCarveoutBytes(kCarveoutPath);
  // The id is that of the calling thread, so figures taken on different threads come from
  // different client files and cannot be compared.
  return IonClientBytes(kIonClientsDirectory, static_cast<int64_t>(syscall(SYS_gettid)));
}

// Members are initialised in the order the class declares them: the two functions must stay
// declared ahead of the start figures, which call them. The parameters have been moved from by
// then, hence the calls through the members.
ScopedMemoryLeakChecker::ScopedMemoryLeakChecker(std::string name, Measure sys, Measure ion)
    : name_(std::move(name)),
      sys_(std::move(sys)),
      ion_(std::move(ion)),
      sys_at_start_(sys_()),
      ion_at_start_(ion_()) {}

ScopedMemoryLeakChecker::~ScopedMemoryLeakChecker() { Check(nullptr); }

void ScopedMemoryLeakChecker::Check(MemoryReport* report) {
  const uint64_t sys_now = sys_();
  // The tolerance is added to the start figure instead of subtracting the two, since an unsigned
  // difference would wrap when memory shrank. From 100000, a reading of 104096 is quiet and 104097
  // warns.
  if (sys_at_start_ + kPageBytes < sys_now) {
    LOG(WARNING) << "ScopedMemoryLeakChecker: " << name_ << " " << sys_now - sys_at_start_
                 << " bytes sys memory potentially leaked, currently using " << sys_now << " bytes";
  }
  const uint64_t ion_now = ion_();
  if (ion_at_start_ < ion_now) {
    LOG(WARNING) << "ScopedMemoryLeakChecker: " << name_ << " " << ion_now - ion_at_start_
                 << " bytes ion memory potentially leaked, currently using " << ion_now << " bytes";
  }
  // The start figures stay as they were, so growth reported here is reported again by the next
  // check if it persists.
  if (report != nullptr) *report = {sys_at_start_, ion_at_start_, sys_now, ion_now};
}

}  // namespace mosaro
