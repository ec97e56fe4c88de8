/*
 * Keeps the process-wide table of command-line flags along with each flag's values, locks and
 * change publication. Registration enters a record by name and, when it has a module cell, by
 * address; clashing definitions end the process. A value changes through TryParse followed by
 * PublishFlagChange, under the value lock that EnsureFlagInitialised provides, and type-specific
 * work goes through the record's ops function. The registry mutex guards the tables and is taken
 * before a value lock, not after. The remaining code describes flags for listings and holds the
 * usage text and the program's arguments.
 */
#include "base/flag_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "absl/flags/internal/program_name.h"
#include "absl/strings/string_view.h"
#include "base/logging.h"

namespace base {

// ---------------------------------------------------------------------------
// Per-flag values, locks and change publication.

namespace {

// One mutex for all flags, needed only while a flag gets its lock pair. It is never freed, so it
// works from static initialisers and during exit.
std::mutex& LockPairCreationMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// Widens a value to 64 bits for the atomic copy. An int32 goes through uint32_t so that the upper
// half stays zero: -1 becomes 0x00000000FFFFFFFF. The last branch copies eight bytes, so it must
// be reached only for 64-bit types, which HasAtomicCopy ensures.
uint64_t AtomicBitsOf(const FlagRecord& flag, const void* value) {
  uint64_t bits = 0;
  if (flag.ops == &BoolFlagOps) {
    bits = *static_cast<const bool*>(value) ? 1 : 0;
  } else if (flag.ops == &Int32FlagOps) {
    bits = static_cast<uint32_t>(*static_cast<const int32_t*>(value));
  } else {
    std::memcpy(&bits, value, sizeof(bits));
  }
  return bits;
}

bool HasAtomicCopy(const FlagRecord& flag) {
  return flag.ops == &BoolFlagOps || flag.ops == &Int32FlagOps || flag.ops == &Int64FlagOps ||
         flag.ops == &Uint64FlagOps || flag.ops == &DoubleFlagOps;
}

// A lazy record that has no storage yet is left alone, and its copy keeps kFlagAtomicNotCopied.
void StoreAtomicCopy(FlagRecord* flag) {
  if (HasAtomicCopy(*flag) && flag->current_storage != nullptr) {
    flag->atomic_copy.store(AtomicBitsOf(*flag, flag->current_storage));
  }
}

}  // namespace

// Works in two stages: the lock pair is made under the shared mutex, then the values under the
// flag's own value lock. The caller must not hold that value lock on first use, because the second
// stage takes it.
FlagLockPair* EnsureFlagInitialised(FlagRecord* flag) {
  FlagLockPair* locks = flag->locks.load(std::memory_order_acquire);
  if (locks == nullptr) {
    std::lock_guard<std::mutex> guard(LockPairCreationMutex());
    // Another thread may have made the pair while this one waited, so the pointer is read again.
    // Relaxed order is enough under the mutex.
    locks = flag->locks.load(std::memory_order_relaxed);
    if (locks == nullptr) {
      locks = new FlagLockPair;
      // Pairs with the acquire load at the top: a thread that sees the pointer also sees the
      // constructed mutexes.
      flag->locks.store(locks, std::memory_order_release);
    }
  }
  if (!flag->initialised.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(locks->value);
    // Records that point at module cells already have storage and skip this. The check also stops
    // a thread that waited for the lock from running the default function a second time.
    if (flag->default_storage == nullptr && flag->default_function != nullptr) {
      void* def = reinterpret_cast<void*>(flag->ops(kFlagOpAllocate, nullptr, nullptr, nullptr));
      // Runs with the value lock held, so a default function must not read or set its own flag.
      flag->default_function(def);
      flag->current_storage =
          reinterpret_cast<void*>(flag->ops(kFlagOpClone, def, nullptr, nullptr));
      flag->default_storage = def;
      StoreAtomicCopy(flag);
    }
    // Set last, so that a thread that skips this block finds both storages filled.
    flag->initialised.store(true, std::memory_order_release);
  }
  return locks;
}

// Finds direct writes to a FLAGS_ cell, which pass through no setter, by comparing the cell with
// the default. The bit only goes from false to true here, so a value put back to its default still
// counts as modified.
void RefreshModified(FlagRecord* flag) {
  if (flag->modified || flag->default_function != nullptr) return;
  if (flag->current_storage == nullptr || flag->default_storage == nullptr) return;
  bool differs;
  // Strings are compared as objects: their bytes can hold pointers, which differ even for equal
  // texts.
  if (flag->ops == &StringFlagOps) {
    differs = *static_cast<const std::string*>(flag->current_storage) !=
              *static_cast<const std::string*>(flag->default_storage);
  } else if (flag->ops == &DoubleFlagOps) {
    // Compared by value, not by bytes: 0.0 and -0.0 are equal, while a NaN differs even from a NaN
    // default.
    differs = *static_cast<const double*>(flag->current_storage) !=
              *static_cast<const double*>(flag->default_storage);
  } else {
    const size_t size = flag->ops(kFlagOpSize, nullptr, nullptr, nullptr);
    differs = std::memcmp(flag->current_storage, flag->default_storage, size) != 0;
  }
  if (differs) flag->modified = true;
}

void PublishFlagChange(FlagRecord* flag, std::unique_lock<std::mutex>* value_lock) {
  StoreAtomicCopy(flag);
  if (flag->change_callback != nullptr) {
    FlagLockPair* locks = flag->locks.load(std::memory_order_acquire);
    // The callback runs without the value lock, so it can read its own flag without a deadlock.
    // The callback lock keeps two runs for one flag from overlapping, so a callback must not
    // publish its own flag again. The value may change in this gap; callers must not rely on what
    // they read before.
    value_lock->unlock();
    {
      std::lock_guard<std::mutex> guard(locks->callback);
      flag->change_callback();
    }
    value_lock->lock();
  }
}

bool ValidateFlagValue(const FlagRecord& flag, const void* value) {
  if (flag.validator == nullptr) return true;
  // The validator is stored type-erased, and ops selects the signature to cast back to. It must be
  // the one the function was written with, since a call through another type is undefined.
  if (flag.ops == &BoolFlagOps) {
    return reinterpret_cast<bool (*)(const char*, bool)>(flag.validator)(
        flag.name, *static_cast<const bool*>(value));
  }
  if (flag.ops == &Int32FlagOps) {
    return reinterpret_cast<bool (*)(const char*, int32_t)>(flag.validator)(
        flag.name, *static_cast<const int32_t*>(value));
  }
  if (flag.ops == &Int64FlagOps || flag.ops == &Uint64FlagOps) {
    // Unsigned values also arrive as int64_t, so 18446744073709551615 reaches the validator as -1.
    return reinterpret_cast<bool (*)(const char*, int64_t)>(flag.validator)(
        flag.name, *static_cast<const int64_t*>(value));
  }
  if (flag.ops == &DoubleFlagOps) {
    return reinterpret_cast<bool (*)(const char*, double)>(flag.validator)(
        flag.name, *static_cast<const double*>(value));
  }
  if (flag.ops == &StringFlagOps) {
    return reinterpret_cast<bool (*)(const char*, const std::string*)>(flag.validator)(
        flag.name, static_cast<const std::string*>(value));
  }
  LOG(FATAL) << "Flag '" << flag.name << "' of unknown type '" << flag.type_name
             << "' cannot be validated";
  return false;
}

std::string UnparseFlagValue(const FlagRecord& flag, const void* storage) {
  std::string out;
  if (storage != nullptr) flag.ops(kFlagOpPrint, storage, &out, nullptr);
  return out;
}

namespace {

void AppendF(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendF(std::string* out, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  // The first pass only measures. It uses up the argument list it is given, hence the copy.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    const size_t old = out->size();
    // One byte more than the text, for the terminator vsnprintf writes; the second resize drops it
    // again.
    out->resize(old + n + 1);
    std::vsnprintf(&(*out)[old], n + 1, format, ap);
    out->resize(old + n);
  }
  va_end(ap);
}

}  // namespace

bool FlagRecord::TryParse(void* target, const std::string& text, std::string* message) {
  // All work is done on a clone, so a text that the parser or the validator rejects leaves
  // `target` as it was. Each way out must delete the clone.
  void* temp = reinterpret_cast<void*>(ops(kFlagOpClone, current_storage, nullptr, nullptr));
  const absl::string_view view(text);
  std::string detail;
  if (ops(kFlagOpParse, &view, temp, &detail) == 0) {
    if (message != nullptr) {
      // The text "x" for an int32 flag "port" gives "ERROR: illegal value 'x' specified for int32
      // flag 'port'", followed by "; " and the parser's detail when there is one.
      AppendF(message, "%sillegal value '%s' specified for %s flag '%s'%s%s\n",
              "ERROR: ", text.c_str(), type_name, name, detail.empty() ? "" : "; ", detail.c_str());
    }
    ops(kFlagOpDelete, temp, nullptr, nullptr);
    return false;
  }
  if (!ValidateFlagValue(*this, temp)) {
    if (message != nullptr) {
      AppendF(message, "%sfailed validation of new value '%s' for flag '%s'\n",
              "ERROR: ", UnparseFlagValue(*this, temp).c_str(), name);
    }
    ops(kFlagOpDelete, temp, nullptr, nullptr);
    return false;
  }
  // Counts accepted texts, including one equal to the old value or one meant for the default
  // storage. The atomic copy is not touched here; PublishFlagChange refreshes it.
  ++change_count;
  ops(kFlagOpCopy, temp, target, nullptr);
  if (message != nullptr) {
    AppendF(message, "%s set to %s\n", name, UnparseFlagValue(*this, target).c_str());
  }
  ops(kFlagOpDelete, temp, nullptr, nullptr);
  return true;
}

// ---------------------------------------------------------------------------
// The registry.

FlagRegistry* GlobalFlagRegistry() {
  // Function-local statics are created once even with concurrent first callers.
  static FlagRegistry* registry = new FlagRegistry;
  // Never freed, so static initialisers can register flags in any order and lookups work until the
  // process ends.
  return registry;
}

// Takes the mutex itself, so the caller must not hold it. On a name clash emplace keeps the first
// record, and the process exits unless both records are retirements of the same type.
void FlagRegistry::Register(FlagRecord* flag, void* current_storage) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto inserted = flags_.emplace(flag->name, flag);
  if (!inserted.second) {
    FlagRecord* old = inserted.first->second;
    // Tested before the types, so that a name both retired and live gets this message, with the
    // file of the live definition.
    if (old->retired != flag->retired) {
      const FlagRecord* normal = old->retired ? flag : old;
      ReportFlagError(true, "ERROR: retired flag '%s' was defined normally in file '%s'.\n",
                      flag->name, normal->file);
      std::exit(1);
    }
    if (old->ops == flag->ops) {
      if (old->retired) {
        // Two retirements of one name are harmless: drop the second record.
        flag->ops(kFlagOpDelete, flag->current_storage, nullptr, nullptr);
        flag->ops(kFlagOpDelete, flag->default_storage, nullptr, nullptr);
        delete flag->locks.load();
        // The record may be gone when Register returns, so the caller must not use it afterwards.
        delete flag;
        return;
      }
      if (std::strcmp(old->file, flag->file) != 0) {
        ReportFlagError(true,
                        "ERROR: flag '%s' was defined more than once (in files '%s' and '%s').\n",
                        flag->name, old->file, flag->file);
      } else {
        ReportFlagError(true,
                        "ERROR: something wrong with flag '%s' in file '%s'.  One possibility: "
                        "file '%s' is being linked both statically and dynamically into this "
                        "executable. e.g. some files listed as srcs to a test and also listed "
                        "as srcs of some shared lib deps of the same test.\n",
                        flag->name, flag->file, flag->file);
      }
      std::exit(1);
    }
    ReportFlagError(true,
                    "ERROR: flag '%s' was defined more than once but with differing types. "
                    "Defined in files '%s' and '%s' with types '%s' and '%s', respectively.\n",
                    flag->name, old->file, flag->file, old->type_name, flag->type_name);
    std::exit(1);
  }
  // Only records with a module cell can be found by address; lazy and retired records pass null.
  if (current_storage != nullptr) {
    std::vector<FlagRecord*>& bucket =
        by_address_[reinterpret_cast<uintptr_t>(current_storage) % kAddressBuckets];
    if (bucket.size() == bucket.capacity()) {
      // Grows by about a quarter: 4 entries ask for room for 5, and 8 for 10. For 0 or 1 entries
      // the result is no larger than the size, and push_back does the growing.
      bucket.reserve(static_cast<size_t>(bucket.size() * 1.25 + 0.5));
    }
    bucket.push_back(flag);
  }
}

// Takes no lock; the caller holds the registry mutex. A retired flag is reported but still
// returned, so null means only that the name is unknown.
FlagRecord* FlagRegistry::FindFlag(const char* name) {
  auto it = flags_.find(name);
  if (it == flags_.end()) return nullptr;
  if (it->second->retired) {
    std::fprintf(stderr, "ERROR: accessing retired flag '%s'\n", name);
  }
  return it->second;
}

FlagRecord* FlagRegistry::FindFlagByAddress(const void* address) {
  const std::vector<FlagRecord*>& bucket =
      by_address_[reinterpret_cast<uintptr_t>(address) % kAddressBuckets];
  for (FlagRecord* flag : bucket) {
    // Different addresses can share a bucket, so the remainder alone does not identify the flag.
    if (flag->current_storage == address) return flag;
  }
  return nullptr;
}

// Splits at the first '=', so "a=b=c" gives the key "a" and the value "b=c". The key is looked up
// as it stands, so leading dashes must already be gone. `error` is written only when null is
// returned.
FlagRecord* FlagRegistry::ResolveArgument(const char* argument, std::string* key,
                                          std::string* value, bool* has_value, std::string* error) {
  const char* eq = std::strchr(argument, '=');
  if (eq != nullptr) {
    key->assign(argument, eq - argument);
    value->assign(eq + 1);
    *has_value = true;
  } else {
    key->assign(argument);
    value->clear();
    *has_value = false;
  }
  FlagRecord* flag = FindFlag(key->c_str());
  if (flag != nullptr) {
    // A bare boolean name means true. For other types has_value stays false, which tells the
    // caller that no value was given.
    if (!*has_value && flag->IsBool()) {
      value->assign("1");
      *has_value = true;
    }
    return flag;
  }
  // Tried only after the full name, so a flag really called "notify" wins over the negation of
  // "tify". "noverbose" finds the boolean "verbose" and returns that as the key, with the value
  // "0".
  if (key->compare(0, 2, "no") == 0) {
    FlagRecord* positive = FindFlag(key->c_str() + 2);
    if (positive != nullptr) {
      if (positive->IsBool()) {
        key->erase(0, 2);
        value->assign("0");  // --noname=true still means false
        *has_value = true;
        return positive;
      }
      error->clear();
      AppendF(error, "%sboolean value (%s) specified for %s command line flag\n",
              "ERROR: ", key->c_str(), positive->type_name);
      return nullptr;
    }
  }
  error->clear();
  AppendF(error, "%sunknown command line flag '%s'\n", "ERROR: ", key->c_str());
  return nullptr;
}

// ---------------------------------------------------------------------------
// Registration entry points.

FlagRegisterer::FlagRegisterer(const char* name, const char* type_name, const char* help,
                               const char* file, void* current_storage, void* default_storage) {
  // Keeps what follows the last colon, so "std::string" becomes "string".
  const char* colon = std::strrchr(type_name, ':');
  const char* base_type = colon != nullptr ? colon + 1 : type_name;
  FlagValueOp ops = FlagOpsForTypeName(base_type);
  // A flag of unknown type is still registered under its name, with operations that reject every
  // text.
  if (ops == nullptr) {
    LOG(ERROR) << "Unknown flag type '" + std::string(type_name) + "'";
    ops = &UnknownFlagOps;
  }
  FlagRecord* flag = new FlagRecord;
  // The record keeps the pointers it is given, so the name, the help text and the file name must
  // last as long as the process, as literals do.
  flag->name = name;
  flag->help = help != nullptr ? help : "";
  flag->file = file;
  flag->type_name = base_type;
  flag->ops = ops;
  flag->current_storage = current_storage;
  flag->default_storage = default_storage;
  GlobalFlagRegistry()->Register(flag, current_storage);
}

bool RegisterFlag(FlagRecord* record) {
  // The values are made on first use, so there is no address to index yet.
  GlobalFlagRegistry()->Register(record, nullptr);
  return true;
}

bool RegisterRetiredFlag(FlagValueOp ops, const char* name, const char* type_name) {
  FlagRecord* flag = new FlagRecord;
  flag->name = name;
  flag->help = nullptr;
  flag->file = "RETIRED";
  flag->type_name = "";
  (void)type_name;
  flag->ops = ops;
  flag->retired = true;
  // Retired flags get storage of their own, so a text for one can still be parsed and stored
  // without reaching a module cell.
  flag->default_storage = reinterpret_cast<void*>(ops(kFlagOpAllocate, nullptr, nullptr, nullptr));
  flag->current_storage = reinterpret_cast<void*>(ops(kFlagOpAllocate, nullptr, nullptr, nullptr));
  GlobalFlagRegistry()->Register(flag, nullptr);
  return true;
}

bool RegisterValidateFunction(const void* address, void (*validator)()) {
  FlagRegistry* registry = GlobalFlagRegistry();
  std::lock_guard<std::mutex> guard(registry->mutex());
  FlagRecord* flag = registry->FindFlagByAddress(address);
  if (flag == nullptr) {
    LOG(WARNING) << "Ignoring RegisterValidateFunction() for flag pointer " << address
                 << ": no flag found at that address";
    return false;
  }
  // Registering the same function again succeeds, and null removes the present one. A different
  // function is refused until the present one has been removed.
  if (flag->validator == validator) return true;
  if (flag->validator != nullptr && validator != nullptr) {
    LOG(WARNING) << "Ignoring RegisterValidateFunction() for flag '" << flag->name
                 << "': validate-fn already registered";
    return false;
  }
  flag->validator = validator;
  return true;
}

// ---------------------------------------------------------------------------
// Descriptions.

std::string CleanFlagFileName(const char* file) {
  static constexpr char kMarker[] = "/calyra3/";
  static constexpr size_t kMarkerLength = sizeof(kMarker) - 1;
  const size_t length = std::strlen(file);
  const char* kept = file;
  // Searches backwards, so the last marker wins, and what follows it is kept. Index 0 is not
  // tried. Without a marker the whole path stays, less its leading slashes: "/x/y.cc" gives
  // "x/y.cc".
  for (size_t i = length; i-- > 1;) {
    if (std::strncmp(file + i, kMarker, kMarkerLength) == 0) {
      kept = file + i + kMarkerLength;
      break;
    }
  }
  while (*kept == '/') ++kept;
  return kept;
}

void FillFlagInfo(FlagRecord* flag, FlagInfo* info) {
  info->name = flag->name;
  info->type = flag->type_name;
  const char* help = flag->Help();
  info->description = help != nullptr ? help : "";
  // Must come before the lock below, because first use takes the value lock itself.
  FlagLockPair* locks = EnsureFlagInitialised(flag);
  {
    std::lock_guard<std::mutex> guard(locks->value);
    // Takes in direct writes to the cell, so that is_default below agrees with the values printed
    // here.
    RefreshModified(flag);
    info->current_value = UnparseFlagValue(*flag, flag->current_storage);
    info->default_value = UnparseFlagValue(*flag, flag->default_storage);
  }
  info->filename = CleanFlagFileName(flag->file);
  info->has_validator_fn = flag->validator != nullptr;
  info->is_default = !flag->modified;
  // Lazy values have no module cell, so no address is given out for them.
  info->flag_ptr = flag->default_function == nullptr ? flag->current_storage : nullptr;
}

std::vector<FlagInfo> GetAllFlagInfo() {
  std::vector<FlagInfo> out;
  FlagRegistry* registry = GlobalFlagRegistry();
  {
    // Value locks are taken while this mutex is held, so no thread may wait for it while holding a
    // value lock. Help and default functions also run under it and must not call into the
    // registry.
    std::lock_guard<std::mutex> guard(registry->mutex());
    for (const auto& entry : registry->flags()) {
      if (entry.second->retired) continue;
      out.emplace_back();
      FillFlagInfo(entry.second, &out.back());
    }
  }
  // Map order is by name, while the listing groups flags by cleaned file name first. The sort
  // works on copies and needs no lock.
  std::sort(out.begin(), out.end(), [](const FlagInfo& a, const FlagInfo& b) {
    const int by_file = std::strcmp(a.filename.c_str(), b.filename.c_str());
    if (by_file != 0) return by_file < 0;
    return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  return out;
}

// ---------------------------------------------------------------------------
// Usage text and program record.

namespace {

const char* g_usage = nullptr;

// Until arguments are recorded, the path reads "UNKNOWN" and the list is empty.
struct ProgramRecord {
  bool recorded = false;
  std::string path = "UNKNOWN";
  std::vector<std::string> arguments;
};

ProgramRecord& Program() {
  static ProgramRecord* record = new ProgramRecord;
  return *record;
}

}  // namespace

void SetUsageMessage(const std::string& usage) {
  if (g_usage != nullptr) {
    ReportFlagError(true, "ERROR: SetUsageMessage() called twice\n");
    std::exit(1);
  }
  // Copied, because the caller's string may go away; the copy stays for the life of the process.
  g_usage = strdup(usage.c_str());
}

const char* GetUsageMessage() {
  return g_usage != nullptr ? g_usage : "Warning: SetUsageMessage() never called";
}

void RecordProgramArguments(int argc, const char* const* argv) {
  ProgramRecord& program = Program();
  // The first call wins, even one with no arguments; later calls change nothing.
  if (program.recorded) return;
  program.recorded = true;
  if (argc > 0 && argv != nullptr && argv[0] != nullptr) program.path = argv[0];
  for (int i = 0; i < argc && argv != nullptr; ++i) {
    // A null entry becomes an empty string, so that positions still match argv.
    program.arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  absl::flags_internal::SetProgramInvocationName(program.path);
}

const std::vector<std::string>& GetProgramArguments() { return Program().arguments; }

// The pointer leads into the record's own string, so take it after RecordProgramArguments, which
// may replace that string.
const char* ProgramInvocationName() { return Program().path.c_str(); }

const char* ProgramShortName() { return PathBaseName(Program().path.c_str()); }

// Returns a pointer into `path`, not a copy: "/usr/bin/x" gives "x", and a path that ends in a
// slash gives "".
const char* PathBaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

void ReportFlagError(bool fatal, const char* format, ...) {
  (void)fatal;  // the caller exits after a fatal report
  // The message is formatted on the stack and written in one call; text beyond 254 bytes is cut.
  char buffer[255];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buffer, sizeof(buffer), format, ap);
  va_end(ap);
  std::fwrite(buffer, 1, std::strlen(buffer), stderr);
  std::fflush(stderr);
}

}  // namespace base
