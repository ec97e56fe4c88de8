// The callback family: heap-allocated units of work handed to executors,
// thread pools, thread bodies, timed calls and watchdogs.
//
//   Closure                      void Run()
//   Callback1<A>                 void Run(A)
//   ResultCallback<R>            R Run()
//   ResultCallback1<R, A>        R Run(A)
//   ResultCallback2<R, A1, A2>   R Run(A1, A2)
//
// A callback is one-shot or repeatable:
//  - One-shot (NewCallback): captures the creating thread's ExecutionContext,
//    installs it while it runs, and deletes itself after running once. Whoever
//    receives a one-shot callback owns it until it runs it.
//  - Repeatable (NewPermanentCallback): carries an empty context, runs in the
//    running thread's context, may run any number of times, and is deleted by
//    its owner.
//
// NewCallback(function, bound...) and NewCallback(object, &Class::Method,
// bound...) bind the leading parameters; the remaining ones (at most two)
// become the Run arguments and select the callback type.
#ifndef THREAD_CALLBACK_H_
#define THREAD_CALLBACK_H_

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "thread/execution_context.h"

namespace callback_internal {

// Ends the process: "A <type> made with NewCallback() is not a repeatable callback!".
[[noreturn]] void FailNotRepeatable(const char* type_name);

inline constexpr char kClosureName[] = "Closure";
inline constexpr char kCallback1Name[] = "Callback1";
inline constexpr char kResultCallbackName[] = "ResultCallback";
inline constexpr char kResultCallback1Name[] = "ResultCallback1";
inline constexpr char kResultCallback2Name[] = "ResultCallback2";

template <const char* kName, typename R, typename... Args>
class CallbackInterface {
 public:
  using ResultType = R;
  CallbackInterface(const CallbackInterface&) = delete;
  CallbackInterface& operator=(const CallbackInterface&) = delete;
  virtual ~CallbackInterface() = default;

  // False for one-shot kinds.
  virtual bool IsRepeatable() const { return false; }
  // Nothing for repeatable kinds; fatal for one-shot kinds. Callers that will
  // run a callback more than once call it first.
  virtual void CheckRepeatable() const { FailNotRepeatable(kName); }
  virtual R Run(Args... args) = 0;

  // The context this callback carries (empty for repeatable kinds).
  const ExecutionContext& execution_context() const { return context_; }

 protected:
  // One-shot kinds capture the creating thread's context; repeatable kinds
  // carry an empty one.
  explicit CallbackInterface(bool capture_context) : context_(capture_context) {}

  ExecutionContext context_;
};

}  // namespace callback_internal

class Closure : public callback_internal::CallbackInterface<callback_internal::kClosureName, void> {
 protected:
  using CallbackInterface::CallbackInterface;
};

template <typename A1>
class Callback1
    : public callback_internal::CallbackInterface<callback_internal::kCallback1Name, void, A1> {
 protected:
  using callback_internal::CallbackInterface<callback_internal::kCallback1Name, void,
                                             A1>::CallbackInterface;
};

template <typename R>
class ResultCallback
    : public callback_internal::CallbackInterface<callback_internal::kResultCallbackName, R> {
 protected:
  using callback_internal::CallbackInterface<callback_internal::kResultCallbackName,
                                             R>::CallbackInterface;
};

template <typename R, typename A1>
class ResultCallback1
    : public callback_internal::CallbackInterface<callback_internal::kResultCallback1Name, R, A1> {
 protected:
  using callback_internal::CallbackInterface<callback_internal::kResultCallback1Name, R,
                                             A1>::CallbackInterface;
};

template <typename R, typename A1, typename A2>
class ResultCallback2
    : public callback_internal::CallbackInterface<callback_internal::kResultCallback2Name, R, A1,
                                                  A2> {
 protected:
  using callback_internal::CallbackInterface<callback_internal::kResultCallback2Name, R, A1,
                                             A2>::CallbackInterface;
};

namespace callback_internal {

// The callback interface for a result type and the Run argument types.
template <typename R, typename... Args>
struct InterfaceFor;
template <>
struct InterfaceFor<void> {
  using type = Closure;
};
template <typename A1>
struct InterfaceFor<void, A1> {
  using type = Callback1<A1>;
};
template <typename R>
struct InterfaceFor<R> {
  using type = ResultCallback<R>;
};
template <typename R, typename A1>
struct InterfaceFor<R, A1> {
  using type = ResultCallback1<R, A1>;
};
template <typename R, typename A1, typename A2>
struct InterfaceFor<R, A1, A2> {
  using type = ResultCallback2<R, A1, A2>;
};

template <typename... T>
struct TypeList {};

template <size_t N, typename List, typename = void>
struct DropFront;
template <typename List>
struct DropFront<0, List, void> {
  using type = List;
};
template <size_t N, typename Head, typename... T>
struct DropFront<N, TypeList<Head, T...>, std::enable_if_t<(N > 0)>> {
  using type = typename DropFront<N - 1, TypeList<T...>>::type;
};

// A callback that calls `target` (a callable holding the bound values).
template <bool kOneShot, typename R, typename Target, typename List>
class BoundCallback;

template <bool kOneShot, typename R, typename Target, typename... Args>
class BoundCallback<kOneShot, R, Target, TypeList<Args...>> final
    : public InterfaceFor<R, Args...>::type {
 public:
  using Interface = typename InterfaceFor<R, Args...>::type;

  explicit BoundCallback(Target target) : Interface(kOneShot), target_(std::move(target)) {}

  bool IsRepeatable() const override { return !kOneShot; }
  void CheckRepeatable() const override {
    if (kOneShot) Interface::CheckRepeatable();
  }

  R Run(Args... args) override {
    if constexpr (!kOneShot) {
      return target_(std::forward<Args>(args)...);
    } else {
      // The context goes back before the callback deletes itself, so the
      // running thread never keeps a context it was lent.
      struct Finish {
        BoundCallback* self;
        ~Finish() {
          ExecutionContext::RestoreCurrent(&self->context_);
          delete self;
        }
      } finish{this};
      ExecutionContext::SwapWithCurrent(&this->context_);
      return target_(std::forward<Args>(args)...);
    }
  }

 private:
  Target target_;
};

template <bool kOneShot, typename R, typename... P, typename... B>
auto MakeFunctionCallback(R (*function)(P...), B... bound) {
  static_assert(sizeof...(B) <= sizeof...(P), "too many bound values");
  using Rest = typename DropFront<sizeof...(B), TypeList<P...>>::type;
  auto target = [function, bound...](auto&&... args) -> R {
    return function(bound..., std::forward<decltype(args)>(args)...);
  };
  return static_cast<typename BoundCallback<kOneShot, R, decltype(target), Rest>::Interface*>(
      new BoundCallback<kOneShot, R, decltype(target), Rest>(std::move(target)));
}

template <bool kOneShot, typename T, typename R, typename Method, typename List, typename... B>
auto MakeMemberCallback(T* object, Method method, B... bound) {
  using Rest = typename DropFront<sizeof...(B), List>::type;
  auto target = [object, method, bound...](auto&&... args) -> R {
    return (object->*method)(bound..., std::forward<decltype(args)>(args)...);
  };
  return static_cast<typename BoundCallback<kOneShot, R, decltype(target), Rest>::Interface*>(
      new BoundCallback<kOneShot, R, decltype(target), Rest>(std::move(target)));
}

}  // namespace callback_internal

// One-shot callbacks. Bound values are copied into the callback.
template <typename R, typename... P, typename... B>
auto NewCallback(R (*function)(P...), B... bound) {
  return callback_internal::MakeFunctionCallback<true>(function, bound...);
}
template <typename T, typename C, typename R, typename... P, typename... B>
auto NewCallback(T* object, R (C::*method)(P...), B... bound) {
  return callback_internal::MakeMemberCallback<true, T, R, R (C::*)(P...),
                                               callback_internal::TypeList<P...>>(object, method,
                                                                                  bound...);
}
template <typename T, typename C, typename R, typename... P, typename... B>
auto NewCallback(const T* object, R (C::*method)(P...) const, B... bound) {
  return callback_internal::MakeMemberCallback<true, const T, R, R (C::*)(P...) const,
                                               callback_internal::TypeList<P...>>(object, method,
                                                                                  bound...);
}

// Repeatable callbacks.
template <typename R, typename... P, typename... B>
auto NewPermanentCallback(R (*function)(P...), B... bound) {
  return callback_internal::MakeFunctionCallback<false>(function, bound...);
}
template <typename T, typename C, typename R, typename... P, typename... B>
auto NewPermanentCallback(T* object, R (C::*method)(P...), B... bound) {
  return callback_internal::MakeMemberCallback<false, T, R, R (C::*)(P...),
                                               callback_internal::TypeList<P...>>(object, method,
                                                                                  bound...);
}
template <typename T, typename C, typename R, typename... P, typename... B>
auto NewPermanentCallback(const T* object, R (C::*method)(P...) const, B... bound) {
  return callback_internal::MakeMemberCallback<false, const T, R, R (C::*)(P...) const,
                                               callback_internal::TypeList<P...>>(object, method,
                                                                                  bound...);
}

namespace util {
namespace functional {
namespace internal {

// The one-shot Closure over a std::function that ToCallback makes.
class FunctorCallback final : public Closure {
 public:
  explicit FunctorCallback(std::function<void()> function)
      : Closure(true), function_(std::move(function)) {}
  // Fatal: "Check failed: Permanent Callbacks generated by ToCallback are not repeatable.".
  void CheckRepeatable() const override;
  void Run() override;

 private:
  std::function<void()> function_;
};

// What ToCallback returns: converts once into an owned Closure*.
class ToCallbackResult {
 public:
  explicit ToCallbackResult(std::function<void()> function) : function_(std::move(function)) {}
  ToCallbackResult(const ToCallbackResult&) = delete;
  ToCallbackResult& operator=(const ToCallbackResult&) = delete;
  ToCallbackResult(ToCallbackResult&&) = default;

  // A new FunctorCallback holding the function (null for an empty function).
  // A second conversion is fatal.
  operator Closure*();  // NOLINT: converting is the point

 private:
  std::function<void()> function_;
  bool bound_ = false;
};

}  // namespace internal

// Turns a function object into a one-shot Closure on conversion; see above.
inline internal::ToCallbackResult ToCallback(std::function<void()> function) {
  return internal::ToCallbackResult(std::move(function));
}

}  // namespace functional
}  // namespace util

#endif  // THREAD_CALLBACK_H_
