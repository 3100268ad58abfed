/*
 * Type-erases a callable behind a virtual call, so that one type can hold callables of different
 * types, including ones that can only be moved. The converting constructor puts the callable into
 * a heap-allocated Holder, and operator() forwards its arguments to it through the Callable base.
 */
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace vellumar::net {

template <typename Signature>
class MoveOnlyFunction;

// std::function for callables that own move-only state (queue receivers, sockets). C++20 has no
// std::move_only_function yet.
template <typename R, typename... Args>
class MoveOnlyFunction<R(Args...)> {
 public:
  MoveOnlyFunction() = default;
  // The is_same_v test keeps this template from winning overload resolution for another
  // MoveOnlyFunction, which would wrap it instead of moving it.
  template <typename F,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, MoveOnlyFunction> &&
                                        std::is_invocable_r_v<R, std::decay_t<F>&, Args...>>>
  MoveOnlyFunction(F&& f)  // NOLINT(google-explicit-constructor): behaves like std::function
      : callable_(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(f))) {}

  explicit operator bool() const noexcept { return callable_ != nullptr; }
  // Needs a held callable: after default construction or a move from this object the pointer is
  // null, so test operator bool first.
  R operator()(Args... args) { return callable_->call(std::forward<Args>(args)...); }

 private:
  struct Callable {
    virtual ~Callable() = default;
    virtual R call(Args... args) = 0;
  };
  template <typename F>
  struct Holder final : Callable {
    explicit Holder(F&& f) : fn(std::move(f)) {}
    explicit Holder(const F& f) : fn(f) {}
    R call(Args... args) override { return fn(std::forward<Args>(args)...); }
    F fn;
  };
  std::unique_ptr<Callable> callable_;
};

}  // namespace vellumar::net
