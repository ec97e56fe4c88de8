/*
 * Implements the canonical code names, the generic and POSIX error spaces, and the list of space
 * getters. Each space is a single constant, and the generic one recognises its own statuses by
 * address. A space turns a code into text and maps a status to a canonical code, the generic one
 * by validity check and name table, the POSIX one by the errno table. Load-time initialisers put
 * both getters in the mutex-guarded list.
 */
#include "util/status/error_space.h"

#include <stdio.h>

#include <mutex>

#include "base/logging.h"
#include "util/status/status.h"

namespace util {
namespace {

// Indexed by code, so the order must follow error::Code and the last entry must be
// UNAUTHENTICATED, the bound in CanonicalCodeName.
constexpr const char* kCanonicalNames[] = {
    "OK",
    "CANCELLED",
    "UNKNOWN",
    "INVALID_ARGUMENT",
    "DEADLINE_EXCEEDED",
    "NOT_FOUND",
    "ALREADY_EXISTS",
    "PERMISSION_DENIED",
    "RESOURCE_EXHAUSTED",
    "FAILED_PRECONDITION",
    "ABORTED",
    "OUT_OF_RANGE",
    "UNIMPLEMENTED",
    "INTERNAL",
    "UNAVAILABLE",
    "DATA_LOSS",
    "UNAUTHENTICATED",
};

// Canonical code of each errno value 0 to 129. 41 and 58 are unassigned on
// Linux and map to UNKNOWN; nothing maps to INTERNAL, DATA_LOSS or
// UNAUTHENTICATED.
constexpr unsigned char kErrnoToCanonical[130] = {
    /*   0 */ 0,  7,  5,  5,  14, 2,  5,  3,  2,  9,
    /*  10 */ 9,  14, 8,  7,  3,  9,  9,  6,  12, 5,
    /*  20 */ 9,  9,  3,  8,  8,  3,  9,  11, 8,  3,
    /*  30 */ 7,  8,  9,  3,  11, 10, 3,  14, 12, 9,
    /*  40 */ 2,  2,  2,  2,  11, 2,  2,  2,  2,  9,
    /*  50 */ 2,  2,  2,  2,  2,  2,  2,  2,  2,  2,
    /*  60 */ 3,  8,  4,  8,  14, 12, 2,  14, 2,  2,
    /*  70 */ 14, 2,  2,  2,  2,  11, 6,  9,  2,  2,
    /*  80 */ 2,  2,  2,  2,  3,  2,  2,  8,  3,  3,
    /*  90 */ 2,  3,  3,  12, 12, 12, 12, 12, 9,  6,
    /* 100 */ 14, 14, 14, 14, 14, 8,  9,  9,  9,  2,
    /* 110 */ 4,  14, 14, 14, 6,  2,  10, 2,  2,  2,
    /* 120 */ 9,  2,  8,  5,  2,  1,  7,  2,  2,  2,
};

// Lower-casing is ASCII only, so that the printed names never depend on the locale.
std::string AsciiLower(const char* text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

constexpr GenericErrorSpace kGenericSpace;
constexpr PosixErrorSpace kPosixSpace;

// Created on first use and never destroyed, so load-time registration works whatever the order of
// initialisation, and late calls during exit still find it.
std::mutex& RegistryMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

std::vector<internal::ErrorSpaceGetter>& RegistryList() {
  static auto* list = new std::vector<internal::ErrorSpaceGetter>;
  return *list;
}

// Load-time registration of the two spaces, generic first.
const bool kSpacesRegistered = [] {
  internal::RegisterErrorSpaceGetter(&GenericErrorSpace::Get);
  internal::RegisterErrorSpaceGetter(&PosixErrorSpace::Get);
  return true;
}();

}  // namespace

bool IsValidCanonicalCode(int code) {
  // Bits 0 to 16 and 20 of the mask are the valid codes: 16 passes, 17 does not. The range test
  // comes first because shifting by a negative or too large count is undefined.
  return code >= 0 && code <= 20 && ((0x11FFFFu >> code) & 1u) != 0;
}

const char* CanonicalCodeName(int code) {
  if (code < 0 || code > error::UNAUTHENTICATED) return nullptr;
  return kCanonicalNames[code];
}

const ErrorSpace* GenericErrorSpace::Get() { return &kGenericSpace; }

std::string GenericErrorSpace::SpaceName() const { return "generic"; }

std::string GenericErrorSpace::String(int code) const {
  if (code == 0) return "OK";
  if (IsValidCanonicalCode(code)) {
    // Only 20 is valid without a name, so it becomes "unknown".
    const char* name = CanonicalCodeName(code);
    return AsciiLower(name != nullptr ? name : "UNKNOWN");
  }
  char buf[30];
  snprintf(buf, sizeof(buf), "%d", code);
  return buf;
}

int GenericErrorSpace::CanonicalCode(const Status& status) const {
  if (status.error_space() == this && IsValidCanonicalCode(status.error_code())) {
    return status.error_code();
  }
  return error::UNKNOWN;
}

const ErrorSpace* PosixErrorSpace::Get() { return &kPosixSpace; }

std::string PosixErrorSpace::SpaceName() const { return "util::PosixErrorSpace"; }

std::string PosixErrorSpace::String(int code) const { return base_logging::StrError(code); }

int PosixErrorSpace::CanonicalCode(const Status& status) const {
  const int code = status.error_code();
  // sizeof equals the entry count, 130, only while the elements are one byte wide.
  if (code < 0 || code >= static_cast<int>(sizeof(kErrnoToCanonical))) return error::UNKNOWN;
  // For example, errno 2 (ENOENT) gives 5, NOT_FOUND.
  return kErrnoToCanonical[code];
}

namespace internal {

void RegisterErrorSpaceGetter(ErrorSpaceGetter getter) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto& list = RegistryList();
  for (ErrorSpaceGetter g : list) {
    if (g == getter) return;
  }
  list.push_back(getter);
}

std::vector<ErrorSpaceGetter> RegisteredErrorSpaceGetters() {
  (void)kSpacesRegistered;
  // The copy is made under the lock, so callers can walk it without holding the mutex.
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return RegistryList();
}

}  // namespace internal
}  // namespace util
