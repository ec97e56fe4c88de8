// Locking the program's file-backed mappings (its code and mapped files)
// into RAM, so that serving requests never waits for them to page in.
#ifndef BASE_MLOCK_H_
#define BASE_MLOCK_H_

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace base {

using AddressRange = std::pair<uint64_t, uint64_t>;  // [start, end)

// The parts of each of `ranges` (in order) not covered by `excluded`.
std::vector<AddressRange> SubtractRanges(const std::vector<AddressRange>& ranges,
                                         const std::set<AddressRange>& excluded);

// Ranges that the "executable" styles leave unlocked; empty unless code adds to it.
std::set<AddressRange>& MLockExcludedRanges();

class MLockWrapper {
 public:
  virtual ~MLockWrapper() = default;
  // Locks [address, address + length); 0 on success, else -1 with errno set.
  virtual int Lock(const void* address, size_t length) = 0;

  // Locks every mapping of the calling process that is backed by a file
  // (name starting with '/') and accessible (flags not "---p"), in file
  // order, each from the start of its first page; less MLockExcludedRanges
  // when `subtract_excluded`. On success logs "mlock()-ed <bytes> bytes using
  // <calls> syscalls." (unless start-up is quiet) and returns true. On the
  // first failure stops (earlier locks stay), puts the message into `error`
  // (or logs it at ERROR when `error` is null) and returns false.
  static bool LockMappings(bool subtract_excluded, MLockWrapper* wrapper, std::string* error);

  // LockMappings with MLockWrapperImpl, less the excluded ranges.
  static bool LockExecutable(std::string* error);
  // The same, locking every file-backed mapping.
  static bool LockExecutableAll(std::string* error);
};

// Calls mlock.
class MLockWrapperImpl : public MLockWrapper {
 public:
  int Lock(const void* address, size_t length) override;
};

}  // namespace base

#endif  // BASE_MLOCK_H_
