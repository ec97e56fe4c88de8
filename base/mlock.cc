/*
 * Locks the file-backed mappings of the running process into memory. LockMappings first collects
 * address ranges from the process's maps file, then cuts out the excluded ones if asked, and
 * finally passes each remaining range to a wrapper's Lock. Since the wrapper is a parameter, a
 * test can record the calls instead of locking anything.
 */
#include "base/mlock.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/init.h"
#include "base/logging.h"
#include "base/proc_maps.h"

namespace base {

// Relies on the set's order by start address: once a cut begins at or past the range's end, no
// later one can matter. The start of the range only moves forward, so overlapping cuts work too.
// For example, [10, 20) less [5, 12) and [18, 30) first shrinks to [12, 20), then yields [12, 18).
std::vector<AddressRange> SubtractRanges(const std::vector<AddressRange>& ranges,
                                         const std::set<AddressRange>& excluded) {
  std::vector<AddressRange> out;
  for (AddressRange range : ranges) {
    for (const AddressRange& cut : excluded) {
      if (cut.first >= range.second) break;
      if (cut.second <= range.first) continue;
      if (cut.first > range.first) out.emplace_back(range.first, cut.first);
      range.first = cut.second;
      if (range.first >= range.second) break;
    }
    if (range.first < range.second) out.push_back(range);
  }
  return out;
}

std::set<AddressRange>& MLockExcludedRanges() {
  // Allocated once and never deleted, so the reference stays valid even during static destruction.
  static std::set<AddressRange>* ranges = new std::set<AddressRange>;
  return *ranges;
}

int MLockWrapperImpl::Lock(const void* address, size_t length) { return mlock(address, length); }

namespace {

void Report(const std::string& message, std::string* error) {
  if (error != nullptr) {
    *error = message;
  } else {
    LOG(ERROR) << message;
  }
}

}  // namespace

bool MLockWrapper::LockMappings(bool subtract_excluded, MLockWrapper* wrapper, std::string* error) {
  std::vector<AddressRange> ranges;
  {
    // The inner scope closes the maps file and frees the iterator's buffer before the first lock.
    ProcMapsIterator maps(0);
    if (!maps.Valid()) {
      Report("Invalid ProcMapsIterator; can't mlock anything", error);
      return false;
    }
    uint64_t start, end;
    char* flags;
    char* filename;
    while (maps.Next(&start, &end, &flags, nullptr, nullptr, &filename, nullptr)) {
      // Anonymous mappings have an empty name and ones like "[heap]" start with '[', so both are
      // skipped here.
      if (filename[0] != '/' || std::strcmp(flags, "---p") == 0) continue;
      ranges.emplace_back(start, end);
    }
  }
  const uint64_t page_size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  if (subtract_excluded) ranges = SubtractRanges(ranges, MLockExcludedRanges());
  uint64_t total = 0;
  int calls = 0;
  for (const AddressRange& range : ranges) {
    // The mask needs a page size that is a power of two. With 4096-byte pages, [0x1010, 0x3000) is
    // locked from 0x1000 for 0x2000 bytes.
    const uint64_t first = range.first & ~(page_size - 1);
    const uint64_t length = range.second - first;
    ++calls;
    if (wrapper->Lock(reinterpret_cast<const void*>(static_cast<uintptr_t>(first)),
                      static_cast<size_t>(length)) != 0) {
      // Saved at once, because the calls that build the message may change errno.
      const int err = errno;
      char message[256];
      std::snprintf(message, sizeof(message), "Could not lock page starting at %lu: %s [%d]",
                    static_cast<unsigned long>(first), std::strerror(err), err);
      Report(message, error);
      return false;
    }
    total += length;
  }
  if (!init_settings::quiet) {
    LOG(INFO) << "mlock()-ed " << total << " bytes using " << calls << " syscalls.";
  }
  return true;
}

bool MLockWrapper::LockExecutable(std::string* error) {
  MLockWrapperImpl impl;
  return LockMappings(true, &impl, error);
}

bool MLockWrapper::LockExecutableAll(std::string* error) {
  MLockWrapperImpl impl;
  return LockMappings(false, &impl, error);
}

}  // namespace base
