// util::Status: the recoverable-error value. A status is one 64-bit word:
//   even: an inline status of the generic space, canonical code = word / 2, no
//         message (0 is OK; returning OK or a bare code never allocates);
//   odd:  word - 1 is the address of a shared, immutable, reference-counted
//         record {code, error space, message}.
// Copies share the record (one atomic increment); statuses may be copied and
// read on several threads at once.
#ifndef UTIL_STATUS_STATUS_H_
#define UTIL_STATUS_STATUS_H_

#include <stdint.h>

#include <atomic>
#include <ostream>
#include <string>

#include "absl/strings/string_view.h"
#include "util/status/error_space.h"

namespace util {

class Status {
 public:
  // OK.
  Status() : rep_(0) {}

  // A generic-space status. Code 0 or an empty message gives the inline form
  // (code 0 drops the message); otherwise a record holding a copy of `message`.
  Status(int code, absl::string_view message);

  // A status of `space` (not owned; must live for the whole process). Inline
  // when the code is 0, or when the space is the generic one and the message
  // is empty; otherwise a record, so that a non-generic space is kept even
  // without a message.
  Status(const ErrorSpace* space, int code, absl::string_view message);

  Status(const Status& other) : rep_(other.rep_) { Ref(rep_); }
  Status& operator=(const Status& other);
  // Leaves `other` as INTERNAL without a message.
  Status(Status&& other) noexcept : rep_(other.rep_) { other.rep_ = kMovedFromRep; }
  Status& operator=(Status&& other) noexcept;
  ~Status() { Unref(rep_); }

  bool ok() const { return rep_ == 0; }

  // The canonical code, derived from the space for non-generic statuses.
  int CanonicalCode() const;
  // CanonicalCode() with invalid values replaced by 2 (UNKNOWN): the code
  // callers store and compare.
  int code() const;
  // The code in the status's own space (an errno value for the POSIX space).
  int error_code() const;
  // The status's space; the generic space for inline statuses.
  const ErrorSpace* error_space() const;
  // The message; an empty process-wide string for inline statuses.
  const std::string& message() const;

  // "OK" for OK; otherwise SpaceName + "::" + the space's text of the code +
  // ": " + the message ("generic::internal: " for a bare INTERNAL).
  std::string ToString() const;

  // The raw word; exposed for tests of the encoding.
  uint64_t raw_rep() const { return rep_; }

  // Same space, code and message.
  bool operator==(const Status& other) const;
  bool operator!=(const Status& other) const { return !(*this == other); }

 private:
  struct Record {
    std::atomic<int32_t> refcount;
    int32_t code;
    const ErrorSpace* space;
    std::string message;
    void* payload;               // never set here
    int32_t canonical_override;  // never set here
  };

  static constexpr uint64_t kMovedFromRep = 2 * error::INTERNAL;

  static bool IsRecord(uint64_t rep) { return (rep & 1u) != 0; }
  static Record* ToRecord(uint64_t rep) {
    return reinterpret_cast<Record*>(static_cast<uintptr_t>(rep - 1));
  }
  static uint64_t MakeRecord(const ErrorSpace* space, int code, absl::string_view message);
  static void Ref(uint64_t rep) {
    if (IsRecord(rep)) ToRecord(rep)->refcount.fetch_add(1, std::memory_order_relaxed);
  }
  static void Unref(uint64_t rep);

  uint64_t rep_;
};

// The generic INTERNAL status with `message`.
Status InternalError(absl::string_view message);

// `status` itself (sharing its record) when it is OK or `note` is empty;
// otherwise a status of the same space and code whose message is `note` when
// the old message is empty, else old message + "; " + note.
Status Annotate(const Status& status, absl::string_view note);

// Annotate with a compute-resource tag ("[mosaro_quarn]", ...): the status
// unchanged when it is OK or the tag is empty, else the same code and space
// with "; " and the tag after the message (the tag alone for none).
Status AppendStatusTag(const Status& status, absl::string_view tag);

// Writes status.ToString().
std::ostream& operator<<(std::ostream& os, const Status& status);

}  // namespace util

#endif  // UTIL_STATUS_STATUS_H_
