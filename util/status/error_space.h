// Error spaces: the named families of codes that a util::Status can carry.
// Two spaces exist, both process-wide constants that are never destroyed:
// the "generic" space of canonical codes and util::PosixErrorSpace, whose codes
// are errno values.
#ifndef UTIL_STATUS_ERROR_SPACE_H_
#define UTIL_STATUS_ERROR_SPACE_H_

#include <string>
#include <vector>

namespace util {

class Status;

// The canonical codes, which are also the codes of the generic space.
namespace error {
enum Code {
  OK = 0,
  CANCELLED = 1,
  UNKNOWN = 2,
  INVALID_ARGUMENT = 3,
  DEADLINE_EXCEEDED = 4,
  NOT_FOUND = 5,
  ALREADY_EXISTS = 6,
  PERMISSION_DENIED = 7,
  RESOURCE_EXHAUSTED = 8,
  FAILED_PRECONDITION = 9,
  ABORTED = 10,
  OUT_OF_RANGE = 11,
  UNIMPLEMENTED = 12,
  INTERNAL = 13,
  UNAVAILABLE = 14,
  DATA_LOSS = 15,
  UNAUTHENTICATED = 16,
};
}  // namespace error

// True for 0 to 16 and for 20 (a valid code without a name of its own).
bool IsValidCanonicalCode(int code);

// The upper-case name of a canonical code ("INVALID_ARGUMENT"), or null for a
// value that has no name (20 included).
const char* CanonicalCodeName(int code);

// A family of codes. Implementations are constant objects that live for the
// whole process; a Status only points at its space and never owns it.
class ErrorSpace {
 public:
  ErrorSpace(const ErrorSpace&) = delete;
  ErrorSpace& operator=(const ErrorSpace&) = delete;

  // The space's name, printed before "::" by Status::ToString.
  virtual std::string SpaceName() const = 0;
  // The text of one code of this space.
  virtual std::string String(int code) const = 0;
  // The canonical code that `status` (a status of this space) maps to.
  virtual int CanonicalCode(const Status& status) const = 0;

 protected:
  constexpr ErrorSpace() = default;
  // Not virtual: spaces are never deleted through this type.
  ~ErrorSpace() = default;
};

// The space named "generic": its codes are the canonical codes.
class GenericErrorSpace final : public ErrorSpace {
 public:
  static const ErrorSpace* Get();

  // "generic".
  std::string SpaceName() const override;
  // "OK" for 0, the lower-case canonical name for other valid codes (20 gives
  // "unknown"), else the decimal number.
  std::string String(int code) const override;
  // The status's code when it belongs to this space and is a valid canonical
  // code, else 2 (UNKNOWN).
  int CanonicalCode(const Status& status) const override;

  constexpr GenericErrorSpace() = default;
};

// The space of POSIX errno values (Linux numbering).
class PosixErrorSpace final : public ErrorSpace {
 public:
  static const ErrorSpace* Get();

  // "util::PosixErrorSpace".
  std::string SpaceName() const override;
  // The system's text for the errno value ("Unknown error %d" when it has none).
  std::string String(int code) const override;
  // The canonical code of errno 0 to 129 by a fixed table; any other value,
  // negative ones included, maps to 2 (UNKNOWN).
  int CanonicalCode(const Status& status) const override;

  constexpr PosixErrorSpace() = default;
};

namespace internal {

using ErrorSpaceGetter = const ErrorSpace* (*)();

// Appends `getter` to the process-wide list of space getters unless it is
// listed already. The library's load-time initialisers add the generic space
// and then the POSIX space.
void RegisterErrorSpaceGetter(ErrorSpaceGetter getter);

// A copy of the list, in registration order.
std::vector<ErrorSpaceGetter> RegisteredErrorSpaceGetters();

}  // namespace internal
}  // namespace util

#endif  // UTIL_STATUS_ERROR_SPACE_H_
