/*
 * Keeps a process-wide table of initialisers by type and name and runs each at most once,
 * dependencies first. CalyraInitializer constructors fill the table through Register; RunAll and
 * Require both go through Run, which recurses into the dependencies before it calls the function.
 * Two locks cooperate: mutex_ guards the table and is released while a function runs, and a run
 * lock per type keeps other threads out of that type until the outermost run ends. Registry errors
 * end the process through LOG(FATAL).
 */
#include "base/calyrainit.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/logging.h"

namespace base {

namespace {

std::atomic<bool> g_flags_parsed{false};

}  // namespace

class InitializerRegistry {
  // The registry's own types, nested rather than in the unnamed namespace:
  // the registry has external linkage and holds them in its fields.
  struct InitializerEntry {
    // Null while the name is known only from a dependency declaration, since AddDependency may
    // create the entry before Register fills it in.
    CalyraInitializer* initializer_obj = nullptr;
    std::set<std::string> dependencies;
    bool initializer_obj_constructed = false;
  };

  struct InitializerTypeData {
    std::map<std::string, InitializerEntry> initializer_by_name_;
    // The innermost initialiser being run; Require uses it to log who asked.
    CalyraInitializer* current = nullptr;
    // Set as soon as one initialiser of the type starts, not when it finishes.
    bool executed = false;
    // Re-entrant run lock: functions run without the registry mutex, and a
    // function may register or require further initialisers of its own type.
    int32_t run_depth = 0;
    std::thread::id run_owner;
  };

 public:
  static InitializerRegistry& Get() {
    // Built on first use, because globals in other translation units may register before this
    // one's are set up, and never deleted, so it stays usable during static destruction.
    static InitializerRegistry* registry = new InitializerRegistry;
    return *registry;
  }

  void Register(CalyraInitializer* init) {
    std::unique_lock<std::mutex> lock(mutex_);
    InitializerTypeData& data = types_[init->type_];
    if (data.executed) {
      LOG(ERROR) << "Registering initializer '" << init->name_
                 << "' too late: some initializers of type '" << init->type_ << "' have executed";
    }
    InitializerEntry* idata = &data.initializer_by_name_[init->name_];
    // A second object under a taken name stops here; the same object registering twice gets past
    // this and stops at the constructed check below.
    if (idata->initializer_obj != nullptr && idata->initializer_obj != init) {
      LOG(FATAL) << "Check failed: idata->initializer_obj == init ("
                 << static_cast<const void*>(idata->initializer_obj) << " vs. "
                 << static_cast<const void*>(init)
                 << ") There is more than one initializer with name '" << init->name_ << "'";
    }
    idata->initializer_obj = init;
    if (idata->initializer_obj_constructed) {
      LOG(FATAL) << "Check failed: !idata->initializer_obj_constructed "
                 << ": Multiple occurrences of initializer '" << init->name_ << "'";
    }
    idata->initializer_obj_constructed = true;
  }

  void AddDependency(const std::string& type, const std::string& dependency,
                     const std::string& name) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Indexing creates a missing entry, so a dependency may be declared before or after its
    // initialiser registers. Only the dependent gets an entry; Run looks up the dependency by name
    // later.
    InitializerEntry& entry = types_[type].initializer_by_name_[name];
    if (!entry.dependencies.insert(dependency).second) {
      LOG(FATAL) << "Repeated dependency declaration to run '" << dependency << "' before '" << name
                 << "'";
    }
  }

  void RunAll(const std::string& type) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = types_.find(type);
    if (it == types_.end()) return;
    InitializerTypeData& data = it->second;
    TakeRunLock(&data, &lock);
    // Entries may be added while functions run; walk by name so that the
    // iteration survives insertions and still runs the newcomers.
    std::string next;
    bool first = true;
    for (;;) {
      // upper_bound finds the first name after the last one visited. A newcomer is reached in this
      // pass only if it sorts later: when added while "m" runs, "p" still runs now but "c" waits
      // for another call.
      auto entry =
          first ? data.initializer_by_name_.begin() : data.initializer_by_name_.upper_bound(next);
      first = false;
      if (entry == data.initializer_by_name_.end()) break;
      next = entry->first;
      if (entry->second.initializer_obj != nullptr) {
        Run(&data, entry->second.initializer_obj, &lock);
      } else {
        // An entry without an object had a dependency declared for it but never registered.
        RunMissing(type, entry->first);
      }
    }
    ReleaseRunLock(&data);
  }

  void Require(CalyraInitializer* init) {
    std::unique_lock<std::mutex> lock(mutex_);
    InitializerTypeData& data = types_[init->type_];
    TakeRunLock(&data, &lock);
    if (data.current != nullptr) {
      VLOG(4) << "Requiring     " << init->type_ << ":" << init->name_ << " from " << init->type_
              << ":" << data.current->name_;
    } else {
      VLOG(4) << "Requiring     " << init->type_ << ":" << init->name_;
    }
    Run(&data, init, &lock);
    ReleaseRunLock(&data);
  }

  // Returns with the mutex released, which RequireByName relies on: Require locks it again, and
  // std::mutex is not recursive.
  CalyraInitializer* Find(const std::string& type, const std::string& name) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto t = types_.find(type);
    if (t != types_.end()) {
      auto e = t->second.initializer_by_name_.find(name);
      if (e != t->second.initializer_by_name_.end() && e->second.initializer_obj_constructed) {
        return e->second.initializer_obj;
      }
    }
    RunMissing(type, name);
    return nullptr;
  }

 private:
  [[noreturn]] static void RunMissing(const std::string& type, const std::string& name) {
    LOG(FATAL) << "Check failed: it != initializer_by_name_.end() && "
                  "it->second.initializer_obj_constructed "
               << ": Wow! We've managed to attempt to run initializer '" << name << "' of type "
               << type << " before it has been registered via "
               << "its global CalyraInitializer object constructor execution.";
    std::abort();
  }

  void TakeRunLock(InitializerTypeData* data, std::unique_lock<std::mutex>* lock) {
    const std::thread::id self = std::this_thread::get_id();
    // Waiting gives up the mutex until the type is free. The owning thread passes at once, so a
    // function that requires another initialiser of its type goes from depth 1 to 2 instead of
    // blocking on itself.
    run_released_.wait(*lock, [&] { return data->run_depth == 0 || data->run_owner == self; });
    if (data->run_depth == 0) data->run_owner = self;
    ++data->run_depth;
  }

  void ReleaseRunLock(InitializerTypeData* data) {
    if (--data->run_depth == 0) {
      data->run_owner = std::thread::id();
      // All waiters are woken because threads waiting for different types share this one condition
      // variable.
      run_released_.notify_all();
    }
  }

  // Runs `init` and its dependencies; the registry mutex is held on entry and exit.
  void Run(InitializerTypeData* data, CalyraInitializer* init, std::unique_lock<std::mutex>* lock) {
    // Other threads are held back by the run lock, so an active initialiser met here is already on
    // this thread's own call chain.
    if (init->is_active_) {
      LOG(FATAL) << "Check failed: !init->is_active_ "
                 << ": Cycle involving initializer '" << init->name_ << "'of type " << init->type_;
    }
    auto it = data->initializer_by_name_.find(init->name_);
    if (it == data->initializer_by_name_.end() || !it->second.initializer_obj_constructed) {
      RunMissing(init->type_, init->name_);
    }
    if (init->done_) return;
    VLOG(4) << "Initializing  " << init->type_ << ":" << init->name_;
    init->is_active_ = true;
    const auto start = std::chrono::steady_clock::now();
    data->executed = true;
    CalyraInitializer* previous = data->current;
    data->current = init;
    // Copy: running a dependency may insert entries into the map.
    const std::set<std::string> dependencies = it->second.dependencies;
    for (const std::string& dependency : dependencies) {
      VLOG(4) << "Dependency on " << init->type_ << ":" << dependency << " from " << init->type_
              << ":" << init->name_;
      auto dep_init = data->initializer_by_name_.find(dependency);
      if (dep_init == data->initializer_by_name_.end()) {
        LOG(FATAL) << "Check failed: dep_init != initializer_by_name_.end() ";
      }
      if (dep_init->second.initializer_obj == nullptr) RunMissing(init->type_, dependency);
      Run(data, dep_init->second.initializer_obj, lock);
    }
    // The function may call back into the registry, which locks the mutex, so it has to run
    // unlocked. The run lock stays held, so no other thread can start an initialiser of this type
    // meanwhile.
    lock->unlock();
    init->function_();
    lock->lock();
    data->current = previous;
    // Set only after the function has returned; until then is_active_ turns a re-entry into the
    // cycle error.
    init->done_ = true;
    init->is_active_ = false;
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    const double shown = static_cast<double>(ms);
    // The time includes the dependencies. A run of 100 ms stays verbose, while one of 101 ms is
    // logged at level 0 once the flags are parsed.
    if (ms < 101 || !g_flags_parsed.load(std::memory_order_acquire)) {
      VLOG(4) << "Finished      " << init->type_ << ":" << init->name_ << " in " << shown << " ms";
    } else {
      VLOG(0) << "Finished      " << init->type_ << ":" << init->name_ << " in " << shown << " ms";
    }
  }

  std::mutex mutex_;
  std::condition_variable run_released_;
  // std::map keeps its elements in place on insertion, so the references that callers hold to a
  // type's data survive registrations made while a function runs unlocked.
  std::map<std::string, InitializerTypeData> types_;
};

CalyraInitializer::CalyraInitializer(const char* type, const char* name, Function function)
    : type_(type), name_(name), function_(function) {
  InitializerRegistry::Get().Register(this);
}

void CalyraInitializer::Require() { InitializerRegistry::Get().Require(this); }

void CalyraInitializer::RequireByName(const char* type, const char* name) {
  CalyraInitializer* init = InitializerRegistry::Get().Find(type, name);
  InitializerRegistry::Get().Require(init);
}

void CalyraInitializer::AddDependency(const char* type, const char* dependency, const char* name) {
  InitializerRegistry::Get().AddDependency(type, dependency, name);
}

void RunInitializers(const char* type) { InitializerRegistry::Get().RunAll(type); }

// The release store pairs with the acquire loads: a thread that reads true also sees what was
// written before this call.
void SetCommandLineFlagsParsed() { g_flags_parsed.store(true, std::memory_order_release); }

bool CommandLineFlagsParsed() { return g_flags_parsed.load(std::memory_order_acquire); }

}  // namespace base
