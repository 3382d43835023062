#pragma once

#include <glib.h>

#include <functional>
#include <string>
#include <thread>

namespace tapdeck {

// A thread of our own running a GMainLoop on a private GMainContext, pushed as that thread's
// default: GIO's asynchronous calls made on it (GDBus calls, connections) complete there,
// never on the caller's thread, and never need a GLib loop on the main thread (which runs
// Asio or Qt). post() is thread-safe; tasks run one at a time in the order posted.
//
// Destruction runs the tasks posted before it, then stops the loop and joins the thread: an
// owner that still has asynchronous calls in flight cancels them first (their callbacks are
// then dropped with the context).
class GlibLoopThread {
 public:
  using Task = std::function<void()>;

  // name: the thread's, as nameThisThread takes it ("td-apps").
  explicit GlibLoopThread(std::string name);
  ~GlibLoopThread();

  GlibLoopThread(const GlibLoopThread&) = delete;
  GlibLoopThread& operator=(const GlibLoopThread&) = delete;

  void post(Task task);
  GMainContext* context() const { return context_; }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace tapdeck
