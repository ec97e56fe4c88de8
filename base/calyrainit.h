// Module initialisers: work a module needs done at start-up, after the
// command-line flags are known.
//
//   REGISTER_MODULE_INITIALIZER(my_module, { LoadTables(); });
//
// registers, during static initialisation, an initialiser of type "module"
// named my_module. Start-up (base/init.h) runs every "module" initialiser in
// name order, each once, with its declared dependencies first.
// REQUIRE_MODULE_INITIALIZED(name) runs one early (it must be registered).
// REGISTER_MODULE_INITIALIZER_SEQUENCE(first, second) makes `second` depend
// on `first`. Registry errors (duplicate names, cycles, running what was never
// registered) are fatal checks.
#ifndef BASE_CALYRAINIT_H_
#define BASE_CALYRAINIT_H_

#include <string>

namespace base {

class CalyraInitializer {
 public:
  using Function = void (*)();

  // Registers this object under (type, name). Both strings are copied; the
  // object must live until the process ends (a global). A registration after
  // an initialiser of the same type has run is logged at ERROR and accepted.
  CalyraInitializer(const char* type, const char* name, Function function);
  CalyraInitializer(const CalyraInitializer&) = delete;
  CalyraInitializer& operator=(const CalyraInitializer&) = delete;

  // Runs this initialiser now, with its dependencies, unless it is done.
  void Require();
  // Require() for the initialiser registered as (type, name); fatal when none
  // was registered under that name.
  static void RequireByName(const char* type, const char* name);

  // Declares that `name` must run after `dependency` (both of `type`). A
  // repeated declaration is fatal.
  static void AddDependency(const char* type, const char* dependency, const char* name);

  const std::string& type() const { return type_; }
  const std::string& name() const { return name_; }
  bool done() const { return done_; }

 private:
  friend class InitializerRegistry;

  std::string type_;
  std::string name_;
  Function function_;
  bool done_ = false;
  bool is_active_ = false;
};

// Runs every initialiser of `type` in name order (each once). Unknown types do nothing.
void RunInitializers(const char* type);

// Set by start-up right after the command line has been parsed; before that,
// every "Finished" timing line is verbose.
void SetCommandLineFlagsParsed();
bool CommandLineFlagsParsed();

// Registers a dependency from a static initialiser.
struct InitializerDependencyRegisterer {
  InitializerDependencyRegisterer(const char* type, const char* dependency, const char* name) {
    CalyraInitializer::AddDependency(type, dependency, name);
  }
};

}  // namespace base

// The body may hold commas outside parentheses (it is taken variadically).
#define REGISTER_INITIALIZER(type, name, ...)                                                \
  namespace {                                                                                \
  void calyra_init_##type##_##name() { __VA_ARGS__; }                                        \
  ::base::CalyraInitializer calyra_initializer_##type##_##name(#type, #name,                 \
                                                               calyra_init_##type##_##name); \
  }

#define REGISTER_MODULE_INITIALIZER(name, ...) REGISTER_INITIALIZER(module, name, __VA_ARGS__)

#define REGISTER_MODULE_INITIALIZER_SEQUENCE(first, second)                                 \
  namespace {                                                                               \
  ::base::InitializerDependencyRegisterer calyra_init_sequence_##first##_##second("module", \
                                                                                  #first,   \
                                                                                  #second); \
  }

#define REQUIRE_MODULE_INITIALIZED(name) ::base::CalyraInitializer::RequireByName("module", #name)

#endif  // BASE_CALYRAINIT_H_
