// The operator registry: the process-wide table from operator type name to
// factory. Operator modules register at static initialisation with
// REGISTER_TESSEL_OPERATOR; afterwards the table is only read, so creating
// operators from several threads at once is safe.
#ifndef NN_REGISTRY_H_
#define NN_REGISTRY_H_

#include <string>
#include <unordered_map>

#include "nn/operator.h"

namespace norvane {
namespace tessel {

class OperatorRegistry {
 public:
  // Returns a new operator made from the message; the caller owns it.
  using Factory = Operator* (*)(const OperatorProto& proto);
  using FactoryMap = std::unordered_map<std::string, Factory>;

  // The table, created on first use and never destroyed.
  static FactoryMap& Map();
  // Stores `factory` under `key`; a later registration of a key replaces the
  // earlier one.
  static void Register(const std::string& key, Factory factory);
  // A new operator of kind `key` made from `proto`; fatal ("Key <key> not
  // found.") when nothing is registered under the key.
  static Operator* Create(const std::string& key, const OperatorProto& proto);
  // Create keyed by the message's `name`.
  static Operator* CreateOperator(const OperatorProto& proto);
};

template <typename T>
Operator* NewOperator(const OperatorProto& proto) {
  return new T(proto);
}

// Registers the operator class given after `key` (a string) under that type
// name: REGISTER_TESSEL_OPERATOR("Relu", Relu);
#define TESSEL_REGISTRY_CONCAT_(a, b) a##b
#define TESSEL_REGISTRY_CONCAT(a, b) TESSEL_REGISTRY_CONCAT_(a, b)
#define REGISTER_TESSEL_OPERATOR(key, ...)                                             \
  static const bool TESSEL_REGISTRY_CONCAT(tessel_operator_registered_, __COUNTER__) = \
      (::norvane::tessel::OperatorRegistry::Register(                                  \
           key, &::norvane::tessel::NewOperator<__VA_ARGS__>),                         \
       true)

}  // namespace tessel
}  // namespace norvane

#endif  // NN_REGISTRY_H_
