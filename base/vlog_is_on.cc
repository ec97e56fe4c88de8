/*
 * Decides whether a verbose log site is on by walking a process-wide list of glob patterns, newest
 * first, and falling back on the global level. The answer is packed into the site's word with the
 * low half of a generation counter, which SetVLogLevel moves so that cached words read as stale.
 * Writers share a spin lock, while readers need only atomic loads. ParseVModule feeds a settings
 * string item by item into SetVLogLevel.
 */
#include "base/vlog_is_on.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <thread>

#include "absl/base/internal/raw_logging.h"

namespace base_logging {

namespace vlog_internal {
std::atomic<int32_t> generation{1};
std::atomic<int32_t> verbose_level{0};
}  // namespace vlog_internal

namespace {

// pattern and next are fixed before the entry is published; level can change while readers walk
// the list, so it is atomic.
struct ModuleEntry {
  std::string pattern;
  std::atomic<int32_t> level;
  ModuleEntry* next;
};

// Prepended only, never freed: readers walk it without a lock.
std::atomic<ModuleEntry*> module_list{nullptr};

// Serialises writers of the module list.
std::atomic_flag list_lock = ATOMIC_FLAG_INIT;

// Not recursive: a thread that takes it twice spins forever.
class ListLock {
 public:
  ListLock() {
    while (list_lock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  ~ListLock() { list_lock.clear(std::memory_order_release); }
};

// The caller holds the list lock, so the relaxed load and the later store cannot lose another
// writer's step. After 0xffff comes 0x10001, because 0x10000 has a low half of 0.
int32_t NextGeneration() {
  int32_t next = vlog_internal::generation.load(std::memory_order_relaxed) + 1;
  if ((next & 0xffff) == 0) ++next;
  return next;
}

}  // namespace

namespace vlog_internal {

bool SafeFnMatch(const char* pattern, size_t pattern_length, const char* text, size_t text_length) {
  // Backtracking to the last '*' only: it gives the same answers as trying
  // every remainder at every star, without the exponential cost.
  size_t p = 0, t = 0;
  size_t star = pattern_length;  // Position of the last '*' seen.
  size_t star_text = 0;          // Text position that '*' was matched up to.
  while (t < text_length) {
    if (p < pattern_length && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern_length && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != pattern_length) {
      // Lets the last star take one more character and retries what follows it. With "*b*b" on
      // "abcb", the second star first takes nothing, 'b' fails on 'c', and the star then grows
      // over 'c'.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern_length && pattern[p] == '*') ++p;
  return p == pattern_length;
}

}  // namespace vlog_internal

int32_t VerboseLevel() { return vlog_internal::verbose_level.load(std::memory_order_relaxed); }

void SetVerboseLevel(int32_t level) {
  vlog_internal::verbose_level.store(level, std::memory_order_relaxed);
}

std::string& VModuleSetting() {
  // Allocated once and never freed, so it stays usable during static initialisation and exit.
  static std::string* setting = new std::string;
  return *setting;
}

void ApplyVModuleSetting() { ParseVModule("vmodule", VModuleSetting()); }

bool VLogIsOnForSite(std::atomic<int32_t>* site, int32_t level, const char* file) {
  int saved_errno = errno;
  int32_t old_word = site->load(std::memory_order_acquire);
  // Read before the list is walked: if a writer changes the list meanwhile, the word carries the
  // older generation and is recomputed at the next use.
  int32_t generation = vlog_internal::generation.load(std::memory_order_acquire);

  const char* slash = strrchr(file, '/');
  const char* base = slash != nullptr ? slash + 1 : file;
  const char* dot = strchr(base, '.');
  // The name is cut at its first dot and then loses "-inl": "src/foo-inl.h" gives module "foo" and
  // path "src/foo".
  size_t module_length = dot != nullptr ? static_cast<size_t>(dot - base) : strlen(base);
  if (module_length > 3 && strncmp(base + module_length - 4, "-inl", 4) == 0) module_length -= 4;
  size_t path_length = static_cast<size_t>(base - file) + module_length;

  int32_t module_level = vlog_internal::kNoModuleLevel;
  for (ModuleEntry* e = module_list.load(std::memory_order_acquire); e != nullptr; e = e->next) {
    bool with_path = e->pattern.find('/') != std::string::npos;
    bool matches =
        with_path
            ? vlog_internal::SafeFnMatch(e->pattern.data(), e->pattern.size(), file, path_length)
            : vlog_internal::SafeFnMatch(e->pattern.data(), e->pattern.size(), base, module_length);
    if (matches) {
      module_level = static_cast<int16_t>(e->level.load(std::memory_order_acquire));
      break;
    }
  }
  // Level 2 at generation 5 packs to 0x00020005.
  int32_t word = static_cast<int32_t>((static_cast<uint32_t>(module_level) << 16) |
                                      (static_cast<uint32_t>(generation) & 0xffff));
  // A lost race leaves the other thread's answer, which is as good as ours.
  site->compare_exchange_strong(old_word, word, std::memory_order_acq_rel);

  // The global level is looked up after the word is stored, so the word records "no pattern" and
  // SetVerboseLevel need not move the generation.
  if (module_level == vlog_internal::kNoModuleLevel) module_level = VerboseLevel();
  errno = saved_errno;
  return module_level >= level;
}

int32_t SetVLogLevel(const char* pattern, int32_t level) {
  int32_t previous = VerboseLevel();
  size_t pattern_length = strlen(pattern);
  ListLock lock;
  bool found = false;
  ModuleEntry* head = module_list.load(std::memory_order_acquire);
  // The newest entry that equals or matches the pattern gives the returned level. The walk goes on
  // past it, because an equal entry further back is still updated.
  for (ModuleEntry* e = head; e != nullptr; e = e->next) {
    if (e->pattern == pattern) {
      if (!found) previous = e->level.load(std::memory_order_relaxed);
      found = true;
      e->level.store(level, std::memory_order_release);
    } else if (!found && vlog_internal::SafeFnMatch(e->pattern.data(), e->pattern.size(), pattern,
                                                    pattern_length)) {
      previous = e->level.load(std::memory_order_relaxed);
      found = true;
    }
  }
  if (!found) {
    ModuleEntry* entry = new ModuleEntry{pattern, {level}, head};
    module_list.store(entry, std::memory_order_release);
  }
  // Moved after the list and its levels, so a site that sees the new generation also sees the new
  // levels.
  vlog_internal::generation.store(NextGeneration(), std::memory_order_release);
  // The list lock is still held here; the slow path walks the list without taking it, so this does
  // not deadlock.
  if (VLOG_IS_ON(1)) {
    absl::raw_logging_internal::RawLog(absl::LogSeverity::kInfo, "vlog_is_on.cc", 203,
                                       "Set VLOG level for \"%s\" to %d", pattern, level);
  }
  return previous;
}

bool ParseVModule(const char* /*setting_name*/, const std::string& text) {
  int saved_errno = errno;
  const char* vmodule = text.c_str();
  const char* sep;
  while ((sep = strchr(vmodule, '=')) != nullptr) {
    std::string pattern(vmodule, static_cast<size_t>(sep - vmodule));
    // strtol rather than sscanf: a level out of range is skipped instead of
    // being undefined.
    char* end = nullptr;
    // strtol reports overflow through errno but never clears it.
    errno = 0;
    long level = strtol(sep + 1, &end, 10);
    // An end pointer that did not move means no digits, as in "pvbad=x".
    if (end != sep + 1 && errno == 0 && level >= INT32_MIN && level <= INT32_MAX) {
      SetVLogLevel(pattern.c_str(), static_cast<int32_t>(level));
    }
    vmodule = strchr(sep, ',');
    if (vmodule == nullptr) break;
    ++vmodule;
  }
  errno = saved_errno;
  return true;
}

}  // namespace base_logging
