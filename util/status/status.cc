/*
 * Packs a status into one 64-bit word: twice the code when there is nothing else to keep,
 * otherwise the address of a reference-counted record plus one. Even and odd words thus tell the
 * two forms apart, and copies of a record-backed status share the record. Accessors answer from
 * either form, with the generic space and an empty message standing in for the inline one.
 */
#include "util/status/status.h"

#include <utility>

namespace util {
namespace {

const std::string& EmptyString() {
  static const std::string* empty = new std::string;
  return *empty;
}

}  // namespace

Status::Status(int code, absl::string_view message) {
  if (code == 0 || message.empty()) {
    // Widened before doubling, so no int overflows: code 3 is stored as 6 and -1 as -2, which
    // signed division by 2 restores.
    rep_ = static_cast<uint64_t>(static_cast<int64_t>(code) * 2);
  } else {
    rep_ = MakeRecord(GenericErrorSpace::Get(), code, message);
  }
}

Status::Status(const ErrorSpace* space, int code, absl::string_view message) {
  // The inline form has no room for a space, so a non-generic error needs a record even without a
  // message. Code 0 drops both space and message.
  if (code == 0 || (space == GenericErrorSpace::Get() && message.empty())) {
    rep_ = static_cast<uint64_t>(static_cast<int64_t>(code) * 2);
  } else {
    rep_ = MakeRecord(space, code, message);
  }
}

uint64_t Status::MakeRecord(const ErrorSpace* space, int code, absl::string_view message) {
  Record* r = new Record{{1}, code, space, std::string(message), nullptr, 0};
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(r)) + 1;
}

void Status::Unref(uint64_t rep) {
  if (!IsRecord(rep)) return;
  Record* r = ToRecord(rep);
  // A sole owner needs no atomic decrement: nobody else can see the record.
  if (r->refcount.load(std::memory_order_acquire) != 1 &&
      r->refcount.fetch_sub(1, std::memory_order_acq_rel) != 1) {
    return;
  }
  delete r;
}

Status& Status::operator=(const Status& other) {
  if (rep_ != other.rep_) {
    Ref(other.rep_);
    Unref(rep_);
    rep_ = other.rep_;
  }
  return *this;
}

Status& Status::operator=(Status&& other) noexcept {
  // Without this test, a self-move would release the record and then lose the word.
  if (this != &other) {
    Unref(rep_);
    rep_ = other.rep_;
    other.rep_ = kMovedFromRep;
  }
  return *this;
}

int Status::CanonicalCode() const {
  if (!IsRecord(rep_)) return static_cast<int>(static_cast<int64_t>(rep_) / 2);
  const Record* r = ToRecord(rep_);
  // An override wins over the space's own mapping. Without one, POSIX code 2 gives 5 here, while
  // error_code() still returns 2.
  if (r->canonical_override > 0) return r->canonical_override;
  if (r->space == GenericErrorSpace::Get()) return r->code;
  return r->space->CanonicalCode(*this);
}

int Status::code() const {
  const int c = CanonicalCode();
  // A generic status can carry a number such as 17, which is not canonical and reads as UNKNOWN
  // here.
  return IsValidCanonicalCode(c) ? c : error::UNKNOWN;
}

int Status::error_code() const {
  if (!IsRecord(rep_)) return static_cast<int>(static_cast<int64_t>(rep_) / 2);
  return ToRecord(rep_)->code;
}

const ErrorSpace* Status::error_space() const {
  return IsRecord(rep_) ? ToRecord(rep_)->space : GenericErrorSpace::Get();
}

const std::string& Status::message() const {
  return IsRecord(rep_) ? ToRecord(rep_)->message : EmptyString();
}

std::string Status::ToString() const {
  if (rep_ == 0) return "OK";
  const ErrorSpace* space = error_space();
  std::string out = space->SpaceName();
  out += "::";
  out += space->String(error_code());
  out += ": ";
  out += message();
  return out;
}

bool Status::operator==(const Status& other) const {
  if (rep_ == other.rep_) return true;
  return error_space() == other.error_space() && error_code() == other.error_code() &&
         message() == other.message();
}

Status InternalError(absl::string_view message) { return Status(error::INTERNAL, message); }

Status Annotate(const Status& status, absl::string_view note) {
  if (status.ok() || note.empty()) return status;
  std::string message = status.message();
  // Message "a" with note "b" becomes "a; b"; an empty message becomes just "b".
  if (!message.empty()) message += "; ";
  message.append(note.data(), note.size());
  return Status(status.error_space(), status.error_code(), message);
}

Status AppendStatusTag(const Status& status, absl::string_view tag) {
  return Annotate(status, tag);
}

std::ostream& operator<<(std::ostream& os, const Status& status) { return os << status.ToString(); }

}  // namespace util
