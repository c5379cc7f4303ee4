#pragma once

#include <functional>
#include <tuple>
#include <utility>

namespace base {

using Closure = std::function<void()>;

// Marks an object that a bound closure points to without owning it: the
// caller guarantees that the object outlives every run of the closure.
template <typename T>
struct UnretainedWrapper {
  T* ptr;
};

template <typename T>
UnretainedWrapper<T> Unretained(T* ptr) {
  return {ptr};
}

// Binds a member function to an unretained object and extra arguments
// (copied into the closure).
template <typename R, typename C, typename... Params, typename... Args>
Closure Bind(R (C::*method)(Params...), UnretainedWrapper<C> obj, Args&&... args) {
  return [method, p = obj.ptr, bound = std::make_tuple(std::forward<Args>(args)...)]() mutable {
    std::apply([&](auto&... a) { (p->*method)(a...); }, bound);
  };
}

}  // namespace base
