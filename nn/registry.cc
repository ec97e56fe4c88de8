/*
 * Keeps one process-wide map from key to factory, and creates operators by looking up a key and
 * passing the message to its factory.
 */
#include "nn/registry.h"

#include "base/logging.h"

namespace norvane {
namespace tessel {

OperatorRegistry::FactoryMap& OperatorRegistry::Map() {
  // Built on the first call, so registrations work in whatever order the static initialisers of
  // different source files run.
  static FactoryMap* const registry = [] {
    auto* map = new FactoryMap;
    map->max_load_factor(1.0f);
    return map;
  }();
  return *registry;
}

void OperatorRegistry::Register(const std::string& key, Factory factory) { Map()[key] = factory; }

Operator* OperatorRegistry::Create(const std::string& key, const OperatorProto& proto) {
  const FactoryMap& registry_ = Map();
  CHECK(registry_.count(key) != 0) << "Key " << key << " not found.";
  return registry_.at(key)(proto);
}

Operator* OperatorRegistry::CreateOperator(const OperatorProto& proto) {
  return Create(proto.name(), proto);
}

}  // namespace tessel
}  // namespace norvane
