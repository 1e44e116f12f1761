/*
 * Collects functions from any thread and runs them in posting order from one GLib idle callback,
 * which post schedules only when none is pending.
 */
#include "host/main_thread.hpp"

#include <deque>
#include <mutex>
#include <thread>

#include <glib.h>

namespace wrenly::host::main_thread {
namespace {

std::thread::id g_main_id;
std::mutex g_mutex;
std::deque<std::function<void()>> g_queue;
bool g_drain_scheduled = false;

gboolean drain(gpointer) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(g_mutex);
    batch.swap(g_queue);
    // Cleared under the same lock as the swap, so a function posted while the batch runs schedules
    // another drain. The batch runs unlocked, so it may call post itself.
    g_drain_scheduled = false;
  }
  for (auto& fn : batch) {
    try {
      fn();
    } catch (...) {
      // A failed main-thread task must not end the loop.
    }
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void adopt_current() { g_main_id = std::this_thread::get_id(); }

bool is_current() { return std::this_thread::get_id() == g_main_id; }

void post(std::function<void()> fn) {
  std::lock_guard lock(g_mutex);
  g_queue.push_back(std::move(fn));
  if (!g_drain_scheduled) {
    g_drain_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
  }
}

}  // namespace wrenly::host::main_thread
