#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace tapdeck {

// weakCall(target, &T::method, bound...) is a callable that calls
// target->method(bound..., args...) with the arguments it is given, if the target still
// exists when it is called, and does nothing otherwise. It is the shape of every callback,
// timer and queue hop that must not keep its target alive:
//
//   queue.post(weakCall(weak_from_this(), &Session::closeNow));
//   connection->onFrame = weakCall(weak_from_this(), &Session::handleFrame);
//
// The target is held weakly; the bound values are copied into the callable and passed as
// lvalues, so the callable may run more than once. Whatever the method returns is dropped.
template <class T, class Method, class... Bound>
auto weakCall(std::weak_ptr<T> target, Method method, Bound&&... bound) {
  return
      [target = std::move(target), method, ... bound = std::forward<Bound>(bound)](auto&&... args) {
        if (auto self = target.lock()) {
          std::invoke(method, *self, bound..., std::forward<decltype(args)>(args)...);
        }
      };
}

template <class T, class Method, class... Bound>
auto weakCall(const std::shared_ptr<T>& target, Method method, Bound&&... bound) {
  return weakCall(std::weak_ptr<T>(target), method, std::forward<Bound>(bound)...);
}

}  // namespace tapdeck
