// The flag registry: every flag of this library copy by name and by the
// address of its current value, plus the usage text and the recorded program
// arguments. Each library that carries the base library has its own registry
// (the symbols are hidden), so two libraries in one process never collide.
#ifndef BASE_FLAG_REGISTRY_H_
#define BASE_FLAG_REGISTRY_H_

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "base/flag_record.h"

namespace base {

class FlagRegistry {
 public:
  static constexpr int kAddressBuckets = 163;

  FlagRegistry() = default;
  FlagRegistry(const FlagRegistry&) = delete;
  FlagRegistry& operator=(const FlagRegistry&) = delete;

  // Adds `flag` (which must outlive the process). A name that is already
  // registered with a conflicting record writes the matching error to
  // standard error and exits with status 1; a second retired record of the
  // same type is dropped silently. `current_storage` (may be null) indexes
  // the record by address.
  void Register(FlagRecord* flag, void* current_storage);

  // The record of `name`, or null. A retired record is returned too, after
  // "ERROR: accessing retired flag '<name>'" on standard error.
  // Caller holds mutex().
  FlagRecord* FindFlag(const char* name);

  // The record whose current storage is `address`, or null. Caller holds mutex().
  FlagRecord* FindFlagByAddress(const void* address);

  // Resolves one command-line argument (leading dashes already removed) to
  // its flag: `key` and `value` get the name and the value text ("1"/"0" for
  // booleans given as name / noname), `has_value` whether there is one. On
  // failure returns null and sets `error` to the error line. Caller holds mutex().
  FlagRecord* ResolveArgument(const char* argument, std::string* key, std::string* value,
                              bool* has_value, std::string* error);

  std::mutex& mutex() { return mutex_; }

  struct StrLess {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
  };
  // Name order, byte-wise. Caller holds mutex().
  const std::map<const char*, FlagRecord*, StrLess>& flags() const { return flags_; }

 private:
  std::mutex mutex_;
  std::map<const char*, FlagRecord*, StrLess> flags_;
  std::vector<FlagRecord*> by_address_[kAddressBuckets];
};

// The registry of this library copy, created on first use and never freed.
FlagRegistry* GlobalFlagRegistry();

// Registers a flag defined through DEFINE_*. `type_name` may be qualified
// (base::int32 counts as int32); an unknown type name is logged at ERROR and
// the flag gets a type that rejects every value. `help` null means "".
class FlagRegisterer {
 public:
  FlagRegisterer(const char* name, const char* type_name, const char* help, const char* file,
                 void* current_storage, void* default_storage);
};

// Registers a record laid out by a module (help function and default-value
// function; values created on first use). Not indexed by address. `record`
// must live until the process ends. Returns true.
bool RegisterFlag(FlagRecord* record);

// Registers `name` as retired: it is still accepted (with an error line) but
// nothing reads it. Returns true.
bool RegisterRetiredFlag(FlagValueOp ops, const char* name, const char* type_name);

// Attaches `validator` (bool(const char*, T) for the flag's type, see
// FlagRecord::validator) to the flag whose current storage is at `address`.
// True when attached (or the same one already is, or null detaches); false,
// with a WARNING, when no flag lives there or another validator is attached.
bool RegisterValidateFunction(const void* address, void (*validator)());

template <typename T>
bool RegisterFlagValidator(const T* flag, bool (*validator)(const char*, T)) {
  return RegisterValidateFunction(flag, reinterpret_cast<void (*)()>(validator));
}
inline bool RegisterFlagValidator(const std::string* flag,
                                  bool (*validator)(const char*, const std::string*)) {
  return RegisterValidateFunction(flag, reinterpret_cast<void (*)()>(validator));
}

// The current value of `flag`, whose type must be T (bool, int32_t, int64_t,
// uint64_t, double or std::string). Records laid out by a module get their
// values on first use. Bool and numeric values come from the lock-free copy
// once it has been written; otherwise, and for strings, under the value lock.
template <typename T>
T ReadFlagValue(FlagRecord* flag) {
  FlagLockPair* locks = EnsureFlagInitialised(flag);
  if constexpr (!std::is_same_v<T, std::string>) {
    const uint64_t bits = flag->atomic_copy.load();
    if (bits != kFlagAtomicNotCopied) {
      if constexpr (std::is_same_v<T, bool>) {
        return bits != 0;
      } else if constexpr (std::is_same_v<T, int32_t>) {
        return static_cast<int32_t>(static_cast<uint32_t>(bits));
      } else {
        static_assert(sizeof(T) == sizeof(bits), "64-bit flag types only");
        T value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
      }
    }
  }
  std::lock_guard<std::mutex> guard(locks->value);
  return *static_cast<const T*>(flag->current_storage);
}

// Printable description of one flag.
struct FlagInfo {
  std::string name;
  std::string type;
  std::string description;
  std::string current_value;
  std::string default_value;
  std::string filename;  // cleaned: after the last "/calyra3/", no leading '/'
  bool has_validator_fn = false;
  bool is_default = true;
  const void* flag_ptr = nullptr;
};

// Fills `info` from `flag`. Takes the flag's value lock.
void FillFlagInfo(FlagRecord* flag, FlagInfo* info);

// Every non-retired flag, sorted by cleaned file name, then name.
std::vector<FlagInfo> GetAllFlagInfo();

// `file` cleaned for display: what follows the last "/calyra3/", without
// leading '/' characters.
std::string CleanFlagFileName(const char* file);

// Stores a copy of the usage text. A second call writes
// "ERROR: SetUsageMessage() called twice" and exits with status 1.
void SetUsageMessage(const std::string& usage);
// The usage text, or "Warning: SetUsageMessage() never called".
const char* GetUsageMessage();

// Records argv[0] and copies of every argument; only the first call counts.
void RecordProgramArguments(int argc, const char* const* argv);
// The recorded arguments (argv[0] included), empty before recording.
const std::vector<std::string>& GetProgramArguments();
// argv[0] as recorded, "UNKNOWN" before.
const char* ProgramInvocationName();
// The recorded program path after its last '/'.
const char* ProgramShortName();
// The text after the last '/' of `path` (all of it without one).
const char* PathBaseName(const char* path);

// Formats into a 255-byte buffer (longer texts are cut) and writes the text to
// standard error. A fatal report's caller exits with status 1 right after.
void ReportFlagError(bool fatal, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace base

#endif  // BASE_FLAG_REGISTRY_H_
