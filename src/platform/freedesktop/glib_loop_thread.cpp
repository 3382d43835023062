/*
 * Runs a GMainLoop on its own thread and feeds it work as one-shot sources on a private context.
 * The destructor stops the loop through the same queue and then joins, so it must not run on the
 * loop's own thread.
 */
#include "platform/freedesktop/glib_loop_thread.hpp"

#include <utility>

#include "core/thread_name.hpp"

namespace tapdeck {

GlibLoopThread::GlibLoopThread(std::string name)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([this, name = std::move(name)] {
    nameThisThread(name);
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

GlibLoopThread::~GlibLoopThread() {
  // Quitting from inside the loop: a g_main_loop_quit() that came before g_main_loop_run()
  // started would be forgotten.
  post([loop = loop_] { g_main_loop_quit(loop); });
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void GlibLoopThread::post(Task task) {
  auto* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // The destroy notifier frees the task whether it has run or its source is dropped with the
  // context.
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

}  // namespace tapdeck
