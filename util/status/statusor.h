// util::StatusOr<T>: either a value of type T or a non-OK util::Status.
#ifndef UTIL_STATUS_STATUSOR_H_
#define UTIL_STATUS_STATUSOR_H_

#include <optional>
#include <utility>

#include "base/logging.h"
#include "util/status/status.h"

namespace util {

namespace internal {
// The text logged and stored when a StatusOr is built from an OK status.
inline constexpr const char kStatusOrOkArgument[] =
    "An OK status is not a valid constructor argument to StatusOr<T>";
}  // namespace internal

template <typename T>
class StatusOr {
 public:
  // Holds UNKNOWN without a message, like an unset result.
  StatusOr() : status_(error::UNKNOWN, "") {}

  // Holds a non-OK status. An OK status is a caller's mistake: it is logged
  // at ERROR and replaced by an INTERNAL status with the same text.
  StatusOr(const Status& status) : status_(status) {  // NOLINT: implicit by design
    if (status_.ok()) {
      LOG(ERROR) << internal::kStatusOrOkArgument;
      status_ = InternalError(internal::kStatusOrOkArgument);
    }
  }

  StatusOr(const T& value) : value_(value) {}        // NOLINT: implicit by design
  StatusOr(T&& value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }

  // The value; fatal when the StatusOr holds an error.
  const T& value() const& {
    CHECK(ok()) << status_;
    return *value_;
  }
  T& value() & {
    CHECK(ok()) << status_;
    return *value_;
  }
  T&& value() && {
    CHECK(ok()) << status_;
    return std::move(*value_);
  }
  const T& ValueOrDie() const& { return value(); }
  T& ValueOrDie() & { return value(); }
  T&& ValueOrDie() && { return std::move(*this).value(); }

  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace util

#endif  // UTIL_STATUS_STATUSOR_H_
