// One command-line flag as the registry keeps it, and the value operations of
// the six flag types. Most code never touches this header: it defines flags
// with the DEFINE_* macros of base/commandlineflags.h and reads FLAGS_name.
#ifndef BASE_FLAG_RECORD_H_
#define BASE_FLAG_RECORD_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace base {

// Operation codes of a FlagValueOp.
enum FlagOpCode : int {
  kFlagOpAllocate = 0,  // () -> new value (zero / false / empty)
  kFlagOpDelete = 1,    // (value) -> 0
  kFlagOpClone = 2,     // (value) -> new copy of value
  kFlagOpCopy = 3,      // (source, destination) -> 0
  kFlagOpSize = 4,      // () -> byte size of the value
  kFlagOpParse = 5,     // (const absl::string_view* text, destination, std::string* detail)
                        //   -> non-zero when the text was accepted and stored
  kFlagOpPrint = 6,     // (value, std::string* destination) -> 0
};

// The value operations of one type. Two flags have the same type exactly when
// they have the same FlagValueOp function. Pointers and sizes travel as uintptr_t.
using FlagValueOp = uintptr_t (*)(FlagOpCode op, const void* a, void* b, void* c);

// The value operations of the six types and of the unknown type, which rejects
// every text and prints "".
uintptr_t BoolFlagOps(FlagOpCode op, const void* a, void* b, void* c);
uintptr_t Int32FlagOps(FlagOpCode op, const void* a, void* b, void* c);
uintptr_t Int64FlagOps(FlagOpCode op, const void* a, void* b, void* c);
uintptr_t Uint64FlagOps(FlagOpCode op, const void* a, void* b, void* c);
uintptr_t DoubleFlagOps(FlagOpCode op, const void* a, void* b, void* c);
uintptr_t StringFlagOps(FlagOpCode op, const void* a, void* b, void* c);
uintptr_t UnknownFlagOps(FlagOpCode op, const void* a, void* b, void* c);

// The operations for a type name ("bool", "int32", "int64", "uint64",
// "double", "string"), or null for any other name.
FlagValueOp FlagOpsForTypeName(const char* type_name);

// The value lock and the change-callback lock of one flag.
struct FlagLockPair {
  std::mutex value;
  std::mutex callback;
};

// Marks an atomic copy that has not been written yet.
inline constexpr uint64_t kFlagAtomicNotCopied = 0xABABABABABABABABull;

// One flag. Records registered through FlagRegisterer point at the module's
// FLAGS_ cells; records laid out by a module (RegisterFlag) carry a
// default-value function and get their storage on first use. Records are
// never freed once registered.
struct FlagRecord {
  const char* name = nullptr;                // not copied
  const char* (*help_function)() = nullptr;  // used when not null
  const char* help = nullptr;
  const char* file = nullptr;  // "RETIRED" for retired records
  const char* type_name = "";
  FlagValueOp ops = nullptr;
  void (*default_function)(void* storage) = nullptr;  // lazy values when not null
  bool retired = false;
  std::atomic<bool> initialised{false};
  bool modified = false;
  bool set_on_command_line = false;
  // Called as bool(const char* name, T value) for bool, int32, int64/uint64
  // (as 64-bit), double; bool(const char* name, const std::string* value) for
  // strings. Stored type-erased; see RegisterValidateFunction.
  void (*validator)() = nullptr;
  void (*change_callback)() = nullptr;
  void* default_storage = nullptr;
  void* current_storage = nullptr;
  int64_t change_count = 0;
  std::atomic<uint64_t> atomic_copy{kFlagAtomicNotCopied};
  std::atomic<FlagLockPair*> locks{nullptr};

  // The help text (the help function's result when there is one); may be null.
  const char* Help() const { return help_function != nullptr ? help_function() : help; }
  bool IsBool() const { return ops == &BoolFlagOps; }

  // Parses `text` into a clone of the current value, validates it and, when
  // both pass, copies it into `target` (the current or the default storage).
  // Appends the "set to" line or the error line to `message` when not null.
  // Returns true when `target` was changed. Caller holds the value lock.
  bool TryParse(void* target, const std::string& text, std::string* message);
};

// Creates the lock pair (and, for records with a default-value function, the
// values) on first use; returns the lock pair. Safe from any thread.
FlagLockPair* EnsureFlagInitialised(FlagRecord* flag);

// Sets the modified bit when the current value differs from the default.
// Caller holds the value lock (or runs before other threads exist).
void RefreshModified(FlagRecord* flag);

// Stores the current value into the atomic copy (bool and numeric types) and
// runs the change callback. Caller holds the value lock; it is released
// around the callback and taken again.
void PublishFlagChange(FlagRecord* flag, std::unique_lock<std::mutex>* value_lock);

// Validates `value` (a value of the flag's type) with its validator; true
// when there is none.
bool ValidateFlagValue(const FlagRecord& flag, const void* value);

// The value at `storage` as text.
std::string UnparseFlagValue(const FlagRecord& flag, const void* storage);

}  // namespace base

#endif  // BASE_FLAG_RECORD_H_
