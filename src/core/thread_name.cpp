/*
 * Sets thread names through pthreads, with a scope object that saves the old name and restores it.
 */
#include "core/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace tapdeck {

void nameThisThread(std::string_view name) {
  // Linux refuses a longer name instead of cutting it.
  constexpr std::size_t limit = 15;  // without the terminating zero
  const std::string cut(name.substr(0, limit));
#if defined(__APPLE__)
  pthread_setname_np(cut.c_str());
#else
  pthread_setname_np(pthread_self(), cut.c_str());
#endif
}

ThreadNameWhile::ThreadNameWhile(std::string_view name) {
  char previous[64] = {};
  if (pthread_getname_np(pthread_self(), previous, sizeof previous) == 0) previous_ = previous;
  nameThisThread(name);
}

ThreadNameWhile::~ThreadNameWhile() {
  // Empty if the old name could not be read; the new one then stays.
  if (!previous_.empty()) nameThisThread(previous_);
}

}  // namespace tapdeck
