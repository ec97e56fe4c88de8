// Value operations of the flag types. Text forms are abseil's flag
// marshalling: trimmed bools and integers, "0x" selects base 16 before any
// sign is read, doubles print with 15 digits unless 17 are needed.
#include <cstring>
#include <string>

#include "absl/flags/marshalling.h"
#include "absl/strings/string_view.h"
#include "base/flag_record.h"

namespace base {
namespace {

template <typename T>
uintptr_t TypedOps(FlagOpCode op, const void* a, void* b, void* c) {
  switch (op) {
    case kFlagOpAllocate:
      return reinterpret_cast<uintptr_t>(new T());
    case kFlagOpDelete:
      delete static_cast<const T*>(a);
      return 0;
    case kFlagOpClone:
      return reinterpret_cast<uintptr_t>(new T(*static_cast<const T*>(a)));
    case kFlagOpCopy:
      *static_cast<T*>(b) = *static_cast<const T*>(a);
      return 0;
    case kFlagOpSize:
      return sizeof(T);
    case kFlagOpParse: {
      const absl::string_view text = *static_cast<const absl::string_view*>(a);
      T value;
      std::string ignored;
      if (!absl::ParseFlag(text, &value, &ignored)) return 0;
      *static_cast<T*>(b) = value;
      return 1;
    }
    case kFlagOpPrint:
      *static_cast<std::string*>(b) = absl::UnparseFlag(*static_cast<const T*>(a));
      return 0;
  }
  return 0;
}

}  // namespace

uintptr_t BoolFlagOps(FlagOpCode op, const void* a, void* b, void* c) {
  return TypedOps<bool>(op, a, b, c);
}
uintptr_t Int32FlagOps(FlagOpCode op, const void* a, void* b, void* c) {
  return TypedOps<int32_t>(op, a, b, c);
}
uintptr_t Int64FlagOps(FlagOpCode op, const void* a, void* b, void* c) {
  return TypedOps<int64_t>(op, a, b, c);
}
uintptr_t Uint64FlagOps(FlagOpCode op, const void* a, void* b, void* c) {
  return TypedOps<uint64_t>(op, a, b, c);
}
uintptr_t DoubleFlagOps(FlagOpCode op, const void* a, void* b, void* c) {
  return TypedOps<double>(op, a, b, c);
}

uintptr_t StringFlagOps(FlagOpCode op, const void* a, void* b, void* c) {
  if (op == kFlagOpParse) {
    // Taken as given: nothing is trimmed.
    const absl::string_view text = *static_cast<const absl::string_view*>(a);
    static_cast<std::string*>(b)->assign(text.data(), text.size());
    return 1;
  }
  return TypedOps<std::string>(op, a, b, c);
}

// A flag registered with a type name we do not know: one byte of storage that
// no text can set and that prints as "".
uintptr_t UnknownFlagOps(FlagOpCode op, const void* a, void* b, void* c) {
  switch (op) {
    case kFlagOpAllocate:
      return reinterpret_cast<uintptr_t>(new char(0));
    case kFlagOpDelete:
      delete static_cast<const char*>(a);
      return 0;
    case kFlagOpClone:
      return reinterpret_cast<uintptr_t>(new char(*static_cast<const char*>(a)));
    case kFlagOpCopy:
      *static_cast<char*>(b) = *static_cast<const char*>(a);
      return 0;
    case kFlagOpSize:
      return 1;
    case kFlagOpParse:
      return 0;
    case kFlagOpPrint:
      static_cast<std::string*>(b)->clear();
      return 0;
  }
  return 0;
}

FlagValueOp FlagOpsForTypeName(const char* type_name) {
  struct Entry {
    const char* name;
    FlagValueOp ops;
  };
  static constexpr Entry kTypes[] = {
      {"bool", &BoolFlagOps},     {"int32", &Int32FlagOps},   {"int64", &Int64FlagOps},
      {"uint64", &Uint64FlagOps}, {"double", &DoubleFlagOps}, {"string", &StringFlagOps},
  };
  for (const Entry& e : kTypes) {
    if (std::strcmp(e.name, type_name) == 0) return e.ops;
  }
  return nullptr;
}

}  // namespace base
